/*
 * Drives whole operations through the orchestrator with the kit's harness and checks three
 * records: the hooks that were logged, the requests the script received and the questions the
 * retry strategy was asked. A test sets the script's answers and the strategy's decisions first,
 * calls `start()`, and where the operation waits moves the clock with `advance()` until `done()`
 * holds; only then is `*h.result` read. Expected hook sequences are cut from the ordered list
 * `kHooks`, so positions in that list carry meaning throughout. Errors are compared by variant
 * name, by full text with sources, or both.
 */
#include "ozm_tolvek_runtime/client/orchestrator.h"

#include <gtest/gtest.h>

#include "kit.h"
#include "ozm_tolvek_types/testing/recording_sink.h"

using namespace orch_kit;
using ozm_tolvek_types::error_with_sources;

namespace {

// Order matters, since the tests cut ranges and pick entries by index. Entries 0 to 4 run before
// the retry loop, 5 to 16 belong to an attempt, and 17 and 18 close the operation. A name inserted
// in the middle shifts the literal indices below and the `variant` table.
const std::vector<std::string> kHooks = {"read_before_execution",
                                         "modify_before_serialization",
                                         "read_before_serialization",
                                         "read_after_serialization",
                                         "modify_before_retry_loop",
                                         "read_before_attempt",
                                         "modify_before_signing",
                                         "read_before_signing",
                                         "read_after_signing",
                                         "modify_before_transmit",
                                         "read_before_transmit",
                                         "read_after_transmit",
                                         "modify_before_deserialization",
                                         "read_before_deserialization",
                                         "read_after_deserialization",
                                         "modify_before_attempt_completion",
                                         "read_after_attempt",
                                         "modify_before_completion",
                                         "read_after_execution"};

// Sets a header before the retry loop, which every attempt must keep. Kept out
// of the shared recording interceptor, whose requests other tests sign.
class LoopHeader final : public api::Interceptor {
 public:
  void debug(DebugWriter& w) const override { w.raw("LoopHeader"); }
  std::string_view name() const override { return "LoopHeader"; }
  HookResult modify_before_retry_loop(api::BeforeTransmitMut c, const RuntimeComponents&,
                                      ConfigBag&) const override {
    // Set before the loop starts, the header is part of what a retry rewinds to; the retry test
    // sees it as `loop=1` on both attempts.
    c.request().headers.insert("x-loop", "yes");
    return {};
  }
};

api::SharedRuntimePlugin loop_header_plugin() {
  api::RuntimeComponentsBuilder b("loop header");
  b.push_interceptor(api::SharedInterceptor(LoopHeader{}));
  return api::SharedRuntimePlugin(api::StaticRuntimePlugin{}.with_runtime_components(std::move(b)));
}

// The hooks only, without the attempt notes.
std::vector<std::string> hooks_of(const Log& log) {
  // The log mixes hook names with notes that start with "attempt ". No name in `kHooks` starts
  // that way (`modify_before_attempt_completion` has the word further in), so the prefix is enough
  // to tell them apart.
  std::vector<std::string> out;
  for (const auto& l : log)
    if (!l.starts_with("attempt ")) out.push_back(l);
  return out;
}

std::vector<std::string> slice(std::size_t from, std::size_t to) {
  // Half-open: `slice(0, 11)` is entries 0 to 10 and ends with `read_before_transmit`. The bounds
  // are not checked, so callers must keep `from <= to <= kHooks.size()`.
  return {kHooks.begin() + from, kHooks.begin() + to};
}

}  // namespace

