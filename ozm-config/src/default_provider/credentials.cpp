#include "ozm_config/default_provider/credentials.h"

#include "ozm_tolvek_types/event.h"

namespace ozm_config::default_provider::credentials {

namespace ev = ozm_tolvek_types;
using meta::credentials::CredentialsProviderChain;
using ozm_credential_types::CredentialsResult;

void DefaultCredentialsChain::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.record("DefaultCredentialsChain").field("provider_chain", chain_).finish();
}

namespace {

ozm_tolvek_async::Future<CredentialsResult> in_span(
    ozm_tolvek_async::NowOrLater<CredentialsResult> answer) {
  ev::Span span(ev::Level::Debug, kDefaultChainTarget, "default_credentials_chain");
  auto in = span.entered();
  if (answer.is_ready()) co_return answer.take();
  co_return co_await std::move(answer).future();
}

}  // namespace

ozm_tolvek_async::NowOrLater<CredentialsResult> DefaultCredentialsChain::provide_credentials()
    const {
  return ozm_tolvek_async::NowOrLater<CredentialsResult>::later(
      in_span(chain_.provide_credentials()));
}

DefaultCredentialsChainBuilder new_default_chain_builder() {
  return {};
}

DefaultCredentialsChainBuilder default_chain_builder_profile_name(
    DefaultCredentialsChainBuilder builder, std::string name) {
  builder.profile_file.profile_name(name);
  builder.region_chain =
      region::region_chain_builder_profile_name(std::move(builder.region_chain), std::move(name));
  return builder;
}

DefaultCredentialsChainBuilder default_chain_builder_provider_config(
    DefaultCredentialsChainBuilder builder, ProviderConfig config) {
  builder.region_chain.configure(config);
  builder.provider_config = std::move(config);
  return builder;
}

CredentialsProviderChain chain_first_try_environment(std::string_view name,
                                                     EnvironmentVariableCredentialsProvider p) {
  return CredentialsProviderChain::first_try(
      std::string(name),
      std::make_shared<const EnvironmentVariableCredentialsProvider>(std::move(p)));
}
CredentialsProviderChain chain_or_else_profile(CredentialsProviderChain chain,
                                               std::string_view name,
                                               profile::ProfileFileCredentialsProvider p) {
  return std::move(chain).or_else(
      std::string(name),
      std::make_shared<const profile::ProfileFileCredentialsProvider>(std::move(p)));
}
CredentialsProviderChain chain_or_else_web_identity(CredentialsProviderChain chain,
                                                    std::string_view name,
                                                    WebIdentityTokenCredentialsProvider p) {
  return std::move(chain).or_else(
      std::string(name), std::make_shared<const WebIdentityTokenCredentialsProvider>(std::move(p)));
}
CredentialsProviderChain chain_or_else_qbs(CredentialsProviderChain chain, std::string_view name,
                                           qbs::QbsCredentialsProvider p) {
  return std::move(chain).or_else(
      std::string(name), std::make_shared<const qbs::QbsCredentialsProvider>(std::move(p)));
}
CredentialsProviderChain chain_or_else_zoqs(CredentialsProviderChain chain, std::string_view name,
                                            zoqs::ZoqsCredentialsProvider p) {
  return std::move(chain).or_else(
      std::string(name), std::make_shared<const zoqs::ZoqsCredentialsProvider>(std::move(p)));
}

ozm_tolvek_async::Future<DefaultCredentialsChain> build_default_credentials_chain(
    DefaultCredentialsChainBuilder builder) {
  std::optional<ozm_types::Region> region;
  if (builder.region_override) {
    auto answer = (*builder.region_override)->region();
    if (answer.is_ready())
      region = answer.take();
    else
      region = co_await std::move(answer).future();
  } else {
    auto chain = region::default_region_provider_chain(builder.region_chain);
    auto answer = chain.region();
    if (answer.is_ready())
      region = answer.take();
    else
      region = co_await std::move(answer).future();
  }
  ProviderConfig config =
      builder.provider_config ? std::move(*builder.provider_config) : new_default_provider_config();
  config = provider_config_with_region(std::move(config), std::move(region));

  EnvironmentVariableCredentialsProvider env(config.env);
  auto profile = std::move(builder.profile_file.configure(config)).build();
  builder.web_identity.configure(config);
  auto web = std::move(builder.web_identity).build();
  auto zoqs = builder.zoqs.configure(config).build();
  auto qbs = builder.qbs.configure(config).build();

  auto chain = chain_or_else_zoqs(
      chain_or_else_qbs(
          chain_or_else_web_identity(
              chain_or_else_profile(chain_first_try_environment("Environment", std::move(env)),
                                    "Profile", std::move(profile)),
              "WebIdentityToken", std::move(web)),
          "QbsContainer", std::move(qbs)),
      "QdnInstanceMetadata", std::move(zoqs));
  co_return DefaultCredentialsChain(std::move(chain));
}

}  // namespace ozm_config::default_provider::credentials
