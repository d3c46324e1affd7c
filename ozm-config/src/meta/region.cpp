/*
 * Looks up a region by asking a list of sources in order until one answers, and supplies the
 * source that reads it from profile files. Lookups share the chain's list, which is why adding a
 * source copies a shared list first. The profile source answers at once when the profiles are
 * already loaded and otherwise waits for them in a coroutine; both ways end in the same walk along
 * `source_profile` links.
 */
#include "ozm_config/meta/region.h"

#include "ozm_tolvek_types/event.h"

namespace ozm_config::meta::region {

namespace ev = ozm_tolvek_types;
using ozm_types::Region;

RegionProviderChain RegionProviderChain::first_try(std::shared_ptr<const RegionProvider> source) {
  auto s = std::make_shared<std::vector<std::shared_ptr<const RegionProvider>>>();
  s->push_back(std::move(source));
  return RegionProviderChain(std::move(s));
}

// Call it on a chain that is given up, and go on with the returned one. A copied list still points
// to the same source objects.
RegionProviderChain RegionProviderChain::or_else(std::shared_ptr<const RegionProvider> source) && {
  // A chain is a value: its list grows in place only while no other copy or
  // running lookup shares it.
  if (sources_.use_count() != 1)
    sources_ = std::make_shared<std::vector<std::shared_ptr<const RegionProvider>>>(*sources_);
  sources_->push_back(std::move(source));
  return RegionProviderChain(std::move(sources_));
}

void RegionProviderChain::debug(ozm_tolvek_types::DebugWriter& w) const {
  std::string list = "[";
  for (const auto& s : *sources_) {
    // The opening bracket alone has length 1, so a longer text means that an entry came before.
    if (list.size() > 1) list += ", ";
    list += ev::to_debug(*s);
  }
  list += "]";
  w.record("RegionProviderChain").field_raw("providers", list).finish();
}

// The span must be in place before `in_` is built from it.
void RegionChainTurn::enter(const RegionProvider& source) {
  span_.emplace(ev::Level::Debug, kRegionChainTarget, "region_provider_chain",
                ev::field("provider", ev::Verbatim{ev::to_debug(source)}));
  in_.emplace(*span_);
}

namespace {

// Takes the list by value so that the coroutine's frame keeps it alive, even if the chain is
// destroyed during a wait.
ozm_tolvek_async::Future<std::optional<Region>> ask_in_order(
    std::shared_ptr<const std::vector<std::shared_ptr<const RegionProvider>>> sources) {
  for (const auto& source : *sources) {
    std::optional<Region> found;
    {
      // The inner block ends this source's turn before the answer is returned or the next source
      // is asked; the turn lasts through the wait.
      RegionChainTurn turn(*source);
      auto answer = source->region();
      if (answer.is_ready())
        found = answer.take();
      else
        found = co_await std::move(answer).future();
    }
    if (found) co_return found;
  }
  co_return std::nullopt;
}

ozm_tolvek_async::Future<std::optional<Region>> profile_region(ProviderConfig config) {
  auto loading = provider_config_try_profile(config);
  auto loaded = co_await std::move(loading);
  // A failed load counts as no region and not as an error, so a chain goes on to its next source.
  if (!loaded || !*loaded) co_return std::nullopt;
  co_return region_from_profile_set(**loaded);
}

}  // namespace

RegionAnswer RegionProviderChain::region() const {
  return RegionAnswer::later(ask_in_order(sources_));
}

void ProfileFileRegionProvider::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.record("ProfileFileRegionProvider").field("provider_config", config_).finish();
}

// Skips the coroutine when the profiles are already loaded. Here too a failed load just means no
// region.
RegionAnswer ProfileFileRegionProvider::region() const {
  if (const ProfileLoad* loaded = provider_config_profile_now(config_))
    return RegionAnswer::ready(*loaded ? region_from_profile_set(***loaded) : std::nullopt);
  return RegionAnswer::later(profile_region(config_));
}

namespace {

// A set's keys are lower case already: looked up as they are, the keys
// below need no probe copy or case check, and the names no copy.
const std::string kRegionKey = "region";
const std::string kSourceProfileKey = "source_profile";

// The result points into the profile's own map, so it is good only while the set lives. Null means
// the key is absent; a key with an empty value still gives a pointer.
const std::string* property(const ozm_runtime::env_config::ProfileSection& profile,
                            const std::string& key) {
  const auto& properties = profile.properties();
  auto it = properties.find(key);
  return it == properties.end() ? nullptr : &it->second.value.str();
}

}  // namespace

// Starts at the selected profile and follows `source_profile` until a profile has a region. If `a`
// names `b` and `b` has the region, the second step finds it. If `b` names `a` back and neither
// has one, the walk stops after two steps, the number of profiles, and returns null.
const std::string* region_text_in_profile_set(
    const ozm_runtime::env_config::EnvConfigSections& sections) {
  if (!sections.has_profiles()) return nullptr;
  // The names live in the set. A walk longer than the set has profiles came
  // back to one of them: a loop, with no region either.
  const auto& profiles = sections.profiles();
  const std::string* name = &sections.selected_profile();
  for (std::size_t steps = 0; steps < profiles.size(); ++steps) {
    auto it = profiles.find(*name);
    // The selected name or a link may refer to a profile that isn't in the set.
    if (it == profiles.end()) return nullptr;
    if (const std::string* region = property(it->second, kRegionKey)) return region;
    const std::string* source = property(it->second, kSourceProfileKey);
    // A profile that names itself can't add anything new, so the walk ends at once.
    if (!source || *source == *name) return nullptr;
    name = source;
  }
  return nullptr;
}

std::optional<Region> region_from_profile_set(
    const ozm_runtime::env_config::EnvConfigSections& sections) {
  std::optional<Region> out;
  if (const std::string* region = region_text_in_profile_set(sections)) out.emplace(*region);
  return out;
}

RegionProviderChain region_chain_first_try_environment(ozm_types::Env env) {
  return RegionProviderChain::first_try(
      std::make_shared<const EnvironmentVariableRegionProvider>(std::move(env)));
}

// Sources are asked in the order they are added. A chain passed as a copy shares its list with the
// caller's, so or_else leaves the caller's chain as it was; a chain moved in can grow in place.
RegionProviderChain region_chain_or_else_profile(RegionProviderChain chain,
                                                 ProfileFileRegionProvider source) {
  return std::move(chain).or_else(
      std::make_shared<const ProfileFileRegionProvider>(std::move(source)));
}

RegionProviderChain region_chain_or_else_zoqs(RegionProviderChain chain,
                                              ZoqsRegionProvider source) {
  return std::move(chain).or_else(std::make_shared<const ZoqsRegionProvider>(std::move(source)));
}

}  // namespace ozm_config::meta::region
