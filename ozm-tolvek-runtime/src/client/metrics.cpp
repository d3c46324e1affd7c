/*
 * Measures how long a client call and its attempts take and records both in seconds into
 * histograms. The plugin contributes two halves: a config layer with the histograms and the
 * optional service and operation names, and an interceptor that reads the clock. The interceptor
 * keeps its start times and attempt count in the bag's interceptor state, so the hook before
 * execution has to run ahead of the others. When a piece is missing at recording time, the
 * measurement is dropped and the call goes on.
 */
#include "ozm_tolvek_runtime/client/metrics.h"

#include "ozm_tolvek_types/invariant.h"

namespace ozm_tolvek_runtime::client::metrics {

namespace api = ozm_tolvek_runtime_api;
namespace obs = ozm_tolvek_runtime::observability;
using ozm_tolvek_async::SystemTime;
using ozm_tolvek_types::ConfigBag;
using ozm_tolvek_types::DebugWriter;

namespace {

void debug_time(DebugWriter& w, SystemTime t) {
  w.raw("SystemTime(").raw(ozm_tolvek_types::duration_text(t.time_since_epoch())).raw(")");
}

void debug_histogram(DebugWriter& w, const obs::SharedHistogram& h) {
  if (h)
    h->debug(w);
  else
    w.raw("None");
}

std::optional<obs::Attributes> attributes_from(const ConfigBag& bag) {
  const auto* m = bag.load<api::Metadata>();
  if (!m) return std::nullopt;
  obs::Attributes a;
  a.set("rpc.service", m->service);
  a.set("rpc.method", m->operation);
  return a;
}

MeasurementsContainer& measurements(ConfigBag& bag) {
  // A missing entry means the hooks ran out of order, so it goes to `invariant` and not back as a
  // hook error.
  auto* m = bag.interceptor_state().load_mut<MeasurementsContainer>();
  if (!m) ozm_tolvek_types::invariant("set in `read_before_execution`");
  return *m;
}

// Seconds with nanosecond resolution; nullopt for a clock that went back.
std::optional<double> seconds_since(SystemTime start, SystemTime now) {
  // A gap of 1,500,000,000 ns gives 1.5. Equal times give 0.0, which callers still record, because
  // they test whether a value is present and not whether it is zero.
  if (now < start) return std::nullopt;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count();
  return static_cast<double>(ns) / 1e9;
}

}  // namespace

void MeasurementsContainer::debug(DebugWriter& w) const {
  w.raw("MeasurementsContainer { call_start: ");
  debug_time(w, call_start);
  w.raw(", attempts: ").raw(std::to_string(attempts)).raw(", attempt_start: ");
  debug_time(w, attempt_start);
  w.raw(" }");
}

void OperationTelemetry::debug(DebugWriter& w) const {
  w.raw("OperationTelemetry { operation_duration: ");
  debug_histogram(w, operation_duration);
  w.raw(", attempt_duration: ");
  debug_histogram(w, attempt_duration);
  w.raw(" }");
}

void MetricsInterceptor::debug(DebugWriter& w) const {
  w.raw("MetricsInterceptor { time_source: ");
  time_source_.debug(w);
  w.raw(" }");
}

api::HookResult MetricsInterceptor::read_before_execution(api::BeforeSerializationRef,
                                                          ConfigBag& bag) const {
  // The attempt start is only a placeholder until `read_before_attempt` sets it.
  bag.interceptor_state().store_put(MeasurementsContainer{time_source_.now(), 0, SystemTime{}});
  return {};
}

api::HookResult MetricsInterceptor::read_before_attempt(api::BeforeTransmitRef, const RC&,
                                                        ConfigBag& bag) const {
  auto& m = measurements(bag);
  // Counting at the start makes the first attempt number 1. The start time is overwritten for each
  // attempt, so a wait between two attempts is in neither one's duration, though it is in the
  // call's.
  ++m.attempts;
  m.attempt_start = time_source_.now();
  return {};
}

api::HookResult MetricsInterceptor::read_after_attempt(api::FinalizerRef, const RC&,
                                                       ConfigBag& bag) const {
  const auto& m = measurements(bag);
  auto seconds = seconds_since(m.attempt_start, time_source_.now());
  auto attributes = attributes_from(bag);
  const auto* telemetry = bag.load<OperationTelemetry>();
  // No telemetry: the provider could not be read when the client was built.
  if (!seconds || !attributes || !telemetry) return {};
  // Only the attempt histogram gets this attribute; the attributes are built afresh for each
  // record, so it does not leak into the call's.
  attributes->set("attempt", static_cast<std::int64_t>(m.attempts));
  telemetry->attempt_duration->record(*seconds, &*attributes, nullptr);
  return {};
}

api::HookResult MetricsInterceptor::read_after_execution(api::FinalizerRef, const RC&,
                                                         ConfigBag& bag) const {
  const auto& m = measurements(bag);
  auto seconds = seconds_since(m.call_start, time_source_.now());
  auto attributes = attributes_from(bag);
  const auto* telemetry = bag.load<OperationTelemetry>();
  if (!seconds || !attributes || !telemetry) return {};
  telemetry->operation_duration->record(*seconds, &*attributes, nullptr);
  return {};
}

// Both histograms are set before the telemetry is stored, which is why the hooks use them
// unchecked once they have found the entry.
ozm_tolvek_types::FrozenLayer metrics_layer(const obs::TelemetryProvider& provider,
                                            std::string_view scope,
                                            const std::optional<api::Metadata>& metadata) {
  auto meter = provider.meter_provider().get_meter(scope, nullptr);
  OperationTelemetry t;
  t.operation_duration = meter->create_histogram(
      {"tolvek.client.call.duration",
       "Overall call duration (including retries and time to send or receive request and "
       "response body)",
       "s"});
  t.attempt_duration = meter->create_histogram(
      {"tolvek.client.call.attempt.duration",
       "The time it takes to connect to the service, send the request, and get back HTTP status "
       "code and headers (including time queued waiting to be sent)",
       "s"});
  ozm_tolvek_types::Layer layer("Metrics");
  layer.store_put(std::move(t));
  // Unless metadata reaches the bag some other way, leaving it out here means the hooks record
  // nothing.
  if (metadata) layer.store_put(*metadata);
  return ozm_tolvek_types::freeze(std::move(layer));
}

void MetricsRuntimePlugin::debug(DebugWriter& w) const {
  w.raw("MetricsRuntimePlugin { scope: ").quoted(scope_).raw(", time_source: ");
  time_source_.debug(w);
  w.raw(", metadata: ").value(metadata_).raw(" }");
}

std::optional<ozm_tolvek_types::FrozenLayer> MetricsRuntimePlugin::config() const {
  auto provider = obs::get_telemetry_provider();
  // The interceptor is registered by `runtime_components` regardless; without this layer its
  // recording hooks return early.
  if (!provider) return std::nullopt;
  return metrics_layer(**provider, scope_, metadata_);
}

api::ComponentsRef MetricsRuntimePlugin::runtime_components(
    const api::RuntimeComponentsBuilder&) const {
  api::RuntimeComponentsBuilder b("Metrics");
  b.push_interceptor(api::SharedInterceptor(MetricsInterceptor(time_source_)));
  return api::ComponentsRef(std::move(b));
}

std::expected<MetricsRuntimePlugin, ozm_tolvek_types::BoxError> MetricsRuntimePluginBuilder::build()
    const {
  if (!scope_)
    return std::unexpected(
        ozm_tolvek_types::BoxError::text("Scope is required for MetricsRuntimePlugin."));
  // The default time source is obtained even when one was set, since the argument of `value_or` is
  // evaluated first.
  return MetricsRuntimePlugin(
      *scope_, time_source_.value_or(ozm_tolvek_async::default_time_source()), metadata_);
}

}  // namespace ozm_tolvek_runtime::client::metrics
