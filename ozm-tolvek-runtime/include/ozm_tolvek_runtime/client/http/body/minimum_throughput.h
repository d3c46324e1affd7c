// Measuring how fast a body moves, in a sliding window of 10 time bins, and
// judging that against a minimum throughput.
//
//   ThroughputLogs logs(1s, clock.now());        // bins of 100ms
//   logs.record_bin(clock.now(), BinLabel::TransferredBytes, n);
//   WindowReport r = logs.window_report(clock.now());
//   auto [violated, seen] = check_download_report(r, Throughput::per_second(1));
//
// A window gives no verdict until its tenth bin has opened (0.9 s after
// creation for a 1 s window). Each bin says what happened in its slice: data
// moved, the body was polled but had nothing, or it was not polled at all.
// Uploads and downloads read the last two the opposite way round: see
// `check_upload_report` and `check_download_report`.
//
// The upload side: `UploadThroughput` is shared between the request body's
// wrapper (body_adapter.h) and `UploadCheck`, the poll of the transmit future
// that fails a stalled upload with a timeout `ConnectorError`.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ozm_tolvek_async/poll.h"
#include "ozm_tolvek_async/time.h"
#include "ozm_tolvek_runtime_api/runtime_components.h"
#include "ozm_tolvek_types/config_bag.h"
#include "ozm_tolvek_types/error.h"

namespace ozm_tolvek_runtime::client::http::body {

inline constexpr std::string_view kMinimumThroughputTarget =
    "ozm_tolvek_runtime::client::http::body::minimum_throughput";

using ozm_tolvek_async::Duration;
using ozm_tolvek_async::SystemTime;

struct Throughput {
  std::uint64_t bytes_read = 0;
  Duration per_time_elapsed = std::chrono::seconds(1);

  static Throughput per_second(std::uint64_t bytes) { return {bytes, std::chrono::seconds(1)}; }
  // 0 over 1 second.
  static Throughput zero() { return per_second(0); }
  // 0.0 when no time elapsed.
  double bytes_per_second() const;
  friend std::partial_ordering operator<=>(const Throughput& a, const Throughput& b) {
    return a.bytes_per_second() <=> b.bytes_per_second();
  }
  friend bool operator==(const Throughput& a, const Throughput& b) {
    return a.bytes_per_second() == b.bytes_per_second();
  }
  // "0.667 B/s": three decimals at most, "1 B/s" for whole rates.
  std::string to_string() const;
  void debug(ozm_tolvek_types::DebugWriter& w) const;
};

struct MinimumThroughputBodyOptions {
  Throughput minimum_throughput = Throughput::per_second(1);
  Duration grace_period = std::chrono::seconds(5);
  Duration check_window = std::chrono::seconds(1);
  void debug(ozm_tolvek_types::DebugWriter& w) const;
};

// Ordered: merging two labels keeps the larger.
enum class BinLabel : std::uint8_t { Empty, NoPolling, Pending, TransferredBytes };
void debug_fmt(ozm_tolvek_types::DebugWriter& w, BinLabel l);

struct Bin {
  BinLabel label = BinLabel::Empty;
  std::uint64_t bytes = 0;
  friend bool operator==(const Bin&, const Bin&) = default;
  void debug(ozm_tolvek_types::DebugWriter& w) const;
};

struct LogBuffer {
  static constexpr std::size_t kBins = 10;
  std::array<Bin, kBins> entries{};
  std::size_t length = 0;

  // At full length the oldest bin goes.
  void push(Bin b);
  // Bins in use that saw no event become NoPolling.
  void fill_gaps();
  void debug(ozm_tolvek_types::DebugWriter& w) const;
};

struct WindowReport {
  enum class Kind { NotEnoughData, NoPolling, Pending, Transferred, StreamComplete };
  Kind kind = Kind::NotEnoughData;
  Throughput throughput;  // Transferred only
  friend bool operator==(const WindowReport&, const WindowReport&) = default;
};

class ThroughputLogs {
 public:
  // `check_window` must be non-zero.
  ThroughputLogs(Duration check_window, SystemTime now);

