/*
 * Decides whether each attempt of an operation may go ahead and after what delay. The first
 * attempt is held back by the client rate limiter at most; a retry needs a classifier that asks
 * for it, an attempt left and permits from the token bucket. After each attempt
 * should_attempt_retry feeds the limiter, settles the permit held from the previous retry, and
 * picks the delay. Retry config, token bucket and attempt count must already be in the config bag,
 * while the held permit is the strategy's own state under its mutex.
 */
#include "ozm_tolvek_runtime/client/retries/strategy/standard.h"

#include <cmath>

#include "ozm_tolvek_runtime/client/retries/classifiers.h"
#include "ozm_tolvek_runtime/fast_rand.h"
#include "ozm_tolvek_runtime_api/operation_items.h"
#include "ozm_tolvek_types/event.h"
#include "ozm_tolvek_types/invariant.h"
#include "ozm_types/values.h"

namespace ozm_tolvek_runtime::client::retries::strategy {

namespace api = ozm_tolvek_runtime_api;
namespace ev = ozm_tolvek_types;
using Duration = std::chrono::nanoseconds;
using ozm_tolvek_types::ErrorKind;
using ozm_types::RetryConfig;

namespace {

const RetryConfig& retry_config(const ev::ConfigBag& bag) {
  const auto* c = bag.load<RetryConfig>();
  if (!c) ev::invariant("retry config is required");
  return *c;
}

double seconds_since_epoch(const api::RuntimeComponents& rc) {
  auto ts = rc.time_source();
  if (!ts) ev::invariant("time source required for retries");
  auto since = ts->now().time_since_epoch();
  // Before 1970 there are no such seconds; the limiter then sees the epoch.
  if (since.count() < 0) return 0.0;
  return duration_secs_f64(std::chrono::duration_cast<Duration>(since));
}

// A product too large to convert becomes the longest duration instead of failing.
Duration scaled(Duration d, double r) {
  return duration_from_secs_f64(duration_secs_f64(d) * r).value_or(Duration::max());
}

}  // namespace

// Computes min(initial_backoff * 2^k, max_backoff) * r, with the random factor applied after the
// cap. For 1 s, k = 3, a 20 s maximum and r = 0.5, 8 s is under the cap and the result is 4 s;
// with k = 5, 32 s is cut to 20 s and the result is 10 s.
Duration calculate_exponential_backoff(double r, Duration initial_backoff, std::uint32_t k,
                                       Duration max_backoff) {
  Duration base;
  // Exponents this large go straight to the cap, which also keeps the shift below within its
  // 64-bit type.
  if (k >= 32) {
    base = max_backoff;
  } else {
    double b = duration_secs_f64(initial_backoff) * static_cast<double>(1ull << k);
    auto converted = duration_from_secs_f64(b);
    if (!converted) {
      ev::event(ev::Level::Warn, kStandardTarget, [&] {
        return "falling back to " + ev::duration_text(max_backoff) +
               " as `Duration` could not be created for exponential backoff: cannot convert "
               "float seconds to Duration: value is either too big or NaN";
      });
      base = max_backoff;
    } else {
      base = std::min(*converted, max_backoff);
    }
  }
  return scaled(base, r);
}

namespace {

std::optional<ClientRateLimiter> rate_limiter_lookup(const RetryConfig& config,
                                                     const api::RuntimeComponents& rc,
                                                     const ev::ConfigBag& bag) {
  // Without a limiter both the wait before the first request and the feedback after each attempt
  // drop out, and retries rely on the token bucket and backoff.
  if (config.mode != ozm_types::RetryMode::Adaptive || !rc.time_source()) return std::nullopt;
  const auto* partition = bag.load<RetryPartition>();
  if (!partition) ev::invariant("set in default config");
  double now = seconds_since_epoch(rc);
  // A custom partition brings its own limiter and bypasses the shared map. The time is of use only
  // if the map has to create a limiter for this partition.
  if (const auto* own = partition->custom_rate_limiter()) return *own;
  return rate_limiter_for_partition(*partition, now);
}

}  // namespace

std::optional<ClientRateLimiter> adaptive_rate_limiter_lookup(const api::RuntimeComponents& rc,
                                                              const ev::ConfigBag& bag) {
  return rate_limiter_lookup(retry_config(bag), rc, bag);
}

void StandardRetryStrategy::debug(ev::DebugWriter& w) const {
  std::lock_guard lock(mutex_);
  w.raw("StandardRetryStrategy { retry_permit: Mutex { data: ").value(retry_permit_).raw(" } }");
}

std::optional<std::uint32_t> StandardRetryStrategy::held_permit() const {
  std::lock_guard lock(mutex_);
  if (!retry_permit_) return std::nullopt;
  return retry_permit_->count();
}

api::Result<api::AttemptDecision> StandardRetryStrategy::should_attempt_initial_request(
    const api::RuntimeComponents& rc, const ev::ConfigBag& bag) const {
  if (auto limiter = adaptive_rate_limiter_lookup(rc, bag)) {
    auto delay = limiter->acquire_permission_to_send_a_request(seconds_since_epoch(rc),
                                                               RequestKind::InitialRequest);
    // The limiter never refuses the first request, it only postpones it.
    if (delay) return api::AttemptDecision::proceed_after_delay(*delay);
    return api::AttemptDecision::proceed();
  }
  ev::event(ev::Level::Debug, kStandardTarget,
            "no client rate limiter configured, so no token is required for the initial request.");
  return api::AttemptDecision::proceed();
}

api::Result<api::AttemptDecision> StandardRetryStrategy::should_attempt_retry(
    const api::InterceptorContext& ctx, const api::RuntimeComponents& rc,
    const ev::ConfigBag& bag) const {
  const auto& config = retry_config(bag);
  const auto* bucket = bag.load<TokenBucket>();
  if (!bucket) ev::invariant("token bucket is required");

  auto action = run_retry_classifiers(rc.retry_classifiers(), ctx);
  bool retry = action.kind() == api::RetryAction::Kind::RetryIndicated;
  bool throttling = retry && action.error_kind() == ErrorKind::ThrottlingError;

  auto limiter = rate_limiter_lookup(config, rc, bag);
  // Recorded ahead of every early return and for successes as well, because responses without
  // throttling are what let the limiter's rate climb again.
  if (limiter) limiter->record_response(seconds_since_epoch(rc), throttling);

  // A successful attempt gives quota back: the permit held for the retry that led to it, or a
  // single permit if there was none. The function then carries on, so a classifier can still ask
  // for a retry of an attempt that did not fail.
  if (!ctx.is_failed()) {
    std::optional<OwnedPermit> held;
    {
      std::lock_guard lock(mutex_);
      // Taken out under the lock but released after it, and the empty slot keeps the same permit
      // from being released twice.
      held = std::exchange(retry_permit_, std::nullopt);
    }
    if (held)
      std::move(*held).release();
    else
      bucket->regain_permit();
  }

  const auto* attempts = bag.load<api::RequestAttempts>();
  if (!attempts)
    ev::invariant("at least one request attempt is made before any retry is attempted");
  auto n = attempts->attempts;

  if (!retry) {
    ev::event(ev::Level::Debug, kStandardTarget, [&] {
      return "attempt #" + std::to_string(n) + " classified as " + ev::to_debug(action) +
             ", not retrying";
    });
    return api::AttemptDecision::stop();
  }
  // The first attempt counts towards max_attempts: with a limit of 3, attempts 1 and 2 may be
  // followed by a retry, and the third stops here.
  if (n >= config.max_attempts) {
    ev::event(ev::Level::Debug, kStandardTarget, "not retrying because we are out of attempts",
              ev::field("attempts", n), ev::field("max_attempts", config.max_attempts));
    return api::AttemptDecision::stop();
  }

  auto kind = *action.error_kind();
  auto cost =
      kind == ErrorKind::TransientError ? bucket->timeout_retry_cost() : bucket->retry_cost();
  // Quota is taken only once classification and attempt count allow a retry, so a stop for those
  // reasons costs nothing.
  auto permit = bucket->try_acquire(cost);
  if (!permit) {
    ev::event(ev::Level::Debug, kStandardTarget, [&] {
      return "attempt #" + std::to_string(n) + " failed with " + ev::to_debug(kind) +
             "; However, not enough retry quota is available for another attempt so no retry "
             "will be attempted.";
    });
    return api::AttemptDecision::stop();
  }
  std::optional<OwnedPermit> replaced;
  {
    std::lock_guard lock(mutex_);
    replaced = std::exchange(retry_permit_, std::move(permit));
  }
  // The permit of the retry that has just failed is forgotten, not released as after a success.
  // Only the permit for the coming retry stays held, to be released if that one succeeds.
  if (replaced) std::move(*replaced).forget();

  Duration delay;
  // The sources of the delay are tried in order: the server's own request, the limiter, then
  // backoff. When the server names a delay the limiter is not asked and so charges no tokens.
  if (auto after = action.retry_after()) {
    delay = std::min(*after, config.max_backoff);
    ev::event(ev::Level::Debug, kStandardTarget, [&] {
      return "explicit request from server to delay " + ev::duration_text(delay) +
             " before retrying";
    });
  } else if (auto limited = limiter
                                ? limiter->acquire_permission_to_send_a_request(
                                      seconds_since_epoch(rc), kind == ErrorKind::ThrottlingError
                                                                   ? RequestKind::ThrottledRetry
                                                                   : RequestKind::Retry)
                                : std::nullopt) {
    // The limiter has already charged its tokens for the full wait; shortening the delay to
    // max_backoff does not give them back.
    delay = std::min(*limited, config.max_backoff);
    ev::event(ev::Level::Debug, kStandardTarget, [&] {
      return "rate limiter has requested a " + ev::duration_text(delay) + " delay before retrying";
    });
  } else {
    // Also reached when the limiter had enough tokens and asked for no wait. The random factor
    // spreads clients over the range from zero to the full backoff, and the static base of 1.0
    // makes the delay predictable.
    double r = config.use_static_exponential_base ? 1.0 : fast_rand_f64();
    // The exponent is one less than the attempts made, so after attempts 1, 2 and 3 the initial
    // backoff is multiplied by 1, 2 and 4 before the cap.
    delay = calculate_exponential_backoff(r, config.initial_backoff, n - 1, config.max_backoff);
  }
  ev::event(ev::Level::Debug, kStandardTarget, [&] {
    return "attempt #" + std::to_string(n) + " failed with " + ev::to_debug(action) +
           "; retrying after " + ev::duration_text(delay);
  });
  return api::AttemptDecision::proceed_after_delay(delay);
}

}  // namespace ozm_tolvek_runtime::client::retries::strategy
