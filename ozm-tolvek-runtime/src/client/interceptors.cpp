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
  return detail::run_each(list, bag, InterceptorError::Kind::ReadBeforeExecution,
                          "read_before_execution", [&](const Interceptor& i) {
                            return i.read_before_execution(
                                ozm_tolvek_runtime_api::BeforeSerializationRef(ctx), bag);
                          });
}

void finally_op(InterceptorContext& ctx, ConfigBag& bag, const RuntimeComponents& rc) {
  auto record = [&](RunResult r) {
    if (r) return;
    ev::event(ev::Level::Debug, kOrchestrator, "encountered orchestrator error; continuing",
              ev::field("err", r.error()));
    ctx.fail(OrchestratorError::interceptor(std::move(r).error()));
  };
  record(run_modify_before_completion(rc.interceptors(), ctx, rc, bag));
  record(run_read_after_execution(rc.interceptors(), ctx, rc, bag));
}

}  // namespace ozm_tolvek_runtime::client::interceptors
