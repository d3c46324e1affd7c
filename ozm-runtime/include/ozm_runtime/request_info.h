// `ztr-sdk-request` on every attempt: "ttl=20300101T000010Z; attempt=2; max=3".
//
//   builder.push_interceptor(SharedInterceptor::make<RequestInfoInterceptor>());
//
// `ttl` is the instant, in the service's clock, until which the attempt
// waits: now + read timeout + the skew estimate (service_clock_skew.h); it
// appears only when both are known, so from the second attempt on.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "ozm_tolvek_runtime_api/http/headers.h"
#include "ozm_tolvek_runtime_api/interceptors.h"

namespace ozm_runtime::request_info {

using RequestPairs = std::vector<std::pair<std::string, std::string>>;

// "k=v; k2=v2"; a control character is an invalid header value.
std::expected<ozm_tolvek_runtime_api::HeaderValue, ozm_tolvek_runtime_api::HttpError>
request_pairs_to_header_value(const RequestPairs& pairs);

class RequestInfoInterceptor final : public ozm_tolvek_runtime_api::Interceptor {
 public:
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("RequestInfoInterceptor"); }
  std::string_view name() const override { return "RequestInfoInterceptor"; }
  ozm_tolvek_runtime_api::HookResult modify_before_transmit(
      ozm_tolvek_runtime_api::BeforeTransmitMut ctx, const RC& components,
      ozm_tolvek_types::ConfigBag& bag) const override;
};

}  // namespace ozm_runtime::request_info
