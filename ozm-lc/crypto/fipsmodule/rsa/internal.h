// Shared pieces of the RSA sources (not installed).
#ifndef OZM_LC_FIPSMODULE_RSA_INTERNAL_H
#define OZM_LC_FIPSMODULE_RSA_INTERNAL_H

#include "fipsmodule/bn/internal.h"
#include "ozm_lc/err.h"
#include "ozm_lc/rsa.h"

namespace ozm_lc {

// Reasons below 34 print the text of the library of that number: failures
// inside the big-number routines are reported as library 4, reason 3.
inline constexpr int RSA_REASON_BN_LIB = OZM_ERR_LIB_BN;

#define RSA_ERROR(reason) OZM_PUT_ERROR(RSA, (reason))

// A raw hook's result: negative fails with no output.
inline int rsa_from_hook(int result, size_t *out_len) {
  if (result < 0) {
    *out_len = 0;
    return 0;
  }
  *out_len = static_cast<size_t>(result);
  return 1;
}

// Hooks take the output capacity truncated to 32 bits.
inline int rsa_capacity_int(size_t capacity) {
  return static_cast<int>(static_cast<uint32_t>(capacity));
}

}  // namespace ozm_lc

#endif  // OZM_LC_FIPSMODULE_RSA_INTERNAL_H
