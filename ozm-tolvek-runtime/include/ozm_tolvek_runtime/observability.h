// The telemetry interfaces the SDK records through, and the process-wide
// provider, whose meters discard everything until one is installed.
//
//   auto provider = get_telemetry_provider();          // shared
//   SharedMeter meter = (*provider)->meter_provider().get_meter("ozm-sdk-sts", nullptr);
//   SharedHistogram h = meter->create_histogram({"tolvek.client.call.duration", "...", "s"});
//   Attributes a;
//   a.set("rpc.service", std::string("STS"));
//   h->record(0.25, &a, nullptr);
//
// Instruments are shared between threads and may record from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ozm_tolvek_types/debug.h"
#include "ozm_tolvek_types/error.h"

namespace ozm_tolvek_runtime::observability {

using ozm_tolvek_types::DebugWriter;

using AttributeValue = std::variant<std::int64_t, std::string>;
void debug_fmt(DebugWriter& w, const AttributeValue& v);

// Entries live in an ordered map, so all() yields keys in ascending order however they were set.
// Equality compares keys and values including the variant's alternative: the integer 1 and the
// string "1" under one key make two sets unequal.
class Attributes {
 public:
  // A repeated key replaces its value: setting "a" to 1 and then to 2 leaves size() at 1 and
  // get("a") pointing at 2.
  void set(std::string key, AttributeValue value) {
    map_.insert_or_assign(std::move(key), std::move(value));
  }
  // Null when the key is absent. Otherwise the pointer aims into the map itself: a later set of
  // another key leaves it valid, a set of the same key changes what it points at, and it must not
  // outlive this object.
  const AttributeValue* get(std::string_view key) const {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
  }
  std::size_t size() const { return map_.size(); }
  const std::map<std::string, AttributeValue, std::less<>>& all() const { return map_; }
  friend bool operator==(const Attributes&, const Attributes&) = default;
  void debug(DebugWriter& w) const;

