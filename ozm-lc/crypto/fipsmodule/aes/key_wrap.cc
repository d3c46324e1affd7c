// AES key wrap (RFC 3394) and key wrap with padding (RFC 5649). A failed
// unwrap leaves no unverified key bytes behind in the caller's buffer.

#include <string.h>

#include "fipsmodule/aes/internal.h"
#include "ozm_lc/aes.h"
#include "ozm_lc/constant_time.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

namespace {

// Wraps key material with six passes of a 16-byte block function, and unwraps it by running the
// same steps backwards. The wrap and raw unwrap loops share the layout of an 8-byte check value
// followed by n 8-byte registers. The plain forms compare the recovered check value with an IV.
// The padded forms put a fixed prefix and the byte length in its place and handle inputs of up to
// 8 bytes as a single block. The last five functions bind these routines to the dispatched AES
// block functions.
const uint8_t kDefaultIv[8] = {0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6};
const uint8_t kPaddedIvPrefix[4] = {0xA6, 0x59, 0x59, 0xA6};
// The wrapped length, in_len + 8, is returned as an int, so the input may reach at most 2147483647
// - 8. At that size n is 268435454 and the last step number, 6n, still fits the 32-bit counter.
constexpr size_t kMaxWrapIn = 2147483639;
constexpr size_t kMaxUnwrapIn = 2147483647;

// The step number goes in big-endian order into the low half of the check value. The upper four
// bytes never change here because the length bounds keep t within 32 bits.
void xor_counter(uint8_t a[8], uint32_t t) {
  a[4] ^= static_cast<uint8_t>(t >> 24);
  a[5] ^= static_cast<uint8_t>(t >> 16);
  a[6] ^= static_cast<uint8_t>(t >> 8);
  a[7] ^= static_cast<uint8_t>(t);
}

}  // namespace

int aes_key_wrap_with(const AesKey *key, const uint8_t *iv, uint8_t *out, const uint8_t *in,
                      size_t in_len, BlockFunction forward) {
  if (in_len < 16 || in_len > kMaxWrapIn || in_len % 8 != 0) return -1;
  if (iv == nullptr) iv = kDefaultIv;
  // Moving the input before the check value is written lets in and out overlap. The passes then
  // work in place on registers 1 to n, with out[0..7] left for the final check value.
  memmove(out + 8, in, in_len);
  uint8_t a[8], b[16];
  memcpy(a, iv, 8);
  const size_t n = in_len / 8;
  for (uint32_t j = 0; j < 6; j++) {
    for (size_t i = 1; i <= n; i++) {
      memcpy(b, a, 8);
      memcpy(b + 8, out + 8 * i, 8);
      forward(b, b, key);
      memcpy(a, b, 8);
      // Steps are numbered from 1 without gaps: with n = 2, pass j = 0 uses 1 and 2, and pass j =
      // 5 ends with 12. Unwrapping must remove the same numbers in reverse.
      xor_counter(a, static_cast<uint32_t>(n * j + i));
      memcpy(out + 8 * i, b + 8, 8);
    }
  }
  memcpy(out, a, 8);
  mem_secure_zero(b, sizeof(b));
  return static_cast<int>(in_len + 8);
}

int aes_unwrap_key_raw_with(const AesKey *key, uint8_t *out, uint8_t out_a[8], const uint8_t *in,
                            size_t in_len, BlockFunction inverse) {
  // The shortest input is the check value plus two registers. A rejected length leaves out and
  // out_a unwritten.
  if (in_len < 24 || in_len > kMaxUnwrapIn || in_len % 8 != 0) return 0;
  uint8_t a[8], b[16];
  // The check value is saved first because the move below overwrites it when out and in are the
  // same buffer.
  memcpy(a, in, 8);
  memmove(out, in + 8, in_len - 8);
  const size_t n = in_len / 8 - 1;
  // Passes run from 5 down to 0 and registers from n down to 1, removing each step number before
  // the inverse block call. With n = 2 the first number removed is 12.
  for (uint32_t j = 6; j-- > 0;) {
    for (size_t i = n; i >= 1; i--) {
      xor_counter(a, static_cast<uint32_t>(n * j + i));
      memcpy(b, a, 8);
      memcpy(b + 8, out + 8 * (i - 1), 8);
      inverse(b, b, key);
      memcpy(a, b, 8);
      memcpy(out + 8 * (i - 1), b + 8, 8);
    }
  }
  memcpy(out_a, a, 8);
  mem_secure_zero(b, sizeof(b));
  return 1;
}

// Returns the key length, or -1 for a bad length or a check value that differs from the IV. The
// raw unwrap has already written out by the time of the comparison, so a mismatch has to erase it.
int aes_key_unwrap_with(const AesKey *key, const uint8_t *iv, uint8_t *out, const uint8_t *in,
                        size_t in_len, BlockFunction inverse) {
  uint8_t a[8];
  if (!aes_unwrap_key_raw_with(key, out, a, in, in_len, inverse)) return -1;
  if (iv == nullptr) iv = kDefaultIv;
  if (constant_time_declassify_int(mem_const_time_compare(a, iv, 8)) != 0) {
    mem_secure_zero(out, in_len - 8);
    return -1;
  }
  return static_cast<int>(in_len - 8);
}

