/*
 * Drives one client operation from its input to an output or an error. The entry applies the
 * configuration, serializes the input once and then loops over attempts: rewind to the checkpoint,
 * resolve identity and endpoint, sign, transmit, deserialize, and ask the retry strategy whether
 * to go on. Failures inside an attempt are put into the shared `InterceptorContext`, where the
 * closing hooks and the retry strategy find them; a step's `true` result only tells its caller to
 * stop. After a wait, a coroutine checks whether it was dropped before it runs further hooks or
 * uses the result.
 */
#include "ozm_tolvek_runtime/client/orchestrator.h"

#include <boost/asio/this_coro.hpp>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "ozm_tolvek_async/body.h"
#include "ozm_tolvek_runtime/client/interceptors.h"
#include "ozm_tolvek_runtime/client/orchestrator/auth.h"
#include "ozm_tolvek_runtime/client/orchestrator/endpoints.h"
#include "ozm_tolvek_runtime/client/orchestrator/http.h"
#include "ozm_tolvek_runtime/client/orchestrator/small_frames.h"
#include "ozm_tolvek_runtime/client/stalled_stream_protection.h"
#include "ozm_tolvek_runtime_api/operation_items.h"
#include "ozm_tolvek_types/event.h"
#include "ozm_tolvek_types/invariant.h"

