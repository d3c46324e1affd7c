/*
 * Turns the raw result of a finished credential helper into credentials or a provider error. The
 * exit is judged first, then the encoding of standard output, and only then is the JSON read.
 * Reading fills a CredentialProcessSlots key by key, and the required fields are checked
 * afterwards on the filled slots, so the order of keys in the record does not matter. The slots
 * hold the secret text until it is moved into the builder, and their destructor wipes what is left
 * on an early return.
 */
#include "process_output.h"

#include <array>

#include "credentials_object.h"
#include "ozm_config/credential_process.h"
#include "ozm_credential_types/secret.h"
#include "ozm_tolvek_types/date_time.h"
#include "ozm_tolvek_types/event.h"
#include "ozm_tolvek_types/utf8.h"
#include "platform/ascii.h"
#include "platform/utf8.h"

namespace ozm_config {

namespace ev = ozm_tolvek_types;
using ozm_credential_types::CredentialFeature;
using ozm_credential_types::CredentialFeatures;
using ozm_credential_types::Credentials;
using ozm_credential_types::CredentialsError;
using ozm_credential_types::CredentialsResult;
using ozm_tolvek_json::JsonTokenKind;
using ozm_tolvek_types::BoxError;
using Error = JsonCredentialsError;

// Also runs when a parse fails halfway, so secrets already stored in the slots are wiped before
// their memory is released. The version, expiration and account_id are not wiped.
CredentialProcessSlots::~CredentialProcessSlots() {
  for (auto* s : {&access_key_id, &secret_access_key, &session_token})
    if (*s) ozm_credential_types::wipe(**s);
}

namespace {

// The values index kSlotKeys, so both lists must keep the same order: kSlotExpiration is 4 and
// kSlotKeys[4] is "Expiration". A new text key also needs a case in text_slot, because the parser
// dereferences that pointer without a test.
enum Slot {
  kSlotVersion,
  kSlotAccessKeyId,
  kSlotSecretAccessKey,
  kSlotSessionToken,
  kSlotExpiration,
  kSlotAccountId
};
constexpr std::array<std::string_view, 6> kSlotKeys = {
    "Version", "AccessKeyId", "SecretAccessKey", "SessionToken", "Expiration", "AccountId"};

// Version has no text slot, as it is kept as an integer, so it ends in the null default; the
// parser rules it out before calling.
std::optional<std::string>* text_slot(CredentialProcessSlots& s, int k) {
  switch (k) {
    case kSlotAccessKeyId:
      return &s.access_key_id;
    case kSlotSecretAccessKey:
      return &s.secret_access_key;
    case kSlotSessionToken:
      return &s.session_token;
    case kSlotExpiration:
      return &s.expiration;
    case kSlotAccountId:
      return &s.account_id;
    default:
      return nullptr;
  }
}

// Where the bad bytes start and how many of them belong to the one bad
// sequence there.
std::string utf8_error_text(std::string_view s) {
  // The text must be known to be invalid: for valid text there is no index to dereference.
  std::size_t at = *ozm_tolvek_types::first_invalid_utf8(s);
  const platform::Utf8Sequence seq = platform::decode_utf8(s.substr(at));
  const std::size_t len = seq.length;
  if (seq.cut_short)
    return "the last " + std::to_string(len) + " byte(s), from index " + std::to_string(at) +
           ", end inside a character";
  return "byte index " + std::to_string(at) + " starts a bad sequence of " + std::to_string(len) +
         " byte(s)";
}

// The longest start of `s` of at most `cap` bytes that does not cut a
// character in two.
std::string_view clip_utf8(std::string_view s, std::size_t cap) {
  if (s.size() <= cap) return s;
  std::size_t end = cap;
  // Back over continuation bytes, to the lead byte whose character may not fit.
  std::size_t back = 0;
  // Three steps are enough, since a UTF-8 character has at most three continuation bytes. Testing
  // end > back keeps the index from running below zero.
  while (back < 3 && end > back && (static_cast<unsigned char>(s[end - 1 - back]) & 0xC0) == 0x80)
    ++back;
  // With cap 4 and the bytes 61 62 E2 82 AC, back is 1 and the lead E2 needs 3 bytes; 3 > 2, so
  // end drops from 4 to 2 and "ab" remains. Had the cut come right after AC, back would be 2, 3 >
  // 3 would fail and the character would stay.
  if (end > back) {
    auto lead = static_cast<unsigned char>(s[end - 1 - back]);
    std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (need > back + 1) end -= back + 1;
  }
  return s.substr(0, end);
}

}  // namespace

// A slot keeps its earlier content unless the record brings a usable value for it, which lets the
// caller preset a default. After an error the slots may be partly filled.
std::expected<void, JsonCredentialsError> parse_credential_process_output(
    std::string_view output, CredentialProcessSlots& slots) {
  return detail::walk_credentials_object(
      output,
      [&](std::string_view key,
          const ozm_tolvek_json::JsonToken& value) -> std::expected<void, Error> {
        for (int k = 0; k < static_cast<int>(kSlotKeys.size()); ++k) {
          // Keys match without regard to ASCII case. A key that matches none of the six is
          // ignored.
          if (!platform::ascii_iequals(key, kSlotKeys[k])) continue;
          // A value of the wrong kind is skipped, not rejected: a Version written as the string
          // "1" leaves slots.version empty, and the conversion later reports it as missing.
          if (k == kSlotVersion && value.kind == JsonTokenKind::ValueNumber) {
            auto v = ozm_tolvek_types::number_to_i32(value.number);
            if (!v) return std::unexpected(Error::invalid_field("Version", BoxError(v.error())));
            slots.version = *v;
          } else if (k != kSlotVersion && value.kind == JsonTokenKind::ValueString) {
            auto text = ozm_tolvek_json::escaped_str_unescape(value.str);
            if (!text) return std::unexpected(box_json_credentials_error(std::move(text.error())));
            auto* slot = text_slot(slots, k);
            // A repeated key replaces the earlier value, so the last one wins. The old text is
            // wiped first, because the assignment may release its buffer without clearing it.
            if (*slot) ozm_credential_types::wipe(**slot);
            *slot = std::move(*text).into_string();
          }
          break;
        }
        return {};
      });
}

std::expected<std::chrono::system_clock::time_point, JsonCredentialsError>
parse_credential_process_expiration(std::string_view text) {
  auto when =
      ozm_tolvek_types::date_time_parse(text, ozm_tolvek_types::DateTimeFormat::DateTimeWithOffset);
  if (!when) return std::unexpected(Error::invalid_field("Expiration", BoxError(when.error())));
  auto t = ozm_tolvek_types::date_time_to_system_time(*when);
  if (!t) return std::unexpected(Error::invalid_field("Expiration", BoxError(t.error())));
  return *t;
}

std::expected<Credentials, JsonCredentialsError> credential_process_output_to_credentials(
    std::string_view output, std::optional<std::string> profile_account_id) {
  CredentialProcessSlots slots;
  // Set before the parse, so an AccountId in the record overrides the profile's and the profile's
  // stays when the record has none.
  slots.account_id = std::move(profile_account_id);
  if (auto r = parse_credential_process_output(output, slots); !r)
    return std::unexpected(std::move(r.error()));
  // Checked ahead of the keys, so a record of version 2 that also lacks AccessKeyId is reported
  // for its version.
  if (!slots.version) return std::unexpected(Error::missing_field("Version"));
  if (*slots.version != 1)
    return std::unexpected(Error::invalid_field(
        "Version", BoxError::text("unknown version number: " + std::to_string(*slots.version))));
  if (!slots.access_key_id) return std::unexpected(Error::missing_field("AccessKeyId"));
  if (!slots.secret_access_key) return std::unexpected(Error::missing_field("SecretAccessKey"));
  std::optional<std::chrono::system_clock::time_point> expiry;
  if (slots.expiration) {
    auto t = parse_credential_process_expiration(*slots.expiration);
    if (!t) return std::unexpected(std::move(t.error()));
    expiry = *t;
  } else {
    ev::event(ev::Level::Debug, kCredentialProcessTarget,
              "no expiration provided for credentials provider credentials. these credentials "
              "will never be refreshed.");
  }
  return ozm_credential_types::CredentialsBuilder{}
      .access_key_id(std::move(*slots.access_key_id))
      .secret_access_key(std::move(*slots.secret_access_key))
      .session_token(std::move(slots.session_token))
      .expires_after(expiry)
      .provider_name("CredentialProcess")
      .account_id(std::move(slots.account_id))
      .build();
}

namespace detail {

std::string ChildExit::text() const {
  return signalled ? "exit code: signal " + std::to_string(value)
                   : "exit code: " + std::to_string(value);
}

CredentialsResult credentials_from_process_output(const ChildExit& exit, std::string_view out,
                                                  std::string_view err,
                                                  std::optional<std::string> profile_account_id) {
  // A helper that prints a complete record and then exits with 1 still yields an error; its
  // standard output is not looked at.
  if (exit.signalled || exit.value != 0) {
    // Clipped before the UTF-8 test: a cut through a character would make good text fail it, while
    // bad bytes beyond the cap do not matter.
    std::string_view shown = clip_utf8(err, kStderrInErrorCap);
    std::string message = "Error retrieving credentials: external process exited with code " +
                          exit.text() + ". Stderr: ";
    if (ozm_tolvek_types::is_valid_utf8(shown))
      message += shown;
    else
      message += "could not decode stderr as UTF-8";
    return std::unexpected(CredentialsError::provider_error(std::move(message)));
  }
  if (!ozm_tolvek_types::is_valid_utf8(out))
    return std::unexpected(CredentialsError::provider_error(
        "Error retrieving credentials from external process: could not decode output as "
        "UTF-8: " +
        utf8_error_text(out)));
  auto creds = credential_process_output_to_credentials(out, std::move(profile_account_id));
  if (!creds)
    return std::unexpected(CredentialsError::provider_error(
        "Error retrieving credentials from external process, could not parse response: " +
        creds.error().to_string()));
  creds->property_entry<CredentialFeatures>().push_back(CredentialFeature::CredentialsProcess);
  return std::move(*creds);
}

}  // namespace detail

}  // namespace ozm_config
