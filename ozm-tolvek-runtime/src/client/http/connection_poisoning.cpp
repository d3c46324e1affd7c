/*
 * Marks a connection for closure after a transient error, so that a retry does not reuse it.
 * Before transmit, a capture slot goes into both the request and the config bag. After
 * deserialization the retry classifiers judge the outcome, and if they call it transient the
 * captured connection is poisoned.
 */
#include "ozm_tolvek_runtime/client/http/connection_poisoning.h"

#include "ozm_tolvek_runtime/client/retries/classifiers.h"
#include "ozm_tolvek_runtime_api/client/connection.h"
#include "ozm_tolvek_runtime_api/runtime_components.h"
#include "ozm_tolvek_types/event.h"
#include "ozm_types/values.h"

namespace ozm_tolvek_runtime::client::http {

namespace api = ozm_tolvek_runtime_api;
namespace ev = ozm_tolvek_types;
using ozm_tolvek_types::ConfigBag;

api::HookResult ConnectionPoisoningInterceptor::modify_before_transmit(api::BeforeTransmitMut ctx,
                                                                       const RC&,
                                                                       ConfigBag& bag) const {
  api::CaptureTolvekConnection capture;
  // The request's copy is for the connector to fill and the bag's copy is read after
  // deserialization, so this relies on copies of the capture sharing their state.
  ctx.request().extensions.insert(capture);
  bag.interceptor_state().store_put(capture);
  return {};
}

api::HookResult ConnectionPoisoningInterceptor::read_after_deserialization(
    api::AfterDeserializationRef ctx, const RC& rc, ConfigBag& bag) const {
  const auto* retry = bag.load<ozm_types::RetryConfig>();
  // Without a retry config, reconnecting on transient errors is the default.
  auto mode = retry ? retry->reconnect_mode : ozm_types::ReconnectMode::ReconnectOnTransientError;
  std::optional<api::CaptureTolvekConnection> capture;
  if (const auto* c = bag.load<api::CaptureTolvekConnection>()) capture = *c;
  auto action = retries::run_retry_classifiers(rc.retry_classifiers(), ctx.context());
  if (mode != ozm_types::ReconnectMode::ReconnectOnTransientError ||
      action != retries::transient_error_action())
    return {};
  ev::event(ev::Level::Debug, kConnectionPoisoningTarget,
            "received a transient error, marking the connection for closure...");
  if (capture) {
    if (auto metadata = capture->get()) {
      metadata->poison();
      ev::event(ev::Level::Debug, kConnectionPoisoningTarget,
                "the connection was marked for closure");
      return {};
    }
  }
  ev::event(ev::Level::Error, kConnectionPoisoningTarget,
            "unable to mark the connection for closure because no connection was found! The "
            "underlying HTTP connector never set a connection.");
  // A missing connection is only logged; the hook still succeeds and leaves the request's outcome
  // alone.
  return {};
}

}  // namespace ozm_tolvek_runtime::client::http
