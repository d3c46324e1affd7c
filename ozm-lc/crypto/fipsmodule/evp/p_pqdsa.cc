// The post-quantum signature key-operation method of type 993: ML-DSA key
// generation, and signing and verification of whole messages and of a
// precomputed 64-byte message representative.
#include "fipsmodule/evp/internal.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/mldsa.h"
#include "ozm_lc/pqdsa.h"

namespace ozm_lc {

namespace {

// Fills an EvpPkeyMethod table whose generate, sign and verify slots dispatch through a
// PqdsaDescriptor, the parameter set that supplies the signature length and the algorithm's
// functions. The set comes from the context's own record, where evp_pkey_ctx_set_pqdsa_params
// stores it, or else from the context's key. Signing and verifying also need a key that holds the
// private or the public half. Both signing slots share one routine and both verifying slots
// another, with a flag to tell a whole message from a representative.
struct PqdsaPkeyCtx {
  const PqdsaDescriptor *params;
};

// A set chosen on the context wins over the key's own. The type is tested before the cast because
// ctx->key->key is an untyped pointer that is a PqdsaKey only for this key type.
const PqdsaDescriptor *ctx_params(const EvpPkeyCtx *ctx) {
  const PqdsaPkeyCtx *data = static_cast<const PqdsaPkeyCtx *>(ctx->data);
  if (data != nullptr && data->params != nullptr) return data->params;
  if (ctx->key != nullptr && ctx->key->type == PKEY_TYPE_PQDSA && ctx->key->key != nullptr) {
    const PqdsaDescriptor *params = static_cast<const PqdsaKey *>(ctx->key->key)->params;
    if (params != nullptr) return params;
  }
  OZM_PUT_ERROR(EVP, OZM_EVP_R_NO_PARAMETERS_SET);
  return nullptr;
}

const PqdsaKey *ctx_key(const EvpPkeyCtx *ctx) {
  if (ctx->key == nullptr || ctx->key->key == nullptr || ctx->key->type != PKEY_TYPE_PQDSA) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_OPERATON_NOT_INITIALIZED);
    return nullptr;
  }
  return static_cast<const PqdsaKey *>(ctx->key->key);
}

int pqdsa_pkey_init(EvpPkeyCtx *ctx) {
  // Zeroed memory leaves params null, which ctx_params reads as "no set chosen yet".
  ctx->data = mem_zalloc(sizeof(PqdsaPkeyCtx));
  return ctx->data != nullptr;
}

void pqdsa_pkey_cleanup(EvpPkeyCtx *ctx) {
  // Only the record is freed. The descriptor it points to came from pqdsa_find_by_nid and is not
  // owned here.
  mem_free(ctx->data);
  ctx->data = nullptr;
}

int pqdsa_pkey_generate_key(EvpPkeyCtx *ctx, EVP_PKEY *out) {
  if (ctx == nullptr || ctx->data == nullptr) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const PqdsaDescriptor *params = ctx_params(ctx);
  if (params == nullptr) return 0;
  PqdsaKey *key = pqdsa_key_alloc();
  // The order matters: keygen writes through the key's buffer pointers, so pqdsa_key_init has to
  // come first, and adoption comes last so that out only receives a fully generated key. If any
  // step fails, the key still belongs to this function and is freed below.
  if (key == nullptr || !pqdsa_key_init(key, params) ||
      !params->method->keygen(key->public_key, key->private_key, key->seed) ||
      !evp_pkey_adopt_by_type(out, PKEY_TYPE_PQDSA, key)) {
    pqdsa_key_free(key);
    return 0;
  }
  return 1;
}

int pqdsa_pkey_sign_common(EvpPkeyCtx *ctx, uint8_t *sig, size_t *sig_len, const uint8_t *data,
                           size_t data_len, bool whole_message) {
  if (sig_len == nullptr) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const PqdsaDescriptor *params = ctx_params(ctx);
  if (params == nullptr) return 0;
  // A size query is answered from the parameter set alone, before the key is looked at, so it also
  // works on a context that has a set but no private key.
  if (sig == nullptr) {
    *sig_len = params->signature_len;
    return 1;
  }
  // The length must match exactly. With a signature_len of 3309, both 3308 and 4000 are refused,
  // so callers should pass on the value from the size query.
  if (*sig_len != params->signature_len) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  const PqdsaKey *key = ctx_key(ctx);
  if (key == nullptr) return 0;
  // A key may hold only its public half, which is enough to verify but not to sign.
  if (key->private_key == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_NO_KEY_SET);
    return 0;
  }
  // A representative of any other size would overrun ML-DSA's buffer.
  if (!whole_message && data_len != OZM_MLDSA_MU_BYTES) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  int ok = whole_message
               ? params->method->sign(key->private_key, sig, sig_len, data, data_len, nullptr, 0)
               : params->method->sign_mu(key->private_key, sig, sig_len, data, data_len);
  if (!ok) {
    OZM_PUT_ERROR(EVP, OZM_ERR_R_INTERNAL_ERROR);
    return 0;
  }
  return 1;
}

