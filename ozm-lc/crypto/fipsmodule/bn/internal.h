// Word-array kernels of the big numbers (not installed).
//
// Arrays are 64-bit words, least significant first, of explicit length.
// None of the kernels branches on word values; carries and borrows are
// words holding 0 or 1, masks are all ones or zero.
#ifndef OZM_LC_FIPSMODULE_BN_INTERNAL_H
#define OZM_LC_FIPSMODULE_BN_INTERNAL_H

#include "ozm_lc/bn.h"
#include "ozm_lc/constant_time.h"
#include "ozm_lc/err.h"

namespace ozm_lc {

typedef unsigned __int128 bn_dword;

// Ends the process when |cond| is false: broken invariants of fixed-size
// code, never reachable from outside input.
#define BN_CHECK(cond)                   \
  do {                                   \
    if (!(cond)) bn_abort_unreachable(); \
  } while (0)

// Byte images of word arrays; the lengths are preconditions (checked).
int fits_in_bytes(const BN_ULONG *words, size_t n, size_t len) OZM_LC_SYMBOL(fits_in_bytes);
void bn_words_from_be_bytes(BN_ULONG *out, size_t n, const uint8_t *in, size_t len)
    OZM_LC_SYMBOL(bn_words_from_be_bytes);
void bn_words_to_be_bytes(uint8_t *out, size_t len, const BN_ULONG *words, size_t n)
    OZM_LC_SYMBOL(bn_words_to_be_bytes);
void bn_words_from_le_bytes(BN_ULONG *out, size_t n, const uint8_t *in, size_t len)
    OZM_LC_SYMBOL(bn_words_from_le_bytes);
void bn_words_to_le_bytes(uint8_t *out, size_t len, const BN_ULONG *words, size_t n)
    OZM_LC_SYMBOL(bn_words_to_le_bytes);

// Addition, subtraction, comparison and shifts.
BN_ULONG bn_add_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, size_t n)
    OZM_LC_SYMBOL(bn_add_words);
BN_ULONG bn_sub_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, size_t n)
    OZM_LC_SYMBOL(bn_sub_words);
BN_ULONG bn_sub_part_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, int cl, int dl)
    OZM_LC_SYMBOL(bn_sub_part_words);
BN_ULONG bn_abs_sub_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, int cl, int dl,
                          BN_ULONG *scratch) OZM_LC_SYMBOL(bn_abs_sub_words);
BN_ULONG bn_words_sub_select(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, size_t n,
                             BN_ULONG *scratch) OZM_LC_SYMBOL(bn_words_sub_select);
int bn_cmp_words_consttime(const BN_ULONG *a, size_t na, const BN_ULONG *b, size_t nb)
    OZM_LC_SYMBOL(bn_cmp_words_consttime);
int bn_words_less_than(const BN_ULONG *a, const BN_ULONG *b, size_t n)
    OZM_LC_SYMBOL(bn_words_less_than);
BN_ULONG bn_words_below_word_mask(const BN_ULONG *a, size_t n, BN_ULONG w)
    OZM_LC_SYMBOL(bn_words_below_word_mask);
void bn_words_rshift1(BN_ULONG *r, const BN_ULONG *a, size_t n) OZM_LC_SYMBOL(bn_words_rshift1);
void bn_words_rshift(BN_ULONG *r, const BN_ULONG *a, unsigned shift, size_t n)
    OZM_LC_SYMBOL(bn_words_rshift);

// Products and squares; results never overlap operands.
BN_ULONG bn_mul_add_words(BN_ULONG *r, const BN_ULONG *a, size_t n, BN_ULONG w)
    OZM_LC_SYMBOL(bn_mul_add_words);
BN_ULONG bn_mul_words(BN_ULONG *r, const BN_ULONG *a, size_t n, BN_ULONG w)
    OZM_LC_SYMBOL(bn_mul_words);
