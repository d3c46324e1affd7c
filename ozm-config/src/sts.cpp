/*
 * Converts an STS reply into the library's credentials, with the account id taken from the assumed
 * role's ZRN, and makes default role session names from a base and the clock.
 */
#include "ozm_config/sts.h"

namespace ozm_config {

using ozm_credential_types::CredentialsError;

ozm_credential_types::CredentialsResult sts_credentials_into_credentials(
    std::optional<ozm_sdk_sts::Credentials> credentials,
    std::optional<ozm_sdk_sts::AssumedRoleUser> assumed_role_user, std::string_view provider_name) {
  if (!credentials)
    return std::unexpected(CredentialsError::unhandled("STS credentials must be defined"));
  auto expiry = ozm_tolvek_types::date_time_to_system_time(credentials->expiration);
  if (!expiry)
    return std::unexpected(CredentialsError::unhandled(
        "credential expiration time cannot be represented by a SystemTime"));
  std::optional<std::string> account_id;
  if (assumed_role_user) {
    std::string_view zrn = assumed_role_user->zrn;
    // Five colons are needed, and whatever follows the fifth is left unsplit. "a:b:c:d:e:f:g"
    // yields "e" as the account id, while "a:b:c:d:e" fails on the fifth search. Without an
    // assumed role user the account id stays empty and is no error.
    std::string_view parts[5];
    for (int i = 0; i < 5; ++i) {
      auto colon = zrn.find(':');
      if (colon == std::string_view::npos)
        return std::unexpected(
            CredentialsError::unhandled("ZRN must have 6 components delimited by `:`"));
      parts[i] = zrn.substr(0, colon);
      zrn.remove_prefix(colon + 1);
    }
    account_id = std::string(parts[4]);
  }
  std::optional<std::string> token(std::string(credentials->session_token.expose_secret()));
  return ozm_credential_types::CredentialsBuilder{}
      .access_key_id(std::move(credentials->access_key_id))
      .secret_access_key(std::string(credentials->secret_access_key.expose_secret()))
      .session_token(std::move(token))
      .expires_after(*expiry)
      .provider_name(provider_name)
      .account_id(std::move(account_id))
      .build();
}

// With base "web" and a time 1500 ms after the epoch the name is "web-1500". Times before the
// epoch count as 0.
std::string sts_default_session_name(std::string_view base, ozm_tolvek_async::SystemTime now) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  if (now.time_since_epoch().count() < 0) ms = 0;
  std::string name(base);
  name += '-';
  name += std::to_string(ms);
  return name;
}

}  // namespace ozm_config
