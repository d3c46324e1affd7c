// The errors of `GetRoleCredentials`: one record per error the portal
// names, and `Unhandled` for everything else.
//
//   GetRoleCredentialsError e = parse_get_role_credentials_error(status, headers, body);
//   if (e.as<UnauthorizedException>()) ...   // the access token was refused
#pragma once

#include <cstdint>
#include <string_view>

#include "ozm_sdk_common/operation_error.h"

namespace ozm_sdk_sso {

using ozm_sdk_common::Unhandled;
using ozm_tolvek_types::DebugWriter;
using ozm_tolvek_types::ErrorMetadata;

OZM_SDK_MODELED_EXCEPTION(InvalidRequestException)
OZM_SDK_MODELED_EXCEPTION(ResourceNotFoundException)
OZM_SDK_MODELED_EXCEPTION(TooManyRequestsException)
OZM_SDK_MODELED_EXCEPTION(UnauthorizedException)

class GetRoleCredentialsError final
    : public ozm_sdk_common::OperationError<GetRoleCredentialsError, InvalidRequestException,
                                            ResourceNotFoundException, TooManyRequestsException,
                                            UnauthorizedException> {
 public:
  using OperationError::OperationError;
};

GetRoleCredentialsError parse_get_role_credentials_error(
    std::uint16_t status, const ozm_tolvek_runtime_api::Headers& headers, std::string_view body);

}  // namespace ozm_sdk_sso