void bn_sqr_words(BN_ULONG *r, const BN_ULONG *a, size_t n) OZM_LC_SYMBOL(bn_sqr_words);
void bn_mul_comba4(BN_ULONG r[8], const BN_ULONG a[4], const BN_ULONG b[4])
    OZM_LC_SYMBOL(bn_mul_comba4);
void bn_mul_comba8(BN_ULONG r[16], const BN_ULONG a[8], const BN_ULONG b[8])
    OZM_LC_SYMBOL(bn_mul_comba8);
void bn_sqr_comba4(BN_ULONG r[8], const BN_ULONG a[4]) OZM_LC_SYMBOL(bn_sqr_comba4);
void bn_sqr_comba8(BN_ULONG r[16], const BN_ULONG a[8]) OZM_LC_SYMBOL(bn_sqr_comba8);
void bn_mul_schoolbook(BN_ULONG *r, const BN_ULONG *a, int na, const BN_ULONG *b, int nb)
    OZM_LC_SYMBOL(bn_mul_schoolbook);
void bn_sqr_schoolbook(BN_ULONG *r, const BN_ULONG *a, int n, BN_ULONG *scratch)
    OZM_LC_SYMBOL(bn_sqr_schoolbook);
void bn_mul_karatsuba(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, int s, int dna, int dnb,
                      BN_ULONG *t) OZM_LC_SYMBOL(bn_mul_karatsuba);
void bn_mul_karatsuba_part(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, int n, int tna,
                           int tnb, BN_ULONG *t) OZM_LC_SYMBOL(bn_mul_karatsuba_part);
void bn_sqr_karatsuba(BN_ULONG *r, const BN_ULONG *a, int s, BN_ULONG *t)
    OZM_LC_SYMBOL(bn_sqr_karatsuba);
void bn_mul_small(BN_ULONG *r, size_t nr, const BN_ULONG *a, size_t na, const BN_ULONG *b,
                  size_t nb) OZM_LC_SYMBOL(bn_mul_small);
void bn_sqr_small(BN_ULONG *r, size_t nr, const BN_ULONG *a, size_t na) OZM_LC_SYMBOL(bn_sqr_small);

// Word division and the reduce-once steps.
BN_ULONG bn_div_double_word(BN_ULONG h, BN_ULONG l, BN_ULONG d) OZM_LC_SYMBOL(bn_div_double_word);
BN_ULONG bn_div_words(BN_ULONG *quotient, BN_ULONG *rem, BN_ULONG h, BN_ULONG l, BN_ULONG d)
    OZM_LC_SYMBOL(bn_div_words);
BN_ULONG bn_words_reduce_once(BN_ULONG *r, const BN_ULONG *a, BN_ULONG carry, const BN_ULONG *m,
                              size_t num) OZM_LC_SYMBOL(bn_words_reduce_once);
BN_ULONG bn_words_reduce_once_inplace(BN_ULONG *r, BN_ULONG carry, const BN_ULONG *m,
                                      BN_ULONG *scratch, size_t num)
    OZM_LC_SYMBOL(bn_words_reduce_once_inplace);

// Modular addition and subtraction (a, b < m; r may be a or b).
void bn_mod_add_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, const BN_ULONG *m,
                      BN_ULONG *scratch, size_t num) OZM_LC_SYMBOL(bn_mod_add_words);
void bn_mod_sub_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, const BN_ULONG *m,
                      BN_ULONG *scratch, size_t num) OZM_LC_SYMBOL(bn_mod_sub_words);

// Montgomery products on word arrays and the kernel choice.
int bn_mont_mul_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, const BN_ULONG *np,
                      const BN_ULONG *n0, size_t num) OZM_LC_SYMBOL(bn_mont_mul_words);