TEST(Orchestrator, SuccessRunsEveryHookOnceInOrder) {
  Harness h;
  h.script->answers = {Step::answer(200, "{\"ok\":true}")};
  h.start();
  ASSERT_TRUE(h.done());
  ASSERT_TRUE(*h.result) << error_with_sources(h.result->error());
  EXPECT_EQ(hooks_of(*h.log), kHooks);
  // `finalize()` is called on an rvalue and may use up the context, so it comes after the check
  // that the result holds one.
  auto out = std::move(**h.result).finalize();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->downcast_ref<TestOutput>()->body, "{\"ok\":true}");
  EXPECT_EQ(request_lines(*h.script),
            std::vector<std::string>{"POST http://127.0.0.1:9/op at 0ns"});
  // A success goes back to the strategy as well: one question before the first attempt, one after
  // it with its outcome.
  EXPECT_EQ(h.retry->asked, (std::vector<std::string>{"initial", "retry after 1 ok"}));
}

// A failure at each hook: which hooks still run, and the caller's error.
TEST(Orchestrator, FailureAtEachHook) {
  // One entry per index of `kHooks`: 0 to 2 are construction failures, 3 to 10 dispatch failures,
  // 11 to 18 response errors. The variant changes once serialization is done and again once the
  // connector has answered.
  const std::vector<std::string> variant = {
      "ConstructionFailure", "ConstructionFailure", "ConstructionFailure", "DispatchFailure",
      "DispatchFailure",     "DispatchFailure",     "DispatchFailure",     "DispatchFailure",
      "DispatchFailure",     "DispatchFailure",     "DispatchFailure",     "ResponseError",
      "ResponseError",       "ResponseError",       "ResponseError",       "ResponseError",
      "ResponseError",       "ResponseError",       "ResponseError"};
  for (std::size_t i = 0; i < kHooks.size(); ++i) {
    SCOPED_TRACE(kHooks[i]);
    // A new harness for each hook, so that the log, the request list and the strategy's questions
    // start empty.
    Harness h(Options{{kHooks[i]}});
    h.start();
    ASSERT_TRUE(h.done());
    std::vector<std::string> expected;
    if (i == 0) {
      expected = {kHooks[0], kHooks[17], kHooks[18]};
    } else if (i <= 4) {
      // The failing hook is logged too, hence `i + 1`. For i = 3 this gives entries 0 to 3, then
      // 17 and 18; no attempt had begun, so its closing hooks 15 and 16 are absent.
      expected = slice(0, i + 1);
      expected.insert(expected.end(), {kHooks[17], kHooks[18]});
    } else if (i <= 14) {
      // Here an attempt was under way, so its closing hooks run before those of the operation. For
      // i = 6 the log is 0 to 6, then 15 to 18.
      expected = slice(0, i + 1);
      expected.insert(expected.end(), {kHooks[15], kHooks[16], kHooks[17], kHooks[18]});
    } else {
      // A failure in one closing hook does not keep the later ones from running: for i = 15, hooks
      // 16, 17 and 18 are still logged.
      expected = kHooks;
    }
    EXPECT_EQ(hooks_of(*h.log), expected);
    ASSERT_FALSE(*h.result);
    EXPECT_EQ(variant_name(h.result->error()), variant[i]);
    const std::string text = error_with_sources(h.result->error());
    EXPECT_NE(text.find("Rec " + kHooks[i] + " interceptor encountered an error: boom"),
              std::string::npos)
        << text;
    // The retry strategy is asked only after an attempt was made.
    EXPECT_EQ(h.retry->asked.size(), i <= 4 ? 0u : 2u);
    // Hooks up to 10 fail before the connector is called. For 5 to 10 the strategy is therefore
    // asked twice although nothing was sent: an attempt counts as made once it has begun.
    EXPECT_EQ(h.script->requests.size(), i <= 10 ? 0u : 1u);
  }
}

