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

// The product of one block |a| (byte-swapped) with power |p| of the table,
// by Karatsuba's rule with the power's half sum from the table, added into
// the three unreduced terms.
GHASH_TARGET inline void mul_add(__m128i a, const uint8_t htable[16][16], int p, __m128i *lo,
                                 __m128i *hi, __m128i *mid) {
  __m128i h = power(htable, p);
  *lo = _mm_xor_si128(*lo, _mm_clmulepi64_si128(a, h, 0x00));
  *hi = _mm_xor_si128(*hi, _mm_clmulepi64_si128(a, h, 0x11));
  *mid = _mm_xor_si128(*mid, _mm_clmulepi64_si128(_mm_xor_si128(a, _mm_shuffle_epi32(a, 0x4e)),
                                                  power(htable, 8 + p), 0x00));
}

// The reduction by x^128 + x^7 + x^2 + x + 1 in two carry-less folds of
// the low half, each by the polynomial's reflected low terms, in place of
// the shifts: the shift unit is the one the AES rounds need.
GHASH_TARGET inline __m128i fold(__m128i lo) {
  const __m128i poly = _mm_set_epi64x(static_cast<long long>(0xc200000000000000ull), 1);
  return _mm_xor_si128(_mm_shuffle_epi32(lo, 0x4e), _mm_clmulepi64_si128(lo, poly, 0x10));
}

// (x ^ c0)H^6 ^ c1 H^5 ^ ... ^ c5 H over six blocks |c| as they are in
// memory, reduced once; the middle terms of all six are summed before they
// are split over the two halves.
GHASH_TARGET inline __m128i hash_step(__m128i x, const __m128i *c, const uint8_t htable[16][16]) {
  __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128(), mid = _mm_setzero_si128();
#pragma GCC unroll 6
  for (int j = kStep - 1; j >= 1; j--) {
    mul_add(bswap(_mm_loadu_si128(c + j)), htable, kStep - 1 - j, &lo, &hi, &mid);
  }
  mul_add(_mm_xor_si128(x, bswap(_mm_loadu_si128(c))), htable, kStep - 1, &lo, &hi, &mid);
  mid = _mm_xor_si128(mid, _mm_xor_si128(lo, hi));
  lo = fold(fold(_mm_xor_si128(lo, _mm_slli_si128(mid, 8))));
  return _mm_xor_si128(lo, _mm_xor_si128(hi, _mm_srli_si128(mid, 8)));
}

// The six counter blocks of a step from the counter block |ctr| as it is in
// memory, whose last four bytes, the big-endian counter, read |*n|; both
// move on by six, modulo 2^32 in those four bytes. While the last byte
// does not carry within the step, adding to that byte alone is enough and
// saves reversing every block. The counter is public (it comes from the
// nonce), so it may choose the path.
GHASH_TARGET inline void counters(__m128i *ctr, uint32_t *n, __m128i b[kStep]) {
  if ((*n & 0xff) <= 0xff - kStep) {
#pragma GCC unroll 6
    for (int j = 0; j < kStep; j++) b[j] = _mm_add_epi32(*ctr, _mm_setr_epi32(0, 0, 0, j << 24));
    *ctr = _mm_add_epi32(*ctr, _mm_setr_epi32(0, 0, 0, kStep << 24));
  } else {
    __m128i c = bswap(*ctr);
    const __m128i one = _mm_setr_epi32(1, 0, 0, 0);
#pragma GCC unroll 6
    for (int j = 0; j < kStep; j++) {
      b[j] = bswap(c);
      c = _mm_add_epi32(c, one);
    }
    *ctr = bswap(c);
  }
  *n += kStep;
}

