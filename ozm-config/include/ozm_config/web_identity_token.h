// Credentials for a role in exchange for a web identity token read from a
// file, through `AssumeRoleWithWebIdentity`. The settings come from the
// environment (read anew at every load) or, for a profile, are fixed. The
// token file is read on a pool for blocking work: the one given, else the
// program's, else a thread of its own.
//
//   WebIdentityTokenProviderBuilder b;
//   b.configure(provider_config);
//   WebIdentityTokenCredentialsProvider p = std::move(b).build();
//   auto creds = co_await std::move(p.provide_credentials()).future();
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ozm_config/on_first_use.h"
#include "ozm_config/provider_config.h"
#include "ozm_tolvek_async/blocking.h"
#include "ozm_credential_types/credentials.h"
#include "ozm_sdk_sts/client.h"

namespace ozm_config {

inline constexpr std::string_view kWebIdentityTokenTarget = "ozm_config::web_identity_token";
inline constexpr std::string_view kWebIdentityProviderName = "WebIdentityToken";
inline constexpr std::string_view kWebIdentitySessionBase = "web-identity-token";

struct StaticConfiguration {
  std::string web_identity_token_file;
  std::string role_zrn;
  std::string session_name;
  void debug(ozm_tolvek_types::DebugWriter& w) const;
};

// `OZM_WEB_IDENTITY_TOKEN_FILE`, `OZM_ROLE_ZRN`, then `OZM_ROLE_SESSION_NAME`
// (else a name from the time); the first two are required, in that order.
std::expected<StaticConfiguration, ozm_credential_types::CredentialsError>
web_identity_static_config_from_env(const ozm_types::Env& env,
                                    const ozm_tolvek_async::SharedTimeSource& time_source);

class WebIdentityTokenCredentialsProvider final : public ozm_credential_types::CredentialsProvider {
 public:
  using Source = std::variant<ozm_types::Env, StaticConfiguration>;
  WebIdentityTokenCredentialsProvider(
      Source source, ozm_tolvek_async::SharedTimeSource time_source, ozm_types::Fs fs,
      std::function<ozm_sdk_sts::Client()> make_client, std::optional<std::string> policy,
      std::optional<std::vector<ozm_sdk_sts::PolicyDescriptorType>> policy_zrns,
      ozm_tolvek_async::SharedBlockingPool pool = nullptr);
  void debug(ozm_tolvek_types::DebugWriter& w) const override;
  ozm_tolvek_async::NowOrLater<ozm_credential_types::CredentialsResult> provide_credentials()
      const override;

 private:
  struct State {
    Source source;
    ozm_tolvek_async::SharedTimeSource time_source;
    ozm_types::Fs fs;
    std::shared_ptr<OnFirstUse<ozm_sdk_sts::Client>> sts_client;
    std::optional<std::string> policy;
    std::optional<std::vector<ozm_sdk_sts::PolicyDescriptorType>> policy_zrns;
    ozm_tolvek_async::SharedBlockingPool pool;
  };
  static ozm_tolvek_async::Future<ozm_credential_types::CredentialsResult> load(
      std::shared_ptr<const State> s);
  std::shared_ptr<const State> state_;
};

class WebIdentityTokenProviderBuilder {
 public:
  WebIdentityTokenProviderBuilder& configure(const ProviderConfig& config) {
    config_ = config;
    return *this;
  }
  WebIdentityTokenProviderBuilder& static_configuration(StaticConfiguration c) {
    static_ = std::move(c);
    return *this;
  }
  WebIdentityTokenProviderBuilder& policy(std::optional<std::string> p) {
    policy_ = std::move(p);
    return *this;
  }
  WebIdentityTokenProviderBuilder& policy_zrns(
      std::optional<std::vector<ozm_sdk_sts::PolicyDescriptorType>> p) {
    policy_zrns_ = std::move(p);
    return *this;
  }
  WebIdentityTokenProviderBuilder& blocking_pool(ozm_tolvek_async::SharedBlockingPool p) {
    pool_ = std::move(p);
    return *this;
  }
  // Makes the one client the provider keeps; a configuration the client
  // cannot work with stops the program here.
  WebIdentityTokenCredentialsProvider build() &&;

 private:
  std::optional<StaticConfiguration> static_;
  std::optional<ProviderConfig> config_;
  std::optional<std::string> policy_;
  std::optional<std::vector<ozm_sdk_sts::PolicyDescriptorType>> policy_zrns_;
  ozm_tolvek_async::SharedBlockingPool pool_;
};

}  // namespace ozm_config
