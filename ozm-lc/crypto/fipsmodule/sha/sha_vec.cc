// SHA-1, SHA-256 and SHA-512 with the message schedule in vector registers:
// each block's schedule plus round constants goes to an aligned stack area,
// from which the scalar rounds read one word each. The SSSE3 and AVX forms
// are one body compiled for each instruction set; the SHA-1 AVX2 form
// schedules two blocks at once, one per 128-bit half.

#include <immintrin.h>

#include "fipsmodule/sha/internal.h"
#include "fipsmodule/sha/rounds.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

namespace {

#define OZM_SSSE3 __attribute__((target("ssse3")))
#define OZM_AVX __attribute__((target("avx")))
#define OZM_AVX2 __attribute__((target("avx2,bmi,bmi2")))
#define OZM_INLINE __attribute__((always_inline)) inline

const uint32_t kSha1K[4] = {0x5a827999u, 0x6ed9eba1u, 0x8f1bbcdcu, 0xca62c1d6u};

// ---- SHA-1 -----------------------------------------------------------------

#define SHA1_FIVE_WK(F, i)                              \
  do {                                                  \
    SHA1_STEP(a, b, c, d, e, F(b, c, d), 0, wk[i]);     \
    SHA1_STEP(e, a, b, c, d, F(a, b, c), 0, wk[i + 1]); \
    SHA1_STEP(d, e, a, b, c, F(e, a, b), 0, wk[i + 2]); \
    SHA1_STEP(c, d, e, a, b, F(d, e, a), 0, wk[i + 3]); \
    SHA1_STEP(b, c, d, e, a, F(c, d, e), 0, wk[i + 4]); \
  } while (0)
#define SHA1_TWENTY_WK(F, i) \
  do {                       \
    SHA1_FIVE_WK(F, i);      \
    SHA1_FIVE_WK(F, i + 5);  \
    SHA1_FIVE_WK(F, i + 10); \
    SHA1_FIVE_WK(F, i + 15); \
  } while (0)

// The 80 rounds over a block's schedule-plus-constant words, the array
// |wk| where the macro is used. Each
// twenty rounds run beside STEP(u) for the words u..u+3 of the next twenty,
// so the vector schedule and the scalar rounds overlap; STEP(16) must have
// run before. A macro, so that each body keeps its own instruction set.
#define SHA1_ROUNDS_SCHEDULING(state, STEP)                              \
  do {                                                                   \
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];     \
    uint32_t e = state[4];                                               \
    _Pragma("GCC unroll 4") for (int i = 0; i < 80; i += 20) {           \
      _Pragma("GCC unroll 5") for (int u = i + 20; u < i + 40; u += 4) { \
        if (u < 80) STEP(u);                                             \
      }                                                                  \
      if (i == 0) {                                                      \
        SHA1_TWENTY_WK(SHA1_F0, i);                                      \
      } else if (i == 40) {                                              \
        SHA1_TWENTY_WK(SHA1_F2, i);                                      \
      } else {                                                           \
        SHA1_TWENTY_WK(SHA1_F1, i);                                      \
      }                                                                  \
    }                                                                    \
    state[0] += a;                                                       \
    state[1] += b;                                                       \
    state[2] += c;                                                       \
    state[3] += d;                                                       \
    state[4] += e;                                                       \
  } while (0)

#define SHA1_NO_STEP(u) (void)(u)

OZM_SSSE3 OZM_INLINE __m128i rotl1_x4(__m128i v) {
  return _mm_or_si128(_mm_slli_epi32(v, 1), _mm_srli_epi32(v, 31));
}

// W[u..u+3] from the sixteen before, held in x[] by groups of four: the
// fourth word needs the first, so it is computed with zero in its place and
// mended afterwards.
OZM_SSSE3 OZM_INLINE void sha1_step(__m128i x[4], uint32_t wk[80], int u) {
  __m128i &x0 = x[(u / 4) % 4];
  const __m128i x1 = x[(u / 4 + 1) % 4], x2 = x[(u / 4 + 2) % 4], x3 = x[(u / 4 + 3) % 4];
  __m128i v = _mm_xor_si128(_mm_xor_si128(_mm_srli_si128(x3, 4), x2),
                            _mm_xor_si128(_mm_alignr_epi8(x1, x0, 8), x0));
  v = rotl1_x4(v);
  v = _mm_xor_si128(v, rotl1_x4(_mm_slli_si128(v, 12)));
  x0 = v;
  _mm_store_si128(reinterpret_cast<__m128i *>(wk + u),
                  _mm_add_epi32(v, _mm_set1_epi32(static_cast<int>(kSha1K[u / 20]))));
}

