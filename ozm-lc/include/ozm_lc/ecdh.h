// ECDH: the x coordinate of d Q for an own key d and a peer point Q, raw or
// hashed. The peer point is fully validated on every call.
//
//   uint8_t secret[66];
//   size_t len = sizeof(secret);
//   if (!ecdh_compute_key_raw(secret, &len, peer, key)) { ... }
#ifndef OZM_LC_ECDH_H
#define OZM_LC_ECDH_H

#include "ozm_lc/ec_key.h"

namespace ozm_lc {

// *out_len: the capacity in, the field length out.
int ecdh_compute_key_raw(uint8_t *out, size_t *out_len, const EcPoint *peer, const EcKey *key)
    OZM_LC_SYMBOL(ecdh_compute_key_raw);
// A SHA-2 digest of the raw secret; out_len is 28, 32, 48 or 64.
int ecdh_compute_key_hashed(uint8_t *out, size_t out_len, const EcPoint *peer, const EcKey *key)
    OZM_LC_SYMBOL(ecdh_compute_key_hashed);

}  // namespace ozm_lc

#endif  // OZM_LC_ECDH_H
