// The records the token service's two operations share: policy, tag and
// context entries of the inputs, and the temporary credentials and the
// assumed-role user of the outputs.
//
//   const Credentials& c = *output.credentials;
//   sign_with(c.secret_access_key.expose_secret());
//   account_of(output.assumed_role_user->zrn);
//
// The secret key and the session token are wiped when released and never
// shown by a debug form.
#pragma once

#include <optional>
#include <string>

#include "ozm_credential_types/secret.h"
#include "ozm_tolvek_types/date_time.h"
#include "ozm_tolvek_types/debug.h"

namespace ozm_sdk_sts {

using ozm_credential_types::Secret;
using ozm_tolvek_types::DateTime;
using ozm_tolvek_types::DebugWriter;

// What a debug form shows for a secret, set or not.
inline constexpr std::string_view kSensitive = "*** Sensitive Data Redacted ***";

struct PolicyDescriptorType {
  std::optional<std::string> zrn;
  void debug(DebugWriter& w) const;
};

struct Tag {
  std::string key;
  std::string value;
  void debug(DebugWriter& w) const;
};

struct ProvidedContext {
  std::optional<std::string> provider_zrn;
  std::optional<std::string> context_assertion;
  void debug(DebugWriter& w) const;
};

// The token service's own credentials record, not the SDK's.
struct Credentials {
  std::string access_key_id;
  Secret secret_access_key;
  Secret session_token;
  DateTime expiration{};
  // Credentials { access_key_id: "AK", secret_access_key: "*** Sensitive Data Redacted ***", .. }
  void debug(DebugWriter& w) const;
};

struct AssumedRoleUser {
  std::string assumed_role_id;
  std::string zrn;
  void debug(DebugWriter& w) const;
};

}  // namespace ozm_sdk_sts
