/*
 * Holds the process-wide telemetry provider and the Noop meters it starts out with. Code can
 * always fetch a provider and create instruments, whether or not set_telemetry_provider has been
 * called. One mutex guards the swap and the read of the shared pointer.
 */
#include "ozm_tolvek_runtime/observability.h"

#include <mutex>

namespace ozm_tolvek_runtime::observability {

void debug_fmt(DebugWriter& w, const AttributeValue& v) {
  // std::get throws on a type mismatch, so a further alternative in the variant would need its own
  // branch here.
  if (const auto* i = std::get_if<std::int64_t>(&v))
    w.tuple("I64").field(*i).finish();
  else
    w.tuple("String").field(std::get<std::string>(v)).finish();
}

void Attributes::debug(DebugWriter& w) const {
  w.raw("Attributes { attrs: {");
  bool first = true;
  for (const auto& [k, v] : map_) {
    w.raw(first ? "" : ", ").quoted(k).raw(": ");
    debug_fmt(w, v);
    first = false;
  }
  w.raw("} }");
}

// Each number type has its own specialization because the text names the type.
template <>
void NoopAsyncMeasurement<double>::debug(DebugWriter& w) const {
  w.raw("NoopAsyncMeasurement(float64)");
}
template <>
void NoopAsyncMeasurement<std::int64_t>::debug(DebugWriter& w) const {
  w.raw("NoopAsyncMeasurement(int64)");
}
template <>
void NoopAsyncMeasurement<std::uint64_t>::debug(DebugWriter& w) const {
  w.raw("NoopAsyncMeasurement(uint64)");
}

// The create methods ignore their builder and return a new instrument on every call.
SharedAsyncMeasurement<double> NoopMeter::create_gauge(InstrumentBuilder) const {
  return std::make_shared<NoopAsyncMeasurement<double>>();
}
SharedUpDownCounter NoopMeter::create_up_down_counter(InstrumentBuilder) const {
  return std::make_shared<NoopUpDownCounter>();
}
SharedAsyncMeasurement<std::int64_t> NoopMeter::create_async_up_down_counter(
    InstrumentBuilder) const {
  return std::make_shared<NoopAsyncMeasurement<std::int64_t>>();
}
SharedMonotonicCounter NoopMeter::create_monotonic_counter(InstrumentBuilder) const {
  return std::make_shared<NoopMonotonicCounter>();
}
SharedAsyncMeasurement<std::uint64_t> NoopMeter::create_async_monotonic_counter(
    InstrumentBuilder) const {
  return std::make_shared<NoopAsyncMeasurement<std::uint64_t>>();
}
SharedHistogram NoopMeter::create_histogram(InstrumentBuilder) const {
  return std::make_shared<NoopHistogram>();
}

// Neither argument is looked at, so a null attributes pointer is fine.
SharedMeter NoopMeterProvider::get_meter(std::string_view, const Attributes*) const {
  return std::make_shared<NoopMeter>();
}

void TelemetryProvider::debug(DebugWriter& w) const {
  w.raw("TelemetryProvider { meter_provider: ");
  meter_provider_->debug(w);
  w.raw(" }");
}

void GlobalTelemetryProviderError::display(std::string& out) const {
  out += "GlobalTelemetryProviderError: ";
  out += reason_;
}

void GlobalTelemetryProviderError::debug(DebugWriter& w) const {
  w.record("GlobalTelemetryProviderError").field("reason", reason_).finish();
}

namespace {
struct GlobalProvider {
  // Guards the pointer only. The provider behind it is const and is used by callers without this
  // lock.
  std::mutex lock;
  std::shared_ptr<const TelemetryProvider> provider =
      std::make_shared<const TelemetryProvider>(std::make_shared<const NoopMeterProvider>());
};
GlobalProvider& global_provider() {
  // Built on first use, so it is ready even for callers that run during static initialisation.
  static GlobalProvider g;
  return g;
}
}  // namespace

std::expected<std::shared_ptr<const TelemetryProvider>, GlobalTelemetryProviderError>
get_telemetry_provider() {
  // Nothing can leave the lock unusable, so the error is never returned.
  auto& g = global_provider();
  std::lock_guard hold(g.lock);
  // Returns a copy of the shared pointer, which keeps the provider alive for the caller even if
  // another one is set meanwhile.
  return g.provider;
}

void set_telemetry_provider(std::shared_ptr<const TelemetryProvider> provider) {
  auto& g = global_provider();
  std::lock_guard hold(g.lock);
  // Callers that fetched the old provider go on using it. If this was its last reference it is
  // destroyed here with the lock held, so its destructor must not call back into these functions.
  g.provider = std::move(provider);
}

}  // namespace ozm_tolvek_runtime::observability
