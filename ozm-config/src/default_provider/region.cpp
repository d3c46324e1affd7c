#include "ozm_config/default_provider/region.h"

#include "ozm_config/zoqs/region.h"

namespace ozm_config::default_provider::region {

DefaultRegionChainBuilder region_chain_builder_profile_name(DefaultRegionChainBuilder builder,
                                                            std::string name) {
  builder.profile_name = std::move(name);
  return builder;
}

namespace {

meta::region::RegionProviderChain assemble(const DefaultRegionChainBuilder& builder,
                                           ProviderConfig config, ProviderConfig profile_config) {
  return meta::region::region_chain_or_else_zoqs(
      meta::region::region_chain_or_else_profile(
          meta::region::region_chain_first_try_environment(builder.env),
          meta::region::ProfileFileRegionProvider(std::move(profile_config))),
      zoqs::zoqs_region_provider(std::move(config), builder.zoqs_client));
}

}  // namespace

meta::region::RegionProviderChain default_region_provider_chain(
    const DefaultRegionChainBuilder& builder) {
  ProviderConfig config =
      builder.provider_config ? *builder.provider_config : new_default_provider_config();
  ProviderConfig profile_config =
      provider_config_with_profile_config(config, builder.profile_files, builder.profile_name);
  return assemble(builder, std::move(config), std::move(profile_config));
}

ozm_tolvek_async::Future<std::optional<ozm_types::Region>> default_chain_region(
    const DefaultRegionChainBuilder& builder, const ProviderConfig& config,
    const ProviderConfig& profile_config) {
  std::optional<ozm_types::Region> found;
  {
    EnvironmentVariableRegionProvider env(builder.env);
    meta::region::RegionChainTurn turn(env);
    found = env.region().take();
  }
  if (found) co_return found;
  {
    // The profile source is read here from the configuration it would copy,
    // and made only to be shown when its span is.
    std::optional<meta::region::ProfileFileRegionProvider> shown;
    std::optional<meta::region::RegionChainTurn> turn;
    if (ozm_tolvek_types::event_enabled(ozm_tolvek_types::Level::Debug,
                                        meta::region::kRegionChainTarget)) {
      shown.emplace(profile_config);
      turn.emplace(*shown);
    }
    auto loading = provider_config_try_profile(profile_config);
    auto loaded = co_await std::move(loading);
    if (loaded && *loaded) found = meta::region::region_from_profile_set(**loaded);
  }
  if (found) co_return found;
  {
    auto zoqs = zoqs::zoqs_region_provider(config, builder.zoqs_client);
    meta::region::RegionChainTurn turn(zoqs);
    auto asking = std::move(zoqs.region()).future();
    found = co_await std::move(asking);
  }
  co_return found;
}

}  // namespace ozm_config::default_provider::region
