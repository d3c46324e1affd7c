/*
 * Builds the debug text of the token service's value types: a record is opened under the type's
 * name, gets its fields in turn, and is closed by finish().
 */
#include "ozm_sdk_sts/types.h"

namespace ozm_sdk_sts {

void PolicyDescriptorType::debug(DebugWriter& w) const {
  w.record("PolicyDescriptorType").field("zrn", zrn).finish();
}

void Tag::debug(DebugWriter& w) const {
  w.record("Tag").field("key", key).field("value", value).finish();
}

void ProvidedContext::debug(DebugWriter& w) const {
  w.record("ProvidedContext")
      .field("provider_zrn", provider_zrn)
      .field("context_assertion", context_assertion)
      .finish();
}

// Puts kSensitive where the secret key and session token would go, so a printed value doesn't
// reveal them; the key id stays readable.
void Credentials::debug(DebugWriter& w) const {
  w.record("Credentials")
      .field("access_key_id", access_key_id)
      .field("secret_access_key", kSensitive)
      .field("session_token", kSensitive)
      .field("expiration", ozm_tolvek_types::display_date_time(expiration))
      .finish();
}

void AssumedRoleUser::debug(DebugWriter& w) const {
  w.record("AssumedRoleUser").field("assumed_role_id", assumed_role_id).field("zrn", zrn).finish();
}

}  // namespace ozm_sdk_sts
