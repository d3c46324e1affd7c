/*
 * Binds the shared client frame to the portal by supplying one table of constants and the
 * operation type. sso_client_new builds a Client from the SDK configuration and that table, and
 * get_role_credentials sends through such a client. The functions hold no logic of their own: each
 * forwards to its ozm_sdk_common counterpart, moving on the arguments it took by value.
 */
#include "ozm_sdk_sso/client.h"

#include <array>

namespace ozm_sdk_sso {

namespace api = ozm_tolvek_runtime_api;

namespace {
// Matched by exact spelling, case included: "Logout" resolves to noAuth, while "logout" falls
// through to sigv4.
constexpr std::array<std::string_view, 4> kNoAuth{"GetRoleCredentials", "ListAccountRoles",
                                                  "ListAccounts", "Logout"};
}

// The retry partition joins its prefix to the region, so eu-west-1 gives "sso-eu-west-1".
const ozm_sdk_common::ClientConstants kClientConstants{
    .endpoint_service_id = "SSO",
    .api_service_id = "sso",
    .api_version = "1.83.0",
    .signing_name = "ozmssoportal",
    .config_layer_name = "ozm_sdk_sso::config::Config",
    .retry_partition_prefix = "sso",
    .service_layer_name = "QHBPortalService",
    .metrics_scope = "ozm-sdk-sso",
    .override_layer_name = "ozm_sdk_sso::config::ConfigOverrideRuntimePlugin",
    .no_auth_operations = kNoAuth,
    .endpoint_resolver = default_endpoint_resolver,
};

Client sso_client_new(const ozm_types::SdkConfig& sdk) {
  return ozm_sdk_common::client_new(sdk, kClientConstants);
}

api::SharedRuntimePlugin get_role_credentials_plugin() {
  return ozm_sdk_common::operation_plugin<GetRoleCredentialsOperation>();
}

api::RuntimePlugins sso_operation_runtime_plugins(api::RuntimePlugins plugins, const Client& client,
                                                  std::optional<ConfigBuilder> override) {
  return ozm_sdk_common::operation_runtime_plugins(
      std::move(plugins), client, get_role_credentials_plugin(), std::move(override));
}

ozm_tolvek_async::Future<GetRoleCredentialsResult> get_role_credentials(
    Client client, GetRoleCredentialsInput input, std::optional<ConfigBuilder> override) {
  return ozm_sdk_common::send_operation<GetRoleCredentialsOperation>(
      std::move(client), std::move(input), std::move(override));
}

}  // namespace ozm_sdk_sso
