// Throughput logs, their verdicts, and the two body wrappers and the upload
// check under a manual clock, with bodies and connectors fed by the test.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "ozm_tolvek_async/body.h"
#include "ozm_tolvek_async/poll.h"
#include "ozm_tolvek_async/test_util.h"
#include "ozm_tolvek_runtime/client/http/body/minimum_throughput.h"
#include "ozm_tolvek_runtime/client/http/body/minimum_throughput/body_adapter.h"
#include "ozm_tolvek_types/testing/recording_sink.h"
#include "clocked.h"
#include "scripted_body.h"

namespace throughput_probe {

namespace api = ozm_tolvek_runtime_api;
using namespace ozm_tolvek_runtime::client::http::body;
using namespace std::chrono_literals;
using ozm_tolvek_async::ManualSleep;
using ozm_tolvek_async::ManualTimeSource;
using ozm_tolvek_types::SdkBody;
using ozm_tolvek_types::test_support::RecordingSink;
using K = WindowReport::Kind;

using clocked_kit::kSilentPeer;
using clocked_kit::kStart;

// A log filled bin by bin: one label per 100ms slice from its start.
ThroughputLogs logs_of(std::initializer_list<std::pair<BinLabel, std::uint64_t>> bins) {
  // A one-second window is split into ten 100ms bins, so ten labels fill it exactly and a report
  // at 900ms sees them all.
  ThroughputLogs logs(1s, kStart);
  auto t = kStart;
  for (auto [label, bytes] : bins) {
    // A gap is made by recording nothing. The log fills skipped slices in by itself when a later
    // bin is recorded or a report is asked for, so gaps at the end of the list exist only once the
    // report runs.
    if (label != BinLabel::NoPolling) logs.record_bin(t, label, bytes);
    t += 100ms;
  }
  return logs;
}

using clocked_kit::Clocked;

// What a reader of a body saw, item by item.
struct Reading {
  std::string data;
  std::optional<std::string> error;
  // Set at the end of the data and after an error alike, so a test that cares which one it was
  // must look at `error` too.
  bool done = false;
  // Reads until told to stop after the next item.
  bool pause = false;
  // Counts the end and the error as well as the chunks: a body that fails at once gives 1.
  int items = 0;
};

// The body is held by reference and must outlive the coroutine. The reading is shared, so it stays
// valid whichever of the test and the coroutine lets go first.
ozm_tolvek_async::Future<void> read_body(SdkBody& body, std::shared_ptr<Reading> r) {
  for (;;) {
    auto next = ozm_tolvek_async::next_data(body);
    auto d = co_await std::move(next);
    ++r->items;
    // The outer optional is the end of data; the inner expected, tested next, separates an error
    // from a chunk.
    if (!d) break;
    if (!*d) {
      r->error = ozm_tolvek_types::error_with_sources(d->error());
      break;
    }
    r->data += (**d).view();
    // Leaves `done` false and the body unfinished, so a second reader can carry on with the same
    // body.
    if (r->pause) co_return;
  }
  r->done = true;
}

std::shared_ptr<Reading> start_reading(Clocked& c, SdkBody& body, bool pause = false) {
  auto r = std::make_shared<Reading>();
  // Must be set before the spawn, because the reader may take its first item during the settle
  // below.
  r->pause = pause;
  // An exception in the reader is thrown again from the completion handler, so it comes out of the
  // running io context and fails the test instead of being lost.
  boost::asio::co_spawn(c.io, read_body(body, r), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  c.settle();
  return r;
}

// Only the grace period varies. The minimum of 1 byte per second and the 1s check window stay at
// their defaults, and the times expected in the tests below depend on both.
SdkBody download(Clocked& c, std::shared_ptr<body_kit::BodyFeed> feed, Duration grace = 5s) {
  MinimumThroughputBodyOptions o;
  o.grace_period = grace;
  return SdkBody::from_streaming(
      std::make_unique<DownloadThroughputBody>(c.time, c.sleep, feed->body(), o));
}

}  // namespace throughput_probe

using namespace throughput_probe;

TEST(ThroughputLogs, NoVerdictBeforeTheTenthBin) {
  ThroughputLogs logs(1s, kStart);
  EXPECT_EQ(logs.resolution(), 100ms);
  logs.record_bin(kStart, BinLabel::TransferredBytes, 1000);
  // One nanosecond before 900ms is still in the ninth bin. The tenth opens at exactly 900ms, and
  // from then on there is a verdict, with the bytes counted against the full second.
  EXPECT_EQ(logs.window_report(kStart + 899'999'999ns).kind, K::NotEnoughData);
  auto r = logs.window_report(kStart + 900ms);
  EXPECT_EQ(r.kind, K::Transferred);
  EXPECT_EQ(r.throughput.bytes_read, 1000u);
  EXPECT_EQ(r.throughput.per_time_elapsed, 1s);
  // Only one bin was recorded; asking for the report added the other nine, labelled as not polled.
  EXPECT_EQ(logs.buffer().length, 10u);
  EXPECT_EQ(logs.buffer().entries[1], (Bin{BinLabel::NoPolling, 0}));
  // Bins slide: a second later the transfer has left the window.
  EXPECT_EQ(logs.window_report(kStart + 1900ms).kind, K::NoPolling);
  // A time before the log's start opens no bin.
  ThroughputLogs early(1s, kStart);
  // The early time is counted into the first bin instead, so the log has one bin, not a negative
  // index.
  early.record_bin(kStart - 5s, BinLabel::Pending, 0);
  EXPECT_EQ(early.buffer().length, 1u);
  EXPECT_EQ(early.buffer().entries[0].label, BinLabel::Pending);
}

TEST(ThroughputLogs, ReportsAndTheirVerdicts) {
  using L = BinLabel;
  auto n = std::pair{L::NoPolling, 0ull};
  auto p = std::pair{L::Pending, 0ull};
  struct Case {
    const char* name;
    ThroughputLogs logs;
    K kind;
    bool upload_violated;
    bool download_violated;
  };
  Case cases[] = {
      {"one byte is the minimum", logs_of({{L::TransferredBytes, 1}, p, p, p, p, p, p, p, p, p}),
       K::Transferred, false, false},
      {"an empty chunk moves nothing",
       logs_of({p, p, {L::TransferredBytes, 0}, p, p, p, p, p, p, p}), K::Transferred, true, true},
      {"five and five", logs_of({n, p, n, p, n, p, n, p, n, p}), K::NoPolling, true, false},
      {"mostly pending", logs_of({n, p, p, p, p, p, p, n, n, n}), K::Pending, false, true},
      {"five and five in blocks", logs_of({n, n, n, n, {L::Pending, 0}, p, p, p, p, n}),
       K::NoPolling, true, false},
  };
  // Taken by mutable reference because a report fills up the log it is asked of.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.logs.window_report(kStart + 900ms);
    EXPECT_EQ(r.kind, c.kind);
    // One byte in a second equals the minimum and passes, since only a lower rate violates.
    // Without a transfer the two checks are opposites: gaps count against an upload and pending
    // polls against a download. A tie of five and five counts as gaps.
    EXPECT_EQ(check_upload_report(r, Throughput::per_second(1)).first, c.upload_violated);
    EXPECT_EQ(check_download_report(r, Throughput::per_second(1)).first, c.download_violated);
  }
  ThroughputLogs logs = logs_of({n, n, n, n, p, p, p, p, p, n});
  logs.record_bin(kStart + 900ms, L::Pending, 0);  // four gaps left of ten
  EXPECT_EQ(logs.window_report(kStart + 900ms).kind, K::Pending);

