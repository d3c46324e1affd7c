// Role credentials from the single-sign-on portal: an access token (from the
// sso-session's token provider, or read as it is from the start URL's cache
// file), one `GetRoleCredentials` call, and the answer as credentials of
// provider "SSO" for the configured account.
//
//   auto p = build_sso_credentials_provider_from_profile(provider_config, sdk,
//       {.account_id = "123456789012", .role_name = "Dev", .start_url = url,
//        .region = Region("eu-west-1"), .session_name = "dev"});
//   auto creds = co_await std::move(p.provide_credentials()).future();
//
// Nothing is cached here: every call loads again.
#pragma once

#include <optional>
#include <string>

#include "ozm_config/provider_config.h"
#include "ozm_config/sso/token.h"
#include "ozm_credential_types/credentials.h"

namespace ozm_config::sso {

struct SsoProviderConfig {
  std::string account_id;
  std::string role_name;
  std::string start_url;
  ozm_types::Region region{""};
  std::optional<std::string> session_name;
  void debug(DebugWriter& w) const;
};

class SsoCredentialsProvider final : public ozm_credential_types::CredentialsProvider {
 public:
  SsoCredentialsProvider(ozm_types::Fs fs, ozm_types::Env env, SsoProviderConfig config,
                         ozm_types::SdkConfig sdk_config, std::optional<SsoTokenProvider> token,
                         ozm_tolvek_async::SharedTimeSource time_source);
  void debug(DebugWriter& w) const override;
  ozm_tolvek_async::NowOrLater<ozm_credential_types::CredentialsResult> provide_credentials()
      const override;

 private:
  struct State {
    ozm_types::Fs fs;
    ozm_types::Env env;
    SsoProviderConfig config;
    ozm_types::SdkConfig sdk_config;
    std::optional<SsoTokenProvider> token_provider;
    ozm_tolvek_async::SharedTimeSource time_source;
  };
  static ozm_tolvek_async::Future<ozm_credential_types::CredentialsResult> load(
      std::shared_ptr<const State> s);
  std::shared_ptr<const State> s_;
};

SsoCredentialsProvider build_sso_credentials_provider_from_profile(const ProviderConfig& config,
                                                                   ozm_types::SdkConfig sdk,
                                                                   SsoProviderConfig sso);

// Epoch milliseconds, floored, as a system-clock instant.
std::expected<SystemTime, std::string> sso_expiration_instant(std::int64_t millis);

}  // namespace ozm_config::sso