  Duration resolution() const { return resolution_; }
  void record_bin(SystemTime now, BinLabel label, std::uint64_t bytes);
  // True only on the call that set it.
  bool mark_stream_complete();
  WindowReport window_report(SystemTime now);
  const LogBuffer& buffer() const { return buffer_; }
  void debug(ozm_tolvek_types::DebugWriter& w) const;

 private:
  void advance(SystemTime t);

  Duration resolution_;
  SystemTime current_tail_;
  LogBuffer buffer_;
  bool stream_complete_ = false;
};

// A request body's throughput log, shared by copies. Each call holds the
// lock for that call only.
class UploadThroughput {
 public:
  static constexpr auto store_mode = ozm_tolvek_types::StoreMode::Replace;
  UploadThroughput(Duration check_window, SystemTime now)
      : s_(std::make_shared<Shared>(check_window, now)) {}

  Duration resolution() const;
  void record_pending(SystemTime now);
  void record_bytes(SystemTime now, std::uint64_t n);
  bool mark_stream_complete();
  WindowReport window_report(SystemTime now);
  void debug(ozm_tolvek_types::DebugWriter& w) const;

 private:
  struct Shared {
    Shared(Duration window, SystemTime now) : logs(window, now) {}
    mutable std::mutex mutex;
    ThroughputLogs logs;
  };
  std::shared_ptr<Shared> s_;
};

// (violated, the throughput judged). Upload: an unpolled body means the
// peer is not taking data (judged as 0 B/s), a pending one a slow caller.
std::pair<bool, Throughput> check_upload_report(const WindowReport& r, const Throughput& minimum);
// Download: a pending body means a silent peer (judged as 0 B/s), an
// unpolled one a caller who stopped reading.
std::pair<bool, Throughput> check_download_report(const WindowReport& r, const Throughput& minimum);

class ThroughputBelowMinimum final : public ozm_tolvek_types::Error {
 public:
  ThroughputBelowMinimum(Throughput expected, Throughput actual)
      : expected_(expected), actual_(actual) {}
  const Throughput& expected() const { return expected_; }
  const Throughput& actual() const { return actual_; }
  void display(std::string& out) const override;
  void debug(ozm_tolvek_types::DebugWriter& w) const override;

 private:
  Throughput expected_;
  Throughput actual_;
};

// The checked transmit future's poll: the connector's answer first, then
// the upload log, judged each time the check timer fires and while a grace
// period runs.
class UploadCheck {
 public:
  UploadCheck(ozm_tolvek_async::NowOrLater<ozm_tolvek_runtime_api::ConnectorResult> connector,
              ozm_tolvek_async::SharedTimeSource time_source,
              ozm_tolvek_async::SharedAsyncSleep sleep_impl, UploadThroughput upload_throughput,
              MinimumThroughputBodyOptions options);

  ozm_tolvek_types::Poll<ozm_tolvek_runtime_api::ConnectorResult> poll(
      const ozm_tolvek_types::Waker& w);

 private:
  std::optional<ozm_tolvek_runtime_api::ConnectorResult> ready_;
  std::optional<ozm_tolvek_async::Polled<ozm_tolvek_runtime_api::ConnectorResult>> connector_;
  Duration resolution_;
  MinimumThroughputBodyOptions options_;
  std::optional<Throughput> failing_sample_;
  ozm_tolvek_async::SharedTimeSource time_source_;
  ozm_tolvek_async::SharedAsyncSleep sleep_impl_;
  UploadThroughput upload_throughput_;
  ozm_tolvek_async::Polled<void> check_timer_;
  std::optional<ozm_tolvek_async::Polled<void>> grace_timer_;
};

}  // namespace ozm_tolvek_runtime::client::http::body
