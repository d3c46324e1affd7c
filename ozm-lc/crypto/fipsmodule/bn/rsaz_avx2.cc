// The 1024-bit constant-time exponentiation on AVX2: 36 digits of 29 bits,
// one per 64-bit lane, multiplied four lanes at a time with 32-by-32-bit
// vector products and carried only at the end of each product.
//
// Constant time: every loop count is fixed (36 steps, |count| passes, 9
// table rows of 32 entries), no branch or address depends on a digit, k0, an
// exponent bit or a table index, and the gather reads the whole table. The
// harness runs these kernels under valgrind, which has AVX2 but hides ADX.

#include <immintrin.h>
#include <string.h>

#include "fipsmodule/bn/internal.h"
#include "fipsmodule/bn/rsaz_avx2.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/mem.h"

#define OZM_LC_AVX2_TARGET __attribute__((target("avx2")))

namespace ozm_lc {

namespace {

constexpr uint64_t kMask29 = (uint64_t{1} << 29) - 1;
constexpr int kDigits = 36;

// The number 1 and 2^80 in the redundant form.
alignas(32) const uint64_t kRsazOne[RSAZ1024_WORDS] = {1};
alignas(32) const uint64_t kRsazTwoPow80[RSAZ1024_WORDS] = {0, 0, uint64_t{1} << 22};

// One carry pass over |n| vectors, all lanes at once: each digit keeps its
// low 29 bits and takes the high part of the digit below. The top digit's
// high part is dropped (zero for every value the kernels hold there).
OZM_LC_AVX2_TARGET inline __attribute__((always_inline)) void carry_pass(__m256i *v, int n) {
  const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(kMask29));
  __m256i prev = _mm256_setzero_si256();
  for (int i = 0; i < n; i++) {
    const __m256i hi = _mm256_srli_epi64(v[i], 29);
    const __m256i rot = _mm256_permute4x64_epi64(hi, 0x93);  // lanes 3, 0, 1, 2
    const __m256i in = _mm256_blend_epi32(rot, prev, 0x03);
    v[i] = _mm256_add_epi64(_mm256_and_si256(v[i], mask), in);
    prev = rot;
  }
}

template <int S>
OZM_LC_AVX2_TARGET inline __attribute__((always_inline)) uint64_t lane(__m256i v) {
  return static_cast<uint64_t>(_mm256_extract_epi64(v, S));
}

// Step j = 4g + S: acc += a * b_j, then y clears digit j and acc += m * y.
// The accumulator stays in place (digit d in lane d % 4 of vector d / 4);
// the operands are read shifted by S lanes from their padded copies.
template <int S>
OZM_LC_AVX2_TARGET inline __attribute__((always_inline)) void mul_step(__m256i *acc, int g,
                                                                       const uint64_t *ap,
                                                                       const uint64_t *mp,
                                                                       uint64_t bj, uint64_t k0,
                                                                       uint64_t &carry) {
  const __m256i vb = _mm256_set1_epi64x(static_cast<long long>(bj));
#pragma GCC unroll 10
  for (int v = 0; v < 10; v++) {
    const __m256i av = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(ap + 4 - S + 4 * v));
    acc[g + v] = _mm256_add_epi64(acc[g + v], _mm256_mul_epu32(av, vb));
  }
  uint64_t t = lane<S>(acc[g]) + carry;
  const uint64_t y = (t * k0) & kMask29;
  t += mp[4] * y;
  carry = t >> 29;
  const __m256i vy = _mm256_set1_epi64x(static_cast<long long>(y));
#pragma GCC unroll 10
  for (int v = 0; v < 10; v++) {
    const __m256i mv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(mp + 4 - S + 4 * v));
    acc[g + v] = _mm256_add_epi64(acc[g + v], _mm256_mul_epu32(mv, vy));
  }
}

