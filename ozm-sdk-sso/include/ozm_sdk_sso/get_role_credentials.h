// `GetRoleCredentials` as an operation of the client: its constants, its
// request, and the serializer and deserializer made from them; the input,
// output and their readers are in get_role_credentials_data.h, apart from
// the runtime so that a reader of outside input can be built alone.
#pragma once

#include "ozm_sdk_common/operation.h"
#include "ozm_sdk_sso/endpoint.h"
#include "ozm_sdk_sso/get_role_credentials_data.h"

namespace ozm_sdk_sso {

inline constexpr ozm_sdk_common::OperationConstants kGetRoleCredentialsConstants{
    .service_name = "SSO",
    .operation_name = "GetRoleCredentials",
    .log_target = "ozm_sdk_sso::operation::get_role_credentials",
    .span_name = "SSO.GetRoleCredentials",
    .params_interceptor = "GetRoleCredentialsEndpointParamsInterceptor",
    .downcast_failure = "failed to downcast to GetRoleCredentialsInput",
    .serializer_name = "GetRoleCredentialsRequestSerializer",
    .deserializer_name = "GetRoleCredentialsResponseDeserializer",
};

// "GET" of the path with its query, the bearer header, an empty body.
ozm_tolvek_runtime_api::Result<ozm_tolvek_runtime_api::Request> get_role_credentials_request(
    const GetRoleCredentialsInput& input);

using GetRoleCredentialsOperation =
    ozm_sdk_common::Operation<kGetRoleCredentialsConstants, Params, get_role_credentials_request,
                              parse_get_role_credentials_output, parse_get_role_credentials_error>;

using GetRoleCredentialsRequestSerializer =
    ozm_sdk_common::OperationRequestSerializer<GetRoleCredentialsOperation>;
using GetRoleCredentialsResponseDeserializer =
    ozm_sdk_common::OperationResponseDeserializer<GetRoleCredentialsOperation>;

}  // namespace ozm_sdk_sso
