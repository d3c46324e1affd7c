// MD4 (RFC 1320), portable.

#include "fipsmodule/digest/md32_common.h"
#include "fipsmodule/digest/oneshot.h"
#include "ozm_lc/constant_time.h"
#include "ozm_lc/md5.h"

namespace ozm_lc {

namespace {

// Hashes data with MD4 by folding 64-byte blocks into a four-word state. The block function runs
// three rounds of sixteen steps, which differ only in mixing function, word order, shifts and
// added constant, and adds the result to the old state. Buffering and padding come from the shared
// md32 templates, which receive the block function as an argument. A state must be initialized
// before data is added or the digest taken.
inline uint32_t md4_f(uint32_t x, uint32_t y, uint32_t z) {
  return ((y ^ z) & x) ^ z;
}
// Bitwise majority: a result bit is 1 when at least two inputs have it. For bits 1, 0, 1 the left
// term is 0 and the right term (1 | 0) & 1 = 1.
inline uint32_t md4_g(uint32_t x, uint32_t y, uint32_t z) {
  return (x & y) | ((x | y) & z);
}
inline uint32_t md4_h(uint32_t x, uint32_t y, uint32_t z) {
  return x ^ y ^ z;
}

const uint8_t kRound1Order[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const uint8_t kRound2Order[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
// Each index is its position with the four bits reversed: position 1 (0001) reads word 8 (1000),
// position 3 reads word 12.
const uint8_t kRound3Order[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
const int kRound1Shift[4] = {3, 7, 11, 19};
const int kRound2Shift[4] = {3, 5, 9, 13};
const int kRound3Shift[4] = {3, 9, 11, 15};

// Sixteen steps with round function F: step i updates word (4 - i % 4) % 4
// from the three that follow it and message word x[order[i]].
template <uint32_t (*F)(uint32_t, uint32_t, uint32_t)>
inline void md4_round(uint32_t v[4], const uint32_t x[16], const uint8_t order[16],
                      const int shift[4], uint32_t k) {
  for (int i = 0; i < 16; i++) {
    // Yields 0, 3, 2, 1 and repeats, so four steps update each word once and every step sees the
    // newest values.
    int a = (4 - i % 4) % 4;
    uint32_t &w = v[a];
    w = rotl_u32(w + F(v[(a + 1) % 4], v[(a + 2) % 4], v[(a + 3) % 4]) + x[order[i]] + k,
                 shift[i % 4]);
  }
}

}  // namespace

void md4_block(uint32_t *state, const uint8_t *data, size_t num_blocks) {
  uint32_t x[16];
  while (num_blocks--) {
    for (int i = 0; i < 16; i++) x[i] = load_u32_le(data + 4 * i);
    uint32_t v[4] = {state[0], state[1], state[2], state[3]};
    md4_round<md4_f>(v, x, kRound1Order, kRound1Shift, 0);
    md4_round<md4_g>(v, x, kRound2Order, kRound2Shift, 0x5a827999u);
    md4_round<md4_h>(v, x, kRound3Order, kRound3Shift, 0x6ed9eba1u);
    // Adding the old state keeps the block function from being run backwards from its output.
    for (int i = 0; i < 4; i++) state[i] += v[i];
    data += 64;
  }
}

namespace {

const uint32_t kMd4Iv[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

}  // namespace

int MD4_Init(Md4State *state) {
  md32_state_init(state, kMd4Iv);
  return 1;
}

int md4_update(Md4State *state, const void *data, size_t len) {
  md32_state_update<md4_block>(state, data, len);
  return 1;
}

int MD4_Final(uint8_t out[OZM_MD4_DIGEST_LENGTH], Md4State *state) {
  md32_state_final<md4_block, false>(out, state);
  return 1;
}

uint8_t *md4_oneshot(const uint8_t *data, size_t len, uint8_t out[OZM_MD4_DIGEST_LENGTH]) {
  return digest_oneshot<Md4State, MD4_Init, md4_update, MD4_Final>(data, len, out);
}

// Works on h alone: bytes buffered by md4_update are not used, and the block is not counted in the
// message length.
void md4_transform(Md4State *state, const uint8_t block[OZM_MD4_CBLOCK]) {
  md4_block(state->h, block, 1);
}

}  // namespace ozm_lc
