// CMAC (SP 800-38B; AES-CMAC of RFC 4493) over a CBC cipher record.
//
//   CmacCtx ctx;
//   cmac_ctx_init(&ctx);
//   cmac_init(&ctx, key, 16, evp_cipher_aes_128_cbc());
//   cmac_update(&ctx, msg, len);             // any number of times
//   size_t n;
//   cmac_final(&ctx, mac, &n);               // n = 16
//   cmac_ctx_cleanup(&ctx);                  // wipes the subkeys
#ifndef OZM_LC_CMAC_H
#define OZM_LC_CMAC_H

#include "ozm_lc/cipher.h"

namespace ozm_lc {

struct CmacCtx {
  CipherCtx cbc_ctx;
  uint8_t k1[16];
  uint8_t k2[16];
  uint8_t pending[16];
  unsigned block_used;
};

CmacCtx *cmac_ctx_new(void) OZM_LC_SYMBOL(cmac_ctx_new);
void cmac_ctx_init(CmacCtx *ctx) OZM_LC_SYMBOL(cmac_ctx_init);
void cmac_ctx_cleanup(CmacCtx *ctx) OZM_LC_SYMBOL(cmac_ctx_cleanup);
void cmac_ctx_free(CmacCtx *ctx) OZM_LC_SYMBOL(cmac_ctx_free);
CipherCtx *cmac_ctx_cbc_ctx(CmacCtx *ctx) OZM_LC_SYMBOL(cmac_ctx_cbc_ctx);
int cmac_ctx_copy(CmacCtx *out, const CmacCtx *in) OZM_LC_SYMBOL(cmac_ctx_copy);
// The cipher is a CBC record with 8- or 16-byte blocks and |key_len| keys.
int cmac_init(CmacCtx *ctx, const uint8_t *key, size_t key_len, const CipherMethod *cipher)
    OZM_LC_SYMBOL(cmac_init);
int cmac_reset(CmacCtx *ctx) OZM_LC_SYMBOL(cmac_reset);
int cmac_update(CmacCtx *ctx, const uint8_t *in, size_t in_len) OZM_LC_SYMBOL(cmac_update);
// With a null |out| only reports the length.
int cmac_final(CmacCtx *ctx, uint8_t *out, size_t *out_len) OZM_LC_SYMBOL(cmac_final);
// AES-128 or AES-256 by |key_len|; 0 for any other length.
int aes_cmac_oneshot(uint8_t out[16], const uint8_t *key, size_t key_len, const uint8_t *in,
                     size_t in_len) OZM_LC_SYMBOL(aes_cmac_oneshot);

}  // namespace ozm_lc

#endif  // OZM_LC_CMAC_H
