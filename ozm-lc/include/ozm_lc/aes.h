// The AES block cipher (128-, 192- and 256-bit keys) and its block modes.
//
//   AesKey key;
//   if (AES_set_encrypt_key(user_key, 256, &key) != 0) return 0;  // -2: bad length
//   aes_encrypt_block(in, out, &key);
//
//   uint8_t ivec[16] = {...}, ecount[16];
//   unsigned num = 0;
//   aes_ctr128_encrypt(in, out, len, &key, ivec, ecount, &num);   // streamable
//
// Every call picks one of three implementations from the processor
// capabilities (AES instructions, then the vector-permutation form when it
// is present, then the constant-time portable form); the choice is fixed for
// the process, so a schedule built by a set-key call always meets the block
// functions of the same implementation. A schedule is read-only once built
// and may be shared between threads. None of these functions queues errors.
#ifndef OZM_LC_AES_H
#define OZM_LC_AES_H

#include "ozm_lc/base.h"

namespace ozm_lc {

#define AES_ENCRYPT 1
#define AES_DECRYPT 0
#define AES_BLOCK_SIZE 16

// Round keys in the representation of the implementation that built them.
struct AesKey {
  uint32_t round_keys[60];
  uint32_t rounds;
};

struct GcmKey;

// One 16-byte block; |in| and |out| may be the same buffer.
typedef void (*BlockFunction)(const uint8_t in[16], uint8_t out[16], const AesKey *key);
// Counter mode over |blocks| whole blocks; only the last four bytes of
// |ivec| count (big-endian, wrapping modulo 2^32); |ivec| is not written.
typedef void (*Ctr32Function)(const uint8_t *in, uint8_t *out, size_t blocks, const AesKey *key,
                              const uint8_t ivec[16]);

// 0 on success, -2 for a length other than 128, 192 or 256 bits (the
// schedule is then untouched).
int AES_set_encrypt_key(const uint8_t *user_key, unsigned bits, AesKey *key)
    OZM_LC_SYMBOL(AES_set_encrypt_key);
int AES_set_decrypt_key(const uint8_t *user_key, unsigned bits, AesKey *key)
    OZM_LC_SYMBOL(AES_set_decrypt_key);
void aes_encrypt_block(const uint8_t in[16], uint8_t out[16], const AesKey *key)
    OZM_LC_SYMBOL(aes_encrypt_block);
void aes_decrypt_block(const uint8_t in[16], uint8_t out[16], const AesKey *key)
    OZM_LC_SYMBOL(aes_decrypt_block);

// The encryption schedule for a 16-, 24- or 32-byte key (any other length
// ends the process: callers check first), the matching one-block function
// in |*out_block| when asked, and the GCM key when |gcm_key| is given.
// Returns the implementation's counter function.
Ctr32Function aes_ctr_set_key(AesKey *key, GcmKey *gcm_key, BlockFunction *out_block,
                              const uint8_t *key_bytes, size_t key_len)
    OZM_LC_SYMBOL(aes_ctr_set_key);

// Modes bound to the dispatching AES. |num| is the used part of the current
// key-stream block (0 to 15); |ivec| is the counter, chaining value or
// feedback register and is updated so that a later call continues.
void aes_ecb_encrypt(const uint8_t in[16], uint8_t out[16], const AesKey *key, int enc)
    OZM_LC_SYMBOL(aes_ecb_encrypt);
// Whole blocks only: a tail shorter than 16 bytes is neither read nor
// written.
void aes_cbc_encrypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                     uint8_t ivec[16], int enc) OZM_LC_SYMBOL(aes_cbc_encrypt);
void aes_ctr128_encrypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                        uint8_t ivec[16], uint8_t ecount_buf[16], unsigned *num)
    OZM_LC_SYMBOL(aes_ctr128_encrypt);
void aes_ofb128_encrypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                        uint8_t ivec[16], int *num) OZM_LC_SYMBOL(aes_ofb128_encrypt);
void aes_cfb128_encrypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                        uint8_t ivec[16], int *num, int enc) OZM_LC_SYMBOL(aes_cfb128_encrypt);
void aes_cfb8_encrypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                      uint8_t ivec[16], int *num, int enc) OZM_LC_SYMBOL(aes_cfb8_encrypt);
// |bits| counts bits, most significant bit of each byte first.
void aes_cfb1_encrypt(const uint8_t *in, uint8_t *out, size_t bits, const AesKey *key,
                      uint8_t ivec[16], int *num, int enc) OZM_LC_SYMBOL(aes_cfb1_encrypt);

// Key wrap of RFC 3394 (|iv| null: eight bytes 0xA6). Wrap takes 16 to
// 2^31 - 9 bytes in multiples of 8 and answers in_len + 8; unwrap answers
// in_len - 8. -1 for a refused length or, on unwrap, a failed integrity
// check, which also zeroes the in_len - 8 output bytes.
int aes_key_wrap(const AesKey *key, const uint8_t *iv, uint8_t *out, const uint8_t *in,
                 size_t in_len) OZM_LC_SYMBOL(aes_key_wrap);
int aes_key_unwrap(const AesKey *key, const uint8_t *iv, uint8_t *out, const uint8_t *in,
                   size_t in_len) OZM_LC_SYMBOL(aes_key_unwrap);
// Key wrap with padding of RFC 5649: 1 with |*out_len| set, or 0 with
// |*out_len| 0 (a failed unwrap zeroes the output it wrote).
int aes_key_wrap_padded(const AesKey *key, uint8_t *out, size_t *out_len, size_t max_out,
                        const uint8_t *in, size_t in_len) OZM_LC_SYMBOL(aes_key_wrap_padded);
int aes_key_unwrap_padded(const AesKey *key, uint8_t *out, size_t *out_len, size_t max_out,
                          const uint8_t *in, size_t in_len) OZM_LC_SYMBOL(aes_key_unwrap_padded);
// The unwrap rounds alone: the computed integrity register in |out_a|; 0
// for a refused length.
int aes_unwrap_key_raw(const AesKey *key, uint8_t *out, uint8_t out_a[8], const uint8_t *in,
                       size_t in_len) OZM_LC_SYMBOL(aes_unwrap_key_raw);

}  // namespace ozm_lc

#endif  // OZM_LC_AES_H
