// Whole-message digests over a state record on the stack, which is wiped
// before returning:
//
//   uint8_t *md5_oneshot(const uint8_t *data, size_t len, uint8_t *out) {
//     return digest_oneshot<Md5State, MD5_Init, md5_update, MD5_Final>(data, len, out);
//   }
#ifndef OZM_LC_FIPSMODULE_DIGEST_ONESHOT_H
#define OZM_LC_FIPSMODULE_DIGEST_ONESHOT_H

#include "ozm_lc/base.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

// Static, so that no copy becomes a link symbol.
template <typename State, int (*Init)(State *), int (*Update)(State *, const void *, size_t),
          int (*Final)(uint8_t *, State *)>
static inline uint8_t *digest_oneshot(const uint8_t *data, size_t len, uint8_t *out) {
  State state;
  Init(&state);
  Update(&state, data, len);
  Final(out, &state);
  mem_secure_zero(&state, sizeof(state));
  return out;
}

// The same for an approved algorithm: the service indicator is held over the
// inner calls and marks the one-shot approved once, when Final succeeded.
template <typename State, int (*Init)(State *), int (*Update)(State *, const void *, size_t),
          int (*Final)(uint8_t *, State *)>
static inline uint8_t *digest_oneshot_approved(const uint8_t *data, size_t len, uint8_t *out) {
  fips_indicator_lock();
  State state;
  Init(&state);
  Update(&state, data, len);
  int ok = Final(out, &state);
  fips_indicator_unlock();
  if (ok) fips_indicator_approved_noop();
  mem_secure_zero(&state, sizeof(state));
  return out;
}

}  // namespace ozm_lc

#endif  // OZM_LC_FIPSMODULE_DIGEST_ONESHOT_H
