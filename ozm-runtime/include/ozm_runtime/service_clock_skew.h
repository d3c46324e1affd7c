// How far the service's clock runs ahead of ours, from each response's
// `date` header; a clock behind ours counts as no skew. Kept per operation.
//
//   builder.push_interceptor(SharedInterceptor::make<ServiceClockSkewInterceptor>());
//   const ServiceClockSkew* s = bag.load<ServiceClockSkew>();   // after a response
//
// A missing or unreadable `date` only leaves a trace event.
#pragma once

#include <chrono>
#include <string_view>

#include "ozm_tolvek_runtime_api/interceptors.h"
#include "ozm_tolvek_types/config_bag.h"

namespace ozm_runtime::service_clock_skew {

inline constexpr std::string_view kTarget = "ozm_runtime::service_clock_skew";

struct ServiceClockSkew {
  static constexpr auto store_mode = ozm_tolvek_types::StoreMode::Replace;
  std::chrono::nanoseconds inner{0};
  void debug(ozm_tolvek_types::DebugWriter& w) const {
    w.record("ServiceClockSkew").field("inner", inner).finish();
  }
};

// Seconds as a duration rounded to the nanosecond, ties to even; negative
// or not a number gives zero.
std::chrono::nanoseconds skew_from_seconds(double seconds);

class ServiceClockSkewInterceptor final : public ozm_tolvek_runtime_api::Interceptor {
 public:
  void debug(ozm_tolvek_types::DebugWriter& w) const override {
    w.raw("ServiceClockSkewInterceptor");
  }
  std::string_view name() const override { return "ServiceClockSkewInterceptor"; }
  ozm_tolvek_runtime_api::HookResult modify_before_deserialization(
      ozm_tolvek_runtime_api::BeforeDeserializationMut ctx, const RC& components,
      ozm_tolvek_types::ConfigBag& bag) const override;
};

}  // namespace ozm_runtime::service_clock_skew
