// Streaming symmetric ciphers through one interface: a constant method
// record per cipher and key size, and a caller-owned context.
//
//   CipherCtx ctx;
//   evp_cipher_ctx_init(&ctx);
//   if (!evp_encrypt_init_ex(&ctx, evp_cipher_aes_128_cbc(), nullptr, key, iv)) ...;
//   int n1, n2;
//   evp_encrypt_update(&ctx, out, &n1, in, in_len);   // out holds in_len + 16
//   evp_encrypt_final_ex(&ctx, out + n1, &n2);        // PKCS#7 padding
//   evp_cipher_ctx_cleanup(&ctx);                     // wipes the key schedule
//
// A failed update or final poisons the context: every later update, final
// or copy fails with "function should not have been called" until the next
// successful init. Reasons go to library 30 ("Cipher functions"); a missing
// context or cipher to library 14. A context belongs to one thread at a
// time; method records are immutable and shared.
#ifndef OZM_LC_CIPHER_H
#define OZM_LC_CIPHER_H

#include "ozm_lc/base.h"

namespace ozm_lc {

struct CipherCtx;

struct CipherMethod {
  int nid;
  unsigned block_size;
  unsigned key_len;
  unsigned iv_len;
  unsigned ctx_size;
  uint32_t flags;
  int (*init)(CipherCtx *ctx, const uint8_t *key, const uint8_t *iv, int enc);
  // Plain methods: 1 or 0. Custom-cipher methods: bytes written or -1; a
  // null |in| is the final call.
  int (*cipher)(CipherCtx *ctx, uint8_t *out, const uint8_t *in, size_t len);
  void (*cleanup)(CipherCtx *ctx);
  int (*ctrl)(CipherCtx *ctx, int type, int arg, void *ptr);
};

// Modes, in the low six bits of a method's flags.
#define OZM_CIPH_STREAM_CIPHER 0x0
#define OZM_CIPH_ECB_MODE 0x1
#define OZM_CIPH_CBC_MODE 0x2
#define OZM_CIPH_CFB_MODE 0x3
#define OZM_CIPH_OFB_MODE 0x4
#define OZM_CIPH_CTR_MODE 0x5
#define OZM_CIPH_GCM_MODE 0x6
#define OZM_CIPH_XTS_MODE 0x7
#define OZM_CIPH_CCM_MODE 0x8
#define OZM_CIPH_WRAP_MODE 0xA
#define OZM_CIPH_MODE_MASK 0x3F

// Method flag bits.
#define OZM_CIPH_VARIABLE_LENGTH 0x40
#define OZM_CIPH_ALWAYS_CALL_INIT 0x80
#define OZM_CIPH_CUSTOM_IV 0x100
#define OZM_CIPH_CTRL_INIT 0x200
#define OZM_CIPH_FLAG_CUSTOM_CIPHER 0x400
#define OZM_CIPH_FLAG_AEAD_CIPHER 0x800
#define OZM_CIPH_CUSTOM_COPY 0x1000

// Context flag bits.
#define OZM_CIPH_NO_PADDING 0x800
// CFB-1 lengths count bits instead of bytes.
#define OZM_CIPH_FLAG_LENGTH_BITS 0x2000

// Control commands.
#define OZM_CTRL_INIT 0x0
#define OZM_CTRL_COPY 0x8
#define OZM_CTRL_AEAD_SET_IVLEN 0x9
#define OZM_CTRL_AEAD_GET_TAG 0x10
#define OZM_CTRL_AEAD_SET_TAG 0x11
#define OZM_CTRL_AEAD_SET_IV_FIXED 0x12
#define OZM_CTRL_GCM_IV_GEN 0x13
#define OZM_CTRL_CCM_SET_L 0x14
#define OZM_CTRL_GCM_SET_IV_INV 0x18
#define OZM_CTRL_GET_IVLEN 0x19

#define OZM_CIPHER_MAX_BLOCK_LENGTH 32
#define OZM_CIPHER_MAX_IV_LENGTH 16

struct CipherCtx {
  const CipherMethod *cipher;
  void *app_data;
  void *cipher_data;
  int key_len;
  int encrypt;
  uint32_t flags;
  uint8_t oiv[OZM_CIPHER_MAX_IV_LENGTH];
  uint8_t iv[OZM_CIPHER_MAX_IV_LENGTH];
  uint8_t buf[OZM_CIPHER_MAX_BLOCK_LENGTH];
  int buf_len;
  unsigned num;
  int final_used;
  uint8_t final[OZM_CIPHER_MAX_BLOCK_LENGTH];
  int poisoned;
};

void evp_cipher_ctx_init(CipherCtx *ctx) OZM_LC_SYMBOL(evp_cipher_ctx_init);
CipherCtx *evp_cipher_ctx_alloc(void) OZM_LC_SYMBOL(evp_cipher_ctx_alloc);
int evp_cipher_ctx_cleanup(CipherCtx *ctx) OZM_LC_SYMBOL(evp_cipher_ctx_cleanup);
void evp_cipher_ctx_release(CipherCtx *ctx) OZM_LC_SYMBOL(evp_cipher_ctx_release);
int evp_cipher_ctx_reset(CipherCtx *ctx) OZM_LC_SYMBOL(evp_cipher_ctx_reset);
int evp_cipher_ctx_copy(CipherCtx *out, const CipherCtx *in) OZM_LC_SYMBOL(evp_cipher_ctx_copy);

// |direction| 1 encrypts, 0 decrypts, -1 keeps the context's direction. A
// null |cipher| re-keys or re-IVs the cipher already set.
int evp_cipher_init_ex(CipherCtx *ctx, const CipherMethod *cipher, void *unused, const uint8_t *key,
                       const uint8_t *iv, int direction) OZM_LC_SYMBOL(evp_cipher_init_ex);
int evp_encrypt_init_ex(CipherCtx *ctx, const CipherMethod *cipher, void *unused,
                        const uint8_t *key, const uint8_t *iv) OZM_LC_SYMBOL(evp_encrypt_init_ex);
int evp_decrypt_init_ex(CipherCtx *ctx, const CipherMethod *cipher, void *unused,
                        const uint8_t *key, const uint8_t *iv) OZM_LC_SYMBOL(evp_decrypt_init_ex);
// With a cipher, drops the earlier contents without cleanup first.
int evp_cipher_init(CipherCtx *ctx, const CipherMethod *cipher, const uint8_t *key,
                    const uint8_t *iv, int direction) OZM_LC_SYMBOL(evp_cipher_init);
int evp_encrypt_init(CipherCtx *ctx, const CipherMethod *cipher, const uint8_t *key,
                     const uint8_t *iv) OZM_LC_SYMBOL(evp_encrypt_init);
int evp_decrypt_init(CipherCtx *ctx, const CipherMethod *cipher, const uint8_t *key,
                     const uint8_t *iv) OZM_LC_SYMBOL(evp_decrypt_init);

// |out| holds in_len + block size bytes (decryption holds one block back
// for the padding check).
int evp_encrypt_update(CipherCtx *ctx, uint8_t *out, int *out_len, const uint8_t *in, int in_len)
    OZM_LC_SYMBOL(evp_encrypt_update);
int evp_decrypt_update(CipherCtx *ctx, uint8_t *out, int *out_len, const uint8_t *in, int in_len)
    OZM_LC_SYMBOL(evp_decrypt_update);
int evp_cipher_update(CipherCtx *ctx, uint8_t *out, int *out_len, const uint8_t *in, int in_len)
    OZM_LC_SYMBOL(evp_cipher_update);
int evp_encrypt_final_ex(CipherCtx *ctx, uint8_t *out, int *out_len)
    OZM_LC_SYMBOL(evp_encrypt_final_ex);
int evp_decrypt_final_ex(CipherCtx *ctx, uint8_t *out, int *out_len)
    OZM_LC_SYMBOL(evp_decrypt_final_ex);
int evp_cipher_final_ex(CipherCtx *ctx, uint8_t *out, int *out_len)
    OZM_LC_SYMBOL(evp_cipher_final_ex);
int evp_cipher_final(CipherCtx *ctx, uint8_t *out, int *out_len) OZM_LC_SYMBOL(evp_cipher_final);
int evp_encrypt_final(CipherCtx *ctx, uint8_t *out, int *out_len) OZM_LC_SYMBOL(evp_encrypt_final);
int evp_decrypt_final(CipherCtx *ctx, uint8_t *out, int *out_len) OZM_LC_SYMBOL(evp_decrypt_final);
// The method's cipher operation as is: no buffering, padding or poisoning.
int evp_cipher_oneshot(CipherCtx *ctx, uint8_t *out, const uint8_t *in, size_t len)
    OZM_LC_SYMBOL(evp_cipher_oneshot);

int evp_cipher_ctx_ctrl(CipherCtx *ctx, int command, int arg, void *ptr)
    OZM_LC_SYMBOL(evp_cipher_ctx_ctrl);
int evp_cipher_ctx_set_padding(CipherCtx *ctx, int pad) OZM_LC_SYMBOL(evp_cipher_ctx_set_padding);
// Sets context flag bits (OZM_CIPH_FLAG_LENGTH_BITS); always 1.
int evp_cipher_ctx_set_flags(CipherCtx *ctx, uint32_t flags)
    OZM_LC_SYMBOL(evp_cipher_ctx_set_flags);
int evp_cipher_ctx_set_key_length(CipherCtx *ctx, unsigned key_len)
    OZM_LC_SYMBOL(evp_cipher_ctx_set_key_length);
unsigned EVP_CIPHER_CTX_iv_length(const CipherCtx *ctx) OZM_LC_SYMBOL(EVP_CIPHER_CTX_iv_length);
const CipherMethod *evp_cipher_ctx_cipher(const CipherCtx *ctx)
    OZM_LC_SYMBOL(evp_cipher_ctx_cipher);
int evp_cipher_ctx_nid(const CipherCtx *ctx) OZM_LC_SYMBOL(evp_cipher_ctx_nid);
unsigned evp_cipher_ctx_block_size(const CipherCtx *ctx) OZM_LC_SYMBOL(evp_cipher_ctx_block_size);
unsigned evp_cipher_ctx_key_length(const CipherCtx *ctx) OZM_LC_SYMBOL(evp_cipher_ctx_key_length);
int evp_cipher_ctx_encrypting(const CipherCtx *ctx) OZM_LC_SYMBOL(evp_cipher_ctx_encrypting);
uint32_t evp_cipher_ctx_flags(const CipherCtx *ctx) OZM_LC_SYMBOL(evp_cipher_ctx_flags);
uint32_t evp_cipher_ctx_mode(const CipherCtx *ctx) OZM_LC_SYMBOL(evp_cipher_ctx_mode);
void *evp_cipher_ctx_get_app_data(const CipherCtx *ctx) OZM_LC_SYMBOL(evp_cipher_ctx_get_app_data);
void evp_cipher_ctx_set_app_data(CipherCtx *ctx, void *data)
    OZM_LC_SYMBOL(evp_cipher_ctx_set_app_data);

int evp_cipher_nid(const CipherMethod *cipher) OZM_LC_SYMBOL(evp_cipher_nid);
unsigned evp_cipher_block_size(const CipherMethod *cipher) OZM_LC_SYMBOL(evp_cipher_block_size);
unsigned evp_cipher_key_length(const CipherMethod *cipher) OZM_LC_SYMBOL(evp_cipher_key_length);
unsigned evp_cipher_iv_length(const CipherMethod *cipher) OZM_LC_SYMBOL(evp_cipher_iv_length);
const char *evp_cipher_name(const CipherMethod *cipher) OZM_LC_SYMBOL(evp_cipher_name);
uint32_t evp_cipher_flags(const CipherMethod *cipher) OZM_LC_SYMBOL(evp_cipher_flags);
uint32_t evp_cipher_mode(const CipherMethod *cipher) OZM_LC_SYMBOL(evp_cipher_mode);
unsigned cipher_block_remainder(const CipherCtx *ctx, unsigned len)
    OZM_LC_SYMBOL(cipher_block_remainder);
void evp_cipher_compat_noop(void) OZM_LC_SYMBOL(evp_cipher_compat_noop);
int evp_cipher_compat_true(void) OZM_LC_SYMBOL(evp_cipher_compat_true);

// AES records. ECB, CBC, CTR, OFB and GCM for each key size; the _hw ECB
// records need the AES instructions, and the _select getters pick them when
// those run here.
const CipherMethod *evp_cipher_aes_128_ecb(void) OZM_LC_SYMBOL(evp_cipher_aes_128_ecb);
const CipherMethod *evp_cipher_aes_128_ecb_hw(void) OZM_LC_SYMBOL(evp_cipher_aes_128_ecb_hw);
const CipherMethod *evp_cipher_aes_128_ecb_select(void)
    OZM_LC_SYMBOL(evp_cipher_aes_128_ecb_select);
const CipherMethod *evp_cipher_aes_128_cbc(void) OZM_LC_SYMBOL(evp_cipher_aes_128_cbc);
const CipherMethod *evp_cipher_aes_128_ctr(void) OZM_LC_SYMBOL(evp_cipher_aes_128_ctr);
const CipherMethod *evp_cipher_aes_128_ofb(void) OZM_LC_SYMBOL(evp_cipher_aes_128_ofb);
const CipherMethod *evp_cipher_aes_128_gcm(void) OZM_LC_SYMBOL(evp_cipher_aes_128_gcm);
const CipherMethod *evp_cipher_aes_192_ecb(void) OZM_LC_SYMBOL(evp_cipher_aes_192_ecb);
const CipherMethod *evp_cipher_aes_192_ecb_hw(void) OZM_LC_SYMBOL(evp_cipher_aes_192_ecb_hw);
const CipherMethod *evp_cipher_aes_192_ecb_select(void)
    OZM_LC_SYMBOL(evp_cipher_aes_192_ecb_select);
const CipherMethod *evp_cipher_aes_192_cbc(void) OZM_LC_SYMBOL(evp_cipher_aes_192_cbc);
const CipherMethod *evp_cipher_aes_192_ctr(void) OZM_LC_SYMBOL(evp_cipher_aes_192_ctr);
const CipherMethod *evp_cipher_aes_192_ofb(void) OZM_LC_SYMBOL(evp_cipher_aes_192_ofb);
const CipherMethod *evp_cipher_aes_192_gcm(void) OZM_LC_SYMBOL(evp_cipher_aes_192_gcm);
const CipherMethod *evp_cipher_aes_256_ecb(void) OZM_LC_SYMBOL(evp_cipher_aes_256_ecb);
const CipherMethod *evp_cipher_aes_256_ecb_hw(void) OZM_LC_SYMBOL(evp_cipher_aes_256_ecb_hw);
const CipherMethod *evp_cipher_aes_256_ecb_select(void)
    OZM_LC_SYMBOL(evp_cipher_aes_256_ecb_select);
const CipherMethod *evp_cipher_aes_256_cbc(void) OZM_LC_SYMBOL(evp_cipher_aes_256_cbc);
const CipherMethod *evp_cipher_aes_256_ctr(void) OZM_LC_SYMBOL(evp_cipher_aes_256_ctr);
const CipherMethod *evp_cipher_aes_256_ofb(void) OZM_LC_SYMBOL(evp_cipher_aes_256_ofb);
const CipherMethod *evp_cipher_aes_256_gcm(void) OZM_LC_SYMBOL(evp_cipher_aes_256_gcm);
// AES-CCM: the nonce length (7 to 13, 7 by default) and the tag length
// (14 by default) are set by control; then the key and nonce, the message
// length (an update with null input and output), the associated data in one
// update, and the message in one update. A failed decryption wipes its
// output.
const CipherMethod *evp_cipher_aes_128_ccm(void) OZM_LC_SYMBOL(evp_cipher_aes_128_ccm);
const CipherMethod *evp_cipher_aes_192_ccm(void) OZM_LC_SYMBOL(evp_cipher_aes_192_ccm);
const CipherMethod *evp_cipher_aes_256_ccm(void) OZM_LC_SYMBOL(evp_cipher_aes_256_ccm);
// Two 256-bit keys (data, then tweak) that must differ.
const CipherMethod *evp_cipher_aes_256_xts(void) OZM_LC_SYMBOL(evp_cipher_aes_256_xts);
// RFC 3394 key wrap; one update call wraps or unwraps one key.
const CipherMethod *evp_cipher_aes_256_wrap(void) OZM_LC_SYMBOL(evp_cipher_aes_256_wrap);

// AES-CFB with 1-, 8- and 128-bit feedback; the unsuffixed getters are the
// 128-bit ones.
const CipherMethod *cipher_aes_128_cfb1(void) OZM_LC_SYMBOL(cipher_aes_128_cfb1);
const CipherMethod *cipher_aes_128_cfb8(void) OZM_LC_SYMBOL(cipher_aes_128_cfb8);
const CipherMethod *cipher_aes_128_cfb128(void) OZM_LC_SYMBOL(cipher_aes_128_cfb128);
const CipherMethod *cipher_aes_128_cfb(void) OZM_LC_SYMBOL(cipher_aes_128_cfb);
const CipherMethod *cipher_aes_192_cfb1(void) OZM_LC_SYMBOL(cipher_aes_192_cfb1);
const CipherMethod *cipher_aes_192_cfb8(void) OZM_LC_SYMBOL(cipher_aes_192_cfb8);
const CipherMethod *cipher_aes_192_cfb128(void) OZM_LC_SYMBOL(cipher_aes_192_cfb128);
const CipherMethod *cipher_aes_192_cfb(void) OZM_LC_SYMBOL(cipher_aes_192_cfb);
const CipherMethod *cipher_aes_256_cfb1(void) OZM_LC_SYMBOL(cipher_aes_256_cfb1);
const CipherMethod *cipher_aes_256_cfb8(void) OZM_LC_SYMBOL(cipher_aes_256_cfb8);
const CipherMethod *cipher_aes_256_cfb128(void) OZM_LC_SYMBOL(cipher_aes_256_cfb128);
const CipherMethod *cipher_aes_256_cfb(void) OZM_LC_SYMBOL(cipher_aes_256_cfb);

// ChaCha20-Poly1305 (RFC 8439): additional data through updates with a
// null output, the tag through the AEAD controls. A second encryption
// under the same key and nonce is refused until a new IV is set.
const CipherMethod *evp_cipher_chacha20_poly1305(void) OZM_LC_SYMBOL(evp_cipher_chacha20_poly1305);

}  // namespace ozm_lc

#endif  // OZM_LC_CIPHER_H