int bn_mont_4x_ok(size_t num) OZM_LC_SYMBOL(bn_mont_4x_ok);
int bn_mont_mulx4x_ok(size_t num) OZM_LC_SYMBOL(bn_mont_mulx4x_ok);
int bn_mont_sqr8x_ok(size_t num) OZM_LC_SYMBOL(bn_mont_sqr8x_ok);
int cpu_has_bmi2_adx(void) OZM_LC_SYMBOL(cpu_has_bmi2_adx);
int bn_from_mont_words(BN_ULONG *r, size_t num_r, BN_ULONG *a, size_t num_a,
                       const MontgomeryContext *mont) OZM_LC_SYMBOL(bn_from_mont_words);

// All ones for an odd word, else zero.
BN_ULONG bn_word_is_odd_mask(BN_ULONG w) OZM_LC_SYMBOL(bn_word_is_odd_mask);

// Montgomery kernels: r = a*b*2^(-64*num) mod n for a, b < n (the window
// kernels: congruent, below 2^(64*num)). r may alias a and b.
int bn_mont_mul_generic(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np,
                        const BN_ULONG *n0, size_t num) OZM_LC_SYMBOL(bn_mont_mul_generic);
// The product and the square for 2 <= num <= BN_MONT_SMALL_MAX_WORDS with
// the width unrolled, giving bn_mont_mul_generic's very words for any a, b
// below R; rp may alias ap and bp. |t| is the caller's scratch of
// BN_MONT_SMALL_SCRATCH_WORDS words apart from the operands, left for the
// caller to wipe, so that a run of products wipes it once.
enum { BN_MONT_SMALL_SCRATCH_WORDS = 2 * BN_MONT_SMALL_MAX_WORDS + 1 };
void bn_mont_mul_small_words(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp,
                             const BN_ULONG *np, BN_ULONG n0, size_t num, BN_ULONG *t)
    OZM_LC_SYMBOL(bn_mont_mul_small_words);
void bn_mont_sqr_small_words(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *np, BN_ULONG n0,
                             size_t num, BN_ULONG *t) OZM_LC_SYMBOL(bn_mont_sqr_small_words);
int bn_mont_mul_4x(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np,
                   const BN_ULONG *n0, size_t num) OZM_LC_SYMBOL(bn_mont_mul_4x);
// The assembly body of bn_mont_mul_4x, for num a multiple of 4 and at least
// 8; |t| is the caller's scratch of num + 2 words, left for the caller to wipe.
void bn_mont_mul4x_kernel(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np,
                          const BN_ULONG *n0, size_t num, BN_ULONG *t)
    OZM_LC_SYMBOL(bn_mont_mul4x_kernel);
int bn_mont_mul_4x_mulx(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np,
                        const BN_ULONG *n0, size_t num) OZM_LC_SYMBOL(bn_mont_mul_4x_mulx);
// The assembly body of bn_mont_mul_4x_mulx, for any num >= 2; |t| is the
// caller's scratch of num + 1 words, left for the caller to wipe.
void bn_mont_mul_mulx_kernel(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp,
                             const BN_ULONG *np, const BN_ULONG *n0, size_t num, BN_ULONG *t)
    OZM_LC_SYMBOL(bn_mont_mul_mulx_kernel);
// The product for num = 6 with the sum in registers: bn_mont_mul_generic's
// words for ap, bp below R, rp may alias either; needs BMI2 and ADX.
void bn_mont_mul6_mulx_kernel(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp,
                              const BN_ULONG *np, BN_ULONG n0)
    OZM_LC_SYMBOL(bn_mont_mul6_mulx_kernel);
// The square for num = 6, with the same contract.
void bn_mont_sqr6_mulx_kernel(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *np, BN_ULONG n0)
    OZM_LC_SYMBOL(bn_mont_sqr6_mulx_kernel);
// The same for num a multiple of 4 and at least 8; |t| has 2 * num + 2
// words.
void bn_mont_mul4x_mulx_kernel(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp,
                               const BN_ULONG *np, const BN_ULONG *n0, size_t num, BN_ULONG *t)
    OZM_LC_SYMBOL(bn_mont_mul4x_mulx_kernel);
