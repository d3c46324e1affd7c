/*
 * Ties the two token operations to the shared client machinery. Each operation has a request
 * builder that posts its query text as a form, a plugin, and a send function that passes client,
 * input and optional override on to the common code. The constants table supplies what that code
 * needs to know about this service, including the endpoint resolver and the operations that need
 * no signature.
 */
#include "ozm_sdk_sts/client.h"

#include <array>

#include "ozm_runtime/auth/sigv4.h"

namespace ozm_sdk_sts {

namespace api = ozm_tolvek_runtime_api;
namespace sigv4 = ozm_runtime::auth::sigv4;

namespace {
// These names must match the operation names exactly. `AssumeRole` is not among them and gets its
// signing settings from `assume_role_signing`.
constexpr std::array<std::string_view, 2> kNoAuth{"AssumeRoleWithSAML",
                                                  "AssumeRoleWithWebIdentity"};

// Both operations post to the same path "/"; which one is meant is told by the body alone.
api::Result<api::Request> form_post(std::string body) {
  // The length has to be taken before the body is moved into the request, since a moved-from
  // string no longer has a dependable size.
  std::size_t length = body.size();
  auto uri = api::Uri::parse("/");
  // Parsing a constant path is expected to succeed, and this check stands before `*uri` is used.
  ozm_tolvek_types::invariant_if(!uri, "valid request");
  auto req = api::Request::make("POST", std::move(*uri),
                                ozm_tolvek_types::SdkBody::from_string(std::move(body)));
  req.headers.insert("content-type", "application/x-www-form-urlencoded");
  req.headers.insert("content-length", std::to_string(length));
  return req;
}
}  // namespace

// The resolver is given as a function and not called here, so the partition data isn't loaded
// during static initialization.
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

Client sts_client_new(const ozm_types::SdkConfig& sdk) {
  return ozm_sdk_common::client_new(sdk, kClientConstants);
}

api::Result<api::Request> assume_role_request(const AssumeRoleInput& in) {
  return form_post(assume_role_query_text(in));
}

// Puts a signing config with default values into the layer, with no region or name of its own.
void assume_role_signing(ozm_tolvek_types::Layer& layer) {
  layer.store_put(sigv4::SigV4OperationSigningConfig{});
}

api::Result<api::Request> assume_role_with_web_identity_request(
    const AssumeRoleWithWebIdentityInput& in) {
  return form_post(assume_role_with_web_identity_query_text(in));
}

api::SharedRuntimePlugin assume_role_plugin() {
  return ozm_sdk_common::operation_plugin<AssumeRoleOperation>();
}

api::SharedRuntimePlugin assume_role_with_web_identity_plugin() {
  return ozm_sdk_common::operation_plugin<AssumeRoleWithWebIdentityOperation>();
}

ozm_tolvek_async::Future<AssumeRoleResult> assume_role(Client client, AssumeRoleInput input,
                                                       std::optional<ConfigBuilder> override) {
  return ozm_sdk_common::send_operation<AssumeRoleOperation>(std::move(client), std::move(input),
                                                             std::move(override));
}

ozm_tolvek_async::Future<AssumeRoleWithWebIdentityResult> assume_role_with_web_identity(
    Client client, AssumeRoleWithWebIdentityInput input, std::optional<ConfigBuilder> override) {
  return ozm_sdk_common::send_operation<AssumeRoleWithWebIdentityOperation>(
      std::move(client), std::move(input), std::move(override));
}

}  // namespace ozm_sdk_sts
