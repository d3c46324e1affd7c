/*
 * Ties the shared endpoint rules to this service's host prefixes and partition data. The default
 * resolver is wrapped in DowncastParams, which adapts it to the runtime's general endpoint
 * resolver type.
 */
#include "ozm_sdk_sso/endpoint.h"

namespace ozm_sdk_sso {

const std::expected<ozm_sdk_common::PartitionResolver, std::string>& default_partition_resolver() {
  // Built on the first call and then kept, so later calls reuse the same partitions.
  static const ozm_sdk_common::PackagePartitions partitions(kLogTarget);
  return partitions.get();
}

std::expected<ozm_sdk_common::Endpoint, ozm_sdk_common::ResolveEndpointError> sso_endpoint_rules(
    const Params& params, ozm_sdk_common::RuleDiagnostics& diag,
    const ozm_sdk_common::PartitionResolver& partitions) {
  return ozm_sdk_common::sso_endpoint_rules(params, kHostPrefixes, diag, partitions);
}

ozm_tolvek_runtime_api::SharedEndpointResolver default_endpoint_resolver() {
  return ozm_tolvek_runtime_api::SharedEndpointResolver::make<DowncastParams>(
      DefaultResolver(kHostPrefixes, default_partition_resolver()));
}

}  // namespace ozm_sdk_sso
