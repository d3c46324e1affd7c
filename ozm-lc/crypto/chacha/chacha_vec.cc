// ChaCha20 vector kernels: one block in four SSSE3 rows, four blocks
// word-sliced in SSSE3 registers, and eight blocks word-sliced in AVX2
// registers. Each enables its instruction set per function, so the library
// stays baseline x86-64; the choice among them is chacha20_kernel_for's.

#include <immintrin.h>
#include <string.h>

#include "chacha/avx2_quarter.h"
#include "chacha/internal.h"

namespace ozm_lc {

namespace {

// Produces ChaCha20 key stream with SIMD registers and XORs it into the data. The wide routines
// handle only whole groups, report the bytes done and advance the counter through a pointer; the
// exported kernels chain them from widest to narrowest, each starting at the offset and counter
// the previous one left. one_way comes last because it alone accepts a partial block. The exported
// functions do not test the processor, so a caller must have chosen one it supports.
#define OZM_SSSE3 __attribute__((target("ssse3")))
#define OZM_AVX2 __attribute__((target("avx2")))

// A rotation by 16 swaps the two halves of each 32-bit lane, which one byte shuffle does in place
// of two shifts and an OR.
OZM_SSSE3 inline __m128i rot16_128(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
}
OZM_SSSE3 inline __m128i rot8_128(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14));
}
OZM_SSSE3 inline __m128i rotl_128(__m128i v, int n) {
  return _mm_or_si128(_mm_slli_epi32(v, n), _mm_srli_epi32(v, 32 - n));
}

// Does four quarter rounds at once, one per lane. one_way passes rows of a single block, four_way
// passes one word of four blocks, and the arithmetic is the same.
OZM_SSSE3 inline void quarter_128(__m128i &a, __m128i &b, __m128i &c, __m128i &d) {
  a = _mm_add_epi32(a, b);
  d = rot16_128(_mm_xor_si128(d, a));
  c = _mm_add_epi32(c, d);
  b = rotl_128(_mm_xor_si128(b, c), 12);
  a = _mm_add_epi32(a, b);
  d = rot8_128(_mm_xor_si128(d, a));
  c = _mm_add_epi32(c, d);
  b = rotl_128(_mm_xor_si128(b, c), 7);
}

const uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

// One block at a time, the state as four rows.
OZM_SSSE3 void one_way(uint8_t *out, const uint8_t *in, size_t len, const uint32_t key[8],
                       uint32_t counter, const uint32_t nonce[3]) {
  const __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(kSigma));
  const __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key));
  const __m128i s2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key + 4));
  __m128i s3 = _mm_setr_epi32(static_cast<int>(counter), static_cast<int>(nonce[0]),
                              static_cast<int>(nonce[1]), static_cast<int>(nonce[2]));
  // Only lane 0, the block counter, is incremented; lane additions do not carry, so the nonce
  // words beside it stay fixed.
  const __m128i one = _mm_setr_epi32(1, 0, 0, 0);
  while (len > 0) {
    __m128i a = s0, b = s1, c = s2, d = s3;
    for (int i = 0; i < 10; i++) {
      quarter_128(a, b, c, d);
      // Turns the rows by one, two and three lanes so that the diagonals line up as columns: lane
      // 0 then holds words 0, 5, 10 and 15. The second set of shuffles reverses this, and has to,
      // since the next pass and the final addition expect the original order.
      b = _mm_shuffle_epi32(b, 0x39);
      c = _mm_shuffle_epi32(c, 0x4e);
      d = _mm_shuffle_epi32(d, 0x93);
      quarter_128(a, b, c, d);
      b = _mm_shuffle_epi32(b, 0x93);
      c = _mm_shuffle_epi32(c, 0x4e);
      d = _mm_shuffle_epi32(d, 0x39);
    }
    // The starting rows are added before |s3| is stepped, so each block is finished with its own
    // counter.
    __m128i ks[4] = {_mm_add_epi32(a, s0), _mm_add_epi32(b, s1), _mm_add_epi32(c, s2),
                     _mm_add_epi32(d, s3)};
    if (len >= 64) {
      for (int i = 0; i < 4; i++) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * i), _mm_xor_si128(x, ks[i]));
      }
      in += 64;
      out += 64;
      len -= 64;
    } else {
      uint8_t buf[64];
      // Building the whole block in a buffer keeps the last step from reading or writing past
      // |len| bytes.
      memcpy(buf, ks, 64);
      for (size_t i = 0; i < len; i++) out[i] = in[i] ^ buf[i];
      memset(buf, 0, sizeof(buf));
      len = 0;
    }
    s3 = _mm_add_epi32(s3, one);
  }
}

