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
// on by six (in its low 32 bits only), encrypted under |Rounds| full
// rounds, a constant so that the rounds are straight-line code the
// processor overlaps with the hashing.
template <unsigned Rounds>
GHASH_TARGET inline void keystream(__m128i *ctr, const AesKey *key, __m128i ks[kStep]) {
  const __m128i one = _mm_setr_epi32(1, 0, 0, 0);
  __m128i k = round_key(key, 0);
#pragma GCC unroll 6
  for (int j = 0; j < kStep; j++) {
    ks[j] = _mm_xor_si128(bswap(*ctr), k);
    *ctr = _mm_add_epi32(*ctr, one);
  }
  constexpr unsigned rounds = Rounds;
#pragma GCC unroll 13
  for (unsigned i = 1; i <= rounds; i++) {
    k = round_key(key, i);
#pragma GCC unroll 6
    for (int j = 0; j < kStep; j++) ks[j] = _mm_aesenc_si128(ks[j], k);
  }
  k = round_key(key, rounds + 1);
#pragma GCC unroll 6
  for (int j = 0; j < kStep; j++) ks[j] = _mm_aesenclast_si128(ks[j], k);
}

// (x ^ c0)H^6 ^ c1 H^5 ^ ... ^ c5 H over six blocks |c| as they are in
// memory, reduced once. Each product takes three carry-less multiplies
// (Karatsuba, with the key's half sums from the table), and the middle
// terms of all six are summed before they are split over the two halves.
GHASH_TARGET inline __m128i hash_step(__m128i x, const __m128i *c, const uint8_t htable[16][16]) {
  __m128i a = _mm_xor_si128(x, bswap(_mm_loadu_si128(c)));
  __m128i h = power(htable, kStep - 1), f = power(htable, 8 + kStep - 1);
  __m128i lo = _mm_clmulepi64_si128(a, h, 0x00);
  __m128i hi = _mm_clmulepi64_si128(a, h, 0x11);
  __m128i mid = _mm_clmulepi64_si128(_mm_xor_si128(a, _mm_shuffle_epi32(a, 0x4e)), f, 0x00);
#pragma GCC unroll 6
  for (int j = 1; j < kStep; j++) {
    a = bswap(_mm_loadu_si128(c + j));
    h = power(htable, kStep - 1 - j);
    f = power(htable, 8 + kStep - 1 - j);
    lo = _mm_xor_si128(lo, _mm_clmulepi64_si128(a, h, 0x00));
    hi = _mm_xor_si128(hi, _mm_clmulepi64_si128(a, h, 0x11));
    mid = _mm_xor_si128(
        mid, _mm_clmulepi64_si128(_mm_xor_si128(a, _mm_shuffle_epi32(a, 0x4e)), f, 0x00));
  }
  mid = _mm_xor_si128(mid, _mm_xor_si128(lo, hi));
  return reduce(
      {_mm_xor_si128(lo, _mm_slli_si128(mid, 8)), _mm_xor_si128(hi, _mm_srli_si128(mid, 8))});
}

template <unsigned Rounds>
GHASH_TARGET size_t stitched_rounds(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                                    uint8_t ivec[16], const uint8_t htable[16][16], uint8_t xi[16],
                                    int encrypting) {
  size_t steps = len / (16 * kStep);
  if (steps == 0) return 0;
  __m128i ctr = bswap(_mm_loadu_si128(reinterpret_cast<const __m128i *>(ivec)));
  __m128i x = bswap(_mm_loadu_si128(reinterpret_cast<const __m128i *>(xi)));
  const __m128i *src = reinterpret_cast<const __m128i *>(in);
  __m128i *dst = reinterpret_cast<__m128i *>(out);
  // The ciphertext still to hash is read back from where it lies, which
  // keeps the registers for the key stream and the products.
  const __m128i *pending = nullptr;
  __m128i ks[kStep];
  for (size_t g = 0; g < steps; g++) {
    keystream<Rounds>(&ctr, key, ks);
    if (encrypting) {
      // The previous step's ciphertext is hashed while this one is made.
      if (pending != nullptr) x = hash_step(x, pending, htable);
#pragma GCC unroll 6
      for (int j = 0; j < kStep; j++) {
        _mm_storeu_si128(dst + j, _mm_xor_si128(ks[j], _mm_loadu_si128(src + j)));
      }
      pending = dst;
    } else {
      // Opening in place reads the ciphertext for the hash before the
      // plaintext overwrites it.
      x = hash_step(x, src, htable);
#pragma GCC unroll 6
      for (int j = 0; j < kStep; j++) {
        _mm_storeu_si128(dst + j, _mm_xor_si128(ks[j], _mm_loadu_si128(src + j)));
      }
    }
    src += kStep;
    dst += kStep;
  }
  if (pending != nullptr) x = hash_step(x, pending, htable);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(ivec), bswap(ctr));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(xi), bswap(x));
  return steps * 16 * kStep;
}

GHASH_TARGET __attribute__((noinline)) size_t stitched(const uint8_t *in, uint8_t *out, size_t len,
                                                       const AesKey *key, uint8_t ivec[16],
                                                       const uint8_t htable[16][16], uint8_t xi[16],
                                                       int encrypting) {
  switch (key->rounds) {
    case 9:
      return stitched_rounds<9>(in, out, len, key, ivec, htable, xi, encrypting);
    case 11:
      return stitched_rounds<11>(in, out, len, key, ivec, htable, xi, encrypting);
    default:
      return stitched_rounds<13>(in, out, len, key, ivec, htable, xi, encrypting);
  }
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
