// The token-service client: made from an SDK configuration, it sends
// `AssumeRole` signed ("sigv4", with the configured credentials) and
// `AssumeRoleWithWebIdentity` unsigned, both as form posts to "/".
//
//   Client client = sts_client_new(sdk_config);
//   auto out = co_await assume_role(client, *AssumeRoleInputBuilder{}
//       .role_zrn(role).role_session_name(name).build());
//   if (!out) if (auto* e = out.error().as_service_error()) e->code();
#pragma once

#include <expected>
#include <optional>

#include "ozm_sdk_common/operation.h"
#include "ozm_sdk_sts/assume_role.h"
#include "ozm_sdk_sts/assume_role_with_web_identity.h"

namespace ozm_sdk_sts {

using ozm_sdk_common::Client;
using ozm_sdk_common::ConfigBuilder;

extern const ozm_sdk_common::ClientConstants kClientConstants;
extern const ozm_sdk_common::OperationConstants kAssumeRoleConstants;
extern const ozm_sdk_common::OperationConstants kAssumeRoleWithWebIdentityConstants;

Client sts_client_new(const ozm_types::SdkConfig& sdk);

class AssumeRoleRequestSerializer final : public ozm_tolvek_runtime_api::RequestSerializer {
 public:
  void debug(DebugWriter& w) const override { w.raw("AssumeRoleRequestSerializer"); }
  ozm_tolvek_runtime_api::Result<ozm_tolvek_runtime_api::Request> serialize_input(
      ozm_tolvek_runtime_api::Input input, ozm_tolvek_types::ConfigBag& bag) const override;
};

class AssumeRoleWithWebIdentityRequestSerializer final
    : public ozm_tolvek_runtime_api::RequestSerializer {
 public:
  void debug(DebugWriter& w) const override { w.raw("AssumeRoleWithWebIdentityRequestSerializer"); }
  ozm_tolvek_runtime_api::Result<ozm_tolvek_runtime_api::Request> serialize_input(
      ozm_tolvek_runtime_api::Input input, ozm_tolvek_types::ConfigBag& bag) const override;
};

// The operations' own plugins ("AssumeRole" carries its signing options).
ozm_tolvek_runtime_api::SharedRuntimePlugin assume_role_plugin();
ozm_tolvek_runtime_api::SharedRuntimePlugin assume_role_with_web_identity_plugin();

using AssumeRoleResult =
    std::expected<AssumeRoleOutput, ozm_tolvek_runtime_api::SdkError<AssumeRoleError>>;
using AssumeRoleWithWebIdentityResult =
    std::expected<AssumeRoleWithWebIdentityOutput,
                  ozm_tolvek_runtime_api::SdkError<AssumeRoleWithWebIdentityError>>;

ozm_tolvek_async::Future<AssumeRoleResult> assume_role(
    Client client, AssumeRoleInput input, std::optional<ConfigBuilder> override = std::nullopt);
ozm_tolvek_async::Future<AssumeRoleWithWebIdentityResult> assume_role_with_web_identity(
    Client client, AssumeRoleWithWebIdentityInput input,
    std::optional<ConfigBuilder> override = std::nullopt);

}  // namespace ozm_sdk_sts
