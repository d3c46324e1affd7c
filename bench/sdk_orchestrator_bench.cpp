// One SDK operation through the orchestrator: five interceptors, a JSON
// request and response, no auth, against an in-process connector that
// answers a canned 200. Time and heap allocations per operation, with
// events off and with a TRACE sink that formats every field.
//
//   sdk_orchestrator_bench --ops=500   # that many operations alone, events
//                                      # off, for a profiler
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "ozm_tolvek_json/json.h"
#include "ozm_tolvek_runtime/client/orchestrator.h"
#include "ozm_tolvek_runtime/client/orchestrator/auth.h"
#include "ozm_tolvek_runtime/client/orchestrator/endpoints.h"
#include "ozm_tolvek_types/event.h"
#include "sdk_request.h"
#include "support/counting_new.h"

namespace {

namespace api = ozm_tolvek_runtime_api;
namespace orch = ozm_tolvek_runtime::client::orchestrator;
namespace json = ozm_tolvek_json;
using ozm_tolvek_types::BoxError;
using ozm_tolvek_types::DebugWriter;

struct TokenInput {
  std::string client_id;
  std::string device_code;
  void debug(DebugWriter& w) const {
    w.record("TokenInput").field("client_id", client_id).field("device_code", device_code).finish();
  }
};
// The debug form writes only the token type, so the access token does not reach formatted output.
struct TokenOutput {
  std::string access_token;
  std::string token_type;
  void debug(DebugWriter& w) const {
    w.record("TokenOutput").field("token_type", token_type).finish();
  }
};

class Serializer final : public api::RequestSerializer {
 public:
  void debug(DebugWriter& w) const override { w.raw("Serializer"); }
  // The input arrives type-erased and has to hold a TokenInput; any other type ends the operation
  // with an error. The request gets only the path, and the host comes from the endpoint resolver.
  api::Result<api::Request> serialize_input(api::Input input, api::ConfigBag&) const override {
    auto in = std::move(input).downcast<TokenInput>();
    if (!in) return std::unexpected(BoxError::text("wrong input"));
    return sdk_bench::token_request("/token",
                                    ozm_tolvek_types::SdkBody::from_string(
                                        sdk_bench::token_body(in->client_id, in->device_code)));
  }
};

// Walks the body's tokens, remembers the latest key and copies the two string values it wants.
// Unknown keys are passed over, and a field that does not occur stays empty, which one() then sees
// as a wrong token.
class Deserializer final : public api::ResponseDeserializer {
 public:
  void debug(DebugWriter& w) const override { w.raw("Deserializer"); }
  api::OutputOrError deserialize_nonstreaming(const api::Response& r) const override {
    // A body that is not held in memory has no bytes to offer and is read as empty text.
    std::string_view body = r.body.bytes().value_or("");
    TokenOutput out;
    auto it = json::json_token_iter(body);
    std::string key;
    while (true) {
      auto t = json::json_token_iter_next(it);
      if (!t) return std::unexpected(api::OrchestratorError::other(BoxError(std::move(t).error())));
      // An empty token marks the end of the input; errors were returned just above.
      if (!*t) break;
      // The key is kept as written, without unescaping, which is enough for plain names such as
      // these.
      if ((*t)->kind == json::JsonTokenKind::ObjectKey) key = (*t)->str.text;
      // For the canned answer, expiresIn becomes the key but 3600 is a number and is skipped here;
      // tokenType then replaces the key before its own value arrives.
      if ((*t)->kind != json::JsonTokenKind::ValueString) continue;
      auto text = json::escaped_str_unescape((*t)->str);
      if (!text) return std::unexpected(api::OrchestratorError::other(BoxError::text("escape")));
      // Copied because the view refers to the body or to the local text, and the output outlives
      // both.
      if (key == "accessToken") out.access_token = std::string(text->view());
      if (key == "tokenType") out.token_type = std::string(text->view());
    }
    return ozm_tolvek_types::TypeErasedBox::make(std::move(out));
  }
};

class Canned final : public api::HttpConnector {
 public:
  void debug(DebugWriter& w) const override { w.raw("Canned"); }
  // The response is ready at once, so no socket or timer wait enters the timing. It is built anew
  // on each call, and its allocations are therefore part of the count per operation.
  ozm_tolvek_async::NowOrLater<api::ConnectorResult> call(api::Request) const override {
    api::Response r;
    r.status = *api::status_code_try_from(200);
    r.headers.append("content-type", "application/json");
    r.body = ozm_tolvek_types::SdkBody::from_string(
        "{\"accessToken\":\"aoa-token-value\",\"expiresIn\":3600,\"tokenType\":\"Bearer\"}");
    return ozm_tolvek_async::NowOrLater<api::ConnectorResult>::ready(std::move(r));
  }
};
// Ignores the settings and components it is given and makes a new Canned for each request for a
// connector.
class CannedClient final : public api::HttpClient {
 public:
  void debug(DebugWriter& w) const override { w.raw("CannedClient"); }
  api::SharedHttpConnector http_connector(const api::HttpConnectorSettings&,
                                          const api::RuntimeComponents&) const override {
    return api::SharedHttpConnector::make<Canned>();
  }
};

// Lets the first attempt go ahead and refuses any further one, so an operation is exactly one
// attempt and a failure is not hidden behind a retry.
class OneAttempt final : public api::RetryStrategy {
 public:
  void debug(DebugWriter& w) const override { w.raw("OneAttempt"); }
  api::Result<api::AttemptDecision> should_attempt_initial_request(
      const api::RuntimeComponents&, const api::ConfigBag&) const override {
    return api::AttemptDecision::proceed();
  }
  api::Result<api::AttemptDecision> should_attempt_retry(const api::InterceptorContext&,
                                                         const api::RuntimeComponents&,
                                                         const api::ConfigBag&) const override {
    return api::AttemptDecision::stop();
  }
};

// Reads what its hooks' phases offer, as user interceptors do.
template <int N>
class Looking final : public api::Interceptor {
 public:
  void debug(DebugWriter& w) const override { w.raw("Looking"); }
  std::string_view name() const override { return "Looking"; }
  api::HookResult read_before_execution(api::BeforeSerializationRef,
                                        api::ConfigBag& bag) const override {
    // Instance 0 alone stores the endpoint resolver's parameters, and they are empty because the
    // endpoint is a fixed URI. It happens in each operation, as the interceptor state is written
    // through the bag passed in.
    if constexpr (N == 0)
      bag.interceptor_state().store_put(ozm_tolvek_types::EndpointResolverParams::empty());
    return {};
  }
  api::HookResult modify_before_transmit(api::BeforeTransmitMut c, const RC&,
                                         api::ConfigBag&) const override {
    // Instance 1 alone changes the request; in the other four this hook compiles to an empty body.
    if constexpr (N == 1) c.request().headers.insert("x-trace", "1");
    return {};
  }
  api::HookResult read_after_transmit(api::BeforeDeserializationRef c, const RC&,
                                      api::ConfigBag&) const override {
    // An error from a read hook is a result like any other, so a status outside the success range
    // is reported as a failure by each instance.
    if (!c.response().status.is_success()) return std::unexpected(BoxError::text("status"));
    return {};
  }
};

// Settings and shared serializers go into the config layer, and components such as the resolvers,
// client and interceptors go into the builder; one operation plugin carries both. The callers
// build this once and pass it by reference to every operation, so its cost stays out of the
// figures.
api::RuntimePlugins operation_plugins() {
  ozm_tolvek_types::Layer layer("CreateToken");
  layer.store_put(api::SharedRequestSerializer::make<Serializer>());
  layer.store_put(api::SharedResponseDeserializer::make<Deserializer>());
  layer.store_put(api::AuthSchemeOptionResolverParams::make(std::string("CreateToken")));
  layer.store_put(orch::auth::IdentityBeforeEndpoint{});
  // No timeouts apply, so the operation is measured without them.
  layer.store_put(ozm_tolvek_types::TimeoutConfig::all_disabled());
  api::RuntimeComponentsBuilder b("CreateToken");
  // No-auth is the only scheme offered, so the operation is left with no other choice.
  b.set_auth_scheme_option_resolver(
       api::SharedAuthSchemeOptionResolver::make<api::StaticAuthSchemeOptionResolver>(
           std::vector<api::AuthSchemeId>{orch::auth::kNoAuthSchemeId}))
      .set_endpoint_resolver(
          api::SharedEndpointResolver::make<orch::endpoints::StaticUriEndpointResolver>(
              "https://oidc.eu-west-1.morvane.example"))
      .set_identity_cache(orch::auth::no_identity_cache())
      .set_retry_strategy(api::SharedRetryStrategy::make<OneAttempt>())
      .set_http_client(api::SharedHttpClient::make<CannedClient>())
      .push_interceptor(api::SharedInterceptor(Looking<0>{}))
      .push_interceptor(api::SharedInterceptor(Looking<1>{}))
      .push_interceptor(api::SharedInterceptor(Looking<2>{}))
      .push_interceptor(api::SharedInterceptor(Looking<3>{}))
      .push_interceptor(api::SharedInterceptor(Looking<4>{}));
  return api::RuntimePlugins{}
      .with_client_plugin(api::SharedRuntimePlugin(orch::auth::no_auth_runtime_plugin_new()))
      .with_operation_plugin(
          api::SharedRuntimePlugin(api::StaticRuntimePlugin{}
                                       .with_config(ozm_tolvek_types::freeze(std::move(layer)))
                                       .with_runtime_components(std::move(b))));
}

// Takes every event and drops it once its fields are formatted.
class DiscardingSink final : public ozm_tolvek_types::EventSink {
 public:
  // Accepts every level and target, so no event is filtered out before its fields are made.
  bool enabled(ozm_tolvek_types::Level, std::string_view) const override { return true; }
  void record(const ozm_tolvek_types::EventRecord& e) override {
    benchmark::DoNotOptimize(e.fields.size());
  }
};

// Both parameters are references held across a suspension, so plugins and ok must live until the
// coroutine ends. The callers see to that by running the context to its end before they read ok.
ozm_tolvek_async::Future<void> one(const api::RuntimePlugins& plugins, bool& ok) {
  auto op =
      orch::invoke("SSO OIDC", "CreateToken",
                   ozm_tolvek_types::TypeErasedBox::make(TokenInput{
                       std::string(sdk_bench::kClientId), std::string(sdk_bench::kDeviceCode)}),
                   plugins);
  auto out = co_await std::move(op);
  // The result is tested first, because only a successful one holds the TokenOutput made by
  // Deserializer.
  ok = out && out->downcast_ref<TokenOutput>()->access_token == "aoa-token-value";
}

void BM_Operation(benchmark::State& state) {
  const bool trace = state.range(0) != 0;
  DiscardingSink sink;
  // A null sink turns events off. The earlier sink is kept so that it can be put back.
  auto* previous = ozm_tolvek_types::install_event_sink(trace ? &sink : nullptr);
  auto plugins = operation_plugins();
  boost::asio::io_context io;
  long allocations = 0;
  bool ok = false;
  for (auto _ : state) {
    // Counted inside the loop, so spawning the coroutine and running the context belong to the
    // operation's figure, while building the plugins does not.
    long before = testsupport::allocations();
    boost::asio::co_spawn(io, one(plugins, ok), [](std::exception_ptr e) {
      // Rethrowing from the completion handler carries the exception out of io.run(); otherwise it
      // would be lost and ok would keep the value of the previous iteration.
      if (e) std::rethrow_exception(e);
    });
    io.run();
    // run() leaves the context stopped once it is out of work, and the next iteration's run()
    // would return without doing anything.
    io.restart();
    allocations += testsupport::allocations() - before;
    if (!ok) {
      state.SkipWithError("the operation failed");
      // Leaves the loop rather than the function, so the sink is still put back below.
      break;
    }
  }
  // The sink is a local, so it must be uninstalled before this function returns.
  ozm_tolvek_types::install_event_sink(previous);
  // kAvgIterations divides the sum by the iteration count when the result is reported.
  state.counters["allocs/op"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  state.SetLabel(trace ? "TRACE on" : "events off");
}
BENCHMARK(BM_Operation)->Arg(0)->Arg(1);

// Keeps what the closing note reports.
class NoteReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Takes plain iteration runs only, without aggregates or failed ones. The label set by
    // BM_Operation is the key, so with repetitions the last run replaces the earlier ones. A
    // benchmark added to this program has to set allocs/op too, since at() throws when the counter
    // is absent.
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred)
        rows_[r.report_label] = {r.GetAdjustedRealTime(), r.counters.at("allocs/op").value};
    ConsoleReporter::ReportRuns(runs);
  }
  void note() const {
    // The map is ordered by label, and capitals sort first, so "TRACE on" is printed before
    // "events off".
    for (const auto& [label, row] : rows_)
      std::printf("orchestrator, %s: %.0f ns and %.0f allocations per operation\n", label.c_str(),
                  row.first, row.second);
  }

 private:
  std::map<std::string, std::pair<double, double>> rows_;
};

