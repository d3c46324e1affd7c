// Failing transfers that stall: an upload the peer stops taking, a download
// the peer stops sending. Switched on per direction by the bag's
// `StalledStreamProtectionConfig`.
//
//   builder.push_interceptor(SharedInterceptor(StalledStreamProtectionInterceptor{}));
//   ...
//   auto guarded = upload_throughput_check(bag, rc, connector.call(std::move(request)));
//   ConnectorResult r = guarded.is_ready() ? guarded.take() : co_await std::move(guarded).future();
//
// Before transmit the interceptor wraps the request body so its progress is
// recorded in an `UploadThroughput` stored in the bag; `upload_throughput_check`
// then watches that record while the connector's answer is pending and ends
// a stalled upload with a timeout `ConnectorError`. Before deserialization
// the response body is wrapped to fail with `ThroughputBelowMinimum` when
// the peer goes silent. The minimum is 1 B/s over a 1 s window; a stall must
// last the configured grace period.
//
// An upload is judged from the moment its body is wrapped: while the
// connection is still being set up the body is not polled, which counts as
// 0 B/s, so a set-up longer than about 0.9 s plus the grace period fails.
#pragma once

#include <string_view>
#include <utility>

#include "ozm_tolvek_runtime/client/http/body/minimum_throughput.h"
#include "ozm_tolvek_runtime_api/runtime_components.h"
#include "ozm_types/values.h"

namespace ozm_tolvek_runtime::client::stalled_stream_protection {

inline constexpr std::string_view kTarget = "ozm_tolvek_runtime::client::stalled_stream_protection";

// The options for either direction: 1 B/s over 1 s, the configured grace.
http::body::MinimumThroughputBodyOptions options_from(
    const ozm_types::StalledStreamProtectionConfig& config);

// The sleep and the time source the protection needs; the sleep is asked
// for first.
std::expected<std::pair<ozm_tolvek_async::SharedAsyncSleep, ozm_tolvek_async::SharedTimeSource>,
              ozm_tolvek_types::BoxError>
stalled_stream_dependencies(const ozm_tolvek_runtime_api::RuntimeComponents& rc);

class StalledStreamProtectionInterceptor final : public ozm_tolvek_runtime_api::Interceptor {
 public:
  void debug(ozm_tolvek_types::DebugWriter& w) const override {
    w.raw("StalledStreamProtectionInterceptor");
  }
  std::string_view name() const override { return "StalledStreamProtectionInterceptor"; }
  ozm_tolvek_runtime_api::HookResult modify_before_transmit(
      ozm_tolvek_runtime_api::BeforeTransmitMut ctx, const RC& rc,
      ozm_tolvek_types::ConfigBag& bag) const override;
  ozm_tolvek_runtime_api::HookResult modify_before_deserialization(
      ozm_tolvek_runtime_api::BeforeDeserializationMut ctx, const RC& rc,
      ozm_tolvek_types::ConfigBag& bag) const override;
};

// The connector's answer, watched by the upload check when this attempt's
// request body was wrapped; otherwise passed through unchanged.
ozm_tolvek_async::NowOrLater<ozm_tolvek_runtime_api::ConnectorResult> upload_throughput_check(
    const ozm_tolvek_types::ConfigBag& bag, const ozm_tolvek_runtime_api::RuntimeComponents& rc,
    ozm_tolvek_async::NowOrLater<ozm_tolvek_runtime_api::ConnectorResult> response);

}  // namespace ozm_tolvek_runtime::client::stalled_stream_protection
