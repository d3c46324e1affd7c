#include "ozm_config/json_credentials.h"

#include <array>

#include "ozm_tolvek_types/date_time.h"

namespace ozm_config {

using ozm_tolvek_json::DeserializeError;
using ozm_tolvek_json::JsonTokenKind;
using ozm_tolvek_types::BoxError;
using Error = CredentialsDocumentError;

void CredentialsDocumentError::display(std::string& out) const {
  switch (kind_) {
    case Kind::JsonError:
      out += "invalid JSON in response: ";
      source_->display(out);
      break;
    case Kind::MissingField:
      out += "Expected field `" + text_ + "` in response but it was missing";
      break;
    case Kind::InvalidField:
      out += "Invalid field in response: `" + text_ + "`. ";
      source_->display(out);
      break;
    case Kind::Other:
      out += text_;
      break;
  }
}

void CredentialsDocumentError::debug(ozm_tolvek_types::DebugWriter& w) const {
  switch (kind_) {
    case Kind::JsonError:
      w.tuple("JsonError").field(*source_).finish();
      break;
    case Kind::MissingField:
      w.tuple("MissingField").field(text_).finish();
      break;
    case Kind::InvalidField:
      w.record("InvalidField").field("field", text_).field("err", *source_).finish();
      break;
    case Kind::Other:
      w.tuple("Other").field(text_).finish();
      break;
  }
}

// The texts already hold the wrapped error's: a chain must not say it twice.
const ozm_tolvek_types::Error* CredentialsDocumentError::source() const {
  return nullptr;
}

CredentialsDocumentError box_json_credentials_error(ozm_tolvek_json::EscapeError e) {
  return Error::json_error(BoxError(std::move(e)));
}

namespace {

enum Key { kCode, kAccessKeyId, kSecretAccessKey, kToken, kExpiration, kAccountId, kMessage };
constexpr std::array<std::string_view, 7> kKeys = {
    "Code", "AccessKeyId", "SecretAccessKey", "Token", "Expiration", "AccountId", "Message"};

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

Error json(DeserializeError e) {
  return Error::json_error(BoxError(std::move(e)));
}

}  // namespace

std::expected<CredentialsDocument, CredentialsDocumentError> parse_json_credentials(
    std::string_view body) {
  ozm_tolvek_json::PeekableJsonTokens tokens(body);
  std::array<std::optional<MaybeOwnedText>, kKeys.size()> found;
  // "Code" compared as written: an escaped spelling of the word is no match.
  std::optional<std::string_view> code_as_written;

  auto first = tokens.next();
  if (!first) return std::unexpected(json(std::move(first.error())));
  if (!*first || (*first)->kind != JsonTokenKind::StartObject)
    return std::unexpected(
        Error::json_error(BoxError::text("expected a JSON document starting with `{`")));

  for (;;) {
    auto t = tokens.next();
    if (!t) return std::unexpected(json(std::move(t.error())));
    if (*t && (*t)->kind == JsonTokenKind::EndObject) break;
    if (!*t || (*t)->kind != JsonTokenKind::ObjectKey)
      return std::unexpected(Error::other(
          "expected object key, found: " +
          (*t ? "Some(" + ozm_tolvek_types::to_debug(**t) + ")" : std::string("None"))));
    const auto& ahead = tokens.peek();
    if (ahead && *ahead) {
      auto key = ozm_tolvek_json::escaped_str_unescape((*t)->str);
      if (!key) return std::unexpected(box_json_credentials_error(std::move(key.error())));
      if ((*ahead)->kind == JsonTokenKind::ValueString) {
        for (std::size_t k = 0; k < kKeys.size(); ++k) {
          if (!same_ignoring_case(key->view(), kKeys[k])) continue;
          auto value = ozm_tolvek_json::escaped_str_unescape((*ahead)->str);
          if (!value) return std::unexpected(box_json_credentials_error(std::move(value.error())));
          found[k] = std::move(*value);
          if (k == kCode) code_as_written = (*ahead)->str.text;
          break;
        }
      }
    }
    if (auto r = ozm_tolvek_json::json_skip_value(tokens); !r)
      return std::unexpected(json(std::move(r.error())));
  }

  if (auto t = tokens.next(); !t || *t)
    return std::unexpected(Error::other("found more JSON tokens after completing parsing"));

  if (code_as_written && *code_as_written != "Success") {
    MaybeOwnedText message = found[kMessage] ? std::move(*found[kMessage])
                                             : MaybeOwnedText(std::string_view("no message"));
    return ErrorReply{std::move(*found[kCode]), std::move(message)};
  }
  for (Key k : {kAccessKeyId, kSecretAccessKey, kToken, kExpiration})
    if (!found[k]) return std::unexpected(Error::missing_field(kKeys[k]));

  auto when = ozm_tolvek_types::date_time_parse(found[kExpiration]->view(),
                                                ozm_tolvek_types::DateTimeFormat::DateTime);
  if (!when)
    return std::unexpected(Error::invalid_field("Expiration", BoxError(std::move(when.error()))));
  auto expiration = ozm_tolvek_types::date_time_to_system_time(*when);
  if (!expiration)
    return std::unexpected(
        Error::other("credential expiration time cannot be represented by a SystemTime"));
  return Issued{std::move(*found[kAccessKeyId]), std::move(*found[kSecretAccessKey]),
                std::move(*found[kToken]), std::move(found[kAccountId]), *expiration};
}

}  // namespace ozm_config
