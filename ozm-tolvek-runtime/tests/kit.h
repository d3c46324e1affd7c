// A small operation for orchestrator tests: a recording interceptor, the
// scripted HTTP client and a scripted retry strategy, a serializer and
// deserializer, a test auth scheme, and a driver that runs the operation on
// an io_context under a manual clock.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ozm_tolvek_async/test_util.h"
#include "ozm_tolvek_runtime/client/orchestrator.h"
#include "ozm_tolvek_runtime/client/orchestrator/auth.h"
#include "ozm_tolvek_runtime/client/orchestrator/endpoints.h"
#include "ozm_tolvek_runtime_api/operation_items.h"
#include "ozm_tolvek_runtime_api/testing/scripted_http.h"

namespace orch_kit {

namespace api = ozm_tolvek_runtime_api;
namespace orch = ozm_tolvek_runtime::client::orchestrator;
using namespace std::chrono_literals;
using api::ConfigBag;
using api::HookResult;
using api::RuntimeComponents;
using ozm_tolvek_types::BoxError;
using ozm_tolvek_types::DebugWriter;

// Counts Debug formatting of the operation's own values.
inline int debug_calls = 0;

struct TestInput {
  std::string body;
  void debug(DebugWriter& w) const {
    // The counter is global and nothing in this header resets it, so a test should compare it
    // before and after, or set it to zero first.
    ++debug_calls;
    w.record("TestInput").field("body", body).finish();
  }
};
struct TestOutput {
  std::uint16_t status = 0;
  std::string body;
  void debug(DebugWriter& w) const {
    ++debug_calls;
    w.record("TestOutput").field("status", status).field("body", body).finish();
  }
};
// What `Deserializer` returns for a status that is not a success; status 500, for example,
// displays as "service fault 500".
struct ServiceFault final : ozm_tolvek_types::Error {
  std::uint16_t status = 0;
  void display(std::string& out) const override {
    out += "service fault " + std::to_string(status);
  }
  void debug(DebugWriter& w) const override {
    w.record("ServiceFault").field("status", status).finish();
  }
};
// Added by the interceptor before transmit: a rewind must not bring it back.
struct AttemptMark {
  std::uint32_t attempt = 0;
  void debug(DebugWriter& w) const { w.raw("AttemptMark"); }
};

using Log = std::vector<std::string>;

// Records each hook it sees; fails the hooks named in `fail`.
class RecordingInterceptor final : public api::Interceptor {
 public:
  // Entries in `fail` must match the hook method names exactly. A misspelt one makes nothing fail
  // and gives no warning. `name` is kept as a view, so its text must outlive the interceptor.
  RecordingInterceptor(std::shared_ptr<Log> log, std::set<std::string> fail,
                       std::string_view name = "Rec")
      : log_(std::move(log)), fail_(std::move(fail)), name_(name) {}
  void debug(DebugWriter& w) const override { w.raw("RecordingInterceptor"); }
  std::string_view name() const override { return name_; }

