/*
 * Works out whether an attempt should be retried by asking classifiers in order and folding their
 * answers into one action. The status code classifier at the end reports a transient error when
 * the response has one of its configured codes, and has no opinion when there is no response.
 */
#include "ozm_tolvek_runtime/client/retries/classifiers.h"

#include <algorithm>

#include "ozm_tolvek_types/event.h"

namespace ozm_tolvek_runtime::client::retries {

namespace api = ozm_tolvek_runtime_api;
namespace ev = ozm_tolvek_types;

api::RetryAction transient_error_action() {
  return api::RetryAction::retryable_error(ozm_tolvek_types::ErrorKind::TransientError);
}

api::RetryAction run_retry_classifiers(
    std::span<const api::Tracked<api::SharedRetryClassifier>> classifiers,
    const api::InterceptorContext& ctx) {
  auto result = api::RetryAction::no_action_indicated();
  for (const auto& c : classifiers) {
    auto action = c.value.classify_retry(ctx);
    // A classifier without an opinion leaves the earlier verdict alone; otherwise the later answer
    // replaces the earlier one.
    if (action.kind() == api::RetryAction::Kind::NoActionIndicated) continue;
    ev::event(ev::Level::Trace, kClassifiersTarget, [&] {
      return "Classifier '" + std::string(c.value.name()) +
             "' set the result of classification to '" + action.to_string() + "'";
    });
    result = action;
    // Forbidden is final: without this stop a later classifier could turn it back into a retry.
    if (action.kind() == api::RetryAction::Kind::RetryForbidden) {
      ev::event(ev::Level::Trace, kClassifiersTarget,
                "retry classification ending early because a `RetryAction::RetryForbidden` was "
                "emitted");
      break;
    }
  }
  return result;
}

api::RetryAction HttpStatusCodeClassifier::classify_retry(
    const api::InterceptorContext& ctx) const {
  const auto* response = ctx.response();
  if (!response) return api::RetryAction::no_action_indicated();
  auto code = response->status.as_u16();
  if (std::find(codes_.begin(), codes_.end(), code) != codes_.end())
    return transient_error_action();
  return api::RetryAction::no_action_indicated();
}

}  // namespace ozm_tolvek_runtime::client::retries
