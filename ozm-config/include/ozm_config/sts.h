// What every provider that asks the token service shares: its answer turned
// into SDK credentials, and the session name of a call that names none.
//
//   auto creds = sts_credentials_into_credentials(std::move(out.credentials),
//                                                 std::move(out.assumed_role_user),
//                                                 "AssumeRoleProvider");
//   sts_default_session_name("assume-role-from-profile", clock.now());
//       // "assume-role-from-profile-1700000000250"
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ozm_credential_types/credentials.h"
#include "ozm_sdk_sts/types.h"
#include "ozm_tolvek_async/time.h"

namespace ozm_config {

// The account id is the fifth ":"-separated part of the assumed-role
// user's ZRN, as written (it may be empty). `provider_name` must be a
// static text.
ozm_credential_types::CredentialsResult sts_credentials_into_credentials(
    std::optional<ozm_sdk_sts::Credentials> credentials,
    std::optional<ozm_sdk_sts::AssumedRoleUser> assumed_role_user, std::string_view provider_name);

// The base, "-", and the whole milliseconds since the Unix epoch. A clock
// before the epoch counts as the epoch itself.
std::string sts_default_session_name(std::string_view base, ozm_tolvek_async::SystemTime now);

}  // namespace ozm_config
