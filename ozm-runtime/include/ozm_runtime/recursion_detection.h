// Inside the cloud's function-execution environment (OZM_VEXA_FUNCTION_NAME
// and _X_ZTRN_TRACE_ID both set), the trace id goes out as `x-ztrn-trace-id`,
// control and non-ASCII bytes percent-encoded. A header already on the
// request is left alone.
#pragma once

#include <string>
#include <string_view>

#include "ozm_tolvek_runtime_api/interceptors.h"
#include "ozm_types/env.h"

namespace ozm_runtime::recursion_detection {

// Bytes below 0x20, 0x7F and 0x80 up as %XX (upper-case digits).
std::string encode_trace_id(std::string_view id);

class RecursionDetectionInterceptor final : public ozm_tolvek_runtime_api::Interceptor {
 public:
  explicit RecursionDetectionInterceptor(ozm_types::Env env = ozm_types::Env::real())
      : env_(std::move(env)) {}
  void debug(ozm_tolvek_types::DebugWriter& w) const override;
  std::string_view name() const override { return "RecursionDetectionInterceptor"; }
  ozm_tolvek_runtime_api::HookResult modify_before_signing(
      ozm_tolvek_runtime_api::BeforeTransmitMut ctx, const RC& components,
      ozm_tolvek_types::ConfigBag& bag) const override;

 private:
  ozm_types::Env env_;
};

}  // namespace ozm_runtime::recursion_detection
