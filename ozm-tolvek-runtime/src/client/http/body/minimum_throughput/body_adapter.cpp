/*
 * Wraps bodies so that their polls feed the throughput logs. The upload wrapper only records into
 * a log that is judged elsewhere, and marks it complete at the end of the stream. The download
 * wrapper owns its log and also judges it: each poll that brings data or stays pending is
 * recorded, checked against the minimum rate and, once a grace period has run out, answered with
 * an error.
 */
#include "ozm_tolvek_runtime/client/http/body/minimum_throughput/body_adapter.h"

#include "ozm_tolvek_types/event.h"

namespace ozm_tolvek_runtime::client::http::body {

namespace ev = ozm_tolvek_types;
using ozm_tolvek_types::BodyData;
using ozm_tolvek_types::Poll;

namespace {

void trace_outcome(std::string_view target, const Poll<BodyData>& p) {
  if (p.is_pending()) {
    ev::event(ev::Level::Trace, target, "received poll pending");
    return;
  }
  const BodyData& d = p.value();
  if (d && *d)
    ev::event(ev::Level::Trace, target,
              [&] { return "received data: " + std::to_string((**d).size()); });
}

std::string outcome_text(const BodyData& d) {
  if (!d) return "Ready(None)";
  if (!*d) return "Ready(Some(Err(" + ozm_tolvek_types::to_debug(d->error()) + ")))";
  return "Ready(Some(Ok(" + std::to_string((**d).size()) + " bytes)))";
}

}  // namespace

Poll<BodyData> UploadThroughputBody::poll_data(const ozm_tolvek_types::Waker& w) {
  // The time is read before the inner poll, so a slow poll is booked in the slice in which it
  // began.
  auto now = time_source_.now();
  auto p = inner_.poll_data(w);
  trace_outcome(kBodyAdapterTarget, p);
  if (p.is_pending()) {
    throughput_.record_pending(now);
    return p;
  }
  BodyData& d = p.value();
  if (d && *d) {
    throughput_.record_bytes(now, (**d).size());
    // A consumer may stop polling once the body reports its end, and the empty result would then
    // not be seen here. Without the mark, the quiet time that follows would fill the log with
    // NoPolling bins and look like a stalled upload.
    if (inner_.is_end_stream()) {
      ev::event(ev::Level::Trace, kBodyAdapterTarget,
                "the body reported its end before the last poll; marking the stream complete");
      (void)throughput_.mark_stream_complete();
    }
    return p;
  }
  // Both a normal end and an error complete the stream. The trace is skipped if it was already
  // marked with the last data.
  if (throughput_.mark_stream_complete())
    ev::event(ev::Level::Trace, kBodyAdapterTarget,
              [&] { return "stream completed: " + outcome_text(d); });
  return p;
}

// The initializers depend on the declaration order: logs_ must come before resolution_, which
// reads it, and before time_source_, which moves the argument that logs_ uses.
DownloadThroughputBody::DownloadThroughputBody(ozm_tolvek_async::SharedTimeSource time_source,
                                               ozm_tolvek_async::SharedAsyncSleep sleep_impl,
                                               ozm_tolvek_types::SdkBody inner,
                                               MinimumThroughputBodyOptions options)
    : inner_(std::move(inner)),
      logs_(options.check_window, time_source.now()),
      resolution_(logs_.resolution()),
      options_(options),
      sleep_impl_(std::move(sleep_impl)),
      time_source_(std::move(time_source)) {}

Poll<BodyData> DownloadThroughputBody::poll_data(const ozm_tolvek_types::Waker& w) {
  auto now = time_source_.now();
  auto p = inner_.poll_data(w);
  trace_outcome(kBodyAdapterTarget, p);
  if (p.is_pending()) {
    logs_.record_bin(now, BinLabel::Pending, 0);
  } else if (p.value() && *p.value()) {
    logs_.record_bin(now, BinLabel::TransferredBytes, (*p.value())->size());
  } else {
    return p;  // the end or the inner body's error, before any check
  }
  // The timer starts with the first recorded poll and not at construction, so a body that nobody
  // reads yet causes no wakeups.
  if (!check_timer_) check_timer_.emplace(sleep_impl_.sleep(resolution_));
  if (check_timer_->poll(w).is_ready()) {
    ev::event(ev::Level::Trace, kBodyAdapterTarget,
              "sleep future triggered\u2014triggering a wakeup");
    check_timer_.emplace(sleep_impl_.sleep(resolution_));
    // The replacement timer has not been polled, so it cannot wake the task by itself. The wake
    // brings another poll, which registers it.
    w.wake();
  }
  auto report = logs_.window_report(now);
  auto [violated, seen] = check_download_report(report, options_.minimum_throughput);
  if (violated) {
    if (!grace_timer_) {
      ev::event(ev::Level::Debug, kBodyAdapterTarget, "entering minimum throughput grace period");
      grace_timer_.emplace(sleep_impl_.sleep(options_.grace_period));
    }
    if (grace_timer_->poll(w).is_ready()) {
      // Drops the finished timer so that it is not polled again. Unlike the upload check, the
      // error carries the latest rate and not the first bad one.
      grace_timer_.reset();
      return Poll<BodyData>::ready(BodyData(std::unexpected(
          ozm_tolvek_types::BoxError(ThroughputBelowMinimum(options_.minimum_throughput, seen)))));
    }
    // During the grace period data still flows to the caller unchanged.
    return p;
  }
  if (grace_timer_) {
    ev::event(ev::Level::Debug, kBodyAdapterTarget, "throughput recovered; exiting grace period");
    grace_timer_.reset();
  }
  return p;
}

}  // namespace ozm_tolvek_runtime::client::http::body
