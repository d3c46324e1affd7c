// Portable SHA-1, SHA-256 and SHA-512 compression (FIPS 180-4), the kernels
// every processor can run. The message schedule lives in a sixteen-word ring.

#include "fipsmodule/sha/internal.h"
#include "fipsmodule/sha/sha256_k.h"
#include "ozm_lc/constant_time.h"

namespace ozm_lc {

namespace {

inline uint32_t ror32(uint32_t v, int n) {
  return (v >> n) | (v << (32 - n));
}
inline uint64_t ror64(uint64_t v, int n) {
  return (v >> n) | (v << (64 - n));
}

}  // namespace

// ---- SHA-1 -----------------------------------------------------------------

#define SHA1_W(i) \
  (w[(i)&15] = rotl_u32(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i)&15], 1))
#define SHA1_STEP(a, b, c, d, e, f, k, wi)  \
  do {                                      \
    e += rotl_u32(a, 5) + (f) + (k) + (wi); \
    b = rotl_u32(b, 30);                    \
  } while (0)
#define SHA1_F0(b, c, d) ((((c) ^ (d)) & (b)) ^ (d))
#define SHA1_F1(b, c, d) ((b) ^ (c) ^ (d))
#define SHA1_F2(b, c, d) (((b) & (c)) | (((b) | (c)) & (d)))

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

namespace {

alignas(64) const uint64_t kSha512K[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

struct Sha256Traits {
  using Word = uint32_t;
  static constexpr int kRounds = 64;
  static constexpr const Word *kK = kSha256K;
  static Word bsig0(Word x) { return ror32(x, 2) ^ ror32(x, 13) ^ ror32(x, 22); }
  static Word bsig1(Word x) { return ror32(x, 6) ^ ror32(x, 11) ^ ror32(x, 25); }
  static Word ssig0(Word x) { return ror32(x, 7) ^ ror32(x, 18) ^ (x >> 3); }
  static Word ssig1(Word x) { return ror32(x, 17) ^ ror32(x, 19) ^ (x >> 10); }
  static Word load(const uint8_t *p) { return load_u32_be(p); }
};

struct Sha512Traits {
  using Word = uint64_t;
  static constexpr int kRounds = 80;
  static constexpr const Word *kK = kSha512K;
  static Word bsig0(Word x) { return ror64(x, 28) ^ ror64(x, 34) ^ ror64(x, 39); }
  static Word bsig1(Word x) { return ror64(x, 14) ^ ror64(x, 18) ^ ror64(x, 41); }
  static Word ssig0(Word x) { return ror64(x, 1) ^ ror64(x, 8) ^ (x >> 7); }
  static Word ssig1(Word x) { return ror64(x, 19) ^ ror64(x, 61) ^ (x >> 6); }
  static Word load(const uint8_t *p) { return load_u64_be(p); }
};

}  // namespace

#define SHA_CH(x, y, z) (((x) & ((y) ^ (z))) ^ (z))
#define SHA_MAJ(x, y, z) (((x) & (y)) | (((x) | (y)) & (z)))

#define SHA2_ROUND(a, b, c, d, e, f, g, h, k, wi)             \
  do {                                                        \
    Word t1 = h + T::bsig1(e) + SHA_CH(e, f, g) + (k) + (wi); \
    Word t2 = T::bsig0(a) + SHA_MAJ(a, b, c);                 \
    d += t1;                                                  \
    h = t1 + t2;                                              \
  } while (0)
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
