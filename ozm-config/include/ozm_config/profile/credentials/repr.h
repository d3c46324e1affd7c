// The plan for the selected profile's credentials: where the first ones
// come from (the base) and which roles are then assumed, one after the other.
//
//   auto plan = resolve_profile_chain(*sections);
//   // [profile A] role_zrn = r, source_profile = B;  [profile B] static keys
//   //   -> base AccessKey (B's keys), chain [RoleZrn { role_zrn: "r", .. }]
//
// Pure: nothing but the profile set is read, and no partial plan is
// returned. The debug forms never show a secret.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ozm_credential_types/credentials.h"
#include "ozm_runtime/env_config/section.h"
#include "ozm_tolvek_types/error.h"

namespace ozm_config::profile {

inline constexpr std::string_view kReprTarget = "ozm_config::profile::credentials::repr";

struct RoleZrn {
  std::string role_zrn;
  std::optional<std::string> external_id;
  std::optional<std::string> session_name;
  // RoleZrn { role_zrn: "..", external_id: None, session_name: None }
  void debug(ozm_tolvek_types::DebugWriter& w) const;
};

namespace base {
struct NamedSource {
  std::string name;
};
struct AccessKey {
  ozm_credential_types::Credentials credentials;
};
struct WebIdentityTokenRole {
  std::string role_zrn;
  std::string web_identity_token_file;
  std::optional<std::string> session_name;
};
struct Sso {
  std::optional<std::string> sso_session_name;
  std::string sso_region;
  std::string sso_start_url;
  std::optional<std::string> sso_account_id;
  std::optional<std::string> sso_role_name;
};
struct CredentialProcess {
  std::string command_with_sensitive_args;
  std::optional<std::string> account_id;
};
}  // namespace base

using BaseCredentialsSource =
    std::variant<base::NamedSource, base::AccessKey, base::WebIdentityTokenRole, base::Sso,
                 base::CredentialProcess>;
// NamedSource("Environment"), AccessKey(Credentials { .. }), CredentialProcess {
// command_with_sensitive_args: "tool ** arguments redacted **", account_id: None }, ...
namespace base {
void debug_fmt(ozm_tolvek_types::DebugWriter& w, const BaseCredentialsSource& b);
}

struct ProfileChain {
  BaseCredentialsSource base;
  std::vector<RoleZrn> chain;  // in the order of assumption
  // ProfileChain { base: .., chain: [..] }
  void debug(ozm_tolvek_types::DebugWriter& w) const;
};

class ProfileCredentialsError final : public ozm_tolvek_types::Error {
 public:
  enum class Kind {
    ProfileFileUnusable,
    NoProfiles,
    ProfileWithoutCredentials,
    ProfileLoop,
    BadCredentialSource,
    ProfileNotDefined,
    UnsupportedProvider,
    SsoSessionNotFound,
    BadSsoConfig,
    TokenInsteadOfCredentials,
  };

  // The load error's text with its sources.
  static ProfileCredentialsError profile_file_unusable(const ozm_tolvek_types::Error& load_error);
  static ProfileCredentialsError no_profiles() { return {Kind::NoProfiles}; }
  static ProfileCredentialsError profile_without_credentials(std::string profile);
  static ProfileCredentialsError profile_loop(std::vector<std::string> profiles, std::string next);
  static ProfileCredentialsError bad_credential_source(std::string profile, std::string message);
  static ProfileCredentialsError profile_not_defined(std::string profile, std::string message);
  static ProfileCredentialsError unsupported_provider(std::string name);
  static ProfileCredentialsError sso_session_not_found(std::string profile, std::string session);
  static ProfileCredentialsError bad_sso_config(std::string profile, std::string message);
  static ProfileCredentialsError token_instead_of_credentials() {
    return {Kind::TokenInsteadOfCredentials};
  }

  Kind kind() const { return kind_; }
  const std::string& profile() const { return profile_; }
  const std::string& message() const { return message_; }
  const std::vector<std::string>& profiles() const { return profiles_; }

  void display(std::string& out) const override;
  // BadCredentialSource { profile: "b", message: ".." }
  void debug(ozm_tolvek_types::DebugWriter& w) const override;

 private:
  ProfileCredentialsError(Kind k) : kind_(k) {}
  Kind kind_;
  std::string profile_;  // the profile, the provider name or the loop's next name
  std::string message_;  // the message, the session name or the load error's text
  std::vector<std::string> profiles_;
};

std::expected<ProfileChain, ProfileCredentialsError> resolve_profile_chain(
    const ozm_runtime::env_config::EnvConfigSections& sections);

std::expected<BaseCredentialsSource, ProfileCredentialsError> base_provider_from_profile(
    const ozm_runtime::env_config::EnvConfigSections& sections,
    const ozm_runtime::env_config::ProfileSection& profile);

// Provider "ProfileFile", never expiring.
std::expected<ozm_credential_types::Credentials, ProfileCredentialsError> static_keys_from_profile(
    const ozm_runtime::env_config::ProfileSection& profile);

}  // namespace ozm_config::profile
