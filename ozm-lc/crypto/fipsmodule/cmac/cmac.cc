// CMAC on a CBC cipher context whose chaining value is the MAC's: each
// block is one cipher call, the last one held back for the final.

#include <assert.h>
#include <string.h>

#include "ozm_lc/cmac.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

namespace {

// Computes a CMAC over 8- or 16-byte blocks. cmac_init derives the subkeys k1 and k2, cmac_update
// runs the message through cbc_ctx and keeps the tail in pending, and cmac_final mixes a subkey
// into that tail before the last encryption. The running state is spread over cbc_ctx, pending and
// block_used, so after a final the context needs cmac_reset or cmac_init before it takes another
// message. aes_cmac_oneshot does the whole sequence on a stack context.
const uint8_t kZeroIv[16] = {0};

// Left shift by one bit, reduced without a branch on the top bit.
void gf_double(uint8_t out[16], const uint8_t in[16], unsigned block, uint8_t poly) {
  // The mask is 0xff when the top bit is set and 0 otherwise: in[0] = 0x80 gives 0u - 1, cut to
  // 0xff.
  const uint8_t mask = static_cast<uint8_t>(0u - (in[0] >> 7));
  for (unsigned i = 0; i + 1 < block; i++) {
    out[i] = static_cast<uint8_t>((in[i] << 1) | (in[i + 1] >> 7));
  }
  out[block - 1] = static_cast<uint8_t>((in[block - 1] << 1) ^ (mask & poly));
}

int encrypt_block(CmacCtx *ctx, uint8_t *out, const uint8_t *in, unsigned block) {
  int n = 0;
  return evp_encrypt_update(&ctx->cbc_ctx, out, &n, in, static_cast<int>(block));
}

}  // namespace

CmacCtx *cmac_ctx_new(void) {
  CmacCtx *ctx = static_cast<CmacCtx *>(mem_zalloc(sizeof(CmacCtx)));
  if (ctx != nullptr) cmac_ctx_init(ctx);
  return ctx;
}

void cmac_ctx_init(CmacCtx *ctx) {
  evp_cipher_ctx_init(&ctx->cbc_ctx);
  memset(ctx->k1, 0, sizeof(ctx->k1));
  memset(ctx->k2, 0, sizeof(ctx->k2));
  memset(ctx->pending, 0, sizeof(ctx->pending));
  ctx->block_used = 0;
}

void cmac_ctx_cleanup(CmacCtx *ctx) {
  evp_cipher_ctx_cleanup(&ctx->cbc_ctx);
  mem_secure_zero(ctx->k1, sizeof(ctx->k1));
  mem_secure_zero(ctx->k2, sizeof(ctx->k2));
  mem_secure_zero(ctx->pending, sizeof(ctx->pending));
}

void cmac_ctx_free(CmacCtx *ctx) {
  if (ctx == nullptr) return;
  cmac_ctx_cleanup(ctx);
  mem_free(ctx);
}

CipherCtx *cmac_ctx_cbc_ctx(CmacCtx *ctx) {
  return &ctx->cbc_ctx;
}

int cmac_ctx_copy(CmacCtx *out, const CmacCtx *in) {
  if (!evp_cipher_ctx_copy(&out->cbc_ctx, &in->cbc_ctx)) return 0;
  memcpy(out->k1, in->k1, sizeof(out->k1));
  memcpy(out->k2, in->k2, sizeof(out->k2));
  memcpy(out->pending, in->pending, sizeof(out->pending));
  out->block_used = in->block_used;
  return 1;
}