// One step: the six counter blocks that follow |ctr| (see counters),
// encrypted under |Rounds| full rounds and XORed with |src| into |dst|,
// and, when |Hash|, the six blocks at |c| folded into |x|. The products are written between the
// rounds, one block at a time, so that the two chains reach the processor
// together rather than one after the other; the block that carries |x| goes
// last, which leaves the previous step's reduction time to finish. The last
// round key is XORed with the input first, so the last round gives the
// output at once. Inlined, which keeps the counter and the hash in
// registers across steps.
template <unsigned Rounds, bool Hash>
GHASH_TARGET __attribute__((always_inline)) inline __m128i step(__m128i *ctr, uint32_t *n,
                                                                const AesKey *key,
                                                                const __m128i *src, __m128i *dst,
                                                                __m128i x, const __m128i *c,
                                                                const uint8_t htable[16][16]) {
  __m128i b[kStep];
  counters(ctr, n, b);
  __m128i k = round_key(key, 0);
#pragma GCC unroll 6
  for (int j = 0; j < kStep; j++) b[j] = _mm_xor_si128(b[j], k);
  // With fourteen rounds the products go in every other round, which
  // spreads them over the whole step; |last| is the round of the block
  // that carries |x|, and the two folds follow it.
  constexpr unsigned gap = Rounds >= 13 ? 2 : 1, last = gap * (kStep - 1) + 1;
  static_assert(last + 2 <= Rounds);
  __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128(), mid = _mm_setzero_si128();
#pragma GCC unroll 13
  for (unsigned i = 1; i <= Rounds; i++) {
    k = round_key(key, i);
#pragma GCC unroll 6
    for (int j = 0; j < kStep; j++) b[j] = _mm_aesenc_si128(b[j], k);
    if constexpr (Hash) {
      if (i < last) {
        if ((i - 1) % gap == 0) {
          // Block kStep - 1 - p, with power p.
          const int p = static_cast<int>((i - 1) / gap);
          mul_add(bswap(_mm_loadu_si128(c + kStep - 1 - p)), htable, p, &lo, &hi, &mid);
        }
      } else if (i == last) {
        mul_add(_mm_xor_si128(x, bswap(_mm_loadu_si128(c))), htable, kStep - 1, &lo, &hi, &mid);
      } else if (i == last + 1) {
        mid = _mm_xor_si128(mid, _mm_xor_si128(lo, hi));
        lo = fold(_mm_xor_si128(lo, _mm_slli_si128(mid, 8)));
        hi = _mm_xor_si128(hi, _mm_srli_si128(mid, 8));
      } else if (i == last + 2) {
        x = _mm_xor_si128(fold(lo), hi);
      }
    }
  }
  k = round_key(key, Rounds + 1);
#pragma GCC unroll 6
  for (int j = 0; j < kStep; j++) {
    _mm_storeu_si128(dst + j,
                     _mm_aesenclast_si128(b[j], _mm_xor_si128(k, _mm_loadu_si128(src + j))));
  }
  return x;
}

template <unsigned Rounds>
GHASH_TARGET size_t stitched_rounds(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                                    uint8_t ivec[16], const uint8_t htable[16][16], uint8_t xi[16],
                                    int encrypting) {
  size_t steps = len / (16 * kStep);
  if (steps == 0) return 0;
  __m128i ctr = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ivec));
  uint32_t n = static_cast<uint32_t>(ivec[12]) << 24 | static_cast<uint32_t>(ivec[13]) << 16 |
               static_cast<uint32_t>(ivec[14]) << 8 | ivec[15];
  __m128i x = bswap(_mm_loadu_si128(reinterpret_cast<const __m128i *>(xi)));
  const __m128i *src = reinterpret_cast<const __m128i *>(in);
  __m128i *dst = reinterpret_cast<__m128i *>(out);
  if (encrypting) {
    // Each step hashes the ciphertext the step before it wrote, read back
    // from where it lies, which keeps the registers for the key stream and
    // the products.
    x = step<Rounds, false>(&ctr, &n, key, src, dst, x, nullptr, htable);
    for (size_t g = 1; g < steps; g++) {
      x = step<Rounds, true>(&ctr, &n, key, src + kStep, dst + kStep, x, dst, htable);
      src += kStep;
      dst += kStep;
    }
    x = hash_step(x, dst, htable);
  } else {
    // Opening in place: the ciphertext is read for the hash in the rounds,
    // before the plaintext overwrites it after them.
    for (size_t g = 0; g < steps; g++) {
      x = step<Rounds, true>(&ctr, &n, key, src, dst, x, src, htable);
      src += kStep;
      dst += kStep;
    }
  }
  _mm_storeu_si128(reinterpret_cast<__m128i *>(ivec), ctr);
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
