/*
 * Builds a request header that tells the service which attempt this is, how many are allowed and,
 * when known, until when the client waits. The transmit hook collects these pairs from the config
 * bag in a fixed order (ttl, attempt, max) and joins them into one value. The clock is fetched
 * first, and without one the hook fails before the request is touched.
 */
#include "ozm_runtime/request_info.h"

#include <chrono>
#include <limits>

#include "ozm_runtime/service_clock_skew.h"
#include "ozm_tolvek_runtime_api/operation_items.h"
#include "ozm_tolvek_runtime_api/runtime_components.h"
#include "ozm_tolvek_types/date_time.h"
#include "ozm_types/values.h"

namespace ozm_runtime::request_info {

namespace rt = ozm_tolvek_runtime_api;
namespace tt = ozm_tolvek_types;

// An empty list gives an empty value; the pairs keep their order.
std::expected<rt::HeaderValue, rt::HttpError> request_pairs_to_header_value(
    const RequestPairs& pairs) {
  std::string text;
  for (const auto& [k, v] : pairs) {
    if (!text.empty()) text += "; ";
    text += k + "=" + v;
  }
  return rt::HeaderValue::from_text(std::move(text));
}

namespace {

// now + read timeout + skew as YYYYMMDDTHHMMSSZ; none when it does not fit.
std::optional<std::string> ttl_text(std::chrono::system_clock::time_point now,
                                    std::chrono::nanoseconds read_timeout,
                                    std::chrono::nanoseconds skew) {
  using std::chrono::nanoseconds;
  // Summed in 128 bits, so the range check below sees the true total and not a wrapped one.
  __int128 add = static_cast<__int128>(read_timeout.count()) + skew.count();
  __int128 at = static_cast<__int128>(
                    std::chrono::duration_cast<nanoseconds>(now.time_since_epoch()).count()) +
                add;
  if (add > std::numeric_limits<std::int64_t>::max() ||
      at > std::numeric_limits<std::int64_t>::max())
    return std::nullopt;
  auto t = tt::date_time_from_nanos(at);
  if (!t) return std::nullopt;
  // Drops the fraction: 00:00:04.7 plus 5 s and 0.5 s is 10.2 s, written as 10.
  t->nanos = 0;
  auto text = tt::format_rfc3339(*t);
  if (!text) return std::nullopt;
  std::string out;
  // 2030-01-01T00:00:10Z becomes 20300101T000010Z.
  for (char c : *text)
    if (c != '-' && c != ':') out += c;
  return out;
}

}  // namespace

rt::HookResult RequestInfoInterceptor::modify_before_transmit(rt::BeforeTransmitMut ctx,
                                                              const RC& components,
                                                              tt::ConfigBag& bag) const {
  auto clock = components.time_source();
  if (!clock) return std::unexpected(tt::BoxError::text("A timesource must be provided"));
  RequestPairs pairs;
  const auto* timeouts = bag.load<tt::TimeoutConfig>();
  const auto* skew = bag.load<service_clock_skew::ServiceClockSkew>();
  // Without a read timeout, a measured skew or a sum that fits, the ttl is left out and the other
  // pairs are still sent.
  if (timeouts && timeouts->read_timeout.is_set() && skew)
    if (auto ttl = ttl_text(clock->now(), *timeouts->read_timeout.duration(), skew->inner))
      pairs.emplace_back("ttl", std::move(*ttl));
  const auto* attempts = bag.load<rt::RequestAttempts>();
  pairs.emplace_back("attempt", std::to_string(attempts ? attempts->attempts : 0));
  if (const auto* retry = bag.load<ozm_types::RetryConfig>())
    pairs.emplace_back("max", std::to_string(retry->max_attempts));
  auto value = request_pairs_to_header_value(pairs);
  if (!value) return std::unexpected(std::move(value.error()));
  // Replaces a value left by an earlier attempt; appending would pile them up.
  ctx.request().headers.insert("ztr-sdk-request", std::move(*value));
  return {};
}

}  // namespace ozm_runtime::request_info