// Turns four registers of one word each into four of one block each. With a = a0..a3 and so on, t0
// is a0 b0 a1 b1 and t1 is c0 d0 c1 d1, so the new a is a0 b0 c0 d0 and the new b is a1 b1 c1 d1.
OZM_SSSE3 inline void transpose4(__m128i &a, __m128i &b, __m128i &c, __m128i &d) {
  __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
  __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(t0, t1);
  b = _mm_unpackhi_epi64(t0, t1);
  c = _mm_unpacklo_epi64(t2, t3);
  d = _mm_unpackhi_epi64(t2, t3);
}

// Four blocks at once, each register one state word of the four blocks.
// Whole groups of 256 bytes; answers the bytes done.
OZM_SSSE3 size_t four_way(uint8_t *out, const uint8_t *in, size_t len, const uint32_t key[8],
                          uint32_t *counter, const uint32_t nonce[3]) {
  size_t done = 0;
  __m128i init[16];
  for (int i = 0; i < 4; i++) init[i] = _mm_set1_epi32(static_cast<int>(kSigma[i]));
  for (int i = 0; i < 8; i++) init[4 + i] = _mm_set1_epi32(static_cast<int>(key[i]));
  for (int i = 0; i < 3; i++) init[13 + i] = _mm_set1_epi32(static_cast<int>(nonce[i]));
  while (len - done >= 256) {
    // Lanes 0 to 3 get consecutive counters, rebuilt for each group from |*counter|; the other
    // fifteen words are the same in every block and are set once.
    init[12] =
        _mm_add_epi32(_mm_set1_epi32(static_cast<int>(*counter)), _mm_setr_epi32(0, 1, 2, 3));
    __m128i x[16];
    memcpy(x, init, sizeof(x));
    for (int i = 0; i < 10; i++) {
      // Four column calls, then four diagonal ones. No lane shuffles are needed, since picking
      // other registers selects the diagonal.
      quarter_128(x[0], x[4], x[8], x[12]);
      quarter_128(x[1], x[5], x[9], x[13]);
      quarter_128(x[2], x[6], x[10], x[14]);
      quarter_128(x[3], x[7], x[11], x[15]);
      quarter_128(x[0], x[5], x[10], x[15]);
      quarter_128(x[1], x[6], x[11], x[12]);
      quarter_128(x[2], x[7], x[8], x[13]);
      quarter_128(x[3], x[4], x[9], x[14]);
    }
    for (int i = 0; i < 16; i++) x[i] = _mm_add_epi32(x[i], init[i]);
    for (int g = 0; g < 4; g++) {
      // The key stream is still sliced by word here and has to be regrouped before it can meet the
      // data.
      transpose4(x[4 * g], x[4 * g + 1], x[4 * g + 2], x[4 * g + 3]);
      for (int blk = 0; blk < 4; blk++) {
        // After the transpose, x[4 * g + blk] holds words 4g to 4g + 3 of block |blk|, which is
        // bytes 16g to 16g + 15 of that block. For g = 1 and blk = 2 the offset is 128 + 16 = 144.
        const size_t at = done + 64 * blk + 16 * g;
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + at));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + at), _mm_xor_si128(v, x[4 * g + blk]));
      }
    }
    // Bytes and counter advance together, 256 bytes for four blocks, so the caller can carry on
    // from both.
    done += 256;
    *counter += 4;
  }
  return done;
}