// Products in a lane: at most 36 of a*b and 36 of m*y, each below 2^58.01,
// which could pass 2^64; the carry pass after step 19 splits them into at
// most 40 and 32.
OZM_LC_AVX2_TARGET void mont_mul_core(uint64_t *ret, const uint64_t *a, const uint64_t *b,
                                      const uint64_t *m, uint64_t k0) {
  // Four zero words below each copy, eight above: the shifted reads stay
  // inside, and a, b or m may be ret or cross a page without harm.
  alignas(32) uint64_t ap[48] = {}, mp[48] = {}, bd[kDigits];
  for (int i = 0; i < kDigits; i++) {
    ap[4 + i] = a[i];
    mp[4 + i] = m[i];
    bd[i] = b[i];
  }
  k0 &= kMask29;
  __m256i acc[18];
  for (auto &v : acc) v = _mm256_setzero_si256();
  uint64_t carry = 0;
#pragma GCC unroll 9
  for (int g = 0; g < 9; g++) {
    mul_step<0>(acc, g, ap, mp, bd[4 * g], k0, carry);
    mul_step<1>(acc, g, ap, mp, bd[4 * g + 1], k0, carry);
    mul_step<2>(acc, g, ap, mp, bd[4 * g + 2], k0, carry);
    mul_step<3>(acc, g, ap, mp, bd[4 * g + 3], k0, carry);
    if (g == 4) carry_pass(acc + 5, 13);
  }
  __m256i *r = acc + 9;  // digits 36 to 71: the quotient by R'
  r[0] = _mm256_add_epi64(r[0], _mm256_set_epi64x(0, 0, 0, static_cast<long long>(carry)));
  carry_pass(r, 9);
  carry_pass(r, 9);
  for (int v = 0; v < 9; v++) _mm256_storeu_si256(reinterpret_cast<__m256i *>(ret + 4 * v), r[v]);
  mem_secure_zero(ap, sizeof(ap));
  mem_secure_zero(bd, sizeof(bd));
}

}  // namespace

void rsaz_avx2_mont_mul(uint64_t *ret, const uint64_t *a, const uint64_t *b, const uint64_t *m,
                        uint64_t k0) {
  mont_mul_core(ret, a, b, m, k0);
}

void rsaz_avx2_mont_sqr(uint64_t *ret, const uint64_t *a, const uint64_t *m, uint64_t k0,
                        int count) {
  const uint64_t *in = a;
  for (int i = 0; i < count; i++) {
    mont_mul_core(ret, in, in, m, k0);
    in = ret;
  }
}

void rsaz_avx2_to_digits(uint64_t *red, const uint64_t *norm) {
  for (int i = 0; i < kDigits; i++) {
    const int bit = 29 * i, w = bit / 64, off = bit % 64;
    uint64_t v = norm[w] >> off;
    if (off > 35 && w + 1 < 16) v |= norm[w + 1] << (64 - off);
    red[i] = v & kMask29;
  }
  for (size_t i = kDigits; i < RSAZ1024_WORDS; i++) red[i] = 0;
}

uint64_t rsaz_avx2_to_words(uint64_t *norm, const uint64_t *red) {
  bn_dword acc = 0;
  int i = 0;
  for (int w = 0; w < 16; w++) {
    for (; i < kDigits && 29 * i < 64 * (w + 1); i++) {
      acc += static_cast<bn_dword>(red[i]) << (29 * i - 64 * w);
    }
    norm[w] = static_cast<uint64_t>(acc);
    acc >>= 64;
  }
  return static_cast<uint64_t>(acc);
}

OZM_LC_AVX2_TARGET void rsaz_avx2_table_store5(uint8_t *table, const uint64_t *val, int power) {
  const __m256i low_halves = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  for (int r = 0; r < 9; r++) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(val + 4 * r));
    const __m256i packed = _mm256_permutevar8x32_epi32(v, low_halves);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(table + 512 * r + 16 * power),
                     _mm256_castsi256_si128(packed));
  }
}

OZM_LC_AVX2_TARGET void rsaz_avx2_table_gather5(uint64_t *val, const uint8_t *table, int power) {
  // Mask p covers entries 2p and 2p + 1, all ones in the half whose entry is
  // |power|.
  __m256i masks[16];
  const __m256i want = _mm256_set1_epi32(power);
  for (int p = 0; p < 16; p++) {
    const __m256i idx =
        _mm256_setr_epi32(2 * p, 2 * p, 2 * p, 2 * p, 2 * p + 1, 2 * p + 1, 2 * p + 1, 2 * p + 1);
    masks[p] = _mm256_cmpeq_epi32(idx, want);
  }
  for (int r = 0; r < 9; r++) {
    __m256i acc = _mm256_setzero_si256();
    for (int p = 0; p < 16; p++) {
      const __m256i v =
          _mm256_load_si256(reinterpret_cast<const __m256i *>(table + 512 * r + 32 * p));
      acc = _mm256_or_si256(acc, _mm256_and_si256(v, masks[p]));
    }
    const __m128i folded =
        _mm_or_si128(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(val + 4 * r), _mm256_cvtepu32_epi64(folded));
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(val + 36), _mm256_setzero_si256());
}

