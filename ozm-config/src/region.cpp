#include "ozm_config/region.h"

#include "ozm_tolvek_types/event.h"

namespace ozm_config {

namespace ev = ozm_tolvek_types;
using ozm_types::Region;

void EnvironmentVariableRegionProvider::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.record("EnvironmentVariableRegionProvider").field("env", env_).finish();
}

bool EnvironmentVariableRegionProvider::find_region(const ozm_types::Env& env,
                                                    std::optional<Region>& found) {
  // Views of known length, made once: no name is measured at each lookup.
  static constexpr std::string_view kNames[] = {"OZM_REGION", "OZM_DEFAULT_REGION"};
  for (std::string_view name : kNames) {
    auto v = env.get(name);
    if (auto* s = std::get_if<std::string>(&v)) {
      found.emplace(std::move(*s));
      return true;
    }
  }
  return false;
}

RegionAnswer EnvironmentVariableRegionProvider::region() const {
  // Built where it is returned.
  std::optional<Region> out;
  find_region(env_, out);
  return RegionAnswer::ready(std::move(out));
}

void ZoqsRegionProvider::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.record("ZoqsRegionProvider")
      .field("client", "ZOQS client truncated for readability")
      .field("env", env_)
      .finish();
}

namespace {

// The client is held until the lookup ends; the span covers the lookup.
ozm_tolvek_async::Future<std::optional<Region>> load_in_span(
    std::shared_ptr<const ZoqsRegionLookup> client) {
  ev::Span span(ev::Level::Debug, kZoqsRegionTarget, "zoqs_load_region");
  auto in = span.entered();
  auto lookup = client->load_region();
  co_return co_await std::move(lookup);
}

}  // namespace

RegionAnswer ZoqsRegionProvider::region() const {
  return RegionAnswer::later(load_in_span(client_));
}

}  // namespace ozm_config
