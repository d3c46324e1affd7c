// Region sources asked in order; the first region found wins, and a
// source that finds none passes the turn on. Sources never fail.
//
//   auto chain = region_chain_or_else_zoqs(
//       region_chain_or_else_profile(region_chain_first_try_environment(env),
//                                    ProfileFileRegionProvider(provider_config)),
//       zoqs_region_provider(provider_config));
//   std::optional<Region> r = co_await std::move(chain.region()).future();
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ozm_config/provider_config.h"
#include "ozm_config/region.h"
#include "ozm_tolvek_types/event.h"

namespace ozm_config::meta::region {

inline constexpr std::string_view kRegionChainTarget = "ozm_config::meta::region";

class RegionProviderChain final : public RegionProvider {
 public:
  static RegionProviderChain first_try(std::shared_ptr<const RegionProvider> source);
  RegionProviderChain or_else(std::shared_ptr<const RegionProvider> source) &&;
  const std::vector<std::shared_ptr<const RegionProvider>>& sources() const { return *sources_; }

  // RegionProviderChain { providers: [..] }
  void debug(ozm_tolvek_types::DebugWriter& w) const override;
  RegionAnswer region() const override;

 private:
  explicit RegionProviderChain(
      std::shared_ptr<std::vector<std::shared_ptr<const RegionProvider>>> s)
      : sources_(std::move(s)) {}
  std::shared_ptr<std::vector<std::shared_ptr<const RegionProvider>>> sources_;
};

// One source's turn in a region chain: the DEBUG span
// "region_provider_chain" naming the source, entered while this lives.
// With the span off, as it is in the program, none is made.
class RegionChainTurn {
 public:
  explicit RegionChainTurn(const RegionProvider& source) {
    if (enabled()) enter(source);
  }
  RegionChainTurn(const RegionChainTurn&) = delete;
  RegionChainTurn& operator=(const RegionChainTurn&) = delete;

  // Whether a turn shows: a caller may then skip making a source only to name it.
  static bool enabled() {
    return ozm_tolvek_types::event_enabled(ozm_tolvek_types::Level::Debug, kRegionChainTarget);
  }

 private:
  void enter(const RegionProvider& source);
  std::optional<ozm_tolvek_types::Span> span_;
  std::optional<ozm_tolvek_types::Span::Entered> in_;  // exits before the span goes
};

// The selected profile's `region`, else that of the profile its
// `source_profile` names, and so on; a missing profile, a loop or files that
// do not load give no region.
class ProfileFileRegionProvider final : public RegionProvider {
 public:
  explicit ProfileFileRegionProvider(ProviderConfig config) : config_(std::move(config)) {}
  // ProfileFileRegionProvider { provider_config: .. }
  void debug(ozm_tolvek_types::DebugWriter& w) const override;
  RegionAnswer region() const override;

 private:
  ProviderConfig config_;
};

// The region of a loaded profile set, by the rule above.
std::optional<ozm_types::Region> region_from_profile_set(
    const ozm_runtime::env_config::EnvConfigSections& sections);
// The same region's text as the set holds it, or nullptr.
const std::string* region_text_in_profile_set(
    const ozm_runtime::env_config::EnvConfigSections& sections);

RegionProviderChain region_chain_first_try_environment(ozm_types::Env env);
RegionProviderChain region_chain_or_else_profile(RegionProviderChain chain,
                                                 ProfileFileRegionProvider source);
RegionProviderChain region_chain_or_else_zoqs(RegionProviderChain chain, ZoqsRegionProvider source);

}  // namespace ozm_config::meta::region