OZM_SSSE3 OZM_INLINE void sha1_body(uint32_t *state, const uint8_t *data, size_t num_blocks) {
  alignas(64) uint32_t wk[80];
  const __m128i bswap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  while (num_blocks--) {
    __m128i x[4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++) {
      x[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * i)),
                              bswap);
      _mm_store_si128(reinterpret_cast<__m128i *>(wk + 4 * i),
                      _mm_add_epi32(x[i], _mm_set1_epi32(static_cast<int>(kSha1K[0]))));
    }
    sha1_step(x, wk, 16);
#define SHA1_STEP1(u) sha1_step(x, wk, u)
    SHA1_ROUNDS_SCHEDULING(state, SHA1_STEP1);
#undef SHA1_STEP1
    data += 64;
  }
  mem_secure_zero(wk, sizeof(wk));
}

OZM_AVX2 OZM_INLINE __m256i rotl1_x8(__m256i v) {
  return _mm256_or_si256(_mm256_slli_epi32(v, 1), _mm256_srli_epi32(v, 31));
}

OZM_AVX2 OZM_INLINE void store2(uint32_t *wk0, uint32_t *wk1, int t, __m256i v) {
  v = _mm256_add_epi32(v, _mm256_set1_epi32(static_cast<int>(kSha1K[t / 20])));
  _mm_store_si128(reinterpret_cast<__m128i *>(wk0 + t), _mm256_castsi256_si128(v));
  _mm_store_si128(reinterpret_cast<__m128i *>(wk1 + t), _mm256_extracti128_si256(v, 1));
}

// W[u..u+3] of two blocks at once, the first in the low halves.
OZM_AVX2 OZM_INLINE void sha1_step2(__m256i x[4], uint32_t wk0[80], uint32_t wk1[80], int u) {
  __m256i &x0 = x[(u / 4) % 4];
  const __m256i x1 = x[(u / 4 + 1) % 4], x2 = x[(u / 4 + 2) % 4], x3 = x[(u / 4 + 3) % 4];
  __m256i v = _mm256_xor_si256(_mm256_xor_si256(_mm256_bsrli_epi128(x3, 4), x2),
                               _mm256_xor_si256(_mm256_alignr_epi8(x1, x0, 8), x0));
  v = rotl1_x8(v);
  v = _mm256_xor_si256(v, rotl1_x8(_mm256_bslli_epi128(v, 12)));
  x0 = v;
  store2(wk0, wk1, u, v);
}

// ---- SHA-256 ---------------------------------------------------------------

OZM_SSSE3 OZM_INLINE __m128i rotr_x4(__m128i v, int n) {
  return _mm_or_si128(_mm_srli_epi32(v, n), _mm_slli_epi32(v, 32 - n));
}

OZM_SSSE3 OZM_INLINE __m128i sigma0_x4(__m128i v) {
  return _mm_xor_si128(_mm_xor_si128(rotr_x4(v, 7), rotr_x4(v, 18)), _mm_srli_epi32(v, 3));
}
OZM_SSSE3 OZM_INLINE __m128i sigma1_x4(__m128i v) {
  return _mm_xor_si128(_mm_xor_si128(rotr_x4(v, 17), rotr_x4(v, 19)), _mm_srli_epi32(v, 10));
}
OZM_SSSE3 OZM_INLINE void store_k256(uint32_t *wk, int t, __m128i v) {
  const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i *>(kSha256K + t));
  _mm_store_si128(reinterpret_cast<__m128i *>(wk + t), _mm_add_epi32(v, k));
}

