// Digest-and-sign: a message streamed into a digest context is signed or
// verified by the key context attached to it, whole-message keys take the
// message whole, and HMAC keys run in HMAC mode.
#include <string.h>

#include "fipsmodule/evp/internal.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

// Keys the HMAC state of the attached context, for digest_init_ex in HMAC
// mode: the key bytes of the envelope with the digest of the method data.
static int hmac_mode_init(DigestCtx *ctx) {
  EvpPkeyCtx *pctx = ctx->pctx;
  HmacPkeyCtx *data = static_cast<HmacPkeyCtx *>(pctx->data);
  // These checks cover the envelope and its holder, not the key bytes: an empty HMAC key is stored
  // as a null pointer with length 0 and still goes on to hmac_init_ex.
  if (data == nullptr || pctx->key == nullptr || pctx->key->key == nullptr) return 0;
  const HmacKey *key = static_cast<const HmacKey *>(pctx->key->key);
  return hmac_init_ex(&data->hmac, key->key, key->key_len, data->md, pctx->engine);
}

// Fills the table once, however many threads ask. The same step installs hmac_mode_init as the
// digest layer's hook, so this has to run before digest_init_ex is used in HMAC mode.
const EvpMdPctxOps *evp_md_pctx_ops(void) {
  static EvpMdPctxOps ops;
  static CryptoOnce once = CRYPTO_ONCE_INIT;
  struct Init {
    static void run(void) {
      ops.free = evp_pkey_ctx_free;
      ops.dup = evp_pkey_ctx_dup;
      digest_hmac_mode_init = hmac_mode_init;
    }
  };
  thread_run_once(&once, Init::run);
  return &ops;
}

void digest_ctx_set_pkey_ctx(DigestCtx *ctx, EvpPkeyCtx *pctx) {
  // The flag still describes the old context here, so this test must come before the new one is
  // attached. Without the flag the old context belongs to ctx and is freed.
  if (!(ctx->flags & OZM_EVP_MD_CTX_FLAG_KEEP_PKEY_CTX) && ctx->pctx != nullptr) {
    ctx->pctx_ops->free(ctx->pctx);
  }
  ctx->pctx = pctx;
  ctx->pctx_ops = evp_md_pctx_ops();
  // An attached context always stays the caller's.
  if (pctx != nullptr) {
    ctx->flags |= OZM_EVP_MD_CTX_FLAG_KEEP_PKEY_CTX;
  } else {
    // With nothing attached, the flag is cleared, so a context that sign_verify_init creates later
    // belongs to ctx.
    ctx->flags &= ~static_cast<uint32_t>(OZM_EVP_MD_CTX_FLAG_KEEP_PKEY_CTX);
  }
}

// Compares all the flags, not one bit: HMAC mode holds only while OZM_EVP_MD_CTX_HMAC is the sole
// flag set.
int evp_md_ctx_is_hmac_mode(const DigestCtx *ctx) {
  return ctx->flags == OZM_EVP_MD_CTX_HMAC && ctx->pctx != nullptr;
}

// Tells the streaming path from the whole-message path. A nonzero answer means the message is
// hashed in ctx and the digest goes to the key method's sign or verify slot.
int evp_md_ctx_uses_digest_sign(const DigestCtx *ctx, int is_verify) {
  if (ctx->pctx == nullptr) return 0;
  const EVP_PKEY *key = ctx->pctx->key;
  // Post-quantum signature keys are all ML-DSA sets, which sign whole
  // messages even though the method also has a digest slot.
  if (key != nullptr && key->type == PKEY_TYPE_PQDSA) return 0;
  const EvpPkeyMethod *m = ctx->pctx->method;
  return is_verify ? m->verify != nullptr : m->sign != nullptr;
}

// Installed as ctx->update for HMAC keys, so message bytes go into the HMAC state of the key
// context instead of a plain hash.
static int hmac_mode_update(DigestCtx *ctx, const void *data, size_t len) {
  HmacPkeyCtx *hmac = static_cast<HmacPkeyCtx *>(ctx->pctx->data);
  return HMAC_Update(&hmac->hmac, static_cast<const uint8_t *>(data), len);
}