  // The parameters are stored before `seen` is called, so they are in place even when this hook is
  // set to fail.
  HookResult read_before_execution(api::BeforeSerializationRef, ConfigBag& bag) const override {
    // Endpoint parameters live in the operation's own state.
    bag.interceptor_state().store_put(ozm_tolvek_types::EndpointResolverParams::empty());
    return seen("read_before_execution");
  }
  HookResult modify_before_serialization(api::BeforeSerializationMut, const RuntimeComponents&,
                                         ConfigBag&) const override {
    return seen("modify_before_serialization");
  }
  HookResult read_before_serialization(api::BeforeSerializationRef, const RuntimeComponents&,
                                       ConfigBag&) const override {
    return seen("read_before_serialization");
  }
  HookResult read_after_serialization(api::BeforeTransmitRef, const RuntimeComponents&,
                                      ConfigBag&) const override {
    return seen("read_after_serialization");
  }
  HookResult modify_before_retry_loop(api::BeforeTransmitMut, const RuntimeComponents&,
                                      ConfigBag&) const override {
    return seen("modify_before_retry_loop");
  }
  HookResult read_before_attempt(api::BeforeTransmitRef c, const RuntimeComponents&,
                                 ConfigBag& bag) const override {
    // The pointer is null when the bag holds no attempt count; the log then says attempt 0.
    const auto* n = bag.load<api::RequestAttempts>();
    // Writes a line such as "attempt 2 mark=0 hdr=0 loop=0" ahead of the hook's own entry. `mark`
    // and `hdr` turn 1 if changes made by `modify_before_transmit` in an earlier attempt are still
    // on the request. `loop` reports a header that this class does not set itself.
    log_->push_back("attempt " + std::to_string(n ? n->attempts : 0) +
                    " mark=" + (c.request().extensions.get<AttemptMark>() ? "1" : "0") +
                    " hdr=" + (c.request().headers.contains("x-attempt") ? "1" : "0") +
                    " loop=" + (c.request().headers.contains("x-loop") ? "1" : "0"));
    return seen("read_before_attempt");
  }
  HookResult modify_before_signing(api::BeforeTransmitMut, const RuntimeComponents&,
                                   ConfigBag&) const override {
    return seen("modify_before_signing");
  }
  HookResult read_before_signing(api::BeforeTransmitRef, const RuntimeComponents&,
                                 ConfigBag&) const override {
    return seen("read_before_signing");
  }
  HookResult read_after_signing(api::BeforeTransmitRef, const RuntimeComponents&,
                                ConfigBag&) const override {
    return seen("read_after_signing");
  }
  HookResult modify_before_transmit(api::BeforeTransmitMut c, const RuntimeComponents&,
                                    ConfigBag& bag) const override {
    // Unlike `read_before_attempt`, this dereferences the attempt count directly, so it must be in
    // the bag by now. The mark and the header are added before `seen`, so they stay on the request
    // even when this hook is set to fail.
    c.request().extensions.insert(AttemptMark{bag.load<api::RequestAttempts>()->attempts});
    c.request().headers.insert("x-attempt", "yes");
    return seen("modify_before_transmit");
  }
  HookResult read_before_transmit(api::BeforeTransmitRef, const RuntimeComponents&,
                                  ConfigBag&) const override {
    return seen("read_before_transmit");
  }
  HookResult read_after_transmit(api::BeforeDeserializationRef, const RuntimeComponents&,
                                 ConfigBag&) const override {
    return seen("read_after_transmit");
  }
  HookResult modify_before_deserialization(api::BeforeDeserializationMut, const RuntimeComponents&,
                                           ConfigBag&) const override {
    return seen("modify_before_deserialization");
  }
  HookResult read_before_deserialization(api::BeforeDeserializationRef, const RuntimeComponents&,
                                         ConfigBag&) const override {
    return seen("read_before_deserialization");
  }
  HookResult read_after_deserialization(api::AfterDeserializationRef, const RuntimeComponents&,
                                        ConfigBag&) const override {
    return seen("read_after_deserialization");
  }
  HookResult modify_before_attempt_completion(api::FinalizerMut, const RuntimeComponents&,
                                              ConfigBag&) const override {
    return seen("modify_before_attempt_completion");
  }
  HookResult read_after_attempt(api::FinalizerRef, const RuntimeComponents&,
                                ConfigBag&) const override {
    return seen("read_after_attempt");
  }
  HookResult modify_before_completion(api::FinalizerMut, const RuntimeComponents&,
                                      ConfigBag&) const override {
    return seen("modify_before_completion");
  }
  HookResult read_after_execution(api::FinalizerRef, const RuntimeComponents&,
                                  ConfigBag&) const override {
    return seen("read_after_execution");
  }

