// Random numbers of a bit length and in ranges, all from the per-thread
// generator. Range sampling rejects with a public retry count; the
// single-draw form corrects an out-of-range draw with masks, for candidates
// that must not drive a data-dependent loop.

#include <initializer_list>

#include "fipsmodule/bn/internal.h"
#include "ozm_lc/rand.h"

namespace ozm_lc {

// Fills whole words, trims the excess and then forces the requested end bits. For 65 bits, words
// is 2, bit is 0 and the mask keeps one bit of the upper word.
int bn_rand_bits(BigNum *r, int bits, int top, int bottom) {
  if (r == nullptr) return 0;
  if (top != RAND_TOP_ANY && top != RAND_TOP_ONE && top != RAND_TOP_TWO) {
    OZM_PUT_ERROR(BN, OZM_ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  if (bottom != RAND_BOTTOM_ANY && bottom != RAND_BOTTOM_ODD) {
    OZM_PUT_ERROR(BN, OZM_ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  if (bits < 0) {
    OZM_PUT_ERROR(BN, OZM_BN_R_INVALID_INPUT);
    return 0;
  }
  if (bits == 0) {
    bn_set_zero(r);
    return 1;
  }
  // Keeps bits + 63 from overflowing an int.
  if (bits > INT32_MAX - 63) {
    OZM_PUT_ERROR(BN, OZM_BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  int words = (bits + 63) / 64;
  int bit = (bits - 1) % 64;
  BN_ULONG mask =
      bit < 63 ? (static_cast<BN_ULONG>(1) << (bit + 1)) - 1 : ~static_cast<BN_ULONG>(0);
  if (!bn_grow_words(r, static_cast<size_t>(words))) return 0;
  rand_fill_bytes(reinterpret_cast<uint8_t *>(r->d), 8 * static_cast<size_t>(words));
  r->d[words - 1] &= mask;
  if (top != RAND_TOP_ANY) {
    // A one-bit number has no second bit to set and takes the single-bit branch below.
    if (top == RAND_TOP_TWO && bits > 1) {
      // The two highest bits lie in different words here, as with 65 bits: bit 0 of the upper word
      // and bit 63 of the one beneath.
      if (bit == 0) {
        r->d[words - 1] |= 1;
        r->d[words - 2] |= static_cast<BN_ULONG>(1) << 63;
      } else {
        r->d[words - 1] |= static_cast<BN_ULONG>(3) << (bit - 1);
      }
    } else {
      r->d[words - 1] |= static_cast<BN_ULONG>(1) << bit;
    }
  }
  if (bottom == RAND_BOTTOM_ODD) r->d[0] |= 1;
  r->neg = 0;
  r->width = words;
  return 1;
}

int bn_rand_bits_pseudo(BigNum *r, int bits, int top, int bottom) {
  return bn_rand_bits(r, bits, top, bottom);
}

// Drops leading zero words from the limit and builds a mask covering the top word that is left.
// The minimum matters only when one word remains, since a longer limit exceeds any single word.
int bn_range_to_mask(size_t *out_words, BN_ULONG *out_mask, BN_ULONG min_inclusive,
                     const BN_ULONG *max_exclusive, size_t len) {
  size_t words = len;
  while (words > 0 && constant_time_declassify_int(max_exclusive[words - 1] == 0)) words--;
  if (words == 0 || (words == 1 && max_exclusive[0] <= min_inclusive)) {
    OZM_PUT_ERROR(BN, OZM_BN_R_INVALID_RANGE);
    return 0;
  }
  BN_ULONG mask = max_exclusive[words - 1];
  // Copies the highest set bit into all lower positions, so 0x50 becomes 0x7f. The limit then has
  // the mask's top bit set, and close to half or more of the draws fall below it.
  for (unsigned s : {1u, 2u, 4u, 8u, 16u, 32u}) mask |= mask >> s;
  *out_words = words;
  *out_mask = mask;
  return 1;
}

// Both comparisons yield masks that are combined without a branch, so the caller decides whether
// the outcome may be revealed.
int bn_in_range_words(const BN_ULONG *a, BN_ULONG min_inclusive, const BN_ULONG *max_exclusive,
                      size_t len) {
  crypto_word_t ok = ~bn_words_below_word_mask(a, len, min_inclusive);
  ok &= 0 - static_cast<crypto_word_t>(bn_words_less_than(a, max_exclusive, len));
  return static_cast<int>(ok & 1);
}

int bn_rand_range_words_ex(BN_ULONG *out, BN_ULONG min_inclusive, const BN_ULONG *max_exclusive,
                           size_t len, const uint8_t additional[32]) {
  size_t words;
  BN_ULONG mask;
  if (!bn_range_to_mask(&words, &mask, min_inclusive, max_exclusive, len)) return 0;
  // The draws below touch just the low words, so the rest of the output must be cleared for all
  // len words to be valid.
  for (size_t i = words; i < len; i++) out[i] = 0;
  for (int count = 100;;) {
    // Counting down before the draw allows at most 99 attempts.
    if (--count == 0) {
      OZM_PUT_ERROR(BN, OZM_BN_R_TOO_MANY_ITERATIONS);
      return 0;
    }
    rand_bytes_thread_drbg(reinterpret_cast<uint8_t *>(out), words * sizeof(BN_ULONG), additional);
    out[words - 1] &= mask;
    if (constant_time_declassify_int(bn_in_range_words(out, min_inclusive, max_exclusive, words))) {
      return 1;
    }
  }
}

// r must not be the same number as max_exclusive, since the draw would overwrite the limit it is
// compared with. The result keeps the limit's width, so its top words may be zero.
int bn_rand_range_min(BigNum *r, BN_ULONG min_inclusive, const BigNum *max_exclusive) {
  static const uint8_t kNoAdditional[32] = {0};
  size_t w = static_cast<size_t>(max_exclusive->width);
  if (!bn_grow_words(r, w) ||
      !bn_rand_range_words_ex(r->d, min_inclusive, max_exclusive->d, w, kNoAdditional)) {
    return 0;
  }
  r->neg = 0;
  r->width = max_exclusive->width;
  return 1;
}

int bn_rand_below(BigNum *r, const BigNum *max_exclusive) {
  return bn_rand_range_min(r, 0, max_exclusive);
}

int bn_rand_below_pseudo(BigNum *r, const BigNum *max_exclusive) {
  return bn_rand_below(r, max_exclusive);
}

// Draws once and corrects instead of retrying. For min 2 and max 12 the mask is 15; a draw of 13
// becomes (13 | 2) & 7 = 7 and is reported as not uniform.
int bn_rand_secret_range(BigNum *r, int *out_is_uniform, BN_ULONG min_inclusive,
                         const BigNum *max_exclusive) {
  size_t words;
  BN_ULONG mask;
  if (!bn_range_to_mask(&words, &mask, min_inclusive, max_exclusive->d,
                        static_cast<size_t>(max_exclusive->width)) ||
      !bn_grow_words(r, words)) {
    return 0;
  }
  // The correction clears the mask's top bit, so the minimum must fit in the bits that remain or
  // the result could drop below it.
  if (words == 1 && min_inclusive > mask >> 1) {
    OZM_PUT_ERROR(BN, OZM_BN_R_INVALID_RANGE);
    return 0;
  }
  rand_fill_bytes(reinterpret_cast<uint8_t *>(r->d), words * sizeof(BN_ULONG));
  r->d[words - 1] &= mask;
  *out_is_uniform = bn_in_range_words(r->d, min_inclusive, max_exclusive->d, words);
  crypto_word_t in_range = 0 - static_cast<crypto_word_t>(*out_is_uniform);
  // Out of range: the top bit goes (now below max) and min joins word 0
  // (now at least min). In range: nothing changes.
  r->d[0] |= constant_time_select_w(in_range, 0, min_inclusive);
  r->d[words - 1] &= constant_time_select_w(in_range, ~static_cast<BN_ULONG>(0), mask >> 1);
  BN_CHECK(constant_time_declassify_int(
      bn_in_range_words(r->d, min_inclusive, max_exclusive->d, words)));
  r->neg = 0;
  r->width = static_cast<int>(words);
  return 1;
}

}  // namespace ozm_lc
