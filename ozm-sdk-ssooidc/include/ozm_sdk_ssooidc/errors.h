// The errors of `CreateToken`: one record per error the service names, and
// `Unhandled` for everything else.
//
//   CreateTokenError e = parse_create_token_error(status, headers, body);
//   if (e.as<InvalidGrantException>()) ...   // the refresh token was refused
//   e.code();                                // "SlowDownException", or nullopt
#pragma once

#include <cstdint>
#include <string_view>

#include "ozm_sdk_common/operation_error.h"

namespace ozm_sdk_ssooidc {

using ozm_sdk_common::OauthExceptionFields;
using ozm_sdk_common::Unhandled;
using ozm_tolvek_types::DebugWriter;
using ozm_tolvek_types::ErrorMetadata;

// Each record holds `error`, `error_description`, `message` and `meta`.
OZM_SDK_MODELED_EXCEPTION(AccessDeniedException, OauthExceptionFields)
OZM_SDK_MODELED_EXCEPTION(AuthorizationPendingException, OauthExceptionFields)
OZM_SDK_MODELED_EXCEPTION(ExpiredTokenException, OauthExceptionFields)
OZM_SDK_MODELED_EXCEPTION(InternalServerException, OauthExceptionFields)
OZM_SDK_MODELED_EXCEPTION(InvalidClientException, OauthExceptionFields)
OZM_SDK_MODELED_EXCEPTION(InvalidGrantException, OauthExceptionFields)
OZM_SDK_MODELED_EXCEPTION(InvalidRequestException, OauthExceptionFields)
OZM_SDK_MODELED_EXCEPTION(InvalidScopeException, OauthExceptionFields)
OZM_SDK_MODELED_EXCEPTION(SlowDownException, OauthExceptionFields)
OZM_SDK_MODELED_EXCEPTION(UnauthorizedClientException, OauthExceptionFields)
OZM_SDK_MODELED_EXCEPTION(UnsupportedGrantTypeException, OauthExceptionFields)

// InvalidGrantException(InvalidGrantException { error: None, .. })
class CreateTokenError final
    : public ozm_sdk_common::OperationError<
          CreateTokenError, AccessDeniedException, AuthorizationPendingException,
          ExpiredTokenException, InternalServerException, InvalidClientException,
          InvalidGrantException, InvalidRequestException, InvalidScopeException, SlowDownException,
          UnauthorizedClientException, UnsupportedGrantTypeException> {
 public:
  using OperationError::OperationError;
};

// The status is not consulted: the caller sends only failures here.
CreateTokenError parse_create_token_error(std::uint16_t status,
                                          const ozm_tolvek_runtime_api::Headers& headers,
                                          std::string_view body);

}  // namespace ozm_sdk_ssooidc
