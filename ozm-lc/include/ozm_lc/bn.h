// Arbitrary-precision signed integers, their scratch pool, Montgomery
// arithmetic and exponentiation, gcd and inverses, square roots.
//
//   BnScratchPool *pool = bn_ctx_alloc();
//   BigNum *n = bn_from_be_bytes(modulus, modulus_len, nullptr);
//   BigNum *r = bn_alloc();
//   if (!bn_mod_exp(r, base, exponent, n, pool)) { ... }  // reason queued
//   bn_release(r);
//   bn_release(n);
//   bn_ctx_release(pool);
//
// Rules:
// - Operations return 1 or 0 (a pointer: null on failure) and queue a reason
//   of library 3 on failure, unless stated otherwise.
// - Words are 64 bits, least significant first. A width need not be minimal:
//   fixed-width (constant-time) operations keep the width they were given;
//   the ordinary signed operations trim their results.
// - Zero is never negative.
// - A function that needs temporaries opens a pool frame, takes numbers and
//   closes the frame on every exit; taken numbers are never released.
// - Secret values go only through the forms documented as constant time
//   (fixed widths, the *_secret forms, Montgomery products).
#ifndef OZM_LC_BN_H
#define OZM_LC_BN_H

#include <stdio.h>

#include "ozm_lc/base.h"
#include "ozm_lc/ct_check.h"
#include "ozm_lc/thread.h"

