// The ChaCha20 quarter round on eight blocks at once, one 32-bit lane each
// (not installed): rotations by 16 and 8 as byte shuffles, by 12 and 7 as
// shift-and-OR.
#ifndef OZM_LC_CRYPTO_CHACHA_AVX2_QUARTER_H
#define OZM_LC_CRYPTO_CHACHA_AVX2_QUARTER_H

#include <immintrin.h>

namespace ozm_lc {

__attribute__((target("avx2"))) inline __m256i chacha_rot16_x8(__m256i v) {
  const __m256i m = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0,
                                     1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
  return _mm256_shuffle_epi8(v, m);
}
__attribute__((target("avx2"))) inline __m256i chacha_rot8_x8(__m256i v) {
  const __m256i m = _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14, 3, 0, 1,
                                     2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14);
  return _mm256_shuffle_epi8(v, m);
}
__attribute__((target("avx2"))) inline __m256i chacha_rotl_x8(__m256i v, int n) {
  return _mm256_or_si256(_mm256_slli_epi32(v, n), _mm256_srli_epi32(v, 32 - n));
}
__attribute__((target("avx2"))) inline void chacha_quarter_x8(__m256i &a, __m256i &b, __m256i &c,
                                                              __m256i &d) {
  a = _mm256_add_epi32(a, b);
  d = chacha_rot16_x8(_mm256_xor_si256(d, a));
  c = _mm256_add_epi32(c, d);
  b = chacha_rotl_x8(_mm256_xor_si256(b, c), 12);
  a = _mm256_add_epi32(a, b);
  d = chacha_rot8_x8(_mm256_xor_si256(d, a));
  c = _mm256_add_epi32(c, d);
  b = chacha_rotl_x8(_mm256_xor_si256(b, c), 7);
}

}  // namespace ozm_lc

#endif  // OZM_LC_CRYPTO_CHACHA_AVX2_QUARTER_H
