/*
 * Carries one operation's request, response and outcome through the phases of a call. The enter
 * methods log and record the current phase without checking the order, so the caller must call
 * them in sequence. A saved copy of the request lets rewind prepare another attempt, fail records
 * an error at any point, and finalize takes the outcome out at the end.
 */
#include "ozm_tolvek_runtime_api/interceptor_context.h"

#include "ozm_tolvek_types/event.h"
#include "ozm_tolvek_types/invariant.h"

namespace ozm_tolvek_runtime_api {

namespace ev = ozm_tolvek_types;

void debug_fmt(ozm_tolvek_types::DebugWriter& w, const OutputOrError& v) {
  if (v)
    w.tuple("Ok").field(*v).finish();
  else
    w.tuple("Err").field(v.error()).finish();
}

std::string_view phase_name(Phase p) {
  switch (p) {
    case Phase::BeforeSerialization:
      return "BeforeSerialization";
    case Phase::Serialization:
      return "Serialization";
    case Phase::BeforeTransmit:
      return "BeforeTransmit";
    case Phase::Transmit:
      return "Transmit";
    case Phase::BeforeDeserialization:
      return "BeforeDeserialization";
    case Phase::Deserialization:
      return "Deserialization";
    case Phase::AfterDeserialization:
      return "AfterDeserialization";
  }
  return "?";
}

void InterceptorContext::enter(Phase p, std::string_view text) {
  ev::event(ev::Level::Debug, kContextTarget, text);
  phase_ = p;
}

void InterceptorContext::enter_serialization_phase() {
  enter(Phase::Serialization, "entering 'serialization' phase");
}

void InterceptorContext::enter_before_transmit_phase(Checkpoint checkpoint) {
  enter(Phase::BeforeTransmit, "entering 'before transmit' phase");
  // The request must be set before this phase. A clone that fails leaves the checkpoint empty,
  // just as choosing not to save does, and a later retry is then ruled out by rewind.
  if (!request_) ev::invariant("checked above");
  if (checkpoint == Checkpoint::Save)
    request_checkpoint_ = request_try_clone(*request_);
  else
    request_checkpoint_.reset();
}

void InterceptorContext::enter_transmit_phase() {
  enter(Phase::Transmit, "entering 'transmit' phase");
}
void InterceptorContext::enter_before_deserialization_phase() {
  enter(Phase::BeforeDeserialization, "entering 'before deserialization' phase");
}
void InterceptorContext::enter_deserialization_phase() {
  enter(Phase::Deserialization, "entering 'deserialization' phase");
}
void InterceptorContext::enter_after_deserialization_phase() {
  enter(Phase::AfterDeserialization, "entering 'after deserialization' phase");
}

// Overwrites any earlier checkpoint, even with nothing when there is no request or it cannot be
// cloned; rewind then answers NotPossible.
void InterceptorContext::save_checkpoint() {
  ev::event(ev::Level::Trace, kContextTarget, "saving request checkpoint...");
  request_checkpoint_ = request_ ? request_try_clone(*request_) : std::nullopt;
  if (request_checkpoint_)
    ev::event(ev::Level::Trace, kContextTarget, "successfully saved request checkpoint");
  else
    ev::event(ev::Level::Trace, kContextTarget,
              "failed to save request checkpoint: request body could not be cloned");
}

RewindOutcome InterceptorContext::rewind(ozm_tolvek_types::ConfigBag&) {
  // The first call comes before the first attempt, so there is nothing to undo: it only sets the
  // flag and leaves the request alone.
  if (!first_rewind_done_) {
    first_rewind_done_ = true;
    return RewindOutcome::FirstAttempt;
  }
  if (!request_checkpoint_) return RewindOutcome::NotPossible;
  // Cloned and not moved, so that the checkpoint is still there for the next rewind.
  auto restored = request_try_clone(*request_checkpoint_);
  if (!restored)
    ev::invariant(
        "if the request wasn't cloneable, then we should have already returned from this method.");
  // Set directly, so no "entering" event is logged. The old response and outcome are cleared
  // below, or is_failed and finalize could act on the attempt before.
  phase_ = Phase::BeforeTransmit;
  request_.emplace(std::move(*restored));
  response_.reset();
  output_or_error_.reset();
  return RewindOutcome::Rewound;
}

void InterceptorContext::fail(OrchestratorError error) {
  if (!is_failed()) {
    ev::event(ev::Level::Trace, kContextTarget, [&] {
      std::string m = "orchestrator is transitioning to the 'failure' phase from the '";
      m += phase_name(phase_);
      m += "' phase";
      return m;
    });
  }
  // The newest error wins. An earlier error is logged before it is dropped, while an earlier
  // successful output is replaced without a log line. phase_ is left as it was, so finalize can
  // tell where the failure happened.
  auto previous = std::exchange(output_or_error_, OutputOrError(std::unexpected(std::move(error))));
  if (previous && !previous->has_value()) {
    ev::event(ev::Level::Error, kContextTarget, [&] {
      return "orchestrator context received an error but one was already present; Throwing away "
             "previous error: " +
             ev::to_debug(previous->error());
    });
  }
}

// Needs an outcome, either an output or an error from fail. On success the response is dropped; on
// failure it goes into the conversion along with the phase. Both members are emptied, so a second
// call would hit the invariant.
std::expected<Output, OperationSdkError> InterceptorContext::finalize() && {
  auto outcome = std::exchange(output_or_error_, std::nullopt);
  if (!outcome) ev::invariant("output_or_error must always be set before finalize is called.");
  auto response = std::exchange(response_, std::nullopt);
  if (outcome->has_value()) return std::move(**outcome);
  return std::unexpected(
      convert_to_sdk_error(std::move(*outcome).error(), phase_, std::move(response)));
}

}  // namespace ozm_tolvek_runtime_api
