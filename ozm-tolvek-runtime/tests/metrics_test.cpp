// Call metrics: the histograms the plugin asks for, what the interceptor
// records over a retried operation, and the no-op provider.
#include <gtest/gtest.h>

#include "kit.h"
#include "min_components.h"
#include "ozm_tolvek_runtime/client/metrics.h"

namespace metrics_probe {

namespace api = ozm_tolvek_runtime_api;
namespace obs = ozm_tolvek_runtime::observability;
using namespace ozm_tolvek_runtime::client::metrics;
using namespace std::chrono_literals;

// The tests watch call metrics through histograms that append each value, with its instrument name
// and attributes, to one shared list, so the order of the list is the order of recording. The
// meter and provider around them also keep the builders and scopes they were asked for. One test
// checks what the metrics layer requests, one runs a retried operation in the orchestrator
// harness, and one calls the interceptor's hooks by hand with a clock that can go back. The last
// covers the plugin builder and the no-op provider.
struct Recorded {
  std::string instrument;
  double value;
  obs::Attributes attributes;
};
using Records = std::vector<Recorded>;

class RecordingHistogram final : public obs::Histogram {
 public:
  RecordingHistogram(std::string name, std::shared_ptr<Records> out)
      : name_(std::move(name)), out_(std::move(out)) {}
  void debug(obs::DebugWriter& w) const override { w.raw("RecordingHistogram"); }
  void record(double v, const obs::Attributes* a, const obs::Context* c) const override {
    // The interceptor is expected to record without a context.
    EXPECT_EQ(c, nullptr);
    // The attributes are copied, so the list does not depend on the caller keeping them alive; a
    // null pointer is stored as an empty set.
    out_->push_back({name_, v, a ? *a : obs::Attributes{}});
  }

 private:
  std::string name_;
  std::shared_ptr<Records> out_;
};

// Hands out recording histograms and notes what was asked for.
class RecordingMeter final : public obs::Meter {
 public:
  explicit RecordingMeter(std::shared_ptr<Records> out) : out_(std::move(out)) {}
  void debug(obs::DebugWriter& w) const override { w.raw("RecordingMeter"); }
  // Histograms are what these tests record through. The other instruments come back as null
  // handles, so code that used one would need a recording version here first.
  obs::SharedAsyncMeasurement<double> create_gauge(obs::InstrumentBuilder) const override {
    return nullptr;
  }
  obs::SharedUpDownCounter create_up_down_counter(obs::InstrumentBuilder) const override {
    return nullptr;
  }
  obs::SharedAsyncMeasurement<std::int64_t> create_async_up_down_counter(
      obs::InstrumentBuilder) const override {
    return nullptr;
  }
  obs::SharedMonotonicCounter create_monotonic_counter(obs::InstrumentBuilder) const override {
    return nullptr;
  }
  obs::SharedAsyncMeasurement<std::uint64_t> create_async_monotonic_counter(
      obs::InstrumentBuilder) const override {
    return nullptr;
  }
  obs::SharedHistogram create_histogram(obs::InstrumentBuilder b) const override {
    // The whole builder is kept, because the histogram takes just the name and the units and
    // description would otherwise be lost to the test.
    builders.push_back(b);
    return std::make_shared<RecordingHistogram>(b.name, out_);
  }
  // Mutable because the create methods are const in the interface.
  mutable std::vector<obs::InstrumentBuilder> builders;

 private:
  std::shared_ptr<Records> out_;
};

class RecordingProvider final : public obs::MeterProvider {
 public:
  explicit RecordingProvider(std::shared_ptr<RecordingMeter> m) : m_(std::move(m)) {}
  void debug(obs::DebugWriter& w) const override { w.raw("RecordingProvider"); }
  obs::SharedMeter get_meter(std::string_view scope, const obs::Attributes* a) const override {
    // Each request adds an entry, even for a scope seen before, so the list also shows how often a
    // meter was asked for.
    scopes.emplace_back(scope);
    EXPECT_EQ(a, nullptr);
    return m_;
  }
  mutable std::vector<std::string> scopes;

