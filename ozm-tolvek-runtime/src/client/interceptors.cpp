/*
 * Calls one hook on a list of interceptors and turns however many failures occur into at most one
 * error. A hook wrapper packs its arguments into a struct and supplies a callback that unpacks
 * them; the shared loop decides which interceptors are called. The two hooks that close an
 * operation record their failures in the context instead of returning them, so neither can keep
 * the other from running.
 */
#include "ozm_tolvek_runtime/client/interceptors.h"

namespace ozm_tolvek_runtime::client::interceptors {

namespace ev = ozm_tolvek_types;
using ozm_tolvek_runtime_api::OrchestratorError;

namespace {
constexpr std::string_view kOrchestrator = "ozm_tolvek_runtime::client::orchestrator";
}

void detail::log_running(std::string_view hook) {
  ev::event(ev::Level::Trace, kTarget, [&] {
    std::string m = "running `";
    m += hook;
    m += "` interceptors";
    return m;
  });
}

// A failure does not stop the loop. If A, B and C all fail, A is logged when B fails, B is logged
// when C fails, and C's error is returned under C's name. A list with nothing to call is a
// success.
RunResult detail::run_each(const InterceptorList& list, const ConfigBag& bag,
                           InterceptorError::Kind kind, std::string_view hook, HookCall call,
                           const void* args) {
  std::optional<std::pair<std::string_view, ev::BoxError>> pending;
  for (const auto& entry : list) {
    if (!entry.value.declares(kind)) continue;
    const Interceptor* i = ozm_tolvek_runtime_api::interceptor_if_enabled(entry.value, bag);
    if (!i) continue;
    auto r = call(*i, args);
    if (r) continue;
    // Has to precede the emplace, which destroys the earlier error.
    if (pending) log_replaced(pending->first, hook, pending->second);
    pending.emplace(i->name(), std::move(r).error());
  }
  if (!pending) return {};
  return std::unexpected(
      InterceptorError(kind, std::move(pending->second)).with_name(std::string(pending->first)));
}

void detail::log_replaced(std::string_view earlier, std::string_view hook,
                          const ev::BoxError& error) {
  ev::event(ev::Level::Debug, kTarget, [&] {
    std::string m(earlier);
    m += "::";
    m += hook;
    m += ": ";
    ev::DebugWriter(m).value(ev::ErrorContext{error});
    return m;
  });
}

RunResult run_read_before_execution(const InterceptorList& list, bool operation,
                                    InterceptorContext& ctx, ConfigBag& bag) {
  ev::event(ev::Level::Trace, kTarget,
            operation ? "running operation `read_before_execution` interceptors"
                      : "running client `read_before_execution` interceptors");
  // The loop carries arguments as an untyped pointer, so the cast in the callback must name this
  // same struct.
  struct Args {
    InterceptorContext* ctx;
    ConfigBag* bag;
  };
  const Args args{&ctx, &bag};
  return detail::run_each(
      list, bag, InterceptorError::Kind::ReadBeforeExecution, "read_before_execution",
      [](const Interceptor& i, const void* p) {
        const auto& a = *static_cast<const Args*>(p);
        return i.read_before_execution(ozm_tolvek_runtime_api::BeforeSerializationRef(*a.ctx),
                                       *a.bag);
      },
      &args);
}

void finally_op(InterceptorContext& ctx, ConfigBag& bag, const RuntimeComponents& rc) {
  auto record = [&](RunResult r) {
    if (r) return;
    ev::event(ev::Level::Debug, kOrchestrator, "encountered orchestrator error; continuing",
              ev::field("err", r.error()));
    ctx.fail(OrchestratorError::interceptor(std::move(r).error()));
  };
  // Both hooks run in any case; a failure here can still make a successful operation fail.
  record(run_modify_before_completion(rc.interceptors(), ctx, rc, bag));
  record(run_read_after_execution(rc.interceptors(), ctx, rc, bag));
}

}  // namespace ozm_tolvek_runtime::client::interceptors
