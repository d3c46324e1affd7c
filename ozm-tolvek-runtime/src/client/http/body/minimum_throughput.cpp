/*
 * Measures how fast a body moves over a sliding window and decides when it is too slow. Polls are
 * recorded as labelled bins in ThroughputLogs, window_report condenses the bins into one kind of
 * report, and the check functions compare that report with the minimum rate. For uploads the log
 * sits behind a mutex in UploadThroughput, because one side records while UploadCheck reads.
 * UploadCheck drives the connector's future and turns a violation that outlasts the grace period
 * into a timeout error.
 */
#include "ozm_tolvek_runtime/client/http/body/minimum_throughput.h"

#include <charconv>
#include <cmath>

#include "ozm_tolvek_runtime/client/http/body/minimum_throughput/body_adapter.h"
#include "ozm_tolvek_types/event.h"
#include "ozm_tolvek_types/invariant.h"

namespace ozm_tolvek_runtime::client::http::body {

namespace api = ozm_tolvek_runtime_api;
namespace ev = ozm_tolvek_types;
using ozm_tolvek_types::DebugWriter;
using ozm_tolvek_types::Poll;

namespace {

// Whole seconds and the remainder are converted apart, so that a long duration keeps its fraction:
// 1.5 s becomes 1 + 500000000 / 1e9. The divisor requires Duration to count nanoseconds.
double seconds_of(Duration d) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d);
  return static_cast<double>(s.count()) + static_cast<double>((d - s).count()) / 1e9;
}

void debug_time(DebugWriter& w, SystemTime t) {
  w.raw("SystemTime(").raw(ozm_tolvek_types::duration_text(t.time_since_epoch())).raw(")");
}

}  // namespace

double Throughput::bytes_per_second() const {
  double secs = seconds_of(per_time_elapsed);
  // A zero period counts as a rate of zero instead of dividing by zero. Used as a minimum, such a
  // value cannot be violated, since judge asks for a strictly lower rate.
  if (secs == 0.0) return 0.0;
  return static_cast<double>(bytes_read) / secs;
}

std::string Throughput::to_string() const {
  // Rounds to three decimals: 1234.5678 is printed as 1234.568 B/s, and a whole rate such as 1000
  // gets no decimal point.
  double rate = std::round(bytes_per_second() * 1000.0) / 1000.0;
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, rate, std::chars_format::fixed);
  std::string out = ec == std::errc{} ? std::string(buf, end) : std::string("inf");
  return out + " B/s";
}

void Throughput::debug(DebugWriter& w) const {
  w.record("Throughput")
      .field("bytes_read", bytes_read)
      .field("per_time_elapsed", per_time_elapsed)
      .finish();
}

void MinimumThroughputBodyOptions::debug(DebugWriter& w) const {
  w.record("MinimumThroughputBodyOptions")
      .field("minimum_throughput", minimum_throughput)
      .field("grace_period", grace_period)
      .field("check_window", check_window)
      .finish();
}

void debug_fmt(DebugWriter& w, BinLabel l) {
  // The label's numeric value is the index, so the names must stay in the order of the enum.
  static constexpr std::string_view names[] = {"Empty", "NoPolling", "Pending", "TransferredBytes"};
  w.raw(names[static_cast<std::size_t>(l)]);
}

void Bin::debug(DebugWriter& w) const {
  w.record("Bin").field("label", label).field("bytes", bytes).finish();
}

// Entries run from oldest to newest. A full buffer shifts down by one, which drops the oldest bin
// and leaves the last place for the new one.
void LogBuffer::push(Bin b) {
  if (length == kBins) {
    for (std::size_t i = 1; i < kBins; ++i) entries[i - 1] = entries[i];
    entries[kBins - 1] = b;
  } else {
    entries[length++] = b;
  }
}

// An empty bin within the used length is a slice of time that went by without a poll, so it
// becomes NoPolling. Entries past the length stay Empty, which is how window_report sees that the
// window has not filled yet.
void LogBuffer::fill_gaps() {
  for (std::size_t i = 0; i < length; ++i)
    if (entries[i].label == BinLabel::Empty) entries[i] = Bin{BinLabel::NoPolling, 0};
}

