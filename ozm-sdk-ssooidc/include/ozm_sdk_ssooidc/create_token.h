// The request serializer and response deserializer of `CreateToken`; the
// input, output and their readers are in create_token_data.h, apart from the
// runtime so that a reader of outside input can be built alone.
#pragma once

#include "ozm_sdk_ssooidc/create_token_data.h"
#include "ozm_tolvek_runtime_api/runtime_components.h"

namespace ozm_sdk_ssooidc {

class CreateTokenRequestSerializer final : public ozm_tolvek_runtime_api::RequestSerializer {
 public:
  void debug(DebugWriter& w) const override { w.raw("CreateTokenRequestSerializer"); }
  ozm_tolvek_runtime_api::Result<ozm_tolvek_runtime_api::Request> serialize_input(
      ozm_tolvek_runtime_api::Input input, ozm_tolvek_types::ConfigBag& bag) const override;
};

// A success status goes to the output parser, any other to the error parser.
class CreateTokenResponseDeserializer final : public ozm_tolvek_runtime_api::ResponseDeserializer {
 public:
  void debug(DebugWriter& w) const override { w.raw("CreateTokenResponseDeserializer"); }
  ozm_tolvek_runtime_api::OutputOrError deserialize_nonstreaming(
      const ozm_tolvek_runtime_api::Response& response) const override;
};

}  // namespace ozm_sdk_ssooidc