TEST(Orchestrator, RetryRewindsToTheCheckpointAndSleepsOutsideTheAttemptTimeout) {
  // With an attempt timeout the attempt races a timer; without one it runs
  // unbounded. Both rewind alike.
  for (bool attempt_timeout : {true, false}) {
    SCOPED_TRACE(attempt_timeout ? "attempt timeout" : "no attempt timeout");
    ozm_tolvek_types::TimeoutConfig t = ozm_tolvek_types::TimeoutConfig::all_disabled();
    // The 1.5s limit is shorter than the 2s retry delay below, so a delay counted as part of the
    // attempt would end in a timeout instead of a second request.
    if (attempt_timeout)
      t.operation_attempt_timeout = ozm_tolvek_types::TimeoutSetting::set(1500ms);
    Harness h(Options{{}, t});
    h.opts.extra_plugins.push_back(loop_header_plugin());
    h.script->answers = {Step::answer(503), Step::answer(200, "second")};
    h.retry->retries = {api::AttemptDecision::proceed_after_delay(2s)};
    h.start();
    ASSERT_FALSE(h.done());
    // The 503 has been handled and the operation now sits in its retry delay, so one request is
    // out and no result is there yet.
    EXPECT_EQ(h.script->requests.size(), 1u);
    h.advance(2s);
    ASSERT_TRUE(h.done());
    ASSERT_TRUE(*h.result) << error_with_sources(h.result->error());
    EXPECT_EQ(h.retry->asked,
              (std::vector<std::string>{"initial", "retry after 1 Operation", "retry after 2 ok"}));
    EXPECT_EQ(request_lines(*h.script),
              (std::vector<std::string>{"POST http://127.0.0.1:9/op at 0ns",
                                        "POST http://127.0.0.1:9/op at 2s"}));
    std::vector<std::string> attempts;
    for (const auto& l : *h.log)
      if (l.starts_with("attempt ")) attempts.push_back(l);
    // The second attempt starts from the request as the retry loop got it:
    // with what was set before the loop, without the mark and header added
    // before transmit.
    EXPECT_EQ(attempts, (std::vector<std::string>{"attempt 1 mark=0 hdr=0 loop=1",
                                                  "attempt 2 mark=0 hdr=0 loop=1"}));
    auto out = std::move(**h.result).finalize();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->downcast_ref<TestOutput>()->body, "second");
  }
}

TEST(Orchestrator, AttemptTimeoutIsAFailedAttemptWithoutItsCompletionHooks) {
  ozm_tolvek_types::test_support::RecordingSink sink(ozm_tolvek_types::Level::Debug);
  ozm_tolvek_types::TimeoutConfig t = ozm_tolvek_types::TimeoutConfig::all_disabled();
  t.operation_attempt_timeout = ozm_tolvek_types::TimeoutSetting::set(3100ms);
  Harness h(Options{{}, t});
  h.script->answers = {Step::hang()};
  h.start();
  ASSERT_FALSE(h.done());
  // Stops 100ms short of the limit, which shows that the timeout does not come early.
  h.advance(3s);
  ASSERT_FALSE(h.done());
  h.advance(100ms);
  ASSERT_TRUE(h.done());
  ASSERT_FALSE(*h.result);
  EXPECT_EQ(variant_name(h.result->error()), "TimeoutError");
  EXPECT_EQ(
      error_with_sources(h.result->error()),
      "request has timed out: operation attempt timeout (single attempt) occurred after 3.1s");
  auto hooks = hooks_of(*h.log);
  // The connector hangs after hook 10, so 11 to 14 cannot run. Unlike a hook that fails inside an
  // attempt, the timeout also skips 15 and 16; only the operation's own closing hooks follow.
  std::vector<std::string> expected = slice(0, 11);
  expected.insert(expected.end(), {kHooks[17], kHooks[18]});
  EXPECT_EQ(hooks, expected);
  EXPECT_EQ(h.retry->asked, (std::vector<std::string>{"initial", "retry after 1 Timeout"}));
  EXPECT_EQ(sink.count("finally_attempt"), 0u);
}

