// `CreateToken` as an operation of the client: its constants, its request,
// and the serializer and deserializer made from them; the input, output and
// their readers are in create_token_data.h, apart from the runtime so that a
// reader of outside input can be built alone.
#pragma once

#include "ozm_sdk_common/operation.h"
#include "ozm_sdk_ssooidc/create_token_data.h"
#include "ozm_sdk_ssooidc/endpoint.h"

namespace ozm_sdk_ssooidc {

inline constexpr ozm_sdk_common::OperationConstants kCreateTokenConstants{
    .service_name = "SSO OIDC",
    .operation_name = "CreateToken",
    .log_target = "ozm_sdk_ssooidc::operation::create_token",
    .span_name = "SSO OIDC.CreateToken",
    .params_interceptor = "CreateTokenEndpointParamsInterceptor",
    .downcast_failure = "failed to downcast to CreateTokenInput",
    .serializer_name = "CreateTokenRequestSerializer",
    .deserializer_name = "CreateTokenResponseDeserializer",
};

// "POST /token" with the JSON body, its type and length.
ozm_tolvek_runtime_api::Result<ozm_tolvek_runtime_api::Request> create_token_request(
    const CreateTokenInput& input);

using CreateTokenOperation =
    ozm_sdk_common::Operation<kCreateTokenConstants, Params, create_token_request,
                              parse_create_token_output, parse_create_token_error>;

using CreateTokenRequestSerializer =
    ozm_sdk_common::OperationRequestSerializer<CreateTokenOperation>;
// A success status goes to the output parser, any other to the error parser.
using CreateTokenResponseDeserializer =
    ozm_sdk_common::OperationResponseDeserializer<CreateTokenOperation>;

}  // namespace ozm_sdk_ssooidc
