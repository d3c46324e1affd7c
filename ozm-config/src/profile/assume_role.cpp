/*
 * Performs one role step of a profile chain: it calls STS signed with the credentials of the step
 * before and converts the answer into new credentials. The caller runs the steps in order, feeding
 * each result into the next call as `previous`.
 */
#include "ozm_config/profile/assume_role.h"

#include "ozm_config/sts.h"
#include "ozm_credential_types/error.h"
#include "ozm_credential_types/provider.h"
#include "ozm_sdk_sts/client.h"

namespace ozm_config::profile {

using ozm_credential_types::CredentialsError;

void AssumeRoleProvider::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.record("AssumeRoleProvider")
      .field("role_zrn", role_zrn)
      .field("external_id", external_id)
      .field("session_name", session_name)
      .field("time_source", time_source)
      .finish();
}

// `step` and `sdk` are references, so nothing after the co_await may read them; `previous` is
// taken by value and moved into the provider that signs this call.
ozm_tolvek_async::Future<ozm_credential_types::CredentialsResult> assume_role_provider_credentials(
    const AssumeRoleProvider& step, ozm_credential_types::Credentials previous,
    const ozm_types::SdkConfig& sdk) {
  // Copied before the first suspension: the caller's values need not outlive the call.
  auto config = sdk.to_builder()
                    .credentials_provider(ozm_credential_types::SharedCredentialsProvider::make<
                                          ozm_credential_types::Credentials>(std::move(previous)))
                    .build();
  // Without a configured name, the name is made from the step's clock on each call, so a later
  // load of the same chain asks for a fresh one.
  std::string session = step.session_name ? *step.session_name
                                          : sts_default_session_name(kAssumeRoleSessionPrefix,
                                                                     step.time_source.now());
  auto input = *ozm_sdk_sts::AssumeRoleInputBuilder{}
                    .role_zrn(step.role_zrn)
                    .external_id(step.external_id)
                    .role_session_name(std::move(session))
                    .build();
  ozm_sdk_sts::Client client = ozm_sdk_sts::sts_client_new(config);
  auto out = co_await ozm_sdk_sts::assume_role(std::move(client), std::move(input));
  if (!out) co_return std::unexpected(CredentialsError::provider_error(std::move(out.error())));
  co_return sts_credentials_into_credentials(
      std::move(out->credentials), std::move(out->assumed_role_user), kAssumeRoleProviderName);
}

}  // namespace ozm_config::profile
