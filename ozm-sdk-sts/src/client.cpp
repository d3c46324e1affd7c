#include "ozm_sdk_sts/client.h"

#include <array>

#include "ozm_runtime/auth/sigv4.h"
#include "ozm_sdk_sts/endpoint.h"

namespace ozm_sdk_sts {

namespace api = ozm_tolvek_runtime_api;
namespace sigv4 = ozm_runtime::auth::sigv4;

namespace {
constexpr std::array<std::string_view, 2> kNoAuth{"AssumeRoleWithSAML",
                                                  "AssumeRoleWithWebIdentity"};

api::Result<api::Request> form_post(std::string body) {
  std::size_t length = body.size();
  auto uri = api::Uri::parse("/");
  ozm_tolvek_types::invariant_if(!uri, "valid request");
  auto req = api::Request::make("POST", std::move(*uri),
                                ozm_tolvek_types::SdkBody::from_string(std::move(body)));
  req.headers.insert("content-type", "application/x-www-form-urlencoded");
  req.headers.insert("content-length", std::to_string(length));
  return req;
}
}  // namespace

const ozm_sdk_common::ClientConstants kClientConstants{
    .endpoint_service_id = "STS",
    .api_service_id = "sts",
    .api_version = "1.85.0",
    .signing_name = "sts",
    .config_layer_name = "ozm_sdk_sts::config::Config",
    .retry_partition_prefix = "sts",
    .service_layer_name = "OZMSecurityTokenServiceV20110615",
    .metrics_scope = "ozm-sdk-sts",
    .override_layer_name = "ozm_sdk_sts::config::ConfigOverrideRuntimePlugin",
    .no_auth_operations = kNoAuth,
    .endpoint_resolver = default_endpoint_resolver,
};

const ozm_sdk_common::OperationConstants kAssumeRoleConstants{
    .service_name = "STS",
    .operation_name = "AssumeRole",
    .log_target = "ozm_sdk_sts::operation::assume_role",
    .span_name = "STS.AssumeRole",
    .params_interceptor = "AssumeRoleEndpointParamsInterceptor",
    .downcast_failure = "failed to downcast to AssumeRoleInput",
};

const ozm_sdk_common::OperationConstants kAssumeRoleWithWebIdentityConstants{
    .service_name = "STS",
    .operation_name = "AssumeRoleWithWebIdentity",
    .log_target = "ozm_sdk_sts::operation::assume_role_with_web_identity",
    .span_name = "STS.AssumeRoleWithWebIdentity",
    .params_interceptor = "AssumeRoleWithWebIdentityEndpointParamsInterceptor",
    .downcast_failure = "failed to downcast to AssumeRoleWithWebIdentityInput",
};

Client sts_client_new(const ozm_types::SdkConfig& sdk) {
  return ozm_sdk_common::client_new(sdk, kClientConstants);
}

api::Result<api::Request> AssumeRoleRequestSerializer::serialize_input(api::Input input,
                                                                       api::ConfigBag&) const {
  const auto* in = input.downcast_ref<AssumeRoleInput>();
  ozm_tolvek_types::invariant_if(!in, "correct type");
  return form_post(assume_role_query_text(*in));
}

api::Result<api::Request> AssumeRoleWithWebIdentityRequestSerializer::serialize_input(
    api::Input input, api::ConfigBag&) const {
  const auto* in = input.downcast_ref<AssumeRoleWithWebIdentityInput>();
  ozm_tolvek_types::invariant_if(!in, "correct type");
  return form_post(assume_role_with_web_identity_query_text(*in));
}

api::SharedRuntimePlugin assume_role_plugin() {
  using Frame = ozm_sdk_common::ResponseDeserializerFrame<AssumeRoleOutput, AssumeRoleError>;
  return api::SharedRuntimePlugin(
      ozm_sdk_common::OperationPlugin<AssumeRoleInput, AssumeRoleError, Params>(
          kAssumeRoleConstants, api::SharedRequestSerializer::make<AssumeRoleRequestSerializer>(),
          api::SharedResponseDeserializer::make<Frame>(
              "AssumeRoleResponseDeserializer", kAssumeRoleConstants.log_target,
              parse_assume_role_output, parse_assume_role_error),
          [](ozm_tolvek_types::Layer& layer) {
            // No override of region or name: the signer takes the client's.
            layer.store_put(sigv4::SigV4OperationSigningConfig{});
          }));
}

api::SharedRuntimePlugin assume_role_with_web_identity_plugin() {
  using Frame = ozm_sdk_common::ResponseDeserializerFrame<AssumeRoleWithWebIdentityOutput,
                                                          AssumeRoleWithWebIdentityError>;
  return api::SharedRuntimePlugin(
      ozm_sdk_common::OperationPlugin<AssumeRoleWithWebIdentityInput,
                                      AssumeRoleWithWebIdentityError, Params>(
          kAssumeRoleWithWebIdentityConstants,
          api::SharedRequestSerializer::make<AssumeRoleWithWebIdentityRequestSerializer>(),
          api::SharedResponseDeserializer::make<Frame>(
              "AssumeRoleWithWebIdentityResponseDeserializer",
              kAssumeRoleWithWebIdentityConstants.log_target,
              parse_assume_role_with_web_identity_output,
              parse_assume_role_with_web_identity_error)));
}

ozm_tolvek_async::Future<AssumeRoleResult> assume_role(Client client, AssumeRoleInput input,
                                                       std::optional<ConfigBuilder> override) {
  return ozm_sdk_common::send<AssumeRoleOutput, AssumeRoleError>(
      std::move(client), kAssumeRoleConstants,
      ozm_tolvek_types::TypeErasedBox::make(std::move(input)), assume_role_plugin(),
      std::move(override));
}

ozm_tolvek_async::Future<AssumeRoleWithWebIdentityResult> assume_role_with_web_identity(
    Client client, AssumeRoleWithWebIdentityInput input, std::optional<ConfigBuilder> override) {
  return ozm_sdk_common::send<AssumeRoleWithWebIdentityOutput, AssumeRoleWithWebIdentityError>(
      std::move(client), kAssumeRoleWithWebIdentityConstants,
      ozm_tolvek_types::TypeErasedBox::make(std::move(input)),
      assume_role_with_web_identity_plugin(), std::move(override));
}

}  // namespace ozm_sdk_sts