int pqdsa_pkey_verify_common(EvpPkeyCtx *ctx, const uint8_t *sig, size_t sig_len,
                             const uint8_t *data, size_t data_len, bool whole_message) {
  if (sig == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  const PqdsaDescriptor *params = ctx_params(ctx);
  if (params == nullptr) return 0;
  const PqdsaKey *key = ctx_key(ctx);
  if (key == nullptr) return 0;
  // An envelope that only had its set chosen has nothing to verify with.
  if (key->public_key == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_NO_KEY_SET);
    return 0;
  }
  if (!whole_message && data_len != OZM_MLDSA_MU_BYTES) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  // The length is checked first, so the verify functions only see signatures of the set's size. A
  // wrong length and a failed check report the same error.
  if (sig_len != params->signature_len ||
      !(whole_message
            ? params->method->verify(key->public_key, sig, sig_len, data, data_len, nullptr, 0)
            : params->method->verify_mu(key->public_key, sig, sig_len, data, data_len))) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_INVALID_SIGNATURE);
    return 0;
  }
  return 1;
}

int pqdsa_pkey_sign(EvpPkeyCtx *ctx, uint8_t *sig, size_t *sig_len, const uint8_t *mu,
                    size_t mu_len) {
  return pqdsa_pkey_sign_common(ctx, sig, sig_len, mu, mu_len, false);
}

int pqdsa_pkey_sign_whole_message(EvpPkeyCtx *ctx, uint8_t *sig, size_t *sig_len,
                                  const uint8_t *msg, size_t msg_len) {
  return pqdsa_pkey_sign_common(ctx, sig, sig_len, msg, msg_len, true);
}

int pqdsa_pkey_verify(EvpPkeyCtx *ctx, const uint8_t *sig, size_t sig_len, const uint8_t *mu,
                      size_t mu_len) {
  return pqdsa_pkey_verify_common(ctx, sig, sig_len, mu, mu_len, false);
}

int pqdsa_pkey_verify_whole_message(EvpPkeyCtx *ctx, const uint8_t *sig, size_t sig_len,
                                    const uint8_t *msg, size_t msg_len) {
  return pqdsa_pkey_verify_common(ctx, sig, sig_len, msg, msg_len, true);
}

void pqdsa_pkey_method_init(EvpPkeyMethod *m) {
  m->type = PKEY_TYPE_PQDSA;
  m->init = pqdsa_pkey_init;
  m->cleanup = pqdsa_pkey_cleanup;
  m->generate_key = pqdsa_pkey_generate_key;
  // The plain slots take the 64-byte representative and the whole_message slots take the message
  // itself. The flag each wrapper passes must agree with its slot, or the length check would be
  // applied to the wrong kind of input.
  m->sign = pqdsa_pkey_sign;
  m->sign_whole_message = pqdsa_pkey_sign_whole_message;
  m->verify = pqdsa_pkey_verify;
  m->verify_whole_message = pqdsa_pkey_verify_whole_message;
}

}  // namespace

OZM_EVP_ONCE_METHOD(evp_pkey_pqdsa_method, pqdsa_pkey_method_init)

int evp_pkey_ctx_set_pqdsa_params(EvpPkeyCtx *ctx, int nid) {
  if (ctx == nullptr || ctx->data == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // The method data of another type is not a PQDSA record: never write there.
  if (ctx->key != nullptr || ctx->method == nullptr || ctx->method->type != PKEY_TYPE_PQDSA) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_INVALID_OPERATION);
    return 0;
  }
  const PqdsaDescriptor *params = pqdsa_find_by_nid(nid);
  if (params == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_UNSUPPORTED_ALGORITHM);
    return 0;
  }
  // Since ctx_params looks here before it looks at the key, refusing contexts that already have a
  // key keeps a chosen set from overriding the key's own.
  static_cast<PqdsaPkeyCtx *>(ctx->data)->params = params;
  return 1;
}

}  // namespace ozm_lc
