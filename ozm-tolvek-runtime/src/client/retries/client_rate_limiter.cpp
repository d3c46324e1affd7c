/*
 * Slows requests down on the client side with a token bucket whose fill rate follows the measured
 * rate of responses. Limiting stays off until a throttled response is recorded; from then on
 * throttling cuts the rate and other responses move it along a cubic curve. Senders take tokens
 * and are told how long to wait. Times are seconds held in doubles, and the state is read and
 * changed under one mutex.
 */
#include "ozm_tolvek_runtime/client/retries/client_rate_limiter.h"

#include <cmath>
#include <limits>

#include "ozm_tolvek_types/event.h"

namespace ozm_tolvek_runtime::client::retries {

namespace ev = ozm_tolvek_types;

namespace {

constexpr std::string_view kTarget = "ozm_tolvek_runtime::client::retries::client_rate_limiter";
constexpr double kMinFillRate = 0.5;
constexpr double kMinCapacity = 1.0;
constexpr double kSmooth = 0.8;
constexpr double kSmoothRest = 0.19999999999999996;  // 1 - 0.8 in doubles
constexpr double kBeta = 0.7;
constexpr double kBetaRest = 0.30000000000000004;  // 1 - 0.7 in doubles
constexpr double kScale = 0.4;
constexpr double kCubeRoot = 0.3333333333333333;

double cost(RequestKind k) {
  switch (k) {
    case RequestKind::Retry:
      return 5.0;
    case RequestKind::ThrottledRetry:
      return 10.0;
    case RequestKind::InitialRequest:
      return 1.0;
  }
  return 1.0;
}

// NaN loses to the other operand; ties keep the first.
double fmin_(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return b < a ? b : a;
}
double fmax_(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return b > a ? b : a;
}

void refill(RateLimiterState& s, double now) {
  // The first call only starts the clock, as there is no interval yet to earn tokens for. Later,
  // 1.5 s at a fill rate of 2 adds 3 tokens, up to max_capacity.
  if (s.last_timestamp) {
    double fill_amount = (now - *s.last_timestamp) * s.fill_rate;
    s.current_capacity = fmin_(s.max_capacity, s.current_capacity + fill_amount);
    ev::event(ev::Level::Debug, kTarget, "refilling client rate limiter tokens",
              ev::field("fill_amount", fill_amount),
              ev::field("self.current_capacity", s.current_capacity),
              ev::field("self.max_capacity", s.max_capacity));
  }
  s.last_timestamp = now;
}

}  // namespace

// Seconds after a throttle until the cubic curve is back at last_max_rate. For a rate of 10 that
// is the cube root of 10 * 0.3 / 0.4 = 7.5, about 1.96 s.
double cubic_window(double last_max_rate) {
  return std::pow(last_max_rate * kBetaRest / kScale, kCubeRoot);
}

double cubic_rate(double last_max_rate, double time_of_last_throttle, double now) {
  // dt is negative until the window has passed, so the rate rises towards last_max_rate, flattens
  // there and then climbs beyond it. Right after a throttle the cubic term is -0.3 *
  // last_max_rate, which starts the curve at 0.7 of the old maximum, the same factor a throttle
  // applies.
  double dt = now - time_of_last_throttle - cubic_window(last_max_rate);
  return dt * dt * dt * kScale + last_max_rate;
}

std::optional<std::chrono::nanoseconds> duration_from_secs_f64(double secs) {
  // Written as a negated comparison so that NaN is turned away too. Values below 2^64 s can still
  // be more than 64-bit nanoseconds hold; those are clamped at the end.
  if (!(secs >= 0) || secs >= 0x1p64) return std::nullopt;
  if (secs == 0) return std::chrono::nanoseconds(0);
  // secs = m * 2^e exactly; the product with 10^9 is rounded once.
  int exp = 0;
  double frac = std::frexp(secs, &exp);  // secs = frac * 2^exp, frac in [0.5, 1)
  // A double has 53 significant bits, so scaling the fraction by 2^53 gives a whole number without
  // loss. Times 10^9 it needs at most 83 bits, which leaves room for the shifts below.
  auto m = static_cast<unsigned __int128>(std::ldexp(frac, 53));
  int e = exp - 53;
  unsigned __int128 num = m * 1'000'000'000u;
  unsigned __int128 ns;
  if (e >= 0) {
    ns = e >= 40 ? ~static_cast<unsigned __int128>(0) : num << e;
  } else {
    int sh = -e;
    if (sh >= 127) return std::chrono::nanoseconds(0);
    unsigned __int128 q = num >> sh;
    unsigned __int128 rem = num - (q << sh);
    unsigned __int128 half = static_cast<unsigned __int128>(1) << (sh - 1);
    // Rounds to nearest with ties to even: a quotient of 2.5 becomes 2, and 3.5 becomes 4.
    if (rem > half || (rem == half && (q & 1))) ++q;
    ns = q;
  }
  constexpr auto kMax = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ns > kMax ? kMax : ns));
}

