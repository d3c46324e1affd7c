// The Ed25519ph key-operation method: signatures over a ready SHA-512
// digest under an optional context string.
#include <string.h>

#include "fipsmodule/evp/internal.h"
#include "ozm_lc/curve25519.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

namespace {
// Signs and verifies a ready 64-byte digest with an Ed25519 key, keeping the optional context
// string in a record that hangs off ctx->data. Init allocates that record, the control call fills
// it, signing and verifying pass its bytes on, and cleanup frees it. The key is fetched separately
// through ctx->key, so setting a context string never touches it.
struct Ed25519phData {
  uint8_t context[255];
  size_t context_len;
};
}  // namespace

// The zero fill makes context_len 0, so a context that was never given a string works with an
// empty one.
static int ed25519ph_pkey_init(EvpPkeyCtx *ctx) {
  ctx->data = mem_zalloc(sizeof(Ed25519phData));
  return ctx->data != nullptr;
}

static int ed25519ph_pkey_copy(EvpPkeyCtx *dst, EvpPkeyCtx *src) {
  if (!ed25519ph_pkey_init(dst)) return 0;
  if (dst->data == nullptr || src->data == nullptr) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // The string is an array inside the record, not a pointer, so this byte copy leaves the two
  // contexts independent of each other.
  memcpy(dst->data, src->data, sizeof(Ed25519phData));
  return 1;
}

static void ed25519ph_pkey_cleanup(EvpPkeyCtx *ctx) {
  mem_free(ctx->data);
  ctx->data = nullptr;
}

static const Ed25519Key *ed_key_of(const EvpPkeyCtx *ctx) {
  return ctx->key == nullptr ? nullptr : static_cast<const Ed25519Key *>(ctx->key->key);
}

// With a null sig this reports 64 and skips the digest and buffer checks, but it still fails
// without a private key.
static int ed25519ph_pkey_sign(EvpPkeyCtx *ctx, uint8_t *sig, size_t *sig_len,
                               const uint8_t *digest, size_t digest_len) {
  const Ed25519Key *key = ed_key_of(ctx);
  if (key == nullptr || !key->has_private) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  if (sig != nullptr) {
    // The digest length is not handed to the signing call, so a digest of fewer than 64 bytes has
    // to be stopped here or the call would read past its end.
    if (*sig_len < 64 || digest_len < 64) {
      OZM_PUT_ERROR(EVP, OZM_EVP_R_BUFFER_TOO_SMALL);
      return 0;
    }
    const Ed25519phData *data = static_cast<const Ed25519phData *>(ctx->data);
    if (data == nullptr) {
      OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_PASSED_NULL_PARAMETER);
      return 0;
    }
    if (!ed25519ph_sign_digest_service(sig, digest, key->key, data->context, data->context_len)) {
      return 0;
    }
  }
  *sig_len = 64;
  return 1;
}

static int ed25519ph_pkey_verify(EvpPkeyCtx *ctx, const uint8_t *sig, size_t sig_len,
                                 const uint8_t *digest, size_t digest_len) {
  const Ed25519phData *data = static_cast<const Ed25519phData *>(ctx->data);
  if (data == nullptr) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const Ed25519Key *key = ed_key_of(ctx);
  // The public key starts at byte 32 of the key buffer. The context string must equal the one used
  // for signing, or a genuine signature is rejected.
  if (key == nullptr || sig_len != 64 || digest_len < 64 ||
      !ed25519ph_verify_digest_service(digest, sig, key->key + 32, data->context,
                                       data->context_len)) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_INVALID_SIGNATURE);
    return 0;
  }
  return 1;
}

static int ed25519ph_pkey_control(EvpPkeyCtx *ctx, int command, int, void *ptr) {
  if (ctx == nullptr) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  Ed25519phData *data = static_cast<Ed25519phData *>(ctx->data);
  switch (command) {
    case PKCTRL_SET_DIGEST: {
      // SHA-512 is implied; any other digest is refused.
      const DigestMethod *md = static_cast<const DigestMethod *>(ptr);
      // The digest is checked but not stored: this command can confirm SHA-512, not select
      // anything.
      if (md == nullptr || static_cast<int>(md->type) != OZM_NID_SHA512) {
        OZM_PUT_ERROR(EVP, OZM_EVP_R_COMMAND_NOT_SUPPORTED);
        return 0;
      }
      return 1;
    }
    case PKCTRL_SET_CONTEXT_STRING: {
      const PkeyBytes *bytes = static_cast<const PkeyBytes *>(ptr);
      // A length of 255 fills the array exactly and is accepted; 256 is refused before anything is
      // written, so the old string stays in place.
      if (bytes == nullptr || data == nullptr || bytes->len >= 256) return 0;
      // An empty string may come with a null pointer, which must not reach memcpy. Setting the
      // length to 0 is enough to clear an earlier string.
      if (bytes->len != 0) memcpy(data->context, bytes->data, bytes->len);
      data->context_len = bytes->len;
      return 1;
    }
    case PKCTRL_GET_CONTEXT_STRING: {
      PkeyBytes *bytes = static_cast<PkeyBytes *>(ptr);
      if (bytes == nullptr || data == nullptr) return 0;
      // The caller gets a pointer into the record, not a copy: it dangles after cleanup, and the
      // bytes behind it change with the next set command.
      bytes->data = data->context_len == 0 ? nullptr : data->context;
      bytes->len = data->context_len;
      return 1;
    }
    default:
      OZM_PUT_ERROR(EVP, OZM_EVP_R_COMMAND_NOT_SUPPORTED);
      return 0;
  }
}

static void ed25519ph_pkey_method_init(EvpPkeyMethod *m) {
  m->type = PKEY_TYPE_ED25519PH;
  m->init = ed25519ph_pkey_init;
  m->copy = ed25519ph_pkey_copy;
  m->cleanup = ed25519ph_pkey_cleanup;
  m->sign = ed25519ph_pkey_sign;
  m->verify = ed25519ph_pkey_verify;
  m->control = ed25519ph_pkey_control;
}

OZM_EVP_ONCE_METHOD(evp_pkey_ed25519ph_method, ed25519ph_pkey_method_init)

}  // namespace ozm_lc
