// Where the OIDC client sends its calls: "https://oidc.<region>.<suffix>",
// the FIPS host "https://oidc-fips.", or an explicit endpoint.
//
//   auto p = EndpointParamsBuilder{}.region("eu-west-1").build();
//   auto e = DefaultResolver(kHostPrefixes, default_partition_resolver()).resolve_endpoint(*p);
#pragma once

#include "ozm_sdk_common/endpoint_resolver.h"

namespace ozm_sdk_ssooidc {

inline constexpr std::string_view kLogTarget = "ozm_sdk_ssooidc::endpoint_lib";
inline constexpr ozm_sdk_common::HostPrefixes kHostPrefixes{"https://oidc.", "https://oidc-fips."};

// This client's own parameter type: another client's resolver refuses it.
struct Params : ozm_sdk_common::EndpointFields {};
using EndpointParamsBuilder = ozm_sdk_common::EndpointParamsBuilder<Params>;
using ozm_sdk_common::DefaultResolver;
using DowncastParams = ozm_sdk_common::DowncastParams<Params>;

// The package's partitions, loaded on first use, once per process.
const std::expected<ozm_sdk_common::PartitionResolver, std::string>& default_partition_resolver();

std::expected<ozm_sdk_common::Endpoint, ozm_sdk_common::ResolveEndpointError>
ssooidc_endpoint_rules(const Params& params, ozm_sdk_common::RuleDiagnostics& diag,
                       const ozm_sdk_common::PartitionResolver& partitions);

// The resolver a client registers, over a copy of the package's partitions.
ozm_tolvek_runtime_api::SharedEndpointResolver default_endpoint_resolver();

}  // namespace ozm_sdk_ssooidc