double duration_secs_f64(std::chrono::nanoseconds d) {
  // Whole seconds and the remainder each fit a double exactly, so rounding enters only in the
  // division and the sum.
  auto n = d.count();
  return static_cast<double>(n / 1'000'000'000) +
         static_cast<double>(n % 1'000'000'000) / 1'000'000'000.0;
}

void RateLimiterState::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.record("Inner")
      .field("fill_rate", fill_rate)
      .field("max_capacity", max_capacity)
      .field("current_capacity", current_capacity)
      .field("last_timestamp", last_timestamp)
      .field("enabled", enabled)
      .field("measured_tx_rate", measured_tx_rate)
      .field("last_tx_rate_bucket", last_tx_rate_bucket)
      .field("request_count", request_count)
      .field("last_max_rate", last_max_rate)
      .field("time_of_last_throttle", time_of_last_throttle)
      .finish();
}

ClientRateLimiter::ClientRateLimiter(double now) : inner_(std::make_shared<Inner>()) {
  auto& s = inner_->s;
  s.max_capacity = std::numeric_limits<double>::max();
  s.last_tx_rate_bucket = std::floor(now);
  s.time_of_last_throttle = now;
}

std::optional<std::chrono::nanoseconds> ClientRateLimiter::acquire_permission_to_send_a_request(
    double now, RequestKind kind) const {
  std::lock_guard lock(inner_->mutex);
  auto& s = inner_->s;
  if (!s.enabled) return std::nullopt;
  double amount = cost(kind);
  refill(s, now);
  std::optional<std::chrono::nanoseconds> out;
  if (amount > s.current_capacity) {
    // The divisor is not zero: record_response sets enabled and a fill rate of at least 0.5 under
    // the same lock.
    double sleep_time = (amount - s.current_capacity) / s.fill_rate;
    ev::event(ev::Level::Debug, kTarget, "client rate limiter delayed a request",
              ev::field("amount", amount), ev::field("it.current_capacity", s.current_capacity),
              ev::field("it.fill_rate", s.fill_rate), ev::field("sleep_time", sleep_time));
    out = duration_from_secs_f64(sleep_time).value_or(std::chrono::nanoseconds::max());
  }
  // Tokens are charged even when the caller has to wait, so the balance can go negative and push
  // later callers back. With 1 token, a fill rate of 2 and a retry costing 5, the wait is 2 s and
  // the balance -4; an initial request at the same moment then waits (1 + 4) / 2 = 2.5 s.
  s.current_capacity -= amount;
  return out;
}

void ClientRateLimiter::record_response(double now, bool throttled) const {
  std::lock_guard lock(inner_->mutex);
  auto& s = inner_->s;
  // Buckets are half a second wide: 12.7 falls into 12.5.
  double bucket = std::floor(now * 2.0) / 2.0;
  s.request_count += 1;
  // The rate is measured only when a new bucket starts. Six responses, this one included, since
  // bucket 12.0 and seen in 12.5 give 6 / 0.5 = 12 per second, blended as 80% new and 20% old.
  if (bucket > s.last_tx_rate_bucket) {
    double current_rate = static_cast<double>(s.request_count) / (bucket - s.last_tx_rate_bucket);
    s.measured_tx_rate = current_rate * kSmooth + s.measured_tx_rate * kSmoothRest;
    s.request_count = 0;
    s.last_tx_rate_bucket = bucket;
  }
  double calculated;
  if (throttled) {
    double rate_to_use = s.enabled ? fmin_(s.measured_tx_rate, s.fill_rate) : s.measured_tx_rate;
    s.last_max_rate = rate_to_use;
    s.time_of_last_throttle = now;
    if (!s.enabled) ev::event(ev::Level::Debug, kTarget, "client rate limiting has been enabled");
    s.enabled = true;
    calculated = rate_to_use * kBeta;
  } else {
    calculated = cubic_rate(s.last_max_rate, s.time_of_last_throttle, now);
  }
  // Twice the measured rate is the ceiling, so the curve cannot run far ahead of the traffic that
  // is really flowing.
  double new_rate = fmin_(calculated, 2.0 * s.measured_tx_rate);
  // Has to come before the new rate is stored, so that the time already passed is credited at the
  // old fill rate.
  refill(s, now);
  s.fill_rate = fmax_(new_rate, kMinFillRate);
  s.max_capacity = fmax_(new_rate, kMinCapacity);
  ev::event(ev::Level::Debug, kTarget, "client rate limiter state has been updated",
            ev::field("fill_rate", s.fill_rate), ev::field("max_capacity", s.max_capacity),
            ev::field("current_capacity", s.current_capacity),
            ev::field("measured_tx_rate", s.measured_tx_rate));
  // The refill was capped by the old maximum, and the new one may be lower.
  s.current_capacity = fmin_(s.current_capacity, s.max_capacity);
}

RateLimiterState ClientRateLimiter::state() const {
  std::lock_guard lock(inner_->mutex);
  return inner_->s;
}

void ClientRateLimiter::debug(ozm_tolvek_types::DebugWriter& w) const {
  auto s = state();
  w.raw("ClientRateLimiter { inner: ");
  s.debug(w);
  w.raw(" }");
}

}  // namespace ozm_tolvek_runtime::client::retries
