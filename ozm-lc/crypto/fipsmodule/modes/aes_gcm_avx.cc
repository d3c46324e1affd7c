// GHASH in VEX encoding and the stitched AES-GCM kernels that pair with it:
// eight counter blocks go through AES while the previous eight ciphertext
// blocks are hashed, two independent chains the processor overlaps. Both
// read a schedule of the AES instructions (round key i in slot i, |rounds|
// full rounds).

#include <string.h>

#include <immintrin.h>

#include "fipsmodule/modes/gcm.h"

namespace ozm_lc {

namespace {

namespace avx {
#define GHASH_TARGET __attribute__((target("pclmul,aes,avx,sse4.1,ssse3")))
#include "fipsmodule/modes/ghash_clmul_body.inc"

GHASH_TARGET inline __m128i round_key(const AesKey *key, unsigned i) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(key->round_keys) + i);
}

// The eight counter blocks from the byte-swapped counter |ctr|, which moves
// on by eight (in its low 32 bits only), encrypted.
GHASH_TARGET inline void keystream8(__m128i *ctr, const AesKey *key, __m128i ks[8]) {
  const __m128i one = _mm_setr_epi32(1, 0, 0, 0);
  __m128i k = round_key(key, 0);
#pragma GCC unroll 8
  for (int j = 0; j < 8; j++) {
    ks[j] = _mm_xor_si128(bswap(*ctr), k);
    *ctr = _mm_add_epi32(*ctr, one);
  }
  unsigned rounds = key->rounds;
  for (unsigned i = 1; i <= rounds; i++) {
    k = round_key(key, i);
#pragma GCC unroll 8
    for (int j = 0; j < 8; j++) ks[j] = _mm_aesenc_si128(ks[j], k);
  }
  k = round_key(key, rounds + 1);
#pragma GCC unroll 8
  for (int j = 0; j < 8; j++) ks[j] = _mm_aesenclast_si128(ks[j], k);
}

GHASH_TARGET size_t stitched(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                             uint8_t ivec[16], const uint8_t htable[16][16], uint8_t xi[16],
                             int encrypting) {
  size_t groups = len / 128;
  if (groups == 0) return 0;
  __m128i ctr = bswap(_mm_loadu_si128(reinterpret_cast<const __m128i *>(ivec)));
  __m128i x = bswap(_mm_loadu_si128(reinterpret_cast<const __m128i *>(xi)));
  const __m128i *src = reinterpret_cast<const __m128i *>(in);
  __m128i *dst = reinterpret_cast<__m128i *>(out);
  __m128i pending[8], ks[8];
  int have_pending = 0;
  for (size_t g = 0; g < groups; g++) {
    keystream8(&ctr, key, ks);
    if (encrypting) {
      // The previous group's ciphertext is hashed while this one is made.
      if (have_pending) x = hash8(x, pending, htable);
#pragma GCC unroll 8
      for (int j = 0; j < 8; j++) {
        __m128i c = _mm_xor_si128(ks[j], _mm_loadu_si128(src + j));
        _mm_storeu_si128(dst + j, c);
        pending[j] = bswap(c);
      }
      have_pending = 1;
    } else {
      __m128i c[8];
#pragma GCC unroll 8
      for (int j = 0; j < 8; j++) c[j] = _mm_loadu_si128(src + j);
#pragma GCC unroll 8
      for (int j = 0; j < 8; j++) pending[j] = bswap(c[j]);
      x = hash8(x, pending, htable);
#pragma GCC unroll 8
      for (int j = 0; j < 8; j++) _mm_storeu_si128(dst + j, _mm_xor_si128(ks[j], c[j]));
    }
    src += 8;
    dst += 8;
  }
  if (have_pending) x = hash8(x, pending, htable);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(ivec), bswap(ctr));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(xi), bswap(x));
  return groups * 128;
}

#undef GHASH_TARGET
}  // namespace avx

}  // namespace

void ghash_init_clmul_avx(uint8_t htable[16][16], const uint8_t h[16]) {
  avx::init(htable, h);
}

void gcm_ghash_avx(uint8_t xi[16], const uint8_t htable[16][16], const uint8_t *in, size_t len) {
  avx::ghash(xi, htable, in, len);
}

size_t aes_gcm_stitched_encrypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                                uint8_t ivec[16], const uint8_t htable[16][16], uint8_t xi[16]) {
  if (len < 288) return 0;
  return avx::stitched(in, out, len, key, ivec, htable, xi, 1);
}

size_t aes_gcm_stitched_decrypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                                uint8_t ivec[16], const uint8_t htable[16][16], uint8_t xi[16]) {
  if (len < 96) return 0;
  return avx::stitched(in, out, len, key, ivec, htable, xi, 0);
}

}  // namespace ozm_lc
