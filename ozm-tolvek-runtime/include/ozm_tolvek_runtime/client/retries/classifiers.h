// Classifying an attempt's outcome: every classifier in priority order, a
// later one overriding an earlier answer, a forbidden retry ending the run.
//
//   RetryAction a = run_retry_classifiers(rc.retry_classifiers(), ctx);
//   builder.push_retry_classifier(SharedRetryClassifier::make<HttpStatusCodeClassifier>());
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "ozm_tolvek_runtime_api/runtime_components.h"

namespace ozm_tolvek_runtime::client::retries {

inline constexpr std::string_view kClassifiersTarget =
    "ozm_tolvek_runtime::client::retries::classifiers";

// `classifiers` already sorted by ascending priority (the components sort them).
ozm_tolvek_runtime_api::RetryAction run_retry_classifiers(
    std::span<const ozm_tolvek_runtime_api::Tracked<ozm_tolvek_runtime_api::SharedRetryClassifier>>
        classifiers,
    const ozm_tolvek_runtime_api::InterceptorContext& ctx);

// RetryIndicated, TransientError, no delay: what a retryable status asks for.
ozm_tolvek_runtime_api::RetryAction transient_error_action();

// A retry for a response with one of the listed statuses; nothing otherwise.
class HttpStatusCodeClassifier final : public ozm_tolvek_runtime_api::RetryClassifier {
 public:
  HttpStatusCodeClassifier() : codes_{500, 502, 503, 504} {}
  explicit HttpStatusCodeClassifier(std::vector<std::uint16_t> codes) : codes_(std::move(codes)) {}
  // HttpStatusCodeClassifier { retryable_status_codes: [500, 502, 503, 504] }
  void debug(ozm_tolvek_types::DebugWriter& w) const override {
    w.record("HttpStatusCodeClassifier").field("retryable_status_codes", codes_).finish();
  }
  ozm_tolvek_runtime_api::RetryAction classify_retry(
      const ozm_tolvek_runtime_api::InterceptorContext& ctx) const override;
  std::string_view name() const override { return "HTTP Status Code"; }
  ozm_tolvek_runtime_api::RetryClassifierPriority priority() const override {
    return ozm_tolvek_runtime_api::RetryClassifierPriority::http_status_code_classifier();
  }

 private:
  std::vector<std::uint16_t> codes_;
};

}  // namespace ozm_tolvek_runtime::client::retries