int cmac_init(CmacCtx *ctx, const uint8_t *key, size_t key_len, const CipherMethod *cipher) {
  const unsigned block = evp_cipher_block_size(cipher);
  if ((block != 16 && block != 8) || key_len != evp_cipher_key_length(cipher)) return 0;
  uint8_t l[16] = {0};
  // Encrypting a zero block under a zero IV yields the value the subkeys are derived from. That
  // call leaves l as the chaining value, so the second init puts the zero IV back while keeping
  // the key; without it the first message block would be chained to l.
  if (!evp_encrypt_init_ex(&ctx->cbc_ctx, cipher, nullptr, key, kZeroIv) ||
      !encrypt_block(ctx, l, kZeroIv, block) ||
      !evp_encrypt_init_ex(&ctx->cbc_ctx, nullptr, nullptr, nullptr, kZeroIv)) {
    return 0;
  }
  // The low terms of the reduction polynomial for 128-bit and 64-bit blocks.
  const uint8_t poly = block == 16 ? 0x87 : 0x1B;
  gf_double(ctx->k1, l, block, poly);
  gf_double(ctx->k2, ctx->k1, block, poly);
  mem_secure_zero(l, sizeof(l));
  ctx->block_used = 0;
  return 1;
}

int cmac_reset(CmacCtx *ctx) {
  // The key schedule, k1 and k2 stay, so a new message under the same key needs no cmac_init.
  ctx->block_used = 0;
  return evp_encrypt_init_ex(&ctx->cbc_ctx, nullptr, nullptr, nullptr, kZeroIv);
}

int cmac_update(CmacCtx *ctx, const uint8_t *in, size_t in_len) {
  const unsigned block = evp_cipher_ctx_block_size(&ctx->cbc_ctx);
  uint8_t scratch[16];
  assert(block <= sizeof(scratch));
  if (ctx->block_used > 0) {
    size_t todo = block - ctx->block_used;
    if (todo > in_len) todo = in_len;
    memcpy(ctx->pending + ctx->block_used, in, todo);
    in += todo;
    in_len -= todo;
    ctx->block_used += static_cast<unsigned>(todo);
    if (in_len == 0) return 1;
    assert(ctx->block_used == block);
    if (!encrypt_block(ctx, scratch, ctx->pending, block)) return 0;
  }
  // Strictly greater, so a message that ends on a block boundary leaves a full block pending: 32
  // bytes with 16-byte blocks encrypt 16 and hold 16, since cmac_final must still mix in a subkey.
  while (in_len > block) {
    if (!encrypt_block(ctx, scratch, in, block)) return 0;
    in += block;
    in_len -= block;
  }
  if (in_len > 0) memcpy(ctx->pending, in, in_len);
  ctx->block_used = static_cast<unsigned>(in_len);
  return 1;
}

int cmac_final(CmacCtx *ctx, uint8_t *out, size_t *out_len) {
  const unsigned block = evp_cipher_ctx_block_size(&ctx->cbc_ctx);
  *out_len = block;
  if (out == nullptr) return 1;
  const uint8_t *mask = ctx->k1;
  if (ctx->block_used != block) {
    // A short or empty tail is padded with 0x80 and zeros and takes k2: 5 bytes of 16 get 0x80 at
    // index 5 and ten zeros. A full block takes k1 unpadded.
    ctx->pending[ctx->block_used] = 0x80;
    memset(ctx->pending + ctx->block_used + 1, 0, block - ctx->block_used - 1);
    mask = ctx->k2;
  }
  for (unsigned i = 0; i < block; i++) out[i] = ctx->pending[i] ^ mask[i];
  return encrypt_block(ctx, out, out, block);
}

int aes_cmac_oneshot(uint8_t out[16], const uint8_t *key, size_t key_len, const uint8_t *in,
                     size_t in_len) {
  const CipherMethod *cipher = key_len == 16   ? evp_cipher_aes_128_cbc()
                               : key_len == 32 ? evp_cipher_aes_256_cbc()
                                               : nullptr;
  if (cipher == nullptr) return 0;
  CmacCtx ctx;
  cmac_ctx_init(&ctx);
  size_t n = 0;
  const int ok = cmac_init(&ctx, key, key_len, cipher) && cmac_update(&ctx, in, in_len) &&
                 cmac_final(&ctx, out, &n);
  cmac_ctx_cleanup(&ctx);
  return ok;
}

}  // namespace ozm_lc
