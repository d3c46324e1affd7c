// The default identity cache: one identity per cache partition, handed out
// while fresh, refreshed a random part of the buffer time before it expires,
// one load per partition at a time, each bounded by the load timeout.
// Failures are not cached.
//
//   auto cache = lazy_cache_build({});                  // 5s timeout, 10s buffer, 900s default
//   builder.set_identity_cache(*cache);
//
// The load-timeout sleep is requested when `resolve_cached_identity` is
// called, so the wait for another caller's load counts against a caller's
// own timeout; a hit arms no timer.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

#include "ozm_tolvek_runtime/expiring_cache.h"
#include "ozm_tolvek_runtime_api/runtime_components.h"

namespace ozm_tolvek_runtime::client::identity::cache {

inline constexpr std::string_view kLazyTarget = "ozm_tolvek_runtime::client::identity::cache::lazy";
using Duration = std::chrono::nanoseconds;

// A load that ran past the load timeout.
class TimedOutError final : public ozm_tolvek_types::Error {
 public:
  explicit TimedOutError(Duration timeout) : timeout_(timeout) {}
  Duration timeout() const { return timeout_; }
  // "identity resolver timed out after 5s"
  void display(std::string& out) const override;
  void debug(ozm_tolvek_types::DebugWriter& w) const override {
    w.tuple("TimedOutError").field(timeout_).finish();
  }

 private:
  Duration timeout_;
};

// Uniform in [0, 0.5): 52 random bits from the per-thread generator, halved.
double default_jitter_fraction();

struct LazyCacheOptions {
  std::optional<Duration> load_timeout;
  std::optional<Duration> buffer_time;
  std::function<double()> buffer_time_jitter_fraction;
  std::optional<Duration> default_expiration;
};

class LazyCache final : public ozm_tolvek_runtime_api::IdentityCache {
 public:
  using Identity = ozm_tolvek_runtime_api::Identity;

  void debug(ozm_tolvek_types::DebugWriter& w) const override;
  ozm_tolvek_async::NowOrLater<ozm_tolvek_runtime_api::Result<Identity>> resolve_cached_identity(
      ozm_tolvek_runtime_api::SharedIdentityResolver resolver,
      const ozm_tolvek_runtime_api::RuntimeComponents& components,
      const ozm_tolvek_types::ConfigBag& bag) const override;
  ozm_tolvek_runtime_api::VoidResult validate_base_client_config(
      const ozm_tolvek_runtime_api::RuntimeComponentsBuilder& b,
      const ozm_tolvek_types::ConfigBag&) const override;
  ozm_tolvek_runtime_api::VoidResult validate_final_config(
      const ozm_tolvek_runtime_api::RuntimeComponents& c,
      const ozm_tolvek_types::ConfigBag&) const override;

  // Public for the builder only.
  struct Settings {
    Duration load_timeout;
    Duration buffer_time;
    std::function<double()> jitter;
    Duration default_expiration;
  };
  explicit LazyCache(Settings s) : s_(std::move(s)) {}

 private:
  ExpiringCache<Identity> cache_for_partition(std::uint64_t partition) const;

  Settings s_;
  mutable std::shared_mutex partitions_mutex_;
  mutable std::unordered_map<std::uint64_t, ExpiringCache<Identity>> partitions_;
};

// Refuses a default expiration under 15 minutes.
std::expected<ozm_tolvek_runtime_api::SharedIdentityCache, ozm_tolvek_types::BoxError>
lazy_cache_build(LazyCacheOptions options);

}  // namespace ozm_tolvek_runtime::client::identity::cache