TEST(Orchestrator, OperationTimeoutDropsTheOperation) {
  ozm_tolvek_types::TimeoutConfig t = ozm_tolvek_types::TimeoutConfig::all_disabled();
  t.operation_timeout = ozm_tolvek_types::TimeoutSetting::set(500ms);
  Harness h(Options{{}, t});
  h.script->answers = {Step::hang()};
  h.start();
  ASSERT_FALSE(h.done());
  h.advance(500ms);
  ASSERT_TRUE(h.done());
  ASSERT_FALSE(*h.result);
  EXPECT_EQ(variant_name(h.result->error()), "TimeoutError");
  EXPECT_EQ(error_with_sources(h.result->error()),
            "request has timed out: operation timeout (all attempts including retries) occurred "
            "after 500ms");
  // The operation is abandoned where it hung. Not even hooks 17 and 18 run, which is the
  // difference from an attempt timeout.
  EXPECT_EQ(hooks_of(*h.log), slice(0, 11));
  // Abandoning the operation must also remove its waits from the clock; a sleeper left here would
  // mean that something still waits after the result was given.
  EXPECT_FALSE(h.clock->has_sleepers());
}

TEST(Orchestrator, BeforeTransmitKeepsTheSignedRequest) {
  Harness h;
  h.start(orch::StopPoint::BeforeTransmit);
  ASSERT_TRUE(h.done());
  ASSERT_TRUE(*h.result);
  const api::InterceptorContext& ctx = **h.result;
  ASSERT_NE(ctx.request(), nullptr);
  EXPECT_EQ(ctx.request()->headers.get("x-signed-by"), std::optional<std::string_view>("tester"));
  EXPECT_EQ(ctx.request()->uri.as_string(), "http://127.0.0.1:9/op");
  EXPECT_EQ(ctx.response(), nullptr);
  EXPECT_EQ(ctx.output_or_error(), nullptr);
  EXPECT_TRUE(h.script->requests.empty());
  std::vector<std::string> expected = slice(0, 11);
  // Hooks 11 to 14 need a response and are left out, but the closing hooks run as after a full
  // attempt.
  expected.insert(expected.end(), {kHooks[15], kHooks[16], kHooks[17], kHooks[18]});
  EXPECT_EQ(hooks_of(*h.log), expected);
}

TEST(Orchestrator, RetryGateRefusalsAndMissingParts) {
  struct Case {
    api::AttemptDecision initial;
    bool with_sleep;
    bool with_client;
    std::string text;
  };
  // The first two cases end at the strategy's answer, before an attempt. In the second, a delay
  // that cannot be slept fails the operation rather than being skipped. The third is allowed to
  // proceed and fails for want of a client.
  const std::vector<Case> cases = {
      {api::AttemptDecision::stop(), true, true,
       "dispatch failure: other: the retry strategy indicates that an initial request shouldn't be "
       "made, but it didn't specify why"},
      {api::AttemptDecision::proceed_after_delay(1s), false, true,
       "dispatch failure: other: the retry strategy requested a delay before sending the initial "
       "request, but no 'async sleep' implementation was set"},
      {api::AttemptDecision::proceed(), true, false,
       "dispatch failure: other: no HTTP client was available to send this request. Enable the "
       "default HTTPS client, or configure an HTTP client for this operation."},
  };
  for (const auto& c : cases) {
    Options o;
    o.with_sleep = c.with_sleep;
    o.with_http_client = c.with_client;
    Harness h(o);
    h.retry->initial = c.initial;
    h.start();
    ASSERT_TRUE(h.done());
    ASSERT_FALSE(*h.result);
    EXPECT_EQ(error_with_sources(h.result->error()), c.text);
    EXPECT_TRUE(h.script->requests.empty());
  }
}

TEST(Orchestrator, InitialDelayIsSleptBeforeTheFirstAttempt) {
  Harness h;
  h.retry->initial = api::AttemptDecision::proceed_after_delay(750ms);
  h.start();
  ASSERT_FALSE(h.done());
  // Only the clock ends the wait. The send time of 750ms in the request line shows that the delay
  // came before the request.
  h.advance(750ms);
  ASSERT_TRUE(h.done());
  EXPECT_EQ(request_lines(*h.script),
            std::vector<std::string>{"POST http://127.0.0.1:9/op at 750ms"});
}

