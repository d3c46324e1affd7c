#include "ozm_config/credential_process.h"

#include <array>

#include "ozm_credential_types/secret.h"
#include "ozm_tolvek_json/json.h"
#include "ozm_tolvek_types/date_time.h"
#include "ozm_tolvek_types/event.h"
#include "ozm_tolvek_types/utf8.h"
#include "shell_child.h"

namespace ozm_config {

namespace ev = ozm_tolvek_types;
using ozm_credential_types::CredentialFeature;
using ozm_credential_types::Credentials;
using ozm_credential_types::CredentialsError;
using ozm_credential_types::CredentialsResult;
using ozm_tolvek_json::DeserializeError;
using ozm_tolvek_json::JsonTokenKind;
using ozm_tolvek_types::BoxError;
using Error = JsonCredentialsError;

CredentialProcessSlots::~CredentialProcessSlots() {
  for (auto* s : {&access_key_id, &secret_access_key, &session_token})
    if (*s) ozm_credential_types::wipe(**s);
}

namespace {

enum Slot { kVersion, kAccessKeyId, kSecretAccessKey, kSessionToken, kExpiration, kAccountId };
constexpr std::array<std::string_view, 6> kKeys = {"Version",      "AccessKeyId", "SecretAccessKey",
                                                   "SessionToken", "Expiration",  "AccountId"};

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

Error json(DeserializeError e) {
  return Error::json_error(BoxError(std::move(e)));
}

std::optional<std::string>* text_slot(CredentialProcessSlots& s, int k) {
  switch (k) {
    case kAccessKeyId:
      return &s.access_key_id;
    case kSecretAccessKey:
      return &s.secret_access_key;
    case kSessionToken:
      return &s.session_token;
    case kExpiration:
      return &s.expiration;
    case kAccountId:
      return &s.account_id;
    default:
      return nullptr;
  }
}

// Where the bad bytes start and how many of them belong to the one bad
// sequence there.
std::string utf8_error_text(std::string_view s) {
  std::size_t at = *ozm_tolvek_types::first_invalid_utf8(s);
  auto b = static_cast<unsigned char>(s[at]);
  std::size_t want = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 1;
  std::size_t len = 1;
  while (len < want && at + len < s.size() &&
         (static_cast<unsigned char>(s[at + len]) & 0xC0) == 0x80)
    ++len;
  if (want > 1 && at + len == s.size() && len < want)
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
  while (back < 3 && end > back && (static_cast<unsigned char>(s[end - 1 - back]) & 0xC0) == 0x80)
    ++back;
  if (end > back) {
    auto lead = static_cast<unsigned char>(s[end - 1 - back]);
    std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (need > back + 1) end -= back + 1;
  }
  return s.substr(0, end);
}

CredentialsError provider_error(std::string message) {
  return CredentialsError::provider_error(std::move(message));
}

ozm_tolvek_async::Future<CredentialsResult> load(std::string command,
                                                 std::optional<std::string> account_id) {
  SensitiveCommand shown = SensitiveCommand::borrowed(command);
  ev::event(ev::Level::Debug, kCredentialProcessTarget, "loading credentials from external process",
            ev::field("command", shown.to_display()));
  auto running = detail::run_shell_child(command, kProcessOutputCap);
  auto ran = co_await std::move(running);
  if (!ran) {
    switch (ran.error().kind) {
      case detail::ChildFailure::Kind::OutputExceeded:
        co_return std::unexpected(provider_error("external process output exceeded 1 MiB"));
      case detail::ChildFailure::Kind::Cancelled:
        co_return std::unexpected(
            provider_error("Error retrieving credentials from external process: cancelled"));
      case detail::ChildFailure::Kind::System:
        co_return std::unexpected(provider_error(
            "Error retrieving credentials from external process: " + ran.error().error.message()));
    }
  }
  // The output holds the secrets: wiped whatever the outcome.
  ozm_credential_types::Secret out(std::move(ran->out));
  std::string exit_text = ran->exit.text();
  ev::event(ev::Level::Trace, kCredentialProcessTarget, "executed command (unredacted)",
            ev::field("command", shown), ev::field("status", exit_text));
  if (ran->exit.signalled || ran->exit.value != 0) {
    std::string_view err = clip_utf8(ran->err, kStderrInErrorCap);
    std::string message = "Error retrieving credentials: external process exited with code " +
                          exit_text + ". Stderr: ";
    if (ozm_tolvek_types::is_valid_utf8(err))
      message += err;
    else
      message += "could not decode stderr as UTF-8";
    co_return std::unexpected(provider_error(std::move(message)));
  }
  std::string_view text = out.expose_secret();
  if (!ozm_tolvek_types::is_valid_utf8(text))
    co_return std::unexpected(provider_error(
        "Error retrieving credentials from external process: could not decode output as "
        "UTF-8: " +
        utf8_error_text(text)));
  auto creds = credential_process_output_to_credentials(text, std::move(account_id));
  if (!creds)
    co_return std::unexpected(provider_error(
        "Error retrieving credentials from external process, could not parse response: " +
        creds.error().to_string()));
  creds->property_entry<std::vector<CredentialFeature>>().push_back(
      CredentialFeature::CredentialsProcess);
  co_return std::move(*creds);
}

}  // namespace

std::expected<void, JsonCredentialsError> parse_credential_process_output(
    std::string_view output, CredentialProcessSlots& slots) {
  ozm_tolvek_json::PeekableJsonTokens tokens(output);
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
      for (int k = 0; k < static_cast<int>(kKeys.size()); ++k) {
        if (!same_ignoring_case(key->view(), kKeys[k])) continue;
        if (k == kVersion && (*ahead)->kind == JsonTokenKind::ValueNumber) {
          auto v = ozm_tolvek_types::number_to_i32((*ahead)->number);
          if (!v) return std::unexpected(Error::invalid_field("Version", BoxError(v.error())));
          slots.version = *v;
        } else if (k != kVersion && (*ahead)->kind == JsonTokenKind::ValueString) {
          auto value = ozm_tolvek_json::escaped_str_unescape((*ahead)->str);
          if (!value) return std::unexpected(box_json_credentials_error(std::move(value.error())));
          auto* slot = text_slot(slots, k);
          if (*slot) ozm_credential_types::wipe(**slot);
          *slot = std::move(*value).into_string();
        }
        break;
      }
    }
    if (auto r = ozm_tolvek_json::json_skip_value(tokens); !r)
      return std::unexpected(json(std::move(r.error())));
  }
  if (auto t = tokens.next(); !t || *t)
    return std::unexpected(Error::other("found more JSON tokens after completing parsing"));
  return {};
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
  slots.account_id = std::move(profile_account_id);
  if (auto r = parse_credential_process_output(output, slots); !r)
    return std::unexpected(std::move(r.error()));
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

void CredentialProcessProvider::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.record("CredentialProcessProvider")
      .field("command", command_)
      .field("profile_account_id", profile_account_id_)
      .finish();
}

ozm_tolvek_async::NowOrLater<CredentialsResult> CredentialProcessProvider::provide_credentials()
    const {
  return ozm_tolvek_async::NowOrLater<CredentialsResult>::later(run_credential_process(*this));
}

ozm_tolvek_async::Future<CredentialsResult> run_credential_process(
    const CredentialProcessProvider& provider) {
  return load(std::string(provider.command().unredacted()), provider.profile_account_id());
}

}  // namespace ozm_config
