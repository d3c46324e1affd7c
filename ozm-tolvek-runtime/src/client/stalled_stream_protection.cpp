/*
 * Puts throughput monitoring around request and response bodies. Before transmit the request body
 * is wrapped so that its progress goes into an UploadThroughput, which is also left in the
 * interceptor state; upload_throughput_check must run after that, finds it there and wraps the
 * pending response in a check. The response body is wrapped separately before deserialization and
 * needs none of that stored state. Both hooks do nothing when their direction is disabled, and
 * return an error when it is enabled but a sleep implementation or time source is absent.
 */
#include "ozm_tolvek_runtime/client/stalled_stream_protection.h"

#include <memory>

#include "ozm_tolvek_async/poll.h"
#include "ozm_tolvek_runtime/client/http/body/minimum_throughput/body_adapter.h"
#include "ozm_tolvek_types/event.h"

namespace ozm_tolvek_runtime::client::stalled_stream_protection {

namespace api = ozm_tolvek_runtime_api;
namespace body = http::body;
namespace ev = ozm_tolvek_types;
using ozm_tolvek_types::BoxError;
using ozm_tolvek_types::ConfigBag;
using ozm_tolvek_types::SdkBody;

body::MinimumThroughputBodyOptions options_from(
    const ozm_types::StalledStreamProtectionConfig& config) {
  // Only the grace period can be configured; the other two values are fixed here.
  return {body::Throughput::per_second(1), config.grace_period, std::chrono::seconds(1)};
}

std::expected<std::pair<ozm_tolvek_async::SharedAsyncSleep, ozm_tolvek_async::SharedTimeSource>,
              BoxError>
stalled_stream_dependencies(const api::RuntimeComponents& rc) {
  // Sleep is looked up first, so if both are absent the caller sees the error about sleep.
  auto sleep = rc.sleep_impl();
  if (!sleep)
    return std::unexpected(BoxError::text(
        "An async sleep implementation is required when stalled stream protection is enabled"));
  auto time = rc.time_source();
  if (!time)
    return std::unexpected(
        BoxError::text("A time source is required when stalled stream protection is enabled"));
  return std::pair{std::move(*sleep), std::move(*time)};
}

api::HookResult StalledStreamProtectionInterceptor::modify_before_transmit(
    api::BeforeTransmitMut ctx, const RC& rc, ConfigBag& bag) const {
  const auto* config = bag.load<ozm_types::StalledStreamProtectionConfig>();
  if (!config || !config->upload_enabled) return {};
  api::Request& request = ctx.request();
  // An empty body has no progress to measure. Returning before the store below also leaves
  // upload_throughput_check without a throughput to watch, so the response then passes through
  // unwrapped.
  if (request.body.content_length() == 0u) {
    ev::event(ev::Level::Trace, kTarget,
              "skipping stalled stream protection for zero length request body");
    return {};
  }
  // Only the time source is used in this hook, yet an absent sleep implementation fails it as
  // well, and does so before the body or the state is touched.
  auto deps = stalled_stream_dependencies(rc);
  if (!deps) return std::unexpected(std::move(deps).error());
  auto time = deps->second;
  body::UploadThroughput throughput(std::chrono::seconds(1), time.now());
  // One copy goes into the state and another into the body wrapper. The check reads the first
  // while the body records into the second, so copies of UploadThroughput have to share their
  // recordings.
  bag.interceptor_state().store_put(throughput);
  ev::event(ev::Level::Trace, kTarget, "adding stalled stream protection to request body");
  // The lambda owns its copies of the time source and the throughput, so it does not depend on
  // this call's locals if it runs later.
  request.body =
      SdkBody::map_preserving_contents(request.body.take(), [time, throughput](SdkBody inner) {
        return SdkBody::from_streaming(
            std::make_unique<body::UploadThroughputBody>(std::move(inner), time, throughput));
      });
  return {};
}

api::HookResult StalledStreamProtectionInterceptor::modify_before_deserialization(
    api::BeforeDeserializationMut ctx, const RC& rc, ConfigBag& bag) const {
  const auto* config = bag.load<ozm_types::StalledStreamProtectionConfig>();
  if (!config || !config->download_enabled) return {};
  auto deps = stalled_stream_dependencies(rc);
  if (!deps) return std::unexpected(std::move(deps).error());
  ev::event(ev::Level::Trace, kTarget, "adding stalled stream protection to response body");
  auto options = options_from(*config);
  auto [sleep, time] = std::move(*deps);
  api::Response& response = ctx.response();
  response.body = SdkBody::map_preserving_contents(
      response.body.take(), [sleep = sleep, time = time, options](SdkBody inner) {
        return SdkBody::from_streaming(
            std::make_unique<body::DownloadThroughputBody>(time, sleep, std::move(inner), options));
      });
  return {};
}

ozm_tolvek_async::NowOrLater<api::ConnectorResult> upload_throughput_check(
    const ConfigBag& bag, const api::RuntimeComponents& rc,
    ozm_tolvek_async::NowOrLater<api::ConnectorResult> response) {
  std::optional<body::MinimumThroughputBodyOptions> options;
  std::optional<ozm_tolvek_async::SharedTimeSource> time;
  std::optional<ozm_tolvek_async::SharedAsyncSleep> sleep;
  std::optional<body::UploadThroughput> throughput;
  const auto* config = bag.load<ozm_types::StalledStreamProtectionConfig>();
  if (config && config->is_enabled()) {
    // Without a throughput to watch there is no check: the shared parts are
    // not copied for nothing.
    if (const auto* t = bag.interceptor_state().load<body::UploadThroughput>()) {
      options = options_from(*config);
      time = rc.time_source();
      sleep = rc.sleep_impl();
      throughput = *t;
    }
  } else {
    ev::event(ev::Level::Debug, body::kMinimumThroughputTarget,
              "no minimum upload throughput checks");
  }
  // With any of the four absent the response is handed back as it came. This is not an error here,
  // unlike in the hooks.
  if (!(options && time && sleep && throughput)) return response;
  ev::event(ev::Level::Debug, body::kMinimumThroughputTarget,
            "applying minimum upload throughput check future", ev::field("options", *options));
  // On the heap the check keeps its address while the closure is moved around, and the closure
  // owns it for as long as the response is being polled.
  auto check = std::make_unique<body::UploadCheck>(
      std::move(response), std::move(*time), std::move(*sleep), std::move(*throughput), *options);
  return ozm_tolvek_async::NowOrLater<api::ConnectorResult>::later(
      ozm_tolvek_async::poll_fn<api::ConnectorResult>(
          [check = std::move(check)](const ozm_tolvek_types::Waker& w) { return check->poll(w); }));
}

}  // namespace ozm_tolvek_runtime::client::stalled_stream_protection
