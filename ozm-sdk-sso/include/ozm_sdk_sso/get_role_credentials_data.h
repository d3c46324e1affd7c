// `GetRoleCredentials`: trades an access token for a role's credentials.
// The request is "GET /federation/credentials?role_name=..&account_id=.."
// with the token in `x-ztr-sso_bearer_token` and no body.
//
//   GetRoleCredentialsInput in{.role_name = "Admin", .account_id = "123",
//                              .access_token = Secret(t)};
//   auto uri = get_role_credentials_uri(in);   // or the missing-field error
//   auto out = parse_get_role_credentials_output(200, headers, body);
//   out->role_credentials->access_key_id;
//
// The debug forms never show the token or the credentials.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "ozm_credential_types/secret.h"
#include "ozm_sdk_sso/errors.h"
#include "ozm_tolvek_runtime_api/client/errors.h"
#include "ozm_tolvek_runtime_api/http/headers.h"

namespace ozm_sdk_sso {

struct GetRoleCredentialsInput {
  std::optional<std::string> role_name;
  std::optional<std::string> account_id;
  std::optional<ozm_credential_types::Secret> access_token;

  void debug(DebugWriter& w) const;
};

struct RoleCredentials {
  std::optional<std::string> access_key_id;
  std::optional<std::string> secret_access_key;
  std::optional<std::string> session_token;
  std::int64_t expiration = 0;  // epoch milliseconds; 0 when not given
};

struct GetRoleCredentialsOutput {
  std::optional<RoleCredentials> role_credentials;
  std::optional<std::string> _request_id;

  void debug(DebugWriter& w) const;
};

// The path with both query parameters; each must be set and not empty.
std::expected<std::string, ozm_tolvek_runtime_api::BuildError> get_role_credentials_uri(
    const GetRoleCredentialsInput& input);
// Adds the bearer header, marked sensitive so its text is wiped when it
// goes, when the token is set; a token with a control
// character other than tab, or not UTF-8, fails without being shown.
std::expected<void, ozm_tolvek_runtime_api::BuildError> get_role_credentials_token_header(
    const GetRoleCredentialsInput& input, ozm_tolvek_runtime_api::Headers& headers);

std::expected<GetRoleCredentialsOutput, GetRoleCredentialsError> parse_get_role_credentials_output(
    std::uint16_t status, const ozm_tolvek_runtime_api::Headers& headers, std::string_view body);

}  // namespace ozm_sdk_sso
