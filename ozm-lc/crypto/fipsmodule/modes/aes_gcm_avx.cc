// GHASH in VEX encoding and the stitched AES-GCM kernels that pair with it:
// six counter blocks go through AES while the previous six ciphertext
// blocks are hashed, two independent chains the processor overlaps. Both
// read a schedule of the AES instructions (round key i in slot i, |rounds|
// full rounds).

#include <string.h>

#include <immintrin.h>

#include "cpu/kernel_scrub.h"
#include "fipsmodule/modes/gcm.h"

namespace ozm_lc {

namespace {

namespace avx {
#define GHASH_TARGET __attribute__((target("pclmul,aes,avx,sse4.1,ssse3")))
#include "fipsmodule/modes/ghash_clmul_body.inc"

GHASH_TARGET inline __m128i round_key(const AesKey *key, unsigned i) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(key->round_keys) + i);
}

// Six blocks per step, so a step's AES rounds and its six carry-less
// products overlap; a step covers 96 bytes.
constexpr int kStep = 6;

// The six counter blocks from the byte-swapped counter |ctr|, which moves
// on by six (in its low 32 bits only), encrypted.
GHASH_TARGET inline void keystream(__m128i *ctr, const AesKey *key, __m128i ks[kStep]) {
  const __m128i one = _mm_setr_epi32(1, 0, 0, 0);
  __m128i k = round_key(key, 0);
#pragma GCC unroll 6
  for (int j = 0; j < kStep; j++) {
    ks[j] = _mm_xor_si128(bswap(*ctr), k);
    *ctr = _mm_add_epi32(*ctr, one);
  }
  unsigned rounds = key->rounds;
  for (unsigned i = 1; i <= rounds; i++) {
    k = round_key(key, i);
#pragma GCC unroll 6
    for (int j = 0; j < kStep; j++) ks[j] = _mm_aesenc_si128(ks[j], k);
  }
  k = round_key(key, rounds + 1);
#pragma GCC unroll 6
  for (int j = 0; j < kStep; j++) ks[j] = _mm_aesenclast_si128(ks[j], k);
}

// (x ^ c0)H^6 ^ c1 H^5 ^ ... ^ c5 H, reduced once.
GHASH_TARGET inline __m128i hash_step(__m128i x, const __m128i c[kStep],
                                      const uint8_t htable[16][16]) {
  Wide acc = mul_wide(_mm_xor_si128(x, c[0]), power(htable, kStep - 1));
#pragma GCC unroll 6
  for (int j = 1; j < kStep; j++) accumulate(&acc, mul_wide(c[j], power(htable, kStep - 1 - j)));
  return reduce(acc);
}

GHASH_TARGET __attribute__((noinline)) size_t stitched(const uint8_t *in, uint8_t *out, size_t len,
                                                       const AesKey *key, uint8_t ivec[16],
                                                       const uint8_t htable[16][16], uint8_t xi[16],
                                                       int encrypting) {
  size_t steps = len / (16 * kStep);
  if (steps == 0) return 0;
  __m128i ctr = bswap(_mm_loadu_si128(reinterpret_cast<const __m128i *>(ivec)));
  __m128i x = bswap(_mm_loadu_si128(reinterpret_cast<const __m128i *>(xi)));
  const __m128i *src = reinterpret_cast<const __m128i *>(in);
  __m128i *dst = reinterpret_cast<__m128i *>(out);
  __m128i pending[kStep], ks[kStep];
  int have_pending = 0;
  for (size_t g = 0; g < steps; g++) {
    keystream(&ctr, key, ks);
    if (encrypting) {
      // The previous step's ciphertext is hashed while this one is made.
      if (have_pending) x = hash_step(x, pending, htable);
#pragma GCC unroll 6
      for (int j = 0; j < kStep; j++) {
        __m128i c = _mm_xor_si128(ks[j], _mm_loadu_si128(src + j));
        _mm_storeu_si128(dst + j, c);
        pending[j] = bswap(c);
      }
      have_pending = 1;
    } else {
      __m128i c[kStep];
#pragma GCC unroll 6
      for (int j = 0; j < kStep; j++) c[j] = _mm_loadu_si128(src + j);
#pragma GCC unroll 6
      for (int j = 0; j < kStep; j++) pending[j] = bswap(c[j]);
      x = hash_step(x, pending, htable);
#pragma GCC unroll 6
      for (int j = 0; j < kStep; j++) _mm_storeu_si128(dst + j, _mm_xor_si128(ks[j], c[j]));
    }
    src += kStep;
    dst += kStep;
  }
  if (have_pending) x = hash_step(x, pending, htable);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(ivec), bswap(ctr));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(xi), bswap(x));
  return steps * 16 * kStep;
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
  size_t done = avx::stitched(in, out, len, key, ivec, htable, xi, 1);
  kernel_scrub(kScrubBulk);
  return done;
}

size_t aes_gcm_stitched_decrypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                                uint8_t ivec[16], const uint8_t htable[16][16], uint8_t xi[16]) {
  if (len < 96) return 0;
  size_t done = avx::stitched(in, out, len, key, ivec, htable, xi, 0);
  kernel_scrub(kScrubBulk);
  return done;
}

}  // namespace ozm_lc
