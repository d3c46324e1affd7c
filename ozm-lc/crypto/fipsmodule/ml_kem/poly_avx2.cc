// AVX2 forms of the NTT, its inverse and the base multiplication. Each lane
// runs the portable code's 16-bit operations in the same order (Montgomery
// products as high-half differences, the same Barrett rounding), so every
// coefficient they write equals the portable one, not just modulo q.

#include <immintrin.h>

#include "internal.h"

#define MLKEM_AVX2 __attribute__((target("avx2")))

namespace ozm_lc {

namespace {

constexpr int16_t kQinv = -3327;  // q^-1 mod 2^16

constexpr int bitrev7(int i) {
  int r = 0;
  for (int b = 0; b < 7; b++) r |= ((i >> b) & 1) << (6 - b);
  return r;
}

constexpr int16_t zeta(int i) {
  int64_t z = 1;
  for (int e = 0; e < bitrev7(i); e++) z = z * 17 % MLKEM_Q;
  z = z * 65536 % MLKEM_Q;
  if (z > MLKEM_Q / 2) z -= MLKEM_Q;
  return static_cast<int16_t>(z);
}

constexpr int16_t times_qinv(int16_t z) {
  return static_cast<int16_t>(static_cast<uint16_t>(z * kQinv));
}

// Which block of layer 4 + s a coefficient slot of the 32-coefficient chunk
// c belongs to, in the arrangement the shuffles below give the lower halves.
constexpr int block_of(int s, int c, int slot) {
  switch (s) {
    case 0:  // 32-coefficient blocks: the chunk is one
      return c;
    case 1:  // 16: (A.lo, B.lo)
      return 2 * c + slot / 8;
    case 2: {  // 8: unpacklo_epi64 of A and B
      const int order[4] = {0, 2, 1, 3};
      return 4 * c + order[slot / 4];
    }
    default: {  // 4: the dwords reordered, then unpacklo_epi64
      const int order[8] = {0, 1, 4, 5, 2, 3, 6, 7};
      return 8 * c + order[slot / 2];
    }
  }
}

// Zetas per slot for layers 4 to 7, forward (block b of layer L takes
// zeta 2^(L-1) + b) and inverse (2^L - 1 - b), with their q^-1 multiples.
struct ChunkZetas {
  int16_t fwd[4][8][16], fwd_q[4][8][16], inv[4][8][16], inv_q[4][8][16];
  constexpr ChunkZetas() : fwd(), fwd_q(), inv(), inv_q() {
    for (int s = 0; s < 4; s++) {
      int layer = 4 + s;
      for (int c = 0; c < 8; c++) {
        for (int slot = 0; slot < 16; slot++) {
          int b = block_of(s, c, slot);
          fwd[s][c][slot] = zeta((1 << (layer - 1)) + b);
          fwd_q[s][c][slot] = times_qinv(fwd[s][c][slot]);
          inv[s][c][slot] = zeta((1 << layer) - 1 - b);
          inv_q[s][c][slot] = times_qinv(inv[s][c][slot]);
        }
      }
    }
  }
};
constexpr ChunkZetas kChunkZetas;

MLKEM_AVX2 inline __m256i load(const int16_t *p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
MLKEM_AVX2 inline void store(int16_t *p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

// a * b * 2^-16 mod q as the portable Montgomery reduction gives it; bq is
// b * q^-1 mod 2^16.
MLKEM_AVX2 inline __m256i fqmul(__m256i a, __m256i b, __m256i bq) {
  const __m256i q = _mm256_set1_epi16(MLKEM_Q);
  __m256i hi = _mm256_mulhi_epi16(a, b);
  __m256i t = _mm256_mullo_epi16(a, bq);
  return _mm256_sub_epi16(hi, _mm256_mulhi_epi16(t, q));
}

// (20159 a + 2^25) >> 26 is ((20159 a) >> 16 + 2^9) >> 10.
MLKEM_AVX2 inline __m256i barrett(__m256i a) {
  __m256i t = _mm256_mulhi_epi16(a, _mm256_set1_epi16(20159));
  t = _mm256_srai_epi16(_mm256_add_epi16(t, _mm256_set1_epi16(512)), 10);
  return _mm256_sub_epi16(a, _mm256_mullo_epi16(t, _mm256_set1_epi16(MLKEM_Q)));
}

MLKEM_AVX2 inline void fwd_butterfly(__m256i &x, __m256i &y, __m256i z, __m256i zq) {
  __m256i t = fqmul(y, z, zq);
  y = _mm256_sub_epi16(x, t);
  x = _mm256_add_epi16(x, t);
}

MLKEM_AVX2 inline void inv_butterfly(__m256i &x, __m256i &y, __m256i z, __m256i zq) {
  __m256i t = x;
  x = barrett(_mm256_add_epi16(t, y));
  y = fqmul(_mm256_sub_epi16(y, t), z, zq);
}

// The arrangements of a chunk (A = its first 16 coefficients, B = the rest)
// that put the lower halves of the blocks of layers 5, 6 and 7 in x and the
// upper halves in y; each is its own way back.
MLKEM_AVX2 inline void split5(__m256i a, __m256i b, __m256i &x, __m256i &y) {
  x = _mm256_permute2x128_si256(a, b, 0x20);
  y = _mm256_permute2x128_si256(a, b, 0x31);
}
MLKEM_AVX2 inline void split6(__m256i a, __m256i b, __m256i &x, __m256i &y) {
  x = _mm256_unpacklo_epi64(a, b);
  y = _mm256_unpackhi_epi64(a, b);
}
MLKEM_AVX2 inline void split7(__m256i a, __m256i b, __m256i &x, __m256i &y) {
  a = _mm256_shuffle_epi32(a, 0xD8);
  b = _mm256_shuffle_epi32(b, 0xD8);
  x = _mm256_unpacklo_epi64(a, b);
  y = _mm256_unpackhi_epi64(a, b);
}
MLKEM_AVX2 inline void join7(__m256i x, __m256i y, __m256i &a, __m256i &b) {
  a = _mm256_shuffle_epi32(_mm256_unpacklo_epi64(x, y), 0xD8);
  b = _mm256_shuffle_epi32(_mm256_unpackhi_epi64(x, y), 0xD8);
}

MLKEM_AVX2 inline void wide_layer_fwd(int16_t r[256], int layer) {
  int len = 256 >> layer, k = 1 << (layer - 1);
  for (int start = 0; start < 256; start += 2 * len, k++) {
    __m256i z = _mm256_set1_epi16(mlkem_zetas[k]);
    __m256i zq = _mm256_set1_epi16(times_qinv(mlkem_zetas[k]));
    for (int j = start; j < start + len; j += 16) {
      __m256i x = load(r + j), y = load(r + j + len);
      fwd_butterfly(x, y, z, zq);
      store(r + j, x);
      store(r + j + len, y);
    }
  }
}

MLKEM_AVX2 inline void wide_layer_inv(int16_t r[256], int layer) {
  int len = 256 >> layer, k = (1 << layer) - 1;
  for (int start = 0; start < 256; start += 2 * len, k--) {
    __m256i z = _mm256_set1_epi16(mlkem_zetas[k]);
    __m256i zq = _mm256_set1_epi16(times_qinv(mlkem_zetas[k]));
    for (int j = start; j < start + len; j += 16) {
      __m256i x = load(r + j), y = load(r + j + len);
      inv_butterfly(x, y, z, zq);
      store(r + j, x);
      store(r + j + len, y);
    }
  }
}

MLKEM_AVX2 inline __m256i zv(const int16_t (&t)[4][8][16], int s, int c) {
  return load(t[s][c]);
}

// Montgomery reduction of eight 32-bit sums, as the portable code does it.
MLKEM_AVX2 inline __m256i mont_reduce32(__m256i a) {
  __m256i u = _mm256_mullo_epi32(a, _mm256_set1_epi32(kQinv));
  __m256i t = _mm256_srai_epi32(_mm256_slli_epi32(u, 16), 16);
  __m256i d = _mm256_sub_epi32(a, _mm256_mullo_epi32(t, _mm256_set1_epi32(MLKEM_Q)));
  return _mm256_srai_epi32(d, 16);
}

// For each 8-bit mask of accepted candidates, the byte shuffle that moves
// their 16-bit words, in order, to the front.
struct CompactTable {
  uint8_t idx[256][16];
  constexpr CompactTable() : idx() {
    for (int m = 0; m < 256; m++) {
      int k = 0;
      for (int i = 0; i < 8; i++) {
        if ((m >> i) & 1) {
          idx[m][2 * k] = static_cast<uint8_t>(2 * i);
          idx[m][2 * k + 1] = static_cast<uint8_t>(2 * i + 1);
          k++;
        }
      }
      for (; k < 8; k++) idx[m][2 * k] = idx[m][2 * k + 1] = 0x80;
    }
  }
};
constexpr CompactTable kCompact;

}  // namespace

MLKEM_AVX2 void mlkem_poly_ntt_avx2(int16_t r[256]) {
  wide_layer_fwd(r, 1);
  wide_layer_fwd(r, 2);
  wide_layer_fwd(r, 3);
  const ChunkZetas &zt = kChunkZetas;
  for (int c = 0; c < 8; c++) {
    __m256i a = load(r + 32 * c), b = load(r + 32 * c + 16), x, y;
    fwd_butterfly(a, b, zv(zt.fwd, 0, c), zv(zt.fwd_q, 0, c));
    split5(a, b, x, y);
    fwd_butterfly(x, y, zv(zt.fwd, 1, c), zv(zt.fwd_q, 1, c));
    split5(x, y, a, b);
    split6(a, b, x, y);
    fwd_butterfly(x, y, zv(zt.fwd, 2, c), zv(zt.fwd_q, 2, c));
    split6(x, y, a, b);
    split7(a, b, x, y);
    fwd_butterfly(x, y, zv(zt.fwd, 3, c), zv(zt.fwd_q, 3, c));
    join7(x, y, a, b);
    store(r + 32 * c, a);
    store(r + 32 * c + 16, b);
  }
  _mm256_zeroupper();
}

MLKEM_AVX2 void mlkem_poly_invntt_tomont_avx2(int16_t r[256]) {
  const ChunkZetas &zt = kChunkZetas;
  const __m256i f = _mm256_set1_epi16(1441), fq = _mm256_set1_epi16(times_qinv(1441));
  for (int c = 0; c < 8; c++) {
    __m256i a = fqmul(load(r + 32 * c), f, fq), b = fqmul(load(r + 32 * c + 16), f, fq), x, y;
    split7(a, b, x, y);
    inv_butterfly(x, y, zv(zt.inv, 3, c), zv(zt.inv_q, 3, c));
    join7(x, y, a, b);
    split6(a, b, x, y);
    inv_butterfly(x, y, zv(zt.inv, 2, c), zv(zt.inv_q, 2, c));
    split6(x, y, a, b);
    split5(a, b, x, y);
    inv_butterfly(x, y, zv(zt.inv, 1, c), zv(zt.inv_q, 1, c));
    split5(x, y, a, b);
    inv_butterfly(a, b, zv(zt.inv, 0, c), zv(zt.inv_q, 0, c));
    store(r + 32 * c, a);
    store(r + 32 * c + 16, b);
  }
  wide_layer_inv(r, 3);
  wide_layer_inv(r, 2);
  wide_layer_inv(r, 1);
  _mm256_zeroupper();
}

// Sixteen coefficients (eight pairs) at a time: the pair (a0, a1) times
// (b0, a1's cached zeta product) and (b1, b0) in one multiply-add each, in
// 32 bits, then reduced and interleaved back.
MLKEM_AVX2 void mlkem_polyvec_basemul_acc_avx2(int16_t r[256], const int16_t *a, const int16_t *b,
                                               const int16_t *b_cache, int k) {
  for (int i = 0; i < 128; i += 8) {
    __m256i t0 = _mm256_setzero_si256(), t1 = _mm256_setzero_si256();
    for (int p = 0; p < k; p++) {
      __m256i av = load(a + 256 * p + 2 * i), bv = load(b + 256 * p + 2 * i);
      __m256i cv = _mm256_cvtepi16_epi32(
          _mm_loadu_si128(reinterpret_cast<const __m128i *>(b_cache + 128 * p + i)));
      __m256i b0c = _mm256_blend_epi16(bv, _mm256_slli_epi32(cv, 16), 0xAA);
      __m256i b1b0 = _mm256_or_si256(_mm256_srli_epi32(bv, 16), _mm256_slli_epi32(bv, 16));
      t0 = _mm256_add_epi32(t0, _mm256_madd_epi16(av, b0c));
      t1 = _mm256_add_epi32(t1, _mm256_madd_epi16(av, b1b0));
    }
    __m256i lo = _mm256_and_si256(mont_reduce32(t0), _mm256_set1_epi32(0xFFFF));
    __m256i hi = _mm256_slli_epi32(mont_reduce32(t1), 16);
    store(r + 2 * i, _mm256_or_si256(lo, hi));
  }
  _mm256_zeroupper();
}

// Canonical coefficients: Barrett's remainder, plus q where it is negative
// (a mask from the sign, no branch).
MLKEM_AVX2 void mlkem_poly_reduce_avx2(int16_t r[256]) {
  const __m256i q = _mm256_set1_epi16(MLKEM_Q);
  for (int i = 0; i < 256; i += 16) {
    __m256i a = barrett(load(r + i));
    store(r + i, _mm256_add_epi16(a, _mm256_and_si256(_mm256_srai_epi16(a, 15), q)));
  }
  _mm256_zeroupper();
}

// Coefficient n comes from nibble n % 2 of byte n / 2 once each byte's bit
// pairs are summed: its low two bits minus its high two.
MLKEM_AVX2 void mlkem_poly_cbd2_avx2(int16_t r[256], const uint8_t buf[128]) {
  const __m128i m55 = _mm_set1_epi8(0x55), m0f = _mm_set1_epi8(0x0F), m03 = _mm_set1_epi8(3);
  for (int i = 0; i < 8; i++) {
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + 16 * i));
    __m128i d = _mm_add_epi8(_mm_and_si128(b, m55), _mm_and_si128(_mm_srli_epi16(b, 1), m55));
    __m128i lo = _mm_and_si128(d, m0f), hi = _mm_and_si128(_mm_srli_epi16(d, 4), m0f);
    __m128i n0 = _mm_unpacklo_epi8(lo, hi), n1 = _mm_unpackhi_epi8(lo, hi);
    n0 = _mm_sub_epi8(_mm_and_si128(n0, m03), _mm_srli_epi16(_mm_andnot_si128(m03, n0), 2));
    n1 = _mm_sub_epi8(_mm_and_si128(n1, m03), _mm_srli_epi16(_mm_andnot_si128(m03, n1), 2));
    store(r + 32 * i, _mm256_cvtepi8_epi16(n0));
    store(r + 32 * i + 16, _mm256_cvtepi8_epi16(n1));
  }
  _mm256_zeroupper();
}

// Sixteen 12-bit candidates from each 24 bytes, kept in order while the
// whole chunk fits; the portable loop takes the rest from where this stops.
// The seed and so the matrix are public: branching on them is fine.
MLKEM_AVX2 unsigned mlkem_rej_uniform_avx2(int16_t *r, unsigned target, unsigned count,
                                           const uint8_t *buf, size_t buflen) {
  // Each lane's twelve bytes as eight (low, high) byte pairs: 3m, 3m + 1
  // for candidate 2m, 3m + 1, 3m + 2 for 2m + 1 (the second lane starts at
  // byte 12 of the chunk, offset 4 of the bytes it holds).
  const __m256i spread = _mm256_setr_epi8(0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11, 4, 5,
                                          5, 6, 7, 8, 8, 9, 10, 11, 11, 12, 13, 14, 14, 15);
  const __m256i low12 = _mm256_set1_epi16(0x0FFF), q = _mm256_set1_epi16(MLKEM_Q);
  size_t pos = 0;
  while (count + 16 <= target && pos + 32 <= buflen) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(buf + pos));
    v = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(v, 0x94), spread);
    v = _mm256_blend_epi16(_mm256_and_si256(v, low12), _mm256_srli_epi16(v, 4), 0xAA);
    __m256i good = _mm256_cmpgt_epi16(q, v);
    unsigned mask = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_packs_epi16(good, _mm256_setzero_si256())));
    unsigned m0 = mask & 0xFF, m1 = (mask >> 16) & 0xFF;
    __m128i lo = _mm256_castsi256_si128(v), hi = _mm256_extracti128_si256(v, 1);
    lo = _mm_shuffle_epi8(lo, _mm_loadu_si128(reinterpret_cast<const __m128i *>(kCompact.idx[m0])));
    hi = _mm_shuffle_epi8(hi, _mm_loadu_si128(reinterpret_cast<const __m128i *>(kCompact.idx[m1])));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(r + count), lo);
    count += static_cast<unsigned>(__builtin_popcount(m0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(r + count), hi);
    count += static_cast<unsigned>(__builtin_popcount(m1));
    pos += 24;
  }
  _mm256_zeroupper();
  return mlkem_rej_uniform_portable(r, target, count, buf + pos, buflen - pos);
}

}  // namespace ozm_lc
