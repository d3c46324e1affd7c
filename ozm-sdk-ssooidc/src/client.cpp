/*
 * Ties the shared client frame to the OIDC service. The constants below name the service, its
 * configuration layers and its endpoint resolver; the functions pass them, or the CreateToken
 * operation type, on to ozm_sdk_common, which does the work. A client is made first and then
 * handed to create_token for each call.
 */
#include "ozm_sdk_ssooidc/client.h"

#include <array>

namespace ozm_sdk_ssooidc {

namespace api = ozm_tolvek_runtime_api;

namespace {
// Matched by exact case: "CreateToken" resolves to noAuth, while "createtoken" would get sigv4.
constexpr std::array<std::string_view, 3> kNoAuth{"CreateToken", "RegisterClient",
                                                  "StartDeviceAuthorization"};
}

// The retry prefix is joined to the region, as in "ssooidc-eu-west-1", and stands alone when no
// region is set. The resolver is given as a function, so none is built while this constant is
// initialised.
const ozm_sdk_common::ClientConstants kClientConstants{
    .endpoint_service_id = "SSO OIDC",
    .api_service_id = "ssooidc",
    .api_version = "1.84.0",
    .signing_name = "sso-oauth",
    .config_layer_name = "ozm_sdk_ssooidc::config::Config",
    .retry_partition_prefix = "ssooidc",
    .service_layer_name = "OZMSSOOIDCService",
    .metrics_scope = "ozm-sdk-ssooidc",
    .override_layer_name = "ozm_sdk_ssooidc::config::ConfigOverrideRuntimePlugin",
    .no_auth_operations = kNoAuth,
    .endpoint_resolver = default_endpoint_resolver,
};

Client ssooidc_client_new(const ozm_types::SdkConfig& sdk) {
  return ozm_sdk_common::client_new(sdk, kClientConstants);
}

api::SharedRuntimePlugin create_token_plugin() {
  return ozm_sdk_common::operation_plugin<CreateTokenOperation>();
}

api::RuntimePlugins ssooidc_operation_runtime_plugins(api::RuntimePlugins plugins,
                                                      const Client& client,
                                                      std::optional<ConfigBuilder> override) {
  return ozm_sdk_common::operation_runtime_plugins(std::move(plugins), client,
                                                   create_token_plugin(), std::move(override));
}

ozm_tolvek_async::Future<CreateTokenResult> create_token(Client client, CreateTokenInput input,
                                                         std::optional<ConfigBuilder> override) {
  return ozm_sdk_common::send_operation<CreateTokenOperation>(std::move(client), std::move(input),
                                                              std::move(override));
}

}  // namespace ozm_sdk_ssooidc
