#include "ozm_config/default_provider/region.h"

#include <memory>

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

namespace {

ozm_tolvek_async::Future<std::optional<ozm_types::Region>> metadata_region(
    const DefaultRegionChainBuilder& builder, const ProviderConfig& config) {
  auto zoqs = zoqs::zoqs_region_provider(config, builder.zoqs_client);
  meta::region::RegionChainTurn turn(zoqs);
  auto asking = std::move(zoqs.region()).future();
  auto found = co_await std::move(asking);
  co_return found;
}

// The profile's turn as a chain shows it, handed on to the coroutine that
// waits for the load so its span is entered once. The source is made only
// to be named in that span, and only when the span is on.
class ProfileTurn {
 public:
  explicit ProfileTurn(const ProviderConfig& profile_config) {
    if (meta::region::RegionChainTurn::enabled()) shown_ = std::make_unique<Shown>(profile_config);
  }

 private:
  struct Shown {
    explicit Shown(const ProviderConfig& c) : source(c), turn(source) {}
    meta::region::ProfileFileRegionProvider source;
    meta::region::RegionChainTurn turn;
  };
  std::unique_ptr<Shown> shown_;
};

// The profile's turn and the metadata's after it, for a profile set that is
// loaded elsewhere or by a file system that does not read on this thread.
ozm_tolvek_async::Future<std::optional<ozm_types::Region>> profile_then_metadata_region(
    const DefaultRegionChainBuilder& builder, const ProviderConfig& config,
    const ProviderConfig& profile_config, ProfileTurn turn) {
  std::optional<ozm_types::Region> found;
  {
    ProfileTurn in = std::move(turn);
    auto loading = provider_config_try_profile(profile_config);
    auto loaded = co_await std::move(loading);
    if (loaded && *loaded) found = meta::region::region_from_profile_set(**loaded);
  }
  if (found) co_return found;
  auto asking = metadata_region(builder, config);
  found = co_await std::move(asking);
  co_return found;
}

}  // namespace

std::optional<ozm_tolvek_async::Future<std::optional<ozm_types::Region>>> default_chain_region(
    const DefaultRegionChainBuilder& builder, const ProviderConfig& config,
    const ProviderConfig& profile_config, std::optional<ozm_types::Region>& found) {
  // The environment's source is made only to be named in its turn's span.
  if (meta::region::RegionChainTurn::enabled()) {
    EnvironmentVariableRegionProvider env(builder.env);
    meta::region::RegionChainTurn turn(env);
    if (auto got = env.region().take()) {
      found = std::move(got);
      return std::nullopt;
    }
  } else if (EnvironmentVariableRegionProvider::find_region(builder.env, found)) {
    return std::nullopt;
  }
  {
    ProfileTurn turn(profile_config);
    const ProfileLoad* loaded = provider_config_profile_now(profile_config);
    if (!loaded)
      return profile_then_metadata_region(builder, config, profile_config, std::move(turn));
    if (*loaded)
      if (const std::string* region = meta::region::region_text_in_profile_set(***loaded)) {
        found.emplace(*region);
        return std::nullopt;
      }
  }
  return metadata_region(builder, config);
}

}  // namespace ozm_config::default_provider::region
