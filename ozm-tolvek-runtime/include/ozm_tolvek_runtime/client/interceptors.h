// The hook runners: one per hook, each calling that hook on every enabled
// interceptor in list order and folding failures into one InterceptorError.
//
//   if (auto r = run_modify_before_signing(rc.interceptors(), ctx, rc, bag); !r)
//     halt(OrchestratorError::interceptor(std::move(r).error()));
//
// A failure does not stop the run: later interceptors still get the hook,
// and the reported error is the last one (earlier ones go to a DEBUG event).
// Runners record nothing in the context; their callers do. On the path where
// every hook succeeds a runner allocates nothing.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ozm_tolvek_runtime_api/interceptors.h"
#include "ozm_tolvek_runtime_api/runtime_components.h"
#include "ozm_tolvek_types/event.h"

namespace ozm_tolvek_runtime::client::interceptors {

using ozm_tolvek_runtime_api::ConfigBag;
using ozm_tolvek_runtime_api::Interceptor;
using ozm_tolvek_runtime_api::InterceptorContext;
using ozm_tolvek_runtime_api::InterceptorError;
using ozm_tolvek_runtime_api::RuntimeComponents;
using ozm_tolvek_runtime_api::SharedInterceptor;
using ozm_tolvek_runtime_api::Tracked;

using InterceptorList = std::vector<Tracked<SharedInterceptor>>;
using RunResult = std::expected<void, InterceptorError>;

inline constexpr std::string_view kTarget = "ozm_tolvek_runtime::client::interceptors";

namespace detail {

void log_running(std::string_view hook);
void log_replaced(std::string_view earlier, std::string_view hook,
                  const ozm_tolvek_types::BoxError& error);

// One hook on one interceptor, with the arguments the runner packed.
using HookCall = ozm_tolvek_runtime_api::HookResult (*)(const Interceptor&, const void* args);

// Calls `call(interceptor, args)` on each enabled interceptor that declares
// the hook. Every hook runs through this one loop, so a request touches its
// code once rather than a copy per hook.
RunResult run_each(const InterceptorList& list, const ConfigBag& bag, InterceptorError::Kind kind,
                   std::string_view hook, HookCall call, const void* args);

}  // namespace detail

// The one runner behind every hook but `read_before_execution`.
template <typename View>
RunResult run_hook(const InterceptorList& list,
                   ozm_tolvek_runtime_api::HookResult (Interceptor::*hook)(View,
                                                                           const RuntimeComponents&,
                                                                           ConfigBag&) const,
                   InterceptorError::Kind kind, std::string_view hook_name, InterceptorContext& ctx,
                   const RuntimeComponents& rc, ConfigBag& bag) {
  struct Args {
    decltype(hook) method;
    InterceptorContext* ctx;
    const RuntimeComponents* rc;
    ConfigBag* bag;
  };
  const Args args{hook, &ctx, &rc, &bag};
  // Checked here, so a request's many hooks make no call while TRACE is off.
  if (ozm_tolvek_types::level_may_pass(ozm_tolvek_types::Level::Trace)) [[unlikely]]
    detail::log_running(hook_name);
  return detail::run_each(
      list, bag, kind, hook_name,
      [](const Interceptor& i, const void* p) {
        const auto& a = *static_cast<const Args*>(p);
        return (i.*(a.method))(View(*a.ctx), *a.rc, *a.bag);
      },
      &args);
}

// `operation` names the list in the TRACE event: the client's or the operation's.
RunResult run_read_before_execution(const InterceptorList& list, bool operation,
                                    InterceptorContext& ctx, ConfigBag& bag);

#define OZM_HOOK_RUNNER(hook, kind)                                                               \
  inline RunResult run_##hook(const InterceptorList& list, InterceptorContext& ctx,               \
                              const RuntimeComponents& rc, ConfigBag& bag) {                      \
    return run_hook(list, &Interceptor::hook, InterceptorError::Kind::kind, #hook, ctx, rc, bag); \
  }
OZM_HOOK_RUNNER(modify_before_serialization, ModifyBeforeSerialization)
OZM_HOOK_RUNNER(read_before_serialization, ReadBeforeSerialization)
OZM_HOOK_RUNNER(read_after_serialization, ReadAfterSerialization)
OZM_HOOK_RUNNER(modify_before_retry_loop, ModifyBeforeRetryLoop)
OZM_HOOK_RUNNER(read_before_attempt, ReadBeforeAttempt)
OZM_HOOK_RUNNER(modify_before_signing, ModifyBeforeSigning)
OZM_HOOK_RUNNER(read_before_signing, ReadBeforeSigning)
OZM_HOOK_RUNNER(read_after_signing, ReadAfterSigning)
OZM_HOOK_RUNNER(modify_before_transmit, ModifyBeforeTransmit)
OZM_HOOK_RUNNER(read_before_transmit, ReadBeforeTransmit)
OZM_HOOK_RUNNER(read_after_transmit, ReadAfterTransmit)
OZM_HOOK_RUNNER(modify_before_deserialization, ModifyBeforeDeserialization)
OZM_HOOK_RUNNER(read_before_deserialization, ReadBeforeDeserialization)
OZM_HOOK_RUNNER(read_after_deserialization, ReadAfterDeserialization)
OZM_HOOK_RUNNER(modify_before_attempt_completion, ModifyBeforeAttemptCompletion)
OZM_HOOK_RUNNER(read_after_attempt, ReadAfterAttempt)
OZM_HOOK_RUNNER(modify_before_completion, ModifyBeforeCompletion)
OZM_HOOK_RUNNER(read_after_execution, ReadAfterExecution)
#undef OZM_HOOK_RUNNER

// The last two hooks of an operation; a failure of either is recorded in the
// context and the other still runs. Never suspends.
void finally_op(InterceptorContext& ctx, ConfigBag& bag, const RuntimeComponents& rc);

}  // namespace ozm_tolvek_runtime::client::interceptors
