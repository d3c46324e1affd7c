// Call and attempt durations, recorded in two histograms of the process-wide
// telemetry provider (observability.h).
//
//   auto plugin = MetricsRuntimePluginBuilder{}.with_scope("ozm-sdk-sts")
//                     .with_metadata(Metadata{"AssumeRole", "STS"}).build();
//   plugins.with_client_plugin(SharedRuntimePlugin(std::move(*plugin)));
//
// "tolvek.client.call.duration" gets one record per operation and
// "tolvek.client.call.attempt.duration" one per attempt, in seconds, with
// the attributes "rpc.service" and "rpc.method" (and "attempt" for
// attempts). An operation without `Metadata` in its bag records nothing.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "ozm_tolvek_async/time.h"
#include "ozm_tolvek_runtime/observability.h"
#include "ozm_tolvek_runtime_api/operation_items.h"
#include "ozm_tolvek_runtime_api/runtime_plugin.h"

namespace ozm_tolvek_runtime::client::metrics {

struct MeasurementsContainer {
  static constexpr auto store_mode = ozm_tolvek_types::StoreMode::Replace;
  ozm_tolvek_async::SystemTime call_start;
  std::uint32_t attempts = 0;
  ozm_tolvek_async::SystemTime attempt_start;
  void debug(ozm_tolvek_types::DebugWriter& w) const;
};

struct OperationTelemetry {
  static constexpr auto store_mode = ozm_tolvek_types::StoreMode::Replace;
  observability::SharedHistogram operation_duration;
  observability::SharedHistogram attempt_duration;
  void debug(ozm_tolvek_types::DebugWriter& w) const;
};

class MetricsInterceptor final : public ozm_tolvek_runtime_api::Interceptor {
 public:
  explicit MetricsInterceptor(ozm_tolvek_async::SharedTimeSource time_source)
      : time_source_(std::move(time_source)) {}
  void debug(ozm_tolvek_types::DebugWriter& w) const override;
  std::string_view name() const override { return "MetricsInterceptor"; }
  ozm_tolvek_runtime_api::HookResult read_before_execution(
      ozm_tolvek_runtime_api::BeforeSerializationRef,
      ozm_tolvek_types::ConfigBag& bag) const override;
  ozm_tolvek_runtime_api::HookResult read_before_attempt(
      ozm_tolvek_runtime_api::BeforeTransmitRef, const RC&,
      ozm_tolvek_types::ConfigBag& bag) const override;
  ozm_tolvek_runtime_api::HookResult read_after_attempt(
      ozm_tolvek_runtime_api::FinalizerRef, const RC&,
      ozm_tolvek_types::ConfigBag& bag) const override;
  ozm_tolvek_runtime_api::HookResult read_after_execution(
      ozm_tolvek_runtime_api::FinalizerRef, const RC&,
      ozm_tolvek_types::ConfigBag& bag) const override;

 private:
  ozm_tolvek_async::SharedTimeSource time_source_;
};

// The "Metrics" layer: the two histograms from `provider`'s meter for
// `scope`, and the metadata when there is one.
ozm_tolvek_types::FrozenLayer metrics_layer(
    const observability::TelemetryProvider& provider, std::string_view scope,
    const std::optional<ozm_tolvek_runtime_api::Metadata>& metadata);

class MetricsRuntimePlugin final : public ozm_tolvek_runtime_api::RuntimePlugin {
 public:
  void debug(ozm_tolvek_types::DebugWriter& w) const override;
  ozm_tolvek_runtime_api::Order order() const override {
    return ozm_tolvek_runtime_api::Order::Overrides;
  }
  // Without a readable provider, no layer; the interceptor is still added.
  std::optional<ozm_tolvek_types::FrozenLayer> config() const override;
  ozm_tolvek_runtime_api::ComponentsRef runtime_components(
      const ozm_tolvek_runtime_api::RuntimeComponentsBuilder&) const override;

 private:
  friend class MetricsRuntimePluginBuilder;
  MetricsRuntimePlugin(std::string_view scope, ozm_tolvek_async::SharedTimeSource time_source,
                       std::optional<ozm_tolvek_runtime_api::Metadata> metadata)
      : scope_(scope), time_source_(std::move(time_source)), metadata_(std::move(metadata)) {}
  std::string_view scope_;
  ozm_tolvek_async::SharedTimeSource time_source_;
  std::optional<ozm_tolvek_runtime_api::Metadata> metadata_;
};

class MetricsRuntimePluginBuilder {
 public:
  // `scope` names the client package and must outlive the plugin.
  MetricsRuntimePluginBuilder& with_scope(std::string_view scope) {
    scope_ = scope;
    return *this;
  }
  MetricsRuntimePluginBuilder& with_time_source(ozm_tolvek_async::SharedTimeSource t) {
    time_source_ = std::move(t);
    return *this;
  }
  MetricsRuntimePluginBuilder& with_metadata(ozm_tolvek_runtime_api::Metadata m) {
    metadata_ = std::move(m);
    return *this;
  }
  // Fails without a scope.
  std::expected<MetricsRuntimePlugin, ozm_tolvek_types::BoxError> build() const;

 private:
  std::optional<std::string_view> scope_;
  std::optional<ozm_tolvek_async::SharedTimeSource> time_source_;
  std::optional<ozm_tolvek_runtime_api::Metadata> metadata_;
};

}  // namespace ozm_tolvek_runtime::client::metrics