TEST(Orchestrator, TransportErrorIsADispatchFailureAndServiceErrorKeepsTheResponse) {
  {
    Harness h;
    h.script->answers = {Step::error()};
    h.start();
    ASSERT_TRUE(h.done());
    ASSERT_FALSE(*h.result);
    const auto* c = h.result->error().as_dispatch_failure();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->is_io());
    EXPECT_EQ(h.retry->asked.back(), "retry after 1 Connector");
  }
  {
    Harness h;
    h.script->answers = {Step::answer(404, "nope")};
    h.start();
    ASSERT_TRUE(h.done());
    ASSERT_FALSE(*h.result);
    EXPECT_EQ(variant_name(h.result->error()), "ServiceError");
    // The exchange itself worked here, so the response stays attached to the error and a caller
    // can still read its status.
    ASSERT_NE(h.result->error().raw_response(), nullptr);
    EXPECT_EQ(h.result->error().raw_response()->status.as_u16(), 404);
    EXPECT_EQ(error_with_sources(h.result->error()), "service error: service fault 404");
  }
}

TEST(Orchestrator, MissingComponentIsAConstructionFailureAfterReadBeforeExecution) {
  Harness h;
  api::RuntimeComponentsBuilder empty("bare");
  // These plugins take the place of the harness's own, and their builder holds no components. The
  // run is therefore spawned by hand instead of through `h.start()`.
  auto plugins = api::RuntimePlugins{}.with_client_plugin(api::SharedRuntimePlugin(
      api::StaticRuntimePlugin{}.with_runtime_components(std::move(empty))));
  std::optional<Harness::ContextResult> result;
  boost::asio::co_spawn(h.io,
                        Harness::run(plugins, orch::StopPoint::NoStop, result,
                                     ozm_tolvek_types::TypeErasedBox::make(TestInput{})),
                        [](std::exception_ptr e) {
                          // `co_spawn` hands an escaped exception to this handler. Rethrowing
                          // sends it out of `h.io.run()`, so the test fails with it instead of
                          // losing it.
                          if (e) std::rethrow_exception(e);
                        });
  h.io.run();
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(error_with_sources(result->error()),
            "failed to construct request: the `auth_scheme_option_resolver` runtime component is "
            "required");
}

TEST(Orchestrator, ResponseBodyLargerThanTheLimitIsAResponseError) {
  Harness h;
  // One byte over the limit is enough to fail. The expected text names 10 MiB, so the limit and
  // that text have to change together.
  h.script->answers = {Step::answer(200, std::string(orch::kMaxResponseBody + 1, 'x'))};
  h.start();
  ASSERT_TRUE(h.done());
  ASSERT_FALSE(*h.result);
  EXPECT_EQ(variant_name(h.result->error()), "ResponseError");
  EXPECT_EQ(error_with_sources(h.result->error()),
            "response error: response body larger than 10 MiB");
  // The hooks after deserialization still ran.
  EXPECT_EQ(hooks_of(*h.log), kHooks);
}

TEST(Orchestrator, NoDebugFormattingWithTraceAndDebugOff) {
  {
    // The inner scope ends this sink before the next one is created, so the second run is not held
    // to the Info level.
    ozm_tolvek_types::test_support::RecordingSink info(ozm_tolvek_types::Level::Info);
    // The counter lives outside the harness and keeps its value between runs, so each run resets
    // it first.
    debug_calls = 0;
    Harness h;
    h.start();
    ASSERT_TRUE(h.done());
    EXPECT_EQ(debug_calls, 0);
  }
  ozm_tolvek_types::test_support::RecordingSink trace;
  debug_calls = 0;
  Harness h;
  h.start();
  ASSERT_TRUE(h.done());
  EXPECT_GT(debug_calls, 0);  // the same run formats them once events are on
  auto body = trace.find("read HTTP response body");
  ASSERT_TRUE(body);
  // The field shows the body as a quoted string, so the two characters {} appear with quotes
  // around them.
  EXPECT_EQ(body->field("body"), "\"{}\"");
}
