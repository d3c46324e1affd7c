// Almost-Montgomery products in 52-bit digits on AVX-512 IFMA, single and
// dual, and the dual read from the 32-entry power table.
//
// A value is digits of 52 bits, one per 64-bit word, four to a 256-bit
// vector, and R' = 2^(52 * digits). Lanes collect the low and high halves of
// the products lazily; one exact carry pass ends each product.
//
// Constant time: loop counts depend on the size alone, no branch or address
// depends on a digit, k0 or a table index, and the gather reads every entry
// in full. Valgrind runs no AVX-512, so this rests on that straight-line
// shape rather than on the harness.

#include <immintrin.h>

#include "fipsmodule/bn/internal.h"
#include "fipsmodule/bn/rsaz_avx512.h"

#define OZM_LC_IFMA_TARGET \
  __attribute__((target("avx512f,avx512dq,avx512ifma,avx512bw,avx512vl,bmi2")))
#define OZM_LC_IFMA_INLINE inline __attribute__((always_inline))

namespace ozm_lc {

namespace {

constexpr uint64_t kDigitMask = (uint64_t{1} << 52) - 1;

// Lanes 1 and up of |r| + |s| hold digits 1 and up; digit 0 lives in
// |low|, exact, so the chain from one multiplier y to the next runs through
// scalar code and not through the vector lanes. Lane 0 is not kept up to
// date. Where the registers allow (both halves of the 20-digit form), the
// m*y terms go to |s| apart from the a*b terms in |r|, which halves the
// chain of dependent multiply-adds through each register.
template <int NV>
struct Accumulator {
  static constexpr bool kSplit = NV <= 5;
  __m256i r[NV];
  __m256i s[kSplit ? NV : 1];
  uint64_t low;
};

// One digit-serial step: acc = (acc + a*b_i + m*y) / 2^52, y clearing digit 0.
template <int NV>
OZM_LC_IFMA_TARGET OZM_LC_IFMA_INLINE void amm_step(Accumulator<NV> &acc, const uint64_t *a,
                                                    const uint64_t *m, uint64_t bi, uint64_t k0) {
  constexpr bool split = Accumulator<NV>::kSplit;
  __m256i lane1 = acc.r[0];
  if constexpr (split) lane1 = _mm256_add_epi64(lane1, acc.s[0]);
  const uint64_t next = static_cast<uint64_t>(_mm_extract_epi64(_mm256_castsi256_si128(lane1), 1));
  bn_dword s = static_cast<bn_dword>(a[0]) * bi + acc.low;
  const uint64_t y = (static_cast<uint64_t>(s) * k0) & kDigitMask;
  s += static_cast<bn_dword>(m[0]) * y;
  // Digit 1 of the sum, less its lane's stale part, becomes the new digit 0.
  acc.low = next + ((a[1] * bi) & kDigitMask) + ((m[1] * y) & kDigitMask) +
            static_cast<uint64_t>(s >> 52);
  const __m256i vb = _mm256_set1_epi64x(static_cast<long long>(bi));
  const __m256i vy = _mm256_set1_epi64x(static_cast<long long>(y));
  const __m256i zero = _mm256_setzero_si256();
#pragma GCC unroll 16
  for (int v = 0; v < NV; v++) {
    const __m256i av = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + 4 * v));
    const __m256i mv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(m + 4 * v));
    acc.r[v] = _mm256_madd52lo_epu64(acc.r[v], av, vb);
    if constexpr (split) {
      acc.s[v] = _mm256_madd52lo_epu64(acc.s[v], mv, vy);
    } else {
      acc.r[v] = _mm256_madd52lo_epu64(acc.r[v], mv, vy);
    }
  }
#pragma GCC unroll 16
  for (int v = 0; v < NV - 1; v++) {
    acc.r[v] = _mm256_alignr_epi64(acc.r[v + 1], acc.r[v], 1);
    if constexpr (split) acc.s[v] = _mm256_alignr_epi64(acc.s[v + 1], acc.s[v], 1);
  }
  acc.r[NV - 1] = _mm256_alignr_epi64(zero, acc.r[NV - 1], 1);
  if constexpr (split) acc.s[NV - 1] = _mm256_alignr_epi64(zero, acc.s[NV - 1], 1);
#pragma GCC unroll 16
  for (int v = 0; v < NV; v++) {
    const __m256i av = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + 4 * v));
    const __m256i mv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(m + 4 * v));
    acc.r[v] = _mm256_madd52hi_epu64(acc.r[v], av, vb);
    if constexpr (split) {
      acc.s[v] = _mm256_madd52hi_epu64(acc.s[v], mv, vy);
    } else {
      acc.r[v] = _mm256_madd52hi_epu64(acc.r[v], mv, vy);
    }
  }
}