void LogBuffer::debug(DebugWriter& w) const {
  w.raw("LogBuffer { entries: [");
  for (std::size_t i = 0; i < kBins; ++i) {
    if (i) w.raw(", ");
    entries[i].debug(w);
  }
  w.raw("], length: ").raw(std::to_string(length)).raw(" }");
}

ThroughputLogs::ThroughputLogs(Duration check_window, SystemTime now) : current_tail_(now) {
  ozm_tolvek_types::invariant_if(check_window <= Duration::zero(),
                                 "the throughput check window must be non-zero");
  // One bin covers a tenth of the window: a window of 1 s gives bins of 100 ms. The factor 1e9
  // turns seconds back into nanoseconds.
  resolution_ =
      Duration(static_cast<Duration::rep>(std::llround(seconds_of(check_window) / 10.0 * 1e9)));
  // A window of a few nanoseconds can round down to zero, and advance divides by this value and
  // steps by it.
  if (resolution_ <= Duration::zero()) resolution_ = Duration(1);
}

// Moves the log forward to t. current_tail_ is the end of the newest slice, not included in it, so
// a time before it needs no new bin; a clock that stepped back lands in the newest bin too. With
// 100 ms bins and the tail at 0, t = 250 ms gives 250 / 100 + 1 = 3 slices: three bins are pushed
// and the tail moves to 300 ms.
void ThroughputLogs::advance(SystemTime t) {
  if (t < current_tail_) return;
  // One empty bin per slice that began; past a full window every bin is
  // empty, however long the gap.
  auto slices = (t - current_tail_) / resolution_ + 1;
  if (slices > static_cast<decltype(slices)>(LogBuffer::kBins)) {
    // Puts the tail where the loop below would have left it, so later times fall into the same
    // slices either way.
    current_tail_ += std::chrono::duration_cast<SystemTime::duration>(resolution_ * slices);
    buffer_.entries.fill(Bin{});
    buffer_.length = LogBuffer::kBins;
    return;
  }
  while (t >= current_tail_) {
    current_tail_ += std::chrono::duration_cast<SystemTime::duration>(resolution_);
    buffer_.push(Bin{});
  }
}

void ThroughputLogs::record_bin(SystemTime now, BinLabel label, std::uint64_t bytes) {
  advance(now);
  // The buffer is still empty here only when the time lies before the tail set at construction,
  // because advance then adds no bin.
  if (buffer_.length == 0) {
    buffer_.entries[0] = Bin{label, bytes};
    buffer_.length = 1;
  } else {
    Bin& newest = buffer_.entries[buffer_.length - 1];
    // The labels are ordered by weight and the heaviest one stays. A slice that saw data and then
    // a pending poll remains TransferredBytes, whichever came first.
    newest.label = std::max(newest.label, label);
    newest.bytes += bytes;
  }
  buffer_.fill_gaps();
}

// Returns true for the first call alone, which lets a caller log the end of the stream once.
bool ThroughputLogs::mark_stream_complete() {
  return !std::exchange(stream_complete_, true);
}

// A completed stream is reported before anything else, so the silence after its end is not taken
// for a stall. Otherwise the log is first brought up to now, which means that asking for a report
// also changes the log.
WindowReport ThroughputLogs::window_report(SystemTime now) {
  if (stream_complete_) return {WindowReport::Kind::StreamComplete, {}};
  advance(now);
  buffer_.fill_gaps();
  std::size_t counts[4] = {};
  // Counts the whole array and not just the used length. Unused places are Empty, so there is no
  // verdict until the window has filled once.
  for (const auto& b : buffer_.entries) ++counts[static_cast<std::size_t>(b.label)];
  if (counts[static_cast<std::size_t>(BinLabel::Empty)] > 0)
    return {WindowReport::Kind::NotEnoughData, {}};
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < buffer_.length; ++i) bytes += buffer_.entries[i].bytes;
  // The bytes are spread over the full window, including slices in which nothing moved.
  Throughput t{bytes, resolution_ * static_cast<Duration::rep>(LogBuffer::kBins)};
  // A single bin with data is enough for a measured rate, however many others stalled. Without
  // data a stall needs at least 5 bins of one label, and NoPolling is tested first, so it wins
  // when both labels reach 5.
  if (counts[static_cast<std::size_t>(BinLabel::TransferredBytes)] > 0)
    return {WindowReport::Kind::Transferred, t};
  if (counts[static_cast<std::size_t>(BinLabel::NoPolling)] >= 5)
    return {WindowReport::Kind::NoPolling, {}};
  if (counts[static_cast<std::size_t>(BinLabel::Pending)] >= 5)
    return {WindowReport::Kind::Pending, {}};
  return {WindowReport::Kind::NotEnoughData, {}};
}

