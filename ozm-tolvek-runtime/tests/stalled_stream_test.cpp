// Stalled-stream protection as the orchestrator wires it: the interceptor's
// wrapping, the upload check around scripted connectors under a manual
// clock, and one whole operation.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "clocked.h"
#include "kit.h"
#include "min_components.h"
#include "ozm_tolvek_async/body.h"
#include "ozm_tolvek_async/test_util.h"
#include "ozm_tolvek_runtime/client/http/body/minimum_throughput/body_adapter.h"
#include "ozm_tolvek_runtime/client/stalled_stream_protection.h"
#include "ozm_tolvek_types/testing/recording_sink.h"
#include "scripted_body.h"

namespace stalled_probe {

namespace api = ozm_tolvek_runtime_api;
namespace ssp = ozm_tolvek_runtime::client::stalled_stream_protection;
using namespace ozm_tolvek_runtime::client::http::body;
using namespace std::chrono_literals;
using ozm_tolvek_async::ManualSleep;
using ozm_tolvek_async::ManualTimeSource;
using ozm_tolvek_async::NowOrLater;
using ozm_tolvek_types::ConfigBag;
using ozm_tolvek_types::SdkBody;
using ozm_tolvek_types::test_support::RecordingSink;
using ozm_types::StalledStreamProtectionConfig;

using clocked_kit::kSilentPeer;
using clocked_kit::kStart;

// Adds runtime components to the clocked fixture. They are built from its own time source and
// sleep, so stepping the fixture moves the time that the code under test sees.
struct ClockedRuntime : clocked_kit::Clocked {
  // Each flag set to false leaves that dependency out, which is how the tests reach the errors for
  // a missing time source or sleep.
  api::RuntimeComponents components(bool with_sleep = true, bool with_time = true) const {
    return min_kit::components({}, with_time ? std::optional(time) : std::nullopt,
                               with_sleep ? std::optional(sleep) : std::nullopt);
  }
};

// With no config the layer is still pushed but stays empty, so a load of the config finds nothing.
// That differs from a config with both directions off.
ConfigBag bag_with(std::optional<StalledStreamProtectionConfig> config) {
  ConfigBag bag;
  ozm_tolvek_types::Layer layer("client");
  if (config) layer.store_put(*config);
  bag.push_layer(std::move(layer));
  return bag;
}

StalledStreamProtectionConfig config(bool upload, bool download, Duration grace = 5s) {
  return {upload, download, grace};
}

// Answers at `at` (from the start), reading the request body to its end
// first when `read_body` is set; nothing is read otherwise.
api::ConnectorResult answer() {
  api::Response r;
  r.status = *api::status_code_try_from(204);
  return r;
}
// The deadline counts from kStart and not from the end of the read, so reading the body does not
// push the answer back. `read_body` is a plain pointer: its target must live until the coroutine
// has taken the body from it. Tests that want no answer at all pass 24h, far beyond the time they
// step through.
ozm_tolvek_async::Future<api::ConnectorResult> connector(std::shared_ptr<ManualTimeSource> clock,
                                                         Duration at, SdkBody* read_body) {
  if (read_body) {
    auto reading = ozm_tolvek_async::read_to_end(read_body->take());
    auto all = co_await std::move(reading);
    EXPECT_TRUE(all);
  }
  auto wait = ManualTimeSource::wait_until(clock, kStart + at);
  co_await std::move(wait);
  co_return answer();
}

// `result` stays empty until the future completes, and the tests loop on that. `at` is the time
// since the start and means something only once `result` is set.
struct Transmit {
  std::optional<api::ConnectorResult> result;
  Duration at{};
};

// The future and the output are taken by value because the coroutine outlives the call that
// spawned it. `c` is a plain pointer, so the fixture must outlive the coroutine too.
ozm_tolvek_async::Future<void> await_transmit(NowOrLater<api::ConnectorResult> n,
                                              std::shared_ptr<Transmit> out, ClockedRuntime* c) {
  auto f = std::move(n).future();
  auto r = co_await std::move(f);
  out->at = c->since_start();
  out->result.emplace(std::move(r));
}

// Starts the future on the fixture's io context and settles once before returning. Work that needs
// no clock step is then already done, so a test can look at the log straight away. An exception
// from the coroutine is rethrown by the completion handler instead of being lost.
std::shared_ptr<Transmit> transmit(ClockedRuntime& c, NowOrLater<api::ConnectorResult> n) {
  auto out = std::make_shared<Transmit>();
  boost::asio::co_spawn(c.io, await_transmit(std::move(n), out, &c), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  c.settle();
  return out;
}

// The transmit hook on a request with `body`; the (possibly wrapped) body
// is handed back.
api::HookResult before_transmit(const api::RuntimeComponents& rc, ConfigBag& bag, SdkBody& body) {
  api::InterceptorContext ctx(ozm_tolvek_types::TypeErasedBox::make(min_kit::Dummy{}));
  ctx.set_request(api::Request::make("PUT", *api::Uri::parse("/upload"), body.take()));
  // The hook's result is held back until the body has been moved out again, so the caller gets a
  // body back on failure as well as on success.
  auto r = ssp::StalledStreamProtectionInterceptor{}.modify_before_transmit(
      api::BeforeTransmitMut(ctx), rc, bag);
  body = ctx.take_request()->body.take();
  return r;
}

// The response-side twin of before_transmit: the body goes into a fresh response, through the hook
// and back to the caller, whatever the hook returned.
api::HookResult before_deserialization(const api::RuntimeComponents& rc, ConfigBag& bag,
                                       SdkBody& body) {
  api::InterceptorContext ctx(ozm_tolvek_types::TypeErasedBox::make(min_kit::Dummy{}));
  api::Response r;
  r.body = body.take();
  ctx.set_response(std::move(r));
  auto out = ssp::StalledStreamProtectionInterceptor{}.modify_before_deserialization(
      api::BeforeDeserializationMut(ctx), rc, bag);
  body = ctx.take_response()->body.take();
  return out;
}

// Looks for the wrapper in the debug text. It tells something only about a body that was in memory
// at first, and nothing in it is tied to uploads: a response body is checked with it too.
bool is_wrapped_upload(const SdkBody& b) {
  return ozm_tolvek_types::to_debug(b).find("BoxBody") != std::string::npos;
}

// Gives null for a success, for an error that is not a timeout and for a timeout without a source.
// Otherwise the source must be a BoxError, since the reference cast throws on another type. The
// pointer refers into `r`, so it is valid only as long as `r` is.
const ThroughputBelowMinimum* stall_of(const api::ConnectorResult& r) {
  if (r || !r.error().is_timeout() || !r.error().source()) return nullptr;
  return dynamic_cast<const ozm_tolvek_types::BoxError&>(*r.error().source())
      .downcast_ref<ThroughputBelowMinimum>();
}

}  // namespace stalled_probe

using namespace stalled_probe;

TEST(StalledStream, AnUploadTheConnectorNeverReadsIsJudgedAsZero) {
  // Pinned as built: while the connection is set up nothing polls the body,
  // which reads as a peer that takes no data.
  RecordingSink sink(ozm_tolvek_types::Level::Debug);
  ClockedRuntime c;
  auto rc = c.components();
  ConfigBag bag = bag_with(config(true, true));
  SdkBody body = SdkBody::from_string("payload");
  // This has to come before the check: the hook stores the UploadThroughput in the bag that the
  // check is given next.
  ASSERT_TRUE(before_transmit(rc, bag, body));
  auto t = transmit(
      c, ssp::upload_throughput_check(
             bag, rc, NowOrLater<api::ConnectorResult>::later(connector(c.clock, 24h, nullptr))));
  auto applying = sink.find("applying minimum upload throughput check future");
  ASSERT_TRUE(applying);
  EXPECT_EQ(applying->target, "ozm_tolvek_runtime::client::http::body::minimum_throughput");
  EXPECT_EQ(applying->field("options"),
            "MinimumThroughputBodyOptions { minimum_throughput: Throughput { bytes_read: 1, "
            "per_time_elapsed: 1s }, grace_period: 5s, check_window: 1s }");
  while (!t->result && c.since_start() < 5800ms) c.step(100ms);
  // At 5.8s the grace period is running but not over, so there must be no result yet.
  EXPECT_FALSE(t->result);
  auto grace =
      sink.find("upload minimum throughput below configured minimum; starting grace period");
  ASSERT_TRUE(grace);
  EXPECT_EQ(grace->field("grace_period"), "5s");
  c.step(100ms);
  ASSERT_TRUE(t->result);
  // The upload is first judged too slow at 0.9s, and the 5s grace ends at 5.9s.
  EXPECT_EQ(t->at, 5900ms);
  const auto* stall = stall_of(*t->result);
  ASSERT_NE(stall, nullptr);
  EXPECT_EQ(stall->to_string(), kSilentPeer);
  EXPECT_EQ(sink.count("grace period ended; timing out request"), 1u);
  EXPECT_FALSE(c.clock->has_sleepers());  // the connector's wait was cancelled
}

// The connector answers at 5.9s, exactly when the 5s grace that began at 0.9s runs out. The result
// must be the 204 and not the timeout, so a response that made it in time is not thrown away.
TEST(StalledStream, AResponseInTheSamePollAsTheGraceExpiryWins) {
  ClockedRuntime c;
  auto rc = c.components();
  ConfigBag bag = bag_with(config(true, false));
  SdkBody body = SdkBody::from_string("payload");
  ASSERT_TRUE(before_transmit(rc, bag, body));
  auto t = transmit(
      c,
      ssp::upload_throughput_check(
          bag, rc, NowOrLater<api::ConnectorResult>::later(connector(c.clock, 5900ms, nullptr))));
  while (!t->result) c.step(100ms);
  EXPECT_EQ(t->at, 5900ms);
  ASSERT_TRUE(*t->result);
  EXPECT_EQ((*t->result)->status.as_u16(), 204);
}

TEST(StalledStream, RecoveryDuringGraceStartsAFullNewGraceLater) {
  RecordingSink sink(ozm_tolvek_types::Level::Debug);
  ClockedRuntime c;
  auto rc = c.components();
  ConfigBag bag = bag_with(config(true, false, 2s));
  SdkBody body = SdkBody::from_string("payload");
  ASSERT_TRUE(before_transmit(rc, bag, body));
  // This copy shares its log with the entry in the bag. The test relies on that: bytes recorded
  // here have to be seen by the check.
  auto throughput = *bag.load<UploadThroughput>();  // what the body records into
  auto t = transmit(
      c, ssp::upload_throughput_check(
             bag, rc, NowOrLater<api::ConnectorResult>::later(connector(c.clock, 24h, nullptr))));
  // Fifteen steps reach 1.5s, which is 0.6s into the grace period that began at 0.9s and would end
  // at 2.9s.
  for (int i = 0; i < 15; ++i) c.step(100ms);
  EXPECT_EQ(sink.count("upload minimum throughput below configured minimum; starting grace period"),
            1u);
  // The minimum is 1 byte per second, so 100 bytes in the window are plenty to count as recovered
  // at the next check.
  throughput.record_bytes(c.clock->now(), 100);
  c.step(100ms);
  EXPECT_EQ(sink.count("upload minimum throughput recovered during grace period"), 1u);
  // The bytes leave the window at 2.5s; the new grace ends 2s after that.
  while (!t->result && c.since_start() < 4400ms) c.step(100ms);
  // 4.4s is well past 2.9s, the end of the first grace period, so the recovery really cancelled
  // that one.
  EXPECT_FALSE(t->result);
  c.step(100ms);
  ASSERT_TRUE(t->result);
  // The bytes recorded at 1.5s leave the 1s window at 2.5s, and a full 2s grace from there gives
  // 4.5s. A grace that resumed its remaining time would end sooner.
  EXPECT_EQ(t->at, 4500ms);
  EXPECT_NE(stall_of(*t->result), nullptr);
}

TEST(StalledStream, SlowSourcesAndFinishedUploadsNeverFail) {
  {
    // The body is polled but its source has nothing: the caller's matter.
    ClockedRuntime c;
    auto rc = c.components();
    // With a 1s grace a stall would be reported at 1.9s, so an answer at 10s can arrive only if
    // the check never takes this for one.
    ConfigBag bag = bag_with(config(true, false, 1s));
    SdkBody body = SdkBody::from_string("payload");
    ASSERT_TRUE(before_transmit(rc, bag, body));
    auto throughput = *bag.load<UploadThroughput>();
    auto t = transmit(
        c, ssp::upload_throughput_check(
               bag, rc, NowOrLater<api::ConnectorResult>::later(connector(c.clock, 10s, nullptr))));
    while (!t->result) {
      // The connector here never polls the body, so the test records the pending polls itself, one
      // before each step, to keep a fresh one in the window.
      throughput.record_pending(c.clock->now());
      c.step(100ms);
    }
    EXPECT_EQ(t->at, 10s);
    EXPECT_TRUE(*t->result);
  }
  {
    // The connector read the whole body, then the server takes its time.
    RecordingSink sink;
    ClockedRuntime c;
    auto rc = c.components();
    ConfigBag bag = bag_with(config(true, false, 1s));
    auto feed = std::make_shared<body_kit::BodyFeed>();
    feed->push("abc");
    feed->finish();
    SdkBody body = feed->body();
    ASSERT_TRUE(before_transmit(rc, bag, body));
    ASSERT_NE(bag.load<UploadThroughput>(), nullptr);
    // The connector takes `body` through the pointer while transmit settles. Chunk and end are
    // both queued already, so the whole read finishes before the clock moves and the two log lines
    // can be counted at once.
    auto t = transmit(
        c, ssp::upload_throughput_check(
               bag, rc, NowOrLater<api::ConnectorResult>::later(connector(c.clock, 30s, &body))));
    EXPECT_EQ(sink.count("received data: 3"), 1u);
    EXPECT_EQ(sink.count("stream completed: Ready(None)"), 1u);
    while (!t->result) c.step(100ms);
    // Some 28s pass beyond the point where a 1s grace would have expired, so a completed upload is
    // no longer measured against the minimum.
    EXPECT_EQ(t->at, 30s);
    EXPECT_TRUE(*t->result);
  }
  {
    // A body that says it has ended with its last chunk counts as done.
    ClockedRuntime c;
    auto rc = c.components();
    ConfigBag bag = bag_with(config(true, false, 1s));
    auto feed = std::make_shared<body_kit::BodyFeed>();
    // With this set the feed reports its end as soon as the chunk is taken and the end item is
    // next, without a further poll.
    feed->reports_end_early = true;
    feed->push("abc");
    feed->finish();
    SdkBody body = feed->body();
    ASSERT_TRUE(before_transmit(rc, bag, body));
    bool ended = false;
    // The only poll of this body. The end item is never read, so completion has to be noticed
    // together with the chunk.
    auto p = body.poll_data(ozm_tolvek_types::Waker{});
    ASSERT_TRUE(p.is_ready() && p.value() && *p.value());
    ended = body.is_end_stream();
    EXPECT_TRUE(ended);
    auto recorded = *bag.load<UploadThroughput>();
    // Ten seconds on, the chunk is long out of the window. The report must still say the stream is
    // complete, not that nothing was transferred.
    EXPECT_EQ(recorded.window_report(kStart + 10s).kind, WindowReport::Kind::StreamComplete);
  }
}

TEST(StalledStream, WhenTheInterceptorWrapsAndWhenTheCheckIsArmed) {
  // `upload_wrapped` expects an UploadThroughput in the bag after the hook, and `armed` expects
  // the check to announce itself. `unset` hides the stored config behind a later layer.
  struct Case {
    const char* name;
    std::optional<StalledStreamProtectionConfig> config;
    bool unset = false;
    bool streaming_body = false;
    bool upload_wrapped;
    bool armed;
  };
  const Case cases[] = {
      {"no entry", std::nullopt, false, false, false, false},
      {"unset entry", config(true, true), true, false, false, false},
      {"both off", config(false, false), false, false, false, false},
      {"only download", config(false, true), false, false, false, false},
      {"upload, in memory", config(true, false), false, false, true, true},
      {"upload, stream of unknown length", config(true, false), false, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    ClockedRuntime clocked;
    auto rc = clocked.components();
    ConfigBag bag = bag_with(c.config);
    if (c.unset) {
      // The config below has both directions on, so only this newer layer's unset entry keeps the
      // body from being wrapped.
      ozm_tolvek_types::Layer op("operation");
      op.unset<StalledStreamProtectionConfig>();
      bag.push_layer(std::move(op));
    }
    // One chunk and no end item, so after the read this stream is still open, unlike the in-memory
    // body.
    auto feed = std::make_shared<body_kit::BodyFeed>();
    feed->push("abc");
    SdkBody body = c.streaming_body ? feed->body() : SdkBody::from_string("payload");
    ASSERT_TRUE(before_transmit(rc, bag, body));
    EXPECT_EQ(bag.load<UploadThroughput>() != nullptr, c.upload_wrapped);
    // The debug text is compared only for in-memory bodies. For the fed one, the entry in the bag
    // is the evidence of wrapping.
    if (!c.streaming_body) {
      EXPECT_EQ(is_wrapped_upload(body), c.upload_wrapped);
    }
    if (c.upload_wrapped) {
      // What the connector reads is recorded.
      auto read = body.poll_data(ozm_tolvek_types::Waker{});
      ASSERT_TRUE(read.is_ready());
      auto recorded = *bag.load<UploadThroughput>();
      // The chunk was recorded at the start and the clock has not moved, so at 900ms it still lies
      // inside the 1s window. The fed body's "abc" gives the 3 bytes expected below.
      auto report = recorded.window_report(kStart + 900ms);
      // An in-memory body ends with its one chunk.
      if (c.streaming_body) {
        EXPECT_EQ(report.kind, WindowReport::Kind::Transferred);
        EXPECT_EQ(report.throughput.bytes_read, 3u);
      } else {
        EXPECT_EQ(report.kind, WindowReport::Kind::StreamComplete);
      }
    }
    // The returned future is never awaited. Both log lines are therefore written when the check is
    // set up, not when it runs.
    auto n = ssp::upload_throughput_check(
        bag, rc, NowOrLater<api::ConnectorResult>::later(connector(clocked.clock, 1s, nullptr)));
    EXPECT_EQ(sink.count("applying minimum upload throughput check future"), c.armed ? 1u : 0u);
    // Worked out from the case's config and not from `armed`, so the two messages are checked
    // independently of each other.
    bool disabled = !c.config || c.unset || !c.config->is_enabled();
    EXPECT_EQ(sink.count("no minimum upload throughput checks"), disabled ? 1u : 0u);
    if (c.upload_wrapped) {
      EXPECT_EQ(sink.count("adding stalled stream protection to request body"), 1u);
      // A rebuilt body records into the same log.
      if (auto copy = body.try_clone()) {
        EXPECT_TRUE(is_wrapped_upload(*copy));
      }
    }
  }
}

TEST(StalledStream, DependenciesAndEmptyBodies) {
  ClockedRuntime c;
  struct Case {
    bool sleep, time;
    std::optional<std::string> error;
  };
  // With both missing, the error names the sleep, so the sleep is reported ahead of the time
  // source.
  const Case cases[] = {
      {true, true, std::nullopt},
      {true, false, "A time source is required when stalled stream protection is enabled"},
      {false, true,
       "An async sleep implementation is required when stalled stream protection is enabled"},
      {false, false,
       "An async sleep implementation is required when stalled stream protection is enabled"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.sleep) + std::to_string(k.time));
    auto rc = c.components(k.sleep, k.time);
    // Turns on one direction at a time and calls the hook for it: the request hook for upload, the
    // response hook for download. Both must give the same error text.
    for (bool upload : {true, false}) {
      ConfigBag bag = bag_with(config(upload, !upload));
      SdkBody body = SdkBody::from_string("x");
      auto r = upload ? before_transmit(rc, bag, body) : before_deserialization(rc, bag, body);
      // A success maps to nullopt, so one comparison covers the case that must pass and those that
      // must fail with an exact message.
      EXPECT_EQ(r ? std::nullopt : std::optional(r.error().to_string()), k.error);
    }
    // A request body known to be empty needs neither.
    RecordingSink sink;
    // Repeated for each set of dependencies, so the empty-body exit must come before the lookups
    // that would fail.
    ConfigBag bag = bag_with(config(true, true));
    SdkBody empty = SdkBody::empty();
    EXPECT_TRUE(before_transmit(rc, bag, empty));
    EXPECT_EQ(bag.load<UploadThroughput>(), nullptr);
    EXPECT_EQ(sink.count("skipping stalled stream protection for zero length request body"), 1u);
  }
  // An empty response body is still wrapped.
  RecordingSink sink;
  auto rc = c.components();
  ConfigBag bag = bag_with(config(false, true));
  // Unlike the request side, a response gets no exception for zero length.
  SdkBody empty = SdkBody::empty();
  ASSERT_TRUE(before_deserialization(rc, bag, empty));
  EXPECT_EQ(sink.count("adding stalled stream protection to response body"), 1u);
  EXPECT_TRUE(is_wrapped_upload(empty));
}

TEST(StalledStream, AWholeOperationWhoseConnectorNeverReadsTheBody) {
  using namespace orch_kit;
  auto clock_holder = std::make_shared<std::shared_ptr<ManualTimeSource>>();
  Harness h;
  ozm_tolvek_types::Layer layer("stalled stream protection");
  layer.store_put(config(true, true, 2s));
  api::RuntimeComponentsBuilder b("stalled stream protection");
  // The plugin's time source is the harness clock, so the interceptor measures the same time that
  // h.advance moves.
  b.set_time_source(api::SharedTimeSource(h.clock))
      .push_interceptor(api::SharedInterceptor(ssp::StalledStreamProtectionInterceptor{}));
  h.opts.extra_plugins.push_back(
      api::SharedRuntimePlugin(api::StaticRuntimePlugin{}
                                   .with_config(ozm_tolvek_types::freeze(std::move(layer)))
                                   .with_runtime_components(std::move(b))));
  // The connector never answers, so only the throughput check can end this operation.
  h.script->answers = {Step::hang()};
  h.start();
  // Takes the clock to 2.8s, one step short of the expected timeout.
  for (int i = 0; i < 28; ++i) h.advance(100ms);
  ASSERT_FALSE(h.done());
  h.advance(100ms);  // 0.9s plus the 2s grace
  ASSERT_TRUE(h.done());
  ASSERT_FALSE(*h.result);
  // The stall reaches the caller as a DispatchFailure, with the throughput message further down
  // its chain of sources.
  EXPECT_EQ(variant_name(h.result->error()), "DispatchFailure");
  EXPECT_NE(ozm_tolvek_types::error_with_sources(h.result->error()).find(kSilentPeer),
            std::string::npos);
  // The retry strategy is asked for the first attempt and then once more after it, with the stall
  // classed as a connector error. There is no third entry, so no second attempt came back to it.
  EXPECT_EQ(h.retry->asked, (std::vector<std::string>{"initial", "retry after 1 Connector"}));
}