namespace ozm_tolvek_runtime::client::orchestrator {

namespace ev = ozm_tolvek_types;
namespace hooks = ozm_tolvek_runtime::client::interceptors;
using boost::asio::awaitable;
using ozm_tolvek_runtime_api::AttemptDecision;
using ozm_tolvek_runtime_api::ConnectorError;
using ozm_tolvek_runtime_api::Identity;
using ozm_tolvek_runtime_api::OrchestratorError;
using ozm_tolvek_runtime_api::Output;
using ozm_tolvek_runtime_api::OutputOrError;
using ozm_tolvek_runtime_api::Request;
using ozm_tolvek_runtime_api::Response;
using ozm_tolvek_runtime_api::Result;
using ozm_tolvek_runtime_api::RewindOutcome;
using ozm_tolvek_types::BoxError;
using ozm_tolvek_types::SdkBody;

namespace {

// A race that the timer won drops the work at its next suspension point:
// nothing after it runs, no hook included.
bool is_dropped(const boost::asio::cancellation_state& state) {
  return state.cancelled() != boost::asio::cancellation_type::none;
}
// `co_await kState` gives the state of the coroutine that awaits it. Plain functions cannot make
// this check, so their callers have to make it before calling them.
constexpr auto& kState = boost::asio::this_coro::cancellation_state;

// Records the error but cannot end the caller, which must return by itself. The closing hooks
// still run afterwards and see the context as failed.
void halt(InterceptorContext& ctx, OrchestratorError e) {
  ev::event(ev::Level::Debug, kTarget, "encountered orchestrator error; halting");
  ctx.fail(std::move(e));
}

template <typename E>
void continue_with(InterceptorContext& ctx, OrchestratorError e, const E& shown) {
  ev::event(ev::Level::Debug, kTarget, "encountered orchestrator error; continuing",
            ev::field("err", shown));
  ctx.fail(std::move(e));
}

// For hooks whose failure must not cut the sequence short: the error goes into the context and the
// caller carries on with its next step. The error is logged first because the last line moves it
// away.
void record_hook_failure(InterceptorContext& ctx, hooks::RunResult r) {
  if (r) return;
  ev::event(ev::Level::Debug, kTarget, "encountered orchestrator error; continuing",
            ev::field("err", r.error()));
  ctx.fail(OrchestratorError::interceptor(std::move(r).error()));
}

// Halts on a hook failure; true when it did.
bool halted(InterceptorContext& ctx, hooks::RunResult r) {
  if (r) return false;
  halt(ctx, OrchestratorError::interceptor(std::move(r).error()));
  return true;
}

// The second hook runs even when the first one failed, and a failure in either can turn a
// successful attempt into a failed one before the retry strategy looks at it.
void finally_attempt(InterceptorContext& ctx, ConfigBag& bag, const RuntimeComponents& rc) {
  record_hook_failure(ctx,
                      hooks::run_modify_before_attempt_completion(rc.interceptors(), ctx, rc, bag));
  record_hook_failure(ctx, hooks::run_read_after_attempt(rc.interceptors(), ctx, rc, bag));
}

awaitable<Result<void>> orchestrate_endpoint(const Identity& identity, InterceptorContext& ctx,
                                             ConfigBag& bag, const RuntimeComponents& rc) {
  ev::event(ev::Level::Trace, endpoints::kTarget, "orchestrating endpoint resolution");
  auto* params = bag.interceptor_state().load_mut<ozm_tolvek_types::EndpointResolverParams>();
  if (!params) ev::invariant("endpoint resolver params must be set in the interceptor state");
  // The identity is filed under its type name, so that the resolver can look it up among the
  // endpoint properties. An identity already there, such as one from an earlier attempt, is
  // replaced; a plain insert would keep the old one.
  params->property.insert_or_assign(std::string(ozm_tolvek_types::type_name<Identity>()),
                                    ozm_tolvek_types::TypeErasedBox::make(identity));
  const auto& resolver = rc.endpoint_resolver();
  if (auto r = resolver.finalize_params(*params); !r) co_return r;
  ev::event(ev::Level::Debug, endpoints::kTarget, "resolving endpoint",
            ev::field("endpoint_params", *params));
  auto pending = resolver.resolve_endpoint(*params);
  std::optional<Result<ozm_tolvek_types::Endpoint>> endpoint;
  // An answer that is already there is taken without awaiting a future.
  if (pending.is_ready())
    endpoint.emplace(pending.take());
  else
    endpoint.emplace(co_await std::move(pending).future());
  // The error text goes no further: `endpoint_step` makes the same check and returns before it
  // looks at the result.
  if (is_dropped(co_await kState)) co_return std::unexpected(BoxError::text("dropped"));
  if (!*endpoint) co_return std::unexpected(std::move(*endpoint).error());
  // Applying comes before storing, because storing moves the endpoint out of the local variable.
  // If it cannot be applied, it is not stored either.
  if (auto r = endpoints::apply_resolved_endpoint(**endpoint, ctx, bag); !r) co_return r;
  bag.interceptor_state().store_put(std::move(**endpoint));
  co_return Result<void>{};
}

// The connector's call, started; the attempt awaits it in its own frame. The
// connector is kept beside its answer for as long as that may be pending.
struct Transmission {
  ozm_tolvek_runtime_api::SharedHttpConnector connector;
  ozm_tolvek_async::NowOrLater<ozm_tolvek_runtime_api::ConnectorResult> pending;
};

// Takes the request out of the context and starts the call without waiting for it. Since the
// request is gone afterwards, a further attempt relies on the loop's `rewind` to bring it back. A
// missing HTTP client is returned as an error, which `try_attempt` turns into a halt; a missing
// request or timeout config breaks the order of steps and goes to `invariant`.
std::expected<Transmission, OrchestratorError> start_transmit(InterceptorContext& ctx,
                                                              ConfigBag& bag,
                                                              const RuntimeComponents& rc) {
  ctx.enter_transmit_phase();
  auto request = ctx.take_request();
  if (!request) ev::invariant("set during serialization");
  ev::event(ev::Level::Trace, kTarget, "transmitting request", ev::field("request", *request));
  auto client = rc.http_client();
  if (!client)
    return std::unexpected(OrchestratorError::other(BoxError::text(
        "no HTTP client was available to send this request. Enable the default HTTPS client, "
        "or configure an HTTP client for this operation.")));
  // `apply_configuration` stores the merged timeouts before any attempt can start. The connect and
  // read limits go to the connector, while the attempt and operation limits are raced in this
  // layer.
  const auto* timeouts = bag.load<ozm_tolvek_types::TimeoutConfig>();
  if (!timeouts) ev::invariant("timeout config must be set");
  ozm_tolvek_runtime_api::HttpConnectorSettings settings{timeouts->connect_timeout.duration(),
                                                         timeouts->read_timeout.duration()};
  auto connector = client->http_connector(settings, rc);
  auto pending = stalled_stream_protection::upload_throughput_check(
      bag, rc, connector.call(std::move(*request)));
  return Transmission{std::move(connector), std::move(pending)};
}

// Deserialization runs in the attempt's frame: the streaming slot first, and
// when it declines, the body read in full and then the nonstreaming slot.
const ozm_tolvek_runtime_api::SharedResponseDeserializer& response_deserializer(
    const ConfigBag& bag) {
  const auto* found = bag.load<ozm_tolvek_runtime_api::SharedResponseDeserializer>();
  if (!found) ev::invariant("a request deserializer must be in the config bag");
  return *found;
}

Response& received(InterceptorContext& ctx) {
  Response* response = ctx.response_mut();
  if (!response) ev::invariant("set during transmit");
  return *response;
}

// An empty result means that the slot declined and the body must be read. A result that holds an
// error is not a refusal: it is the attempt's outcome, and the nonstreaming slot is not tried.
std::optional<OutputOrError> deserialize_streaming(
    InterceptorContext& ctx, const ozm_tolvek_runtime_api::SharedResponseDeserializer& d) {
  ev::Span span(ev::Level::Debug, kTarget, "deserialize_streaming");
  auto in = span.entered();
  return d.deserialize_streaming(received(ctx));
}

OutputOrError deserialize_read(InterceptorContext& ctx, const ConfigBag& bag,
                               const ozm_tolvek_runtime_api::SharedResponseDeserializer& d,
                               std::expected<ozm_tolvek_types::Bytes, BoxError> bytes) {
  // A failed or oversized read becomes the attempt's output as a response error and does not halt,
  // so the hooks after deserialization still run for it.
  if (!bytes)
    return OutputOrError(std::unexpected(OrchestratorError::response(std::move(bytes).error())));
  Response& response = received(ctx);
  // The read took the body out of the response, so the bytes are put back before the logging and
  // the deserializer, which both work on the response.
  response.body = SdkBody::from_bytes(std::move(*bytes));
  ev::Span span(ev::Level::Debug, kTarget, "deserialize_nonstreaming");
  auto in = span.entered();
  http::log_response_body(response, bag);
  return d.deserialize_nonstreaming(response);
}

// The steps of an attempt that never suspend run in plain functions, so
// their values live on the stack rather than in the attempt's coroutine
// frame: a frame over the thread's recycling limit costs a malloc and a free
// per request, and evicts a smaller frame from the cache besides.

// The endpoint the identity's option brought, or nothing; true when halted.
bool apply_option_endpoint(auth::ResolvedIdentity& resolved, InterceptorContext& ctx,
                           ConfigBag& bag) {
  // The caller must have checked that `resolved.endpoint` holds a value. On success the endpoint
  // is moved into the interceptor state and must not be read from `resolved` again; the identity
  // and scheme stay there for signing.
  if (auto r = endpoints::apply_resolved_endpoint(*resolved.endpoint, ctx, bag); !r) {
    halt(ctx, OrchestratorError::other(std::move(r).error()));
    return true;
  }
  bag.interceptor_state().store_put(std::move(*resolved.endpoint));
  return false;
}

// Signing and the hooks around it, up to the transmit; true when halted.
bool sign_for_transmit(const auth::ResolvedIdentity& resolved, InterceptorContext& ctx,
                       ConfigBag& bag, const RuntimeComponents& rc) {
  const auto& list = rc.interceptors();
  // The order decides what the signature covers. Changes made by the hook before signing are part
  // of the signed request, while changes made by the hook before transmit come after the
  // signature. A hook added here has to go on the right side of `sign_request`.
  if (halted(ctx, hooks::run_modify_before_signing(list, ctx, rc, bag))) return true;
  if (halted(ctx, hooks::run_read_before_signing(list, ctx, rc, bag))) return true;
  if (auto r = auth::sign_request(resolved.scheme_id, resolved.identity, ctx, rc, bag); !r) {
    halt(ctx, OrchestratorError::other(std::move(r).error()));
    return true;
  }
  if (halted(ctx, hooks::run_read_after_signing(list, ctx, rc, bag))) return true;
  if (halted(ctx, hooks::run_modify_before_transmit(list, ctx, rc, bag))) return true;
  return halted(ctx, hooks::run_read_before_transmit(list, ctx, rc, bag));
}

// The connector's answer into the context and the hooks before
// deserialization; true when halted.
bool receive(InterceptorContext& ctx, ConfigBag& bag, const RuntimeComponents& rc,
             ozm_tolvek_runtime_api::ConnectorResult&& answer) {
  // With no response to show, none of the hooks below run and deserialization is skipped. The
  // failure stays in the context, where `next_attempt` lets the retry strategy judge it.
  if (!answer) {
    halt(ctx, OrchestratorError::connector(std::move(answer).error()));
    return true;
  }
  ev::event(ev::Level::Trace, kTarget, "received response from service",
            ev::field("response", *answer));
  // The response has to be in the context before the phase changes and the hooks run, as they are
  // given the context and not the answer. The deserialization phase is entered only when all three
  // hooks have succeeded.
  ctx.set_response(std::move(*answer));
  ctx.enter_before_deserialization_phase();
  const auto& list = rc.interceptors();
  if (halted(ctx, hooks::run_read_after_transmit(list, ctx, rc, bag))) return true;
  if (halted(ctx, hooks::run_modify_before_deserialization(list, ctx, rc, bag))) return true;
  if (halted(ctx, hooks::run_read_before_deserialization(list, ctx, rc, bag))) return true;
  ctx.enter_deserialization_phase();
  return false;
}

// The streaming slot's output into the context; false when it declined.
bool deserialized_streaming(InterceptorContext& ctx, const ConfigBag& bag) {
  auto result = deserialize_streaming(ctx, response_deserializer(bag));
  if (!result) return false;
  ctx.set_output_or_error(std::move(*result));
  return true;
}

void deserialized_read(InterceptorContext& ctx, const ConfigBag& bag,
                       std::expected<ozm_tolvek_types::Bytes, BoxError> bytes) {
  ctx.set_output_or_error(deserialize_read(ctx, bag, response_deserializer(bag), std::move(bytes)));
}

void end_deserialization(InterceptorContext& ctx, ConfigBag& bag, const RuntimeComponents& rc) {
  // Needs an output or error in the context, since it is dereferenced here. Both ways through
  // `deserialize_attempt` set one unless the work was dropped, and `try_attempt` checks for that
  // before it calls this.
  ev::event(ev::Level::Trace, kTarget, "", ev::field("output_or_error", *ctx.output_or_error()));
  ctx.enter_after_deserialization_phase();
  // The result is ignored because nothing follows in the attempt; a failing hook still leaves its
  // error in the context.
  halted(ctx, hooks::run_read_after_deserialization(rc.interceptors(), ctx, rc, bag));
}

// The endpoint resolved after the identity; true when the attempt ends here.
awaitable<bool> endpoint_step(const Identity& identity, InterceptorContext& ctx, ConfigBag& bag,
                              const RuntimeComponents& rc) {
  ev::Span span(ev::Level::Debug, kTarget, "orchestrate_endpoint");
  auto in = span.entered();
  auto r = co_await orchestrate_endpoint(identity, ctx, bag, rc);
  // A dropped attempt stops without recording an error here. Whoever ran the race reports the
  // timeout, as `bounded_attempt` does for an attempt.
  if (is_dropped(co_await kState)) co_return true;
  if (!r) {
    halt(ctx, OrchestratorError::other(std::move(r).error()));
    co_return true;
  }
  co_return false;
}

// The output of the streaming slot, or of the body read in full.
awaitable<void> deserialize_attempt(InterceptorContext& ctx, const ConfigBag& bag) {
  ev::Span span(ev::Level::Debug, kTarget, "deserialization");
  auto in = span.entered();
  if (deserialized_streaming(ctx, bag)) co_return;
  // Declared outside the inner block so that the bytes outlive the `read_body` span, which thereby
  // covers the read alone and not the deserialization after it.
  std::optional<std::expected<ozm_tolvek_types::Bytes, BoxError>> bytes;
  {
    ev::Span read(ev::Level::Debug, kTarget, "read_body");
    auto reading_in = read.entered();
    // Taking the body leaves the response without one until `deserialize_read` puts the bytes
    // back. The limit keeps a nonstreaming response from filling memory without bound; going over
    // it shows up as a failed read.
    auto reading = ozm_tolvek_async::read_to_end(received(ctx).body.take(), kMaxResponseBody,
                                                 "response body larger than 10 MiB");
    bytes.emplace(co_await std::move(reading));
  }
  if (is_dropped(co_await kState)) co_return;
  deserialized_read(ctx, bag, std::move(*bytes));
}

// Returns nothing, because the outcome is in the context. An early return means a halt, the stop
// point or a drop. Callers need to tell only the drop apart, by checking the state themselves; in
// the other cases they go on to `end_attempt`.
awaitable<void> try_attempt(InterceptorContext& ctx, ConfigBag& bag, const RuntimeComponents& rc,
                            StopPoint stop_point) {
  if (halted(ctx, hooks::run_read_before_attempt(rc.interceptors(), ctx, rc, bag))) co_return;

  auto resolved = co_await auth::resolve_identity(rc, bag);
  if (is_dropped(co_await kState)) co_return;
  if (!resolved) co_return halt(ctx, OrchestratorError::other(std::move(resolved).error()));

  // An endpoint that came with the identity's option replaces resolution altogether: the resolver
  // is not asked and the endpoint params are not touched. Either way the endpoint is applied
  // before signing, so the signature is made over the request with its final destination.
  if (resolved->endpoint) {
    if (apply_option_endpoint(*resolved, ctx, bag)) co_return;
  } else {
    if (co_await endpoint_step(resolved->identity, ctx, bag, rc)) co_return;
  }

  if (sign_for_transmit(*resolved, ctx, bag, rc)) co_return;

  // Returns before `start_transmit` takes the request, so the signed request is still in the
  // context for the caller of `invoke_with_stop_point`. The closing hooks run as after any other
  // attempt.
  if (stop_point == StopPoint::BeforeTransmit) {
    ev::event(ev::Level::Debug, kTarget,
              "ending orchestration early because the stop point is `BeforeTransmit`");
    co_return;
  }

  {
    // The inner block destroys the connector and the spent answer before the response is
    // deserialized, so they do not stay in the frame during a long body read.
    auto transmission = start_transmit(ctx, bag, rc);
    if (!transmission) co_return halt(ctx, std::move(transmission).error());
    // A ready answer is received without awaiting a future. The drop check is made on both paths,
    // because `receive` runs hooks.
    if (transmission->pending.is_ready()) {
      if (is_dropped(co_await kState)) co_return;
      if (receive(ctx, bag, rc, transmission->pending.take())) co_return;
    } else {
      auto answer = co_await std::move(transmission->pending).future();
      if (is_dropped(co_await kState)) co_return;
      if (receive(ctx, bag, rc, std::move(answer))) co_return;
    }
  }

  co_await deserialize_attempt(ctx, bag);
  if (is_dropped(co_await kState)) co_return;
  end_deserialization(ctx, bag, rc);
}

// A race needs both a length and a sleep; without them the work would pass
// through the timeout wrapper unchanged, so it runs in the caller's frame.
bool bounded(const MaybeTimeoutConfig& c) {
  return c.sleep_impl && c.timeout;
}

void announce_attempt(std::uint32_t attempt) {
  ev::event(ev::Level::Debug, kTarget,
            [&] { return "beginning attempt #" + std::to_string(attempt); });
}

void end_attempt(InterceptorContext& ctx, ConfigBag& bag, const RuntimeComponents& rc,
                 std::uint32_t attempt) {
  ev::Span span(ev::Level::Debug, kTarget, "finally_attempt", ev::field("attempt", attempt));
  auto in = span.entered();
  finally_attempt(ctx, bag, rc);
}

// The attempt as one piece of work for the attempt timeout's race.
awaitable<Timed<void>> attempt_step(InterceptorContext& ctx, ConfigBag& bag,
                                    const RuntimeComponents& rc, StopPoint stop_point,
                                    std::uint32_t attempt) {
  // The loop in `try_op` runs these same steps in its own frame when no attempt timeout applies. A
  // change to the order here has to be made there too.
  announce_attempt(attempt);
  {
    ev::Span span(ev::Level::Debug, kTarget, "try_attempt", ev::field("attempt", attempt));
    auto in = span.entered();
    co_await try_attempt(ctx, bag, rc, stop_point);
  }
  // An attempt that lost to the timer gets no closing hooks. The value returned here is not what
  // reports the timeout; `bounded_attempt` records that from the race's outcome.
  if (is_dropped(co_await kState)) co_return Timed<void>{};
  end_attempt(ctx, bag, rc, attempt);
  co_return Timed<void>{};
}

// The input made into the request, and the hooks up to the retry loop;
// true when halted.
bool serialize(InterceptorContext& ctx, ConfigBag& bag, const RuntimeComponents& rc) {
  const auto& list = rc.interceptors();
  if (halted(ctx, hooks::run_modify_before_serialization(list, ctx, rc, bag))) return true;
  if (halted(ctx, hooks::run_read_before_serialization(list, ctx, rc, bag))) return true;

  ctx.enter_serialization_phase();
  {
    ev::Span span(ev::Level::Debug, kTarget, "serialization");
    auto in = span.entered();
    const auto* found = bag.load<ozm_tolvek_runtime_api::SharedRequestSerializer>();
    if (!found) ev::invariant("request serializer must be in the config bag");
    // The handle is copied because the call below is also given the bag it came from; a pointer
    // into the bag would depend on that entry staying in place.
    const ozm_tolvek_runtime_api::SharedRequestSerializer serializer = *found;
    // The input is consumed here, so this can run only once per operation. Later attempts start
    // from the serialized request in the checkpoint and do not serialize again.
    auto input = ctx.take_input();
    if (!input) ev::invariant("input set at this point");
    auto request = serializer.serialize_input(std::move(*input), bag);
    if (!request) {
      halt(ctx, OrchestratorError::other(std::move(request).error()));
      return true;
    }
    ctx.set_request(std::move(*request));
  }
  // Nothing reads a checkpoint before the one saved after the retry gate
  // replaces it: the hooks' views do not show it, and a failure here ends the
  // operation. So the request is cloned once, there.
  ctx.enter_before_transmit_phase(InterceptorContext::Checkpoint::Later);

  if (halted(ctx, hooks::run_read_after_serialization(list, ctx, rc, bag))) return true;
  return halted(ctx, hooks::run_modify_before_retry_loop(list, ctx, rc, bag));
}

// The retry strategy's word on the first attempt; nullopt when halted.
std::optional<AttemptDecision> initial_decision(InterceptorContext& ctx, const ConfigBag& bag,
                                                const RuntimeComponents& rc) {
  auto initial = rc.retry_strategy().should_attempt_initial_request(rc, bag);
  if (!initial) {
    halt(ctx, OrchestratorError::other(std::move(initial).error()));
    return std::nullopt;
  }
  switch (initial->kind) {
    case AttemptDecision::Kind::Proceed:
      ev::event(ev::Level::Debug, kTarget, "retry strategy has OKed initial request");
      break;
    // Stop before the first attempt is an error, as the operation would otherwise end with neither
    // output nor failure. In `next_attempt` the same answer just ends the loop and leaves the last
    // attempt's outcome in place.
    case AttemptDecision::Kind::Stop:
      halt(ctx, OrchestratorError::other(ozm_tolvek_runtime_api::initial_request_refused_error()));
      return std::nullopt;
    case AttemptDecision::Kind::ProceedAfterDelay:
      // This check lets `try_op` call the sleep implementation without testing it again.
      if (!rc.sleep_impl()) {
        halt(ctx, ozm_tolvek_runtime_api::initial_delay_without_sleep_error());
        return std::nullopt;
      }
      ev::event(ev::Level::Debug, kTarget, [&] {
        return "retry strategy has OKed initial request after a " +
               ev::duration_text(initial->delay) + " delay";
      });
      break;
  }
  return *initial;
}

// The next attempt's delay, whose timer starts when the strategy answers.
struct NextAttempt {
  bool stop = false;
  std::optional<ozm_tolvek_async::Future<void>> delay;
  std::chrono::nanoseconds delay_for{};
};

NextAttempt next_attempt(InterceptorContext& ctx, const ConfigBag& bag,
                         const RuntimeComponents& rc) {
  auto next = rc.retry_strategy().should_attempt_retry(ctx, rc, bag);
  // Three answers are possible: stop, go on at once, or go on after a delay. A strategy that
  // fails, or that asks for a delay nobody can time, halts with its own error and stops the loop
  // too.
  if (!next) {
    halt(ctx, OrchestratorError::other(std::move(next).error()));
    return {.stop = true};
  }
  if (next->kind == AttemptDecision::Kind::Stop) {
    ev::event(ev::Level::Debug, kTarget,
              "a retry is either unnecessary or not possible, exiting attempt loop");
    return {.stop = true};
  }
  // The default value means no stop and no delay, so the loop begins the next attempt immediately.
  if (next->kind != AttemptDecision::Kind::ProceedAfterDelay) return {};
  auto sleep = rc.sleep_impl();
  if (!sleep) {
    halt(ctx, OrchestratorError::other(
                  BoxError::text("the retry strategy requested a delay before sending the retry "
                                 "request, but no 'async sleep' implementation was set")));
    return {.stop = true};
  }
  return {.delay = sleep->sleep(next->delay), .delay_for = next->delay};
}

// The attempt raced by its timeout; the timeout, when it won, is the
// attempt's failure.
awaitable<void> bounded_attempt(InterceptorContext& ctx, ConfigBag& bag,
                                const RuntimeComponents& rc, StopPoint stop_point,
                                std::uint32_t attempt, MaybeTimeoutConfig timeout) {
  auto step =
      maybe_timeout_wrap(attempt_step(ctx, bag, rc, stop_point, attempt), std::move(timeout));
  auto outcome = co_await std::move(step);
  // An outcome with a value means the attempt finished in time, not that it succeeded; its own
  // failure would already be in the context. The drop check covers an enclosing race, such as the
  // operation timeout, and then nothing may be recorded here.
  if (is_dropped(co_await kState) || outcome) co_return;
  // Recorded like any other attempt failure, so the loop goes on to ask the retry strategy, which
  // may allow another attempt after a timeout.
  auto e = OrchestratorError::timeout(box_orchestrator_error(std::move(outcome).error()));
  ev::event(ev::Level::Debug, kTarget, "encountered orchestrator error; continuing",
            ev::field("err", e));
  ctx.fail(std::move(e));
}

awaitable<void> try_op(InterceptorContext& ctx, ConfigBag& bag, const RuntimeComponents& rc,
                       StopPoint stop_point) {
  if (serialize(ctx, bag, rc)) co_return;
  {
    auto initial = initial_decision(ctx, bag, rc);
    if (!initial) co_return;
    if (initial->kind == AttemptDecision::Kind::ProceedAfterDelay) {
      co_await rc.sleep_impl()->sleep(initial->delay);
      if (is_dropped(co_await kState)) co_return;
    }
  }

  // Saved after the hooks before the retry loop, so that each rewind returns to the request as
  // those hooks left it, and before any attempt can sign or take it.
  ctx.save_checkpoint();

  NextAttempt pending;
  for (std::uint32_t attempt = 1;; ++attempt) {
    ev::event(ev::Level::Trace, kTarget, [&] {
      return "checking if context can be rewound for attempt #" + std::to_string(attempt);
    });
    // Rewinding also happens ahead of the first attempt. When it is not possible the loop ends
    // without adding an error, and the operation closes with what the context holds.
    if (ctx.rewind(bag) == RewindOutcome::NotPossible) {
      ev::event(ev::Level::Debug, kTarget,
                "request cannot be retried since the request body cannot be cloned");
      break;
    }
    // Stored after the rewind, which is given the same bag, and before the attempt, so that its
    // steps can read the current number, starting from 1.
    bag.interceptor_state().store_put(ozm_tolvek_runtime_api::RequestAttempts{attempt});
    // The wait comes after the rewind, so no time is spent waiting for a request that cannot be
    // sent again. The timer is already running by then: with a delay of 100 ms and 5 ms spent
    // since the strategy answered, about 95 ms remain.
    if (pending.delay) {
      ev::event(ev::Level::Debug, kTarget,
                [&] { return "delaying for " + ev::duration_text(pending.delay_for); });
      auto delay = std::move(*pending.delay);
      pending.delay.reset();
      co_await std::move(delay);
      if (is_dropped(co_await kState)) co_return;
    }
    // Built anew for each attempt, because the wrapper consumes it and every attempt gets the full
    // limit.
    auto timeout = maybe_timeout_config_new(rc, bag, TimeoutKind::OperationAttempt);
    ev::event(ev::Level::Trace, kTarget, "", ev::field("attempt_timeout_config", timeout));
    if (bounded(timeout)) {
      co_await bounded_attempt(ctx, bag, rc, stop_point, attempt, std::move(timeout));
    } else {
      announce_attempt(attempt);
      {
        ev::Span span(ev::Level::Debug, kTarget, "try_attempt", ev::field("attempt", attempt));
        auto in = span.entered();
        co_await try_attempt(ctx, bag, rc, stop_point);
      }
      // `end_attempt` runs hooks, so the drop has to be ruled out before it. The check after the
      // branches does the same for the bounded path, ahead of the retry strategy.
      if (is_dropped(co_await kState)) co_return;
      end_attempt(ctx, bag, rc, attempt);
    }
    if (is_dropped(co_await kState)) co_return;

    pending = next_attempt(ctx, bag, rc);
    if (pending.stop) break;
  }
}

Timed<void> end_operation(InterceptorContext& ctx, ConfigBag& bag, const RuntimeComponents& rc) {
  {
    ev::Span span(ev::Level::Debug, kTarget, "finally_op");
    auto in = span.entered();
    // The closing hooks go first because their failures land in the context as well: a successful
    // operation can become a failed one here, and the test below must see that.
    hooks::finally_op(ctx, bag, rc);
  }
  if (ctx.is_failed()) {
    // Only a failed context is finalized here. On success it is left whole, since the entry's
    // `finish` still has to make its result from it.
    auto finalized = std::move(ctx).finalize();
    if (finalized) ev::invariant("it is failed");
    return std::unexpected(std::move(finalized).error());
  }
  return Timed<void>{};
}

Timed<void> dropped_operation() {
  return std::unexpected(OperationSdkError::timeout_error(BoxError::text("dropped")));
}

// The operation body as one piece of work for the operation timeout's race.
// The context stays with the caller, which hands it on when this succeeds:
// moving a context moves its requests.
awaitable<Timed<void>> run_operation(InterceptorContext& ctx, ConfigBag& bag,
                                     const RuntimeComponents& rc, StopPoint stop_point) {
  // A context that failed during configuration skips the body but not the closing hooks in
  // `end_operation`. The unbounded branch of `run_entry` follows the same rule and has to be kept
  // in step.
  if (!ctx.is_failed()) {
    ev::Span span(ev::Level::Debug, kTarget, "try_op");
    auto in = span.entered();
    co_await try_op(ctx, bag, rc, stop_point);
  }
  if (is_dropped(co_await kState)) co_return dropped_operation();
  co_return end_operation(ctx, bag, rc);
}

// What both entries do before the body: the components, and the operation
// timeout that bounds everything after.
Result<std::shared_ptr<const RuntimeComponents>> begin_operation(InterceptorContext& ctx,
                                                                 ConfigBag& bag,
                                                                 const RuntimePlugins& plugins,
                                                                 MaybeTimeoutConfig& timeout) {
  auto rc = apply_configuration(ctx, bag, plugins);
  if (!rc) return rc;
  const RuntimeComponents& components = **rc;
  ev::event(ev::Level::Trace, kTarget, "", ev::field("runtime_components", components));
  // Can be worked out only now, since it needs both the components and the configured bag. It is
  // handed back through the reference, which keeps its earlier value if the configuration fails.
  timeout = maybe_timeout_config_new(components, bag, TimeoutKind::Operation);
  ev::event(ev::Level::Trace, kTarget, "", ev::field("operation_timeout_config", timeout));
  return rc;
}

}  // namespace

// Client configuration is applied first and its interceptors run before the operation's
// configuration is added, so they see the bag without it. A hook failure is only recorded: both
// sets still run, and the entry skips the body later. A returned error is different. It means the
// components could not be built or validated, and the entry then reports a construction failure
// without running the closing hooks.
ozm_tolvek_runtime_api::Result<std::shared_ptr<const RuntimeComponents>> apply_configuration(
    InterceptorContext& ctx, ConfigBag& bag, const RuntimePlugins& plugins) {
  ev::Span span(ev::Level::Debug, kTarget, "apply_configuration");
  auto in = span.entered();
  const auto client = plugins.apply_client_configuration_ref(bag);
  record_hook_failure(
      ctx, hooks::run_read_before_execution(client.get().interceptors(), false, ctx, bag));
  const auto operation = plugins.apply_operation_configuration_ref(bag);
  record_hook_failure(
      ctx, hooks::run_read_before_execution(operation.get().interceptors(), true, ctx, bag));

  // Components that the plugins have already prepared are used as they are, which saves merging
  // and building them for this operation. Otherwise the client's are merged before the
  // operation's.
  std::shared_ptr<const RuntimeComponents> built = plugins.prepared_components();
  if (!built) {
    ozm_tolvek_runtime_api::RuntimeComponentsBuilder merged("merged orchestrator components");
    merged.merge_from(client.get()).merge_from(operation.get());
    auto made = std::move(merged).build();
    if (!made) return std::unexpected(BoxError(std::move(made).error()));
    built = std::make_shared<const RuntimeComponents>(std::move(*made));
  }

  auto timeouts = bag.load_merged_timeouts();
  ev::event(ev::Level::Debug, kTarget,
            [&] { return "timeout settings for this operation: " + ev::to_debug(timeouts); });
  // Stored after both configurations are in the bag, so the merge covers them both, and after the
  // log line, because this moves the value. Validation comes last so that it sees the complete
  // bag.
  bag.interceptor_state().store_put(std::move(timeouts));
  if (auto v = built->validate_final_config(bag); !v) return std::unexpected(std::move(v).error());
  return built;
}

namespace {

// What an operation keeps from its start to its end, outside the entry's
// coroutine frame, which would otherwise be too large for the thread's cache
// of freed frames.
struct OperationState : SpareBlock<OperationState> {
  explicit OperationState(ozm_tolvek_runtime_api::Input input) : ctx(std::move(input)) {}
  ConfigBag bag;
  InterceptorContext ctx;
  MaybeTimeoutConfig timeout;
  Result<std::shared_ptr<const RuntimeComponents>> rc;
  Timed<void> done;
};

// Both entries: the body runs in this frame unless an operation timeout
// races it. `finish` makes the entry's result of the context that the body
// left.
template <typename Finish>
awaitable<std::invoke_result_t<Finish, InterceptorContext&&>> run_entry(
    ozm_tolvek_runtime_api::Input input, const RuntimePlugins& plugins, StopPoint stop_point,
    Finish finish) {
  // The body works through references into this block, so it has to live until the result is made.
  // `state` stays in this frame across all the waits for that reason.
  auto state = std::make_unique<OperationState>(std::move(input));
  InterceptorContext& ctx = state->ctx;
  ConfigBag& bag = state->bag;
  state->rc = begin_operation(ctx, bag, plugins, state->timeout);
  if (!state->rc)
    co_return std::unexpected(
        OperationSdkError::construction_failure(std::move(state->rc).error()));
  // Refers to the object kept alive by the shared pointer in `state->rc`, which must therefore not
  // be reset or replaced while the body runs.
  const RuntimeComponents& components = **state->rc;
  if (bounded(state->timeout)) {
    auto operation = maybe_timeout_wrap(run_operation(ctx, bag, components, stop_point),
                                        std::move(state->timeout));
    state->done = co_await std::move(operation);
  } else {
    if (!ctx.is_failed()) {
      ev::Span span(ev::Level::Debug, kTarget, "try_op");
      auto in = span.entered();
      co_await try_op(ctx, bag, components, stop_point);
    }
    if (is_dropped(co_await kState))
      state->done = dropped_operation();
    else
      state->done = end_operation(ctx, bag, components);
  }
  // `finish` sees only contexts whose operation ended without failure. On an error the context may
  // already have been consumed by `end_operation`, so it is not touched again.
  if (!state->done) co_return std::unexpected(std::move(state->done).error());
  co_return finish(std::move(ctx));
}

}  // namespace

awaitable<std::expected<InterceptorContext, OperationSdkError>> invoke_with_stop_point(
    std::string_view, std::string_view, ozm_tolvek_runtime_api::Input input,
    const RuntimePlugins& plugins, StopPoint stop_point) {
  // Not a coroutine itself: it returns the entry's awaitable. The input is moved into that
  // coroutine, but `plugins` is held by reference and must outlive the wait. The two names are not
  // used.
  return run_entry(std::move(input), plugins, stop_point, [](InterceptorContext&& ctx) {
    return std::expected<InterceptorContext, OperationSdkError>(std::move(ctx));
  });
}

awaitable<std::expected<Output, OperationSdkError>> invoke(std::string_view, std::string_view,
                                                           ozm_tolvek_runtime_api::Input input,
                                                           const RuntimePlugins& plugins) {
  // `finalize` takes the output out of the context and so supplies the result directly, where the
  // entry above hands over the whole context.
  return run_entry(std::move(input), plugins, StopPoint::NoStop,
                   [](InterceptorContext&& ctx) { return std::move(ctx).finalize(); });
}

// Removes the outer error kind and keeps its source, so that a caller such as `bounded_attempt`
// can wrap it in a new kind without nesting one inside the other. A response error is boxed whole
// instead. `std::move` on the variant only casts it; nothing is moved until the matching branch
// runs, so `e` is still intact when the first branch takes it.
BoxError box_orchestrator_error(OperationSdkError e) {
  using E = OperationSdkError;
  return std::visit(
      [&](auto&& v) -> BoxError {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, E::ResponseError>)
          return BoxError(std::move(e));
        else
          return BoxError(std::move(v.source));
      },
      std::move(e.variant()));
}

}  // namespace ozm_tolvek_runtime::client::orchestrator
