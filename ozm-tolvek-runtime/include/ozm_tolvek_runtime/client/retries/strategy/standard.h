// The retry strategy of every SDK client: classify the attempt, keep the
// adaptive limiter informed, pay for a retry from the partition's token
// bucket and compute the delay (the server's, the limiter's, or capped
// exponential backoff with full jitter).
//
//   builder.set_retry_strategy(SharedRetryStrategy::make<StandardRetryStrategy>());
//   // reads RetryConfig, TokenBucket, RequestAttempts (and in adaptive mode
//   // RetryPartition) from the bag
//
// One strategy serves every operation of a client, so its held permit is
// shared by them: a retry granted to one operation forgets the permit
// another operation held, and a success of any operation releases the
// permit of the last granted retry.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>

#include "ozm_tolvek_runtime/client/retries/client_rate_limiter.h"
#include "ozm_tolvek_runtime/client/retries/token_bucket.h"
#include "ozm_tolvek_runtime_api/runtime_components.h"

namespace ozm_tolvek_runtime::client::retries::strategy {

inline constexpr std::string_view kStandardTarget =
    "ozm_tolvek_runtime::client::retries::strategy::standard";

class StandardRetryStrategy final : public ozm_tolvek_runtime_api::RetryStrategy {
 public:
  // StandardRetryStrategy { retry_permit: Mutex { data: None } }
  void debug(ozm_tolvek_types::DebugWriter& w) const override;
  ozm_tolvek_runtime_api::Result<ozm_tolvek_runtime_api::AttemptDecision>
  should_attempt_initial_request(const ozm_tolvek_runtime_api::RuntimeComponents& rc,
                                 const ozm_tolvek_types::ConfigBag& bag) const override;
  ozm_tolvek_runtime_api::Result<ozm_tolvek_runtime_api::AttemptDecision> should_attempt_retry(
      const ozm_tolvek_runtime_api::InterceptorContext& ctx,
      const ozm_tolvek_runtime_api::RuntimeComponents& rc,
      const ozm_tolvek_types::ConfigBag& bag) const override;

  // The count of the permit held now, if any.
  std::optional<std::uint32_t> held_permit() const;

 private:
  mutable std::mutex mutex_;
  mutable std::optional<OwnedPermit> retry_permit_;
};

// Capped exponential backoff for the attempt `k` + 1, scaled by `r` in
// [0, 1]: min(2^k * initial, max) * r, in doubles, rounded to the nanosecond.
std::chrono::nanoseconds calculate_exponential_backoff(double r,
                                                       std::chrono::nanoseconds initial_backoff,
                                                       std::uint32_t k,
                                                       std::chrono::nanoseconds max_backoff);

// The limiter of the bag's partition in adaptive mode with a time source.
std::optional<ClientRateLimiter> adaptive_rate_limiter_lookup(
    const ozm_tolvek_runtime_api::RuntimeComponents& rc, const ozm_tolvek_types::ConfigBag& bag);

}  // namespace ozm_tolvek_runtime::client::retries::strategy
