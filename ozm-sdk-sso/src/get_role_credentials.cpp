/*
 * Assembles the unsigned request, stopping at the first field that cannot be used.
 */
#include "ozm_sdk_sso/get_role_credentials.h"

namespace ozm_sdk_sso {

namespace api = ozm_tolvek_runtime_api;

api::Result<api::Request> get_role_credentials_request(const GetRoleCredentialsInput& in) {
  auto path = get_role_credentials_uri(in);
  if (!path) return std::unexpected(std::move(path.error()));
  api::Headers headers;
  if (auto h = get_role_credentials_token_header(in, headers); !h)
    return std::unexpected(std::move(h.error()));
  auto uri = api::Uri::parse(*path);
  // The path is a fixed prefix plus encoded values, so a parse failure here is a broken invariant,
  // not bad input.
  ozm_tolvek_types::invariant_if(!uri, "valid request");
  auto req = api::Request::make("GET", std::move(*uri), ozm_tolvek_types::SdkBody::from_str(""));
  req.headers = std::move(headers);
  return req;
}

}  // namespace ozm_sdk_sso
