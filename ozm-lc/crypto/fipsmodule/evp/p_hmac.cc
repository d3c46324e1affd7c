// The HMAC key-operation method: HMAC key envelopes from key bytes, and the
// digest and HMAC state that digest-and-sign uses.
#include <string.h>

#include "fipsmodule/evp/internal.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

// Collects an HMAC key and digest in a per-context record and turns the key into an EVP_PKEY. Key
// bytes arrive as raw or hex text, pass through evp_pkey_ctx_control to hmac_pkey_control, and are
// stored in the record's HmacKey. Key generation involves no randomness: it copies those stored
// bytes into a new HmacKey that the output envelope takes over. The same record also carries the
// running HMAC state, which a context copy continues.
enum : int { HMAC_MAX_KEY_TEXT = 32767 };

static int hmac_pkey_init(EvpPkeyCtx *ctx) {
  HmacPkeyCtx *data = static_cast<HmacPkeyCtx *>(mem_zalloc(sizeof(HmacPkeyCtx)));
  if (data == nullptr) return 0;
  // Puts the HMAC state in a defined condition, since cleanup cleanses it even if no message was
  // ever started.
  hmac_ctx_zero(&data->hmac);
  ctx->data = data;
  return 1;
}

static void hmac_pkey_cleanup(EvpPkeyCtx *ctx) {
  HmacPkeyCtx *data = static_cast<HmacPkeyCtx *>(ctx->data);
  if (data == nullptr) return;
  mem_free(data->key.key);
  hmac_ctx_cleanse(&data->hmac);
  mem_free(data);
  ctx->data = nullptr;
}

static int hmac_pkey_copy(EvpPkeyCtx *dst, EvpPkeyCtx *src) {
  if (!hmac_pkey_init(dst)) return 0;
  HmacPkeyCtx *to = static_cast<HmacPkeyCtx *>(dst->data);
  const HmacPkeyCtx *from = static_cast<const HmacPkeyCtx *>(src->data);
  to->md = from->md;
  // A source without a key is copied as such: the new record's key pointer is already null from
  // the zero fill.
  if (from->key.key != nullptr && !hmac_key_set(&to->key, from->key.key, from->key.key_len)) {
    hmac_pkey_cleanup(dst);
    return 0;
  }
  // A copy taken mid-message continues from the same state.
  hmac_ctx_copy_raw(&to->hmac, &from->hmac);
  return 1;
}

static int hmac_pkey_control(EvpPkeyCtx *ctx, int command, int arg, void *ptr) {
  HmacPkeyCtx *data = static_cast<HmacPkeyCtx *>(ctx->data);
  switch (command) {
    case PKCTRL_SET_DIGEST:
      data->md = static_cast<const DigestMethod *>(ptr);
      return 1;
    case PKCTRL_HMAC_SET_KEY:
      // The key length travels in the int argument, so a negative value must be refused before the
      // cast to size_t would turn it into a huge one.
      if (arg < 0 || arg > HMAC_MAX_KEY_TEXT) return -2;
      return hmac_key_set(&data->key, static_cast<const uint8_t *>(ptr), static_cast<size_t>(arg));
    default:
      OZM_PUT_ERROR(EVP, OZM_EVP_R_COMMAND_NOT_SUPPORTED);
      return -2;
  }
}

// Gives -2 for an unknown name and 0 for a null value, which is tested first and so fails whatever
// the name is.
static int hmac_pkey_control_text(EvpPkeyCtx *ctx, const char *name, const char *value) {
  if (value == nullptr) return 0;
  if (strcmp(name, "key") == 0) {
    size_t len = strnlen(value, HMAC_MAX_KEY_TEXT);
    return evp_pkey_ctx_control(ctx, PKEY_TYPE_HMAC, KEYOP_KEYGEN, PKCTRL_HMAC_SET_KEY,
                                static_cast<int>(len), const_cast<char *>(value));
  }
  if (strcmp(name, "hexkey") == 0) {
    size_t len = 0;
    uint8_t *key = mem_hex_to_bytes(value, &len);
    if (key == nullptr) return 0;
    int ok = evp_pkey_ctx_control(ctx, PKEY_TYPE_HMAC, KEYOP_KEYGEN, PKCTRL_HMAC_SET_KEY,
                                  static_cast<int>(len), key);
    // Freed on both outcomes; the record must hold its own copy by now.
    mem_free(key);
    return ok;
  }
  return -2;
}

static int hmac_pkey_generate_key(EvpPkeyCtx *ctx, EVP_PKEY *out) {
  if (out == nullptr) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const HmacPkeyCtx *data = static_cast<const HmacPkeyCtx *>(ctx->data);
  if (data == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_OPERATON_NOT_INITIALIZED);
    return 0;
  }
  HmacKey *key = static_cast<HmacKey *>(mem_zalloc(sizeof(HmacKey)));
  if (key == nullptr) return 0;
  // Adoption comes last, because once it succeeds the envelope owns the key and nothing here may
  // free it.
  if (!hmac_key_set(key, data->key.key, data->key.key_len) ||
      !evp_pkey_adopt_by_type(out, PKEY_TYPE_HMAC, key)) {
    // Adoption did not happen, so the key bytes and then the struct holding their pointer are
    // still ours to free.
    mem_free(key->key);
    mem_free(key);
    return 0;
  }
  return 1;
}

static void hmac_pkey_method_init(EvpPkeyMethod *m) {
  m->type = PKEY_TYPE_HMAC;
  m->init = hmac_pkey_init;
  m->copy = hmac_pkey_copy;
  m->cleanup = hmac_pkey_cleanup;
  m->generate_key = hmac_pkey_generate_key;
  m->control = hmac_pkey_control;
  m->control_text = hmac_pkey_control_text;
}

OZM_EVP_ONCE_METHOD(evp_pkey_hmac_method, hmac_pkey_method_init)

}  // namespace ozm_lc