static int hmac_mode_final(DigestCtx *ctx, uint8_t *out, size_t *out_len) {
  HmacPkeyCtx *hmac = static_cast<HmacPkeyCtx *>(ctx->pctx->data);
  size_t size = hmac_ctx_size(&hmac->hmac);
  // HMAC_Final is given no capacity, so the size is checked first. *out_len is the capacity on
  // entry and the MAC length on success.
  if (*out_len < size) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  unsigned produced = 0;
  if (!HMAC_Final(&hmac->hmac, out, &produced)) return 0;
  *out_len = produced;
  return 1;
}

// Shared setup for signing and verifying: attach a key context, choose the operation, set the
// digest, then start the hash. If ctx already has a key context, that one is used and the key
// argument is ignored. A failure after the context is created leaves it attached to ctx.
static int sign_verify_init(DigestCtx *ctx, EvpPkeyCtx **out_pctx, const DigestMethod *md,
                            const void *engine, EVP_PKEY *key, int is_verify) {
  if (ctx->pctx == nullptr) {
    ctx->pctx = evp_pkey_ctx_create_for_key(key, engine);
    if (ctx->pctx == nullptr) return 0;
  }
  // Must precede digest_init_ex, because the first call also installs the HMAC hook.
  ctx->pctx_ops = evp_md_pctx_ops();

  if (!is_verify && ctx->pctx->key != nullptr && ctx->pctx->key->type == PKEY_TYPE_HMAC) {
    // HMAC keys have no sign slot: the context signs through its own HMAC
    // state.
    ctx->pctx->operation = KEYOP_SIGN;
    ctx->flags |= OZM_EVP_MD_CTX_HMAC;
    ctx->update = hmac_mode_update;
  } else if (!(is_verify ? evp_pkey_verify_init(ctx->pctx) : evp_pkey_sign_init(ctx->pctx))) {
    return 0;
  }

  // The digest is set on the key context before digest_init_ex, since in HMAC mode the state is
  // keyed with the digest found in the method data.
  if (md != nullptr && !evp_pkey_ctx_set_signature_md(ctx->pctx, md)) return 0;

  // Whole-message keys skip this block: they start no hash and may come with a null md.
  if (evp_md_ctx_uses_digest_sign(ctx, is_verify) || evp_md_ctx_is_hmac_mode(ctx)) {
    if (md == nullptr) {
      OZM_PUT_ERROR(EVP, OZM_EVP_R_NO_DEFAULT_DIGEST);
      return 0;
    }
    if (!digest_init_ex(ctx, md, engine)) return 0;
  }
  // The caller only borrows this pointer; ctx keeps the context.
  if (out_pctx != nullptr) *out_pctx = ctx->pctx;
  return 1;
}

int evp_digest_sign_init(DigestCtx *ctx, EvpPkeyCtx **out_pctx, const DigestMethod *md,
                         const void *engine, EVP_PKEY *key) {
  return sign_verify_init(ctx, out_pctx, md, engine, key, 0);
}

int evp_digest_verify_init(DigestCtx *ctx, EvpPkeyCtx **out_pctx, const DigestMethod *md,
                           const void *engine, EVP_PKEY *key) {
  return sign_verify_init(ctx, out_pctx, md, engine, key, 1);
}

// Whole-message keys are refused here and have to use evp_digest_sign instead.
int evp_digest_sign_update(DigestCtx *ctx, const void *data, size_t len) {
  if (!evp_md_ctx_uses_digest_sign(ctx, 0) && !evp_md_ctx_is_hmac_mode(ctx)) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  return digest_update(ctx, data, len);
}

// HMAC mode is refused, as it exists for signing only; a MAC is checked by computing it again and
// comparing.
int evp_digest_verify_update(DigestCtx *ctx, const void *data, size_t len) {
  if (!evp_md_ctx_uses_digest_sign(ctx, 1) || evp_md_ctx_is_hmac_mode(ctx)) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  return digest_update(ctx, data, len);
}

