// Static keys from the process environment.
//
//   EnvironmentVariableCredentialsProvider p(Env::real());
//   CredentialsResult r = p.provide_credentials().take();   // always ready
//
// `OZM_ACCESS_KEY_ID`, `OZM_SECRET_ACCESS_KEY` (else `SECRET_ACCESS_KEY`),
// `OZM_SESSION_TOKEN` and `OZM_ACCOUNT_ID`, read at every call. An unset or
// blank key is `CredentialsNotLoaded`, so a chain goes on; a key that is not
// text stops it.
#pragma once

#include <string_view>

#include "ozm_credential_types/credentials.h"
#include "ozm_types/env.h"

namespace ozm_config {

inline constexpr std::string_view kEnvironmentProviderName = "EnvironmentVariable";

class EnvironmentVariableCredentialsProvider final
    : public ozm_credential_types::CredentialsProvider {
 public:
  explicit EnvironmentVariableCredentialsProvider(ozm_types::Env env) : env_(std::move(env)) {}
  // EnvironmentVariableCredentialsProvider { env: Env(..) }
  void debug(ozm_tolvek_types::DebugWriter& w) const override;
  ozm_tolvek_async::NowOrLater<ozm_credential_types::CredentialsResult> provide_credentials()
      const override;

 private:
  ozm_types::Env env_;
};

// Without white space, Unicode's included, at either end.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace ozm_config
