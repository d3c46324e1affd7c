#include "ozm_sdk_ssooidc/create_token.h"

namespace ozm_sdk_ssooidc {

namespace api = ozm_tolvek_runtime_api;

api::Result<api::Request> create_token_request(const CreateTokenInput& in) {
  std::string body = create_token_body(in);
  std::size_t length = body.size();
  auto uri = api::Uri::parse("/token");
  ozm_tolvek_types::invariant_if(!uri, "valid request");
  // The body carries the secrets: its bytes are wiped when the request and
  // every copy kept for a retry are gone.
  auto req = api::Request::make("POST", std::move(*uri),
                                ozm_tolvek_types::SdkBody::from_bytes(
                                    ozm_tolvek_types::Bytes::from_secret_string(std::move(body))));
  req.headers.insert("content-type", "application/json");
  req.headers.insert("content-length", std::to_string(length));
  return req;
}

}  // namespace ozm_sdk_ssooidc
