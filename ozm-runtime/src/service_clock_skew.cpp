/*
 * Estimates how far the service's clock runs ahead of the local one, from the date header of a
 * response, and stores it in the config bag. A missing clock is an error; a missing or unreadable
 * date is only traced, and this hook then stores nothing. The stored value is never negative: a
 * service clock that is behind counts as zero.
 */
#include "ozm_runtime/service_clock_skew.h"

#include <cmath>
#include <limits>

#include "ozm_tolvek_runtime_api/runtime_components.h"
#include "ozm_tolvek_types/date_time.h"
#include "ozm_tolvek_types/event.h"

namespace ozm_runtime::service_clock_skew {

namespace rt = ozm_tolvek_runtime_api;
namespace tt = ozm_tolvek_types;

std::chrono::nanoseconds skew_from_seconds(double seconds) {
  if (!(seconds > 0)) return std::chrono::nanoseconds(0);  // negative or NaN
  double ns = roundeven(seconds * 1e9);                    // in any rounding mode
  // The limit lies below the int64 maximum of about 9.223e18, so the cast that follows cannot
  // overflow.
  if (ns >= 9.2e18) return std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max());
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

rt::HookResult ServiceClockSkewInterceptor::modify_before_deserialization(
    rt::BeforeDeserializationMut ctx, const RC& components, tt::ConfigBag& bag) const {
  auto clock = components.time_source();
  if (!clock)
    return std::unexpected(tt::BoxError::text("a time source is required (service clock skew)"));
  auto received = tt::date_time_from_system_time(clock->now());
  auto date = ctx.response().headers.get("date");
  std::string failure;
  std::optional<tt::DateTime> server;
  if (!date) {
    failure = "Response from server does not include a `date` header";
  } else if (auto parsed = tt::parse_http_date(*date); !parsed) {
    failure = parsed.error().to_string();
  } else {
    server = *parsed;
  }
  if (!server) {
    tt::event(tt::Level::Trace, kTarget, [&] {
      return "failed to calculate clock skew of service from response: " + failure +
             ". Ignoring this error...";
    });
    return {};
  }
  // Server minus local: 5 s against 0.25 s gives 4.75 s.
  double diff = (static_cast<double>(server->seconds) + server->nanos / 1e9) -
                (static_cast<double>(received.seconds) + received.nanos / 1e9);
  bag.interceptor_state().store_put(ServiceClockSkew{skew_from_seconds(diff)});
  return {};
}

}  // namespace ozm_runtime::service_clock_skew