// W[u..u+3] from the sixteen words before, held in x[] by groups of four:
// sigma1 of the two words before each pair, so the second pair waits for
// the first.
OZM_SSSE3 OZM_INLINE void schedule_step(__m128i x[4], uint32_t wk[64], int u) {
  const __m128i low = _mm_setr_epi32(-1, -1, 0, 0), high = _mm_setr_epi32(0, 0, -1, -1);
  __m128i &x0 = x[(u / 4) % 4];
  const __m128i x1 = x[(u / 4 + 1) % 4], x2 = x[(u / 4 + 2) % 4], x3 = x[(u / 4 + 3) % 4];
  __m128i v = _mm_add_epi32(_mm_add_epi32(x0, sigma0_x4(_mm_alignr_epi8(x1, x0, 4))),
                            _mm_alignr_epi8(x3, x2, 4));
  v = _mm_add_epi32(v, _mm_and_si128(sigma1_x4(_mm_shuffle_epi32(x3, 0xfe)), low));
  v = _mm_add_epi32(v, _mm_and_si128(sigma1_x4(_mm_shuffle_epi32(v, 0x40)), high));
  x0 = v;
  store_k256(wk, u, v);
}

OZM_SSSE3 OZM_INLINE void schedule_step(__m128i x[8], uint64_t wk[80], int u);

// Each step of eight rounds also schedules the words of eight rounds
// later, in vector registers, so the two overlap.
template <typename T, int kRounds, int kWordsPerStep>
OZM_SSSE3 OZM_INLINE void sha2_block(typename T::Word *state, typename T::Word *wk, __m128i *x) {
  using Word = typename T::Word;
  Word a = state[0], b = state[1], c = state[2], d = state[3];
  Word e = state[4], f = state[5], g = state[6], h = state[7];
#pragma GCC unroll 10
  for (int i = 0; i < kRounds; i += 8) {
#pragma GCC unroll 4
    for (int u = i + 16; u < i + 24; u += kWordsPerStep) {
      if (u < kRounds) schedule_step(x, wk, u);
    }
    SHA2_ROUND(a, b, c, d, e, f, g, h, 0, wk[i]);
    SHA2_ROUND(h, a, b, c, d, e, f, g, 0, wk[i + 1]);
    SHA2_ROUND(g, h, a, b, c, d, e, f, 0, wk[i + 2]);
    SHA2_ROUND(f, g, h, a, b, c, d, e, 0, wk[i + 3]);
    SHA2_ROUND(e, f, g, h, a, b, c, d, 0, wk[i + 4]);
    SHA2_ROUND(d, e, f, g, h, a, b, c, 0, wk[i + 5]);
    SHA2_ROUND(c, d, e, f, g, h, a, b, 0, wk[i + 6]);
    SHA2_ROUND(b, c, d, e, f, g, h, a, 0, wk[i + 7]);
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

OZM_SSSE3 OZM_INLINE void sha256_body(uint32_t *state, const uint8_t *data, size_t num_blocks) {
  alignas(64) uint32_t wk[64];
  const __m128i bswap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  while (num_blocks--) {
    __m128i x[4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++) {
      x[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * i)),
                              bswap);
      store_k256(wk, 4 * i, x[i]);
    }
    sha2_block<Sha256Traits, 64, 4>(state, wk, x);
    data += 64;
  }
  mem_secure_zero(wk, sizeof(wk));
}

// ---- SHA-512 ---------------------------------------------------------------

OZM_SSSE3 OZM_INLINE __m128i rotr_x2(__m128i v, int n) {
  return _mm_or_si128(_mm_srli_epi64(v, n), _mm_slli_epi64(v, 64 - n));
}

OZM_SSSE3 OZM_INLINE void store_k512(uint64_t *wk, int t, __m128i v) {
  const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i *>(kSha512K + t));
  _mm_store_si128(reinterpret_cast<__m128i *>(wk + t), _mm_add_epi64(v, k));
}

