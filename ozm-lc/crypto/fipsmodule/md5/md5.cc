// MD5 (RFC 1321): the block kernel and the incremental functions. There is
// one kernel; MD5 makes no choice by processor capability.

#include "fipsmodule/digest/md32_common.h"
#include "fipsmodule/digest/oneshot.h"
#include "ozm_lc/constant_time.h"
#include "ozm_lc/md5.h"

namespace ozm_lc {

// G and I in forms without a NOT of a secret-dependent choice: G as the sum
// of two disjoint terms, I with NOT as an exclusive or with all ones.
#define MD5_F(x, y, z) ((((y) ^ (z)) & (x)) ^ (z))
// Bits of z choose x where set and y where clear, so no bit position has both terms set and the
// sum never carries.
#define MD5_G(x, y, z) (((x) & (z)) + ((y) & ((z) ^ 0xffffffffu)))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
// The exclusive or with all ones flips every bit of z, giving y ^ (x | ~z).
#define MD5_I(x, y, z) ((y) ^ ((x) | ((z) ^ 0xffffffffu)))
// Updates only a, which must be a plain variable because it is assigned twice; f is the name of
// one of the macros above. The do-while wrapper makes a use with its semicolon one statement.
#define MD5_STEP(f, a, b, c, d, xk, t, s) \
  do {                                    \
    a += f(b, c, d) + (xk) + (t);         \
    a = rotl_u32(a, s) + b;               \
  } while (0)

// Folds num_blocks 64-byte blocks into the four state words; zero blocks leave the state as it
// was. Despite its name it is plain C++ with no processor-specific code, and every MD5 path here
// passes through it. Each block is loaded as sixteen little-endian words and run through 64 steps.
// The steps depend on one another in sequence, so their order, constants and shifts cannot be
// rearranged.
void md5_block_x86_64(uint32_t *state, const uint8_t *data, size_t num_blocks) {
  const uint8_t *end = data + 64 * num_blocks;
  uint32_t x[16];
  while (data < end) {
    for (int i = 0; i < 16; i++) x[i] = load_u32_le(data + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // Round 1 reads the words in order. The variable names rotate from line to line in place of
    // the values: a, d, c and b are updated in turn, and after four steps the roles are back where
    // they began.
    MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478u, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756u, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070dbu, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceeeu, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0fafu, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62au, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613u, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501u, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8u, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7afu, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1u, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7beu, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122u, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193u, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438eu, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821u, 22);
    // Round 2 reads word (5 * i + 1) % 16 at its step i, counted from 0: 1, 6, 11, then 16 % 16 =
    // 0.
    MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562u, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340u, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51u, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aau, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105du, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453u, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681u, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8u, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6u, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6u, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87u, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14edu, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905u, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8u, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9u, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8au, 20);
    // Round 3 reads word (3 * i + 5) % 16: 5, 8, 11, 14, then 17 % 16 = 1.
    MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942u, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681u, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122u, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380cu, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44u, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9u, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60u, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70u, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6u, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fau, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085u, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05u, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039u, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5u, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8u, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665u, 23);
    // Round 4 reads word 7 * i % 16: 0, 7, 14, then 21 % 16 = 5.
    MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244u, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97u, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7u, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039u, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3u, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92u, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47du, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1u, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4fu, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0u, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314u, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1u, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82u, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235u, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bbu, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391u, 21);
    // The 64 steps alone can be undone, so the old state is added, modulo 2^32, to make the block
    // function one-way. The sums also become the input state of the next block.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    data += 64;
  }
}

namespace {

// The same four words as MD4 starts from; the two digests differ in their steps, not in their
// start.
const uint32_t kMd5Iv[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

}  // namespace

// Returns 1 without a failure path; the int result is what the HMAC method table expects of its
// slots.
int MD5_Init(Md5State *state) {
  md32_state_init(state, kMd5Iv);
  return 1;
}

int md5_update(Md5State *state, const void *data, size_t len) {
  md32_state_update<md5_block_x86_64>(state, data, len);
  return 1;
}

int MD5_Final(uint8_t out[OZM_MD5_DIGEST_LENGTH], Md5State *state) {
  md32_state_final<md5_block_x86_64, false>(out, state);
  return 1;
}

uint8_t *md5_oneshot(const uint8_t *data, size_t len, uint8_t out[OZM_MD5_DIGEST_LENGTH]) {
  return digest_oneshot<Md5State, MD5_Init, md5_update, MD5_Final>(data, len, out);
}

// Changes h only. Bytes pending from md5_update and the running length are ignored, so mixing this
// with the incremental calls gives a digest of neither input.
void md5_transform(Md5State *state, const uint8_t block[OZM_MD5_CBLOCK]) {
  md5_block_x86_64(state->h, block, 1);
}

// Resumes from a chaining value. HMAC passes n in bits, 512 for the one 64-byte key block already
// absorbed.
int md5_init_from_state(Md5State *state, const uint8_t h[OZM_MD5_CHAINING_LENGTH], uint64_t n) {
  return md32_state_import(state, h, n);
}

// Counterpart of the import, used by HMAC to save a keyed state. It compares *out_n with the bits
// of one block, so the count must be reported in the unit the import takes.
int md5_export_state(const Md5State *state, uint8_t out_h[OZM_MD5_CHAINING_LENGTH],
                     uint64_t *out_n) {
  return md32_state_export(state, out_h, out_n);
}

}  // namespace ozm_lc
