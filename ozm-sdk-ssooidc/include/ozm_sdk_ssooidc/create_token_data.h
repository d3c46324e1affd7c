// `CreateToken`: renews an access token with a refresh token. The request
// is "POST /token" with a JSON body of the set input fields; the answer is
// a JSON object.
//
//   CreateTokenInput in{.client_id = id, .client_secret = Secret(secret),
//                       .grant_type = "refresh_token", .refresh_token = Secret(refresh)};
//   std::string body = create_token_body(in);
//   // {"clientId":"..","clientSecret":"..","grantType":"refresh_token","refreshToken":".."}
//   auto out = parse_create_token_output(200, headers, response_body);
//
// The debug forms never show the client secret, a token or the code verifier;
// those are held as secrets, and the request body that carries them is
// wiped when the request goes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ozm_credential_types/secret.h"
#include "ozm_sdk_ssooidc/errors.h"
#include "ozm_tolvek_runtime_api/http/headers.h"

namespace ozm_sdk_ssooidc {

using ozm_credential_types::Secret;

struct CreateTokenInput {
  std::optional<std::string> client_id;
  std::optional<Secret> client_secret;
  std::optional<std::string> grant_type;
  std::optional<std::string> device_code;
  std::optional<std::string> code;
  std::optional<Secret> refresh_token;
  std::optional<std::vector<std::string>> scope;
  std::optional<std::string> redirect_uri;
  std::optional<Secret> code_verifier;

  void debug(DebugWriter& w) const;
};

struct CreateTokenOutput {
  std::optional<Secret> access_token;
  std::optional<std::string> token_type;
  std::int32_t expires_in = 0;
  std::optional<Secret> refresh_token;
  std::optional<Secret> id_token;
  std::optional<std::string> _request_id;

  void debug(DebugWriter& w) const;
};

// Members in key order, only those set, no white space; nothing set is "{}".
// The text is made in one buffer of its final capacity, so no smaller copy
// of a secret is left behind by its growth.
std::string create_token_body(const CreateTokenInput& input);

// The status is not consulted. Any fault of the body is `Unhandled` with the
// reader's error as its source.
std::expected<CreateTokenOutput, CreateTokenError> parse_create_token_output(
    std::uint16_t status, const ozm_tolvek_runtime_api::Headers& headers, std::string_view body);

}  // namespace ozm_sdk_ssooidc