// W[u], W[u+1] from the sixteen words before, held in x[] by pairs: both
// words' inputs are known by then.
OZM_SSSE3 OZM_INLINE void schedule_step(__m128i x[8], uint64_t wk[80], int u) {
  __m128i &x0 = x[(u / 2) % 8];
  const __m128i w15 = _mm_alignr_epi8(x[(u / 2 + 1) % 8], x0, 8);
  const __m128i w7 = _mm_alignr_epi8(x[(u / 2 + 5) % 8], x[(u / 2 + 4) % 8], 8);
  const __m128i w2 = x[(u / 2 + 7) % 8];
  const __m128i s0 =
      _mm_xor_si128(_mm_xor_si128(rotr_x2(w15, 1), rotr_x2(w15, 8)), _mm_srli_epi64(w15, 7));
  const __m128i s1 =
      _mm_xor_si128(_mm_xor_si128(rotr_x2(w2, 19), rotr_x2(w2, 61)), _mm_srli_epi64(w2, 6));
  x0 = _mm_add_epi64(_mm_add_epi64(x0, s0), _mm_add_epi64(w7, s1));
  store_k512(wk, u, x0);
}

OZM_SSSE3 void sha1_ssse3(uint32_t *state, const uint8_t *data, size_t num_blocks) {
  sha1_body(state, data, num_blocks);
}

OZM_AVX void sha1_avx(uint32_t *state, const uint8_t *data, size_t num_blocks) {
  sha1_body(state, data, num_blocks);
}

// An odd last block is scheduled twice (both halves from the same input, so
// nothing past the input is read) and its second copy's rounds skipped. The
// first block's rounds run beside both schedules; the second's find theirs
// made.
OZM_AVX2 void sha1_avx2(uint32_t *state, const uint8_t *data, size_t num_blocks) {
  alignas(64) uint32_t wks[2][80];
  uint32_t *const wk0 = wks[0], *const wk1 = wks[1];
  const __m256i bswap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2,
                                         1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  while (num_blocks > 0) {
    const bool pair = num_blocks >= 2;
    const uint8_t *p1 = pair ? data + 64 : data;
    __m256i x[4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++) {
      const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * i));
      const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p1 + 16 * i));
      x[i] = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), bswap);
      store2(wk0, wk1, 4 * i, x[i]);
    }
    sha1_step2(x, wk0, wk1, 16);
    {
      uint32_t *const wk = wk0;
#define SHA1_STEP2(u) sha1_step2(x, wk0, wk1, u)
      SHA1_ROUNDS_SCHEDULING(state, SHA1_STEP2);
#undef SHA1_STEP2
    }
    if (pair) {
      uint32_t *const wk = wk1;
      SHA1_ROUNDS_SCHEDULING(state, SHA1_NO_STEP);
    }
    data += pair ? 128 : 64;
    num_blocks -= pair ? 2 : 1;
  }
  mem_secure_zero(wks, sizeof(wks));
  _mm256_zeroupper();
}

OZM_SSSE3 void sha256_ssse3(uint32_t *state, const uint8_t *data, size_t num_blocks) {
  sha256_body(state, data, num_blocks);
}

OZM_AVX void sha256_avx(uint32_t *state, const uint8_t *data, size_t num_blocks) {
  sha256_body(state, data, num_blocks);
}

OZM_AVX void sha512_avx(uint64_t *state, const uint8_t *data, size_t num_blocks) {
  alignas(64) uint64_t wk[80];
  const __m128i bswap = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  while (num_blocks--) {
    __m128i x[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++) {
      x[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * i)),
                              bswap);
      store_k512(wk, 2 * i, x[i]);
    }
    sha2_block<Sha512Traits, 80, 2>(state, wk, x);
    data += 128;
  }
  mem_secure_zero(wk, sizeof(wk));
}

}  // namespace

void sha1_block_ssse3(uint32_t *state, const uint8_t *data, size_t num_blocks) {
  sha1_ssse3(state, data, num_blocks);
}
void sha1_block_avx(uint32_t *state, const uint8_t *data, size_t num_blocks) {
  sha1_avx(state, data, num_blocks);
}
void sha1_block_avx2(uint32_t *state, const uint8_t *data, size_t num_blocks) {
  sha1_avx2(state, data, num_blocks);
}
void sha256_block_ssse3(uint32_t *state, const uint8_t *data, size_t num_blocks) {
  sha256_ssse3(state, data, num_blocks);
}
void sha256_block_avx(uint32_t *state, const uint8_t *data, size_t num_blocks) {
  sha256_avx(state, data, num_blocks);
}
void sha512_block_avx(uint64_t *state, const uint8_t *data, size_t num_blocks) {
  sha512_avx(state, data, num_blocks);
}

}  // namespace ozm_lc
