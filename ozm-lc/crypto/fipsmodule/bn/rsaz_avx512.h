// The dual CRT exponentiation in 52-bit digits on AVX-512 IFMA and its
// kernels (not installed).
#ifndef OZM_LC_FIPSMODULE_BN_RSAZ_AVX512_H
#define OZM_LC_FIPSMODULE_BN_RSAZ_AVX512_H

#include <stddef.h>
#include <stdint.h>

#include "ozm_lc/bn.h"

namespace ozm_lc {

// res = a * b / 2^(52 * digits) mod m, below 2m for a, b below 2m, every
// digit below 2^52. The 30-digit forms read and write 32 words, the last two
// zero. res may be a and b.
void rsaz_mont_mul52_20(uint64_t *res, const uint64_t *a, const uint64_t *b, const uint64_t *m,
                        uint64_t k0) OZM_LC_SYMBOL(rsaz_mont_mul52_20);
void rsaz_mont_mul52_30(uint64_t *res, const uint64_t *a, const uint64_t *b, const uint64_t *m,
                        uint64_t k0) OZM_LC_SYMBOL(rsaz_mont_mul52_30);
void rsaz_mont_mul52_40(uint64_t *res, const uint64_t *a, const uint64_t *b, const uint64_t *m,
                        uint64_t k0) OZM_LC_SYMBOL(rsaz_mont_mul52_40);
// The same for two values back to back (20, 32 or 40 words apart), each
// with its own modulus and k0[half].
void rsaz_mont_mul52_20_x2(uint64_t *res, const uint64_t *a, const uint64_t *b, const uint64_t *m,
                           const uint64_t *k0) OZM_LC_SYMBOL(rsaz_mont_mul52_20_x2);
void rsaz_mont_mul52_30_x2(uint64_t *res, const uint64_t *a, const uint64_t *b, const uint64_t *m,
                           const uint64_t *k0) OZM_LC_SYMBOL(rsaz_mont_mul52_30_x2);
void rsaz_mont_mul52_40_x2(uint64_t *res, const uint64_t *a, const uint64_t *b, const uint64_t *m,
                           const uint64_t *k0) OZM_LC_SYMBOL(rsaz_mont_mul52_40_x2);
// out's first value = the first value of entry idx1, its second = the second
// value of entry idx2; an index above 31 gives zeros. Reads all 32 entries.
void rsaz_gather52_20_x2(uint64_t *out, const uint64_t *table, uint64_t idx1, uint64_t idx2)
    OZM_LC_SYMBOL(rsaz_gather52_20_x2);
void rsaz_gather52_30_x2(uint64_t *out, const uint64_t *table, uint64_t idx1, uint64_t idx2)
    OZM_LC_SYMBOL(rsaz_gather52_30_x2);
void rsaz_gather52_40_x2(uint64_t *out, const uint64_t *table, uint64_t idx1, uint64_t idx2)
    OZM_LC_SYMBOL(rsaz_gather52_40_x2);

// The closing carry pass of the products on its own: lanes of any 64-bit
// value become digits below 2^52 of their sum modulo R'.
void rsaz_normalize52(uint64_t *digits, int bits) OZM_LC_SYMBOL(rsaz_normalize52);

size_t number_of_digits(size_t bits, size_t digit_size) OZM_LC_SYMBOL(number_of_digits);
void rsaz_to_digits52(uint64_t *out, size_t out_len, const uint64_t *in, size_t in_bitsize)
    OZM_LC_SYMBOL(rsaz_to_digits52);
void rsaz_from_digits52(uint64_t *out, size_t out_bitsize, const uint64_t *in)
    OZM_LC_SYMBOL(rsaz_from_digits52);
void rsaz_set_bit(uint64_t *words, size_t bit) OZM_LC_SYMBOL(rsaz_set_bit);

int rsaz_x2_mod_exp_core(uint64_t *out, const uint64_t *base, const uint64_t *exp1,
                         const uint64_t *exp2, const uint64_t *m, const uint64_t *rr, uint64_t k0_1,
                         uint64_t k0_2, int bits) OZM_LC_SYMBOL(rsaz_x2_mod_exp_core);
int bn_rsaz_x2_mod_exp(uint64_t *res1, const uint64_t *base1, const uint64_t *exp1,
                       const uint64_t *m1, const uint64_t *rr1, uint64_t k0_1, uint64_t *res2,
                       const uint64_t *base2, const uint64_t *exp2, const uint64_t *m2,
                       const uint64_t *rr2, uint64_t k0_2, int bits)
    OZM_LC_SYMBOL(bn_rsaz_x2_mod_exp);

}  // namespace ozm_lc

#endif  // OZM_LC_FIPSMODULE_BN_RSAZ_AVX512_H
