// SHA-3 and SHAKE (FIPS 202) over one sponge record, KeccakState.
//
//   ozm_lc::KeccakState st;
//   ozm_lc::SHA3_Init(&st, 256);
//   ozm_lc::sha3_update(&st, data, len);
//   uint8_t digest[32];
//   ozm_lc::SHA3_Final(digest, &st);
//
//   ozm_lc::SHAKE_Init(&st, ozm_lc::OZM_SHAKE128_RATE);
//   ozm_lc::shake_absorb(&st, data, len);
//   ozm_lc::SHAKE_Squeeze(out, &st, 10);      // successive squeezes continue
//   ozm_lc::SHAKE_Squeeze(out + 10, &st, 20); // one output stream
//
// A state absorbs (phase 0), then either finishes once (SHA3_Final,
// shake_final: phase 2) or squeezes any number of times (phase 1); absorbing
// after that fails. Nothing here records an error on the error queue.
#ifndef OZM_LC_SHA3_H
#define OZM_LC_SHA3_H

#include "ozm_lc/base.h"

namespace ozm_lc {

enum : unsigned {
  OZM_SHA3_MAX_BLOCKSIZE = 168,
  OZM_SHAKE128_RATE = 168,
  OZM_SHAKE256_RATE = 136,
  OZM_SHA3_224_DIGEST_LENGTH = 28,
  OZM_SHA3_256_DIGEST_LENGTH = 32,
  OZM_SHA3_384_DIGEST_LENGTH = 48,
  OZM_SHA3_512_DIGEST_LENGTH = 64,
};

struct KeccakState {
  uint64_t A[5][5];  // A[y][x] is lane (x, y)
  size_t rate;
  size_t out_len;
  size_t buf_used;
  uint8_t buf[OZM_SHA3_MAX_BLOCKSIZE];
  uint8_t pad_byte;
  uint8_t phase;  // 0 absorbing, 1 squeezing, 2 finished
};

// Four sponges run in lockstep; the owner zero-fills it before absorbing.
struct KeccakStateX4 {
  uint64_t A[4][5][5];
};

int SHA3_Init(KeccakState *state, size_t bits) OZM_LC_SYMBOL(SHA3_Init);
int sha3_update(KeccakState *state, const void *data, size_t len) OZM_LC_SYMBOL(sha3_update);
int SHA3_Final(uint8_t *out, KeccakState *state) OZM_LC_SYMBOL(SHA3_Final);
int SHAKE_Init(KeccakState *state, size_t rate) OZM_LC_SYMBOL(SHAKE_Init);
int shake_absorb(KeccakState *state, const void *data, size_t len) OZM_LC_SYMBOL(shake_absorb);
int shake_final(uint8_t *out, KeccakState *state, size_t len) OZM_LC_SYMBOL(shake_final);
int SHAKE_Squeeze(uint8_t *out, KeccakState *state, size_t len) OZM_LC_SYMBOL(SHAKE_Squeeze);

// Fixed-variant forms for the HMAC table.
int sha3_224_init(KeccakState *state) OZM_LC_SYMBOL(sha3_224_init);
int sha3_256_init(KeccakState *state) OZM_LC_SYMBOL(sha3_256_init);
int sha3_384_init(KeccakState *state) OZM_LC_SYMBOL(sha3_384_init);
int sha3_512_init(KeccakState *state) OZM_LC_SYMBOL(sha3_512_init);
int sha3_224_update(KeccakState *state, const void *data, size_t len)
    OZM_LC_SYMBOL(sha3_224_update);
int sha3_256_update(KeccakState *state, const void *data, size_t len)
    OZM_LC_SYMBOL(sha3_256_update);
int sha3_384_update(KeccakState *state, const void *data, size_t len)
    OZM_LC_SYMBOL(sha3_384_update);
int sha3_512_update(KeccakState *state, const void *data, size_t len)
    OZM_LC_SYMBOL(sha3_512_update);
int sha3_224_final(uint8_t *out, KeccakState *state) OZM_LC_SYMBOL(sha3_224_final);
int sha3_256_final(uint8_t *out, KeccakState *state) OZM_LC_SYMBOL(sha3_256_final);
int sha3_384_final(uint8_t *out, KeccakState *state) OZM_LC_SYMBOL(sha3_384_final);
int sha3_512_final(uint8_t *out, KeccakState *state) OZM_LC_SYMBOL(sha3_512_final);

// One-shots: the output pointer, or null on failure.
uint8_t *sha3_224_oneshot(const uint8_t *data, size_t len, uint8_t *out)
    OZM_LC_SYMBOL(sha3_224_oneshot);
uint8_t *sha3_256_oneshot(const uint8_t *data, size_t len, uint8_t *out)
    OZM_LC_SYMBOL(sha3_256_oneshot);
uint8_t *sha3_384_oneshot(const uint8_t *data, size_t len, uint8_t *out)
    OZM_LC_SYMBOL(sha3_384_oneshot);
uint8_t *sha3_512_oneshot(const uint8_t *data, size_t len, uint8_t *out)
    OZM_LC_SYMBOL(sha3_512_oneshot);
uint8_t *shake128_oneshot(const uint8_t *data, size_t len, uint8_t *out, size_t out_len)
    OZM_LC_SYMBOL(shake128_oneshot);
uint8_t *shake256_oneshot(const uint8_t *data, size_t len, uint8_t *out, size_t out_len)
    OZM_LC_SYMBOL(shake256_oneshot);

// The sponge layer.
int keccak_init(KeccakState *state, uint8_t pad_byte, size_t rate, size_t bits)
    OZM_LC_SYMBOL(keccak_init);
void keccak_ctx_zero(KeccakState *state) OZM_LC_SYMBOL(keccak_ctx_zero);
int keccak_absorb(KeccakState *state, const uint8_t *data, size_t len) OZM_LC_SYMBOL(keccak_absorb);
int keccak_pad(uint8_t *unused, KeccakState *state) OZM_LC_SYMBOL(keccak_pad);

// The lane layer: |rate| is a multiple of 8 below 200.
size_t keccak1600_absorb(uint64_t A[5][5], const uint8_t *data, size_t len, size_t rate)
    OZM_LC_SYMBOL(keccak1600_absorb);
void keccak1600_squeeze(uint64_t A[5][5], uint8_t *out, size_t len, size_t rate, int permute_first)
    OZM_LC_SYMBOL(keccak1600_squeeze);
void keccak1600_xor_block(uint64_t A[5][5], const uint8_t *data, size_t len)
    OZM_LC_SYMBOL(keccak1600_xor_block);
void keccak1600_extract(const uint64_t A[5][5], uint8_t *out, size_t len)
    OZM_LC_SYMBOL(keccak1600_extract);
void keccak1600_permute(uint64_t A[5][5]) OZM_LC_SYMBOL(keccak1600_permute);
void keccak_round(uint64_t dst[25], const uint64_t src[25], size_t index)
    OZM_LC_SYMBOL(keccak_round);

// Four-way SHAKE over equal-length inputs.
void keccak1600_absorb_once_x4(KeccakStateX4 *state, const uint8_t *in0, const uint8_t *in1,
                               const uint8_t *in2, const uint8_t *in3, size_t len, size_t rate,
                               uint8_t pad_byte) OZM_LC_SYMBOL(keccak1600_absorb_once_x4);
void keccak1600_squeezeblocks_x4(KeccakStateX4 *state, uint8_t *out0, uint8_t *out1, uint8_t *out2,
                                 uint8_t *out3, size_t num_blocks, size_t rate)
    OZM_LC_SYMBOL(keccak1600_squeezeblocks_x4);
void keccak1600_permute_x4(KeccakStateX4 *state) OZM_LC_SYMBOL(keccak1600_permute_x4);
// The forms it chooses from ("avx2", "portable"), kept callable for the
// tests; the AVX2 one needs a processor that has it.
void keccak1600_permute_x4_portable(KeccakStateX4 *state)
    OZM_LC_SYMBOL(keccak1600_permute_x4_portable);
void keccak1600_permute_x4_avx2(KeccakStateX4 *state) OZM_LC_SYMBOL(keccak1600_permute_x4_avx2);
const char *keccak1600_permute_x4_name(void) OZM_LC_SYMBOL(keccak1600_permute_x4_name);
void keccak1600_xor_block_x4(KeccakStateX4 *state, const uint8_t *in0, const uint8_t *in1,
                             const uint8_t *in2, const uint8_t *in3, size_t len)
    OZM_LC_SYMBOL(keccak1600_xor_block_x4);
void keccak1600_extract_x4(const KeccakStateX4 *state, uint8_t *out0, uint8_t *out1, uint8_t *out2,
                           uint8_t *out3, size_t len) OZM_LC_SYMBOL(keccak1600_extract_x4);
int shake256_absorb_once_x4(KeccakStateX4 *state, const uint8_t *in0, const uint8_t *in1,
                            const uint8_t *in2, const uint8_t *in3, size_t len)
    OZM_LC_SYMBOL(shake256_absorb_once_x4);
int shake256_squeezeblocks_x4(uint8_t *out0, uint8_t *out1, uint8_t *out2, uint8_t *out3,
                              KeccakStateX4 *state, size_t num_blocks)
    OZM_LC_SYMBOL(shake256_squeezeblocks_x4);

}  // namespace ozm_lc

#endif  // OZM_LC_SHA3_H
