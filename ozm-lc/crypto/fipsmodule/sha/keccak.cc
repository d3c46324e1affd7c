// The Keccak-f[1600] permutation and the lane layer of the sponge.
//
// The permutation keeps six lanes complemented between rounds (the
// lane-complementing transform), which turns most of chi's NOTs into plain
// AND/OR forms, and computes two rounds per step, from the state into a
// scratch array and back, so the state is never copied.

#include <assert.h>
#include <immintrin.h>
#include <string.h>

#include "../dispatch.h"
#include "ozm_lc/constant_time.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/sha3.h"

namespace ozm_lc {

namespace {

// One constant per round, indexed by the round number. Only lane 0 of a round's output takes it.
const uint64_t iotas[24] = {
    0x0000000000000001, 0x0000000000008082, 0x800000000000808a, 0x8000000080008000,
    0x000000000000808b, 0x0000000080000001, 0x8000000080008081, 0x8000000000008009,
    0x000000000000008a, 0x0000000000000088, 0x0000000080008009, 0x000000008000000a,
    0x000000008000808b, 0x800000000000008b, 0x8000000000008089, 0x8000000000008003,
    0x8000000000008002, 0x8000000000000080, 0x000000000000800a, 0x800000008000000a,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008};

// Flat positions of the lanes held complemented between rounds: (1, 0),
// (2, 0), (3, 1), (2, 2), (2, 3) and (0, 4).
const int kComplemented[6] = {1, 2, 8, 12, 17, 20};

// Four states side by side, one 64-bit lane of each per vector element.
typedef unsigned long long U64x4 __attribute__((vector_size(32)));

// The scalar and vector overloads share one name so that round_inline can be written once for both
// lane types.
inline __attribute__((always_inline)) uint64_t rotl_lane(uint64_t v, int shift) {
  return rotl_u64(v, shift);
}
// The vector forms are only ever inlined into the AVX2 body, so no vector
// crosses a call. GCC reports the ABI change at the end of the file, so the
// suppression runs to there.
#pragma GCC diagnostic ignored "-Wpsabi"

inline __attribute__((always_inline)) U64x4 rotl_lane(U64x4 v, int shift) {
  // |shift| must stay within 1 to 63, because a shift of 0 would make the right shift 64 bits
  // wide, which is undefined. The offsets in round_inline run from 1 to 62, and lane 0, which does
  // not rotate, skips the call.
  return (v << shift) | (v >> (64 - shift));
}

// One round from |src| into |dst| (flat lane order 5y + x): theta, rho and pi
// folded into the reads, chi in the pattern that keeps the complemented
// lanes consistent, iota. |Lane| is one state's word or four states' vector.
template <typename Lane>
inline __attribute__((always_inline)) void round_inline(Lane *__restrict dst,
                                                        const Lane *__restrict src, size_t index) {
  // Column parities for theta. Columns 0, 1 and 3 hold one complemented lane each and column 2
  // holds three, so c0 to c3 come out complemented and c4 plain. The choice of AND and OR below
  // depends on exactly this.
  Lane c0 = src[0] ^ src[5] ^ src[10] ^ src[15] ^ src[20];
  Lane c1 = src[1] ^ src[6] ^ src[11] ^ src[16] ^ src[21];
  Lane c2 = src[2] ^ src[7] ^ src[12] ^ src[17] ^ src[22];
  Lane c3 = src[3] ^ src[8] ^ src[13] ^ src[18] ^ src[23];
  Lane c4 = src[4] ^ src[9] ^ src[14] ^ src[19] ^ src[24];
  // Each column takes the parity of the column before it and that of the column after it rotated
  // by one. The complements cancel in d1, d2 and d4 but remain in d0 and d3.
  Lane d0 = c4 ^ rotl_lane(c1, 1);
  Lane d1 = c0 ^ rotl_lane(c2, 1);
  Lane d2 = c1 ^ rotl_lane(c3, 1);
  Lane d3 = c2 ^ rotl_lane(c4, 1);
  Lane d4 = c3 ^ rotl_lane(c0, 1);
  // In bXY, X is the lane's place in the output row and Y is the row. Pi sends source (x, y) to
  // (y, 2x + 3y) mod 5: src[10] is (0, 2), which lands at (2, 1) and so becomes b21.
  Lane b00 = (src[0] ^ d0);
  Lane b10 = rotl_lane(src[6] ^ d1, 44);
  Lane b20 = rotl_lane(src[12] ^ d2, 43);
  Lane b30 = rotl_lane(src[18] ^ d3, 21);
  Lane b40 = rotl_lane(src[24] ^ d4, 14);
  // Here b00, b20 and b30 are complemented while b10 and b40 are plain. With true values B, b10 |
  // b20 is ~(~B1 & B2), and its NOT cancels the one in b00, so dst[0] comes out plain. In dst[1]
  // one NOT survives, which is right because lane 1 is kept complemented. Changing a single
  // operator or ~ breaks this balance for the next round.
  dst[0] = b00 ^ (b10 | b20) ^ iotas[index];
  dst[1] = b10 ^ (~b20 | b30);
  dst[2] = b20 ^ (b30 & b40);
  dst[3] = b30 ^ (b40 | b00);
  dst[4] = b40 ^ (b00 & b10);
  Lane b01 = rotl_lane(src[3] ^ d3, 28);
  Lane b11 = rotl_lane(src[9] ^ d4, 20);
  Lane b21 = rotl_lane(src[10] ^ d0, 3);
  Lane b31 = rotl_lane(src[16] ^ d1, 45);
  Lane b41 = rotl_lane(src[22] ^ d2, 61);
  dst[5] = b01 ^ (b11 | b21);
  dst[6] = b11 ^ (b21 & b31);
  dst[7] = b21 ^ (b31 | ~b41);
  dst[8] = b31 ^ (b41 | b01);
  dst[9] = b41 ^ (b01 & b11);
  Lane b02 = rotl_lane(src[1] ^ d1, 1);
  Lane b12 = rotl_lane(src[7] ^ d2, 6);
  Lane b22 = rotl_lane(src[13] ^ d3, 25);
  Lane b32 = rotl_lane(src[19] ^ d4, 8);
  Lane b42 = rotl_lane(src[20] ^ d0, 18);
  dst[10] = b02 ^ (b12 | b22);
  dst[11] = b12 ^ (b22 & b32);
  dst[12] = b22 ^ (~b32 & b42);
  dst[13] = b32 ^ ~(b42 | b02);
  dst[14] = b42 ^ (b02 & b12);
  Lane b03 = rotl_lane(src[4] ^ d4, 27);
  Lane b13 = rotl_lane(src[5] ^ d0, 36);
  Lane b23 = rotl_lane(src[11] ^ d1, 10);
  Lane b33 = rotl_lane(src[17] ^ d2, 15);
  Lane b43 = rotl_lane(src[23] ^ d3, 56);
  dst[15] = b03 ^ (b13 & b23);
  dst[16] = b13 ^ (b23 | b33);
  dst[17] = b23 ^ (~b33 | b43);
  dst[18] = b33 ^ ~(b43 & b03);
  dst[19] = b43 ^ (b03 | b13);
  Lane b04 = rotl_lane(src[2] ^ d2, 62);
  Lane b14 = rotl_lane(src[8] ^ d3, 55);
  Lane b24 = rotl_lane(src[14] ^ d4, 39);
  Lane b34 = rotl_lane(src[15] ^ d0, 41);
  Lane b44 = rotl_lane(src[21] ^ d1, 2);
  dst[20] = b04 ^ (~b14 & b24);
  dst[21] = b14 ^ ~(b24 | b34);
  dst[22] = b24 ^ (b34 & b44);
  dst[23] = b34 ^ (b44 | b04);
  dst[24] = b44 ^ (b04 & b14);
}

}  // namespace

// Both arrays are in the complemented form: the caller inverts the kComplemented lanes before the
// first round and again after the last. |dst| and |src| must not overlap, since output lanes are
// written while source lanes are still to be read.
void keccak_round(uint64_t dst[25], const uint64_t src[25], size_t index) {
  assert(index < 24);
  round_inline(dst, src, index);
}

void keccak1600_permute(uint64_t A[5][5]) {
  uint64_t *s = &A[0][0];
  uint64_t t[25];
  for (int i : kComplemented) s[i] = ~s[i];
  for (size_t i = 0; i < 24; i += 2) {
    // Even rounds write to |t| and odd rounds write back to |s|. As 24 is even, the final result
    // is already in the caller's state.
    round_inline(t, s, i);
    round_inline(s, t, i + 1);
  }
  // Inverting the same six lanes again returns the state to its ordinary form, which the XOR and
  // extract functions work on.
  for (int i : kComplemented) s[i] = ~s[i];
}

// Lanes are filled from the front in little-endian order, and those past |len| keep their value,
// so the capacity part of the state is not touched. A partial lane is not accepted; callers pad to
// a whole block first.
void keccak1600_xor_block(uint64_t A[5][5], const uint8_t *data, size_t len) {
  assert(len <= OZM_SHA3_MAX_BLOCKSIZE && len % 8 == 0);
  uint64_t *s = &A[0][0];
  for (size_t i = 0; i < len / 8; i++) s[i] ^= load_u64_le(data + 8 * i);
}

void keccak1600_extract(const uint64_t A[5][5], uint8_t *out, size_t len) {
  assert(len <= OZM_SHA3_MAX_BLOCKSIZE);
  const uint64_t *s = &A[0][0];
  size_t i = 0;
  for (; i < len / 8; i++) store_u64_le(out + 8 * i, s[i]);
  // A digest may end inside a lane. For 28 bytes the loop stores three lanes, and the first four
  // bytes of the fourth are copied through |last| so that nothing is written past |out| + 28.
  if (len % 8 != 0) {
    uint8_t last[8];
    store_u64_le(last, s[i]);
    memcpy(out + 8 * i, last, len % 8);
  }
}

// Absorbs whole blocks only and returns how many bytes are left, which the caller must keep. With
// a rate of 136 and 300 bytes, two blocks go in and 28 is returned. |rate| must not be 0, or the
// loop would not end.
size_t keccak1600_absorb(uint64_t A[5][5], const uint8_t *data, size_t len, size_t rate) {
  assert(rate < 200 && rate % 8 == 0);
  while (len >= rate) {
    keccak1600_xor_block(A, data, rate);
    keccak1600_permute(A);
    data += rate;
    len -= rate;
  }
  return len;
}

// |permute_first| is 0 straight after the padded block was absorbed, as that already permuted the
// state, and nonzero to continue an earlier squeeze. Later blocks are always preceded by a
// permutation. The unread rest of a short last block is not kept, so a caller that wants to resume
// must ask for whole blocks.
void keccak1600_squeeze(uint64_t A[5][5], uint8_t *out, size_t len, size_t rate,
                        int permute_first) {
  assert(rate < 200 && rate % 8 == 0);
  while (len != 0) {
    if (permute_first) keccak1600_permute(A);
    size_t n = len < rate ? len : rate;
    keccak1600_extract(A, out, n);
    out += n;
    len -= n;
    permute_first = 1;
  }
}

void keccak1600_permute_x4_portable(KeccakStateX4 *state) {
  for (auto &lanes : state->A) keccak1600_permute(lanes);
}

namespace {

// Words i..i+3 of the four states become four vectors, word-major; the same
// shuffle turns them back.
__attribute__((target("avx2"))) inline void transpose4(__m256i &r0, __m256i &r1, __m256i &r2,
                                                       __m256i &r3) {
  // The unpacks pair words of neighbouring states and the permutes join the 128-bit halves. If r0
  // to r3 hold words 0 to 3 of states a to d, t0 is a0 b0 a2 b2 and t2 is c0 d0 c2 d2; selector
  // 0x20 joins their low halves into a0 b0 c0 d0, and 0x31 their high halves into a2 b2 c2 d2.
  __m256i t0 = _mm256_unpacklo_epi64(r0, r1), t1 = _mm256_unpackhi_epi64(r0, r1);
  __m256i t2 = _mm256_unpacklo_epi64(r2, r3), t3 = _mm256_unpackhi_epi64(r2, r3);
  r0 = _mm256_permute2x128_si256(t0, t2, 0x20);
  r1 = _mm256_permute2x128_si256(t1, t3, 0x20);
  r2 = _mm256_permute2x128_si256(t0, t2, 0x31);
  r3 = _mm256_permute2x128_si256(t1, t3, 0x31);
}

}  // namespace

__attribute__((target("avx2"))) void keccak1600_permute_x4_avx2(KeccakStateX4 *state) {
  uint64_t *a0 = &state->A[0][0][0], *a1 = &state->A[1][0][0], *a2 = &state->A[2][0][0],
           *a3 = &state->A[3][0][0];
  U64x4 s[25], t[25];
  // Six transposes cover lanes 0 to 23. Lane 24 does not fill a group of four, so it is gathered
  // and scattered one element at a time.
  for (int i = 0; i < 24; i += 4) {
    __m256i r0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a0 + i));
    __m256i r1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a1 + i));
    __m256i r2 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a2 + i));
    __m256i r3 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a3 + i));
    transpose4(r0, r1, r2, r3);
    s[i] = reinterpret_cast<U64x4>(r0);
    s[i + 1] = reinterpret_cast<U64x4>(r1);
    s[i + 2] = reinterpret_cast<U64x4>(r2);
    s[i + 3] = reinterpret_cast<U64x4>(r3);
  }
  s[24] = U64x4{a0[24], a1[24], a2[24], a3[24]};
  for (int i : kComplemented) s[i] = ~s[i];
  for (size_t i = 0; i < 24; i += 2) {
    round_inline(t, s, i);
    round_inline(s, t, i + 1);
  }
  for (int i : kComplemented) s[i] = ~s[i];
  for (int i = 0; i < 24; i += 4) {
    __m256i r0 = reinterpret_cast<__m256i>(s[i]), r1 = reinterpret_cast<__m256i>(s[i + 1]);
    __m256i r2 = reinterpret_cast<__m256i>(s[i + 2]), r3 = reinterpret_cast<__m256i>(s[i + 3]);
    transpose4(r0, r1, r2, r3);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(a0 + i), r0);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(a1 + i), r1);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(a2 + i), r2);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(a3 + i), r3);
  }
  a0[24] = s[24][0];
  a1[24] = s[24][1];
  a2[24] = s[24][2];
  a3[24] = s[24][3];
  // Clears the upper vector halves so that SSE code run afterwards does not pay a transition
  // penalty.
  _mm256_zeroupper();
}