 private:
  // The transparent std::less<> lets get() search with a string_view without building a
  // std::string; with the default comparator that lookup would not compile.
  std::map<std::string, AttributeValue, std::less<>> map_;
};

// What a recording may be tied to (a trace, for instance); opaque here.
class Context {
 public:
  // Recordings receive a Context by raw pointer and borrow it; the virtual destructor lets an
  // owner delete an implementation through this base.
  virtual ~Context() = default;
};

// An aggregate filled in the order name, description, units. Trailing parts may be omitted and are
// then empty, so reordering the fields would silently swap description and units at
// brace-initialized call sites.
struct InstrumentBuilder {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> units;
};

// Callers hold instruments as pointers to const, so recording is a const method here and in the
// counters. An implementation that accumulates needs mutable or external state, with its own
// synchronization because several threads may record at once.
class Histogram {
 public:
  virtual ~Histogram() = default;
  virtual void debug(DebugWriter& w) const = 0;
  // Either pointer may be null when there is nothing to attach, so an implementation has to test
  // it before reading through it. Both are borrowed from the caller; whatever must be kept after
  // the call has to be copied.
  virtual void record(double value, const Attributes* attributes, const Context* context) const = 0;
};
class MonotonicCounter {
 public:
  virtual ~MonotonicCounter() = default;
  virtual void debug(DebugWriter& w) const = 0;
  // The unsigned amount is what keeps this counter monotonic: a caller cannot express a decrease.
  virtual void add(std::uint64_t value, const Attributes* attributes,
                   const Context* context) const = 0;
};
class UpDownCounter {
 public:
  virtual ~UpDownCounter() = default;
  virtual void debug(DebugWriter& w) const = 0;
  // Signed, unlike the monotonic counter, so one instrument follows a level both ways: add(3)
  // followed by add(-1) describes a net change of 2.
  virtual void add(std::int64_t value, const Attributes* attributes,
                   const Context* context) const = 0;
};
// T follows the instrument kind the Meter creates: double for a gauge, int64 for an up-down
// counter, uint64 for a monotonic counter.
template <typename T>
class AsyncMeasurement {
 public:
  virtual ~AsyncMeasurement() = default;
  virtual void debug(DebugWriter& w) const = 0;
  virtual void record(T value, const Attributes* attributes, const Context* context) const = 0;
  // Const like record, since the shared handles point to const and could not call it otherwise.
  virtual void stop() const = 0;
};

using SharedHistogram = std::shared_ptr<const Histogram>;
using SharedMonotonicCounter = std::shared_ptr<const MonotonicCounter>;
using SharedUpDownCounter = std::shared_ptr<const UpDownCounter>;
template <typename T>
using SharedAsyncMeasurement = std::shared_ptr<const AsyncMeasurement<T>>;

// Makes instruments of each kind and hands them out as shared handles. A new kind added here as a
// pure virtual also needs an override in NoopMeter, or that class becomes abstract and can no
// longer be created.
class Meter {
 public:
  virtual ~Meter() = default;
  virtual void debug(DebugWriter& w) const = 0;
  virtual SharedAsyncMeasurement<double> create_gauge(InstrumentBuilder b) const = 0;
  virtual SharedUpDownCounter create_up_down_counter(InstrumentBuilder b) const = 0;
  virtual SharedAsyncMeasurement<std::int64_t> create_async_up_down_counter(
      InstrumentBuilder b) const = 0;
  virtual SharedMonotonicCounter create_monotonic_counter(InstrumentBuilder b) const = 0;
  virtual SharedAsyncMeasurement<std::uint64_t> create_async_monotonic_counter(
      InstrumentBuilder b) const = 0;
  virtual SharedHistogram create_histogram(InstrumentBuilder b) const = 0;
};
using SharedMeter = std::shared_ptr<const Meter>;

class MeterProvider {
 public:
  virtual ~MeterProvider() = default;
  virtual void debug(DebugWriter& w) const = 0;
  // The scope is only a view, so a meter that keeps the name must copy it. Attributes may be null.
  virtual SharedMeter get_meter(std::string_view scope, const Attributes* attributes) const = 0;
};

// The no-op instruments: every creation drops its builder, every recording
// does nothing.
class NoopHistogram final : public Histogram {
 public:
  void debug(DebugWriter& w) const override { w.raw("NoopHistogram"); }
  void record(double, const Attributes*, const Context*) const override {}
};
class NoopMonotonicCounter final : public MonotonicCounter {
 public:
  void debug(DebugWriter& w) const override { w.raw("NoopMonotonicCounter"); }
  void add(std::uint64_t, const Attributes*, const Context*) const override {}
};
class NoopUpDownCounter final : public UpDownCounter {
 public:
  void debug(DebugWriter& w) const override { w.raw("NoopUpDownCounter"); }
  void add(std::int64_t, const Attributes*, const Context*) const override {}
};
// NoopAsyncMeasurement(float64), (int64), (uint64).
template <typename T>
class NoopAsyncMeasurement final : public AsyncMeasurement<T> {
 public:
  // The text depends on T, so it cannot be a single literal in the class body as in the other
  // no-op instruments.
  void debug(DebugWriter& w) const override;
  void record(T, const Attributes*, const Context*) const override {}
  void stop() const override {}
};
class NoopMeter final : public Meter {
 public:
  void debug(DebugWriter& w) const override { w.raw("NoopMeter"); }
  SharedAsyncMeasurement<double> create_gauge(InstrumentBuilder) const override;
  SharedUpDownCounter create_up_down_counter(InstrumentBuilder) const override;
  SharedAsyncMeasurement<std::int64_t> create_async_up_down_counter(
      InstrumentBuilder) const override;
  SharedMonotonicCounter create_monotonic_counter(InstrumentBuilder) const override;
  SharedAsyncMeasurement<std::uint64_t> create_async_monotonic_counter(
      InstrumentBuilder) const override;
  SharedHistogram create_histogram(InstrumentBuilder) const override;
};
class NoopMeterProvider final : public MeterProvider {
 public:
  void debug(DebugWriter& w) const override { w.raw("NoopMeterProvider"); }
  SharedMeter get_meter(std::string_view, const Attributes*) const override;
};

// Has no setters: telemetry is changed by installing another provider as a whole, so threads that
// still hold the old one keep a consistent object.
class TelemetryProvider {
 public:
  // The pointer must not be null, because meter_provider() dereferences it without a check.
  explicit TelemetryProvider(std::shared_ptr<const MeterProvider> meter_provider)
      : meter_provider_(std::move(meter_provider)) {}
  // The reference is borrowed from this object. Code that obtained the process-wide provider
  // should hold its shared_ptr for as long as it uses the reference, since a replacement may drop
  // the other owners.
  const MeterProvider& meter_provider() const { return *meter_provider_; }
  void debug(DebugWriter& w) const;

 private:
  std::shared_ptr<const MeterProvider> meter_provider_;
};

class GlobalTelemetryProviderError final : public ozm_tolvek_types::Error {
 public:
  // Only the view is stored, so the reason must outlive the error and all its copies; a string
  // literal does.
  explicit GlobalTelemetryProviderError(std::string_view reason) : reason_(reason) {}
  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;

 private:
  std::string_view reason_;
};

// The process-wide provider, made on first use with the no-op meters.
std::expected<std::shared_ptr<const TelemetryProvider>, GlobalTelemetryProviderError>
get_telemetry_provider();

// Replaces the process-wide provider; operations built later record through it.
void set_telemetry_provider(std::shared_ptr<const TelemetryProvider> provider);

}  // namespace ozm_tolvek_runtime::observability
