// Key-operation contexts: the operation checks in front of the per-type
// methods, peer keys, key generation and control dispatch.
#include <string.h>

#include "fipsmodule/evp/internal.h"
#include "ozm_lc/mem.h"

// Wraps a per-type method table in a context that remembers which single operation it is set up
// for. A caller creates a context from a key or a type number, runs an init entry that stores the
// operation, may adjust settings through the control entries, and then calls the operation, which
// is refused if the stored value differs. The KEM entries have no init step and test only that the
// slot exists. The context holds its own references on the key and the peer key until it is freed.
#define EVP_ERR(reason) OZM_PUT_ERROR(EVP, reason)

namespace ozm_lc {

// Type -1 means "take the type from the key"; a null key or a key without a method then gives null
// with no error recorded, while an unknown type number does record one. The two wrappers below
// pass either a key with -1 or a type with no key.
EvpPkeyCtx *evp_pkey_ctx_create(EVP_PKEY *key, const void *engine, int type) {
  if (type == -1) {
    if (key == nullptr || key->method == nullptr) return nullptr;
    type = key->method->type;
  }
  const EvpPkeyMethod *method = evp_pkey_method_find(type);
  if (method == nullptr) {
    EVP_ERR(OZM_EVP_R_UNSUPPORTED_ALGORITHM);
    err_add_error_text_format("algorithm %d", type);
    return nullptr;
  }
  // The zero fill matters: fields not assigned here, such as peer_key, must start as null because
  // evp_pkey_ctx_free hands them on without having seen them set.
  EvpPkeyCtx *ctx = static_cast<EvpPkeyCtx *>(mem_zalloc(sizeof(EvpPkeyCtx)));
  if (ctx == nullptr) return nullptr;
  ctx->engine = engine;
  ctx->method = method;
  ctx->operation = KEYOP_NONE;
  if (key != nullptr) {
    evp_pkey_add_ref(key);
    ctx->key = key;
  }
  // A failing init gets no cleanup call, so the slot must release whatever it allocated before
  // returning 0 or less. Only the key reference and the context itself are undone here.
  if (method->init != nullptr && method->init(ctx) <= 0) {
    evp_pkey_release(ctx->key);
    mem_free(ctx);
    return nullptr;
  }
  return ctx;
}

EvpPkeyCtx *evp_pkey_ctx_create_for_key(EVP_PKEY *key, const void *engine) {
  return evp_pkey_ctx_create(key, engine, -1);
}

EvpPkeyCtx *evp_pkey_ctx_create_for_type(int type, const void *engine) {
  return evp_pkey_ctx_create(nullptr, engine, type);
}

// The method's cleanup runs first, while the context still holds both keys. The app_data pointer
// is not freed, so it stays the caller's to manage.
void evp_pkey_ctx_free(EvpPkeyCtx *ctx) {
  if (ctx == nullptr) return;
  if (ctx->method != nullptr && ctx->method->cleanup != nullptr) ctx->method->cleanup(ctx);
  evp_pkey_release(ctx->key);
  evp_pkey_release(ctx->peer_key);
  mem_free(ctx);
}

// Copies the method, engine and operation, so a duplicate of an initialized context can be used
// without another init call. Both contexts share the same key objects, each through its own
// reference, while the method's private state is duplicated by its copy slot. The app data,
// generation callback and progress numbers are not carried over. A method without a copy slot
// gives null with no error recorded.
EvpPkeyCtx *evp_pkey_ctx_dup(EvpPkeyCtx *ctx) {
  if (ctx == nullptr || ctx->method == nullptr || ctx->method->copy == nullptr) return nullptr;
  EvpPkeyCtx *copy = static_cast<EvpPkeyCtx *>(mem_zalloc(sizeof(EvpPkeyCtx)));
  if (copy == nullptr) return nullptr;
  copy->method = ctx->method;
  copy->engine = ctx->engine;
  copy->operation = ctx->operation;
  if (ctx->key != nullptr) {
    evp_pkey_add_ref(ctx->key);
    copy->key = ctx->key;
  }
  if (ctx->peer_key != nullptr) {
    evp_pkey_add_ref(ctx->peer_key);
    copy->peer_key = ctx->peer_key;
  }
  if (ctx->method->copy(copy, ctx) <= 0) {
    // The copy slot cleaned up after itself; no cleanup may run twice.
    copy->method = nullptr;
    evp_pkey_ctx_free(copy);
    EVP_ERR(OZM_EVP_R_OWN_LIBRARY);
    return nullptr;
  }
  return copy;
}

// The returned pointer carries no new reference, so a caller that needs the key beyond the
// context's lifetime must add one.
EVP_PKEY *evp_pkey_ctx_get_key(const EvpPkeyCtx *ctx) {
  return ctx->key;
}

void evp_pkey_ctx_set_app_data(EvpPkeyCtx *ctx, void *data) {
  if (ctx != nullptr) ctx->app_data = data;
}

void *evp_pkey_ctx_get_app_data(const EvpPkeyCtx *ctx) {
  return ctx == nullptr ? nullptr : ctx->app_data;
}

void evp_pkey_ctx_set_gen_callback(EvpPkeyCtx *ctx, EvpPkeyGenCallback callback) {
  if (ctx != nullptr) ctx->gen_callback = callback;
}

// Index -1 asks how many values exist and gives 2, whatever the operation. Index 0 is the event
// and index 1 the counter last stored by evp_pkey_ctx_gen_trampoline; they can be read only while
// the context is set up for key or parameter generation, and other cases give 0.
int evp_pkey_ctx_get_keygen_info(const EvpPkeyCtx *ctx, int index) {
  if (ctx == nullptr) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (index == -1) return 2;
  if (index < 0 || index > 1) return 0;
  if (ctx->operation != KEYOP_KEYGEN && ctx->operation != KEYOP_PARAMGEN) return 0;
  return ctx->keygen_info[index];
}

// ---- Init entries ----

static bool has_method(const EvpPkeyCtx *ctx) {
  if (ctx == nullptr || ctx->method == nullptr) {
    EVP_ERR(OZM_EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return false;
  }
  return true;
}

// Stores the operation only after the checks pass, so a refused init leaves an earlier operation
// in force. A successful one replaces it, since a context has one operation at a time.
static int plain_init(EvpPkeyCtx *ctx, bool offered, uint32_t operation) {
  if (!has_method(ctx)) return 0;
  if (!offered) {
    EVP_ERR(OZM_EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  ctx->operation = operation;
  return 1;
}

int evp_pkey_sign_init(EvpPkeyCtx *ctx) {
  // This check cannot be left to plain_init, because the argument built for it below already reads
  // ctx->method. The other init entries test first for the same reason.
  if (!has_method(ctx)) return 0;
  // Either slot is enough here. A method offering only sign_whole_message passes this init, yet
  // evp_pkey_sign still refuses it because that entry needs the sign slot.
  if (!plain_init(ctx, ctx->method->sign != nullptr || ctx->method->sign_whole_message != nullptr,
                  KEYOP_SIGN)) {
    return 0;
  }
  // The operation is already set when the optional hook runs, so the hook can see it. If the hook
  // returns 0 the context goes back to KEYOP_NONE, and a later evp_pkey_sign is refused as not
  // initialized.
  if (ctx->method->sign_init != nullptr && !ctx->method->sign_init(ctx)) {
    ctx->operation = KEYOP_NONE;
    return 0;
  }
  return 1;
}

int evp_pkey_verify_init(EvpPkeyCtx *ctx) {
  if (!has_method(ctx)) return 0;
  if (!plain_init(ctx,
                  ctx->method->verify != nullptr || ctx->method->verify_whole_message != nullptr,
                  KEYOP_VERIFY)) {
    return 0;
  }
  if (ctx->method->verify_init != nullptr && !ctx->method->verify_init(ctx)) {
    ctx->operation = KEYOP_NONE;
    return 0;
  }
  return 1;
}

int evp_pkey_verify_recover_init(EvpPkeyCtx *ctx) {
  return has_method(ctx) &&
         plain_init(ctx, ctx->method->recover_signed_data != nullptr, KEYOP_VERIFY_RECOVER);
}

int evp_pkey_encrypt_init(EvpPkeyCtx *ctx) {
  return has_method(ctx) && plain_init(ctx, ctx->method->encrypt != nullptr, KEYOP_ENCRYPT);
}

int evp_pkey_decrypt_init(EvpPkeyCtx *ctx) {
  return has_method(ctx) && plain_init(ctx, ctx->method->decrypt != nullptr, KEYOP_DECRYPT);
}

int evp_pkey_derive_init(EvpPkeyCtx *ctx) {
  return has_method(ctx) && plain_init(ctx, ctx->method->derive != nullptr, KEYOP_DERIVE);
}

int evp_pkey_keygen_init(EvpPkeyCtx *ctx) {
  return has_method(ctx) && plain_init(ctx, ctx->method->generate_key != nullptr, KEYOP_KEYGEN);
}

int evp_pkey_paramgen_init(EvpPkeyCtx *ctx) {
  return has_method(ctx) &&
         plain_init(ctx, ctx->method->generate_parameters != nullptr, KEYOP_PARAMGEN);
}

// ---- Operation entries ----

// 1 when the slot exists and the context was set up for |operation|.
static bool ready(const EvpPkeyCtx *ctx, bool offered, uint32_t operation) {
  // A missing slot is reported ahead of a wrong operation. This comparison is for equality, unlike
  // the mask test in evp_pkey_ctx_control, so a context set up for signing cannot verify.
  if (ctx == nullptr || ctx->method == nullptr || !offered) {
    EVP_ERR(OZM_EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return false;
  }
  if (ctx->operation != operation) {
    EVP_ERR(OZM_EVP_R_OPERATON_NOT_INITIALIZED);
    return false;
  }
  return true;
}

// The null tests come before the slot is read, so the macro can be evaluated as an argument to
// ready() even for a null context. It evaluates ctx more than once, so pass a plain variable.
#define SLOT_OFFERED(ctx, slot) \
  ((ctx) != nullptr && (ctx)->method != nullptr && (ctx)->method->slot != nullptr)

int evp_pkey_sign(EvpPkeyCtx *ctx, uint8_t *sig, size_t *sig_len, const uint8_t *digest,
                  size_t digest_len) {
  if (!ready(ctx, SLOT_OFFERED(ctx, sign), KEYOP_SIGN)) return 0;
  return ctx->method->sign(ctx, sig, sig_len, digest, digest_len);
}

int evp_pkey_verify(EvpPkeyCtx *ctx, const uint8_t *sig, size_t sig_len, const uint8_t *digest,
                    size_t digest_len) {
  if (!ready(ctx, SLOT_OFFERED(ctx, verify), KEYOP_VERIFY)) return 0;
  return ctx->method->verify(ctx, sig, sig_len, digest, digest_len);
}

int evp_pkey_verify_recover(EvpPkeyCtx *ctx, uint8_t *out, size_t *out_len, const uint8_t *sig,
                            size_t sig_len) {
  if (!ready(ctx, SLOT_OFFERED(ctx, recover_signed_data), KEYOP_VERIFY_RECOVER)) return 0;
  return ctx->method->recover_signed_data(ctx, out, out_len, sig, sig_len);
}

int evp_pkey_encrypt(EvpPkeyCtx *ctx, uint8_t *out, size_t *out_len, const uint8_t *in,
                     size_t in_len) {
  if (!ready(ctx, SLOT_OFFERED(ctx, encrypt), KEYOP_ENCRYPT)) return 0;
  return ctx->method->encrypt(ctx, out, out_len, in, in_len);
}

int evp_pkey_decrypt(EvpPkeyCtx *ctx, uint8_t *out, size_t *out_len, const uint8_t *in,
                     size_t in_len) {
  if (!ready(ctx, SLOT_OFFERED(ctx, decrypt), KEYOP_DECRYPT)) return 0;
  return ctx->method->decrypt(ctx, out, out_len, in, in_len);
}

int evp_pkey_derive(EvpPkeyCtx *ctx, uint8_t *out, size_t *out_len) {
  if (!ready(ctx, SLOT_OFFERED(ctx, derive), KEYOP_DERIVE)) return 0;
  return ctx->method->derive(ctx, out, out_len);
}

// ---- Generation ----

static int generate_into(EvpPkeyCtx *ctx, EVP_PKEY **out, int (*slot)(EvpPkeyCtx *, EVP_PKEY *)) {
  if (out == nullptr) return 0;
  if (*out == nullptr) {
    *out = evp_pkey_create();
    if (*out == nullptr) {
      EVP_ERR(OZM_EVP_R_OWN_LIBRARY);
      return 0;
    }
  }
  if (!slot(ctx, *out)) {
    // No half-filled envelope escapes, the caller's included.
    evp_pkey_release(*out);
    *out = nullptr;
    return 0;
  }
  return 1;
}

int evp_pkey_keygen(EvpPkeyCtx *ctx, EVP_PKEY **out) {
  if (!ready(ctx, SLOT_OFFERED(ctx, generate_key), KEYOP_KEYGEN)) return 0;
  return generate_into(ctx, out, ctx->method->generate_key);
}

int evp_pkey_paramgen(EvpPkeyCtx *ctx, EVP_PKEY **out) {
  if (!ready(ctx, SLOT_OFFERED(ctx, generate_parameters), KEYOP_PARAMGEN)) return 0;
  return generate_into(ctx, out, ctx->method->generate_parameters);
}

int evp_pkey_keygen_from_seed(EvpPkeyCtx *ctx, EVP_PKEY **out, const uint8_t *seed,
                              size_t *seed_len) {
  if (!ready(ctx, SLOT_OFFERED(ctx, generate_key_from_seed), KEYOP_KEYGEN)) return 0;
  // With both pointers null this is a length query: the method reports through seed_len and no
  // envelope is made. Exactly one null pointer is an error, since neither a query nor a generation
  // is then meant.
  if (out == nullptr && seed == nullptr) {
    return ctx->method->generate_key_from_seed(ctx, nullptr, nullptr, seed_len) ? 1 : 0;
  }
  if (out == nullptr || seed == nullptr) {
    EVP_ERR(OZM_EVP_R_INVALID_PARAMETERS);
    return 0;
  }
  if (*out == nullptr) {
    *out = evp_pkey_create();
    if (*out == nullptr) {
      EVP_ERR(OZM_EVP_R_OWN_LIBRARY);
      return 0;
    }
  }
  // As in generate_into, a failure consumes the envelope in *out, including one passed in by the
  // caller.
  if (!ctx->method->generate_key_from_seed(ctx, *out, seed, seed_len)) {
    evp_pkey_release(*out);
    *out = nullptr;
    return 0;
  }
  return 1;
}

// ---- KEM ----

int evp_pkey_encapsulate(EvpPkeyCtx *ctx, uint8_t *ct, size_t *ct_len, uint8_t *secret,
                         size_t *secret_len) {
  // No operation is compared here, so encapsulation and decapsulation work on a context straight
  // after creation, when operation is still KEYOP_NONE.
  if (!SLOT_OFFERED(ctx, encapsulate)) {
    EVP_ERR(OZM_EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  return ctx->method->encapsulate(ctx, ct, ct_len, secret, secret_len);
}

int evp_pkey_decapsulate(EvpPkeyCtx *ctx, uint8_t *secret, size_t *secret_len, const uint8_t *ct,
                         size_t ct_len) {
  if (!SLOT_OFFERED(ctx, decapsulate)) {
    EVP_ERR(OZM_EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  return ctx->method->decapsulate(ctx, secret, secret_len, ct, ct_len);
}

int evp_pkey_encapsulate_with_seed(EvpPkeyCtx *ctx, uint8_t *ct, size_t *ct_len, uint8_t *secret,
                                   size_t *secret_len, const uint8_t *seed, size_t *seed_len) {
  if (!SLOT_OFFERED(ctx, encapsulate_with_seed)) {
    EVP_ERR(OZM_EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  return ctx->method->encapsulate_with_seed(ctx, ct, ct_len, secret, secret_len, seed, seed_len);
}

// ---- Peer key ----

int evp_pkey_derive_set_peer(EvpPkeyCtx *ctx, EVP_PKEY *peer) {
  // Encrypt and decrypt count besides derive because a method may use a peer key for those too.
  // The control slot is required as well, since the method is consulted twice below.
  if (ctx == nullptr || ctx->method == nullptr ||
      (ctx->method->derive == nullptr && ctx->method->encrypt == nullptr &&
       ctx->method->decrypt == nullptr) ||
      ctx->method->control == nullptr) {
    EVP_ERR(OZM_EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  if (ctx->operation != KEYOP_DERIVE && ctx->operation != KEYOP_ENCRYPT &&
      ctx->operation != KEYOP_DECRYPT) {
    EVP_ERR(OZM_EVP_R_OPERATON_NOT_INITIALIZED);
    return 0;
  }
  // The first call, with argument 0, asks whether the method accepts a peer. A result of 0 or less
  // refuses, 2 ends here with success and skips the checks and the storing below, and 1 continues
  // with them.
  int check = ctx->method->control(ctx, PKCTRL_PEER_KEY, 0, peer);
  if (check <= 0) return 0;
  if (check == 2) return 1;
  if (ctx->key == nullptr) {
    EVP_ERR(OZM_EVP_R_NO_KEY_SET);
    return 0;
  }
  if (ctx->key->type != peer->type) {
    EVP_ERR(OZM_EVP_R_DIFFERENT_KEY_TYPES);
    return 0;
  }
  // A peer without parameters takes the key's; -2 means the type cannot
  // compare them.
  if (!evp_pkey_missing_parameters(peer) && !evp_pkey_compare_parameters(ctx->key, peer)) {
    EVP_ERR(OZM_EVP_R_DIFFERENT_PARAMETERS);
    return 0;
  }
  // The new reference comes first so that passing the current peer again
  // cannot free it.
  evp_pkey_add_ref(peer);
  evp_pkey_release(ctx->peer_key);
  ctx->peer_key = peer;
  // The second call, with argument 1, lets the method react once the peer is in place. If it
  // refuses, the context is left with no peer at all, because the previous one was already
  // released.
  if (ctx->method->control(ctx, PKCTRL_PEER_KEY, 1, peer) <= 0) {
    ctx->peer_key = nullptr;
    evp_pkey_release(peer);
    return 0;
  }
  return 1;
}

// ---- Control ----

int evp_pkey_ctx_control(EvpPkeyCtx *ctx, int key_type, int op_mask, int command, int arg,
                         void *ptr) {
  if (ctx == nullptr || ctx->method == nullptr || ctx->method->control == nullptr) {
    EVP_ERR(OZM_EVP_R_COMMAND_NOT_SUPPORTED);
    return 0;
  }
  if (key_type != -1 && key_type != ctx->method->type) {
    EVP_ERR(OZM_EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  if (ctx->operation == KEYOP_NONE) {
    EVP_ERR(OZM_EVP_R_NO_OPERATION_SET);
    return 0;
  }
  if (op_mask != -1 && (static_cast<uint32_t>(op_mask) & ctx->operation) == 0) {
    EVP_ERR(OZM_EVP_R_INVALID_OPERATION);
    return 0;
  }
  return ctx->method->control(ctx, command, arg, ptr);
}

// Resolves the digest before touching the context, so a null or unknown name gives 0 with an
// invalid-digest error even if the context is null.
int evp_pkey_ctx_control_digest(EvpPkeyCtx *ctx, int op_mask, int command, const char *name) {
  const DigestMethod *md = name == nullptr ? nullptr : digest_find_by_name(name);
  if (md == nullptr) {
    EVP_ERR(OZM_EVP_R_INVALID_DIGEST_TYPE);
    return 0;
  }
  return evp_pkey_ctx_control(ctx, -1, op_mask, command, 0, const_cast<DigestMethod *>(md));
}

// Returns -2 when the method takes no text controls. The name "digest" is handled here for each
// such method and goes through evp_pkey_ctx_control, so it needs a signature operation; other
// names reach the slot without any operation check.
int evp_pkey_ctx_control_text(EvpPkeyCtx *ctx, const char *name, const char *value) {
  if (ctx == nullptr || ctx->method == nullptr || ctx->method->control_text == nullptr) {
    EVP_ERR(OZM_EVP_R_COMMAND_NOT_SUPPORTED);
    return -2;
  }
  if (name != nullptr && strcmp(name, "digest") == 0) {
    return evp_pkey_ctx_control_digest(ctx, KEYOP_MASK_SIGNATURE, PKCTRL_SET_DIGEST, value);
  }
  return ctx->method->control_text(ctx, name, value);
}

int evp_pkey_ctx_set_signature_md(EvpPkeyCtx *ctx, const DigestMethod *md) {
  return evp_pkey_ctx_control(ctx, -1, KEYOP_MASK_SIGNATURE, PKCTRL_SET_DIGEST, 0,
                              const_cast<DigestMethod *>(md));
}

int evp_pkey_ctx_get_signature_md(EvpPkeyCtx *ctx, const DigestMethod **out) {
  return evp_pkey_ctx_control(ctx, -1, KEYOP_MASK_SIGNATURE, PKCTRL_GET_DIGEST, 0, out);
}

int evp_pkey_ctx_set_signature_context(EvpPkeyCtx *ctx, const uint8_t *context, size_t len) {
  // This pair lives on the stack, so a control slot may use its address only during the call.
  PkeyBytes bytes = {context, len};
  return evp_pkey_ctx_control(ctx, -1, KEYOP_MASK_SIGNATURE, PKCTRL_SET_CONTEXT_STRING, 0, &bytes);
}

int evp_pkey_ctx_get_signature_context(EvpPkeyCtx *ctx, const uint8_t **out, size_t *out_len) {
  if (out == nullptr || out_len == nullptr) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // The method fills this pair, and the caller's outputs are written only after the control call
  // succeeds. No bytes are copied here; the caller gets the pointer the method supplied.
  PkeyBytes bytes = {nullptr, 0};
  if (!evp_pkey_ctx_control(ctx, -1, KEYOP_MASK_SIGNATURE, PKCTRL_GET_CONTEXT_STRING, 0, &bytes)) {
    return 0;
  }
  *out = bytes.data;
  *out_len = bytes.len;
  return 1;
}

// ---- Progress ----

void evp_pkey_ctx_init_gen_callback(BnProgressCallback *cb, EvpPkeyCtx *ctx) {
  cb->kind = PROGRESS_KIND_STATUS;
  cb->callback = evp_pkey_ctx_gen_trampoline;
  cb->arg = ctx;
}

// Saves the two progress numbers before calling the user's callback, which receives only the
// context and reads them back with evp_pkey_ctx_get_keygen_info. For event 2 and counter 5, index
// 0 gives 2 and index 1 gives 5. The callback's result goes back to the caller.
int evp_pkey_ctx_gen_trampoline(int event, int counter, BnProgressCallback *cb) {
  EvpPkeyCtx *ctx = static_cast<EvpPkeyCtx *>(cb->arg);
  ctx->keygen_info[0] = event;
  ctx->keygen_info[1] = counter;
  return ctx->gen_callback(ctx);
}

}  // namespace ozm_lc
