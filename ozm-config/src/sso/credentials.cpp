/*
 * Exchanges an SSO access token for role credentials. provide_credentials hands the shared,
 * immutable State to load, which first obtains a token, then calls GetRoleCredentials, checks the
 * reply and builds the credentials from it. The token comes from a token provider when the profile
 * names a session, and otherwise from the cached token file;
 * build_sso_credentials_provider_from_profile makes that choice once, at construction.
 */
#include "ozm_config/sso/credentials.h"

#include "ozm_sdk_sso/client.h"
#include "ozm_tolvek_runtime/client/orchestrator/auth.h"
#include "ozm_tolvek_types/date_time.h"

namespace ozm_config::sso {

using ozm_credential_types::CredentialsError;

void SsoProviderConfig::debug(DebugWriter& w) const {
  w.record("SsoProviderConfig")
      .field("account_id", account_id)
      .field("role_name", role_name)
      .field("start_url", start_url)
      .field("region", region)
      .field("session_name", session_name)
      .finish();
}

SsoCredentialsProvider::SsoCredentialsProvider(ozm_types::Fs fs, ozm_types::Env env,
                                               SsoProviderConfig config,
                                               ozm_types::SdkConfig sdk_config,
                                               std::optional<SsoTokenProvider> token,
                                               ozm_tolvek_async::SharedTimeSource time_source)
    : s_(std::make_shared<const State>(State{std::move(fs), std::move(env), std::move(config),
                                             std::move(sdk_config), std::move(token),
                                             std::move(time_source)})) {}

// fs, env and sdk_config print as fixed text, so their contents stay out of the output.
void SsoCredentialsProvider::debug(DebugWriter& w) const {
  w.record("SsoCredentialsProvider")
      .field_raw("fs", "Fs")
      .field_raw("env", "Env")
      .field("sso_provider_config", s_->config)
      .field_raw("sdk_config", "SdkConfig { .. }")
      .field("token_provider", s_->token_provider)
      .field("time_source", s_->time_source)
      .finish();
}

// The conversion fails when the instant does not fit SystemTime; the error is flattened to text so
// load can append it to its own message.
std::expected<SystemTime, std::string> sso_expiration_instant(std::int64_t millis) {
  auto t =
      ozm_tolvek_types::date_time_to_system_time(ozm_tolvek_types::date_time_from_millis(millis));
  if (!t) return std::unexpected(t.error().to_string());
  return *t;
}

// load is static and takes its own reference to State, so the returned future may outlive this
// provider.
ozm_tolvek_async::NowOrLater<ozm_credential_types::CredentialsResult>
SsoCredentialsProvider::provide_credentials() const {
  return ozm_tolvek_async::NowOrLater<ozm_credential_types::CredentialsResult>::later(load(s_));
}

ozm_tolvek_async::Future<ozm_credential_types::CredentialsResult> SsoCredentialsProvider::load(
    std::shared_ptr<const State> s) {
  Secret access_token;
  // The provider may refresh a token that is about to expire; the other branch only reads what the
  // cache holds. The lookup key differs too: start_url here, session_name inside the provider.
  if (s->token_provider) {
    auto resolve = s->token_provider->resolve_sso_token(s->time_source.now());
    auto t = co_await std::move(resolve);
    if (!t) co_return std::unexpected(CredentialsError::provider_error(std::move(t.error())));
    access_token = std::move(t->access_token);
  } else {
    auto read = load_cached_sso_token(s->env, s->fs, s->config.start_url);
    auto t = co_await std::move(read);
    if (!t) co_return std::unexpected(CredentialsError::provider_error(std::move(t.error())));
    access_token = std::move(t->access_token);
  }
  // The SSO region replaces the one in sdk_config, because the two may differ. The identity cache
  // is switched off for this inner client.
  auto sdk =
      s->sdk_config.to_builder()
          .region(s->config.region)
          .identity_cache(ozm_tolvek_runtime::client::orchestrator::auth::no_identity_cache())
          .build();
  auto client = ozm_sdk_sso::sso_client_new(sdk);
  ozm_sdk_sso::GetRoleCredentialsInput in;
  in.role_name = s->config.role_name;
  in.account_id = s->config.account_id;
  in.access_token = std::move(access_token);
  auto call = ozm_sdk_sso::get_role_credentials(client, std::move(in));
  auto out = co_await std::move(call);
  if (!out) co_return std::unexpected(CredentialsError::provider_error(std::move(out.error())));
  // A call that succeeds can still lack parts. Those cases become unhandled errors, while a failed
  // call is a provider_error that carries its cause. The checks must precede the dereferences in
  // the builder below.
  if (!out->role_credentials)
    co_return std::unexpected(CredentialsError::unhandled("SSO did not return credentials"));
  auto& rc = *out->role_credentials;
  if (!rc.access_key_id)
    co_return std::unexpected(CredentialsError::unhandled("no access key id in response"));
  if (!rc.secret_access_key)
    co_return std::unexpected(CredentialsError::unhandled("no secret key in response"));
  auto expiry = sso_expiration_instant(rc.expiration);
  if (!expiry)
    co_return std::unexpected(CredentialsError::unhandled(
        "expiration could not be converted into a system time: " + expiry.error()));
  // Key id and secret are moved out of the reply, but account_id is copied since State is const
  // and serves later loads. The session token is passed on without a check of its own.
  auto creds = ozm_credential_types::CredentialsBuilder{}
                   .access_key_id(std::move(*rc.access_key_id))
                   .secret_access_key(std::move(*rc.secret_access_key))
                   .session_token(std::move(rc.session_token))
                   .expires_after(*expiry)
                   .account_id(s->config.account_id)
                   .provider_name("SSO")
                   .build();
  creds.property_entry<ozm_credential_types::CredentialFeatures>().push_back(
      ozm_credential_types::CredentialFeature::CredentialsSso);
  co_return creds;
}

SsoCredentialsProvider build_sso_credentials_provider_from_profile(const ProviderConfig& config,
                                                                   ozm_types::SdkConfig sdk,
                                                                   SsoProviderConfig sso) {
  // Without a session name token stays empty, which sends load to the cached file. sso and sdk are
  // copied into the token builder here, so both are still intact when the return statement moves
  // them.
  std::optional<SsoTokenProvider> token;
  if (sso.session_name)
    token = sso_token_provider_builder_build(
        SsoTokenProviderBuilder{sso.session_name, sso.start_url, sso.region, sdk}, config.env,
        config.fs, config.time_source);
  return SsoCredentialsProvider(config.fs, config.env, std::move(sso), std::move(sdk),
                                std::move(token), config.time_source);
}

}  // namespace ozm_config::sso