namespace {

struct PermuteX4Kernel {
  const char *name;
  void (*func)(KeccakStateX4 *state);
};

int has_avx2(void) {
  return cpu_has_avx2();
}

PermuteX4Kernel pick_permute_x4(void) {
  static const KernelRow<PermuteX4Kernel> kRows[] = {
      {has_avx2, {"avx2", keccak1600_permute_x4_avx2}},
      {kernel_always, {"portable", keccak1600_permute_x4_portable}},
  };
  return kernel_pick(kRows);
}

}  // namespace

const char *keccak1600_permute_x4_name(void) {
  // The static is set on the first call and kept, so unlike the SHA block functions this choice
  // does not follow later changes to the capability record. keccak1600_permute_x4 holds a static
  // of its own.
  static const PermuteX4Kernel kernel = pick_permute_x4();
  return kernel.name;
}

void keccak1600_permute_x4(KeccakStateX4 *state) {
  static const PermuteX4Kernel kernel = pick_permute_x4();
  kernel.func(state);
}

void keccak1600_xor_block_x4(KeccakStateX4 *state, const uint8_t *in0, const uint8_t *in1,
                             const uint8_t *in2, const uint8_t *in3, size_t len) {
  keccak1600_xor_block(state->A[0], in0, len);
  keccak1600_xor_block(state->A[1], in1, len);
  keccak1600_xor_block(state->A[2], in2, len);
  keccak1600_xor_block(state->A[3], in3, len);
}