 private:
  std::shared_ptr<RecordingMeter> m_;
};

obs::Attributes attrs(std::initializer_list<std::pair<const char*, obs::AttributeValue>> kv) {
  obs::Attributes a;
  for (const auto& [k, v] : kv) a.set(k, v);
  return a;
}

// A clock a test sets by hand, backwards too.
class SetClock final : public ozm_tolvek_async::TimeSource {
 public:
  void debug(obs::DebugWriter& w) const override { w.raw("SetClock"); }
  ozm_tolvek_async::SystemTime now() const override { return t; }
  // Starts 100s past the epoch, which leaves room to step back.
  ozm_tolvek_async::SystemTime t = ozm_tolvek_async::SystemTime{} + 100s;
};

}  // namespace metrics_probe

using namespace metrics_probe;

TEST(Metrics, TheTwoHistogramsTheirUnitsAndDescriptions) {
  auto records = std::make_shared<Records>();
  auto meter = std::make_shared<RecordingMeter>(records);
  obs::TelemetryProvider provider(std::make_shared<RecordingProvider>(meter));
  // Building the layer already creates both histograms, so the meter has seen their builders
  // before any operation runs.
  auto layer = metrics_layer(provider, "ozm-sdk-sts", api::Metadata{"AssumeRole", "STS"});
  EXPECT_EQ(layer->name(), "Metrics");
  ASSERT_EQ(meter->builders.size(), 2u);
  EXPECT_EQ(meter->builders[0].name, "tolvek.client.call.duration");
  EXPECT_EQ(meter->builders[0].units, "s");
  EXPECT_EQ(meter->builders[0].description,
            "Overall call duration (including retries and time to send or receive request and "
            "response body)");
  EXPECT_EQ(meter->builders[1].name, "tolvek.client.call.attempt.duration");
  EXPECT_EQ(meter->builders[1].units, "s");
  EXPECT_EQ(meter->builders[1].description,
            "The time it takes to connect to the service, send the request, and get back HTTP "
            "status code and headers (including time queued waiting to be sent)");
  const auto& p = dynamic_cast<const RecordingProvider&>(provider.meter_provider());
  // A single entry: one meter is fetched for the scope and serves both histograms.
  EXPECT_EQ(p.scopes, std::vector<std::string>{"ozm-sdk-sts"});
  ozm_tolvek_types::ConfigBag bag;
  // The telemetry and the metadata must both be reachable through the bag, since that is where the
  // interceptor's hooks are given their configuration.
  bag.push_shared_layer(layer);
  ASSERT_NE(bag.load<OperationTelemetry>(), nullptr);
  ASSERT_NE(bag.load<api::Metadata>(), nullptr);
  EXPECT_EQ(bag.load<api::Metadata>()->service, "STS");
}

