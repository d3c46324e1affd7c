// The Ed25519 key-operation method: key generation and pure Ed25519 over
// whole messages.
#include <string.h>

#include "fipsmodule/evp/internal.h"
#include "ozm_lc/curve25519.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

// Generates Ed25519 keys and signs or verifies whole messages with a key buffer whose bytes from
// offset 32 are the public key. Generation fills the record that ed_key_of later fetches for both
// operations, and its has_private flag decides whether signing may go ahead. No state is kept in
// the context's own data, so copying a context has nothing to do but report success.
static int ed25519_pkey_copy(EvpPkeyCtx *, EvpPkeyCtx *) {
  return 1;
}

static int ed25519_pkey_generate_key(EvpPkeyCtx *, EVP_PKEY *out) {
  // Zero-filled, so the record never carries stale heap bytes.
  Ed25519Key *record = static_cast<Ed25519Key *>(mem_zalloc(sizeof(Ed25519Key)));
  if (record == nullptr) return 0;
  evp_pkey_set_method(out, &ed25519_asn1_method);
  uint8_t pub[32];
  if (!ed25519_generate_keypair(pub, record->key)) {
    mem_free(record);
    return 0;
  }
  // Signing refuses a record without this flag; verification does not look at it.
  record->has_private = 1;
  out->key = record;
  return 1;
}

static const Ed25519Key *ed_key_of(const EvpPkeyCtx *ctx) {
  return ctx->key == nullptr ? nullptr : static_cast<const Ed25519Key *>(ctx->key->key);
}

// A null sig asks for the length alone: *sig_len becomes 64 and nothing is signed, though a
// private key is still required. Otherwise *sig_len must arrive as the capacity of sig, at least
// 64.
static int ed25519_pkey_sign_whole_message(EvpPkeyCtx *ctx, uint8_t *sig, size_t *sig_len,
                                           const uint8_t *msg, size_t msg_len) {
  const Ed25519Key *key = ed_key_of(ctx);
  if (key == nullptr || !key->has_private) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  if (sig != nullptr) {
    if (*sig_len < 64) {
      OZM_PUT_ERROR(EVP, OZM_EVP_R_BUFFER_TOO_SMALL);
      return 0;
    }
    if (!ed25519_sign_service(sig, msg, msg_len, key->key)) return 0;
  }
  *sig_len = 64;
  return 1;
}

static int ed25519_pkey_verify_whole_message(EvpPkeyCtx *ctx, const uint8_t *sig, size_t sig_len,
                                             const uint8_t *msg, size_t msg_len) {
  const Ed25519Key *key = ed_key_of(ctx);
  // The verify call takes no signature length, so the test for exactly 64 must come before it. A
  // missing key, a wrong length and a failed check all end in the same error.
  if (key == nullptr || sig_len != 64 ||
      !ed25519_verify_service(msg, msg_len, sig, key->key + 32)) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_INVALID_SIGNATURE);
    return 0;
  }
  return 1;
}

static void ed25519_pkey_method_init(EvpPkeyMethod *m) {
  m->type = PKEY_TYPE_ED25519;
  m->copy = ed25519_pkey_copy;
  m->generate_key = ed25519_pkey_generate_key;
  m->sign_whole_message = ed25519_pkey_sign_whole_message;
  m->verify_whole_message = ed25519_pkey_verify_whole_message;
}

OZM_EVP_ONCE_METHOD(evp_pkey_ed25519_method, ed25519_pkey_method_init)

}  // namespace ozm_lc