void keccak1600_extract_x4(const KeccakStateX4 *state, uint8_t *out0, uint8_t *out1, uint8_t *out2,
                           uint8_t *out3, size_t len) {
  keccak1600_extract(state->A[0], out0, len);
  keccak1600_extract(state->A[1], out1, len);
  keccak1600_extract(state->A[2], out2, len);
  keccak1600_extract(state->A[3], out3, len);
}

// Absorbs four messages of equal length, with padding, in a single call. The last block is only
// XORed in, not permuted; keccak1600_squeezeblocks_x4 does that permutation before its first
// output. The state is not cleared here, so a fresh hash needs it zeroed beforehand.
void keccak1600_absorb_once_x4(KeccakStateX4 *state, const uint8_t *in0, const uint8_t *in1,
                               const uint8_t *in2, const uint8_t *in3, size_t len, size_t rate,
                               uint8_t pad_byte) {
  assert(rate <= OZM_SHA3_MAX_BLOCKSIZE);
  while (len >= rate) {
    keccak1600_xor_block_x4(state, in0, in1, in2, in3, rate);
    keccak1600_permute_x4(state);
    in0 += rate;
    in1 += rate;
    in2 += rate;
    in3 += rate;
    len -= rate;
  }
  uint8_t tail[4][OZM_SHA3_MAX_BLOCKSIZE];
  memset(tail, 0, sizeof(tail));
  const uint8_t *ins[4] = {in0, in1, in2, in3};
  for (int i = 0; i < 4; i++) {
    memcpy_safe(tail[i], ins[i], len);
    // The loop above leaves |len| below |rate|, so the pad byte always fits. When |len| is |rate|
    // - 1 both marks share one byte, and OR keeps them: 0x1F and 0x80 give 0x9F.
    tail[i][len] |= pad_byte;
    tail[i][rate - 1] |= 0x80;
  }
  keccak1600_xor_block_x4(state, tail[0], tail[1], tail[2], tail[3], rate);
  mem_secure_zero(tail, sizeof(tail));
}