 private:
  // Every hook ends here. The name is logged before the failure check, so a failing hook still
  // appears in the log, and its error text is "boom" whichever hook it was.
  HookResult seen(std::string_view hook) const {
    log_->push_back(std::string(hook));
    if (fail_.contains(std::string(hook))) return std::unexpected(BoxError::text("boom"));
    return {};
  }
  // Shared with the test, which reads the entries through its own pointer after the interceptor
  // has been wrapped.
  std::shared_ptr<Log> log_;
  std::set<std::string> fail_;
  std::string_view name_;
};

using scripted_http::Answer;
using scripted_http::Script;
using scripted_http::ScriptedClient;

// One scripted answer per call: a status and body, a connection reset, or
// no answer until the caller gives up.
struct Step {
  static Answer answer(std::uint16_t s, std::string b = "{}") { return {s, std::move(b)}; }
  // Status 0 marks an exchange that yields no response.
  static Answer error() { return {0, {}}; }
  // Also status 0, but with a wait of 24h. A caller's timeout should be shorter, and a test should
  // not move the clock that far if it wants the call to hang.
  static Answer hang() { return {0, {}, {}, 24h}; }
};

// A script on the test's clock, answering 200 until told otherwise.
inline std::shared_ptr<Script> clocked_script(
    const std::shared_ptr<ozm_tolvek_async::ManualTimeSource>& clock) {
  auto s = std::make_shared<Script>();
  // A test replaces `answers` to script something else, and should do so before the operation
  // starts.
  s->answers = {Step::answer(200)};
  // The script's clock and its sleep must use the same time source, so that recorded request times
  // agree with the waits.
  s->clock.emplace(clock);
  s->sleep.emplace(std::make_shared<ozm_tolvek_async::ManualSleep>(clock));
  return s;
}

// "METHOD uri at <time on the clock>" for each request.
inline std::vector<std::string> request_lines(const Script& s) {
  std::vector<std::string> out;
  // `sent` and `times` run in parallel, one time per request; `at` throws if a time is lacking.
  // The harness clock starts at the epoch, so the printed time is also the time elapsed since the
  // start of the test.
  for (std::size_t i = 0; i < s.sent.size(); ++i)
    out.push_back(s.sent[i].method + " " + s.sent[i].uri.as_string() + " at " +
                  ozm_tolvek_types::duration_text(s.times.at(i).time_since_epoch()));
  return out;
}

// Each request's x-signed-by, or "".
inline std::vector<std::string> signed_by(const Script& s) {
  std::vector<std::string> out;
  // Unsigned requests get an entry too, so index i here matches index i in `sent`. Requests signed
  // by `TestSigner` give "tester".
  for (const auto& r : s.sent) out.emplace_back(r.headers.get("x-signed-by").value_or(""));
  return out;
}

// Answers the initial question, then each retry question in turn (Stop when
// the list runs out), noting the attempt count it sees.
struct RetryScript {
  api::AttemptDecision initial = api::AttemptDecision::proceed();
  // Used up from the front as questions are asked, so a second run needs the list filled again.
  std::deque<api::AttemptDecision> retries;
  std::vector<std::string> asked;
};

// The strategy's methods are const, so its changing state sits behind a shared pointer. The test
// keeps the same pointer, to set the decisions beforehand and read `asked` afterwards.
class ScriptedRetry final : public api::RetryStrategy {
 public:
  explicit ScriptedRetry(std::shared_ptr<RetryScript> s) : s_(std::move(s)) {}
  void debug(DebugWriter& w) const override { w.raw("ScriptedRetry"); }
  api::Result<api::AttemptDecision> should_attempt_initial_request(
      const RuntimeComponents&, const ConfigBag&) const override {
    s_->asked.push_back("initial");
    return s_->initial;
  }
  api::Result<api::AttemptDecision> should_attempt_retry(const api::InterceptorContext& ctx,
                                                         const RuntimeComponents&,
                                                         const ConfigBag& bag) const override {
    const auto* n = bag.load<api::RequestAttempts>();
    std::string kind = "ok";
    if (ctx.is_failed()) {
      // Indexed by the numeric value of the error kind, so the order must match the enum, and a
      // kind added there needs an entry here.
      static const char* names[] = {"Interceptor", "Operation", "Timeout",
                                    "Connector",   "Response",  "Other"};
      kind = names[static_cast<int>(ctx.output_or_error()->error().kind())];
    }
    // With an attempt count of 2 and no failure this notes "retry after 2 ok". It is written
    // before the list is checked, so the question answered by the default Stop is recorded as
    // well.
    s_->asked.push_back("retry after " + std::to_string(n ? n->attempts : 0) + " " + kind);
    // Must come before `front()`, which is undefined on an empty deque.
    if (s_->retries.empty()) return api::AttemptDecision::stop();
    auto d = s_->retries.front();
    s_->retries.pop_front();
    return d;
  }

