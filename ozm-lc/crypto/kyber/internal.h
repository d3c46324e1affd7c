// Kyber round 3 (the three submitted sets) and the small SHA-3 / SHAKE
// sponge they run on. The sets are reached through their KEM descriptors;
// nothing else in the library calls them.
//
//   uint8_t pk[KYBER768_R3_PUBLIC_KEY_BYTES], sk[KYBER768_R3_SECRET_KEY_BYTES];
//   kyber768_r3_keypair(pk, sk);
//   uint8_t ct[KYBER768_R3_CIPHERTEXT_BYTES], ss[32], ss2[32];
//   kyber768_r3_enc(ct, ss, pk);
//   kyber768_r3_dec(ss2, ct, sk);   // ss2 == ss
//
// Every function writes its fixed-size outputs and returns 0.
#ifndef OZM_LC_KYBER_INTERNAL_H
#define OZM_LC_KYBER_INTERNAL_H

#include "ozm_lc/base.h"

namespace ozm_lc {

enum : size_t {
  KYBER_R3_SHARED_SECRET_BYTES = 32,
  KYBER_R3_KEYGEN_SEED_BYTES = 64,
  KYBER_R3_ENCAPS_SEED_BYTES = 32,
  KYBER512_R3_PUBLIC_KEY_BYTES = 800,
  KYBER512_R3_SECRET_KEY_BYTES = 1632,
  KYBER512_R3_CIPHERTEXT_BYTES = 768,
  KYBER768_R3_PUBLIC_KEY_BYTES = 1184,
  KYBER768_R3_SECRET_KEY_BYTES = 2400,
  KYBER768_R3_CIPHERTEXT_BYTES = 1088,
  KYBER1024_R3_PUBLIC_KEY_BYTES = 1568,
  KYBER1024_R3_SECRET_KEY_BYTES = 3168,
  KYBER1024_R3_CIPHERTEXT_BYTES = 1568,
};

#define OZM_LC_KYBER_R3_DECLARE(set)                                                            \
  int set##_r3_keypair_derand(uint8_t *pk, uint8_t *sk, const uint8_t coins[64])                \
      OZM_LC_SYMBOL(set##_r3_keypair_derand);                                                   \
  int set##_r3_keypair(uint8_t *pk, uint8_t *sk) OZM_LC_SYMBOL(set##_r3_keypair);               \
  int set##_r3_enc_derand(uint8_t *ct, uint8_t *ss, const uint8_t *pk, const uint8_t coins[32]) \
      OZM_LC_SYMBOL(set##_r3_enc_derand);                                                       \
  int set##_r3_enc(uint8_t *ct, uint8_t *ss, const uint8_t *pk) OZM_LC_SYMBOL(set##_r3_enc);    \
  int set##_r3_dec(uint8_t *ss, const uint8_t *ct, const uint8_t *sk) OZM_LC_SYMBOL(set##_r3_dec);

OZM_LC_KYBER_R3_DECLARE(kyber512)
OZM_LC_KYBER_R3_DECLARE(kyber768)
OZM_LC_KYBER_R3_DECLARE(kyber1024)

#undef OZM_LC_KYBER_R3_DECLARE

// The sponge: 25 lanes, and a byte position for the squeezing forms.
struct KyberKeccakState {
  uint64_t s[25];
  unsigned pos;
};

enum : unsigned {
  KYBER_SHAKE128_RATE = 168,
  KYBER_SHAKE256_RATE = 136,
  KYBER_SHA3_256_RATE = 136,
  KYBER_SHA3_512_RATE = 72,
};

void kyber_keccak_f1600(uint64_t state[25]) OZM_LC_SYMBOL(kyber_keccak_f1600);
void kyber_keccak_absorb_once(uint64_t state[25], unsigned rate, const uint8_t *in, size_t inlen,
                              uint8_t domain) OZM_LC_SYMBOL(kyber_keccak_absorb_once);
void kyber_keccak_squeeze_blocks(uint8_t *out, size_t blocks, uint64_t state[25], unsigned rate)
    OZM_LC_SYMBOL(kyber_keccak_squeeze_blocks);
// Bytes from |pos| of the current block on; returns the new position.
unsigned kyber_keccak_squeeze(uint8_t *out, size_t outlen, uint64_t state[25], unsigned pos,
                              unsigned rate) OZM_LC_SYMBOL(kyber_keccak_squeeze);

void kyber_sha3_256(uint8_t out[32], const uint8_t *in, size_t inlen) OZM_LC_SYMBOL(kyber_sha3_256);
void kyber_sha3_512(uint8_t out[64], const uint8_t *in, size_t inlen) OZM_LC_SYMBOL(kyber_sha3_512);

void kyber_shake128_absorb(KyberKeccakState *state, const uint8_t *in, size_t inlen)
    OZM_LC_SYMBOL(kyber_shake128_absorb);
void kyber_shake128_squeeze_blocks(uint8_t *out, size_t blocks, KyberKeccakState *state)
    OZM_LC_SYMBOL(kyber_shake128_squeeze_blocks);
void kyber_shake256_absorb(KyberKeccakState *state, const uint8_t *in, size_t inlen)
    OZM_LC_SYMBOL(kyber_shake256_absorb);
void kyber_shake256_squeeze_blocks(uint8_t *out, size_t blocks, KyberKeccakState *state)
    OZM_LC_SYMBOL(kyber_shake256_squeeze_blocks);
void kyber_shake256_squeeze(uint8_t *out, size_t outlen, KyberKeccakState *state)
    OZM_LC_SYMBOL(kyber_shake256_squeeze);
// One-shot SHAKE256 of any output length.
void kyber_keccak_absorb_136(uint8_t *out, size_t outlen, const uint8_t *in, size_t inlen)
    OZM_LC_SYMBOL(kyber_keccak_absorb_136);
void kyber_shake256_prf(uint8_t *out, size_t outlen, const uint8_t key[32], uint8_t nonce)
    OZM_LC_SYMBOL(kyber_shake256_prf);
void kyber_xof_absorb(KyberKeccakState *state, const uint8_t rho[32], uint8_t x, uint8_t y)
    OZM_LC_SYMBOL(kyber_xof_absorb);

// Incremental SHAKE: init, absorb any number of times, finalize, squeeze.
void kyber_shake128_init(KyberKeccakState *state) OZM_LC_SYMBOL(kyber_shake128_init);
void kyber_shake128_absorb_more(KyberKeccakState *state, const uint8_t *in, size_t inlen)
    OZM_LC_SYMBOL(kyber_shake128_absorb_more);
void kyber_shake128_finalize(KyberKeccakState *state) OZM_LC_SYMBOL(kyber_shake128_finalize);
void kyber_shake128_squeeze(uint8_t *out, size_t outlen, KyberKeccakState *state)
    OZM_LC_SYMBOL(kyber_shake128_squeeze);
void kyber_shake256_init(KyberKeccakState *state) OZM_LC_SYMBOL(kyber_shake256_init);
void kyber_shake256_absorb_more(KyberKeccakState *state, const uint8_t *in, size_t inlen)
    OZM_LC_SYMBOL(kyber_shake256_absorb_more);
void kyber_shake256_finalize(KyberKeccakState *state) OZM_LC_SYMBOL(kyber_shake256_finalize);
void kyber_shake128(uint8_t *out, size_t outlen, const uint8_t *in, size_t inlen)
    OZM_LC_SYMBOL(kyber_shake128);

}  // namespace ozm_lc

#endif  // OZM_LC_KYBER_INTERNAL_H
