// Confidentiality modes over any 128-bit block cipher (not installed).
//
// Written once over a BlockFunction or Ctr32Function, so every AES
// implementation (and any other schedule) can drive them. |ivec|, |num| and
// |ecount_buf| are the caller's stream state, updated so that a later call
// continues where this one stopped. Misuse (missing pointers, |num| out of
// range) is a programming error and is asserted.
#ifndef OZM_LC_FIPSMODULE_MODES_INTERNAL_H
#define OZM_LC_FIPSMODULE_MODES_INTERNAL_H

#include "ozm_lc/aes.h"

namespace ozm_lc {

// 128-bit big-endian counter + 1, over all 16 bytes every time.
void ctr128_increment(uint8_t counter[16]) OZM_LC_SYMBOL(ctr128_increment);
// Bytes 0 to 11 + 1 as a 96-bit big-endian number; 1 when they wrapped.
int ctr96_increment(uint8_t counter[16]) OZM_LC_SYMBOL(ctr96_increment);
// One CFB step of |nbits| (1 to 128) bits; other counts do nothing.
void cfb_shift_register_block(const uint8_t *in, uint8_t *out, unsigned nbits, const AesKey *key,
                              uint8_t ivec[16], int enc, BlockFunction block)
    OZM_LC_SYMBOL(cfb_shift_register_block);

void ctr128_encrypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                    uint8_t ivec[16], uint8_t ecount_buf[16], unsigned *num, BlockFunction block)
    OZM_LC_SYMBOL(ctr128_encrypt);
void ctr128_encrypt_ctr32(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                          uint8_t ivec[16], uint8_t ecount_buf[16], unsigned *num,
                          Ctr32Function ctr) OZM_LC_SYMBOL(ctr128_encrypt_ctr32);
// Whole blocks; a tail shorter than 16 bytes is left alone.
void cbc128_encrypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                    uint8_t ivec[16], BlockFunction block) OZM_LC_SYMBOL(cbc128_encrypt);
void cbc128_decrypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                    uint8_t ivec[16], BlockFunction block) OZM_LC_SYMBOL(cbc128_decrypt);
void ofb128_encrypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                    uint8_t ivec[16], unsigned *num, BlockFunction block)
    OZM_LC_SYMBOL(ofb128_encrypt);
void cfb128_encrypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                    uint8_t ivec[16], unsigned *num, int enc, BlockFunction block)
    OZM_LC_SYMBOL(cfb128_encrypt);
void cfb128_8_encrypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                      uint8_t ivec[16], unsigned *num, int enc, BlockFunction block)
    OZM_LC_SYMBOL(cfb128_8_encrypt);
void cfb128_1_encrypt(const uint8_t *in, uint8_t *out, size_t bits, const AesKey *key,
                      uint8_t ivec[16], unsigned *num, int enc, BlockFunction block)
    OZM_LC_SYMBOL(cfb128_1_encrypt);

struct XtsContext {
  const AesKey *key1;
  const AesKey *key2;
  BlockFunction block1;  // data key, by direction
  BlockFunction block2;  // tweak key, always encryption
};
// One data unit; 0 (nothing written) when |len| < 16, else 1.
int xts128_crypt(const XtsContext *ctx, const uint8_t iv[16], const uint8_t *in, uint8_t *out,
                 size_t len, int enc) OZM_LC_SYMBOL(xts128_crypt);
// The same with the AES-instruction kernels.
int aes_hw_xts_crypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key1,
                     const AesKey *key2, const uint8_t iv[16], int enc)
    OZM_LC_SYMBOL(aes_hw_xts_crypt);

// CCM (SP 800-38C) over any 128-bit block function: M tag bytes (4 to 16,
// even), an L-byte length field (2 to 8), a 15 - L byte nonce. The core
// compares no tags; its callers do, in constant time.
struct CcmParams {
  BlockFunction block;
  Ctr32Function ctr;  // may be null: counter mode then runs on |block|
  uint32_t M;
  uint32_t L;
};
struct CcmState {
  uint8_t nonce_block[16];
  uint8_t mac[16];
};
// Null functions keep the earlier ones.
int ccm128_init(CcmParams *params, BlockFunction block, Ctr32Function ctr, uint32_t M, uint32_t L)
    OZM_LC_SYMBOL(ccm128_init);
uint64_t ccm128_max_input(const CcmParams *params) OZM_LC_SYMBOL(ccm128_max_input);
int ccm128_init_state(const CcmParams *params, CcmState *state, const AesKey *key,
                      const uint8_t *nonce, size_t nonce_len, const uint8_t *aad, size_t aad_len,
                      size_t msg_len) OZM_LC_SYMBOL(ccm128_init_state);
int ccm128_crypt(const CcmParams *params, CcmState *state, const AesKey *key, uint8_t *out,
                 const uint8_t *in, size_t len) OZM_LC_SYMBOL(ccm128_crypt);
int ccm128_compute_mac(const CcmParams *params, CcmState *state, const AesKey *key, uint8_t *tag,
                       size_t tag_len, const uint8_t *in, size_t len)
    OZM_LC_SYMBOL(ccm128_compute_mac);
int ccm128_seal(const CcmParams *params, const AesKey *key, uint8_t *out, uint8_t *tag,
                size_t tag_len, const uint8_t *nonce, size_t nonce_len, const uint8_t *in,
                size_t len, const uint8_t *aad, size_t aad_len) OZM_LC_SYMBOL(ccm128_seal);
// |tag| receives the computed tag.
int ccm128_open(const CcmParams *params, const AesKey *key, uint8_t *out, uint8_t *tag,
                size_t tag_len, const uint8_t *nonce, size_t nonce_len, const uint8_t *in,
                size_t len, const uint8_t *aad, size_t aad_len) OZM_LC_SYMBOL(ccm128_open);

}  // namespace ozm_lc

#endif  // OZM_LC_FIPSMODULE_MODES_INTERNAL_H