// Eight blocks at once; whole groups of 512 bytes; answers the bytes done.
// The state lives in sixteen named values, never in an array, so that the
// compiler can keep it in registers.
#define OZM_QR2(a, b, c, d, e, f, g, h) \
  chacha_quarter_pair_x8(x##a, x##b, x##c, x##d, x##e, x##f, x##g, x##h)
OZM_AVX2 size_t eight_way(uint8_t *out, const uint8_t *in, size_t len, const uint32_t key[8],
                          uint32_t *counter, const uint32_t nonce[3]) {
  size_t done = 0;
  __m256i init[16];
  for (int i = 0; i < 4; i++) init[i] = _mm256_set1_epi32(static_cast<int>(kSigma[i]));
  for (int i = 0; i < 8; i++) init[4 + i] = _mm256_set1_epi32(static_cast<int>(key[i]));
  for (int i = 0; i < 3; i++) init[13 + i] = _mm256_set1_epi32(static_cast<int>(nonce[i]));
  while (len - done >= 512) {
    // Eight consecutive counters, one per lane, in the order the blocks are written out below.
    init[12] = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(*counter)),
                                _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    __m256i x0 = init[0], x1 = init[1], x2 = init[2], x3 = init[3];
    __m256i x4 = init[4], x5 = init[5], x6 = init[6], x7 = init[7];
    __m256i x8 = init[8], x9 = init[9], x10 = init[10], x11 = init[11];
    __m256i x12 = init[12], x13 = init[13], x14 = init[14], x15 = init[15];
    for (int i = 0; i < 10; i++) {
      // The first two lines cover the four columns and the next two the four diagonals. The
      // quarter rounds within each half touch separate words, which is what lets them be paired.
      OZM_QR2(0, 4, 8, 12, 1, 5, 9, 13);
      OZM_QR2(2, 6, 10, 14, 3, 7, 11, 15);
      OZM_QR2(0, 5, 10, 15, 1, 6, 11, 12);
      OZM_QR2(2, 7, 8, 13, 3, 4, 9, 14);
    }
    // The values go back into an array only after the rounds, so that the addition and regrouping
    // can use loops.
    __m256i x[16] = {x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15};
    for (int i = 0; i < 16; i++) x[i] = _mm256_add_epi32(x[i], init[i]);
    for (int g = 0; g < 4; g++) {
      __m256i &a = x[4 * g], &b = x[4 * g + 1], &c = x[4 * g + 2], &d = x[4 * g + 3];
      // Within each 128-bit half: row k holds words 4g..4g+3 of block k
      // (low half) and of block k + 4 (high half).
      __m256i t0 = _mm256_unpacklo_epi32(a, b), t1 = _mm256_unpacklo_epi32(c, d);
      __m256i t2 = _mm256_unpackhi_epi32(a, b), t3 = _mm256_unpackhi_epi32(c, d);
      __m256i r[4] = {_mm256_unpacklo_epi64(t0, t1), _mm256_unpackhi_epi64(t0, t1),
                      _mm256_unpacklo_epi64(t2, t3), _mm256_unpackhi_epi64(t2, t3)};
      for (int blk = 0; blk < 4; blk++) {
        // The AVX2 unpack instructions do not cross the 128-bit halves, so each row serves two
        // blocks four apart, and their outputs lie 4 * 64 = 256 bytes apart.
        const size_t lo = done + 64 * blk + 16 * g, hi = lo + 256;
        __m128i vl = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + lo));
        __m128i vh = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + hi));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + lo),
                         _mm_xor_si128(vl, _mm256_castsi256_si128(r[blk])));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + hi),
                         _mm_xor_si128(vh, _mm256_extracti128_si256(r[blk], 1)));
      }
    }
    done += 512;
    *counter += 8;
  }
  // Clears the upper register halves, because the SSSE3 routines run next and mixing the two can
  // be slow on some processors.
  _mm256_zeroupper();
  return done;
}
#undef OZM_QR2

}  // namespace

void chacha20_ctr32_ssse3(uint8_t *out, const uint8_t *in, size_t len, const uint32_t key[8],
                          const uint32_t counter_and_nonce[4]) {
  one_way(out, in, len, key, counter_and_nonce[0], counter_and_nonce + 1);
}

void chacha20_ctr32_ssse3_4x(uint8_t *out, const uint8_t *in, size_t len, const uint32_t key[8],
                             const uint32_t counter_and_nonce[4]) {
  uint32_t counter = counter_and_nonce[0];
  // A length under 256 makes four_way return 0 with the counter unchanged, and one_way then does
  // all the work.
  size_t done = four_way(out, in, len, key, &counter, counter_and_nonce + 1);
  one_way(out + done, in + done, len - done, key, counter, counter_and_nonce + 1);
}

void chacha20_ctr32_avx2(uint8_t *out, const uint8_t *in, size_t len, const uint32_t key[8],
                         const uint32_t counter_and_nonce[4]) {
  uint32_t counter = counter_and_nonce[0];
  // For 800 bytes, eight_way does 512 and adds 8 to the counter, four_way does 256 and adds 4, and
  // one_way finishes the last 32 from a partial block.
  size_t done = eight_way(out, in, len, key, &counter, counter_and_nonce + 1);
  done += four_way(out + done, in + done, len - done, key, &counter, counter_and_nonce + 1);
  one_way(out + done, in + done, len - done, key, counter, counter_and_nonce + 1);
}

}  // namespace ozm_lc
