// The X25519 key-operation method: key generation and key agreement.
#include <string.h>

#include "fipsmodule/evp/internal.h"
#include "ozm_lc/curve25519.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

// Generates X25519 key pairs and derives shared secrets for the generic key context. Derivation
// reads the own key and the peer key straight from the context, so both must be set beforehand.
// The method keeps no state of its own, which is why copying a context has nothing to do.
static int x25519_pkey_copy(EvpPkeyCtx *, EvpPkeyCtx *) {
  return 1;
}

static int x25519_pkey_generate_key(EvpPkeyCtx *, EVP_PKEY *out) {
  X25519Key *record = static_cast<X25519Key *>(mem_zalloc(sizeof(X25519Key)));
  // Allocation comes before any change to out, so a failure here leaves it as it was.
  if (record == nullptr) return 0;
  evp_pkey_set_method(out, &x25519_asn1_method);
  x25519_keypair(record->pub, record->priv);
  record->has_private = 1;
  out->key = record;
  return 1;
}

static int x25519_pkey_derive(EvpPkeyCtx *ctx, uint8_t *out, size_t *out_len) {
  if (ctx->key == nullptr || ctx->peer_key == nullptr || ctx->key->key == nullptr ||
      ctx->peer_key->key == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_KEYS_NOT_SET);
    return 0;
  }
  const X25519Key *own = static_cast<const X25519Key *>(ctx->key->key);
  const X25519Key *peer = static_cast<const X25519Key *>(ctx->peer_key->key);
  // The peer needs only a public key, but the own key must have its private half.
  if (!own->has_private) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  // A null buffer asks for the size; the keys are checked first, so the query fails without them.
  if (out == nullptr) {
    *out_len = 32;
    return 1;
  }
  // The capacity must be at least 32: 16 is refused, while 64 is accepted and becomes 32.
  if (*out_len < 32) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  // A peer point of small order gives the all-zero secret.
  if (!x25519_shared_key(out, own->priv, peer->pub)) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_INVALID_PEER_KEY);
    return 0;
  }
  *out_len = 32;
  return 1;
}

static int x25519_pkey_control(EvpPkeyCtx *, int command, int, void *) {
  // Setting a peer needs no work here because derive reads it from the context; other commands are
  // refused.
  if (command == PKCTRL_PEER_KEY) return 1;
  OZM_PUT_ERROR(EVP, OZM_EVP_R_COMMAND_NOT_SUPPORTED);
  return 0;
}

static const EvpPkeyMethod x25519_pkey_method = {
    .type = PKEY_TYPE_X25519,
    .copy = x25519_pkey_copy,
    .generate_key = x25519_pkey_generate_key,
    .derive = x25519_pkey_derive,
    .control = x25519_pkey_control,
};

const EvpPkeyMethod *evp_pkey_x25519_method(void) {
  return &x25519_pkey_method;
}

}  // namespace ozm_lc