int aes_key_wrap_padded_with(const AesKey *key, uint8_t *out, size_t *out_len, size_t max_out,
                             const uint8_t *in, size_t in_len, BlockFunction forward) {
  *out_len = 0;
  if (in_len == 0 || in_len > 0xFFFFFFFFu) return 0;
  // Rounds up to whole registers: 9 bytes become 16, and the output then needs 24.
  const size_t padded = (in_len + 7) & ~static_cast<size_t>(7);
  if (padded < in_len || padded + 8 < padded || max_out < padded + 8) return 0;
  uint8_t iv[8];
  memcpy(iv, kPaddedIvPrefix, 4);
  iv[4] = static_cast<uint8_t>(in_len >> 24);
  iv[5] = static_cast<uint8_t>(in_len >> 16);
  iv[6] = static_cast<uint8_t>(in_len >> 8);
  iv[7] = static_cast<uint8_t>(in_len);
  // Up to 8 bytes make one register, fewer than the pass loop accepts, so the length block and
  // zero-padded data go through a single block call.
  if (in_len <= 8) {
    uint8_t block[16] = {0};
    memcpy(block, iv, 8);
    memcpy(block + 8, in, in_len);
    forward(block, out, key);
    mem_secure_zero(block, sizeof(block));
    *out_len = 16;
    return 1;
  }
  uint8_t *buf = static_cast<uint8_t *>(mem_alloc(padded));
  if (buf == nullptr) return 0;
  // Padding lies within the last 8 bytes, so clearing those before the copy zeroes just what the
  // input does not cover.
  memset(buf + padded - 8, 0, 8);
  memcpy(buf, in, in_len);
  int r = aes_key_wrap_with(key, iv, out, buf, padded, forward);
  mem_free(buf);
  if (r < 0) return 0;
  *out_len = static_cast<size_t>(r);
  return 1;
}

int aes_key_unwrap_padded_with(const AesKey *key, uint8_t *out, size_t *out_len, size_t max_out,
                               const uint8_t *in, size_t in_len, BlockFunction inverse) {
  *out_len = 0;
  if (in_len < 16 || max_out < in_len - 8) return 0;
  uint8_t a[8];
  if (in_len == 16) {
    uint8_t block[16];
    inverse(in, block, key);
    memcpy(a, block, 8);
    memcpy(out, block + 8, 8);
    mem_secure_zero(block, sizeof(block));
  } else if (!aes_unwrap_key_raw_with(key, out, a, in, in_len, inverse)) {
    return 0;
  }
  // From here failures only clear bits of the mask ok. Prefix, length and padding are all
  // evaluated before the result is revealed, so a caller cannot tell which check failed.
  crypto_word_t ok = constant_time_eq_int(mem_const_time_compare(a, kPaddedIvPrefix, 4), 0);
  const crypto_word_t claimed = (static_cast<crypto_word_t>(a[4]) << 24) |
                                (static_cast<crypto_word_t>(a[5]) << 16) |
                                (static_cast<crypto_word_t>(a[6]) << 8) | a[7];
  ok &= ~constant_time_is_zero_w(claimed);
  // The claimed length must round up to the unwrapped size. For in_len = 24 the right side is 1,
  // which admits claims of 9 to 16; the zero test above covers the wrap of claimed - 1.
  ok &= constant_time_eq_w((claimed - 1) / 8, (in_len - 9) / 8);
  // At most 7 bytes can be padding, so only the last 7 are examined. Those at or past the claimed
  // length must be zero: with in_len = 24 and a claim of 10, bytes 10 to 15 count and byte 9 is
  // ignored.
  for (size_t i = in_len - 15; i < in_len - 8; i++) {
    ok &= constant_time_is_zero_w(constant_time_ge_8(i, claimed) & out[i]);
  }
  // The output is the caller's only once every check has held.
  for (size_t i = 0; i < in_len - 8; i++) out[i] &= static_cast<uint8_t>(ok);
  *out_len = constant_time_select_w(ok, claimed, 0);
  return static_cast<int>(ok & 1);
}

int aes_key_wrap(const AesKey *key, const uint8_t *iv, uint8_t *out, const uint8_t *in,
                 size_t in_len) {
  return aes_key_wrap_with(key, iv, out, in, in_len, aes_encrypt_block);
}

int aes_unwrap_key_raw(const AesKey *key, uint8_t *out, uint8_t out_a[8], const uint8_t *in,
                       size_t in_len) {
  return aes_unwrap_key_raw_with(key, out, out_a, in, in_len, aes_decrypt_block);
}

int aes_key_unwrap(const AesKey *key, const uint8_t *iv, uint8_t *out, const uint8_t *in,
                   size_t in_len) {
  return aes_key_unwrap_with(key, iv, out, in, in_len, aes_decrypt_block);
}

int aes_key_wrap_padded(const AesKey *key, uint8_t *out, size_t *out_len, size_t max_out,
                        const uint8_t *in, size_t in_len) {
  return aes_key_wrap_padded_with(key, out, out_len, max_out, in, in_len, aes_encrypt_block);
}

int aes_key_unwrap_padded(const AesKey *key, uint8_t *out, size_t *out_len, size_t max_out,
                          const uint8_t *in, size_t in_len) {
  return aes_key_unwrap_padded_with(key, out, out_len, max_out, in, in_len, aes_decrypt_block);
}

}  // namespace ozm_lc
