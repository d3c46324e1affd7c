/*
 * These tests drive an InterceptorContext through its phases and check what it holds after each
 * step, above all what a rewind restores and what finalize hands back. A checkpoint is a saved
 * copy of the request; rewinding for a later attempt puts that copy back and clears the response
 * and the output or error. Log texts count as part of the contract here, so several tests create a
 * RecordingSink before the context acts and then search its events. The small helper types serve
 * as input, output, request body and request extension.
 */
#include "ozm_tolvek_runtime_api/interceptor_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ozm_tolvek_types/testing/recording_sink.h"

using namespace ozm_tolvek_runtime_api;
using ozm_tolvek_types::BoxError;
using ozm_tolvek_types::TypeErasedBox;
using ozm_tolvek_types::test_support::RecordingSink;

namespace ctx_test {

// Serves as both operation input and operation output, so a test tells values apart by their text,
// such as "in" and "out".
struct OpInput {
  std::string text;
  void debug(ozm_tolvek_types::DebugWriter& w) const {
    w.record("OpInput").field("text", text).finish();
  }
};

// A body that streams, so it cannot be rebuilt for a retry.
class Stream final : public ozm_tolvek_types::StreamingBody {
 public:
  // Ready at once with no value, because the checkpoint test needs the body to be a streaming one
  // and does not care about its contents.
  ozm_tolvek_types::Poll<ozm_tolvek_types::BodyData> poll_data(
      const ozm_tolvek_types::Waker&) override {
    return ozm_tolvek_types::Poll<ozm_tolvek_types::BodyData>::ready(std::nullopt);
  }
  ozm_tolvek_types::Poll<ozm_tolvek_types::BodyTrailers> poll_trailers(
      const ozm_tolvek_types::Waker&) override {
    return ozm_tolvek_types::Poll<ozm_tolvek_types::BodyTrailers>::ready(std::nullopt);
  }
};

// Builds a context that already holds input and a request, while leaving it in its starting phase.
// The body is moved in, so the caller decides whether the request can be copied for a checkpoint.
InterceptorContext with_request(ozm_tolvek_types::SdkBody body) {
  InterceptorContext ctx(TypeErasedBox::make(OpInput{"in"}));
  ctx.set_request(Request::make("POST", *Uri::parse("/op"), std::move(body)));
  return ctx;
}

// Put into the request's extensions after the checkpoint, to show that a rewind drops extensions
// as well as headers.
struct Marker {
  int n = 0;
  void debug(ozm_tolvek_types::DebugWriter& w) const { w.raw("Marker"); }
};

}  // namespace ctx_test

using namespace ctx_test;

TEST(InterceptorContext, FirstRewindChangesNothingLaterOnesRestore) {
  ozm_tolvek_types::ConfigBag bag;
  auto ctx = with_request(ozm_tolvek_types::SdkBody::from_string("payload"));
  // With no argument this call also saves the checkpoint, which is why both changes below come
  // after it and are lost on the second rewind.
  ctx.enter_before_transmit_phase();
  ASSERT_NE(ctx.request_checkpoint(), nullptr);
  ctx.request_mut()->headers.insert("x-signed", "1");
  ctx.request_mut()->extensions.insert(Marker{1});
  // The first rewind only reports that the first attempt is starting. The header added after the
  // checkpoint has to survive it, or the first send would lose work already done.
  EXPECT_EQ(ctx.rewind(bag), RewindOutcome::FirstAttempt);
  EXPECT_TRUE(ctx.request()->headers.contains("x-signed"));

  ctx.enter_transmit_phase();
  ctx.set_response(Response{});
  ctx.set_output_or_error(OutputOrError(TypeErasedBox::make(OpInput{"out"})));
  // The second rewind goes back from Transmit to BeforeTransmit, restores the saved request with
  // its "payload" body, and empties the response and output.
  EXPECT_EQ(ctx.rewind(bag), RewindOutcome::Rewound);
  EXPECT_EQ(ctx.phase(), Phase::BeforeTransmit);
  EXPECT_FALSE(ctx.request()->headers.contains("x-signed"));
  EXPECT_EQ(ctx.request()->extensions.get<Marker>(), nullptr);
  EXPECT_EQ(ctx.request()->body.bytes(), std::optional<std::string_view>("payload"));
  EXPECT_EQ(ctx.response(), nullptr);
  EXPECT_EQ(ctx.output_or_error(), nullptr);
  // The checkpoint stays for later rewinds.
  EXPECT_EQ(ctx.rewind(bag), RewindOutcome::Rewound);
}

TEST(InterceptorContext, NoCheckpointMeansNoRetry) {
  RecordingSink sink;
  ozm_tolvek_types::ConfigBag bag;
  auto ctx = with_request(ozm_tolvek_types::SdkBody::from_streaming(std::make_unique<Stream>()));
  ctx.save_checkpoint();
  EXPECT_EQ(ctx.request_checkpoint(), nullptr);
  EXPECT_EQ(sink.count("failed to save request checkpoint: request body could not be cloned"), 1u);
  // The first attempt needs no checkpoint, so it is still allowed. Only the second rewind, which
  // would have to restore the request, reports NotPossible.
  EXPECT_EQ(ctx.rewind(bag), RewindOutcome::FirstAttempt);
  EXPECT_EQ(ctx.rewind(bag), RewindOutcome::NotPossible);

  // A context with no request at all logs the same message as one with a streaming body, taking
  // the count from 1 to 2.
  InterceptorContext empty(TypeErasedBox::make(OpInput{}));
  empty.save_checkpoint();
  EXPECT_EQ(sink.count("failed to save request checkpoint: request body could not be cloned"), 2u);
}