namespace ozm_lc {

// The word type. Another header of the process may already have named it as
// a macro for the same 64-bit type.
#ifndef BN_ULONG
typedef uint64_t BN_ULONG;
#endif
#ifndef BN_BITS2
// An enumerator gives a compile-time constant inside the namespace. The #ifndef around it can
// detect only a macro of this name, not another enumerator or variable.
enum : int { BN_BITS2 = 64 };
#endif

enum : int {
  // At 64 bits a word this allows 536,870,848 bits, so bit counts fit an int, and even four times
  // that number stays below 2^31.
  BN_MAX_WORDS = 8388607,  // 2^23 - 1
  // This flag and the next are separate bits because they concern separate memory: the BigNum
  // record itself, and the word array it points to. A record can have either, both or neither.
  BN_FLAG_OWNS_RECORD = 1,
  BN_FLAG_STATIC_DATA = 2,
  // 1024 words are 65,536 bits.
  BN_MONTGOMERY_MAX_WORDS = 1024,
  // Nine words hold up to 576 bits.
  BN_MONT_SMALL_MAX_WORDS = 9,
  BN_MUL_RECURSIVE_SIZE_NORMAL = 16,
};

// The magnitude is the sum of d[i] * 2^(64 * i) over i below |width|, and |neg| holds the sign
// apart from it. For example 2^64 + 5 is d = {5, 1} with width 2.
struct BigNum {
  BN_ULONG *d;
  // Words in use, which may include high zeros: 5 can be {5} at width 1 or {5, 0, 0} at width 3.
  // Two equal numbers may therefore differ in width, so never compare widths to compare values.
  int width;
  // Words allocated. |width| must not exceed it, and words from |width| up to here are not part of
  // the value.
  int dmax;
  // Must be 0 when the magnitude is zero, whatever the width; otherwise comparisons would have to
  // cope with two zeros.
  int neg;
  int flags;
};

// A growing stack with |depth| entries in use out of |capacity|. Each entry can hold an earlier
// value of the pool's |used|, so closing a frame gives back all numbers taken since it was opened
// by restoring one count.
struct BnFrameStack {
  size_t *entries;
  size_t depth;
  size_t capacity;
};

struct BnScratchPool {
  // An untyped pointer keeps the container out of this header. Take order matters: the first
  // |used| records are the ones handed out, and the rest wait for reuse.
  void *numbers;  // records owned by the pool, in take order
  BnFrameStack frames;
  size_t used;
  uint8_t error;
  // bn_ctx_open_frame returns nothing, so a failure there can only become visible later, when
  // bn_ctx_take has a pointer result to answer with.
  uint8_t defer_error;
};

// Precomputed values for one modulus N. R is 2^(64 * width of N), so a three-word modulus works
// with R = 2^192, and the minimal width of N fixes R for all numbers in this form.
struct MontgomeryContext {
  // Turns a value into Montgomery form with one Montgomery product. In small numbers, with N = 13
  // and R = 16, R^2 mod N is 9; for a = 5 the product 5 * 9 / R mod 13 is 2, which equals 5 * 16
  // mod 13.
  BigNum r_squared;  // R^2 mod N at exactly N's width
  // Oddness is essential: R is a power of two and has an inverse modulo N only if N shares no
  // factor 2 with it.
  BigNum N;          // odd, positive, minimal width
  BN_ULONG n0_inv[2];
};

// ---- Record and storage ----
BigNum *bn_alloc(void) OZM_LC_SYMBOL(bn_alloc);
BigNum *bn_alloc_alias(void) OZM_LC_SYMBOL(bn_alloc_alias);
// For records that are not allocated on their own, such as locals or the BigNum members of
// MontgomeryContext; bn_alloc covers the heap case.
void bn_init_record(BigNum *bn) OZM_LC_SYMBOL(bn_init_record);
void bn_release(BigNum *bn) OZM_LC_SYMBOL(bn_release);
void bn_release_secret(BigNum *bn) OZM_LC_SYMBOL(bn_release_secret);
BigNum *bn_clone(const BigNum *src) OZM_LC_SYMBOL(bn_clone);
// Reuses the existing |dst|, whose storage may have to grow, so the null result has to be checked
// even though |dst| was valid before.
BigNum *bn_copy_value(BigNum *dst, const BigNum *src) OZM_LC_SYMBOL(bn_copy_value);
void bn_wipe(BigNum *bn) OZM_LC_SYMBOL(bn_wipe);

int bn_grow_words(BigNum *bn, size_t words) OZM_LC_SYMBOL(bn_grow_words);
// Bits are rounded up to whole words: 64 bits need one word, 65 need two.
int bn_grow_bits(BigNum *bn, size_t bits) OZM_LC_SYMBOL(bn_grow_bits);
// Concerns the width and not the value: 5 taken from one word to three becomes {5, 0, 0}. Bringing
// operands to a common public width is what lets the fixed-width operations hide their size.
int bn_resize_words(BigNum *bn, size_t words) OZM_LC_SYMBOL(bn_resize_words);
int bn_minimal_width(const BigNum *bn) OZM_LC_SYMBOL(bn_minimal_width);
int bn_significant_words(const BigNum *bn) OZM_LC_SYMBOL(bn_significant_words);
// A minimal width reveals how large the value is, so do not trim a secret number: later operations
// would take a time that depends on it.
void bn_trim_width(BigNum *bn) OZM_LC_SYMBOL(bn_trim_width);
int bn_fits_in_words(const BigNum *bn, size_t n) OZM_LC_SYMBOL(bn_fits_in_words);
// |mask| must be all ones or all zeros. Any other value would mix bits of |a| and |b| within a
// word instead of choosing one of them.
void bn_select_words(BN_ULONG *out, BN_ULONG mask, const BN_ULONG *a, const BN_ULONG *b, size_t n)
    OZM_LC_SYMBOL(bn_select_words);
int bn_set_words(BigNum *bn, const BN_ULONG *words, size_t n) OZM_LC_SYMBOL(bn_set_words);
// Takes the caller's array without a copy, which is why it cannot fail, unlike bn_set_words. The
// words must outlive |bn| and must not be changed through it.
void bn_attach_static_words(BigNum *bn, const BN_ULONG *words, size_t n)
    OZM_LC_SYMBOL(bn_attach_static_words);

void bn_set_zero(BigNum *bn) OZM_LC_SYMBOL(bn_set_zero);
int bn_set_one(BigNum *bn) OZM_LC_SYMBOL(bn_set_one);
int bn_set_word(BigNum *bn, BN_ULONG w) OZM_LC_SYMBOL(bn_set_word);
int bn_set_u64(BigNum *bn, uint64_t w) OZM_LC_SYMBOL(bn_set_u64);
// The result has no room for a failure report, since every word value is also a possible number.
// Use bn_get_u64 when the number may be too large, as its int result is separate from the value.
BN_ULONG bn_get_word(const BigNum *bn) OZM_LC_SYMBOL(bn_get_word);
int bn_get_u64(const BigNum *bn, uint64_t *out) OZM_LC_SYMBOL(bn_get_u64);
// A request for a negative zero has to leave the sign clear, because zero is never negative.
void bn_set_negative(BigNum *bn, int negative) OZM_LC_SYMBOL(bn_set_negative);
int BN_is_negative(const BigNum *bn) OZM_LC_SYMBOL(BN_is_negative);
int bn_test_flags(const BigNum *bn, int mask) OZM_LC_SYMBOL(bn_test_flags);
void bn_noop(BigNum *bn, int unused) OZM_LC_SYMBOL(bn_noop);
const BigNum *bn_constant_one(void) OZM_LC_SYMBOL(bn_constant_one);

// Counts up to the highest set bit, not the width: 2^64 + 5 has 65 bits, and zero has 0, even when
// stored with several words.
unsigned BN_num_bits(const BigNum *bn) OZM_LC_SYMBOL(BN_num_bits);
unsigned bn_word_bit_length(BN_ULONG w) OZM_LC_SYMBOL(bn_word_bit_length);
// Parenthesised: another header of the process may define a macro of this name.
unsigned(BN_num_bytes)(const BigNum *bn) OZM_LC_SYMBOL(BN_num_bytes);
int BN_is_zero(const BigNum *bn) OZM_LC_SYMBOL(BN_is_zero);
// Looks at the magnitude only, so -5 matches the word 5 here but not in bn_is_word.
int bn_abs_is_word(const BigNum *bn, BN_ULONG w) OZM_LC_SYMBOL(bn_abs_is_word);
int bn_is_one(const BigNum *bn) OZM_LC_SYMBOL(bn_is_one);
int bn_is_word(const BigNum *bn, BN_ULONG w) OZM_LC_SYMBOL(bn_is_word);
int BN_is_odd(const BigNum *bn) OZM_LC_SYMBOL(BN_is_odd);
int BN_is_pow2(const BigNum *bn) OZM_LC_SYMBOL(BN_is_pow2);
int bn_equal_consttime(const BigNum *a, const BigNum *b) OZM_LC_SYMBOL(bn_equal_consttime);

// Bits count from 0 at the least significant end. Bit 70 lies in word 70 / 64 = 1 at position 70 %
// 64 = 6, so setting it in a one-word number needs a second word and can fail for lack of memory.
int bn_set_bit(BigNum *bn, int n) OZM_LC_SYMBOL(bn_set_bit);
int bn_clear_bit(BigNum *bn, int n) OZM_LC_SYMBOL(bn_clear_bit);
int BN_is_bit_set(const BigNum *bn, int n) OZM_LC_SYMBOL(BN_is_bit_set);
int bn_words_bit_is_set(const BN_ULONG *d, size_t len, size_t bit)
    OZM_LC_SYMBOL(bn_words_bit_is_set);
// Keeps the low |n| bits of the magnitude: 23 is 10111 in binary, and with n = 3 it becomes 111,
// which is 7.
int bn_mask_bits(BigNum *bn, int n) OZM_LC_SYMBOL(bn_mask_bits);

// A number's words become secret (bn_noop_hint) or public again
// (bn_noop_hint_const) for the constant-time checker; nothing otherwise.
static inline void bn_noop_hint(const BigNum *bn) {
  // The guard skips numbers of width 0, which need not have a word array. Only the words in use
  // are marked: at width 3 that is 24 bytes, and spare capacity up to |dmax| keeps its earlier
  // state.
  if (bn->width > 0) ct_secret(bn->d, sizeof(BN_ULONG) * static_cast<size_t>(bn->width));
}
static inline void bn_noop_hint_const(const BigNum *bn) {
  // Undoes the mark over the same range, so the width must not have shrunk since bn_noop_hint if
  // all marked words are to be covered.
  if (bn->width > 0) ct_public(bn->d, sizeof(BN_ULONG) * static_cast<size_t>(bn->width));
}
void bn_check_high_bytes_zero(const BigNum *bn, size_t len) OZM_LC_SYMBOL(bn_check_high_bytes_zero);
[[noreturn]] void bn_abort_unreachable(void) OZM_LC_SYMBOL(bn_abort_unreachable);

// ---- Scratch pool ----
BnScratchPool *bn_ctx_alloc(void) OZM_LC_SYMBOL(bn_ctx_alloc);
BnScratchPool *bn_ctx_alloc_alias(void) OZM_LC_SYMBOL(bn_ctx_alloc_alias);
void bn_ctx_release(BnScratchPool *pool) OZM_LC_SYMBOL(bn_ctx_release);
// Frames nest like calls: each open needs one close, in reverse order. A missed close on an error
// path would make the caller's own close end the wrong frame.
void bn_ctx_open_frame(BnScratchPool *pool) OZM_LC_SYMBOL(bn_ctx_open_frame);
// Call it only inside an open frame, and check for null before use. The number goes back to the
// pool when the frame closes, so no pointer to it may be kept after that.
BigNum *bn_ctx_take(BnScratchPool *pool) OZM_LC_SYMBOL(bn_ctx_take);
void bn_ctx_close_frame(BnScratchPool *pool) OZM_LC_SYMBOL(bn_ctx_close_frame);

// ---- Byte conversions (magnitudes) ----
BigNum *bn_from_be_bytes(const uint8_t *in, size_t len, BigNum *ret)
    OZM_LC_SYMBOL(bn_from_be_bytes);
// The first byte is the least significant: 01 00 is 1 here but 256 in bn_from_be_bytes. In both, a
// null |ret| asks for a new number, which the caller then releases.
BigNum *bn_from_le_bytes(const uint8_t *in, size_t len, BigNum *ret)
    OZM_LC_SYMBOL(bn_from_le_bytes);
// There is no length argument, so |out| must already have room for BN_num_bytes(bn) bytes. The
// value 256 takes two, 01 00.
size_t bn_to_be_bytes_min(const BigNum *bn, uint8_t *out) OZM_LC_SYMBOL(bn_to_be_bytes_min);
// Writes exactly |len| bytes, with zeros in front: 256 in four bytes is 00 00 01 00. Because the
// length does not depend on the value, this form and not the minimal one suits secrets.
int bn_to_be_bytes_padded(uint8_t *out, size_t len, const BigNum *bn)
    OZM_LC_SYMBOL(bn_to_be_bytes_padded);
// Padding goes at the end here: 256 in four bytes is 00 01 00 00.
int bn_to_le_bytes_padded(uint8_t *out, size_t len, const BigNum *bn)
    OZM_LC_SYMBOL(bn_to_le_bytes_padded);
int bn_export_words(BN_ULONG *out, size_t n, const BigNum *bn) OZM_LC_SYMBOL(bn_export_words);

// ---- Addition, subtraction, comparison, shifts ----
int bn_add_magnitudes_fixed(BigNum *r, const BigNum *a, const BigNum *b)
    OZM_LC_SYMBOL(bn_add_magnitudes_fixed);
// A difference of magnitudes has no sign to carry a negative result, so |a| must be at least as
// large as |b| in magnitude.
int bn_sub_magnitudes_fixed(BigNum *r, const BigNum *a, const BigNum *b)
    OZM_LC_SYMBOL(bn_sub_magnitudes_fixed);
// Gives the distance between the magnitudes whichever is larger: 3 and 8, or 8 and 3, both give 5.
// The caller need not compare first, which would reveal the order of secret values.
int bn_abs_sub_consttime(BigNum *r, const BigNum *a, const BigNum *b, BnScratchPool *pool)
    OZM_LC_SYMBOL(bn_abs_sub_consttime);
// Here the shift count itself is secret, so it must not decide a branch or an address; bn_rshift
// makes no such promise.
int bn_rshift_secret_amount(BigNum *r, const BigNum *a, unsigned n, BnScratchPool *pool)
    OZM_LC_SYMBOL(bn_rshift_secret_amount);
int bn_add_magnitudes(BigNum *r, const BigNum *a, const BigNum *b) OZM_LC_SYMBOL(bn_add_magnitudes);
int bn_sub_magnitudes(BigNum *r, const BigNum *a, const BigNum *b) OZM_LC_SYMBOL(bn_sub_magnitudes);
// Signed addition comes down to magnitudes. For -5 + 3 the signs differ, so the smaller magnitude
// is subtracted from the larger, 5 - 3 = 2, and the larger one's sign gives -2.
int bn_add(BigNum *r, const BigNum *a, const BigNum *b) OZM_LC_SYMBOL(bn_add);
int bn_sub(BigNum *r, const BigNum *a, const BigNum *b) OZM_LC_SYMBOL(bn_sub);
int bn_add_word(BigNum *a, BN_ULONG w) OZM_LC_SYMBOL(bn_add_word);
int bn_sub_word(BigNum *a, BN_ULONG w) OZM_LC_SYMBOL(bn_sub_word);
// Ignores signs: -7 ranks above 5 here, but below it in BN_cmp.
int BN_ucmp(const BigNum *a, const BigNum *b) OZM_LC_SYMBOL(BN_ucmp);
int BN_cmp(const BigNum *a, const BigNum *b) OZM_LC_SYMBOL(BN_cmp);
int bn_cmp_word(const BigNum *a, BN_ULONG w) OZM_LC_SYMBOL(bn_cmp_word);
int bn_lshift(BigNum *r, const BigNum *a, int n) OZM_LC_SYMBOL(bn_lshift);
int bn_lshift1(BigNum *r, const BigNum *a) OZM_LC_SYMBOL(bn_lshift1);
int bn_rshift(BigNum *r, const BigNum *a, int n) OZM_LC_SYMBOL(bn_rshift);
int bn_rshift1(BigNum *r, const BigNum *a) OZM_LC_SYMBOL(bn_rshift1);
// For 40, which is 101000 in binary, the count is 3; shifting right by it leaves the odd part 5.
int bn_count_low_zero_bits(const BigNum *a) OZM_LC_SYMBOL(bn_count_low_zero_bits);

// ---- Multiplication ----
int bn_mul_dispatch(BigNum *r, const BigNum *a, const BigNum *b, BnScratchPool *pool)
    OZM_LC_SYMBOL(bn_mul_dispatch);
int bn_mul(BigNum *r, const BigNum *a, const BigNum *b, BnScratchPool *pool) OZM_LC_SYMBOL(bn_mul);
// The product of an m-word and an n-word number needs up to m + n words, so 2 and 3 words give 5.
// Keeping that full width avoids showing how many high words happen to be zero.
int bn_mul_fixed(BigNum *r, const BigNum *a, const BigNum *b, BnScratchPool *pool)
    OZM_LC_SYMBOL(bn_mul_fixed);
int bn_sqr_dispatch(BigNum *r, const BigNum *a, BnScratchPool *pool) OZM_LC_SYMBOL(bn_sqr_dispatch);
int bn_sqr(BigNum *r, const BigNum *a, BnScratchPool *pool) OZM_LC_SYMBOL(bn_sqr);
int bn_mul_word(BigNum *a, BN_ULONG w) OZM_LC_SYMBOL(bn_mul_word);

// ---- Division ----
int bn_div(BigNum *quotient, BigNum *rem, const BigNum *num, const BigNum *divisor,
           BnScratchPool *pool) OZM_LC_SYMBOL(bn_div);
// The result lies in [0, m) even for a negative |a|. Truncating division of -7 by 3 leaves -1;
// adding the modulus turns that into 2.
int bn_nnmod(BigNum *r, const BigNum *a, const BigNum *m, BnScratchPool *pool)
    OZM_LC_SYMBOL(bn_nnmod);
// The exact length of a secret divisor must not steer the loop, so the caller supplies a public
// lower bound on its bit length. 0 is always true; a larger bound may save work, but one above the
// real length breaks the computation's assumptions.
int bn_div_secret(BigNum *quotient, BigNum *rem, const BigNum *num, const BigNum *divisor,
                  unsigned divisor_min_bits, BnScratchPool *pool) OZM_LC_SYMBOL(bn_div_secret);
// Divides |a| in place and returns the remainder: 17 divided by 5 leaves 3 in |a| and returns 2.
// bn_mod_word gives the same remainder without changing |a|.
BN_ULONG bn_div_word(BigNum *a, BN_ULONG w) OZM_LC_SYMBOL(bn_div_word);
BN_ULONG bn_mod_word(const BigNum *a, BN_ULONG w) OZM_LC_SYMBOL(bn_mod_word);
int bn_mod_pow2(BigNum *r, const BigNum *a, size_t e) OZM_LC_SYMBOL(bn_mod_pow2);
// Differs from bn_mod_pow2 only for negative input: -5 with e = 2 gives -1 there and 3 here.
int bn_nnmod_pow2(BigNum *r, const BigNum *a, size_t e) OZM_LC_SYMBOL(bn_nnmod_pow2);

// ---- Modular arithmetic without Montgomery form ----
int bn_mod_add(BigNum *r, const BigNum *a, const BigNum *b, const BigNum *m, BnScratchPool *pool)
    OZM_LC_SYMBOL(bn_mod_add);
int bn_mod_sub(BigNum *r, const BigNum *a, const BigNum *b, const BigNum *m, BnScratchPool *pool)
    OZM_LC_SYMBOL(bn_mod_sub);
int bn_mod_mul(BigNum *r, const BigNum *a, const BigNum *b, const BigNum *m, BnScratchPool *pool)
    OZM_LC_SYMBOL(bn_mod_mul);
int bn_mod_sqr(BigNum *r, const BigNum *a, const BigNum *m, BnScratchPool *pool)
    OZM_LC_SYMBOL(bn_mod_sqr);
int bn_mod_lshift1(BigNum *r, const BigNum *a, const BigNum *m, BnScratchPool *pool)
    OZM_LC_SYMBOL(bn_mod_lshift1);
int bn_mod_lshift(BigNum *r, const BigNum *a, int n, const BigNum *m, BnScratchPool *pool)
    OZM_LC_SYMBOL(bn_mod_lshift);
// Inputs in [0, m); results at m's width, in time set by widths only.
int bn_mod_add_reduced_ctx(BigNum *r, const BigNum *a, const BigNum *b, const BigNum *m,
                           BnScratchPool *pool) OZM_LC_SYMBOL(bn_mod_add_reduced_ctx);
// A negative difference is repaired by adding |m| once: with m = 13, 3 - 9 = -6 becomes 7. Once is
// enough only because both inputs are already below |m|.
int bn_mod_sub_reduced_ctx(BigNum *r, const BigNum *a, const BigNum *b, const BigNum *m,
                           BnScratchPool *pool) OZM_LC_SYMBOL(bn_mod_sub_reduced_ctx);
// Doubling a value below |m| stays below 2m, so one conditional subtraction suffices: with m = 13,
// 9 doubles to 18 and reduces to 5.
int bn_mod_lshift1_reduced_ctx(BigNum *r, const BigNum *a, const BigNum *m, BnScratchPool *pool)
    OZM_LC_SYMBOL(bn_mod_lshift1_reduced_ctx);
int bn_mod_lshift_reduced_ctx(BigNum *r, const BigNum *a, int n, const BigNum *m,
                              BnScratchPool *pool) OZM_LC_SYMBOL(bn_mod_lshift_reduced_ctx);
// This form and the three after it have no pool argument, so a caller without one can use them;
// the inputs must be reduced just the same.
int bn_mod_add_reduced(BigNum *r, const BigNum *a, const BigNum *b, const BigNum *m)
    OZM_LC_SYMBOL(bn_mod_add_reduced);
int bn_mod_sub_reduced(BigNum *r, const BigNum *a, const BigNum *b, const BigNum *m)
    OZM_LC_SYMBOL(bn_mod_sub_reduced);
int bn_mod_lshift_reduced(BigNum *r, const BigNum *a, int n, const BigNum *m)
    OZM_LC_SYMBOL(bn_mod_lshift_reduced);
int bn_mod_lshift1_reduced(BigNum *r, const BigNum *a, const BigNum *m)
    OZM_LC_SYMBOL(bn_mod_lshift1_reduced);
// A taken number is subject to the frame rules of bn_ctx_take, but comes with the requested width
// for fixed-width work.
BigNum *bn_ctx_take_width(size_t width, BnScratchPool *pool) OZM_LC_SYMBOL(bn_ctx_take_width);
// The result is const and must not be written through or released; use it only while the
// surrounding frame is open and |a| is unchanged.
const BigNum *bn_copy_with_width(const BigNum *a, size_t width, BnScratchPool *pool)
    OZM_LC_SYMBOL(bn_copy_with_width);
// The input must be odd, since an even word has no inverse modulo 2^64. The result x satisfies n *
// x = -1 modulo 2^64: for n = 3 it is 0x5555555555555555, as three times that is 2^64 - 1.
BN_ULONG bn_neg_inverse_mod_word(BN_ULONG n) OZM_LC_SYMBOL(bn_neg_inverse_mod_word);

// ---- Montgomery arithmetic ----
// The pool may be null for bn_mont_ctx_set, bn_mont_ctx_for_modulus and
// bn_mont_ctx_get_or_create; every other operation needs one.
MontgomeryContext *bn_mont_ctx_alloc(void) OZM_LC_SYMBOL(bn_mont_ctx_alloc);
// Init pairs with bn_mont_ctx_clear for contexts embedded in other objects, while alloc pairs with
// release. Mixing the pairs would leak the record or free memory that was never allocated.
void bn_mont_ctx_init(MontgomeryContext *mont) OZM_LC_SYMBOL(bn_mont_ctx_init);
void bn_mont_ctx_clear(MontgomeryContext *mont) OZM_LC_SYMBOL(bn_mont_ctx_clear);
void bn_mont_ctx_release(MontgomeryContext *mont) OZM_LC_SYMBOL(bn_mont_ctx_release);
MontgomeryContext *bn_mont_ctx_copy(MontgomeryContext *dst, const MontgomeryContext *src)
    OZM_LC_SYMBOL(bn_mont_ctx_copy);
int bn_mont_ctx_set_modulus(MontgomeryContext *mont, const BigNum *mod)
    OZM_LC_SYMBOL(bn_mont_ctx_set_modulus);
int bn_mont_ctx_set(MontgomeryContext *mont, const BigNum *mod, BnScratchPool *pool)
    OZM_LC_SYMBOL(bn_mont_ctx_set);
// Receives no modulus, so bn_mont_ctx_set_modulus must have filled in N first. Until this second
// step is done |r_squared| is not usable and nothing can be converted into Montgomery form.
int bn_mont_compute_rr_secret(MontgomeryContext *mont, BnScratchPool *pool)
    OZM_LC_SYMBOL(bn_mont_compute_rr_secret);
MontgomeryContext *bn_mont_ctx_for_modulus(const BigNum *mod, BnScratchPool *pool)
    OZM_LC_SYMBOL(bn_mont_ctx_for_modulus);
MontgomeryContext *bn_mont_ctx_for_modulus_secret(const BigNum *mod, BnScratchPool *pool)
    OZM_LC_SYMBOL(bn_mont_ctx_for_modulus_secret);
// Serves a shared, lazily filled |slot|. Threads that meet on the same slot must pass the same
// |lock|, and the slot must start as null for the first caller to know that it has to create the
// context.
int bn_mont_ctx_get_or_create(MontgomeryContext **slot, CryptoMutex *lock, const BigNum *mod,
                              BnScratchPool *pool) OZM_LC_SYMBOL(bn_mont_ctx_get_or_create);
BN_ULONG bn_mont_n0(const BigNum *mod) OZM_LC_SYMBOL(bn_mont_n0);

// Computes a * b / R mod N, so two operands in Montgomery form give a product in the same form.
// With N = 13 and R = 16, 5 and 3 are held as 2 and 9; the result is 6, which equals 15 * 16 mod
// 13.
int bn_mont_mul_checked(BigNum *r, const BigNum *a, const BigNum *b, const MontgomeryContext *mont,
                        BnScratchPool *pool) OZM_LC_SYMBOL(bn_mont_mul_checked);
int bn_to_montgomery(BigNum *r, const BigNum *a, const MontgomeryContext *mont, BnScratchPool *pool)
    OZM_LC_SYMBOL(bn_to_montgomery);
// Divides by R modulo N: with N = 13 and R = 16, the held value 2 comes back as 5.
int bn_from_montgomery(BigNum *r, const BigNum *a, const MontgomeryContext *mont,
                       BnScratchPool *pool) OZM_LC_SYMBOL(bn_from_montgomery);
// |a| is not const: it serves as working space and its value is lost, so pass a number that is no
// longer needed.
int bn_from_montgomery_in_place(BigNum *r, BigNum *a, const MontgomeryContext *mont)
    OZM_LC_SYMBOL(bn_from_montgomery_in_place);
// The number 1 in Montgomery form is R mod N, for example 16 mod 13 = 3; exponentiation starts its
// accumulator from it.
int bn_mont_one(BigNum *r, const MontgomeryContext *mont, BnScratchPool *pool)
    OZM_LC_SYMBOL(bn_mont_one);
// Being below R is weaker than being reduced: with N = 13 and R = 16, 14 passes although it is not
// below N.
int bn_below_mont_r(const BigNum *a, const MontgomeryContext *mont) OZM_LC_SYMBOL(bn_below_mont_r);

// ---- Exponentiation ----
int bn_mod_exp(BigNum *r, const BigNum *a, const BigNum *p, const BigNum *m, BnScratchPool *pool)
    OZM_LC_SYMBOL(bn_mod_exp);
// |m| and |mont| describe the same modulus and must agree, or the result is meaningless.
int bn_mod_exp_mont(BigNum *r, const BigNum *a, const BigNum *p, const BigNum *m,
                    BnScratchPool *pool, const MontgomeryContext *mont)
    OZM_LC_SYMBOL(bn_mod_exp_mont);
// Time and memory accesses depend only on the widths of a, p and m.
int bn_mod_exp_mont_secret(BigNum *r, const BigNum *a, const BigNum *p, const BigNum *m,
                           BnScratchPool *pool, const MontgomeryContext *mont)
    OZM_LC_SYMBOL(bn_mod_exp_mont_secret);
// r1 = a1^p1 mod m1 and r2 = a2^p2 mod m2 in constant time, both at once
// where the processor and the sizes allow; both contexts must be complete.
int bn_mod_exp_mont_secret_x2(BigNum *r1, const BigNum *a1, const BigNum *p1, const BigNum *m1,
                              const MontgomeryContext *mont1, BigNum *r2, const BigNum *a2,
                              const BigNum *p2, const BigNum *m2, const MontgomeryContext *mont2,
                              BnScratchPool *pool) OZM_LC_SYMBOL(bn_mod_exp_mont_secret_x2);
int bn_mod_exp_mont_word(BigNum *r, BN_ULONG w, const BigNum *p, const BigNum *m,
                         BnScratchPool *pool, const MontgomeryContext *mont)
    OZM_LC_SYMBOL(bn_mod_exp_mont_word);
// Computes a1^p1 * a2^p2 mod m. Handling both exponents in one pass shares the squarings, which
// costs less than two separate powers followed by a product.
int bn_mod_exp2_mont(BigNum *r, const BigNum *a1, const BigNum *p1, const BigNum *a2,
                     const BigNum *p2, const BigNum *m, BnScratchPool *pool,
                     const MontgomeryContext *mont) OZM_LC_SYMBOL(bn_mod_exp2_mont);
// No modulus bounds the result, so its size grows with the value of |p|: 2^10 already needs 11
// bits. Keep exponents small.
int bn_exp(BigNum *r, const BigNum *a, const BigNum *p, BnScratchPool *pool) OZM_LC_SYMBOL(bn_exp);
int bn_exp_window_bits(int bits) OZM_LC_SYMBOL(bn_exp_window_bits);
// The table holds one entry of |top| words for each window value. With a 5-bit window and 16 words
// that is 32 * 16 * 8 = 4096 bytes, which the caller provides.
int bn_exp_table_store(const BigNum *bn, int top, uint8_t *table, int index)
    OZM_LC_SYMBOL(bn_exp_table_store);
// In secret exponentiation |index| comes from exponent bits, so the lookup must not show through
// memory which entry was wanted; that is why the table is read through this call and not indexed
// directly.
int bn_exp_table_gather(BigNum *bn, int top, const uint8_t *table, int index, int window)
    OZM_LC_SYMBOL(bn_exp_table_gather);

// ---- Reciprocal division (even moduli; public values only) ----
struct BnReciprocalCtx {
  // With divisor 10 and a shift of 8, the reciprocal is 256 / 10 = 25, and 123 * 25 >> 8 = 12
  // leaves 3. The estimate can be low: 250 gives 24 with remainder 10, so a final correction is
  // needed.
  BigNum divisor;
  BigNum reciprocal;
  int divisor_bits;
  int reciprocal_bits;
};
void bn_recp_ctx_init(BnReciprocalCtx *recp) OZM_LC_SYMBOL(bn_recp_ctx_init);
void bn_recp_ctx_clear(BnReciprocalCtx *recp) OZM_LC_SYMBOL(bn_recp_ctx_clear);
int bn_recp_ctx_set(BnReciprocalCtx *recp, const BigNum *d, BnScratchPool *pool)
    OZM_LC_SYMBOL(bn_recp_ctx_set);
int bn_div_recp_step(BigNum *r, const BigNum *m, int len, BnScratchPool *pool)
    OZM_LC_SYMBOL(bn_div_recp_step);
// |recp| is not const, so calls may change the stored reciprocal; do not share one context between
// threads without a lock.
int bn_div_recp(BigNum *dv, BigNum *rem, const BigNum *m, BnReciprocalCtx *recp,
                BnScratchPool *pool) OZM_LC_SYMBOL(bn_div_recp);
int bn_mod_mul_recp(BigNum *r, const BigNum *x, const BigNum *y, BnReciprocalCtx *recp,
                    BnScratchPool *pool) OZM_LC_SYMBOL(bn_mod_mul_recp);
int bn_mod_exp_recp(BigNum *r, const BigNum *a, const BigNum *p, const BigNum *m,
                    BnScratchPool *pool) OZM_LC_SYMBOL(bn_mod_exp_recp);

// ---- Gcd and inverses ----
int bn_gcd(BigNum *r, const BigNum *a, const BigNum *b, BnScratchPool *pool) OZM_LC_SYMBOL(bn_gcd);
// The power of two is reported apart from |r|, and the gcd is r * 2^shift: for 24 and 36 that is 3
// with shift 2, making 12. This spares a shift by an amount that is itself secret.
int bn_gcd_secret(BigNum *r, unsigned *out_shift, const BigNum *a, const BigNum *b,
                  BnScratchPool *pool) OZM_LC_SYMBOL(bn_gcd_secret);
// The answer is in |*out|; a return of 0 means the test could not be done, not that the numbers
// share a factor.
int bn_is_relatively_prime(int *out, const BigNum *a, const BigNum *b, BnScratchPool *pool)
    OZM_LC_SYMBOL(bn_is_relatively_prime);
// Equals a * b divided by the gcd: for 12 and 18, 216 / 6 = 36.
int bn_lcm_secret(BigNum *r, const BigNum *a, const BigNum *b, BnScratchPool *pool)
    OZM_LC_SYMBOL(bn_lcm_secret);
BigNum *bn_mod_inverse(BigNum *r, const BigNum *a, const BigNum *n, BnScratchPool *pool)
    OZM_LC_SYMBOL(bn_mod_inverse);
// |*out_no_inverse| separates a value that has no inverse from a failure such as lack of memory;
// both return 0.
int bn_mod_inverse_odd(BigNum *r, int *out_no_inverse, const BigNum *a, const BigNum *n,
                       BnScratchPool *pool) OZM_LC_SYMBOL(bn_mod_inverse_odd);
int bn_mod_inverse_secret(BigNum *r, int *out_no_inverse, const BigNum *a, const BigNum *n,
                          BnScratchPool *pool) OZM_LC_SYMBOL(bn_mod_inverse_secret);
// Blinding multiplies |a| by a random k, inverts the product and multiplies by k again: k / (a *
// k) is 1 / a. The inversion thus works on a value unrelated to the secret.
int bn_mod_inverse_blinded(BigNum *r, int *out_no_inverse, const BigNum *a,
                           const MontgomeryContext *mont, BnScratchPool *pool)
    OZM_LC_SYMBOL(bn_mod_inverse_blinded);
// Uses Fermat's theorem, so |p| must really be prime: the inverse is a^(p - 2) mod p. For a = 3
// and p = 7, 3^5 = 243 is 5 modulo 7, and 3 * 5 = 15 is 1.
int bn_mod_inverse_prime(BigNum *r, const BigNum *a, const BigNum *p, BnScratchPool *pool,
                         const MontgomeryContext *mont) OZM_LC_SYMBOL(bn_mod_inverse_prime);
int bn_mod_inverse_prime_secret(BigNum *r, const BigNum *a, const BigNum *p, BnScratchPool *pool,
                                const MontgomeryContext *mont)
    OZM_LC_SYMBOL(bn_mod_inverse_prime_secret);
int bn_word_trailing_zeros(BN_ULONG w) OZM_LC_SYMBOL(bn_word_trailing_zeros);

// ---- Square roots and the Jacobi symbol (public values) ----
BigNum *bn_mod_sqrt(BigNum *r, const BigNum *a, const BigNum *p, BnScratchPool *pool)
    OZM_LC_SYMBOL(bn_mod_sqrt);
// The symbol itself can be -1, 0 or 1, so 0 is a valid answer here and must not be taken for
// failure.
int bn_jacobi(const BigNum *a, const BigNum *b, BnScratchPool *pool) OZM_LC_SYMBOL(bn_jacobi);
int bn_isqrt(BigNum *r, const BigNum *a, BnScratchPool *pool) OZM_LC_SYMBOL(bn_isqrt);

// ---- Random numbers ----
enum : int {
  RAND_TOP_ANY = -1,
  RAND_TOP_ONE = 0,
  // With the two top bits set, the product of two n-bit numbers always has 2n bits: for 8 bits,
  // 192 * 192 = 36864 needs 16. With only one set, 128 * 128 = 16384 needs just 15.
  RAND_TOP_TWO = 1,
  // These share the values 0 and 1 with RAND_TOP_ONE and RAND_TOP_TWO, so the compiler will not
  // notice if |top| and |bottom| are swapped in a call.
  RAND_BOTTOM_ANY = 0,
  RAND_BOTTOM_ODD = 1,
};
// r below 2^bits with the forced bits, at ceil(bits / 64) words.
int bn_rand_bits(BigNum *r, int bits, int top, int bottom) OZM_LC_SYMBOL(bn_rand_bits);
int bn_rand_bits_pseudo(BigNum *r, int bits, int top, int bottom)
    OZM_LC_SYMBOL(bn_rand_bits_pseudo);
// Uniform in [min_inclusive, max_exclusive), at max_exclusive's width.
int bn_rand_range_min(BigNum *r, BN_ULONG min_inclusive, const BigNum *max_exclusive)
    OZM_LC_SYMBOL(bn_rand_range_min);
int bn_rand_below(BigNum *r, const BigNum *max_exclusive) OZM_LC_SYMBOL(bn_rand_below);
int bn_rand_below_pseudo(BigNum *r, const BigNum *max_exclusive)
    OZM_LC_SYMBOL(bn_rand_below_pseudo);
int bn_rand_range_words_ex(BN_ULONG *out, BN_ULONG min_inclusive, const BN_ULONG *max_exclusive,
                           size_t len, const uint8_t additional[32])
    OZM_LC_SYMBOL(bn_rand_range_words_ex);
// One draw, no retry loop: always in range, and *out_is_uniform says whether
// the draw was taken as it came.
int bn_rand_secret_range(BigNum *r, int *out_is_uniform, BN_ULONG min_inclusive,
                         const BigNum *max_exclusive) OZM_LC_SYMBOL(bn_rand_secret_range);
// Supports drawing by rejection: random words are masked to the bit length of the bound and
// redrawn if out of range. For a bound of 1000 the mask is 1023, so on average fewer than two
// draws are needed.
int bn_range_to_mask(size_t *out_words, BN_ULONG *out_mask, BN_ULONG min_inclusive,
                     const BN_ULONG *max_exclusive, size_t len) OZM_LC_SYMBOL(bn_range_to_mask);
// The upper bound is excluded: with a minimum of 1 and a maximum of 1000, 1 and 999 pass while 0
// and 1000 do not.
int bn_in_range_words(const BN_ULONG *a, BN_ULONG min_inclusive, const BN_ULONG *max_exclusive,
                      size_t len) OZM_LC_SYMBOL(bn_in_range_words);

// ---- Primes ----
struct BnProgressCallback {
  uint8_t kind;  // 0 unset, 1 status (0 stops), 2 notify
  void *arg;
  // Receives the record itself, so the function can reach |arg| through bn_gencb_get_arg.
  int (*callback)(int event, int n, BnProgressCallback *cb);
};
enum : int {
  PROGRESS_KIND_STATUS = 1,
  PROGRESS_KIND_NOTIFY = 2,
  PROGRESS_CANDIDATE = 0,
  PROGRESS_ITERATION = 1,
  PRIME_CHECKS_BLINDED = 16,
};
// The probable-prime result is 0, so never test a value of this type as a truth value; compare it
// with the names.
enum PrimalityResult : int {
  PRIME_PROBABLE = 0,
  PRIME_COMPOSITE_WITH_FACTOR = 1,
  PRIME_COMPOSITE_NOT_POWER = 2,
};
// Values shared by all rounds for one candidate w, based on w - 1 = odd_part * 2^low_zero_bits.
// For w = 41, 40 = 5 * 2^3, so the odd part is 5 and the count 3.
struct MillerRabinState {
  BigNum *w_minus_one;
  BigNum *odd_part;
  // 1 and -1 are kept in Montgomery form, so a round can compare its running power with them
  // without converting back each time.
  BigNum *one_mont;
  BigNum *minus_one_mont;
  int bit_length;
  // As this is secret, a round must not use it as a loop bound; |bit_length| gives a public one.
  int low_zero_bits;  // secret
};

BnProgressCallback *bn_gencb_alloc(void) OZM_LC_SYMBOL(bn_gencb_alloc);
void bn_gencb_release(BnProgressCallback *cb) OZM_LC_SYMBOL(bn_gencb_release);
void bn_gencb_set(BnProgressCallback *cb, int (*f)(int, int, BnProgressCallback *), void *arg)
    OZM_LC_SYMBOL(bn_gencb_set);
// For callbacks whose result should not stop the work, in contrast to bn_gencb_set, where a 0 from
// the callback ends it.
void bn_gencb_set_notify(BnProgressCallback *cb, int (*f)(int, int, BnProgressCallback *),
                         void *arg) OZM_LC_SYMBOL(bn_gencb_set_notify);
void *bn_gencb_get_arg(const BnProgressCallback *cb) OZM_LC_SYMBOL(bn_gencb_get_arg);
int bn_gencb_invoke(BnProgressCallback *cb, int event, int n) OZM_LC_SYMBOL(bn_gencb_invoke);

// A safe prime r is one for which (r - 1) / 2 is prime too, such as 23 with 11. |add| and |rem|
// restrict the search to primes that leave |rem| when divided by |add|.
int bn_generate_prime(BigNum *r, int bits, int safe, const BigNum *add, const BigNum *rem,
                      BnProgressCallback *cb) OZM_LC_SYMBOL(bn_generate_prime);
// Constant time in the candidate. The pool may be null.
int bn_primality_test(int *out_is_probable_prime, const BigNum *w, int checks, BnScratchPool *pool,
                      int do_trial_division, BnProgressCallback *cb)
    OZM_LC_SYMBOL(bn_primality_test);
// One int has to carry both the answer and a possible failure, whereas bn_primality_test keeps
// them apart; use that one where the difference matters.
int bn_is_prime_checked(const BigNum *w, int checks, BnScratchPool *pool, int do_trial_division,
                        BnProgressCallback *cb) OZM_LC_SYMBOL(bn_is_prime_checked);
int bn_is_prime_simple(const BigNum *w, int checks, BnScratchPool *pool, BnProgressCallback *cb)
    OZM_LC_SYMBOL(bn_is_prime_simple);
// Variable time; public candidates.
int bn_enhanced_miller_rabin(PrimalityResult *out, const BigNum *w, int checks, BnScratchPool *pool,
                             BnProgressCallback *cb) OZM_LC_SYMBOL(bn_enhanced_miller_rabin);
// The numbers in |mr| come from |pool|, so the caller must keep its frame open from this call
// until the last round is finished.
int bn_miller_rabin_setup(MillerRabinState *mr, const MontgomeryContext *mont, BnScratchPool *pool)
    OZM_LC_SYMBOL(bn_miller_rabin_setup);
// Run setup first with the same |mont|. One round can only prove a number composite; passing it
// says no more than possibly prime, hence the repeated rounds with fresh bases.
int bn_miller_rabin_round(const MillerRabinState *mr, int *out_is_possibly_prime, const BigNum *b,
                          const MontgomeryContext *mont, BnScratchPool *pool)
    OZM_LC_SYMBOL(bn_miller_rabin_round);
// A composite passes one round with a random base with a chance of at most 1/4, so k rounds bound
// it by 4^-k. For randomly chosen candidates the real chance falls quickly with size, so larger
// numbers need fewer rounds.
int bn_miller_rabin_rounds_for_bits(int bits) OZM_LC_SYMBOL(bn_miller_rabin_rounds_for_bits);
size_t bn_trial_division_prime_count(const BigNum *w) OZM_LC_SYMBOL(bn_trial_division_prime_count);
// |*out| can hold any divisor from the table of small primes, as the largest, 8161, fits in 16
// bits. It is meaningful only when a divisor was found.
int bn_trial_division(uint16_t *out, const BigNum *w) OZM_LC_SYMBOL(bn_trial_division);
int bn_odd_obviously_composite(const BigNum *w) OZM_LC_SYMBOL(bn_odd_obviously_composite);
uint16_t bn_mod_u16_secret(const BigNum *w, uint16_t d) OZM_LC_SYMBOL(bn_mod_u16_secret);
uint32_t bn_mod_u16_word(uint32_t r, uint32_t a, uint16_t d, uint32_t p, uint32_t m)
    OZM_LC_SYMBOL(bn_mod_u16_word);
// A 32-bit input is enough to reduce a long number 16 bits at a time: a remainder below |d|, moved
// up 16 bits and joined with the next 16, is at most d * 65536 - 1, which is below 2^32.
uint32_t bn_mod_u16_step(uint32_t n, uint16_t d, uint32_t p, uint32_t m)
    OZM_LC_SYMBOL(bn_mod_u16_step);
int bn_probable_prime(BigNum *r, int bits) OZM_LC_SYMBOL(bn_probable_prime);
// Candidates advance in steps of |add| and so keep their remainder: with add = 24 and rem = 11
// they run 11, 35, 59 and so on.
int bn_probable_prime_congruent(BigNum *r, int bits, const BigNum *add, const BigNum *rem,
                                BnScratchPool *pool) OZM_LC_SYMBOL(bn_probable_prime_congruent);
int bn_probable_prime_safe_congruent(BigNum *r, int bits, const BigNum *add, const BigNum *rem,
                                     BnScratchPool *pool)
    OZM_LC_SYMBOL(bn_probable_prime_safe_congruent);
// The first 1024 primes, 2 to 8161.
extern const uint16_t kSmallPrimes[1024] OZM_LC_SYMBOL(kSmallPrimes);

}  // namespace ozm_lc

#endif  // OZM_LC_BN_H