int evp_digest_sign_final(DigestCtx *ctx, uint8_t *sig, size_t *sig_len) {
  bool hmac_mode = evp_md_ctx_is_hmac_mode(ctx) != 0;
  if (!evp_md_ctx_uses_digest_sign(ctx, 0) && !hmac_mode) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  if (sig == nullptr) {
    // A length query: the MAC is as long as its digest, and nothing is finalized.
    if (hmac_mode) {
      *sig_len = digest_ctx_size(ctx);
      return 1;
    }
    return evp_pkey_sign(ctx->pctx, nullptr, sig_len, nullptr, digest_ctx_size(ctx));
  }
  // Each final works on a copy, so the caller's context can go on absorbing.
  DigestCtx tmp;
  // Zeroing first lets the cleanup below run even when the copy fails.
  digest_ctx_zero(&tmp);
  int ok = 0;
  if (digest_ctx_copy_ex(&tmp, ctx)) {
    if (hmac_mode) {
      // Finalizes the HMAC state reached through the copy's key context, so that context must be a
      // duplicate for the caller's state to survive.
      ok = hmac_mode_final(&tmp, sig, sig_len);
    } else {
      uint8_t md[OZM_EVP_MAX_MD_SIZE];
      unsigned md_len = 0;
      ok = digest_final_ex(&tmp, md, &md_len) && evp_pkey_sign(ctx->pctx, sig, sig_len, md, md_len);
    }
  }
  digest_ctx_cleanup(&tmp);
  return ok;
}

// Finishes the hash on a copy, so ctx can absorb more and be checked again against a longer
// message.
int evp_digest_verify_final(DigestCtx *ctx, const uint8_t *sig, size_t sig_len) {
  if (!evp_md_ctx_uses_digest_sign(ctx, 1) || evp_md_ctx_is_hmac_mode(ctx)) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  DigestCtx tmp;
  digest_ctx_zero(&tmp);
  uint8_t md[OZM_EVP_MAX_MD_SIZE];
  unsigned md_len = 0;
  int ok = digest_ctx_copy_ex(&tmp, ctx) && digest_final_ex(&tmp, md, &md_len) &&
           evp_pkey_verify(ctx->pctx, sig, sig_len, md, md_len);
  digest_ctx_cleanup(&tmp);
  return ok;
}

// One-shot signing. On the streaming path the message is absorbed into ctx itself and only the
// final works on a copy, so a second call without a new init signs both messages joined together.
int evp_digest_sign(DigestCtx *ctx, uint8_t *sig, size_t *sig_len, const uint8_t *msg,
                    size_t msg_len) {
  if (ctx->pctx == nullptr) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (evp_md_ctx_uses_digest_sign(ctx, 0) || evp_md_ctx_is_hmac_mode(ctx)) {
    // A length query absorbs nothing.
    if (sig != nullptr && !evp_digest_sign_update(ctx, msg, msg_len)) return 0;
    return evp_digest_sign_final(ctx, sig, sig_len);
  }
  if (ctx->pctx->method->sign_whole_message == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  return ctx->pctx->method->sign_whole_message(ctx->pctx, sig, sig_len, msg, msg_len);
}

int evp_digest_verify(DigestCtx *ctx, const uint8_t *sig, size_t sig_len, const uint8_t *msg,
                      size_t msg_len) {
  if (ctx->pctx == nullptr) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // Update and final run in this order on ctx, so bytes absorbed earlier count as part of the
  // message.
  if (evp_md_ctx_uses_digest_sign(ctx, 1) && !evp_md_ctx_is_hmac_mode(ctx)) {
    return evp_digest_verify_update(ctx, msg, msg_len) &&
           evp_digest_verify_final(ctx, sig, sig_len);
  }
  if (ctx->pctx->method->verify_whole_message == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  return ctx->pctx->method->verify_whole_message(ctx->pctx, sig, sig_len, msg, msg_len);
}

}  // namespace ozm_lc
