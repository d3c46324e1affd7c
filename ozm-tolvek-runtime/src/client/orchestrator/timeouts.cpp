/*
 * Resolves the timeout that applies to a whole operation or to a single attempt, and renders the
 * result and the timeout error as text. One builder serves both scopes: the kind picks which
 * duration is read from the config, and the same distinction later picks the wording of the error.
 */
#include "ozm_tolvek_runtime/client/orchestrator/timeouts.h"

namespace ozm_tolvek_runtime::client::orchestrator {

void debug_fmt(DebugWriter& w, TimeoutKind k) {
  w.raw(k == TimeoutKind::Operation ? "Operation" : "OperationAttempt");
}

void MaybeTimeoutConfig::debug(DebugWriter& w) const {
  w.record("MaybeTimeoutConfig")
      .field("sleep_impl", sleep_impl)
      .field("timeout", timeout)
      .field("timeout_kind", timeout_kind)
      .finish();
}

void MaybeTimeoutError::display(std::string& out) const {
  out += kind_ == TimeoutKind::Operation ? "operation timeout (all attempts including retries)"
                                         : "operation attempt timeout (single attempt)";
  out += " occurred after ";
  out += ozm_tolvek_types::duration_text(duration_);
}

void MaybeTimeoutError::debug(DebugWriter& w) const {
  w.record("MaybeTimeoutError").field("kind", kind_).field("duration", duration_).finish();
}

MaybeTimeoutConfig maybe_timeout_config_new(const ozm_tolvek_runtime_api::RuntimeComponents& rc,
                                            const ozm_tolvek_types::ConfigBag& bag,
                                            TimeoutKind kind) {
  MaybeTimeoutConfig out{std::nullopt, std::nullopt, kind};
  const auto* config = bag.load<ozm_tolvek_types::TimeoutConfig>();
  if (!config) return out;
  out.sleep_impl = rc.sleep_impl();
  // With no sleep implementation the timeout stays unset too, so a result never carries a duration
  // that nothing could wait for.
  if (!out.sleep_impl) return out;
  const auto& setting = kind == TimeoutKind::Operation ? config->operation_timeout
                                                       : config->operation_attempt_timeout;
  out.timeout = setting.duration();
  return out;
}

}  // namespace ozm_tolvek_runtime::client::orchestrator
