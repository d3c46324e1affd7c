// One assume-role step of a profile's role chain: `AssumeRole` signed with
// the previous step's credentials, its answer turned into credentials.
//
//   AssumeRoleProvider step{.role_zrn = role, .external_id = std::nullopt,
//                           .session_name = std::nullopt, .time_source = clock};
//   auto creds = co_await assume_role_provider_credentials(step, std::move(prev), sdk);
#pragma once

#include <optional>
#include <string>

#include "ozm_credential_types/credentials.h"
#include "ozm_tolvek_async/time.h"
#include "ozm_types/sdk_config.h"

namespace ozm_config::profile {

inline constexpr std::string_view kAssumeRoleSessionPrefix = "assume-role-from-profile";
inline constexpr std::string_view kAssumeRoleProviderName = "AssumeRoleProvider";

struct AssumeRoleProvider {
  std::string role_zrn;
  std::optional<std::string> external_id;
  std::optional<std::string> session_name;
  ozm_tolvek_async::SharedTimeSource time_source;

  void debug(ozm_tolvek_types::DebugWriter& w) const;
};

// Exactly one call, on a client of its own whose only credentials are
// `previous`; everything else of `sdk` is kept. A failed call is a
// `ProviderError` carrying the call's error.
ozm_tolvek_async::Future<ozm_credential_types::CredentialsResult> assume_role_provider_credentials(
    const AssumeRoleProvider& step, ozm_credential_types::Credentials previous,
    const ozm_types::SdkConfig& sdk);

}  // namespace ozm_config::profile
