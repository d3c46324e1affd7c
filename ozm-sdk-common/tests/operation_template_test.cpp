/*
 * Runs the shared templates for operation errors and outputs on made-up types. An error response
 * goes through start_error_mapping, which takes the metadata and headers, and then
 * map_error_response, which picks an exception by its code and lets a reader fill the record.
 * Successful bodies go through read_json_output, which walks the object and offers each key to a
 * callback. The error reader here is deliberately not JSON, which shows that the mapping does not
 * depend on the format.
 */
#include <gtest/gtest.h>

#include "ozm_sdk_common/json_read.h"
#include "ozm_sdk_common/operation.h"
#include "ozm_sdk_common/operation_error.h"

namespace template_probe {

using ozm_sdk_common::OauthExceptionFields;
using ozm_tolvek_runtime_api::Headers;
using ozm_tolvek_types::BoxError;
using ozm_tolvek_types::ErrorMetadataBuilder;

// With one name, the same text serves as type, code and display form. The second macro takes code
// and display text separately, and the last use adds a base whose fields join the record.
OZM_SDK_MODELED_EXCEPTION(PlainException)
OZM_SDK_MODELED_EXCEPTION_AS(CodedException, "Coded", "CodedException [Coded]")
OZM_SDK_MODELED_EXCEPTION(GrantException, OauthExceptionFields)

class ProbeError final : public ozm_sdk_common::OperationError<ProbeError, PlainException,
                                                               CodedException, GrantException> {
 public:
  using OperationError::OperationError;
};

// Reads "<message>" or fails on "!": a reader of another format than JSON.
std::expected<void, BoxError> read_record(std::string_view body, auto& record) {
  // A failing record reader must turn the whole error into the unhandled variant, even if the code
  // was known.
  if (body == "!") return std::unexpected(BoxError::text("unreadable record"));
  // An empty body leaves the message unset, which lets the message from the metadata fill it in.
  if (!body.empty()) record.message = std::string(body);
  return {};
}

struct MapCase {
  std::optional<std::string> code;  // nullopt: the metadata names none
  std::string body;
  // Position of the type in ProbeError's list: 0 to 2 for the exceptions, 3 for unhandled.
  std::size_t variant;
  std::string display;
  // What code() must return. It is empty when there was no code, and also when the record could
  // not be read: the metadata is then no longer the source.
  std::optional<std::string> error_code;
};

TEST(OperationTemplate, ErrorMappingOverAnyMetadataReader) {
  // The first two rows show which message wins: with an empty body the record takes "from meta",
  // with the body "own" it keeps its own.
  const std::vector<MapCase> cases = {
      {"PlainException", "", 0, "PlainException: from meta", "PlainException"},
      {"PlainException", "own", 0, "PlainException: own", "PlainException"},
      // Selected by its code, shown by its display text; its name selects nothing.
      {"Coded", "", 1, "CodedException [Coded]: from meta", "Coded"},
      {"CodedException", "", 3, "unhandled error (CodedException)", "CodedException"},
      {"GrantException", "g", 2, "GrantException: g", "GrantException"},
      {"plainexception", "", 3, "unhandled error (plainexception)", "plainexception"},
      {"PlainException", "!", 3, "unhandled error", std::nullopt},
      {std::nullopt, "", 3, "unhandled error", std::nullopt},
  };
  for (const auto& c : cases) {
    ErrorMetadataBuilder b;
    if (c.code) b.code(*c.code);
    b.message("from meta");
    Headers h;
    // Sent with each row, so that the request id can be looked for in the metadata of the
    // resulting exception.
    h.insert("x-ztrn-requestid", "rid");
    auto e = ozm_sdk_common::map_error_response<ProbeError>(
        ozm_sdk_common::start_error_mapping(std::expected<ErrorMetadataBuilder, BoxError>(b), h),
        c.body, [](std::string_view body, auto& r) { return read_record(body, r); });
    SCOPED_TRACE(c.code.value_or("no code") + " / " + c.body);
    EXPECT_EQ(e.kind().index(), c.variant);
    EXPECT_EQ(e.to_string(), c.display);
    EXPECT_EQ(e.code(), c.error_code);
    if (c.variant < 3) {
      // The record is its own source and carries the response's request id.
      ASSERT_NE(e.source(), nullptr);
      EXPECT_EQ(e.source()->to_string(), c.display);
      EXPECT_EQ(e.meta().extras->at("ozm_request_id"), "rid");
    }
  }
  // No code: the metadata itself is the source, with its message and id.
  ErrorMetadataBuilder none;
  // A message but no code: nothing can be selected, yet the message must not be lost, so the
  // metadata becomes the source.
  none.message("m");
  auto e = ozm_sdk_common::map_error_response<ProbeError>(
      ozm_sdk_common::start_error_mapping(std::move(none), Headers{}), "",
      [](std::string_view body, auto& r) { return read_record(body, r); });
  EXPECT_EQ(e.source()->to_string(), "Error { message: \"m\" }");
  // A failed metadata reader is the source as it is.
  auto failed = ozm_sdk_common::map_error_response<ProbeError>(
      ozm_sdk_common::start_error_mapping(
          std::expected<ErrorMetadataBuilder, BoxError>(std::unexpected(BoxError::text("bad xml"))),
          Headers{}),
      "", [](std::string_view body, auto& r) { return read_record(body, r); });
  EXPECT_EQ(failed.to_string(), "unhandled error");
  // The reader's own error is passed through unwrapped.
  EXPECT_EQ(failed.source()->to_string(), "bad xml");
}

TEST(OperationTemplate, RecordFieldsComeBeforeTheMessageInTheDebugForm) {
  GrantException g;
  // Belongs to the added base, yet is printed ahead of message and meta; the base's unset
  // description shows as None.
  g.error = "invalid_grant";
  g.message = "m";
  EXPECT_EQ(ozm_tolvek_types::to_debug(ProbeError(g)),
            "GrantException(GrantException { error: Some(\"invalid_grant\"), "
            "error_description: None, message: Some(\"m\"), meta: ErrorMetadata { code: None, "
            "message: None, extras: None } })");
  EXPECT_EQ(ozm_tolvek_types::to_debug(ProbeError(CodedException{})),
            "CodedException(CodedException { message: None, meta: ErrorMetadata { code: None, "
            "message: None, extras: None } })");
}

struct ProbeOutput {
  std::optional<std::string> name;
  // Filled by the frame from the response headers; the key callback never touches it.
  std::optional<std::string> _request_id;
};

struct OutputCase {
  std::string body;
  std::string want;  // the name read, or the error's source
};

TEST(OperationTemplate, JsonOutputFrame) {
  // An empty body is a valid, empty output, whereas a single space is a parse error. A repeated
  // key takes its last value, so "a" gives way to "b", and the escaped key still matches "name".
  // An object followed by another, or one that never closes, is refused even though a name was
  // already read.
  const std::vector<OutputCase> cases = {
      {"", "name: none"},
      {R"({"name":"a","other":{"x":[1,{"y":[]}]},"name":"b"})", "name: b"},
      {R"({"n\u0061me":"esc"})", "name: esc"},
      {R"({"name":null})", "name: none"},
      {R"({"name":1})", "error: failed to parse JSON: expected ValueString or ValueNull"},
      {"[]", "error: Error at offset 0: failed to parse JSON: expected StartObject"},
      {" ", "error: failed to parse JSON: expected StartObject"},
      {R"({"name":"a"}{})",
       "error: failed to parse JSON: found more JSON tokens after completing parsing"},
      {R"({"name":"a")",
       "error: failed to parse JSON: expected object key or end object, found: "
       "None"},
  };
  for (const auto& c : cases) {
    Headers h;
    // A different header spelling from the one in the error test; both are accepted as the request
    // id.
    h.insert("x-ztr-request-id", "r-2");
    auto out = ozm_sdk_common::read_json_output<ProbeOutput, ProbeError>(
        c.body, h,
        [](std::string_view key, ozm_tolvek_json::PeekableJsonTokens& t,
           ProbeOutput& o) -> std::expected<bool, ozm_tolvek_json::DeserializeError> {
          // False means the key is not ours and its value was not consumed, so the frame skips it,
          // however deeply nested. Taking a token before returning false would break that.
          if (key != "name") return false;
          auto v = ozm_sdk_common::token_to_optional_string(t.next());
          if (!v) return std::unexpected(std::move(v.error()));
          o.name = std::move(*v);
          return true;
        });
    std::string got;
    if (out) {
      got = "name: " + out->name.value_or("none");
      EXPECT_EQ(out->_request_id, "r-2") << c.body;
    } else {
      // A body that cannot be read shows the same general text for any cause; the detail is in the
      // source.
      EXPECT_EQ(out.error().to_string(), "unhandled error") << c.body;
      got = "error: " + out.error().source()->to_string();
    }
    EXPECT_EQ(got, c.want) << c.body;
  }
}

// An error type that ProbeError knows nothing about, for the mismatch below.
class OtherError final : public ozm_tolvek_types::Error {
 public:
  void display(std::string& out) const override { out += "other"; }
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("OtherError"); }
};

TEST(OperationTemplate, AServiceErrorOfAnotherTypeStopsTheProgram) {
  namespace api = ozm_tolvek_runtime_api;
  // An error of the expected type comes through as a service error.
  auto ours = ozm_sdk_common::map_service_result<ProbeError>(api::OperationSdkError::service_error(
      ozm_tolvek_types::TypeErasedError::make(
          ProbeError::unhandled_from_error(BoxError::text("x"))),
      {}));
  EXPECT_NE(ours.as_service_error(), nullptr);
  // A type mismatch here is a programming error, not a result to hand back, so it ends the
  // process. EXPECT_DEATH runs the statement in a child process and looks for the text in what it
  // prints to stderr.
  EXPECT_DEATH(
      (void)ozm_sdk_common::map_service_result<ProbeError>(api::OperationSdkError::service_error(
          ozm_tolvek_types::TypeErasedError::make(OtherError{}), {})),
      "correct error type");
}

}  // namespace template_probe