 private:
  std::shared_ptr<RetryScript> s_;
};

class Serializer final : public api::RequestSerializer {
 public:
  void debug(DebugWriter& w) const override { w.raw("Serializer"); }
  api::Result<api::Request> serialize_input(api::Input input, ConfigBag&) const override {
    // The input is type-erased, so only the downcast reveals a wrong type; that becomes an error
    // and not a crash.
    auto in = std::move(input).downcast<TestInput>();
    if (!in) return std::unexpected(BoxError::text("wrong input"));
    // The URI is only a path; the host is left to the endpoint resolver. The body is the input's
    // text, "hi" when the harness starts the operation.
    return api::Request::make("POST", *api::Uri::parse("/op"),
                              ozm_tolvek_types::SdkBody::from_string(in->body));
  }
};

class Deserializer final : public api::ResponseDeserializer {
 public:
  void debug(DebugWriter& w) const override { w.raw("Deserializer"); }
  api::OutputOrError deserialize_nonstreaming(const api::Response& r) const override {
    // Copied into a string because the output outlives the response. A body that has no bytes to
    // give counts as empty and does not fail.
    std::string body(r.body.bytes().value_or(""));
    if (r.status.is_success())
      return ozm_tolvek_types::TypeErasedBox::make(TestOutput{r.status.as_u16(), std::move(body)});
    // A status that is not a success becomes an operation error holding a `ServiceFault`. Only the
    // status is kept; the body is dropped.
    ServiceFault f;
    f.status = r.status.as_u16();
    return std::unexpected(
        api::OrchestratorError::operation(ozm_tolvek_types::TypeErasedError::make(std::move(f))));
  }
};

// Ties the auth parts together: the option resolver offers this id, the scheme answers to it, and
// the identity resolver is registered and looked up under it. If one of them used another id, the
// chain would break.
inline constexpr api::AuthSchemeId kTestScheme = api::AuthSchemeId::from_static("test-auth");

class TestSigner final : public api::Signer {
 public:
  void debug(DebugWriter& w) const override { w.raw("TestSigner"); }
  api::VoidResult sign_http_request(api::Request& r, const api::Identity& id,
                                    api::EndpointAuthConfig, const RuntimeComponents&,
                                    const ConfigBag&) const override {
    // The identity's data is dereferenced without a check, so it must be a `std::string`, as
    // `TestIdentity` supplies. The header lets `signed_by` show who signed each request.
    r.headers.insert("x-signed-by", *id.data<std::string>());
    return {};
  }
};
class TestScheme final : public api::AuthScheme {
 public:
  void debug(DebugWriter& w) const override { w.raw("TestScheme"); }
  api::AuthSchemeId scheme_id() const override { return kTestScheme; }
  std::optional<api::SharedIdentityResolver> identity_resolver(
      const RuntimeComponents& rc) const override {
    // Looked up in the components and not held here, so the scheme uses whichever resolver is
    // registered under the id.
    return rc.identity_resolver(kTestScheme);
  }
  // Returns a reference to a member, so the scheme must outlive any use of its signer.
  const api::Signer& signer() const override { return signer_; }

 private:
  TestSigner signer_;
};
class TestIdentity final : public api::IdentityResolver {
 public:
  void debug(DebugWriter& w) const override { w.raw("TestIdentity"); }
  ozm_tolvek_async::NowOrLater<api::Result<api::Identity>> resolve_identity(
      const RuntimeComponents&, const ConfigBag&) const override {
    // Ready at once, so resolving the identity never waits for the manual clock. The explicit
    // `std::string` matters, because `TestSigner` reads the data back as that type.
    return ozm_tolvek_async::NowOrLater<api::Result<api::Identity>>::ready(
        api::identity_new(std::string("tester"), std::nullopt));
  }
};

struct Options {
  std::set<std::string> fail_hooks;
  // With no timeouts by default, a hanging answer leaves the operation waiting until a test sets
  // one here.
  ozm_tolvek_types::TimeoutConfig timeouts = ozm_tolvek_types::TimeoutConfig::all_disabled();
  // Affects only the sleep given to the operation; the scripted client has its own from
  // `clocked_script`.
  bool with_sleep = true;
  bool with_http_client = true;
  // Without the marker, the endpoint is resolved while an option is chosen.
  bool legacy_auth_order = false;
  // When empty, a static resolver for the local address in `plugins()` is used.
  std::optional<api::SharedEndpointResolver> endpoint_resolver;
  // Operation plugins after the test's own, so they win.
  std::vector<api::SharedRuntimePlugin> extra_plugins;
};

// Everything one test operation needs, and the plugins that carry it.
struct Harness {
  explicit Harness(Options o = {}) : opts(std::move(o)) {}

