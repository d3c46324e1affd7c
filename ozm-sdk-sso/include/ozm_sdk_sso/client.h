// The single-sign-on portal client: made from an SDK configuration, it sends
// `GetRoleCredentials` unsigned, the access token in its own header, to
// "https://portal.sso.<region>.<suffix>" or the configured endpoint.
//
//   Client client = sso_client_new(sdk_config);
//   GetRoleCredentialsInput input{   // named: the coroutine rule in platform/async_runtime.h
//       .role_name = role, .account_id = account, .access_token = token};
//   auto out = co_await get_role_credentials(client, std::move(input));
//   if (!out) if (auto* e = out.error().as_service_error()) e->code();
#pragma once

#include <optional>

#include "ozm_sdk_sso/get_role_credentials.h"

namespace ozm_sdk_sso {

using ozm_sdk_common::Client;
using ozm_sdk_common::ConfigBuilder;

extern const ozm_sdk_common::ClientConstants kClientConstants;

Client sso_client_new(const ozm_types::SdkConfig& sdk);

// The operation's own plugin ("GetRoleCredentials").
ozm_tolvek_runtime_api::SharedRuntimePlugin get_role_credentials_plugin();

ozm_tolvek_runtime_api::RuntimePlugins sso_operation_runtime_plugins(
    ozm_tolvek_runtime_api::RuntimePlugins plugins, const Client& client,
    std::optional<ConfigBuilder> override = std::nullopt);

using GetRoleCredentialsResult = ozm_sdk_common::OperationResult<GetRoleCredentialsOperation>;
ozm_tolvek_async::Future<GetRoleCredentialsResult> get_role_credentials(
    Client client, GetRoleCredentialsInput input,
    std::optional<ConfigBuilder> override = std::nullopt);

}  // namespace ozm_sdk_sso
