// Where the region comes from: the environment, or instance metadata.
//
//   EnvironmentVariableRegionProvider env_provider(Env::real());
//   auto r = env_provider.region();          // ready: OZM_REGION, else OZM_DEFAULT_REGION
//
//   ZoqsRegionProvider zoqs(lookup, Env::real());
//   auto later = zoqs.region();              // pending; the lookup runs only when awaited
//   std::optional<Region> region = co_await std::move(later).future();
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "ozm_tolvek_async/now_or_later.h"
#include "ozm_types/env.h"
#include "ozm_types/values.h"

namespace ozm_config {

using RegionAnswer = ozm_tolvek_async::NowOrLater<std::optional<ozm_types::Region>>;

class RegionProvider {
 public:
  virtual ~RegionProvider() = default;
  virtual void debug(ozm_tolvek_types::DebugWriter& w) const = 0;
  virtual RegionAnswer region() const = 0;
};

// A set variable whose value is not text counts as unset; the value is taken
// as it is, an empty one included. Read at each call, never cached.
class EnvironmentVariableRegionProvider final : public RegionProvider {
 public:
  explicit EnvironmentVariableRegionProvider(ozm_types::Env env) : env_(std::move(env)) {}
  // EnvironmentVariableRegionProvider { env: Env(..) }
  void debug(ozm_tolvek_types::DebugWriter& w) const override;
  RegionAnswer region() const override;
  // What region() finds in `env`, put in `found`, for a caller that makes no
  // provider; false, with `found` as it was, for none.
  static bool find_region(const ozm_types::Env& env, std::optional<ozm_types::Region>& found);

 private:
  ozm_types::Env env_;
};

// The instance-metadata client's region lookup; its failures are its own
// and end as no region.
class ZoqsRegionLookup {
 public:
  virtual ~ZoqsRegionLookup() = default;
  virtual ozm_tolvek_async::Future<std::optional<ozm_types::Region>> load_region() const = 0;
};

class ZoqsRegionProvider final : public RegionProvider {
 public:
  ZoqsRegionProvider(std::shared_ptr<const ZoqsRegionLookup> client, ozm_types::Env env)
      : client_(std::move(client)), env_(std::move(env)) {}
  // ZoqsRegionProvider { client: "ZOQS client truncated for readability", env: Env(..) }
  void debug(ozm_tolvek_types::DebugWriter& w) const override;
  // Always the pending form: nothing is sent until it is awaited, and a
  // dropped answer sends nothing.
  RegionAnswer region() const override;

 private:
  std::shared_ptr<const ZoqsRegionLookup> client_;
  ozm_types::Env env_;
};

inline constexpr std::string_view kZoqsRegionTarget = "ozm_config::zoqs::region";

}  // namespace ozm_config
