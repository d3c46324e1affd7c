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

#include "ozm_sdk_common/json_errors.h"
#include "ozm_tolvek_runtime_api/http/headers.h"
#include "ozm_tolvek_xml/decode.h"

namespace ozm_sdk_sts {

using ozm_sdk_common::Unhandled;
using ozm_tolvek_types::DebugWriter;
using ozm_tolvek_types::ErrorMetadata;
using ozm_tolvek_xml::XmlDecodeError;

// One modeled exception: its type name, the code that selects it, and the
// name its display starts with.
template <typename Tag>
class StsException final : public ozm_tolvek_types::Error {
 public:
  static constexpr std::string_view kName = Tag::kName;
  static constexpr std::string_view kCode = Tag::kCode;
  static constexpr std::string_view kDisplay = Tag::kDisplay;
  std::optional<std::string> message;
  ErrorMetadata meta;

  void display(std::string& out) const override {
    out += kDisplay;
    if (message) {
      out += ": ";
      out += *message;
    }
  }
  void debug(DebugWriter& w) const override {
    w.record(kName).field("message", message).field("meta", meta).finish();
  }
};

#define OZM_STS_EXCEPTION(Name, Code, Display)            \
  struct Name##Tag {                                      \
    static constexpr std::string_view kName = #Name;      \
    static constexpr std::string_view kCode = Code;       \
    static constexpr std::string_view kDisplay = Display; \
  };                                                      \
  using Name = StsException<Name##Tag>;
OZM_STS_EXCEPTION(ExpiredTokenException, "ExpiredTokenException", "ExpiredTokenException")
OZM_STS_EXCEPTION(MalformedPolicyDocumentException, "MalformedPolicyDocument",
                  "MalformedPolicyDocumentException")
OZM_STS_EXCEPTION(PackedPolicyTooLargeException, "PackedPolicyTooLarge",
                  "PackedPolicyTooLargeException")
OZM_STS_EXCEPTION(RegionDisabledException, "RegionDisabledException", "RegionDisabledException")
OZM_STS_EXCEPTION(IdpCommunicationErrorException, "IDPCommunicationError",
                  "IdpCommunicationErrorException [IDPCommunicationErrorException]")
OZM_STS_EXCEPTION(IdpRejectedClaimException, "IDPRejectedClaim",
                  "IdpRejectedClaimException [IDPRejectedClaimException]")
OZM_STS_EXCEPTION(InvalidIdentityTokenException, "InvalidIdentityToken",
                  "InvalidIdentityTokenException")
#undef OZM_STS_EXCEPTION

// An operation's error: `Kind` lists its exceptions, then `Unhandled`.
template <typename Self, typename... Exceptions>
class StsOperationError : public ozm_tolvek_types::Error {
 public:
  using Kind = std::variant<Exceptions..., Unhandled>;

  explicit StsOperationError(Kind k) : kind_(std::move(k)) {}
  static Self unhandled_from_error(ozm_tolvek_types::BoxError e) {
    return Self(Unhandled::from_error(std::move(e)));
  }
  static Self unhandled_from_metadata(ErrorMetadata m) {
    return Self(Unhandled::from_metadata(std::move(m)));
  }

  const Kind& kind() const { return kind_; }
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&kind_);
  }
  const ErrorMetadata& meta() const;
  std::optional<std::string_view> code() const {
    const auto& m = meta();
    if (!m.code) return std::nullopt;
    return std::string_view(*m.code);
  }
  // An exception as its record; the catch-all "unhandled error (Code)".
  void display(std::string& out) const override;
  // ExpiredTokenException(ExpiredTokenException { .. }), Unhandled(Unhandled { .. })
  void debug(DebugWriter& w) const override;
  const ozm_tolvek_types::Error* source() const override;

 private:
  Kind kind_;
};

class AssumeRoleError final
    : public StsOperationError<AssumeRoleError, ExpiredTokenException,
                               MalformedPolicyDocumentException, PackedPolicyTooLargeException,
                               RegionDisabledException> {
 public:
  using StsOperationError::StsOperationError;
  static constexpr std::string_view kTypeName =
      "ozm_sdk_sts::operation::assume_role::AssumeRoleError";
};

class AssumeRoleWithWebIdentityError final
    : public StsOperationError<AssumeRoleWithWebIdentityError, ExpiredTokenException,
                               IdpCommunicationErrorException, IdpRejectedClaimException,
                               InvalidIdentityTokenException, MalformedPolicyDocumentException,
                               PackedPolicyTooLargeException, RegionDisabledException> {
 public:
  using StsOperationError::StsOperationError;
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