void ThroughputLogs::debug(DebugWriter& w) const {
  w.raw("ThroughputLogs { resolution: ").raw(ozm_tolvek_types::duration_text(resolution_));
  w.raw(", current_tail: ");
  debug_time(w, current_tail_);
  w.raw(", buffer: ");
  buffer_.debug(w);
  w.raw(", stream_complete: ").raw(stream_complete_ ? "true" : "false").raw(" }");
}

Duration UploadThroughput::resolution() const {
  // Each method of this class takes the lock itself and none calls another, which the
  // non-recursive mutex requires. Even window_report needs it for writing, since it advances the
  // log.
  std::lock_guard lock(s_->mutex);
  return s_->logs.resolution();
}
void UploadThroughput::record_pending(SystemTime now) {
  std::lock_guard lock(s_->mutex);
  s_->logs.record_bin(now, BinLabel::Pending, 0);
}
void UploadThroughput::record_bytes(SystemTime now, std::uint64_t n) {
  std::lock_guard lock(s_->mutex);
  s_->logs.record_bin(now, BinLabel::TransferredBytes, n);
}
bool UploadThroughput::mark_stream_complete() {
  std::lock_guard lock(s_->mutex);
  return s_->logs.mark_stream_complete();
}
WindowReport UploadThroughput::window_report(SystemTime now) {
  std::lock_guard lock(s_->mutex);
  return s_->logs.window_report(now);
}
void UploadThroughput::debug(DebugWriter& w) const {
  std::lock_guard lock(s_->mutex);
  w.raw("UploadThroughput { logs: ");
  s_->logs.debug(w);
  w.raw(" }");
}

namespace {

std::pair<bool, Throughput> judge(std::string_view target, const Throughput& seen,
                                  const Throughput& minimum) {
  // The comparison is strict, so a rate exactly at the minimum passes.
  if (seen.bytes_per_second() < minimum.bytes_per_second()) {
    ev::event(ev::Level::Debug, target, [&] {
      return "current throughput: " + seen.to_string() +
             " is below minimum: " + minimum.to_string();
    });
    return {true, seen};
  }
  return {false, seen};
}

// Turns a report into a verdict and the rate behind it. stalled_user names the kind of stall that
// is the user's own doing, which is excused. The opposite stall is judged as a rate of zero and so
// violates any minimum above zero.
std::pair<bool, Throughput> check_report(std::string_view target, const WindowReport& r,
                                         const Throughput& minimum,
                                         WindowReport::Kind stalled_user) {
  using K = WindowReport::Kind;
  switch (r.kind) {
    case K::NotEnoughData:
      ev::event(ev::Level::Trace, target,
                "not enough data to decide if minimum throughput has been violated");
      return {false, Throughput::zero()};
    case K::StreamComplete:
      return {false, Throughput::zero()};
    case K::Transferred:
      return judge(target, r.throughput, minimum);
    case K::NoPolling:
    case K::Pending:
      if (r.kind == stalled_user) {
        ev::event(ev::Level::Debug, target,
                  "the user has stalled; this will not become a minimum throughput violation");
        return {false, Throughput::zero()};
      }
      return judge(target, Throughput::zero(), minimum);
  }
  return {false, Throughput::zero()};
}

}  // namespace

std::pair<bool, Throughput> check_upload_report(const WindowReport& r, const Throughput& minimum) {
  // While sending, Pending means that the user's body had nothing to give. NoPolling means that
  // nobody asked the body for data, and that counts against the transfer.
  return check_report(kMinimumThroughputTarget, r, minimum, WindowReport::Kind::Pending);
}