int bn_rsaz_1024_usable(void) {
  return cpu_has_avx2() && !(cpu_has_bmi1() && cpu_has_bmi2() && cpu_has_adx());
}

void bn_rsaz_1024_mod_exp(BN_ULONG *result, const BN_ULONG *base, const BN_ULONG *exponent,
                          const BN_ULONG *m, const BN_ULONG *rr, BN_ULONG k0, uint8_t *storage) {
  BN_CHECK(reinterpret_cast<uintptr_t>(storage) % 64 == 0);
  uint64_t *slots = reinterpret_cast<uint64_t *>(storage);
  uint64_t *mod, *res, *b;
  // The modulus must not cross a page: it takes the third slot when the
  // first would.
  if ((reinterpret_cast<uintptr_t>(storage) % 4096) + 320 >= 4096) {
    res = slots;
    b = slots + RSAZ1024_WORDS;
    mod = slots + 2 * RSAZ1024_WORDS;
  } else {
    mod = slots;
    res = slots + RSAZ1024_WORDS;
    b = slots + 2 * RSAZ1024_WORDS;
  }
  uint8_t *table = storage + 960;
  uint64_t *r2 = reinterpret_cast<uint64_t *>(table);
  rsaz_avx2_to_digits(mod, m);
  rsaz_avx2_to_digits(b, base);
  rsaz_avx2_to_digits(r2, rr);
  // rr = 2^2048; two products by R' = 2^1044 and one by 2^80 give R'^2.
  rsaz_avx2_mont_mul(r2, r2, r2, mod, k0);
  rsaz_avx2_mont_mul(r2, r2, kRsazTwoPow80, mod, k0);
  rsaz_avx2_mont_mul(res, r2, kRsazOne, mod, k0);
  rsaz_avx2_mont_mul(b, b, r2, mod, k0);
  rsaz_avx2_table_store5(table, res, 0);
  rsaz_avx2_table_store5(table, b, 1);
  rsaz_avx2_mont_sqr(res, b, mod, k0, 1);
  rsaz_avx2_table_store5(table, res, 2);
  for (int i = 4; i < 32; i *= 2) {
    rsaz_avx2_mont_sqr(res, res, mod, k0, 1);
    rsaz_avx2_table_store5(table, res, i);
  }
  for (int i = 3; i < 32; i += 2) {
    rsaz_avx2_table_gather5(res, table, i - 1);
    rsaz_avx2_mont_mul(res, res, b, mod, k0);
    rsaz_avx2_table_store5(table, res, i);
    for (int j = 2 * i; j < 32; j *= 2) {
      rsaz_avx2_mont_sqr(res, res, mod, k0, 1);
      rsaz_avx2_table_store5(table, res, j);
    }
  }
  const uint8_t *e = reinterpret_cast<const uint8_t *>(exponent);
  rsaz_avx2_table_gather5(res, table, e[127] >> 3);
  for (int index = 1014; index >= 4; index -= 5) {
    rsaz_avx2_mont_sqr(res, res, mod, k0, 5);
    const int v = e[index / 8] | (e[index / 8 + 1] << 8);
    rsaz_avx2_table_gather5(b, table, (v >> (index % 8)) & 31);
    rsaz_avx2_mont_mul(res, res, b, mod, k0);
  }
  rsaz_avx2_mont_sqr(res, res, mod, k0, 4);
  rsaz_avx2_table_gather5(b, table, e[0] & 15);
  rsaz_avx2_mont_mul(res, res, b, mod, k0);
  rsaz_avx2_mont_mul(res, res, kRsazOne, mod, k0);
  rsaz_avx2_to_words(result, res);
  BN_ULONG scratch[16];
  bn_words_reduce_once_inplace(result, 0, m, scratch, 16);
  mem_secure_zero(scratch, sizeof(scratch));
  mem_secure_zero(storage, 5568);
}

}  // namespace ozm_lc
