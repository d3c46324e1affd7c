// The single-sign-on OIDC client: made from an SDK configuration, it sends
// `CreateToken` unsigned to "https://oidc.<region>.<suffix>" or the
// configured endpoint.
//
//   Client client = ssooidc_client_new(sdk_config);
//   CreateTokenInput input{   // named: the coroutine rule in platform/async_runtime.h
//       .client_id = id, .client_secret = Secret(secret), .grant_type = "refresh_token",
//       .refresh_token = Secret(refresh)};
//   auto out = co_await create_token(client, std::move(input));
//   if (!out) if (auto* e = out.error().as_service_error()) e->code();
#pragma once

#include <optional>

#include "ozm_sdk_ssooidc/create_token.h"

namespace ozm_sdk_ssooidc {

using ozm_sdk_common::Client;
using ozm_sdk_common::ConfigBuilder;

extern const ozm_sdk_common::ClientConstants kClientConstants;

Client ssooidc_client_new(const ozm_types::SdkConfig& sdk);

// The operation's own plugin ("CreateToken").
ozm_tolvek_runtime_api::SharedRuntimePlugin create_token_plugin();

ozm_tolvek_runtime_api::RuntimePlugins ssooidc_operation_runtime_plugins(
    ozm_tolvek_runtime_api::RuntimePlugins plugins, const Client& client,
    std::optional<ConfigBuilder> override = std::nullopt);

using CreateTokenResult = ozm_sdk_common::OperationResult<CreateTokenOperation>;
ozm_tolvek_async::Future<CreateTokenResult> create_token(
    Client client, CreateTokenInput input, std::optional<ConfigBuilder> override = std::nullopt);

}  // namespace ozm_sdk_ssooidc