// rp = ap^2 / R mod N for num a multiple of 4 and at least 8; |t| has
// 3 * num + 8 words, left for the caller to wipe.
void bn_mont_sqr_mulx_kernel(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *np,
                             const BN_ULONG *n0, size_t num, BN_ULONG *t)
    OZM_LC_SYMBOL(bn_mont_sqr_mulx_kernel);
// |times| squarings in a row for num a multiple of 8, each with the almost
// test: rp is below R and congruent to the result, not necessarily below N;
// |t| has 2 * num words.
void bn_mont_sqr_almost_mulx_kernel(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *np,
                                    const BN_ULONG *n0, size_t num, BN_ULONG *t, size_t times)
    OZM_LC_SYMBOL(bn_mont_sqr_almost_mulx_kernel);
// The window step with MULX for num a multiple of 8: five of those
// squarings, then the full-test product with the gathered entry |power|;
// |t| has 3 * num words, which the kernel wipes.
void bn_mont_power5_mulx_kernel(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *table,
                                const BN_ULONG *np, const BN_ULONG *n0, size_t num, BN_ULONG *t,
                                size_t power) OZM_LC_SYMBOL(bn_mont_power5_mulx_kernel);
// The same without MULX, for num a multiple of 8 and the same scratch.
void bn_mont_sqr8x_kernel(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *np, const BN_ULONG *n0,
                          size_t num, BN_ULONG *t) OZM_LC_SYMBOL(bn_mont_sqr8x_kernel);
int bn_mont_sqr_8x(BN_ULONG *rp, const BN_ULONG *ap, int mulx, const BN_ULONG *np,
                   const BN_ULONG *n0, size_t num) OZM_LC_SYMBOL(bn_mont_sqr_8x);
void bn_scatter5(const BN_ULONG *inp, size_t num, BN_ULONG *table, size_t power)
    OZM_LC_SYMBOL(bn_scatter5);
void bn_gather5(BN_ULONG *out, size_t num, const BN_ULONG *table, size_t power)
    OZM_LC_SYMBOL(bn_gather5);
void bn_power_table_store5(const BN_ULONG *inp, size_t num, BN_ULONG *table, size_t power)
    OZM_LC_SYMBOL(bn_power_table_store5);
void bn_power_table_gather5(BN_ULONG *out, size_t num, const BN_ULONG *table, size_t power)
    OZM_LC_SYMBOL(bn_power_table_gather5);
// The assembly body of bn_mont_mul_gather5 without MULX, for num a multiple
// of 4 and at least 8; |t| has num + 2 words, left for the caller to wipe.
void bn_mont_mul_gather5_kernel(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *table,
                                const BN_ULONG *np, const BN_ULONG *n0, size_t num, BN_ULONG *t,
                                size_t power) OZM_LC_SYMBOL(bn_mont_mul_gather5_kernel);
// The same one word per step, for any num >= 2.
void bn_mont_mul_gather5_word_kernel(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *table,
                                     const BN_ULONG *np, const BN_ULONG *n0, size_t num,
                                     BN_ULONG *t, size_t power)
    OZM_LC_SYMBOL(bn_mont_mul_gather5_word_kernel);
int bn_mont_mul_gather5(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *table, const BN_ULONG *np,
                        const BN_ULONG *n0, size_t num, int power)
    OZM_LC_SYMBOL(bn_mont_mul_gather5);
// The assembly body of bn_mont_power5 without MULX; |t| has 3 * num + 8
// words, left for the caller to wipe.
void bn_mont_power5_kernel(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *table,
                           const BN_ULONG *np, const BN_ULONG *n0, size_t num, BN_ULONG *t,
                           size_t power) OZM_LC_SYMBOL(bn_mont_power5_kernel);
int bn_mont_power5(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *table, const BN_ULONG *np,
                   const BN_ULONG *n0, size_t num, int power) OZM_LC_SYMBOL(bn_mont_power5);

}  // namespace ozm_lc

#endif  // OZM_LC_FIPSMODULE_BN_INTERNAL_H
