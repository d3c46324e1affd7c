// Big numbers to and from hexadecimal and decimal text, and the MPI form.

#include <assert.h>
#include <limits.h>

#include "ozm_lc/bio.h"
#include "ozm_lc/bn_text.h"
#include "ozm_lc/bytestring.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

namespace {

// Converts big numbers to and from hexadecimal text, decimal text and the length-prefixed MPI
// form. Both text parsers share one routine that handles the sign, counts the digits and picks the
// destination, then hands the digit run to a hex or decimal decoder. Decimal work moves in
// 19-digit chunks, so the costly big-number operations run once per chunk and not once per digit.
// Strings returned by the formatting functions are heap buffers that the caller must free.
const char kHex[] = "0123456789ABCDEF";
// 10^19, the largest power of ten in a word.
constexpr BN_ULONG kDecimalChunk = 0x8AC7230489E80000ull;
constexpr int kDecimalChunkDigits = 19;

// Fills words from the end of the text, 16 digits at a time, so the least significant word comes
// first. With 20 digits, word 0 takes the last 16 and word 1 the first 4. The caller has already
// checked that every character is a hex digit.
int decode_hex(BigNum *bn, const char *in, int len) {
  // Keeps the bit count, len * 4, within an int.
  if (len > INT_MAX / 4 || len > 0x1FFFFFFF) {
    OZM_PUT_ERROR(BN, OZM_BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  if (!bn_grow_bits(bn, static_cast<size_t>(len) * 4)) return 0;
  int i = 0;
  while (len > 0) {
    int todo = len < 16 ? len : 16;
    BN_ULONG word = 0;
    for (int j = len - todo; j < len; j++) {
      uint8_t hex = 0;
      mem_hex_digit_value(&hex, in[j]);
      word = (word << 4) | hex;
    }
    if (i >= bn->dmax) bn_abort_unreachable();
    bn->d[i++] = word;
    len -= todo;
  }
  // The top word may be zero when the text has leading zeros; parse_text trims the width
  // afterwards.
  bn->width = i;
  return 1;
}

// Expects bn to be zero on entry, since each chunk is added to bn times 10^19.
int decode_dec(BigNum *bn, const char *in, int len) {
  int first = len % kDecimalChunkDigits;
  // The short chunk goes first so that each later one has exactly 19 digits and the fixed
  // multiplier is right: 40 digits split into 2, 19 and 19.
  if (first == 0) first = kDecimalChunkDigits;
  BN_ULONG word = 0;
  int in_chunk = 0;
  for (int i = 0; i < len; i++) {
    word = word * 10 + static_cast<BN_ULONG>(in[i] - '0');
    if (++in_chunk == first) {
      if (!bn_mul_word(bn, kDecimalChunk) || !bn_add_word(bn, word)) return 0;
      word = 0;
      in_chunk = 0;
      first = kDecimalChunkDigits;
    }
  }
  return 1;
}

typedef int (*Decoder)(BigNum *bn, const char *in, int len);
typedef int (*IsDigit)(int c);

// Returns the number of characters consumed, sign included, or 0 on failure. Parsing stops at the
// first non-digit, so a caller that needs the whole text to be a number must compare the result
// with its length. A null out only measures.
int parse_text(BigNum **out, const char *in, Decoder decode, IsDigit want) {
  if (in == nullptr || *in == '\0') return 0;
  int neg = 0;
  if (*in == '-') {
    neg = 1;
    in++;
  }
  int digits = 0;
  while (want(static_cast<unsigned char>(in[digits])) && digits + neg < INT_MAX) digits++;
  if (digits == 0) {
    OZM_PUT_ERROR(BN, OZM_BN_R_INVALID_INPUT);
    return 0;
  }
  int consumed = digits + neg;
  if (out == nullptr) return consumed;
  // An existing number in *out is reused and overwritten, even if decoding then fails; a new one
  // is stored only on success.
  BigNum *ret = *out;
  BigNum *fresh = nullptr;
  if (ret == nullptr) {
    ret = fresh = bn_alloc();
    if (ret == nullptr) return 0;
  } else {
    bn_set_zero(ret);
  }
  if (!decode(ret, in, digits)) {
    // fresh is null when the caller supplied the number, so the caller's object is not released
    // here.
    bn_release(fresh);
    return 0;
  }
  bn_trim_width(ret);
  // Keeps zero unsigned: "-0" parses as plain 0.
  if (!BN_is_zero(ret)) ret->neg = neg;
  *out = ret;
  return consumed;
}

}  // namespace

char *bn_to_hex(const BigNum *bn) {
  int width = bn_minimal_width(bn);
  // Each word needs 16 digits; the 3 spare bytes cover a sign, the "0" written for zero, and the
  // NUL, which the zeroed allocation already provides.
  char *buf = static_cast<char *>(mem_zalloc(16 * static_cast<size_t>(width) + 3));
  if (buf == nullptr) return nullptr;
  char *p = buf;
  if (bn->neg) *p++ = '-';
  if (width == 0) *p++ = '0';
  bool started = false;
  for (int i = width - 1; i >= 0; i--) {
    for (int j = 64 - 8; j >= 0; j -= 8) {
      int v = static_cast<int>((bn->d[i] >> j) & 0xff);
      // Leading zeros are dropped by whole bytes, so 15 prints as "0F", whereas bn_print_hex drops
      // single digits and prints "F".
      if (!started && v == 0) continue;
      *p++ = kHex[v >> 4];
      *p++ = kHex[v & 0xf];
      started = true;
    }
  }
  assert(*p == '\0');
  return buf;
}

// Builds the string backwards, starting with the NUL and ending with the sign, then reverses it,
// because division yields the least significant digits first.
char *bn_to_dec(const BigNum *bn) {
  CBB cbb;
  BigNum *copy = nullptr;
  uint8_t *data = nullptr;
  size_t len;
  if (!cbb_init_growable(&cbb, 16) || !cbb_append_u8(&cbb, 0)) goto err;
  if (BN_is_zero(bn)) {
    if (!cbb_append_u8(&cbb, '0')) goto err;
  } else {
    copy = bn_clone(bn);
    if (copy == nullptr) goto err;
    while (!BN_is_zero(copy)) {
      BN_ULONG word = bn_div_word(copy, kDecimalChunk);
      // All ones marks a failed division; a real remainder is below 10^19 and cannot equal it.
      if (word == ~static_cast<BN_ULONG>(0)) goto err;
      bool last = BN_is_zero(copy);
      // Lower chunks are padded to 19 digits, while the top one stops at its last nonzero digit.
      // For 10^19 the first chunk gives nineteen zeros and the second a single 1.
      for (int i = 0; i < kDecimalChunkDigits && (!last || word != 0); i++) {
        if (!cbb_append_u8(&cbb, static_cast<uint8_t>('0' + word % 10))) goto err;
        word /= 10;
      }
      assert(word == 0);
    }
  }
  if ((bn->neg && !cbb_append_u8(&cbb, '-')) || !cbb_finish(&cbb, &data, &len)) goto err;
  for (size_t i = 0; i < len / 2; i++) {
    uint8_t t = data[i];
    data[i] = data[len - 1 - i];
    data[len - 1 - i] = t;
  }
  bn_release(copy);
  return reinterpret_cast<char *>(data);
err:
  bn_release(copy);
  cbb_cleanup(&cbb);
  return nullptr;
}

int bn_parse_hex(BigNum **out, const char *text) {
  return parse_text(out, text, decode_hex, mem_isxdigit);
}

int bn_parse_dec(BigNum **out, const char *text) {
  return parse_text(out, text, decode_dec, mem_isdigit);
}

// Returns 1 on success, not a character count. The sign is taken off first so that the 0x prefix
// can be recognised behind it.
int bn_parse_decimal_or_hex(BigNum **out, const char *text) {
  const char *in = text;
  int neg = 0;
  if (*in == '-') {
    neg = 1;
    in++;
  }
  int ok;
  if (in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    ok = bn_parse_hex(out, in + 2);
  } else {
    ok = bn_parse_dec(out, in);
  }
  if (ok == 0) return 0;
  if (neg && !BN_is_zero(*out)) (*out)->neg = 1;
  return 1;
}

int bn_print_hex(Bio *bio, const BigNum *bn) {
  if (bn->neg && bio_write(bio, "-", 1) != 1) return 0;
  if (BN_is_zero(bn) && bio_write(bio, "0", 1) != 1) return 0;
  bool started = false;
  for (int i = bn->width - 1; i >= 0; i--) {
    for (int j = 60; j >= 0; j -= 4) {
      int v = static_cast<int>((bn->d[i] >> j) & 0xf);
      if (!started && v == 0) continue;
      if (bio_write(bio, &kHex[v], 1) != 1) return 0;
      started = true;
    }
  }
  return 1;
}

int bn_print_hex_fp(FILE *file, const BigNum *bn) {
  Bio *bio = bio_from_stream(file, OZM_BIO_NOCLOSE);
  if (bio == nullptr) return 0;
  int ret = bn_print_hex(bio, bn);
  bio_release(bio);
  return ret;
}

// Writes a 4-byte big-endian length, then the magnitude with the sign in its top bit. A null out
// returns the size needed, so callers can measure before allocating.
size_t bn_to_mpi(const BigNum *bn, uint8_t *out) {
  unsigned bits = BN_num_bits(bn);
  size_t n = (bits + 7) / 8;
  // A magnitude that fills its top byte gets an extra byte to hold the sign: 128 is 00 00 00 02 00
  // 80, and -128 is 00 00 00 02 80 80.
  bool pad = bits > 0 && bits % 8 == 0;
  if (pad) n++;
  if (out == nullptr) return n + 4;
  out[0] = static_cast<uint8_t>(n >> 24);
  out[1] = static_cast<uint8_t>(n >> 16);
  out[2] = static_cast<uint8_t>(n >> 8);
  out[3] = static_cast<uint8_t>(n);
  if (pad) out[4] = 0;
  bn_to_be_bytes_min(bn, out + 4 + (pad ? 1 : 0));
  if (bn->neg && n > 0) out[4] |= 0x80;
  return n + 4;
}

BigNum *bn_from_mpi(const uint8_t *in, size_t len, BigNum *out) {
  if (len < 4) {
    OZM_PUT_ERROR(BN, OZM_BN_R_BAD_ENCODING);
    return nullptr;
  }
  size_t count = (static_cast<size_t>(in[0]) << 24) | (static_cast<size_t>(in[1]) << 16) |
                 (static_cast<size_t>(in[2]) << 8) | in[3];
  // The length must match the input exactly; both trailing and missing bytes are rejected.
  if (count != len - 4) {
    OZM_PUT_ERROR(BN, OZM_BN_R_BAD_ENCODING);
    return nullptr;
  }
  BigNum *fresh = nullptr;
  if (out == nullptr) {
    out = fresh = bn_alloc();
    if (out == nullptr) return nullptr;
  }
  if (count == 0) {
    bn_set_zero(out);
    return out;
  }
  in += 4;
  if (bn_from_be_bytes(in, count, out) == nullptr) {
    bn_release(fresh);
    return nullptr;
  }
  bn_trim_width(out);
  if (in[0] & 0x80) {
    // The sign is the top bit of the first byte.
    bn_clear_bit(out, static_cast<int>(8 * count - 1));
    bn_set_negative(out, 1);
  }
  return out;
}

int bn_to_be_bytes_padded_len(const BigNum *bn, uint8_t *out, int len) {
  if (len < 0 || !bn_to_be_bytes_padded(out, static_cast<size_t>(len), bn)) return -1;
  return len;
}

// The len bytes are reserved before the conversion runs, so they remain counted in the builder if
// it fails.
int bn_write_padded_to_cbb(CBB *cbb, size_t len, const BigNum *bn) {
  uint8_t *p;
  return cbb_reserve(cbb, &p, len) && bn_to_be_bytes_padded(p, len, bn);
}

}  // namespace ozm_lc