template <int NV>
OZM_LC_IFMA_TARGET OZM_LC_IFMA_INLINE void acc_clear(Accumulator<NV> &acc) {
#pragma GCC unroll 16
  for (int v = 0; v < NV; v++) acc.r[v] = _mm256_setzero_si256();
#pragma GCC unroll 16
  for (int v = 0; v < (Accumulator<NV>::kSplit ? NV : 1); v++) acc.s[v] = _mm256_setzero_si256();
  acc.low = 0;
}

// Every digit below 2^52 and the value exact modulo R'; lanes from |digits|
// up stay zero.
template <int NV, int D>
OZM_LC_IFMA_TARGET OZM_LC_IFMA_INLINE void normalize_store(uint64_t *res, Accumulator<NV> &acc) {
  const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(kDigitMask));
  if constexpr (Accumulator<NV>::kSplit) {
#pragma GCC unroll 16
    for (int v = 0; v < NV; v++) acc.r[v] = _mm256_add_epi64(acc.r[v], acc.s[v]);
  }
  acc.r[0] = _mm256_mask_set1_epi64(acc.r[0], 1, static_cast<long long>(acc.low));
  __m256i hi[NV];
#pragma GCC unroll 16
  for (int v = 0; v < NV; v++) {
    hi[v] = _mm256_srli_epi64(acc.r[v], 52);
    acc.r[v] = _mm256_and_si256(acc.r[v], mask);
  }
  acc.r[0] = _mm256_add_epi64(acc.r[0], _mm256_alignr_epi64(hi[0], _mm256_setzero_si256(), 3));
  for (int v = 1; v < NV; v++) {
    acc.r[v] = _mm256_add_epi64(acc.r[v], _mm256_alignr_epi64(hi[v], hi[v - 1], 3));
  }
  // Digits are now below 2^53: only single carries are left. Those above
  // 2^52 - 1 make one, those equal to it pass an incoming one on.
  uint64_t generate = 0, propagate = 0;
#pragma GCC unroll 16
  for (int v = 0; v < NV; v++) {
    generate |= static_cast<uint64_t>(_mm256_cmpgt_epu64_mask(acc.r[v], mask)) << (4 * v);
    propagate |= static_cast<uint64_t>(_mm256_cmpeq_epu64_mask(acc.r[v], mask)) << (4 * v);
  }
  const uint64_t in_range = (uint64_t{1} << D) - 1;
  const uint64_t receives = (((generate << 1) + propagate) ^ propagate) & in_range;
#pragma GCC unroll 16
  for (int v = 0; v < NV; v++) {
    const __mmask8 k = static_cast<__mmask8>((receives >> (4 * v)) & 0xf);
    // d + 1 modulo 2^52 as d - (2^52 - 1), then back to 52 bits.
    acc.r[v] = _mm256_and_si256(_mm256_mask_sub_epi64(acc.r[v], k, acc.r[v], mask), mask);
  }
  constexpr int kTopLanes = D - 4 * (NV - 1);
  acc.r[NV - 1] =
      _mm256_maskz_mov_epi64(static_cast<__mmask8>((1u << kTopLanes) - 1), acc.r[NV - 1]);
#pragma GCC unroll 16
  for (int v = 0; v < NV; v++) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(res + 4 * v), acc.r[v]);
  }
}

template <int NV, int D>
OZM_LC_IFMA_TARGET void amm52(uint64_t *res, const uint64_t *a, const uint64_t *b,
                              const uint64_t *m, uint64_t k0) {
  Accumulator<NV> acc;
  acc_clear(acc);
  for (int i = 0; i < D; i++) amm_step<NV>(acc, a, m, b[i], k0);
  normalize_store<NV, D>(res, acc);
}

// Both halves share each pass; their chains are independent, so each fills
// the other's latency.
template <int NV, int D>
OZM_LC_IFMA_TARGET void amm52_x2(uint64_t *res, const uint64_t *a, const uint64_t *b,
                                 const uint64_t *m, const uint64_t *k0) {
  constexpr int W = 4 * NV;
  Accumulator<NV> acc1, acc2;
  acc_clear(acc1);
  acc_clear(acc2);
  const uint64_t k0_1 = k0[0], k0_2 = k0[1];
  for (int i = 0; i < D; i++) {
    const uint64_t b1 = b[i], b2 = b[W + i];
    amm_step<NV>(acc1, a, m, b1, k0_1);
    amm_step<NV>(acc2, a + W, m + W, b2, k0_2);
  }
  normalize_store<NV, D>(res, acc1);
  normalize_store<NV, D>(res + W, acc2);
}

