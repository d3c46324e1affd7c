#include "ozm_sdk_ssooidc/create_token.h"

#include "ozm_sdk_common/operation.h"
#include "ozm_tolvek_types/invariant.h"

namespace ozm_sdk_ssooidc {

ozm_tolvek_runtime_api::Result<ozm_tolvek_runtime_api::Request>
CreateTokenRequestSerializer::serialize_input(ozm_tolvek_runtime_api::Input input,
                                              ozm_tolvek_types::ConfigBag&) const {
  const auto* in = input.downcast_ref<CreateTokenInput>();
  ozm_tolvek_types::invariant_if(!in, "correct type");
  std::string body = create_token_body(*in);
  std::size_t length = body.size();
  auto uri = ozm_tolvek_runtime_api::Uri::parse("/token");
  ozm_tolvek_types::invariant_if(!uri, "valid request");
  // The body carries the secrets: its bytes are wiped when the request and
  // every copy kept for a retry are gone.
  auto req = ozm_tolvek_runtime_api::Request::make(
      "POST", std::move(*uri),
      ozm_tolvek_types::SdkBody::from_bytes(
          ozm_tolvek_types::Bytes::from_secret_string(std::move(body))));
  req.headers.insert("content-type", "application/json");
  req.headers.insert("content-length", std::to_string(length));
  return req;
}

ozm_tolvek_runtime_api::OutputOrError CreateTokenResponseDeserializer::deserialize_nonstreaming(
    const ozm_tolvek_runtime_api::Response& response) const {
  static const ozm_sdk_common::ResponseDeserializerFrame<CreateTokenOutput, CreateTokenError> frame(
      "CreateTokenResponseDeserializer", "ozm_sdk_ssooidc::operation::create_token",
      parse_create_token_output, parse_create_token_error);
  return frame.deserialize_nonstreaming(response);
}

}  // namespace ozm_sdk_ssooidc
