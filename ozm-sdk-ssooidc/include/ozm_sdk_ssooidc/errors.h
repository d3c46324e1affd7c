// The errors of `CreateToken`: one record per error the service names, and
// `Unhandled` for everything else.
//
//   CreateTokenError e = parse_create_token_error(status, headers, body);
//   if (e.as<InvalidGrantException>()) ...   // the refresh token was refused
//   e.code();                                // "SlowDownException", or nullopt
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ozm_sdk_common/json_errors.h"

namespace ozm_sdk_ssooidc {

using ozm_sdk_common::Unhandled;
using ozm_tolvek_types::DebugWriter;
using ozm_tolvek_types::ErrorMetadata;

template <typename Tag>
class OidcException final : public ozm_tolvek_types::Error {
 public:
  static constexpr std::string_view kName = Tag::kName;
  std::optional<std::string> error;
  std::optional<std::string> error_description;
  std::optional<std::string> message;
  ErrorMetadata meta;

  // The name, then ": " and the message when there is one.
  void display(std::string& out) const override {
    out += kName;
    if (message) {
      out += ": ";
      out += *message;
    }
  }
  void debug(DebugWriter& w) const override {
    w.record(kName)
        .field("error", error)
        .field("error_description", error_description)
        .field("message", message)
        .field("meta", meta)
        .finish();
  }
};

#define OZM_SSOOIDC_EXCEPTION(Name)                  \
  struct Name##Tag {                                 \
    static constexpr std::string_view kName = #Name; \
  };                                                 \
  using Name = OidcException<Name##Tag>;
OZM_SSOOIDC_EXCEPTION(AccessDeniedException)
OZM_SSOOIDC_EXCEPTION(AuthorizationPendingException)
OZM_SSOOIDC_EXCEPTION(ExpiredTokenException)
OZM_SSOOIDC_EXCEPTION(InternalServerException)
OZM_SSOOIDC_EXCEPTION(InvalidClientException)
OZM_SSOOIDC_EXCEPTION(InvalidGrantException)
OZM_SSOOIDC_EXCEPTION(InvalidRequestException)
OZM_SSOOIDC_EXCEPTION(InvalidScopeException)
OZM_SSOOIDC_EXCEPTION(SlowDownException)
OZM_SSOOIDC_EXCEPTION(UnauthorizedClientException)
OZM_SSOOIDC_EXCEPTION(UnsupportedGrantTypeException)
#undef OZM_SSOOIDC_EXCEPTION

class CreateTokenError final : public ozm_tolvek_types::Error {
 public:
  using Kind =
      std::variant<AccessDeniedException, AuthorizationPendingException, ExpiredTokenException,
                   InternalServerException, InvalidClientException, InvalidGrantException,
                   InvalidRequestException, InvalidScopeException, SlowDownException,
                   UnauthorizedClientException, UnsupportedGrantTypeException, Unhandled>;

  explicit CreateTokenError(Kind k) : kind_(std::move(k)) {}
  static CreateTokenError unhandled_from_error(ozm_tolvek_types::BoxError e) {
    return CreateTokenError(Unhandled::from_error(std::move(e)));
  }
  static CreateTokenError unhandled_from_metadata(ErrorMetadata m) {
    return CreateTokenError(Unhandled::from_metadata(std::move(m)));
  }

  const Kind& kind() const { return kind_; }
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&kind_);
  }
  const ErrorMetadata& meta() const;
  std::optional<std::string_view> code() const;

  void display(std::string& out) const override;
  // InvalidGrantException(InvalidGrantException { error: None, .. })
  void debug(DebugWriter& w) const override;
  // The held record, or the source of `Unhandled`.
  const ozm_tolvek_types::Error* source() const override;

 private:
  Kind kind_;
};

// The status is not consulted: the caller sends only failures here.
CreateTokenError parse_create_token_error(std::uint16_t status,
                                          const ozm_tolvek_runtime_api::Headers& headers,
                                          std::string_view body);

}  // namespace ozm_sdk_ssooidc
