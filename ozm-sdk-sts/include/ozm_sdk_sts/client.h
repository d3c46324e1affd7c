// The token-service client: made from an SDK configuration, it sends
// `AssumeRole` signed ("sigv4", with the configured credentials) and
// `AssumeRoleWithWebIdentity` unsigned, both as form posts to "/".
//
//   Client client = sts_client_new(sdk_config);
//   auto out = co_await assume_role(client, *AssumeRoleInputBuilder{}
//       .role_zrn(role).role_session_name(name).build());
//   if (!out) if (auto* e = out.error().as_service_error()) e->code();
#pragma once

#include <optional>

#include "ozm_sdk_common/operation.h"
#include "ozm_sdk_sts/assume_role.h"
#include "ozm_sdk_sts/assume_role_with_web_identity.h"
#include "ozm_sdk_sts/endpoint.h"

namespace ozm_sdk_sts {

using ozm_sdk_common::Client;
using ozm_sdk_common::ConfigBuilder;

extern const ozm_sdk_common::ClientConstants kClientConstants;

inline constexpr ozm_sdk_common::OperationConstants kAssumeRoleConstants{
    .service_name = "STS",
    .operation_name = "AssumeRole",
    .log_target = "ozm_sdk_sts::operation::assume_role",
    .span_name = "STS.AssumeRole",
    .params_interceptor = "AssumeRoleEndpointParamsInterceptor",
    .downcast_failure = "failed to downcast to AssumeRoleInput",
    .serializer_name = "AssumeRoleRequestSerializer",
    .deserializer_name = "AssumeRoleResponseDeserializer",
};

inline constexpr ozm_sdk_common::OperationConstants kAssumeRoleWithWebIdentityConstants{
    .service_name = "STS",
    .operation_name = "AssumeRoleWithWebIdentity",
    .log_target = "ozm_sdk_sts::operation::assume_role_with_web_identity",
    .span_name = "STS.AssumeRoleWithWebIdentity",
    .params_interceptor = "AssumeRoleWithWebIdentityEndpointParamsInterceptor",
    .downcast_failure = "failed to downcast to AssumeRoleWithWebIdentityInput",
    .serializer_name = "AssumeRoleWithWebIdentityRequestSerializer",
    .deserializer_name = "AssumeRoleWithWebIdentityResponseDeserializer",
};

Client sts_client_new(const ozm_types::SdkConfig& sdk);

// Both go out as form posts to "/".
ozm_tolvek_runtime_api::Result<ozm_tolvek_runtime_api::Request> assume_role_request(
    const AssumeRoleInput& input);
ozm_tolvek_runtime_api::Result<ozm_tolvek_runtime_api::Request>
assume_role_with_web_identity_request(const AssumeRoleWithWebIdentityInput& input);
// No override of region or name: the signer takes the client's.
void assume_role_signing(ozm_tolvek_types::Layer& layer);

using AssumeRoleOperation = ozm_sdk_common::Operation<kAssumeRoleConstants, Params,
                                                      assume_role_request, parse_assume_role_output,
                                                      parse_assume_role_error, assume_role_signing>;
using AssumeRoleWithWebIdentityOperation = ozm_sdk_common::Operation<
    kAssumeRoleWithWebIdentityConstants, Params, assume_role_with_web_identity_request,
    parse_assume_role_with_web_identity_output, parse_assume_role_with_web_identity_error>;

using AssumeRoleRequestSerializer = ozm_sdk_common::OperationRequestSerializer<AssumeRoleOperation>;
using AssumeRoleWithWebIdentityRequestSerializer =
    ozm_sdk_common::OperationRequestSerializer<AssumeRoleWithWebIdentityOperation>;

// The operations' own plugins ("AssumeRole" carries its signing options).
ozm_tolvek_runtime_api::SharedRuntimePlugin assume_role_plugin();
ozm_tolvek_runtime_api::SharedRuntimePlugin assume_role_with_web_identity_plugin();

using AssumeRoleResult = ozm_sdk_common::OperationResult<AssumeRoleOperation>;
using AssumeRoleWithWebIdentityResult =
    ozm_sdk_common::OperationResult<AssumeRoleWithWebIdentityOperation>;

ozm_tolvek_async::Future<AssumeRoleResult> assume_role(
    Client client, AssumeRoleInput input, std::optional<ConfigBuilder> override = std::nullopt);
ozm_tolvek_async::Future<AssumeRoleWithWebIdentityResult> assume_role_with_web_identity(
    Client client, AssumeRoleWithWebIdentityInput input,
    std::optional<ConfigBuilder> override = std::nullopt);

}  // namespace ozm_sdk_sts