// A fixed number of operations outside the timing loop, so a profiler's
// count divides by a known figure.
int fixed_run(long n) {
  auto plugins = operation_plugins();
  boost::asio::io_context io;
  bool ok = false;
  // Read after the plugins and the context exist, so only the operations themselves are counted.
  const long before = testsupport::allocations();
  for (long i = 0; i < n; ++i) {
    boost::asio::co_spawn(io, one(plugins, ok), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
    io.run();
    io.restart();
    if (!ok) {
      std::fprintf(stderr, "the operation failed\n");
      return 1;
    }
  }
  std::printf("orchestrator: %.1f allocations per operation over %ld\n",
              static_cast<double>(testsupport::allocations() - before) / n, n);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Only accepted as the sole argument; 6 is the length of "--ops=", so "--ops=500" passes 500.
  // Anything else goes to the benchmark library.
  if (argc == 2 && std::string_view(argv[1]).starts_with("--ops="))
    return fixed_run(std::atol(argv[1] + 6));
  benchmark::Initialize(&argc, argv);
  // Initialize takes out the flags it knows, so whatever remains is a mistake and ends the program
  // before anything runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  NoteReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The rows are filled while the benchmarks run, so the note can only come after them.
  reporter.note();
  benchmark::Shutdown();
  return 0;
}
