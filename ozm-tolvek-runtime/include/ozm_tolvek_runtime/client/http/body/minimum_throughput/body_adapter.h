// The body wrappers that feed the throughput logs.
//
//   SdkBody up = SdkBody::from_streaming(
//       std::make_unique<UploadThroughputBody>(std::move(body), clock, throughput));
//   SdkBody down = SdkBody::from_streaming(std::make_unique<DownloadThroughputBody>(
//       clock, sleep, std::move(body), options));
//
// The upload wrapper only records what the connector's polls see; the
// checked transmit future judges it. The download wrapper records and
// judges on every poll of its reader and ends the body with
// `ThroughputBelowMinimum` once the throughput stayed low for the grace
// period. Its check timer runs on the reader's coroutine (poll.h), so a
// silent peer is noticed although nothing arrives.
#pragma once

#include <optional>
#include <string_view>

#include "ozm_tolvek_runtime/client/http/body/minimum_throughput.h"
#include "ozm_tolvek_types/body.h"

namespace ozm_tolvek_runtime::client::http::body {

inline constexpr std::string_view kBodyAdapterTarget =
    "ozm_tolvek_runtime::client::http::body::minimum_throughput::body_adapter";

class UploadThroughputBody final : public ozm_tolvek_types::StreamingBody {
 public:
  UploadThroughputBody(ozm_tolvek_types::SdkBody inner,
                       ozm_tolvek_async::SharedTimeSource time_source, UploadThroughput throughput)
      : inner_(std::move(inner)),
        time_source_(std::move(time_source)),
        throughput_(std::move(throughput)) {}
  ozm_tolvek_types::Poll<ozm_tolvek_types::BodyData> poll_data(
      const ozm_tolvek_types::Waker& w) override;
  ozm_tolvek_types::Poll<ozm_tolvek_types::BodyTrailers> poll_trailers(
      const ozm_tolvek_types::Waker& w) override {
    return inner_.poll_trailers(w);
  }
  bool is_end_stream() const override { return inner_.is_end_stream(); }
  ozm_tolvek_types::SizeHint size_hint() const override { return inner_.size_hint(); }

 private:
  ozm_tolvek_types::SdkBody inner_;
  ozm_tolvek_async::SharedTimeSource time_source_;
  UploadThroughput throughput_;
};

class DownloadThroughputBody final : public ozm_tolvek_types::StreamingBody {
 public:
  DownloadThroughputBody(ozm_tolvek_async::SharedTimeSource time_source,
                         ozm_tolvek_async::SharedAsyncSleep sleep_impl,
                         ozm_tolvek_types::SdkBody inner, MinimumThroughputBodyOptions options);
  ozm_tolvek_types::Poll<ozm_tolvek_types::BodyData> poll_data(
      const ozm_tolvek_types::Waker& w) override;
  ozm_tolvek_types::Poll<ozm_tolvek_types::BodyTrailers> poll_trailers(
      const ozm_tolvek_types::Waker& w) override {
    return inner_.poll_trailers(w);
  }
  bool is_end_stream() const override { return inner_.is_end_stream(); }
  ozm_tolvek_types::SizeHint size_hint() const override { return inner_.size_hint(); }

 private:
  ozm_tolvek_types::SdkBody inner_;
  ThroughputLogs logs_;
  Duration resolution_;
  MinimumThroughputBodyOptions options_;
  ozm_tolvek_async::SharedAsyncSleep sleep_impl_;
  ozm_tolvek_async::SharedTimeSource time_source_;
  std::optional<ozm_tolvek_async::Polled<void>> check_timer_;
  std::optional<ozm_tolvek_async::Polled<void>> grace_timer_;
};

}  // namespace ozm_tolvek_runtime::client::http::body
