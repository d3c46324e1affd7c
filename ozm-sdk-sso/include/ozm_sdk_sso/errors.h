// The errors of `GetRoleCredentials`: one record per error the portal
// names, and `Unhandled` for everything else.
//
//   GetRoleCredentialsError e = parse_get_role_credentials_error(status, headers, body);
//   if (e.as<UnauthorizedException>()) ...   // the access token was refused
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ozm_sdk_common/json_errors.h"

namespace ozm_sdk_sso {

using ozm_sdk_common::Unhandled;
using ozm_tolvek_types::DebugWriter;
using ozm_tolvek_types::ErrorMetadata;

template <typename Tag>
class PortalException final : public ozm_tolvek_types::Error {
 public:
  static constexpr std::string_view kName = Tag::kName;
  std::optional<std::string> message;
  ErrorMetadata meta;

  void display(std::string& out) const override {
    out += kName;
    if (message) {
      out += ": ";
      out += *message;
    }
  }
  // UnauthorizedException { message: None, meta: ErrorMetadata { .. } }
  void debug(DebugWriter& w) const override {
    w.record(kName).field("message", message).field("meta", meta).finish();
  }
};

#define OZM_SSO_EXCEPTION(Name)                      \
  struct Name##Tag {                                 \
    static constexpr std::string_view kName = #Name; \
  };                                                 \
  using Name = PortalException<Name##Tag>;
OZM_SSO_EXCEPTION(InvalidRequestException)
OZM_SSO_EXCEPTION(ResourceNotFoundException)
OZM_SSO_EXCEPTION(TooManyRequestsException)
OZM_SSO_EXCEPTION(UnauthorizedException)
#undef OZM_SSO_EXCEPTION

class GetRoleCredentialsError final : public ozm_tolvek_types::Error {
 public:
  using Kind = std::variant<InvalidRequestException, ResourceNotFoundException,
                            TooManyRequestsException, UnauthorizedException, Unhandled>;

  explicit GetRoleCredentialsError(Kind k) : kind_(std::move(k)) {}
  static GetRoleCredentialsError unhandled_from_error(ozm_tolvek_types::BoxError e) {
    return GetRoleCredentialsError(Unhandled::from_error(std::move(e)));
  }
  static GetRoleCredentialsError unhandled_from_metadata(ErrorMetadata m) {
    return GetRoleCredentialsError(Unhandled::from_metadata(std::move(m)));
  }

  const Kind& kind() const { return kind_; }
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&kind_);
  }
  const ErrorMetadata& meta() const;
  std::optional<std::string_view> code() const;

  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;
  const ozm_tolvek_types::Error* source() const override;

 private:
  Kind kind_;
};

GetRoleCredentialsError parse_get_role_credentials_error(
    std::uint16_t status, const ozm_tolvek_runtime_api::Headers& headers, std::string_view body);

}  // namespace ozm_sdk_sso
