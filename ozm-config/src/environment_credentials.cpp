#include "ozm_config/environment_credentials.h"

#include <array>
#include <variant>

namespace ozm_config {

using ozm_credential_types::CredentialFeature;
using ozm_credential_types::CredentialFeatures;
using ozm_credential_types::CredentialsError;
using ozm_credential_types::CredentialsResult;

namespace {

// The UTF-8 forms of the white-space code points beyond ASCII.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

bool ascii_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

std::size_t leading_space(std::string_view s) {
  if (s.empty()) return 0;
  if (ascii_space(s.front())) return 1;
  for (auto w : kWideSpaces)
    if (s.starts_with(w)) return w.size();
  return 0;
}

std::size_t trailing_space(std::string_view s) {
  if (s.empty()) return 0;
  if (ascii_space(s.back())) return 1;
  for (auto w : kWideSpaces)
    if (s.ends_with(w)) return w.size();
  return 0;
}

// The cause of every "not set" answer, which the chain meets on most
// launches: one constant that every such error points to, so none is boxed.
class NotSet final : public ozm_tolvek_types::Error {
 public:
  static constexpr std::string_view kText = "environment variable not set";
  void display(std::string& out) const override { out += kText; }
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.quoted(kText); }
};
const NotSet kNotSet;

// What the read of a variable that must be set found.
enum class Found { Value, NotSet, NotUnicode };

// The value goes to `value` only when it is found.
Found required(const ozm_types::Env& env, std::string_view name, std::string& value) {
  auto v = env.get(name);
  if (auto* s = std::get_if<std::string>(&v)) {
    if (trim_unicode_space(*s).empty()) return Found::NotSet;
    value = std::move(*s);
    return Found::Value;
  }
  if (std::holds_alternative<ozm_types::NotUnicode>(v)) return Found::NotUnicode;
  return Found::NotSet;
}

// The error of a read that found no value, made in the answer itself: the
// chain meets "not set" on most launches. The value of a variable that is
// not text is left out of the error: it may be a mangled secret.
CredentialsResult unread(Found found, std::string_view name) {
  if (found == Found::NotUnicode)
    return CredentialsResult(
        std::unexpect, CredentialsError::unhandled("environment variable " + std::string(name) +
                                                   " was not valid unicode"));
  return CredentialsResult(std::unexpect, CredentialsError::credentials_not_loaded_static(kNotSet));
}

std::optional<std::string> optional_trimmed(const ozm_types::Env& env, std::string_view name) {
  auto v = env.get(name);
  auto* s = std::get_if<std::string>(&v);
  if (!s) return std::nullopt;
  auto t = trim_unicode_space(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  while (auto n = leading_space(text)) text.remove_prefix(n);
  while (auto n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

void EnvironmentVariableCredentialsProvider::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.record("EnvironmentVariableCredentialsProvider").field("env", env_).finish();
}

ozm_tolvek_async::NowOrLater<CredentialsResult>
EnvironmentVariableCredentialsProvider::provide_credentials() const {
  using Answer = ozm_tolvek_async::NowOrLater<CredentialsResult>;
  std::string akid;
  if (auto found = required(env_, "OZM_ACCESS_KEY_ID", akid); found != Found::Value)
    return Answer::ready(unread(found, "OZM_ACCESS_KEY_ID"));
  std::string secret;
  auto found = required(env_, "OZM_SECRET_ACCESS_KEY", secret);
  if (found != Found::Value) found = required(env_, "SECRET_ACCESS_KEY", secret);
  if (found != Found::Value) return Answer::ready(unread(found, "SECRET_ACCESS_KEY"));
  auto creds = ozm_credential_types::CredentialsBuilder{}
                   .access_key_id(std::move(akid))
                   .secret_access_key(std::move(secret))
                   .session_token(optional_trimmed(env_, "OZM_SESSION_TOKEN"))
                   .account_id(optional_trimmed(env_, "OZM_ACCOUNT_ID"))
                   .provider_name(kEnvironmentProviderName)
                   .build();
  creds.property_entry<CredentialFeatures>().push_back(CredentialFeature::CredentialsEnvVars);
  return Answer::ready(std::move(creds));
}

}  // namespace ozm_config
