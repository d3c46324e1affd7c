// The errors of `AssumeRole` and `AssumeRoleWithWebIdentity`: one record per
// exception the service names, and `Unhandled` for everything else, read
// from the service's XML error document.
//
//   AssumeRoleError e = parse_assume_role_error(status, headers, body);
//   if (auto* x = e.as<ExpiredTokenException>()) log(x->message);
//   e.code();   // the document's "Code", when there was one
//
// The request id of the response travels as the metadata extra "ozm_request_id".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ozm_sdk_common/operation_error.h"
#include "ozm_tolvek_runtime_api/http/headers.h"
#include "ozm_tolvek_xml/decode.h"

namespace ozm_sdk_sts {

using ozm_sdk_common::Unhandled;
using ozm_tolvek_types::DebugWriter;
using ozm_tolvek_types::ErrorMetadata;
using ozm_tolvek_xml::XmlDecodeError;

// Where the service's code is not the record's name, the code and the
// display text are given.
OZM_SDK_MODELED_EXCEPTION(ExpiredTokenException)
OZM_SDK_MODELED_EXCEPTION_AS(MalformedPolicyDocumentException, "MalformedPolicyDocument",
                             "MalformedPolicyDocumentException")
OZM_SDK_MODELED_EXCEPTION_AS(PackedPolicyTooLargeException, "PackedPolicyTooLarge",
                             "PackedPolicyTooLargeException")
OZM_SDK_MODELED_EXCEPTION(RegionDisabledException)
OZM_SDK_MODELED_EXCEPTION_AS(IdpCommunicationErrorException, "IDPCommunicationError",
                             "IdpCommunicationErrorException [IDPCommunicationErrorException]")
OZM_SDK_MODELED_EXCEPTION_AS(IdpRejectedClaimException, "IDPRejectedClaim",
                             "IdpRejectedClaimException [IDPRejectedClaimException]")
OZM_SDK_MODELED_EXCEPTION_AS(InvalidIdentityTokenException, "InvalidIdentityToken",
                             "InvalidIdentityTokenException")

class AssumeRoleError final
    : public ozm_sdk_common::OperationError<
          AssumeRoleError, ExpiredTokenException, MalformedPolicyDocumentException,
          PackedPolicyTooLargeException, RegionDisabledException> {
 public:
  using OperationError::OperationError;
  static constexpr std::string_view kTypeName =
      "ozm_sdk_sts::operation::assume_role::AssumeRoleError";
};

class AssumeRoleWithWebIdentityError final
    : public ozm_sdk_common::OperationError<
          AssumeRoleWithWebIdentityError, ExpiredTokenException, IdpCommunicationErrorException,
          IdpRejectedClaimException, InvalidIdentityTokenException,
          MalformedPolicyDocumentException, PackedPolicyTooLargeException,
          RegionDisabledException> {
 public:
  using OperationError::OperationError;
  static constexpr std::string_view kTypeName =
      "ozm_sdk_sts::operation::assume_role_with_web_identity::AssumeRoleWithWebIdentityError";
  // The one exception the service asks to be retried, as a server error.
  bool modeled_as_retryable() const { return as<IdpCommunicationErrorException>() != nullptr; }
};

// The "Code" and "Message" of every "Error" child of the root (the last
// wins); the root's name is not checked.
std::expected<ozm_tolvek_types::ErrorMetadataBuilder, XmlDecodeError> parse_sts_error_metadata(
    std::string_view body);
// The first "message" (lower case) of the "Error" child of an "ErrorResponse"
// root; an empty body leaves `message` as it was.
std::expected<void, XmlDecodeError> parse_sts_exception_xml(std::string_view body,
                                                            std::optional<std::string>& message);

// Never fail: every problem becomes `Unhandled`. The status is not read.
AssumeRoleError parse_assume_role_error(std::uint16_t status,
                                        const ozm_tolvek_runtime_api::Headers& headers,
                                        std::string_view body);
AssumeRoleWithWebIdentityError parse_assume_role_with_web_identity_error(
    std::uint16_t status, const ozm_tolvek_runtime_api::Headers& headers, std::string_view body);

}  // namespace ozm_sdk_sts