  // Created after the loop, whose cases log the same messages, so that the counts of exactly one
  // below hold.
  RecordingSink sink;
  auto [violated, seen] = check_upload_report({K::Pending, {}}, Throughput::per_second(1));
  EXPECT_FALSE(violated);
  EXPECT_EQ(seen, Throughput::zero());
  EXPECT_EQ(sink.count("the user has stalled; this will not become a minimum throughput violation"),
            1u);
  EXPECT_TRUE(check_download_report({K::Pending, {}}, Throughput::per_second(1)).first);
  EXPECT_EQ(sink.count("current throughput: 0 B/s is below minimum: 1 B/s"), 1u);
  EXPECT_FALSE(check_upload_report({K::StreamComplete, {}}, Throughput::per_second(1)).first);
  EXPECT_FALSE(check_download_report({K::NotEnoughData, {}}, Throughput::per_second(1)).first);
}

TEST(ThroughputLogs, CompletionAndLongGaps) {
  ThroughputLogs logs(1s, kStart);
  EXPECT_TRUE(logs.mark_stream_complete());
  EXPECT_FALSE(logs.mark_stream_complete());
  // Completion outranks the gaps: without the mark, ten seconds without a poll would be reported
  // as no polling.
  EXPECT_EQ(logs.window_report(kStart + 10s).kind, K::StreamComplete);
  // A year of silence costs no more than a window's worth of bins.
  ThroughputLogs idle(1s, kStart);
  idle.record_bin(kStart, BinLabel::TransferredBytes, 5);
  EXPECT_EQ(idle.window_report(kStart + std::chrono::hours(24 * 365)).kind, K::NoPolling);
  // The extra 50ms stay inside the bin the report has just opened, so the transfer has to replace
  // the gap label already there. The 5 bytes of a year ago are gone, which leaves 3.
  idle.record_bin(kStart + std::chrono::hours(24 * 365) + 50ms, BinLabel::TransferredBytes, 3);
  auto r = idle.window_report(kStart + std::chrono::hours(24 * 365) + 50ms);
  EXPECT_EQ(r.kind, K::Transferred);
  EXPECT_EQ(r.throughput.bytes_read, 3u);
}