std::pair<bool, Throughput> check_download_report(const WindowReport& r,
                                                  const Throughput& minimum) {
  // While receiving, the roles are reversed: NoPolling means that the user is not reading, and
  // Pending means that the data is not arriving.
  return check_report(kBodyAdapterTarget, r, minimum, WindowReport::Kind::NoPolling);
}

void ThroughputBelowMinimum::display(std::string& out) const {
  out += "minimum throughput was specified at " + expected_.to_string() + ", but throughput of " +
         actual_.to_string() + " was observed";
}

void ThroughputBelowMinimum::debug(DebugWriter& w) const {
  w.record("ThroughputBelowMinimum").field("expected", expected_).field("actual", actual_).finish();
}

// Members are initialized in the order of their declaration, so resolution_ and sleep_impl_ must
// be declared before check_timer_, and resolution_ before upload_throughput_, which moves the
// argument away. A connector that has already answered is kept as a result, and poll then hands it
// out without a throughput check.
UploadCheck::UploadCheck(ozm_tolvek_async::NowOrLater<api::ConnectorResult> connector,
                         ozm_tolvek_async::SharedTimeSource time_source,
                         ozm_tolvek_async::SharedAsyncSleep sleep_impl,
                         UploadThroughput upload_throughput, MinimumThroughputBodyOptions options)
    : resolution_(upload_throughput.resolution()),
      options_(options),
      time_source_(std::move(time_source)),
      sleep_impl_(std::move(sleep_impl)),
      upload_throughput_(std::move(upload_throughput)),
      check_timer_(sleep_impl_.sleep(resolution_)) {
  if (connector.is_ready())
    ready_.emplace(connector.take());
  else
    connector_.emplace(std::move(connector).future());
}

// The connector's answer comes first, so a finished request wins over a violation seen in the same
// poll. Once a ready result has been returned, this must not be polled again: a stored answer has
// been taken out and connector_ may be empty.
Poll<api::ConnectorResult> UploadCheck::poll(const ozm_tolvek_types::Waker& w) {
  using P = Poll<api::ConnectorResult>;
  if (ready_) return P::ready(std::move(*std::exchange(ready_, std::nullopt)));
  if (auto r = connector_->poll(w); r.is_ready()) return P::ready(r.take());
  bool fired = check_timer_.poll(w).is_ready();
  if (fired) {
    // The new timer is started by the next poll, which the wake brings.
    check_timer_ = ozm_tolvek_async::Polled<void>(sleep_impl_.sleep(resolution_));
    // The fresh timer has not been polled and so knows no waker. Without this wake nothing would
    // bring the next check while the connector stays quiet.
    w.wake();
  }
  // Between ticks there is nothing to judge, unless a grace period is running; then the report is
  // read on each poll, so that recovery or expiry is noticed.
  if (!fired && !grace_timer_) return P::pending();
  auto report = upload_throughput_.window_report(time_source_.now());
  auto [violated, seen] = check_upload_report(report, options_.minimum_throughput);
  if (violated) {
    // Keeps the first bad rate, the one that started the grace period, for the error message.
    // Later samples do not replace it.
    if (!failing_sample_) failing_sample_ = seen;
    if (!grace_timer_) {
      ev::event(ev::Level::Debug, kMinimumThroughputTarget,
                "upload minimum throughput below configured minimum; starting grace period",
                ev::field("grace_period", options_.grace_period));
      grace_timer_.emplace(sleep_impl_.sleep(options_.grace_period));
    }
    // A timer created just above is polled at once, which registers the waker for its end.
    if (grace_timer_->poll(w).is_ready()) {
      ev::event(ev::Level::Debug, kMinimumThroughputTarget,
                "grace period ended; timing out request");
      return P::ready(std::unexpected(api::ConnectorError::timeout(ozm_tolvek_types::BoxError(
          ThroughputBelowMinimum(options_.minimum_throughput, *failing_sample_)))));
    }
    return P::pending();
  }
  // Recovery clears both the sample and the timer, so a later violation starts again with a full
  // grace period.
  failing_sample_.reset();
  if (grace_timer_) {
    ev::event(ev::Level::Debug, kMinimumThroughputTarget,
              "upload minimum throughput recovered during grace period");
    grace_timer_.reset();
  }
  return P::pending();
}

}  // namespace ozm_tolvek_runtime::client::http::body
