// RIPEMD-160: two parallel lines of five rounds over little-endian words.

#include "fipsmodule/digest/md32_common.h"
#include "fipsmodule/digest/oneshot.h"
#include "ozm_lc/constant_time.h"
#include "ozm_lc/ripemd.h"

namespace ozm_lc {

namespace {

// Each 64-byte block is loaded as sixteen little-endian words and run through two independent
// 80-step lines that start from the same chaining value, and their results are then added
// crosswise into that value. The tables give, for each step, the word to read and the rotation to
// apply, while the round number picks the constant and the mixing function. Buffering and padding
// belong to the shared md32 helpers, which take ripemd160_block as a template argument; a digest
// is made by init, any number of updates, then final.
const uint8_t kLeftWord[80] = {0, 1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15,
                               7, 4,  13, 1,  10, 6,  15, 3,  12, 0, 9,  5,  2,  14, 11, 8,
                               3, 10, 14, 4,  9,  15, 8,  1,  2,  7, 0,  6,  13, 11, 5,  12,
                               1, 9,  11, 10, 0,  8,  12, 4,  13, 3, 7,  15, 14, 5,  6,  2,
                               4, 0,  5,  9,  7,  12, 2,  10, 14, 1, 3,  8,  11, 6,  15, 13};
// Both word tables are indexed by step, and each row of sixteen is a permutation, so every round
// reads each message word once. At step 16 the left line reads word 7 and the right line word 6.
const uint8_t kRightWord[80] = {5,  14, 7,  0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,
                                6,  11, 3,  7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,
                                15, 5,  1,  3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,
                                8,  6,  4,  1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14,
                                12, 15, 10, 4, 1, 5,  8,  7,  6,  2,  13, 14, 0,  3,  9,  11};
const uint8_t kLeftShift[80] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,
                                7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,
                                11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,
                                11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12,
                                9,  15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
const uint8_t kRightShift[80] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,
                                 9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,
                                 9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,
                                 15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8,
                                 8,  5,  12, 9,  12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};
const uint32_t kRipemd160Iv[5] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u};
const uint32_t kLeftK[5] = {0x00000000u, 0x5a827999u, 0x6ed9eba1u, 0x8f1bbcdcu, 0xa953fd4eu};
const uint32_t kRightK[5] = {0x50a28be6u, 0x5c4dd124u, 0x6d703ef3u, 0x7a6d76e9u, 0x00000000u};

// The left line passes its round number and the right line passes 4 minus it, so the two use the
// functions in opposite order. At step 16 the left uses case 1 and the right case 3.
inline uint32_t rmd_f(int j, uint32_t x, uint32_t y, uint32_t z) {
  switch (j) {
    case 0:
      return x ^ y ^ z;
    case 1:
      return (x & y) | (~x & z);
    case 2:
      return (x | ~y) ^ z;
    case 3:
      return (x & z) | (y & ~z);
    default:
      return x ^ (y | ~z);
  }
}

// Reads num_blocks * 64 bytes from data and updates h in place; with zero blocks h is left
// unchanged.
void ripemd160_block(uint32_t *h, const uint8_t *data, size_t num_blocks) {
  uint32_t x[16];
  while (num_blocks--) {
    for (int i = 0; i < 16; i++) x[i] = load_u32_le(data + 4 * i);
    uint32_t al = h[0], bl = h[1], cl = h[2], dl = h[3], el = h[4];
    uint32_t ar = al, br = bl, cr = cl, dr = dl, er = el;
    for (int i = 0; i < 80; i++) {
      int round = i / 16;
      uint32_t t =
          rotl_u32(al + rmd_f(round, bl, cl, dl) + x[kLeftWord[i]] + kLeftK[round], kLeftShift[i]) +
          el;
      // The registers shift by one place per step. The order matters: each value must be copied
      // onward before its own register is overwritten, and t was computed from the old values.
      al = el;
      el = dl;
      dl = rotl_u32(cl, 10);
      cl = bl;
      bl = t;
      t = rotl_u32(ar + rmd_f(4 - round, br, cr, dr) + x[kRightWord[i]] + kRightK[round],
                   kRightShift[i]) +
          er;
      ar = er;
      er = dr;
      dr = rotl_u32(cr, 10);
      cr = br;
      br = t;
    }
    // Each new word adds an old chaining word to one register from each line, shifted by one
    // position. The first sum waits in t because h[0] is still needed, unmodified, for h[4].
    uint32_t t = h[1] + cl + dr;
    h[1] = h[2] + dl + er;
    h[2] = h[3] + el + ar;
    h[3] = h[4] + al + br;
    h[4] = h[0] + bl + cr;
    h[0] = t;
    data += 64;
  }
}

}  // namespace

int RIPEMD160_Init(Ripemd160State *state) {
  md32_state_init(state, kRipemd160Iv);
  return 1;
}

int ripemd160_update(Ripemd160State *state, const void *data, size_t len) {
  md32_state_update<ripemd160_block>(state, data, len);
  return 1;
}

int RIPEMD160_Final(uint8_t out[OZM_RIPEMD160_DIGEST_LENGTH], Ripemd160State *state) {
  md32_state_final<ripemd160_block, false>(out, state);
  return 1;
}

uint8_t *ripemd160_oneshot(const uint8_t *data, size_t len,
                           uint8_t out[OZM_RIPEMD160_DIGEST_LENGTH]) {
  return digest_oneshot<Ripemd160State, RIPEMD160_Init, ripemd160_update, RIPEMD160_Final>(
      data, len, out);
}

}  // namespace ozm_lc
