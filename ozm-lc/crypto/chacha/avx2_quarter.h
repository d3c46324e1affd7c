// The ChaCha20 quarter round on eight blocks at once, one 32-bit lane each
// (not installed): rotations by 16 and 8 as byte shuffles, by 12 and 7 as
// shift-and-OR.
#ifndef OZM_LC_CRYPTO_CHACHA_AVX2_QUARTER_H
#define OZM_LC_CRYPTO_CHACHA_AVX2_QUARTER_H

#include <immintrin.h>
#include <stdint.h>

namespace ozm_lc {

// Provides the AVX2 steps of the ChaCha quarter round, in which each register holds the same state
// word of eight blocks. chacha_quarter_x8 builds one quarter round from the intrinsic helpers,
// while chacha_quarter_pair_x8 runs two in inline assembly with shuffle masks from memory. Both
// update their arguments in place and need a processor with AVX2, as the target attribute enables
// the instructions without testing for them.
__attribute__((target("avx2"))) inline __m256i chacha_rot16_x8(__m256i v) {
  const __m256i m = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0,
                                     1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
  return _mm256_shuffle_epi8(v, m);
}
// Byte 3 of each lane moves to byte 0 and the others go up one place, which is a left rotation by
// 8: 0x11223344 becomes 0x22334411.
__attribute__((target("avx2"))) inline __m256i chacha_rot8_x8(__m256i v) {
  const __m256i m = _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14, 3, 0, 1,
                                     2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14);
  return _mm256_shuffle_epi8(v, m);
}
// |n| must lie between 1 and 31; at 0 the right shift by 32 would still happen to clear the lane,
// but no caller needs it.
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

// Two independent quarter rounds, (a, b, c, d) and (e, f, g, h), in a fixed
// interleaved order: left to itself the compiler serialises and spills the
// eight-block state, which costs the eight-block kernels about a tenth of
// their speed.
alignas(32) static const uint8_t kChachaRot16x8[32] = {2, 3,  0,  1,  6,  7, 4,  5,  10, 11, 8,
                                                       9, 14, 15, 12, 13, 2, 3,  0,  1,  6,  7,
                                                       4, 5,  10, 11, 8,  9, 14, 15, 12, 13};
// The same byte order as the mask in chacha_rot8_x8, written twice because vpshufb works within
// each 128-bit half.
alignas(32) static const uint8_t kChachaRot8x8[32] = {3,  0,  1,  2,  7,  4,  5,  6,  11, 8, 9,
                                                      10, 15, 12, 13, 14, 3,  0,  1,  2,  7, 4,
                                                      5,  6,  11, 8,  9,  10, 15, 12, 13, 14};

// Half of a quarter round for both sets: add, xor, rotate by shuffle, add, xor, rotate by shifts.
// |left| and |right| must add up to 32, and the shifted-down copies go to t and u before b and f
// are shifted in place. Operands are in AT&T order, destination last.
#define OZM_CHACHA_HALF_PAIR(rot, left, right) \
  "vpaddd %[b], %[a], %[a]\n\t"                \
  "vpaddd %[f], %[e], %[e]\n\t"                \
  "vpxor %[a], %[d], %[d]\n\t"                 \
  "vpxor %[e], %[h], %[h]\n\t"                 \
  "vpshufb %[" rot                             \
  "], %[d], %[d]\n\t"                          \
  "vpshufb %[" rot                             \
  "], %[h], %[h]\n\t"                          \
  "vpaddd %[d], %[c], %[c]\n\t"                \
  "vpaddd %[h], %[g], %[g]\n\t"                \
  "vpxor %[c], %[b], %[b]\n\t"                 \
  "vpxor %[g], %[f], %[f]\n\t"                 \
  "vpsrld $" right                             \
  ", %[b], %[t]\n\t"                           \
  "vpsrld $" right                             \
  ", %[f], %[u]\n\t"                           \
  "vpslld $" left                              \
  ", %[b], %[b]\n\t"                           \
  "vpslld $" left                              \
  ", %[f], %[f]\n\t"                           \
  "vpor %[t], %[b], %[b]\n\t"                  \
  "vpor %[u], %[f], %[f]\n\t"

__attribute__((target("avx2"), always_inline)) inline void chacha_quarter_pair_x8(
    __m256i &a, __m256i &b, __m256i &c, __m256i &d, __m256i &e, __m256i &f, __m256i &g,
    __m256i &h) {
  __m256i t, u;
  // Rotations 16 and 12 come first, then 8 and 7. t and u are early-clobber outputs because they
  // are written while other operands are still to be read.
  __asm__(OZM_CHACHA_HALF_PAIR("r16", "12", "20") OZM_CHACHA_HALF_PAIR("r8", "7", "25")
          : [a] "+x"(a), [b] "+x"(b), [c] "+x"(c), [d] "+x"(d), [e] "+x"(e), [f] "+x"(f),
            [g] "+x"(g), [h] "+x"(h), [t] "=&x"(t), [u] "=&x"(u)
          : [r16] "m"(kChachaRot16x8), [r8] "m"(kChachaRot8x8));
}

#undef OZM_CHACHA_HALF_PAIR

}  // namespace ozm_lc

#endif  // OZM_LC_CRYPTO_CHACHA_AVX2_QUARTER_H
