// ECDH: the x coordinate of d Q, after a full validation of Q.
#include <string.h>

#include "../ec/internal.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/ecdh.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/sha.h"

namespace ozm_lc {

// Derives a shared secret from a private scalar and a peer point, either raw or hashed to the
// requested length. The raw form returns the x coordinate and takes *out_len as capacity on entry
// and as length on success; the hashed form runs it into a local buffer and wipes that afterwards.
// Both hold the indicator lock while they work, so the lock has to nest.
int ecdh_compute_key_raw(uint8_t *out, size_t *out_len, const EcPoint *peer, const EcKey *key) {
  fips_indicator_approved_noop(key);
  if (key->priv_key == nullptr) {
    OZM_PUT_ERROR(ECDH, OZM_ECDH_R_NO_PRIVATE_VALUE);
    return 0;
  }
  const EcGroup *group = key->group;
  if (ec_group_cmp(group, peer->group, nullptr) != 0) {
    OZM_PUT_ERROR(EC, OZM_EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  fips_indicator_lock();
  int ok = 0;
  EcJacobianPoint shared;
  memset(&shared, 0, sizeof(shared));
  // A temporary key carries the peer point through ec_key_check_fips. The private scalar is
  // applied only after that check passes.
  EcKey *check = ec_key_alloc();
  if (check != nullptr) {
    size_t len = 0;
    if (!ec_key_set_group(check, group) || !ec_key_set_public(check, peer) ||
        !ec_key_check_fips(check)) {
      OZM_PUT_ERROR(EC, OZM_EC_R_PUBLIC_KEY_VALIDATION_FAILED);
    } else if (!ec_point_mul_scalar(group, &shared, &peer->jacobian, &key->priv_key->value) ||
               !ec_get_x_coordinate_as_bytes(group, out, &len, *out_len, &shared)) {
      OZM_PUT_ERROR(ECDH, OZM_ECDH_R_POINT_ARITHMETIC_FAILURE);
    } else {
      *out_len = len;
      ok = 1;
    }
  }
  // Success and failure after the lock both come through here, which keeps lock and unlock paired
  // and the shared point wiped.
  mem_secure_zero(&shared, sizeof(shared));
  fips_indicator_unlock();
  ec_key_release(check);
  return ok;
}

int ecdh_compute_key_hashed(uint8_t *out, size_t out_len, const EcPoint *peer, const EcKey *key) {
  fips_indicator_lock();
  uint8_t secret[EC_MAX_BYTES];
  size_t secret_len = sizeof(secret);
  int ok = 0;
  if (ecdh_compute_key_raw(secret, &secret_len, peer, key)) {
    ok = 1;
    // The output length alone selects the hash, for example 48 for SHA-384. Another length fails
    // without writing to out, though the secret has been computed by then.
    switch (out_len) {
      case 28:
        sha224_oneshot(secret, secret_len, out);
        break;
      case 32:
        sha256_oneshot(secret, secret_len, out);
        break;
      case 48:
        sha384_oneshot(secret, secret_len, out);
        break;
      case 64:
        sha512_oneshot(secret, secret_len, out);
        break;
      default:
        OZM_PUT_ERROR(ECDH, OZM_ECDH_R_UNKNOWN_DIGEST_LENGTH);
        ok = 0;
    }
  }
  mem_secure_zero(secret, sizeof(secret));
  fips_indicator_unlock();
  // Runs only on success and only after the unlock.
  if (ok) fips_indicator_ecdh_noop(key);
  return ok;
}

}  // namespace ozm_lc