TEST(Metrics, ARetriedOperationRecordsEachAttemptAndTheCallOnce) {
  using namespace orch_kit;
  auto records = std::make_shared<Records>();
  auto meter = std::make_shared<RecordingMeter>(records);
  Harness h;
  ozm_tolvek_types::Layer layer("metrics under test");
  // The call histogram comes first and the attempt histogram second. Short names stand in for the
  // real ones so that each record shows which of the two was used.
  layer.store_put(OperationTelemetry{meter->create_histogram({"call", {}, {}}),
                                     meter->create_histogram({"attempt", {}, {}})});
  layer.store_put(api::Metadata{"GetThing", "Things"});
  api::RuntimeComponentsBuilder b("metrics under test");
  // The interceptor reads the harness's clock, so the durations follow h.advance and come out
  // exact.
  b.push_interceptor(api::SharedInterceptor(MetricsInterceptor(api::SharedTimeSource(h.clock))));
  h.opts.extra_plugins.push_back(
      api::SharedRuntimePlugin(api::StaticRuntimePlugin{}
                                   .with_config(ozm_tolvek_types::freeze(std::move(layer)))
                                   .with_runtime_components(std::move(b))));
  // The 503 uses up the one planned retry decision and the 200 ends the call. Answers, decisions
  // and plugins must be in place before start.
  h.script->answers = {Step::answer(503), Step::answer(200)};
  h.retry->retries = {api::AttemptDecision::proceed_after_delay(1500ms)};
  h.start();
  // The first attempt is over and the operation is waiting out its 1.5s delay.
  EXPECT_FALSE(h.done());
  h.advance(1500ms);
  ASSERT_TRUE(h.done());
  ASSERT_TRUE(*h.result);
  // Each attempt is recorded as it ends and the call after the last one, which fixes the positions
  // checked below.
  ASSERT_EQ(records->size(), 3u);
  EXPECT_EQ((*records)[0].instrument, "attempt");
  EXPECT_EQ((*records)[0].attributes,
            attrs({{"rpc.service", "Things"}, {"rpc.method", "GetThing"}, {"attempt", 1}}));
  EXPECT_EQ((*records)[1].instrument, "attempt");
  EXPECT_EQ((*records)[1].attributes,
            attrs({{"rpc.service", "Things"}, {"rpc.method", "GetThing"}, {"attempt", 2}}));
  EXPECT_EQ((*records)[2].instrument, "call");
  // The call spans all attempts, so it carries no attempt number.
  EXPECT_EQ((*records)[2].attributes,
            attrs({{"rpc.service", "Things"}, {"rpc.method", "GetThing"}}));
  // The answers take no time on the manual clock, so the whole 1.5s is the retry delay. It counts
  // towards the call but not towards an attempt, which is why the first attempt is 0.
  EXPECT_DOUBLE_EQ((*records)[2].value, 1.5);
  EXPECT_DOUBLE_EQ((*records)[0].value, 0.0);
}

TEST(Metrics, NothingWithoutMetadataOrWhenTheClockWentBack) {
  auto records = std::make_shared<Records>();
  auto meter = std::make_shared<RecordingMeter>(records);
  auto clock = std::make_shared<SetClock>();
  MetricsInterceptor hooks{api::SharedTimeSource(clock)};
  auto components = min_kit::components({});
  api::InterceptorContext ctx(ozm_tolvek_types::TypeErasedBox::make(orch_kit::TestInput{"x"}));
  // The pass without metadata runs the same hooks, which must still succeed while recording
  // nothing.
  for (bool with_metadata : {false, true}) {
    // Each pass gets a fresh bag, because the interceptor keeps its measurements there; the
    // attempt count would otherwise carry over. The clock is not reset, so the second pass begins
    // at 101s.
    ozm_tolvek_types::ConfigBag bag;
    ozm_tolvek_types::Layer layer("client");
    layer.store_put(OperationTelemetry{meter->create_histogram({"call", {}, {}}),
                                       meter->create_histogram({"attempt", {}, {}})});
    if (with_metadata) layer.store_put(api::Metadata{"Op", "Svc"});
    bag.push_layer(std::move(layer));
    // The hooks are called in the order of a real operation. In the first pass the call begins at
    // 100s and the attempt at 102s, and both end at 101s: the attempt lasts -1s and is dropped,
    // while the call lasts 1s.
    ASSERT_TRUE(hooks.read_before_execution(api::BeforeSerializationRef(ctx), bag));
    clock->t += 2s;
    ctx.set_request(api::Request::make("GET", *api::Uri::parse("/")));
    ASSERT_TRUE(hooks.read_before_attempt(api::BeforeTransmitRef(ctx), components, bag));
    clock->t -= 1s;  // before the attempt began, after the call began
    ASSERT_TRUE(hooks.read_after_attempt(api::FinalizerRef(ctx), components, bag));
    ASSERT_TRUE(hooks.read_after_execution(api::FinalizerRef(ctx), components, bag));
    // The attempt is counted even when no duration could be recorded for it.
    EXPECT_EQ(bag.load<MeasurementsContainer>()->attempts, 1u);
  }
  // Only the call of the operation with metadata: its attempt ran backwards.
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ((*records)[0].instrument, "call");
  EXPECT_DOUBLE_EQ((*records)[0].value, 1.0);
}