void keccak1600_squeezeblocks_x4(KeccakStateX4 *state, uint8_t *out0, uint8_t *out1, uint8_t *out2,
                                 uint8_t *out3, size_t num_blocks, size_t rate) {
  // Permuting before each block, not after it, completes the absorb on the first pass and lets a
  // later call carry on with the next block.
  while (num_blocks--) {
    keccak1600_permute_x4(state);
    keccak1600_extract_x4(state, out0, out1, out2, out3, rate);
    out0 += rate;
    out1 += rate;
    out2 += rate;
    out3 += rate;
  }
}

int shake256_absorb_once_x4(KeccakStateX4 *state, const uint8_t *in0, const uint8_t *in1,
                            const uint8_t *in2, const uint8_t *in3, size_t len) {
  keccak1600_absorb_once_x4(state, in0, in1, in2, in3, len, OZM_SHAKE256_RATE, 0x1F);
  return 1;
}

int shake256_squeezeblocks_x4(uint8_t *out0, uint8_t *out1, uint8_t *out2, uint8_t *out3,
                              KeccakStateX4 *state, size_t num_blocks) {
  keccak1600_squeezeblocks_x4(state, out0, out1, out2, out3, num_blocks, OZM_SHAKE256_RATE);
  return 1;
}

}  // namespace ozm_lc