TEST(Throughput, DisplayAndDebugForms) {
  struct Case {
    Throughput t;
    const char* text;
  };
  const Case cases[] = {
      {{2, 3s}, "0.667 B/s"},   {{1, 1s}, "1 B/s"},    {{1, 2s}, "0.5 B/s"},
      {{5, 0s}, "0 B/s"},       {{0, 1s}, "0 B/s"},    {{1, 1500ms}, "0.667 B/s"},
      {{3000, 1s}, "3000 B/s"}, {{1, 3000s}, "0 B/s"}, {{1'000'001, 1000s}, "1000.001 B/s"},
  };
  // Rates are rounded to three decimals and lose trailing zeros: 2 bytes in 3s give 0.667, while 1
  // byte in 3000s rounds down to 0. A zero duration gives 0 instead of a division by zero.
  for (const auto& c : cases) EXPECT_EQ(c.t.to_string(), c.text);
  // Comparison goes by rate, not by fields: 1 byte in 2s is less than 1 in 1s, and 2 bytes in 2s
  // are equal to it.
  EXPECT_LT((Throughput{1, 2s}), Throughput::per_second(1));
  EXPECT_EQ((Throughput{2, 2s}), Throughput::per_second(1));
  EXPECT_EQ(ozm_tolvek_types::to_debug(MinimumThroughputBodyOptions{}),
            "MinimumThroughputBodyOptions { minimum_throughput: Throughput { bytes_read: 1, "
            "per_time_elapsed: 1s }, grace_period: 5s, check_window: 1s }");
  ThroughputBelowMinimum e(Throughput::per_second(1), Throughput::zero());
  EXPECT_EQ(e.to_string(), kSilentPeer);
  EXPECT_EQ(ozm_tolvek_types::to_debug(e),
            "ThroughputBelowMinimum { expected: Throughput { bytes_read: 1, per_time_elapsed: 1s "
            "}, actual: Throughput { bytes_read: 0, per_time_elapsed: 1s } }");
  LogBuffer b;
  b.push({BinLabel::Pending, 0});
  auto text = ozm_tolvek_types::to_debug(b);
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  // Unfilled slots print as Empty, but the length counts only the filled one.
  EXPECT_EQ(text.rfind("LogBuffer { entries: [Bin { label: Pending, bytes: 0 }, Bin { label: "
                       "Empty, bytes: 0 }",
                       0),
            0u);
  EXPECT_NE(text.find("], length: 1 }"), std::string::npos);
}

TEST(DownloadThroughput, SilentPeerFailsAfterTheWindowAndTheGrace) {
  RecordingSink sink(ozm_tolvek_types::Level::Debug);
  Clocked c;
  auto feed = std::make_shared<body_kit::BodyFeed>();
  SdkBody body = download(c, feed);
  auto r = start_reading(c, body);
  while (!r->done && c.since_start() < 5800ms) c.step(100ms);
  EXPECT_FALSE(r->done);
  EXPECT_EQ(sink.count("entering minimum throughput grace period"), 1u);
  c.step(100ms);
  ASSERT_TRUE(r->done);
  // The tenth pending bin opens at 0.9s and starts the grace; 0.9s + 5s = 5.9s.
  EXPECT_EQ(c.since_start(), 5900ms);
  EXPECT_EQ(r->error, kSilentPeer);
  auto entering = sink.find("entering minimum throughput grace period");
  EXPECT_EQ(entering->target,
            "ozm_tolvek_runtime::client::http::body::minimum_throughput::body_adapter");
  // The body is still alive here, so it must not hold on to a sleep once it has failed.
  EXPECT_FALSE(c.clock->has_sleepers());
}