template <int NV>
OZM_LC_IFMA_TARGET void gather52_x2(uint64_t *out, const uint64_t *table, uint64_t idx1,
                                    uint64_t idx2) {
  constexpr int W = 4 * NV;
  __m256i first[NV], second[NV];
#pragma GCC unroll 16
  for (int v = 0; v < NV; v++) {
    first[v] = _mm256_setzero_si256();
    second[v] = _mm256_setzero_si256();
  }
  const __m256i want1 = _mm256_set1_epi64x(static_cast<long long>(idx1));
  const __m256i want2 = _mm256_set1_epi64x(static_cast<long long>(idx2));
  const __m256i one = _mm256_set1_epi64x(1);
  __m256i entry = _mm256_setzero_si256();
  for (int e = 0; e < 32; e++) {
    const __mmask8 k1 = _mm256_cmpeq_epi64_mask(entry, want1);
    const __mmask8 k2 = _mm256_cmpeq_epi64_mask(entry, want2);
    const uint64_t *row = table + 2 * W * e;
#pragma GCC unroll 16
    for (int v = 0; v < NV; v++) {
      const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + 4 * v));
      const __m256i x2 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + W + 4 * v));
      first[v] = _mm256_mask_mov_epi64(first[v], k1, x1);
      second[v] = _mm256_mask_mov_epi64(second[v], k2, x2);
    }
    entry = _mm256_add_epi64(entry, one);
  }
#pragma GCC unroll 16
  for (int v = 0; v < NV; v++) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 4 * v), first[v]);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + W + 4 * v), second[v]);
  }
}

template <int NV, int D>
OZM_LC_IFMA_TARGET void normalize_in_place(uint64_t *digits) {
  Accumulator<NV> acc;
#pragma GCC unroll 16
  for (int v = 0; v < NV; v++) {
    acc.r[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(digits + 4 * v));
  }
#pragma GCC unroll 16
  for (int v = 0; v < (Accumulator<NV>::kSplit ? NV : 1); v++) acc.s[v] = _mm256_setzero_si256();
  acc.low = digits[0];
  normalize_store<NV, D>(digits, acc);
}

}  // namespace

void rsaz_normalize52(uint64_t *digits, int bits) {
  if (bits == 1024) normalize_in_place<5, 20>(digits);
  if (bits == 1536) normalize_in_place<8, 30>(digits);
  if (bits == 2048) normalize_in_place<10, 40>(digits);
}

void rsaz_mont_mul52_20(uint64_t *res, const uint64_t *a, const uint64_t *b, const uint64_t *m,
                        uint64_t k0) {
  amm52<5, 20>(res, a, b, m, k0);
}
void rsaz_mont_mul52_30(uint64_t *res, const uint64_t *a, const uint64_t *b, const uint64_t *m,
                        uint64_t k0) {
  amm52<8, 30>(res, a, b, m, k0);
}
void rsaz_mont_mul52_40(uint64_t *res, const uint64_t *a, const uint64_t *b, const uint64_t *m,
                        uint64_t k0) {
  amm52<10, 40>(res, a, b, m, k0);
}

void rsaz_mont_mul52_20_x2(uint64_t *res, const uint64_t *a, const uint64_t *b, const uint64_t *m,
                           const uint64_t *k0) {
  amm52_x2<5, 20>(res, a, b, m, k0);
}
void rsaz_mont_mul52_30_x2(uint64_t *res, const uint64_t *a, const uint64_t *b, const uint64_t *m,
                           const uint64_t *k0) {
  amm52_x2<8, 30>(res, a, b, m, k0);
}
void rsaz_mont_mul52_40_x2(uint64_t *res, const uint64_t *a, const uint64_t *b, const uint64_t *m,
                           const uint64_t *k0) {
  amm52_x2<10, 40>(res, a, b, m, k0);
}

void rsaz_gather52_20_x2(uint64_t *out, const uint64_t *table, uint64_t idx1, uint64_t idx2) {
  gather52_x2<5>(out, table, idx1, idx2);
}
void rsaz_gather52_30_x2(uint64_t *out, const uint64_t *table, uint64_t idx1, uint64_t idx2) {
  gather52_x2<8>(out, table, idx1, idx2);
}
void rsaz_gather52_40_x2(uint64_t *out, const uint64_t *table, uint64_t idx1, uint64_t idx2) {
  gather52_x2<10>(out, table, idx1, idx2);
}

}  // namespace ozm_lc
