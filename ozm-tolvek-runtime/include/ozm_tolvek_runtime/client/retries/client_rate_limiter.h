// The adaptive retry mode's client-side pacing: off until the service first
// throttles, then a token bucket whose refill rate drops to 70% of the
// sending rate at each throttle and grows back along a cubic curve.
//
//   ClientRateLimiter limiter(now);                      // seconds since the epoch
//   if (auto delay = limiter.acquire_permission_to_send_a_request(now, RequestKind::Retry))
//     sleep(*delay);
//   limiter.record_response(now, /*throttled=*/true);
//
// Copies share one state behind one mutex, held for each whole call.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "ozm_tolvek_types/debug.h"

namespace ozm_tolvek_runtime::client::retries {

enum class RequestKind : std::uint8_t { Retry, ThrottledRetry, InitialRequest };

// The limiter's state, as the curve computes it.
struct RateLimiterState {
  double fill_rate = 0;
  double max_capacity = 0;
  double current_capacity = 0;
  std::optional<double> last_timestamp;
  bool enabled = false;
  double measured_tx_rate = 0.5;
  double last_tx_rate_bucket = 0;
  std::uint64_t request_count = 0;
  double last_max_rate = 0;
  double time_of_last_throttle = 0;
  // Inner { fill_rate: .., max_capacity: .., ... }
  void debug(ozm_tolvek_types::DebugWriter& w) const;
};

class ClientRateLimiter {
 public:
  explicit ClientRateLimiter(double now);

  // Nothing: send now. A delay: send after it (the tokens are taken either way).
  std::optional<std::chrono::nanoseconds> acquire_permission_to_send_a_request(
      double now, RequestKind kind) const;
  void record_response(double now, bool throttled) const;

  RateLimiterState state() const;
  bool shares_state_with(const ClientRateLimiter& o) const { return inner_ == o.inner_; }
  // ClientRateLimiter { inner: Mutex { data: Inner { .. } } }
  void debug(ozm_tolvek_types::DebugWriter& w) const;

 private:
  struct Inner {
    std::mutex mutex;
    RateLimiterState s;
  };
  std::shared_ptr<Inner> inner_;
};

// The curve: seconds after a throttle at which the rate is back at the
// rate of that throttle, and the rate at `now`.
double cubic_window(double last_max_rate);
double cubic_rate(double last_max_rate, double time_of_last_throttle, double now);

// Seconds as a duration rounded to the nearest nanosecond, halfway cases to
// the even one; nothing for NaN, a negative value or 2^64 seconds and more.
// Beyond what a duration holds the result saturates at its maximum.
std::optional<std::chrono::nanoseconds> duration_from_secs_f64(double secs);
// Whole seconds plus nanoseconds / 10^9.
double duration_secs_f64(std::chrono::nanoseconds d);

}  // namespace ozm_tolvek_runtime::client::retries
