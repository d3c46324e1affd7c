// AES with the processor's AES instructions. Round key i sits in slot i in
// the order of use; |rounds| is the number of full rounds (9, 11 or 13). The
// decryption schedule is that of the equivalent inverse cipher.
//
// Each function enables the instructions it needs for itself, so the library
// stays baseline x86-64. Bulk modes keep eight independent blocks in flight
// to hide the latency of the round instruction; the loops over the eight
// are unrolled, or the blocks would live in memory instead of registers.

#include <string.h>

#include <immintrin.h>

#include "cpu/kernel_scrub.h"
#include "fipsmodule/aes/internal.h"
#include "ozm_lc/cpu.h"

#define AESNI_TARGET __attribute__((target("aes,sse4.1,ssse3")))
// The bodies of the entry points, each called once and followed by
// kernel_scrub (cpu/kernel_scrub.h).
#define AESNI_BODY static AESNI_TARGET __attribute__((noinline))

namespace ozm_lc {

namespace {

AESNI_TARGET inline __m128i load_rk(const AesKey *key, unsigned i) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(key->round_keys) + i);
}

AESNI_TARGET inline __m128i loadu(const uint8_t *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
AESNI_TARGET inline void storeu(uint8_t *p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// SubWord(RotWord(w)) ^ rcon, or SubWord(w) alone when |rotate| is 0, with
// the key-generation assist (its immediate wants one case per constant).
AESNI_TARGET uint32_t keygen_standard(uint32_t w, uint32_t rcon, int rotate) {
  __m128i x = _mm_shuffle_epi32(_mm_cvtsi32_si128(static_cast<int>(w)), 0);
  __m128i r;
#define OZM_LC_KEYGEN_CASE(c)            \
  case c:                                \
    r = _mm_aeskeygenassist_si128(x, c); \
    break;
  switch (rcon) {
    OZM_LC_KEYGEN_CASE(0x01)
    OZM_LC_KEYGEN_CASE(0x02)
    OZM_LC_KEYGEN_CASE(0x04)
    OZM_LC_KEYGEN_CASE(0x08)
    OZM_LC_KEYGEN_CASE(0x10)
    OZM_LC_KEYGEN_CASE(0x20)
    OZM_LC_KEYGEN_CASE(0x40)
    OZM_LC_KEYGEN_CASE(0x80)
    OZM_LC_KEYGEN_CASE(0x1b)
    OZM_LC_KEYGEN_CASE(0x36)
    default:
      r = _mm_aeskeygenassist_si128(x, 0x00);
  }
#undef OZM_LC_KEYGEN_CASE
  // Lane 1 is RotWord(SubWord(w)) ^ rcon, lane 0 SubWord(w).
  return static_cast<uint32_t>(rotate ? _mm_extract_epi32(r, 1) : _mm_extract_epi32(r, 0));
}

// The same through a shuffle that broadcasts the (rotated) word to every
// lane and a last round with the constant in every lane: ShiftRows does
// nothing to four equal columns, so the last round is SubWord ^ rcon.
AESNI_TARGET uint32_t keygen_alt(uint32_t w, uint32_t rcon, int rotate) {
  __m128i x = _mm_cvtsi32_si128(static_cast<int>(w));
  const __m128i rot = _mm_setr_epi8(1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0);
  const __m128i plain = _mm_setr_epi8(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3);
  x = _mm_shuffle_epi8(x, rotate ? rot : plain);
  x = _mm_aesenclast_si128(x, _mm_set1_epi32(static_cast<int>(rotate ? rcon : 0)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(x));
}

__attribute__((noinline)) int expand_key(const uint8_t *user_key, unsigned bits, AesKey *key,
                                         uint32_t (*keygen)(uint32_t, uint32_t, int)) {
  if (user_key == nullptr || key == nullptr) return -1;
  unsigned nk;
  switch (bits) {
    case 128:
      nk = 4;
      break;
    case 192:
      nk = 6;
      break;
    case 256:
      nk = 8;
      break;
    default:
      return -2;
  }
  unsigned total = 4 * (nk + 7);
  uint32_t *w = key->round_keys;
  memcpy(w, user_key, 4 * nk);
  uint32_t rcon = 1;
  for (unsigned i = nk; i < total; i++) {
    uint32_t t = w[i - 1];
    if (i % nk == 0) {
      t = keygen(t, rcon, 1);
      rcon = (rcon << 1) ^ ((rcon >> 7) * 0x11b);
    } else if (nk == 8 && i % nk == 4) {
      t = keygen(t, 0, 0);
    }
    w[i] = w[i - nk] ^ t;
  }
  key->rounds = nk + 5;
  return 0;
}

AESNI_TARGET inline __m128i encrypt1(__m128i b, const AesKey *key) {
  unsigned r = key->rounds;
  b = _mm_xor_si128(b, load_rk(key, 0));
  for (unsigned i = 1; i <= r; i++) b = _mm_aesenc_si128(b, load_rk(key, i));
  return _mm_aesenclast_si128(b, load_rk(key, r + 1));
}

AESNI_TARGET inline __m128i decrypt1(__m128i b, const AesKey *key) {
  unsigned r = key->rounds;
  b = _mm_xor_si128(b, load_rk(key, 0));
  for (unsigned i = 1; i <= r; i++) b = _mm_aesdec_si128(b, load_rk(key, i));
  return _mm_aesdeclast_si128(b, load_rk(key, r + 1));
}

// Eight blocks through all rounds, in place.
AESNI_TARGET inline void encrypt8(__m128i b[8], const AesKey *key) {
  unsigned r = key->rounds;
  __m128i k = load_rk(key, 0);
#pragma GCC unroll 8
  for (int j = 0; j < 8; j++) b[j] = _mm_xor_si128(b[j], k);
  for (unsigned i = 1; i <= r; i++) {
    k = load_rk(key, i);
#pragma GCC unroll 8
    for (int j = 0; j < 8; j++) b[j] = _mm_aesenc_si128(b[j], k);
  }
  k = load_rk(key, r + 1);
#pragma GCC unroll 8
  for (int j = 0; j < 8; j++) b[j] = _mm_aesenclast_si128(b[j], k);
}

AESNI_TARGET inline void decrypt8(__m128i b[8], const AesKey *key) {
  unsigned r = key->rounds;
  __m128i k = load_rk(key, 0);
#pragma GCC unroll 8
  for (int j = 0; j < 8; j++) b[j] = _mm_xor_si128(b[j], k);
  for (unsigned i = 1; i <= r; i++) {
    k = load_rk(key, i);
#pragma GCC unroll 8
    for (int j = 0; j < 8; j++) b[j] = _mm_aesdec_si128(b[j], k);
  }
  k = load_rk(key, r + 1);
#pragma GCC unroll 8
  for (int j = 0; j < 8; j++) b[j] = _mm_aesdeclast_si128(b[j], k);
}

// T * alpha in XTS's little-endian view of the tweak.
AESNI_TARGET inline __m128i xts_next(__m128i t) {
  __m128i carry = _mm_srai_epi32(_mm_shuffle_epi32(t, 0x13), 31);
  carry = _mm_and_si128(carry, _mm_setr_epi32(0x87, 0, 1, 0));
  return _mm_xor_si128(_mm_add_epi64(t, t), carry);
}

}  // namespace

int aes_hw_alt_key_expansion(void) {
  return cpu_has_avx() && !cpu_bit(cpu_capabilities(), 1, 11);
}

AESNI_TARGET int aes_hw_expand_key_standard(const uint8_t *user_key, unsigned bits, AesKey *key) {
  int ret = expand_key(user_key, bits, key, keygen_standard);
  kernel_scrub(kScrubSmall);
  return ret;
}

AESNI_TARGET int aes_hw_expand_key_alt(const uint8_t *user_key, unsigned bits, AesKey *key) {
  int ret = expand_key(user_key, bits, key, keygen_alt);
  kernel_scrub(kScrubSmall);
  return ret;
}

int aes_hw_set_encrypt_key(const uint8_t *user_key, unsigned bits, AesKey *key) {
  return aes_hw_alt_key_expansion() ? aes_hw_expand_key_alt(user_key, bits, key)
                                    : aes_hw_expand_key_standard(user_key, bits, key);
}

// The equivalent inverse cipher's schedule from the encryption schedule.
AESNI_BODY void invert_schedule(AesKey *key) {
  __m128i *rk = reinterpret_cast<__m128i *>(key->round_keys);
  unsigned n = key->rounds + 1;
  __m128i t = _mm_loadu_si128(rk);
  _mm_storeu_si128(rk, _mm_loadu_si128(rk + n));
  _mm_storeu_si128(rk + n, t);
  unsigned i = 1, j = n - 1;
  for (; i < j; i++, j--) {
    __m128i a = _mm_aesimc_si128(_mm_loadu_si128(rk + i));
    __m128i b = _mm_aesimc_si128(_mm_loadu_si128(rk + j));
    _mm_storeu_si128(rk + i, b);
    _mm_storeu_si128(rk + j, a);
  }
  _mm_storeu_si128(rk + i, _mm_aesimc_si128(_mm_loadu_si128(rk + i)));
}

int aes_hw_set_decrypt_key(const uint8_t *user_key, unsigned bits, AesKey *key) {
  int ret = aes_hw_set_encrypt_key(user_key, bits, key);
  if (ret != 0) return ret;
  invert_schedule(key);
  kernel_scrub(kScrubSmall);
  return 0;
}

AESNI_TARGET void aes_hw_encrypt_block(const uint8_t in[16], uint8_t out[16], const AesKey *key) {
  storeu(out, encrypt1(loadu(in), key));
  kernel_scrub(kScrubLeaf);
}

AESNI_TARGET void aes_hw_decrypt_block(const uint8_t in[16], uint8_t out[16], const AesKey *key) {
  storeu(out, decrypt1(loadu(in), key));
  kernel_scrub(kScrubLeaf);
}

AESNI_TARGET inline __m128i bswap(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
}

// Groups of eight counter blocks under |Rounds| full rounds, a constant so
// that the rounds are straight-line code. |*ctr| is the counter block with
// its last word as a native integer, so a lane add advances it within that
// word alone; the byte swap restores the wire order. The counter may be
// secret (the generator's), so no path depends on its value. The last
// round key is XORed with the input first, so the last round gives the
// output at once; each block's input is read before its output is stored,
// so in place holds.
template <unsigned Rounds>
AESNI_TARGET __attribute__((always_inline)) inline void ctr32_groups(const uint8_t *in,
                                                                     uint8_t *out, size_t groups,
                                                                     const AesKey *key,
                                                                     __m128i *ctr) {
  const __m128i one = _mm_setr_epi32(1, 0, 0, 0);
  for (size_t g = 0; g < groups; g++) {
    __m128i b[8];
    __m128i k = load_rk(key, 0);
#pragma GCC unroll 8
    for (int j = 0; j < 8; j++) {
      b[j] = _mm_xor_si128(bswap(*ctr), k);
      *ctr = _mm_add_epi32(*ctr, one);
    }
#pragma GCC unroll 13
    for (unsigned i = 1; i <= Rounds; i++) {
      k = load_rk(key, i);
#pragma GCC unroll 8
      for (int j = 0; j < 8; j++) b[j] = _mm_aesenc_si128(b[j], k);
    }
    k = load_rk(key, Rounds + 1);
#pragma GCC unroll 8
    for (int j = 0; j < 8; j++) {
      storeu(out + 16 * j, _mm_aesenclast_si128(b[j], _mm_xor_si128(k, loadu(in + 16 * j))));
    }
    in += 128;
    out += 128;
  }
}

AESNI_BODY void ctr32_blocks_body(const uint8_t *in, uint8_t *out, size_t blocks, const AesKey *key,
                                  const uint8_t ivec[16]) {
  if (blocks == 0) return;
  __m128i ctr = bswap(loadu(ivec));
  size_t groups = blocks / 8;
  switch (key->rounds) {
    case 9:
      ctr32_groups<9>(in, out, groups, key, &ctr);
      break;
    case 11:
      ctr32_groups<11>(in, out, groups, key, &ctr);
      break;
    default:
      ctr32_groups<13>(in, out, groups, key, &ctr);
      break;
  }
  blocks -= 8 * groups;
  in += 128 * groups;
  out += 128 * groups;
  if (blocks > 0) {
    const __m128i one = _mm_setr_epi32(1, 0, 0, 0);
    __m128i b[8];
#pragma GCC unroll 8
    for (int j = 0; j < 8; j++) {
      b[j] = bswap(ctr);
      ctr = _mm_add_epi32(ctr, one);
    }
    encrypt8(b, key);
    for (size_t j = 0; j < blocks; j++) {
      storeu(out + 16 * j, _mm_xor_si128(b[j], loadu(in + 16 * j)));
    }
  }
}

// |N| counter blocks from |*ctr| (as in ctr32_groups), each kept in a
// register of its own.
template <int N>
AESNI_TARGET __attribute__((always_inline)) inline void ctr32_n(const uint8_t *in, uint8_t *out,
                                                                const AesKey *key, __m128i *ctr) {
  const __m128i one = _mm_setr_epi32(1, 0, 0, 0);
  const unsigned r = key->rounds;
  __m128i b[N];
  __m128i k = load_rk(key, 0);
#pragma GCC unroll 4
  for (int j = 0; j < N; j++) {
    b[j] = _mm_xor_si128(bswap(*ctr), k);
    *ctr = _mm_add_epi32(*ctr, one);
  }
  for (unsigned i = 1; i <= r; i++) {
    k = load_rk(key, i);
#pragma GCC unroll 4
    for (int j = 0; j < N; j++) b[j] = _mm_aesenc_si128(b[j], k);
  }
  k = load_rk(key, r + 1);
#pragma GCC unroll 4
  for (int j = 0; j < N; j++) {
    storeu(out + 16 * j, _mm_aesenclast_si128(b[j], _mm_xor_si128(k, loadu(in + 16 * j))));
  }
}

// Fewer than eight blocks, as short records have: four, two and one at a
// time, in registers only, so no block of key stream is computed in vain
// and the frame holds nothing to clear.
AESNI_BODY void ctr32_few_body(const uint8_t *in, uint8_t *out, size_t blocks, const AesKey *key,
                               const uint8_t ivec[16]) {
  __m128i ctr = bswap(loadu(ivec));
  if (blocks & 4) {
    ctr32_n<4>(in, out, key, &ctr);
    in += 64;
    out += 64;
  }
  if (blocks & 2) {
    ctr32_n<2>(in, out, key, &ctr);
    in += 32;
    out += 32;
  }
  if (blocks & 1) ctr32_n<1>(in, out, key, &ctr);
}

// Groups of eight blocks of CBC decryption under |Rounds| full rounds. The
// last round key is XORed with the previous ciphertext block first, so the
// last round gives the plaintext at once. The outputs are stored from the
// last block down, each taking its previous ciphertext block from the input
// just before, so in place holds without keeping the eight inputs in
// registers; the group's last block, the next chaining value, is kept.
template <unsigned Rounds>
AESNI_TARGET __attribute__((always_inline)) inline __m128i cbc_decrypt_groups(
    const uint8_t *in, uint8_t *out, size_t groups, const AesKey *key, __m128i iv) {
  for (size_t g = 0; g < groups; g++) {
    __m128i b[8];
    __m128i k = load_rk(key, 0);
#pragma GCC unroll 8
    for (int j = 0; j < 8; j++) b[j] = _mm_xor_si128(loadu(in + 16 * j), k);
    __m128i next = loadu(in + 112);
#pragma GCC unroll 13
    for (unsigned i = 1; i <= Rounds; i++) {
      k = load_rk(key, i);
#pragma GCC unroll 8
      for (int j = 0; j < 8; j++) b[j] = _mm_aesdec_si128(b[j], k);
    }
    k = load_rk(key, Rounds + 1);
#pragma GCC unroll 8
    for (int j = 7; j >= 1; j--) {
      storeu(out + 16 * j, _mm_aesdeclast_si128(b[j], _mm_xor_si128(k, loadu(in + 16 * (j - 1)))));
    }
    storeu(out, _mm_aesdeclast_si128(b[0], _mm_xor_si128(k, iv)));
    iv = next;
    in += 128;
    out += 128;
  }
  return iv;
}

AESNI_BODY void cbc_crypt_body(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                               uint8_t ivec[16], int enc) {
  size_t blocks = len / 16;
  if (blocks == 0) return;
  __m128i iv = loadu(ivec);
  if (enc) {
    for (size_t i = 0; i < blocks; i++) {
      iv = encrypt1(_mm_xor_si128(iv, loadu(in + 16 * i)), key);
      storeu(out + 16 * i, iv);
    }
    storeu(ivec, iv);
    return;
  }
  size_t groups = blocks / 8;
  switch (key->rounds) {
    case 9:
      iv = cbc_decrypt_groups<9>(in, out, groups, key, iv);
      break;
    case 11:
      iv = cbc_decrypt_groups<11>(in, out, groups, key, iv);
      break;
    default:
      iv = cbc_decrypt_groups<13>(in, out, groups, key, iv);
      break;
  }
  blocks -= 8 * groups;
  in += 128 * groups;
  out += 128 * groups;
  if (blocks > 0) {
    size_t n = blocks;
    // Every ciphertext block of the pass is read before any plaintext is
    // stored, so in-place decryption holds.
    __m128i c[8], b[8];
#pragma GCC unroll 8
    for (size_t j = 0; j < 8; j++) c[j] = j < n ? loadu(in + 16 * j) : _mm_setzero_si128();
#pragma GCC unroll 8
    for (int j = 0; j < 8; j++) b[j] = c[j];
    decrypt8(b, key);
    storeu(out, _mm_xor_si128(b[0], iv));
    for (size_t j = 1; j < n; j++) storeu(out + 16 * j, _mm_xor_si128(b[j], c[j - 1]));
    iv = c[n - 1];
  }
  storeu(ivec, iv);
}

AESNI_BODY void ecb_blocks_body(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                                int enc) {
  size_t blocks = len / 16;
  while (blocks > 0) {
    size_t n = blocks < 8 ? blocks : 8;
    __m128i b[8];
#pragma GCC unroll 8
    for (size_t j = 0; j < 8; j++) b[j] = j < n ? loadu(in + 16 * j) : _mm_setzero_si128();
    if (enc) {
      encrypt8(b, key);
    } else {
      decrypt8(b, key);
    }
    for (size_t j = 0; j < n; j++) storeu(out + 16 * j, b[j]);
    blocks -= n;
    in += 16 * n;
    out += 16 * n;
  }
}

AESNI_BODY void xts_encrypt_body(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key1,
                                 const AesKey *key2, const uint8_t iv[16]) {
  __m128i t = encrypt1(loadu(iv), key2);
  size_t blocks = len / 16;
  size_t tail = len % 16;
  for (size_t i = 0; i < blocks; i++) {
    __m128i c = _mm_xor_si128(encrypt1(_mm_xor_si128(loadu(in + 16 * i), t), key1), t);
    storeu(out + 16 * i, c);
    if (i + 1 < blocks || tail != 0) t = xts_next(t);
  }
  if (tail != 0) {
    // Ciphertext stealing: the tail takes the head of the last full block,
    // which is then formed again from the tail and that block's end.
    uint8_t last[16];
    uint8_t *prev = out + 16 * (blocks - 1);
    memcpy(last, prev, 16);
    for (size_t i = 0; i < tail; i++) {
      out[16 * blocks + i] = last[i];
      last[i] = in[16 * blocks + i];
    }
    storeu(prev, _mm_xor_si128(encrypt1(_mm_xor_si128(loadu(last), t), key1), t));
  }
}

AESNI_BODY void xts_decrypt_body(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key1,
                                 const AesKey *key2, const uint8_t iv[16]) {
  __m128i t = encrypt1(loadu(iv), key2);
  size_t tail = len % 16;
  size_t blocks = len / 16;
  // With a tail, the last full block is held back for the stealing step.
  size_t full = tail != 0 ? blocks - 1 : blocks;
  for (size_t i = 0; i < full; i++) {
    storeu(out + 16 * i, _mm_xor_si128(decrypt1(_mm_xor_si128(loadu(in + 16 * i), t), key1), t));
    t = xts_next(t);
  }
  if (tail != 0) {
    __m128i t2 = xts_next(t);
    uint8_t p[16];
    const uint8_t *held = in + 16 * full;
    storeu(p, _mm_xor_si128(decrypt1(_mm_xor_si128(loadu(held), t2), key1), t2));
    for (size_t i = 0; i < tail; i++) {
      uint8_t c = in[16 * full + 16 + i];
      out[16 * full + 16 + i] = p[i];
      p[i] = c;
    }
    storeu(out + 16 * full, _mm_xor_si128(decrypt1(_mm_xor_si128(loadu(p), t), key1), t));
  }
}

void aes_hw_ctr32_blocks(const uint8_t *in, uint8_t *out, size_t blocks, const AesKey *key,
                         const uint8_t ivec[16]) {
  if (blocks < 8) {
    ctr32_few_body(in, out, blocks, key, ivec);
    kernel_scrub(kScrubFew);
    return;
  }
  ctr32_blocks_body(in, out, blocks, key, ivec);
  kernel_scrub(kScrubBulk);
}

void aes_hw_cbc_crypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                      uint8_t ivec[16], int enc) {
  cbc_crypt_body(in, out, len, key, ivec, enc);
  kernel_scrub(kScrubBulk);
}

void aes_hw_ecb_blocks(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key, int enc) {
  ecb_blocks_body(in, out, len, key, enc);
  kernel_scrub(kScrubBulk);
}

void aes_hw_xts_encrypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key1,
                        const AesKey *key2, const uint8_t iv[16]) {
  xts_encrypt_body(in, out, len, key1, key2, iv);
  kernel_scrub(kScrubSmall);
}

void aes_hw_xts_decrypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key1,
                        const AesKey *key2, const uint8_t iv[16]) {
  xts_decrypt_body(in, out, len, key1, key2, iv);
  kernel_scrub(kScrubSmall);
}

}  // namespace ozm_lc
