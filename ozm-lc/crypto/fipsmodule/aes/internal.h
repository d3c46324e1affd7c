// AES implementations and their dispatch (not installed).
//
// Three implementations meet one contract: the AES instructions (aes_hw_*),
// the vector-permutation form (vpaes_*) and the portable bitsliced form (aes_nohw_*). The
// *_capable predicates are read in that order by every entry point;
// aes_impl_name answers which one the process uses, so tests can check the
// choice that an OPENSSL_ia32cap value leads to.
#ifndef OZM_LC_FIPSMODULE_AES_INTERNAL_H
#define OZM_LC_FIPSMODULE_AES_INTERNAL_H

#include "ozm_lc/aes.h"

namespace ozm_lc {

#define AES_NOHW_BATCH_SIZE 8

int aes_hw_capable(void) OZM_LC_SYMBOL(aes_hw_capable);
int vpaes_capable(void) OZM_LC_SYMBOL(vpaes_capable);
// "aesni", "vpaes" or "portable".
const char *aes_impl_name(void) OZM_LC_SYMBOL(aes_impl_name);

// Portable: the FIPS 197 round keys in the standard's byte order, rounds =
// 10, 12 or 14, one schedule for both directions. 1 for a bad length.
int aes_nohw_set_encrypt_key(const uint8_t *key, unsigned bits, AesKey *aeskey)
    OZM_LC_SYMBOL(aes_nohw_set_encrypt_key);
int aes_nohw_set_decrypt_key(const uint8_t *key, unsigned bits, AesKey *aeskey)
    OZM_LC_SYMBOL(aes_nohw_set_decrypt_key);
void aes_nohw_encrypt(const uint8_t in[16], uint8_t out[16], const AesKey *key)
    OZM_LC_SYMBOL(aes_nohw_encrypt);
void aes_nohw_decrypt(const uint8_t in[16], uint8_t out[16], const AesKey *key)
    OZM_LC_SYMBOL(aes_nohw_decrypt);
void aes_nohw_ctr32_encrypt_blocks(const uint8_t *in, uint8_t *out, size_t blocks,
                                   const AesKey *key, const uint8_t ivec[16])
    OZM_LC_SYMBOL(aes_nohw_ctr32_encrypt_blocks);
// |len| a multiple of 16.
void aes_nohw_cbc_encrypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                          uint8_t ivec[16], int enc) OZM_LC_SYMBOL(aes_nohw_cbc_encrypt);

// AES instructions: round key i in slot i, rounds = 9, 11 or 13. 0, -1 for a
// missing key or record, -2 for a bad length.
int aes_hw_set_encrypt_key(const uint8_t *key, unsigned bits, AesKey *aeskey)
    OZM_LC_SYMBOL(aes_hw_set_encrypt_key);
int aes_hw_set_decrypt_key(const uint8_t *key, unsigned bits, AesKey *aeskey)
    OZM_LC_SYMBOL(aes_hw_set_decrypt_key);
// The two forms of the encryption key expansion, whatever the processor's
// AVX bit says (for tests).
int aes_hw_expand_key_standard(const uint8_t *key, unsigned bits, AesKey *aeskey)
    OZM_LC_SYMBOL(aes_hw_expand_key_standard);
int aes_hw_expand_key_alt(const uint8_t *key, unsigned bits, AesKey *aeskey)
    OZM_LC_SYMBOL(aes_hw_expand_key_alt);
// 1 when aes_hw_set_encrypt_key takes the shuffle-and-last-round form.
int aes_hw_alt_key_expansion(void) OZM_LC_SYMBOL(aes_hw_alt_key_expansion);
void aes_hw_encrypt_block(const uint8_t in[16], uint8_t out[16], const AesKey *key)
    OZM_LC_SYMBOL(aes_hw_encrypt_block);
void aes_hw_decrypt_block(const uint8_t in[16], uint8_t out[16], const AesKey *key)
    OZM_LC_SYMBOL(aes_hw_decrypt_block);