TEST(InterceptorContext, DeferredCheckpointIsTheRequestAsSavedLater) {
  ozm_tolvek_types::ConfigBag bag;
  auto ctx = with_request(ozm_tolvek_types::SdkBody::from_string("payload"));
  ctx.save_checkpoint();
  ASSERT_NE(ctx.request_checkpoint(), nullptr);
  // An earlier checkpoint is dropped, not kept in place of the later one.
  ctx.enter_before_transmit_phase(InterceptorContext::Checkpoint::Later);
  EXPECT_EQ(ctx.phase(), Phase::BeforeTransmit);
  EXPECT_EQ(ctx.request_checkpoint(), nullptr);
  ctx.request_mut()->headers.insert("x-loop", "1");
  // Saved between the two header changes: "x-loop" is in the copy and comes back after a rewind,
  // while "x-signed" is added too late and disappears.
  ctx.save_checkpoint();
  ctx.request_mut()->headers.insert("x-signed", "1");
  EXPECT_EQ(ctx.rewind(bag), RewindOutcome::FirstAttempt);
  EXPECT_EQ(ctx.rewind(bag), RewindOutcome::Rewound);
  EXPECT_TRUE(ctx.request()->headers.contains("x-loop"));
  EXPECT_FALSE(ctx.request()->headers.contains("x-signed"));
}

TEST(InterceptorContext, SecondFailureReplacesTheFirst) {
  RecordingSink sink;
  InterceptorContext ctx(TypeErasedBox::make(OpInput{}));
  ctx.enter_serialization_phase();
  ctx.enter_transmit_phase();
  ctx.set_output_or_error(OutputOrError(TypeErasedBox::make(OpInput{"dropped"})));
  ctx.fail(OrchestratorError::other(BoxError::text("first")));
  ctx.fail(OrchestratorError::response(BoxError::text("second")));
  // Although fail is called twice, the text naming 'Transmit' as the phase being left is logged
  // once.
  EXPECT_EQ(
      sink.count("orchestrator is transitioning to the 'failure' phase from the 'Transmit' phase"),
      1u);
  auto replaced = sink.find(
      "orchestrator context received an error but one was already present; Throwing away previous "
      "error: OrchestratorError { kind: Other { source: \"first\" } }");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->level, ozm_tolvek_types::Level::Error);
  ASSERT_TRUE(ctx.is_failed());
  // A response is present too, yet finalize must return the stored error, and it must be the
  // second one.
  ctx.set_response(Response{});
  auto r = std::move(ctx).finalize();
  ASSERT_FALSE(r);
  EXPECT_EQ(ozm_tolvek_types::error_with_sources(r.error()), "response error: second");
}

TEST(InterceptorContext, FinalizeReturnsTheOutputEvenWithAResponse) {
  InterceptorContext ctx(TypeErasedBox::make(OpInput{}));
  ctx.set_response(Response{});
  ctx.set_output_or_error(OutputOrError(TypeErasedBox::make(OpInput{"result"})));
  auto r = std::move(ctx).finalize();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->downcast_ref<OpInput>()->text, "result");
}

TEST(InterceptorContext, PhaseEventsAndTakes) {
  RecordingSink sink;
  InterceptorContext ctx(TypeErasedBox::make(OpInput{"x"}));
  EXPECT_EQ(ctx.phase(), Phase::BeforeSerialization);
  ctx.enter_serialization_phase();
  auto input = ctx.take_input();
  ASSERT_TRUE(input);
  EXPECT_EQ(ctx.input(), nullptr);
  // Entering the next phase saves a checkpoint by default, so a request is put in place first.
  ctx.set_request(Request{});
  ctx.enter_before_transmit_phase();
  ctx.enter_transmit_phase();
  ctx.enter_before_deserialization_phase();
  ctx.enter_deserialization_phase();
  ctx.enter_after_deserialization_phase();
  std::vector<std::string> texts;
  // Filtering on target and level keeps other events out, so the exact comparison below checks
  // only the phase messages and their order.
  for (const auto& e : sink.events())
    if (e.target == kContextTarget && e.level == ozm_tolvek_types::Level::Debug)
      texts.push_back(e.message);
  EXPECT_EQ(texts,
            (std::vector<std::string>{
                "entering 'serialization' phase", "entering 'before transmit' phase",
                "entering 'transmit' phase", "entering 'before deserialization' phase",
                "entering 'deserialization' phase", "entering 'after deserialization' phase"}));
  EXPECT_EQ(ozm_tolvek_types::to_debug(ctx.phase()), "AfterDeserialization");
}

TEST(InterceptorContextDeathTest, FinalizeWithNothingStops) {
  EXPECT_DEATH(
      {
        InterceptorContext ctx(TypeErasedBox::make(OpInput{}));
        (void)std::move(ctx).finalize();
      },
      "output_or_error must always be set before finalize is called.");
}
