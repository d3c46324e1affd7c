// Power2Round, Decompose, MakeHint and UseHint, branch-free where the value
// may be secret.

#include <assert.h>

#include "internal.h"

namespace ozm_lc {

// Splits a in [0, q) as a1 * 2^13 + a0 with a0 in (-4096, 4096]. 4096 gives (0, 4096), 4097 gives
// (1, -4095).
int32_t mldsa_power2round(int32_t *a0, int32_t a) {
  int32_t a1 = (a + (1 << (ML_DSA_D - 1)) - 1) >> ML_DSA_D;
  *a0 = a - (a1 << ML_DSA_D);
  return a1;
}

// Needs a in [0, q). At the top of the range a1 wraps to 0 and a0 drops by q: q - 1 gives (0, -1).
int32_t mldsa_decompose(const MldsaParams *params, int32_t *a0, int32_t a) {
  assert((params->gamma2 == (ML_DSA_Q - 1) / 32) || (params->gamma2 == (ML_DSA_Q - 1) / 88));
  int32_t a1 = (a + 127) >> 7;
  if (params->gamma2 == (ML_DSA_Q - 1) / 32) {
    a1 = (a1 * 1025 + (1 << 21)) >> 22;
    a1 &= 15;
  } else {
    a1 = (a1 * 11275 + (1 << 23)) >> 24;
    a1 ^= ((43 - a1) >> 31) & a1;
  }
  *a0 = a - a1 * 2 * params->gamma2;
  *a0 -= (((ML_DSA_Q - 1) / 2 - *a0) >> 31) & ML_DSA_Q;
  return a1;
}

// Set when adding a0 moves the value out of the interval a1 stands for.
unsigned mldsa_make_hint(const MldsaParams *params, int32_t a0, int32_t a1) {
  int32_t g = params->gamma2;
  return (a0 > g) | (a0 < -g) | ((a0 == -g) & (a1 != 0));
}

int32_t mldsa_use_hint(const MldsaParams *params, int32_t a, unsigned hint) {
  int32_t a0;
  int32_t a1 = mldsa_decompose(params, &a0, a);
  if (hint == 0) return a1;
  if (params->gamma2 == (ML_DSA_Q - 1) / 32) {
    return a0 > 0 ? (a1 + 1) & 15 : (a1 - 1) & 15;
  }
  // The high part is cyclic, so 43 steps up to 0.
  if (a0 > 0) return a1 == 43 ? 0 : a1 + 1;
  return a1 == 0 ? 43 : a1 - 1;
}

}  // namespace ozm_lc
