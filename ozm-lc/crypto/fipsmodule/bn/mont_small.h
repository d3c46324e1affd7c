// Montgomery products, conversions and exponentiation on fixed arrays of at
// most BN_MONT_SMALL_MAX_WORDS (9) words, for the elliptic-curve fields and
// scalars (not installed).
//
//   BN_ULONG x[4], y[4];
//   bn_to_montgomery_small(x, a, 4, mont);     // mont->N has width 4
//   bn_mod_mul_mont_small(y, x, x, 4, mont);   // y = x^2 in Montgomery form
//   bn_from_mont_small(out, 4, y, 4, mont);
//
// Nothing here allocates or queues an error: |num| must equal the modulus's
// width and be at most 9, else the process ends. Time depends on |num| (and
// on the exponent for bn_mod_exp_mont_small), never on the values.
#ifndef OZM_LC_FIPSMODULE_BN_MONT_SMALL_H
#define OZM_LC_FIPSMODULE_BN_MONT_SMALL_H

#include "ozm_lc/bn.h"

namespace ozm_lc {

void bn_mod_mul_mont_small(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, size_t num,
                           const MontgomeryContext *mont) OZM_LC_SYMBOL(bn_mod_mul_mont_small);
// The same with |t| (BN_MONT_SMALL_SCRATCH_WORDS words) as scratch, left
// for the caller to wipe once after a run of products.
void bn_mod_mul_mont_small_scratch(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, size_t num,
                                   const MontgomeryContext *mont, BN_ULONG *t)
    OZM_LC_SYMBOL(bn_mod_mul_mont_small_scratch);
void bn_to_montgomery_small(BN_ULONG *r, const BN_ULONG *a, size_t num,
                            const MontgomeryContext *mont) OZM_LC_SYMBOL(bn_to_montgomery_small);
// |num_a| <= 2 * |num_r|.
void bn_from_mont_small(BN_ULONG *r, size_t num_r, const BN_ULONG *a, size_t num_a,
                        const MontgomeryContext *mont) OZM_LC_SYMBOL(bn_from_mont_small);
// r = a^p in Montgomery form; a is in Montgomery form. Time depends on p only.
void bn_mod_exp_mont_small(BN_ULONG *r, const BN_ULONG *a, size_t num, const BN_ULONG *p,
                           size_t num_p, const MontgomeryContext *mont)
    OZM_LC_SYMBOL(bn_mod_exp_mont_small);
// r = a^(N - 2), the inverse of a modulo the prime N, in Montgomery form.
void bn_mod_inverse_prime_mont_small(BN_ULONG *r, const BN_ULONG *a, size_t num,
                                     const MontgomeryContext *mont)
    OZM_LC_SYMBOL(bn_mod_inverse_prime_mont_small);

}  // namespace ozm_lc

#endif  // OZM_LC_FIPSMODULE_BN_MONT_SMALL_H
