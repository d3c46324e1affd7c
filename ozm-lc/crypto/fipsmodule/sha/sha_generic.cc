// Portable SHA-1, SHA-256 and SHA-512 compression (FIPS 180-4), the kernels
// every processor can run. The message schedule lives in a sixteen-word ring.

#include "fipsmodule/sha/internal.h"
#include "fipsmodule/sha/rounds.h"
#include "ozm_lc/constant_time.h"

namespace ozm_lc {

// ---- SHA-1 -----------------------------------------------------------------

#define SHA1_W(i) \
  (w[(i)&15] = rotl_u32(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i)&15], 1))
#define SHA1_R0(a, b, c, d, e, i) SHA1_STEP(a, b, c, d, e, SHA1_F0(b, c, d), 0x5a827999u, w[i])
#define SHA1_R0W(a, b, c, d, e, i) \
  SHA1_STEP(a, b, c, d, e, SHA1_F0(b, c, d), 0x5a827999u, SHA1_W(i))
#define SHA1_R1(a, b, c, d, e, i) SHA1_STEP(a, b, c, d, e, SHA1_F1(b, c, d), 0x6ed9eba1u, SHA1_W(i))
#define SHA1_R2(a, b, c, d, e, i) SHA1_STEP(a, b, c, d, e, SHA1_F2(b, c, d), 0x8f1bbcdcu, SHA1_W(i))
#define SHA1_R3(a, b, c, d, e, i) SHA1_STEP(a, b, c, d, e, SHA1_F1(b, c, d), 0xca62c1d6u, SHA1_W(i))

// Five rounds rotate the roles of a..e back to where they started.
#define SHA1_FIVE(R, i)      \
  R(a, b, c, d, e, (i));     \
  R(e, a, b, c, d, (i) + 1); \
  R(d, e, a, b, c, (i) + 2); \
  R(c, d, e, a, b, (i) + 3); \
  R(b, c, d, e, a, (i) + 4)

void sha1_block_generic(uint32_t *state, const uint8_t *data, size_t num_blocks) {
  alignas(64) uint32_t w[16];
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  while (num_blocks--) {
    for (int i = 0; i < 16; i++) w[i] = load_u32_be(data + 4 * i);
    SHA1_FIVE(SHA1_R0, 0);
    SHA1_FIVE(SHA1_R0, 5);
    SHA1_FIVE(SHA1_R0, 10);
    SHA1_R0(a, b, c, d, e, 15);
    SHA1_R0W(e, a, b, c, d, 16);
    SHA1_R0W(d, e, a, b, c, 17);
    SHA1_R0W(c, d, e, a, b, 18);
    SHA1_R0W(b, c, d, e, a, 19);
    SHA1_FIVE(SHA1_R1, 20);
    SHA1_FIVE(SHA1_R1, 25);
    SHA1_FIVE(SHA1_R1, 30);
    SHA1_FIVE(SHA1_R1, 35);
    SHA1_FIVE(SHA1_R2, 40);
    SHA1_FIVE(SHA1_R2, 45);
    SHA1_FIVE(SHA1_R2, 50);
    SHA1_FIVE(SHA1_R2, 55);
    SHA1_FIVE(SHA1_R3, 60);
    SHA1_FIVE(SHA1_R3, 65);
    SHA1_FIVE(SHA1_R3, 70);
    SHA1_FIVE(SHA1_R3, 75);
    a = state[0] += a;
    b = state[1] += b;
    c = state[2] += c;
    d = state[3] += d;
    e = state[4] += e;
    data += 64;
  }
}

// ---- SHA-256 and SHA-512 ---------------------------------------------------
//
// One compression for both: they differ in the word, the round constants,
// the rotation amounts and the number of rounds, which the traits give.

#define SHA2_W(i) \
  (w[(i)&15] += T::ssig1(w[((i) + 14) & 15]) + w[((i) + 9) & 15] + T::ssig0(w[((i) + 1) & 15]))

// Eight rounds bring the roles of a..h back; |W| supplies round i's word.
#define SHA2_EIGHT(W, i)                                          \
  SHA2_ROUND(a, b, c, d, e, f, g, h, T::kK[(i)], W((i)));         \
  SHA2_ROUND(h, a, b, c, d, e, f, g, T::kK[(i) + 1], W((i) + 1)); \
  SHA2_ROUND(g, h, a, b, c, d, e, f, T::kK[(i) + 2], W((i) + 2)); \
  SHA2_ROUND(f, g, h, a, b, c, d, e, T::kK[(i) + 3], W((i) + 3)); \
  SHA2_ROUND(e, f, g, h, a, b, c, d, T::kK[(i) + 4], W((i) + 4)); \
  SHA2_ROUND(d, e, f, g, h, a, b, c, T::kK[(i) + 5], W((i) + 5)); \
  SHA2_ROUND(c, d, e, f, g, h, a, b, T::kK[(i) + 6], W((i) + 6)); \
  SHA2_ROUND(b, c, d, e, f, g, h, a, T::kK[(i) + 7], W((i) + 7))
#define SHA2_LOADW(i) (w[(i)] = T::load(data + sizeof(Word) * (i)))

namespace {

template <typename T>
inline void sha2_block(typename T::Word *state, const uint8_t *data, size_t num_blocks) {
  using Word = typename T::Word;
  alignas(64) Word w[16];
  while (num_blocks--) {
    Word a = state[0], b = state[1], c = state[2], d = state[3];
    Word e = state[4], f = state[5], g = state[6], h = state[7];
    SHA2_EIGHT(SHA2_LOADW, 0);
    SHA2_EIGHT(SHA2_LOADW, 8);
    for (int i = 16; i < T::kRounds; i += 16) {
      SHA2_EIGHT(SHA2_W, i);
      SHA2_EIGHT(SHA2_W, i + 8);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
    data += 16 * sizeof(Word);
  }
}

}  // namespace

void sha256_block_generic(uint32_t *state, const uint8_t *data, size_t num_blocks) {
  sha2_block<Sha256Traits>(state, data, num_blocks);
}

void sha512_block_generic(uint64_t *state, const uint8_t *data, size_t num_blocks) {
  sha2_block<Sha512Traits>(state, data, num_blocks);
}

}  // namespace ozm_lc