TEST(Metrics, BuilderPluginAndNoopForms) {
  // A missing scope is reported as an error from build, not as a plugin that fails later.
  auto missing = MetricsRuntimePluginBuilder{}.build();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Scope is required for MetricsRuntimePlugin.");

  auto plugin = MetricsRuntimePluginBuilder{}.with_scope("ozm-sdk-sso").build();
  ASSERT_TRUE(plugin);
  EXPECT_EQ(plugin->order(), api::Order::Overrides);
  // Without a time source of its own the plugin falls back to the system clock, and without
  // metadata it prints None.
  EXPECT_EQ(ozm_tolvek_types::to_debug(*plugin),
            "MetricsRuntimePlugin { scope: \"ozm-sdk-sso\", time_source: SystemTimeSource, "
            "metadata: None }");
  auto layer = plugin->config();
  ASSERT_TRUE(layer);
  ozm_tolvek_types::ConfigBag bag;
  bag.push_shared_layer(*layer);
  ASSERT_NE(bag.load<OperationTelemetry>(), nullptr);
  // No provider was given to the builder, so the histograms come from the global one, which does
  // nothing here.
  EXPECT_EQ(ozm_tolvek_types::to_debug(*bag.load<OperationTelemetry>()),
            "OperationTelemetry { operation_duration: NoopHistogram, attempt_duration: "
            "NoopHistogram }");
  // Metadata is left out of the layer when the builder has none, instead of being stored empty.
  // The interceptor then records nothing unless another layer supplies it.
  EXPECT_EQ(bag.load<api::Metadata>(), nullptr);
  auto components = plugin->runtime_components(api::empty_runtime_components());
  ASSERT_EQ(components.get().interceptors().size(), 1u);
  EXPECT_EQ(components.get().interceptors()[0].value->name(), "MetricsInterceptor");

  auto provider = obs::get_telemetry_provider();
  ASSERT_TRUE(provider);
  // The same pointer comes back both times, so callers share one provider instead of building a
  // new one per call.
  EXPECT_EQ(provider->get(), obs::get_telemetry_provider()->get());  // made once
  EXPECT_EQ(ozm_tolvek_types::to_debug(**provider),
            "TelemetryProvider { meter_provider: NoopMeterProvider }");
  auto meter = (*provider)->meter_provider().get_meter("any", nullptr);
  EXPECT_EQ(ozm_tolvek_types::to_debug(*meter), "NoopMeter");
  // The three asynchronous instruments share one no-op type, told apart by the number type in its
  // debug text.
  EXPECT_EQ(ozm_tolvek_types::to_debug(*meter->create_gauge({"g", {}, {}})),
            "NoopAsyncMeasurement(float64)");
  EXPECT_EQ(ozm_tolvek_types::to_debug(*meter->create_async_up_down_counter({"u", {}, {}})),
            "NoopAsyncMeasurement(int64)");
  EXPECT_EQ(ozm_tolvek_types::to_debug(*meter->create_async_monotonic_counter({"m", {}, {}})),
            "NoopAsyncMeasurement(uint64)");
  EXPECT_EQ(ozm_tolvek_types::to_debug(*meter->create_monotonic_counter({"c", {}, {}})),
            "NoopMonotonicCounter");
  EXPECT_EQ(ozm_tolvek_types::to_debug(*meter->create_up_down_counter({"d", {}, {}})),
            "NoopUpDownCounter");
  obs::GlobalTelemetryProviderError e("Failed to get global TelemetryProvider");
  // The display text names the error type before the reason, while the debug form gives the reason
  // as a quoted field.
  EXPECT_EQ(e.to_string(), "GlobalTelemetryProviderError: Failed to get global TelemetryProvider");
  EXPECT_EQ(ozm_tolvek_types::to_debug(e),
            "GlobalTelemetryProviderError { reason: \"Failed to get global TelemetryProvider\" }");
}