  // Builds a new set of plugins on each call, but the log, script, retry script and clock are
  // shared by pointer, so they all report to the same harness. Options are read here, so changes
  // made after `start` have no effect on the running operation.
  api::RuntimePlugins plugins() const {
    ozm_tolvek_types::Layer layer("test operation");
    layer.store_put(api::SharedRequestSerializer::make<Serializer>());
    layer.store_put(api::SharedResponseDeserializer::make<Deserializer>());
    layer.store_put(api::AuthSchemeOptionResolverParams::make(TestInput{"params"}));
    if (!opts.legacy_auth_order) layer.store_put(orch::auth::IdentityBeforeEndpoint{});
    layer.store_put(opts.timeouts);
    api::RuntimeComponentsBuilder b("test operation");
    b.set_auth_scheme_option_resolver(
         api::SharedAuthSchemeOptionResolver::make<api::StaticAuthSchemeOptionResolver>(
             std::vector<api::AuthSchemeId>{kTestScheme}))
        .set_endpoint_resolver(opts.endpoint_resolver.value_or(
            api::SharedEndpointResolver::make<orch::endpoints::StaticUriEndpointResolver>(
                "http://127.0.0.1:9")))
        .set_identity_cache(orch::auth::no_identity_cache())
        .set_identity_resolver(kTestScheme, api::SharedIdentityResolver::make<TestIdentity>())
        .push_auth_scheme(api::SharedAuthScheme::make<TestScheme>())
        .set_retry_strategy(api::SharedRetryStrategy::make<ScriptedRetry>(retry))
        .push_interceptor(api::SharedInterceptor(RecordingInterceptor(log, opts.fail_hooks)));
    if (opts.with_http_client)
      b.set_http_client(api::SharedHttpClient::make<ScriptedClient>(script));
    // Sleeps use the harness clock, so waits such as timeouts end only when a test advances it.
    if (opts.with_sleep)
      b.set_sleep_impl(ozm_tolvek_async::SharedAsyncSleep(
          std::make_shared<ozm_tolvek_async::ManualSleep>(clock)));
    auto plugins = api::RuntimePlugins{}.with_operation_plugin(
        api::SharedRuntimePlugin(api::StaticRuntimePlugin{}
                                     .with_config(ozm_tolvek_types::freeze(std::move(layer)))
                                     .with_runtime_components(std::move(b))));
    for (const auto& p : opts.extra_plugins) (void)std::move(plugins).with_operation_plugin(p);
    return plugins;
  }

  using ContextResult = std::expected<api::InterceptorContext, api::OperationSdkError>;

  // Starts the operation; `advance` moves the clock and lets it go on.
  void start(orch::StopPoint stop = orch::StopPoint::NoStop) {
    // Kept as a member because `run` holds it by reference long after `start` returns. Calling
    // `start` again replaces it, so the earlier operation must be done first.
    plugins_.emplace(plugins());
    boost::asio::co_spawn(
        io, run(*plugins_, stop, result, ozm_tolvek_types::TypeErasedBox::make(TestInput{"hi"})),
        [](std::exception_ptr e) {
          // Rethrowing in the completion handler carries the exception out of `io.poll()`, and so
          // out of `start` or `advance` into the test.
          if (e) std::rethrow_exception(e);
        });
    settle();
  }
  // Takes the plugins and the output slot by reference, so both must outlive the coroutine; the
  // input is by value and moves into its frame.
  static ozm_tolvek_async::Future<void> run(const api::RuntimePlugins& plugins,
                                            orch::StopPoint stop, std::optional<ContextResult>& out,
                                            api::Input input) {
    auto op = orch::invoke_with_stop_point("Test", "Op", std::move(input), plugins, stop);
    auto r = co_await std::move(op);
    // Set only once the operation has ended, with either outcome; `done()` relies on this.
    out.emplace(std::move(r));
  }
  // The clock jumps first and the waiting code runs afterwards. If a 1s wait is followed by
  // another, `advance(2s)` ends the first, but the second starts at 2s and needs a further advance
  // to reach 3s.
  void advance(std::chrono::nanoseconds d) {
    clock->advance(d);
    settle();
  }
  void settle() {
    // While the operation waits on the manual clock, the io_context may have no work and be
    // stopped; without the restart, the poll would do nothing.
    io.restart();
    io.poll();
  }
  bool done() const { return result.has_value(); }

  Options opts;
  std::shared_ptr<Log> log = std::make_shared<Log>();
  // Must stay above `script`: members are initialised in declaration order, and `clocked_script`
  // is given this clock.
  std::shared_ptr<ozm_tolvek_async::ManualTimeSource> clock =
      std::make_shared<ozm_tolvek_async::ManualTimeSource>(ozm_tolvek_async::SystemTime{});
  std::shared_ptr<Script> script = clocked_script(clock);
  std::shared_ptr<RetryScript> retry = std::make_shared<RetryScript>();
  boost::asio::io_context io;
  std::optional<api::RuntimePlugins> plugins_;
  std::optional<ContextResult> result;
};

// The variant's name of an operation error.
inline std::string variant_name(const api::OperationSdkError& e) {
  // Indexed by the variant's position, so the order must match its alternatives: index 0 gives
  // "ConstructionFailure" and index 4 "ServiceError".
  static const char* names[] = {"ConstructionFailure", "TimeoutError", "DispatchFailure",
                                "ResponseError", "ServiceError"};
  return names[e.variant().index()];
}

}  // namespace orch_kit
