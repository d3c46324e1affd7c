// The 1024-bit constant-time exponentiation in 29-bit digits on AVX2 and its
// kernels (not installed).
#ifndef OZM_LC_FIPSMODULE_BN_RSAZ_AVX2_H
#define OZM_LC_FIPSMODULE_BN_RSAZ_AVX2_H

#include <stddef.h>
#include <stdint.h>

#include "ozm_lc/bn.h"

namespace ozm_lc {

// A value is 40 words: digits 0 to 35 of 29 bits (a kernel result may hold
// up to 2^29 + 2^7 in each), words 36 to 39 zero. The radix is R' = 2^1044.
constexpr size_t RSAZ1024_WORDS = 40;
constexpr size_t RSAZ1024_TABLE_BYTES = 4608;

// ret = a * b / R' mod m, below 2m for a, b below 2m; writes digits 0 to 35
// only. ret may be a or b.
void rsaz_avx2_mont_mul(uint64_t *ret, const uint64_t *a, const uint64_t *b, const uint64_t *m,
                        uint64_t k0) OZM_LC_SYMBOL(rsaz_avx2_mont_mul);
// |count| (at least 1) squarings, the first of a, the rest of ret.
void rsaz_avx2_mont_sqr(uint64_t *ret, const uint64_t *a, const uint64_t *m, uint64_t k0, int count)
    OZM_LC_SYMBOL(rsaz_avx2_mont_sqr);
void rsaz_avx2_to_digits(uint64_t *red, const uint64_t *norm) OZM_LC_SYMBOL(rsaz_avx2_to_digits);
// norm = the value mod 2^1024; returns the bits above.
uint64_t rsaz_avx2_to_words(uint64_t *norm, const uint64_t *red) OZM_LC_SYMBOL(rsaz_avx2_to_words);
// Row r of the 32-byte aligned table holds digits 4r..4r+3 of entry e as
// four 32-bit values at byte 512r + 16e.
void rsaz_avx2_table_store5(uint8_t *table, const uint64_t *val, int power)
    OZM_LC_SYMBOL(rsaz_avx2_table_store5);
// Reads every entry; a power outside 0..31 gives zeros.
void rsaz_avx2_table_gather5(uint64_t *val, const uint8_t *table, int power)
    OZM_LC_SYMBOL(rsaz_avx2_table_gather5);

// AVX2 without all of BMI1, BMI2 and ADX (with all three the MULX window
// kernels are faster).
int bn_rsaz_1024_usable(void) OZM_LC_SYMBOL(bn_rsaz_1024_usable);
// result = base^exponent mod m for an odd 1024-bit m and base below m, all
// 16 words; rr = 2^2048 mod m, k0 = -m^-1 mod 2^64. |storage| is 5,568
// bytes aligned to 64, wiped on return.
void bn_rsaz_1024_mod_exp(BN_ULONG *result, const BN_ULONG *base, const BN_ULONG *exponent,
                          const BN_ULONG *m, const BN_ULONG *rr, BN_ULONG k0, uint8_t *storage)
    OZM_LC_SYMBOL(bn_rsaz_1024_mod_exp);

}  // namespace ozm_lc

#endif  // OZM_LC_FIPSMODULE_BN_RSAZ_AVX2_H