void aes_hw_ctr32_blocks(const uint8_t *in, uint8_t *out, size_t blocks, const AesKey *key,
                         const uint8_t ivec[16]) OZM_LC_SYMBOL(aes_hw_ctr32_blocks);
void aes_hw_cbc_crypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                      uint8_t ivec[16], int enc) OZM_LC_SYMBOL(aes_hw_cbc_crypt);
void aes_hw_ecb_blocks(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key, int enc)
    OZM_LC_SYMBOL(aes_hw_ecb_blocks);
// One XTS data unit of at least 16 bytes.
void aes_hw_xts_encrypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key1,
                        const AesKey *key2, const uint8_t iv[16]) OZM_LC_SYMBOL(aes_hw_xts_encrypt);
void aes_hw_xts_decrypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key1,
                        const AesKey *key2, const uint8_t iv[16]) OZM_LC_SYMBOL(aes_hw_xts_decrypt);

// Vector permutations (SSSE3): round keys in standard byte order, the
// decryption schedule last round first; rounds = 9, 11 or 13. |bits| is 128,
// 192 or 256, unchecked; both answer 0.
int vpaes_expand_encrypt_key(const uint8_t *key, int bits, AesKey *aeskey)
    OZM_LC_SYMBOL(vpaes_expand_encrypt_key);
int vpaes_expand_decrypt_key(const uint8_t *key, int bits, AesKey *aeskey)
    OZM_LC_SYMBOL(vpaes_expand_decrypt_key);
void vpaes_encrypt_block(const uint8_t in[16], uint8_t out[16], const AesKey *key)
    OZM_LC_SYMBOL(vpaes_encrypt_block);
void vpaes_decrypt_block(const uint8_t in[16], uint8_t out[16], const AesKey *key)
    OZM_LC_SYMBOL(vpaes_decrypt_block);
// Whole blocks of |len|; a tail is neither read nor written.
void vpaes_cbc_crypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                     uint8_t ivec[16], int enc) OZM_LC_SYMBOL(vpaes_cbc_crypt);
void vpaes_ctr32_blocks(const uint8_t *in, uint8_t *out, size_t blocks, const AesKey *key,
                        const uint8_t ivec[16]) OZM_LC_SYMBOL(vpaes_ctr32_blocks);

// Key wrap over any block function: |forward| is the wrapping direction,
// |inverse| the unwrapping one (SP 800-38F lets the two AES directions
// swap places). The public entry points pass AES encryption forward.
int aes_key_wrap_with(const AesKey *key, const uint8_t *iv, uint8_t *out, const uint8_t *in,
                      size_t in_len, BlockFunction forward) OZM_LC_SYMBOL(aes_key_wrap_with);
int aes_unwrap_key_raw_with(const AesKey *key, uint8_t *out, uint8_t out_a[8], const uint8_t *in,
                            size_t in_len, BlockFunction inverse)
    OZM_LC_SYMBOL(aes_unwrap_key_raw_with);
int aes_key_unwrap_with(const AesKey *key, const uint8_t *iv, uint8_t *out, const uint8_t *in,
                        size_t in_len, BlockFunction inverse) OZM_LC_SYMBOL(aes_key_unwrap_with);
int aes_key_wrap_padded_with(const AesKey *key, uint8_t *out, size_t *out_len, size_t max_out,
                             const uint8_t *in, size_t in_len, BlockFunction forward)
    OZM_LC_SYMBOL(aes_key_wrap_padded_with);
int aes_key_unwrap_padded_with(const AesKey *key, uint8_t *out, size_t *out_len, size_t max_out,
                               const uint8_t *in, size_t in_len, BlockFunction inverse)
    OZM_LC_SYMBOL(aes_key_unwrap_padded_with);

}  // namespace ozm_lc

#endif  // OZM_LC_FIPSMODULE_AES_INTERNAL_H
