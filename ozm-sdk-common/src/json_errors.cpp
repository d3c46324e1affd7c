/*
 * Turns the JSON body and headers of a failed response into error metadata, and sorts errors that
 * have a code from those that do not. json_error_metadata gathers the code and message;
 * start_error_mapping adds the request id, then returns either a start for mapping to a modeled
 * error or an Unhandled that keeps the metadata. read_exception_json fills a caller's list of
 * string slots from a body. The rest writes these errors as text.
 */
#include "ozm_sdk_common/json_errors.h"

#include <optional>

#include "ozm_sdk_common/json_read.h"
#include "ozm_types/values.h"

namespace ozm_sdk_common {

using ozm_tolvek_json::DeserializeError;
using ozm_tolvek_json::JsonNext;
using ozm_tolvek_json::JsonTokenKind;

// The colon is cut first so that a '#' behind it is not taken for the end of a prefix:
// "Foo:bar#baz" gives "Foo", and "ns#Foo:bar" gives "Foo" too. The result is a view into the
// argument's storage and must not outlive it.
std::string_view trim_error_code(std::string_view code) {
  if (auto c = code.find(':'); c != std::string_view::npos) code = code.substr(0, c);
  if (auto h = code.find('#'); h != std::string_view::npos) code = code.substr(h + 1);
  return code;
}

std::expected<ozm_tolvek_types::ErrorMetadataBuilder, DeserializeError> json_error_metadata(
    std::string_view body, const ozm_tolvek_runtime_api::Headers& headers) {
  using Fail = std::unexpected<DeserializeError>;
  std::optional<std::string> code, type, message;
  ozm_tolvek_json::PeekableJsonTokens t(body);
  JsonNext first = t.next();
  if (!first) return Fail(std::move(first.error()));
  // An empty body, or one whose first token is not '{', is no error here; the code can still come
  // from the header.
  if (*first && (*first)->kind == JsonTokenKind::StartObject) {
    while (true) {
      JsonNext n = t.next();
      if (!n) return Fail(std::move(n.error()));
      if (!*n) return Fail(DeserializeError::custom("expected object key or end object"));
      if ((*n)->kind == JsonTokenKind::EndObject) break;
      if ((*n)->kind != JsonTokenKind::ObjectKey)
        return Fail(DeserializeError::custom("expected object key or end object"));
      std::string_view key = (*n)->str.text;
      // Peeking leaves the value in the stream, so the skip below consumes one value whatever its
      // kind. A known key with a value that is not a string leaves its slot as it was.
      const JsonNext& ahead = t.peek();
      if (ahead && *ahead && (*ahead)->kind == JsonTokenKind::ValueString) {
        std::optional<std::string>* slot =
            key == "code"                                                   ? &code
            : key == "__type"                                               ? &type
            : key == "message" || key == "Message" || key == "errorMessage" ? &message
                                                                            : nullptr;
        if (slot) {
          auto v = ozm_tolvek_json::escaped_str_unescape((*ahead)->str);
          if (!v) return Fail(DeserializeError(DeserializeError::Kind::UnescapeFailed, {}));
          *slot = std::move(*v).into_string();
        }
      }
      if (auto s = ozm_tolvek_json::json_skip_value(t); !s) return Fail(std::move(s.error()));
    }
    JsonNext after = t.next();
    if (!after || *after)
      return Fail(DeserializeError::custom("found more JSON tokens after completing parsing"));
  }
  std::optional<std::string> found;
  // The header wins over "code", and "code" over "__type", whatever their order in the body.
  if (auto h = headers.get("x-ztrn-errortype"))
    found = std::string(*h);
  else if (code)
    found = std::move(code);
  else if (type)
    found = std::move(type);
  ozm_tolvek_types::ErrorMetadataBuilder b;
  if (found) b.code(std::string(trim_error_code(*found)));
  if (message) b.message(std::move(*message));
  return b;
}

std::expected<ModeledErrorStart, Unhandled> start_error_mapping(
    std::string_view body, const ozm_tolvek_runtime_api::Headers& headers) {
  return start_error_mapping(json_error_metadata(body, headers), headers);
}

std::expected<ModeledErrorStart, Unhandled> start_error_mapping(
    ozm_tolvek_types::ErrorMetadataBuilder b, const ozm_tolvek_runtime_api::Headers& headers) {
  // Done before the build so that both outcomes, Unhandled and ModeledErrorStart, carry what it
  // adds.
  ozm_types::add_request_id_to_error_metadata(b, headers);
  ErrorMetadata meta = b.build();
  if (!meta.code) return std::unexpected(Unhandled::from_error(MetadataError(std::move(meta))));
  // Copied, not moved, because meta keeps its own code.
  std::string code = *meta.code;
  return ModeledErrorStart{std::move(code), std::move(meta)};
}

std::expected<void, DeserializeError> read_exception_json(
    std::string_view body, std::initializer_list<ExceptionField> fields) {
  return read_json_document(
      body,
      [&](std::string_view key,
          ozm_tolvek_json::PeekableJsonTokens& t) -> std::expected<bool, DeserializeError> {
        const ExceptionField* field = nullptr;
        for (const auto& f : fields)
          if (f.key == key) field = &f;
        // No token has been taken at this point, so the value of an unlisted key is still in the
        // stream when false is returned.
        if (!field) return false;
        auto v = token_to_optional_string(t.next());
        if (!v) return std::unexpected(std::move(v.error()));
        *field->slot = std::move(*v);
        return true;
      });
}

void MetadataError::display(std::string& out) const {
  out += meta_.to_string();
}

void Unhandled::display(std::string& out) const {
  out += "unhandled error";
  if (meta.code) {
    out += " (";
    out += *meta.code;
    out += ')';
  }
}

void Unhandled::debug(DebugWriter& w) const {
  w.record("Unhandled").field("source", source).field("meta", meta).finish();
}

}  // namespace ozm_sdk_common
