#include "ozm_sdk_sso/get_role_credentials.h"

#include "ozm_sdk_common/operation.h"
#include "ozm_tolvek_types/invariant.h"

namespace ozm_sdk_sso {

ozm_tolvek_runtime_api::Result<ozm_tolvek_runtime_api::Request>
GetRoleCredentialsRequestSerializer::serialize_input(ozm_tolvek_runtime_api::Input input,
                                                     ozm_tolvek_types::ConfigBag&) const {
  const auto* in = input.downcast_ref<GetRoleCredentialsInput>();
  ozm_tolvek_types::invariant_if(!in, "correct type");
  auto path = get_role_credentials_uri(*in);
  if (!path) return std::unexpected(std::move(path.error()));
  ozm_tolvek_runtime_api::Headers headers;
  if (auto h = get_role_credentials_token_header(*in, headers); !h)
    return std::unexpected(std::move(h.error()));
  auto uri = ozm_tolvek_runtime_api::Uri::parse(*path);
  ozm_tolvek_types::invariant_if(!uri, "valid request");
  auto req = ozm_tolvek_runtime_api::Request::make("GET", std::move(*uri),
                                                   ozm_tolvek_types::SdkBody::from_str(""));
  req.headers = std::move(headers);
  return req;
}

ozm_tolvek_runtime_api::OutputOrError
GetRoleCredentialsResponseDeserializer::deserialize_nonstreaming(
    const ozm_tolvek_runtime_api::Response& response) const {
  static const ozm_sdk_common::ResponseDeserializerFrame<GetRoleCredentialsOutput,
                                                         GetRoleCredentialsError>
      frame("GetRoleCredentialsResponseDeserializer",
            "ozm_sdk_sso::operation::get_role_credentials", parse_get_role_credentials_output,
            parse_get_role_credentials_error);
  return frame.deserialize_nonstreaming(response);
}

}  // namespace ozm_sdk_sso
