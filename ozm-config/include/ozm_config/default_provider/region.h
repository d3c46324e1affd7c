// The default region chain: the environment, the selected profile, then
// instance metadata.
//
//   auto chain = default_region_provider_chain(
//       region_chain_builder_profile_name(DefaultRegionChainBuilder{}, "dev"));
//   std::optional<Region> r = co_await std::move(chain.region()).future();
#pragma once

#include <optional>
#include <string>

#include "ozm_config/meta/region.h"
#include "ozm_config/provider_config.h"
#include "ozm_config/zoqs/client.h"

namespace ozm_config::default_provider::region {

struct DefaultRegionChainBuilder {
  ozm_types::Env env = ozm_types::Env::real();
  std::optional<ProviderConfig> provider_config;
  std::optional<ozm_runtime::env_config::ConfigFileSources> profile_files;
  std::optional<std::string> profile_name;
  // The instance-metadata source's client; one from the configuration when unset.
  std::optional<zoqs::ZoqsClient> zoqs_client;

  // The configuration and its environment.
  DefaultRegionChainBuilder& configure(ProviderConfig config) {
    env = config.env;
    provider_config = std::move(config);
    return *this;
  }
};

DefaultRegionChainBuilder region_chain_builder_profile_name(DefaultRegionChainBuilder builder,
                                                            std::string name);

meta::region::RegionProviderChain default_region_provider_chain(
    const DefaultRegionChainBuilder& builder);
// The region that chain finds, over `config` in place of the builder's
// configuration, with the profile source reading `profile_config` as it is:
// `config` with the builder's profile files and name already applied. The
// sources are asked as the chain asks them, each made when its turn comes,
// so a region from the environment or the profile builds no metadata
// client. When one of those two answers on the calling thread, its region is
// put in `found` and no future is returned: the region is never moved
// through an answer. Otherwise the future gives the chain's answer, and both
// configurations must outlive it.
std::optional<ozm_tolvek_async::Future<std::optional<ozm_types::Region>>> default_chain_region(
    const DefaultRegionChainBuilder& builder, const ProviderConfig& config,
    const ProviderConfig& profile_config, std::optional<ozm_types::Region>& found);

}  // namespace ozm_config::default_provider::region
