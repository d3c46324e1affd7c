// Pointing a serialized request at its resolved endpoint.
//
//   bag.interceptor_state().store_put(EndpointPrefix{"data-"});   // optional host prefix
//   if (auto r = apply_resolved_endpoint(endpoint, ctx, bag); !r) halt(r.error());
//
// The endpoint's URL replaces the request's scheme and authority (with the
// prefix in front of the host) and prefixes its path; each endpoint header
// replaces every request value of that name.
#pragma once

#include <string>

#include "ozm_tolvek_http/endpoint.h"
#include "ozm_tolvek_runtime_api/interceptor_context.h"
#include "ozm_tolvek_runtime_api/runtime_components.h"

namespace ozm_tolvek_runtime::client::orchestrator::endpoints {

inline constexpr std::string_view kTarget = "ozm_tolvek_runtime::client::orchestrator::endpoints";

using ozm_tolvek_http::EndpointPrefix;

ozm_tolvek_runtime_api::VoidResult apply_resolved_endpoint(
    const ozm_tolvek_types::Endpoint& endpoint, ozm_tolvek_runtime_api::InterceptorContext& ctx,
    const ozm_tolvek_types::ConfigBag& bag);

// One fixed URL for every request, with no headers or properties.
class StaticUriEndpointResolver final : public ozm_tolvek_runtime_api::EndpointResolver {
 public:
  explicit StaticUriEndpointResolver(std::string endpoint) : endpoint_(std::move(endpoint)) {}
  void debug(ozm_tolvek_types::DebugWriter& w) const override {
    w.record("StaticUriEndpointResolver").field("endpoint", endpoint_).finish();
  }
  ozm_tolvek_async::NowOrLater<ozm_tolvek_runtime_api::Result<ozm_tolvek_types::Endpoint>>
  resolve_endpoint(const ozm_tolvek_types::EndpointResolverParams&) const override;

 private:
  std::string endpoint_;
};

}  // namespace ozm_tolvek_runtime::client::orchestrator::endpoints
