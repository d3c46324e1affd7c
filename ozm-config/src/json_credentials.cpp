/*
 * Turns the JSON body of a credentials reply into either issued credentials or the error that the
 * server reported, and words the errors for a body that is neither. One walk over the object
 * collects the known string fields; only then is the outcome decided, first by the code, then by
 * the required fields, last by the expiration.
 */
#include "ozm_config/json_credentials.h"

#include <array>

#include "credentials_object.h"
#include "ozm_tolvek_types/date_time.h"
#include "platform/ascii.h"

namespace ozm_config {

using ozm_tolvek_json::JsonTokenKind;
using ozm_tolvek_types::BoxError;
using Error = CredentialsDocumentError;

// `source_` is read only for the two kinds that wrap another error; the others have just their
// text.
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

// The enumerators index both kKeys and the array of found texts, so their order must match the
// order of the names below.
enum Key { kCode, kAccessKeyId, kSecretAccessKey, kToken, kExpiration, kAccountId, kMessage };
constexpr std::array<std::string_view, 7> kKeys = {
    "Code", "AccessKeyId", "SecretAccessKey", "Token", "Expiration", "AccountId", "Message"};

}  // namespace

std::expected<CredentialsDocument, CredentialsDocumentError> parse_json_credentials(
    std::string_view body) {
  std::array<std::optional<MaybeOwnedText>, kKeys.size()> found;
  // "Code" compared as written: an escaped spelling of the word is no match.
  std::optional<std::string_view> code_as_written;

  auto walked = detail::walk_credentials_object(
      body,
      [&](std::string_view key,
          const ozm_tolvek_json::JsonToken& value) -> std::expected<void, Error> {
        // A known key with a value that isn't a string counts as absent: `"Token": null` ends as a
        // missing field.
        if (value.kind != JsonTokenKind::ValueString) return {};
        for (std::size_t k = 0; k < kKeys.size(); ++k) {
          // Keys match in any ASCII case, so `accesskeyid` is accepted too.
          if (!platform::ascii_iequals(key, kKeys[k])) continue;
          auto text = ozm_tolvek_json::escaped_str_unescape(value.str);
          if (!text) return std::unexpected(box_json_credentials_error(std::move(text.error())));
          // When a key is repeated, the last string value wins.
          found[k] = std::move(*text);
          if (k == kCode) code_as_written = value.str.text;
          break;
        }
        return {};
      });
  if (!walked) return std::unexpected(std::move(walked.error()));

  // A body with no code at all goes on to the field checks as if it had succeeded. The comparison
  // is exact, so `success` in lower case makes an error reply.
  if (code_as_written && *code_as_written != "Success") {
    MaybeOwnedText message = found[kMessage] ? std::move(*found[kMessage])
                                             : MaybeOwnedText(std::string_view("no message"));
    // The code's text and its written form are stored together in the walk, so the text is present
    // here.
    return ErrorReply{std::move(*found[kCode]), std::move(message)};
  }
  // The first gap in this order is the one reported: with only `AccessKeyId` present, the error
  // names `SecretAccessKey`. The account id may be absent.
  for (Key k : {kAccessKeyId, kSecretAccessKey, kToken, kExpiration})
    if (!found[k]) return std::unexpected(Error::missing_field(kKeys[k]));

  auto when = ozm_tolvek_types::date_time_parse(found[kExpiration]->view(),
                                                ozm_tolvek_types::DateTimeFormat::DateTime);
  if (!when)
    return std::unexpected(Error::invalid_field("Expiration", BoxError(std::move(when.error()))));
  // A well-formed date can still lie outside what the system clock type can hold.
  auto expiration = ozm_tolvek_types::date_time_to_system_time(*when);
  if (!expiration)
    return std::unexpected(
        Error::other("credential expiration time cannot be represented by a SystemTime"));
  return Issued{std::move(*found[kAccessKeyId]), std::move(*found[kSecretAccessKey]),
                std::move(*found[kToken]), std::move(found[kAccountId]), *expiration};
}

}  // namespace ozm_config