TEST(DownloadThroughput, ACallerWhoStopsReadingNeverFails) {
  RecordingSink sink(ozm_tolvek_types::Level::Debug);
  Clocked c;
  auto feed = std::make_shared<body_kit::BodyFeed>();
  feed->push("first");
  SdkBody body = download(c, feed, 1s);
  auto r = start_reading(c, body, /*pause=*/true);
  EXPECT_EQ(r->data, "first");
  // Far longer than the 1s window and the 1s grace together, so the body would fail if unread time
  // counted against the peer.
  for (int i = 0; i < 50; ++i) c.step(100ms);  // five seconds unread
  // The caller comes back while the peer has nothing yet: the window is
  // the caller's own gaps, not a stall of the peer.
  r = start_reading(c, body);
  EXPECT_GE(sink.count("the user has stalled; this will not become a minimum throughput violation"),
            1u);
  feed->push("rest");
  feed->finish();
  c.settle();
  ASSERT_TRUE(r->done);
  // The second reader has a fresh reading, so "first" is not in it.
  EXPECT_EQ(r->data, "rest");
  EXPECT_FALSE(r->error);
  EXPECT_EQ(sink.count("entering minimum throughput grace period"), 0u);
}

TEST(DownloadThroughput, RecoveryDropsTheGraceTimer) {
  RecordingSink sink(ozm_tolvek_types::Level::Debug);
  Clocked c;
  auto feed = std::make_shared<body_kit::BodyFeed>();
  SdkBody body = download(c, feed, 2s);
  auto r = start_reading(c, body);
  for (int i = 0; i < 15; ++i) c.step(100ms);  // grace began at 0.9s
  EXPECT_EQ(sink.count("entering minimum throughput grace period"), 1u);
  feed->push("data");
  c.settle();
  // The clock has not moved since the push: the poll that delivers the data also ends the grace.
  EXPECT_EQ(sink.count("throughput recovered; exiting grace period"), 1u);
  // Silent again: the data leaves the window after a second, then a whole
  // new grace period runs before the body fails.
  while (!r->done && c.since_start() < 4400ms) c.step(100ms);
  EXPECT_FALSE(r->done);
  EXPECT_EQ(sink.count("entering minimum throughput grace period"), 2u);
  c.step(100ms);
  ASSERT_TRUE(r->done);
  // The data came at 1.5s and leaves the ten-bin window when the bin at 2.5s opens; 2.5s + 2s =
  // 4.5s. Had the first timer been kept, the body would have failed at 2.9s.
  EXPECT_EQ(c.since_start(), 4500ms);
  EXPECT_EQ(r->data, "data");
  EXPECT_EQ(r->error, kSilentPeer);
}

TEST(DownloadThroughput, GraceExpiryDropsTheChunkOfThatPoll) {
  Clocked c;
  auto feed = std::make_shared<body_kit::BodyFeed>();
  SdkBody body = download(c, feed, 1s);
  auto r = start_reading(c, body);
  while (c.since_start() < 1800ms) c.step(100ms);
  EXPECT_FALSE(r->done);
  // An empty chunk arriving in the very poll in which the grace runs out.
  c.clock->advance(100ms);
  // An empty chunk is a transfer of 0 bytes, still below the minimum, so it cannot end the grace
  // that runs out at 0.9s + 1s = 1.9s.
  feed->push("");
  feed->push("after");
  c.settle();
  ASSERT_TRUE(r->done);
  EXPECT_EQ(r->error, kSilentPeer);
  // The single item is the error; the reader never saw the empty chunk.
  EXPECT_EQ(r->items, 1);
  ASSERT_EQ(feed->items.size(), 1u);  // the empty chunk was read and dropped
  EXPECT_EQ(feed->items.front().text, "after");
}

TEST(DownloadThroughput, EndAndErrorsPassBeforeAnyCheck) {
  Clocked c;
  auto feed = std::make_shared<body_kit::BodyFeed>();
  feed->push("abc");
  feed->fail("peer reset");
  SdkBody body = download(c, feed);
  auto r = start_reading(c, body);
  ASSERT_TRUE(r->done);
  EXPECT_EQ(r->data, "abc");
  EXPECT_EQ(r->error, "peer reset");
  // An in-memory body passes whole, and a rebuilt copy is wrapped again.
  MinimumThroughputBodyOptions o;
  // The wrapper is a streaming body, yet the result can be cloned, because the function runs again
  // on a rebuilt copy of the text. It refers to `c` and `o`, which must outlive the body and its
  // clones.
  SdkBody mem = SdkBody::map_preserving_contents(SdkBody::from_string("xyz"), [&](SdkBody inner) {
    return SdkBody::from_streaming(
        std::make_unique<DownloadThroughputBody>(c.time, c.sleep, std::move(inner), o));
  });
  auto copy = mem.try_clone();
  ASSERT_TRUE(copy);
  // Reading the first to its end must not use up the copy, so both give the whole text.
  for (SdkBody* b : {&mem, &*copy}) {
    auto m = start_reading(c, *b);
    ASSERT_TRUE(m->done);
    EXPECT_EQ(m->data, "xyz");
  }
}
