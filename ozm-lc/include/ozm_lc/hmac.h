// HMAC (RFC 2104) over twelve digests, in one flat record.
//
//   ozm_lc::HmacCtx ctx;
//   ozm_lc::hmac_ctx_zero(&ctx);
//   ozm_lc::hmac_init_ex(&ctx, key, key_len, ozm_lc::digest_sha256(), nullptr);
//   ozm_lc::HMAC_Update(&ctx, data, len);
//   uint8_t tag[ozm_lc::OZM_EVP_MAX_MD_SIZE];
//   unsigned tag_len;
//   ozm_lc::HMAC_Final(&ctx, tag, &tag_len);
//   // the same key again, at no cost:
//   ozm_lc::hmac_init_ex(&ctx, nullptr, 0, nullptr, nullptr);
//   ...
//   ozm_lc::hmac_ctx_cleanse(&ctx);                 // wipes the key material
//
// The context owns no heap memory and holds no pointer into itself: a byte
// copy is an independent clone. Its keyed state can be exported as a
// "precomputed key" (inner then outer chaining state) and imported again:
// hmac_set_precomputed_key_export right after keying, then
// hmac_get_precomputed_key; hmac_init_from_precomputed_key keys from it.
// Supported digests: SHA-256, SHA-1, SHA-384, SHA-512, MD5, SHA-224,
// SHA-512/224, SHA-512/256 and the four SHA-3 (these without export).
#ifndef OZM_LC_HMAC_H
#define OZM_LC_HMAC_H

#include "ozm_lc/base.h"
#include "ozm_lc/digest.h"
#include "ozm_lc/md5.h"
#include "ozm_lc/sha.h"
#include "ozm_lc/sha3.h"

namespace ozm_lc {

enum : unsigned {
  OZM_HMAC_METHOD_MAX = 12,
  OZM_HMAC_MAX_PRECOMPUTED_KEY_SIZE = 128,
};

// One row of the HMAC table: a digest's in-place state operations.
struct HmacMethodEntry {
  const DigestMethod *md;
  size_t chaining_length;  // 0: the digest cannot export its state
  int (*init)(void *state);
  int (*update)(void *state, const void *data, size_t len);
  int (*final)(uint8_t *out, void *state);
  int (*init_from_state)(void *state, const uint8_t *h, uint64_t n);
  int (*get_state)(void *state, uint8_t *out_h, uint64_t *out_n);
};

struct HmacMethods {
  HmacMethodEntry entries[OZM_HMAC_METHOD_MAX];
};

// Room for the largest in-place state of any supported digest.
union HmacHashState {
  Md5State md5;
  Sha1State sha1;
  Sha256State sha256;
  Sha512State sha512;
  KeccakState keccak;
};

struct HmacCtx {
  const DigestMethod *md;
  const HmacMethodEntry *methods;
  HmacHashState md_ctx;
  HmacHashState i_ctx;
  HmacHashState o_ctx;
  // 0 new, 1 keyed, 2 absorbing, 3 finished, 4 precomputed-key export armed.
  int8_t state;
};

void hmac_ctx_zero(HmacCtx *ctx) OZM_LC_SYMBOL(hmac_ctx_zero);
HmacCtx *hmac_ctx_new(void) OZM_LC_SYMBOL(hmac_ctx_new);
void hmac_ctx_cleanse(HmacCtx *ctx) OZM_LC_SYMBOL(hmac_ctx_cleanse);
void hmac_ctx_cleanup(HmacCtx *ctx) OZM_LC_SYMBOL(hmac_ctx_cleanup);
void hmac_ctx_cleanse_alias(HmacCtx *ctx) OZM_LC_SYMBOL(hmac_ctx_cleanse_alias);
void hmac_ctx_free(HmacCtx *ctx) OZM_LC_SYMBOL(hmac_ctx_free);
int hmac_ctx_copy_raw(HmacCtx *dst, const HmacCtx *src) OZM_LC_SYMBOL(hmac_ctx_copy_raw);
int hmac_ctx_copy(HmacCtx *dst, const HmacCtx *src) OZM_LC_SYMBOL(hmac_ctx_copy);
size_t hmac_ctx_size(const HmacCtx *ctx) OZM_LC_SYMBOL(hmac_ctx_size);
const DigestMethod *hmac_ctx_md(const HmacCtx *ctx) OZM_LC_SYMBOL(hmac_ctx_md);

// |impl| must be null. A null key with a non-zero length is refused.
int hmac_init_ex(HmacCtx *ctx, const void *key, size_t key_len, const DigestMethod *md,
                 const void *impl) OZM_LC_SYMBOL(hmac_init_ex);
int hmac_init_legacy(HmacCtx *ctx, const void *key, int key_len, const DigestMethod *md)
    OZM_LC_SYMBOL(hmac_init_legacy);
int HMAC_Update(HmacCtx *ctx, const uint8_t *data, size_t len) OZM_LC_SYMBOL(HMAC_Update);
int HMAC_Final(HmacCtx *ctx, uint8_t *out, unsigned *out_len) OZM_LC_SYMBOL(HMAC_Final);

int hmac_set_precomputed_key_export(HmacCtx *ctx) OZM_LC_SYMBOL(hmac_set_precomputed_key_export);
// With a null |out| stores the needed length; |out_len| is in/out.
int hmac_get_precomputed_key(HmacCtx *ctx, uint8_t *out, size_t *out_len)
    OZM_LC_SYMBOL(hmac_get_precomputed_key);
int hmac_init_from_precomputed_key(HmacCtx *ctx, const uint8_t *key, size_t key_len,
                                   const DigestMethod *md)
    OZM_LC_SYMBOL(hmac_init_from_precomputed_key);

// |out| or null; on failure the first digest-size bytes of |out| are wiped.
uint8_t *hmac_oneshot(const DigestMethod *md, const void *key, size_t key_len, const uint8_t *data,
                      size_t data_len, uint8_t *out, unsigned *out_len) OZM_LC_SYMBOL(hmac_oneshot);

const HmacMethods *hmac_methods_get(void) OZM_LC_SYMBOL(hmac_methods_get);
const HmacMethodEntry *hmac_methods_find(const DigestMethod *md) OZM_LC_SYMBOL(hmac_methods_find);

}  // namespace ozm_lc

#endif  // OZM_LC_HMAC_H
