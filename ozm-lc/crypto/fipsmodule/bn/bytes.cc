// Byte strings to and from numbers and word arrays. The fixed-length forms
// run in time set by the lengths alone: they carry keys and RSA outputs.

#include "fipsmodule/bn/internal.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

namespace {

// Converts between arrays of 64-bit words, lowest word first, and byte strings in either byte
// order. The word-array routines do the work, and the BigNum routines wrap them, sizing the
// destination on input and testing the fit on output. Each word-to-byte writer checks that the
// value fits before it writes, so a caller that wants a failure return instead of a failed check
// asks fits_in_bytes first, as the padded forms do. Signs are dropped on the way out to bytes,
// while bn_export_words refuses a negative number.
uint8_t image_byte(const BN_ULONG *words, size_t i) {
  return static_cast<uint8_t>(words[i / 8] >> (8 * (i % 8)));
}

}  // namespace

// ORs together the bytes at positions len and up with no early exit, so the time does not show
// which one was nonzero. With len at or above 8 * n the loop is empty and the answer is 1.
int fits_in_bytes(const BN_ULONG *words, size_t n, size_t len) {
  uint8_t acc = 0;
  for (size_t i = len; i < 8 * n; i++) acc |= image_byte(words, i);
  return acc == 0;
}

void bn_words_from_be_bytes(BN_ULONG *out, size_t n, const uint8_t *in, size_t len) {
  BN_CHECK(len <= 8 * n);
  size_t i = 0;
  while (len >= 8) {
    len -= 8;
    uint64_t w;
    memcpy(&w, in + len, 8);
    out[i++] = bswap_u64(w);
  }
  // The bytes left over are the most significant ones, at the front of in: nine bytes 01 02 .. 09
  // give word 0 = 0x0203040506070809 and word 1 = 0x01.
  if (len > 0) {
    BN_ULONG w = 0;
    for (size_t k = 0; k < len; k++) w = (w << 8) | in[k];
    out[i++] = w;
  }
  for (; i < n; i++) out[i] = 0;
}

void bn_words_to_be_bytes(uint8_t *out, size_t len, const BN_ULONG *words, size_t n) {
  BN_CHECK(constant_time_declassify_int(fits_in_bytes(words, n, len)));
  size_t m = 8 * n < len ? 8 * n : len;
  for (size_t i = 0; i < m; i++) out[len - 1 - i] = image_byte(words, i);
  memset_safe(out, 0, len - m);
}

void bn_words_from_le_bytes(BN_ULONG *out, size_t n, const uint8_t *in, size_t len) {
  BN_CHECK(n > 0 && len <= 8 * n);
  for (size_t i = 0; i < n; i++) out[i] = 0;
  for (size_t i = 0; i < len; i++) out[i / 8] |= static_cast<BN_ULONG>(in[i]) << (8 * (i % 8));
}

void bn_words_to_le_bytes(uint8_t *out, size_t len, const BN_ULONG *words, size_t n) {
  BN_CHECK(fits_in_bytes(words, n, len));
  size_t m = 8 * n < len ? 8 * n : len;
  for (size_t i = 0; i < m; i++) out[i] = image_byte(words, i);
  memset_safe(out + m, 0, len - m);
}

namespace {

BigNum *parse_bytes(const uint8_t *in, size_t len, BigNum *ret, bool big_endian) {
  BigNum *fresh = nullptr;
  if (ret == nullptr) {
    ret = fresh = bn_alloc();
    if (ret == nullptr) return nullptr;
  }
  if (len == 0) {
    // An empty string is zero, and must leave here because len - 1 below would wrap.
    ret->width = 0;
    ret->neg = 0;
    return ret;
  }
  size_t words = (len - 1) / 8 + 1;
  if (!bn_grow_words(ret, words)) {
    // Only a record made in this call is released; a ret passed in stays with the caller.
    bn_release(fresh);
    return nullptr;
  }
  ret->width = static_cast<int>(words);
  ret->neg = 0;
  if (big_endian) {
    bn_words_from_be_bytes(ret->d, words, in, len);
  } else {
    bn_words_from_le_bytes(ret->d, words, in, len);
  }
  return ret;
}

}  // namespace

BigNum *bn_from_be_bytes(const uint8_t *in, size_t len, BigNum *ret) {
  return parse_bytes(in, len, ret, true);
}

BigNum *bn_from_le_bytes(const uint8_t *in, size_t len, BigNum *ret) {
  return parse_bytes(in, len, ret, false);
}

size_t bn_to_be_bytes_min(const BigNum *bn, uint8_t *out) {
  size_t n = BN_num_bytes(bn);
  bn_words_to_be_bytes(out, n, bn->d, static_cast<size_t>(bn->width));
  return n;
}

int bn_to_be_bytes_padded(uint8_t *out, size_t len, const BigNum *bn) {
  if (!fits_in_bytes(bn->d, static_cast<size_t>(bn->width), len)) return 0;
  bn_words_to_be_bytes(out, len, bn->d, static_cast<size_t>(bn->width));
  return 1;
}

int bn_to_le_bytes_padded(uint8_t *out, size_t len, const BigNum *bn) {
  if (!fits_in_bytes(bn->d, static_cast<size_t>(bn->width), len)) return 0;
  bn_words_to_le_bytes(out, len, bn->d, static_cast<size_t>(bn->width));
  return 1;
}

int bn_export_words(BN_ULONG *out, size_t n, const BigNum *bn) {
  if (bn->neg) {
    OZM_PUT_ERROR(BN, OZM_BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  if (!bn_fits_in_words(bn, n)) {
    OZM_PUT_ERROR(BN, OZM_BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  size_t w = static_cast<size_t>(bn->width);
  size_t m = w < n ? w : n;
  // The copy covers just the shorter of the two widths, so a number stored in fewer than n words
  // needs its upper words cleared.
  for (size_t i = 0; i < n; i++) out[i] = 0;
  memcpy_safe(out, bn->d, m * sizeof(BN_ULONG));
  return 1;
}

}  // namespace ozm_lc
