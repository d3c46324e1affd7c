// Authenticated encryption through one interface: a constant method record
// per algorithm and a caller-owned context holding the key.
//
//   AeadCtx ctx;
//   if (!EVP_AEAD_CTX_init(&ctx, aead_aes_128_gcm_tls13(), key, 16, 16, nullptr)) ...;
//   size_t out_len;
//   EVP_AEAD_CTX_seal(&ctx, out, &out_len, sizeof(out), nonce, 12, in, in_len, ad, ad_len);
//   aead_ctx_cleanup(&ctx);       // wipes the key schedule as well
//
// Every operation returns 1 or 0; a failure pushes its reason (library 30)
// and leaves the outputs zero-filled, so a caller never sees partial
// plaintext or ciphertext. Arguments are checked before any cryptographic
// work. A context belongs to one thread at a time; method records are
// immutable and shared.
#ifndef OZM_LC_AEAD_H
#define OZM_LC_AEAD_H

#include "ozm_lc/base.h"
#include "ozm_lc/bytestring.h"

namespace ozm_lc {

struct AeadCtx;

struct AeadMethod {
  uint8_t key_len;
  uint8_t nonce_len;
  uint8_t overhead;
  uint8_t max_tag_len;
  uint16_t aead_id;
  int seal_scatter_supports_extra_in;
  int (*init)(AeadCtx *ctx, const uint8_t *key, size_t key_len, size_t tag_len);
  int (*init_with_direction)(AeadCtx *ctx, const uint8_t *key, size_t key_len, size_t tag_len,
                             int direction);
  void (*cleanup)(AeadCtx *ctx);
  int (*open)(const AeadCtx *ctx, uint8_t *out, size_t *out_len, size_t max_out_len,
              const uint8_t *nonce, size_t nonce_len, const uint8_t *in, size_t in_len,
              const uint8_t *ad, size_t ad_len);
  int (*seal_scatter)(const AeadCtx *ctx, uint8_t *out, uint8_t *out_tag, size_t *out_tag_len,
                      size_t max_out_tag_len, const uint8_t *nonce, size_t nonce_len,
                      const uint8_t *in, size_t in_len, const uint8_t *extra_in,
                      size_t extra_in_len, const uint8_t *ad, size_t ad_len);
  int (*open_gather)(const AeadCtx *ctx, uint8_t *out, const uint8_t *nonce, size_t nonce_len,
                     const uint8_t *in, size_t in_len, const uint8_t *in_tag, size_t in_tag_len,
                     const uint8_t *ad, size_t ad_len);
  int (*get_iv)(const AeadCtx *ctx, const uint8_t **out_iv, size_t *out_len);
  size_t (*tag_len)(const AeadCtx *ctx, size_t in_len, size_t extra_in_len);
  int (*serialize_state)(const AeadCtx *ctx, CBB *cbb);
  int (*deserialize_state)(const AeadCtx *ctx, CBS *cbs);
};

#define AEAD_STATE_SIZE 568

struct AeadCtx {
  const AeadMethod *aead;
  // The method's own state; the TLS forms advance their nonce counters here
  // on every seal, through a context the interface passes as const.
  mutable union {
    alignas(16) uint8_t bytes[AEAD_STATE_SIZE];
    uint64_t align;
  } state;
  uint8_t tag_len;
};

const AeadMethod *aead_aes_128_gcm(void) OZM_LC_SYMBOL(aead_aes_128_gcm);
const AeadMethod *aead_aes_192_gcm(void) OZM_LC_SYMBOL(aead_aes_192_gcm);
const AeadMethod *aead_aes_256_gcm(void) OZM_LC_SYMBOL(aead_aes_256_gcm);
// The nonce is drawn from the random generator and appended to the tag.
const AeadMethod *aead_aes_128_gcm_randnonce(void) OZM_LC_SYMBOL(aead_aes_128_gcm_randnonce);
const AeadMethod *aead_aes_256_gcm_randnonce(void) OZM_LC_SYMBOL(aead_aes_256_gcm_randnonce);
// TLS 1.2 records: the explicit counter in the last eight nonce bytes must
// grow from seal to seal.
const AeadMethod *aead_aes_128_gcm_tls12(void) OZM_LC_SYMBOL(aead_aes_128_gcm_tls12);
const AeadMethod *aead_aes_256_gcm_tls12(void) OZM_LC_SYMBOL(aead_aes_256_gcm_tls12);
// TLS 1.3 records: the sequence number under the static IV must grow.
const AeadMethod *aead_aes_128_gcm_tls13(void) OZM_LC_SYMBOL(aead_aes_128_gcm_tls13);
const AeadMethod *aead_aes_256_gcm_tls13(void) OZM_LC_SYMBOL(aead_aes_256_gcm_tls13);
// RFC 8439 with a 12-byte nonce, and the XChaCha form with a 24-byte one;
// a seal may take extra input that is encrypted after the message.
const AeadMethod *aead_chacha20_poly1305_descriptor(void)
    OZM_LC_SYMBOL(aead_chacha20_poly1305_descriptor);
const AeadMethod *aead_xchacha20_poly1305_descriptor(void)
    OZM_LC_SYMBOL(aead_xchacha20_poly1305_descriptor);
// AES-GCM-SIV (RFC 8452): a repeated nonce reveals only whether two
// messages were equal.
const AeadMethod *aead_aes_128_gcm_siv(void) OZM_LC_SYMBOL(aead_aes_128_gcm_siv);
const AeadMethod *aead_aes_256_gcm_siv(void) OZM_LC_SYMBOL(aead_aes_256_gcm_siv);
// AES-128-CCM with a 13-byte nonce and a 4-, 8- or 16-byte tag.
const AeadMethod *aead_aes_128_ccm_m4(void) OZM_LC_SYMBOL(aead_aes_128_ccm_m4);
const AeadMethod *aead_aes_128_ccm_m8(void) OZM_LC_SYMBOL(aead_aes_128_ccm_m8);
const AeadMethod *aead_aes_128_ccm_m16(void) OZM_LC_SYMBOL(aead_aes_128_ccm_m16);
// 1 when AES instructions and carry-less multiply both run here.
int aes_gcm_hw_available(void) OZM_LC_SYMBOL(aes_gcm_hw_available);

void aead_ctx_zero(AeadCtx *ctx) OZM_LC_SYMBOL(aead_ctx_zero);
AeadCtx *aead_ctx_new(const AeadMethod *aead, const uint8_t *key, size_t key_len, size_t tag_len)
    OZM_LC_SYMBOL(aead_ctx_new);
void aead_ctx_free(AeadCtx *ctx) OZM_LC_SYMBOL(aead_ctx_free);
// A |tag_len| of 0 asks for the method's default.
int EVP_AEAD_CTX_init(AeadCtx *ctx, const AeadMethod *aead, const uint8_t *key, size_t key_len,
                      size_t tag_len, void *unused) OZM_LC_SYMBOL(EVP_AEAD_CTX_init);
int aead_ctx_init_with_direction(AeadCtx *ctx, const AeadMethod *aead, const uint8_t *key,
                                 size_t key_len, size_t tag_len, int direction)
    OZM_LC_SYMBOL(aead_ctx_init_with_direction);
// Runs the method's cleanup and wipes the state, so no key schedule stays in
// a context on the caller's stack.
void aead_ctx_cleanup(AeadCtx *ctx) OZM_LC_SYMBOL(aead_ctx_cleanup);

int EVP_AEAD_CTX_seal(const AeadCtx *ctx, uint8_t *out, size_t *out_len, size_t max_out_len,
                      const uint8_t *nonce, size_t nonce_len, const uint8_t *in, size_t in_len,
                      const uint8_t *ad, size_t ad_len) OZM_LC_SYMBOL(EVP_AEAD_CTX_seal);
int EVP_AEAD_CTX_open(const AeadCtx *ctx, uint8_t *out, size_t *out_len, size_t max_out_len,
                      const uint8_t *nonce, size_t nonce_len, const uint8_t *in, size_t in_len,
                      const uint8_t *ad, size_t ad_len) OZM_LC_SYMBOL(EVP_AEAD_CTX_open);
int aead_ctx_seal_scatter(const AeadCtx *ctx, uint8_t *out, uint8_t *out_tag, size_t *out_tag_len,
                          size_t max_out_tag_len, const uint8_t *nonce, size_t nonce_len,
                          const uint8_t *in, size_t in_len, const uint8_t *extra_in,
                          size_t extra_in_len, const uint8_t *ad, size_t ad_len)
    OZM_LC_SYMBOL(aead_ctx_seal_scatter);
int aead_ctx_open_gather(const AeadCtx *ctx, uint8_t *out, const uint8_t *nonce, size_t nonce_len,
                         const uint8_t *in, size_t in_len, const uint8_t *in_tag, size_t in_tag_len,
                         const uint8_t *ad, size_t ad_len) OZM_LC_SYMBOL(aead_ctx_open_gather);

const AeadMethod *aead_ctx_aead(const AeadCtx *ctx) OZM_LC_SYMBOL(aead_ctx_aead);
int aead_ctx_get_iv(const AeadCtx *ctx, const uint8_t **out_iv, size_t *out_len)
    OZM_LC_SYMBOL(aead_ctx_get_iv);
int aead_ctx_tag_len(const AeadCtx *ctx, size_t *out_tag_len, size_t in_len, size_t extra_in_len)
    OZM_LC_SYMBOL(aead_ctx_tag_len);
size_t aead_key_length(const AeadMethod *aead) OZM_LC_SYMBOL(aead_key_length);
size_t EVP_AEAD_nonce_length(const AeadMethod *aead) OZM_LC_SYMBOL(EVP_AEAD_nonce_length);
size_t EVP_AEAD_max_overhead(const AeadMethod *aead) OZM_LC_SYMBOL(EVP_AEAD_max_overhead);
size_t EVP_AEAD_max_tag_len(const AeadMethod *aead) OZM_LC_SYMBOL(EVP_AEAD_max_tag_len);
uint16_t aead_ctx_id(const AeadCtx *ctx) OZM_LC_SYMBOL(aead_ctx_id);

// SEQUENCE { INTEGER 1, INTEGER id, OCTET STRING method state }.
int aead_ctx_serialize_state(const AeadCtx *ctx, CBB *cbb) OZM_LC_SYMBOL(aead_ctx_serialize_state);
// Into a context already initialised with the same method and key.
int aead_ctx_deserialize_state(const AeadCtx *ctx, CBS *cbs)
    OZM_LC_SYMBOL(aead_ctx_deserialize_state);

int aead_nonce_from_u32_u64(uint32_t a, uint64_t b, uint8_t out[12])
    OZM_LC_SYMBOL(aead_nonce_from_u32_u64);
// 1 when the ranges do not overlap or begin at the same address.
int buffers_alias_ok(const uint8_t *a, size_t a_len, const uint8_t *b, size_t b_len)
    OZM_LC_SYMBOL(buffers_alias_ok);

}  // namespace ozm_lc

#endif  // OZM_LC_AEAD_H
