// The EC key-operation method: ECDSA over digests, raw ECDH, key and
// parameter generation on the built-in curves.
#include <string.h>

#include "fipsmodule/evp/internal.h"
#include "ozm_lc/ec.h"
#include "ozm_lc/ec_key.h"
#include "ozm_lc/ecdh.h"
#include "ozm_lc/ecdsa.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/obj.h"

namespace ozm_lc {

namespace {
// Implements the slots that the generic context code calls for EC keys, with a small per-context
// record holding the chosen digest and the curve for generation. The control slot fills that
// record, and the generation slots read the curve from it. Signing, verifying and derivation take
// their keys from the context instead. The text control turns names into numbers and goes back
// through the generic control entry, so the operation checks there still apply.
struct EcPkeyData {
  const DigestMethod *md;
  const EcGroup *gen_group;  // built-in, never freed here
};
}  // namespace

static EcPkeyData *data_of(EvpPkeyCtx *ctx) {
  return static_cast<EcPkeyData *>(ctx->data);
}

static const EcKey *ec_key_of(const EvpPkeyCtx *ctx) {
  return ctx->key == nullptr ? nullptr : static_cast<const EcKey *>(ctx->key->key);
}

static int ec_pkey_init(EvpPkeyCtx *ctx) {
  ctx->data = mem_zalloc(sizeof(EcPkeyData));
  return ctx->data != nullptr;
}

// Gives dst its own record and then copies both pointers, so later control calls on one context do
// not change the other. If the allocation fails nothing is left behind, as evp_pkey_ctx_dup
// expects of a copy slot.
static int ec_pkey_copy(EvpPkeyCtx *dst, EvpPkeyCtx *src) {
  if (!ec_pkey_init(dst)) return 0;
  *data_of(dst) = *data_of(src);
  return 1;
}

static void ec_pkey_cleanup(EvpPkeyCtx *ctx) {
  mem_free(ctx->data);
  ctx->data = nullptr;
}

static int ec_pkey_sign(EvpPkeyCtx *ctx, uint8_t *sig, size_t *sig_len, const uint8_t *digest,
                        size_t digest_len) {
  const EcKey *key = ec_key_of(ctx);
  size_t max = key == nullptr ? 0 : ecdsa_size(key);
  // A null sig asks for the largest possible size. A DER signature varies in length, so the caller
  // needs room for the maximum, and *sig_len is then lowered to the bytes produced. For P-256 the
  // maximum is 72, though many signatures are a byte or two shorter.
  if (sig == nullptr) {
    *sig_len = max;
    return 1;
  }
  if (*sig_len < max) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  uint32_t produced = 0;
  if (!ecdsa_sign_der(0, digest, digest_len, sig, &produced, key)) return 0;
  *sig_len = produced;
  return 1;
}

static int ec_pkey_verify(EvpPkeyCtx *ctx, const uint8_t *sig, size_t sig_len,
                          const uint8_t *digest, size_t digest_len) {
  return ecdsa_verify_der(0, digest, digest_len, sig, sig_len, ec_key_of(ctx));
}

static int ec_pkey_derive(EvpPkeyCtx *ctx, uint8_t *out, size_t *out_len) {
  const EcKey *key = ec_key_of(ctx);
  const EcKey *peer =
      ctx->peer_key == nullptr ? nullptr : static_cast<const EcKey *>(ctx->peer_key->key);
  if (key == nullptr || peer == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_KEYS_NOT_SET);
    return 0;
  }
  // The length query rounds the field size up to whole bytes: 256 bits give 263 / 8 = 32, and 521
  // bits give 528 / 8 = 66, which is also the size of the buffer below.
  if (out == nullptr) {
    *out_len = (ec_group_degree(ec_key_get_group(key)) + 7) / 8;
    return 1;
  }
  uint8_t secret[66];
  size_t secret_len = sizeof(secret);
  if (!ecdh_compute_key_raw(secret, &secret_len, ec_key_get_public(peer), key)) return 0;
  // A shorter room takes the leading bytes of the secret.
  if (secret_len < *out_len) *out_len = secret_len;
  memcpy(out, secret, *out_len);
  mem_secure_zero(secret, sizeof(secret));
  return 1;
}

// A curve set by control wins over that of the context's key, so a context made from a key can
// generate on the same curve without further setup.
static const EcGroup *generation_group(EvpPkeyCtx *ctx) {
  if (data_of(ctx)->gen_group != nullptr) return data_of(ctx)->gen_group;
  const EcKey *key = ec_key_of(ctx);
  return key == nullptr ? nullptr : ec_key_get_group(key);
}

static int ec_pkey_generate_key(EvpPkeyCtx *ctx, EVP_PKEY *out) {
  const EcGroup *group = generation_group(ctx);
  if (group == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  EcKey *key = ec_key_alloc();
  if (key == nullptr || !ec_key_set_group(key, group) || !ec_key_generate(key)) {
    ec_key_release(key);
    return 0;
  }
  return evp_pkey_adopt_ec_key(out, key);
}

// Unlike key generation, this needs a curve set by control and does not fall back on the context's
// key. The result is an EC key with a group but no key pair.
static int ec_pkey_generate_parameters(EvpPkeyCtx *ctx, EVP_PKEY *out) {
  const EcGroup *group = data_of(ctx)->gen_group;
  if (group == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  EcKey *key = ec_key_alloc();
  if (key == nullptr || !ec_key_set_group(key, group)) {
    ec_key_release(key);
    return 0;
  }
  return evp_pkey_adopt_ec_key(out, key);
}

// An allow list: a null digest or one not named here, such as MD5, is refused when it is set,
// before any signing.
static bool signature_digest_accepted(const DigestMethod *md) {
  static const int kAccepted[] = {
      OZM_NID_SHA1,     OZM_NID_SHA224,     OZM_NID_SHA256,     OZM_NID_SHA384,
      OZM_NID_SHA512,   OZM_NID_SHA512_224, OZM_NID_SHA512_256, OZM_NID_SHA3_224,
      OZM_NID_SHA3_256, OZM_NID_SHA3_384,   OZM_NID_SHA3_512,
  };
  if (md == nullptr) return false;
  for (int type : kAccepted) {
    if (static_cast<int>(md->type) == type) return true;
  }
  return false;
}

static int ec_pkey_control(EvpPkeyCtx *ctx, int command, int arg, void *ptr) {
  EcPkeyData *data = data_of(ctx);
  switch (command) {
    case PKCTRL_SET_DIGEST: {
      const DigestMethod *md = static_cast<const DigestMethod *>(ptr);
      if (!signature_digest_accepted(md)) {
        OZM_PUT_ERROR(EVP, OZM_EVP_R_INVALID_DIGEST_TYPE);
        return 0;
      }
      data->md = md;
      return 1;
    }
    case PKCTRL_GET_DIGEST:
      *static_cast<const DigestMethod **>(ptr) = data->md;
      return 1;
    // Answering 1 to both calls leaves the type and parameter checks, and the storing of the peer,
    // to evp_pkey_derive_set_peer.
    case PKCTRL_PEER_KEY:
      return 1;
    case PKCTRL_EC_SET_CURVE: {
      // An unknown curve returns before the assignment, so a curve chosen earlier stays in place.
      const EcGroup *group = ec_group_by_curve_id(arg);
      if (group == nullptr) return 0;
      data->gen_group = group;
      return 1;
    }
    default:
      OZM_PUT_ERROR(EVP, OZM_EVP_R_COMMAND_NOT_SUPPORTED);
      return 0;
  }
}

// The context must already be set up for generation, because evp_pkey_ctx_control refuses a
// context with no operation or one outside the mask.
int evp_pkey_ctx_set_ec_curve_nid(EvpPkeyCtx *ctx, int curve) {
  return evp_pkey_ctx_control(ctx, PKEY_TYPE_EC, KEYOP_MASK_GENERATION, PKCTRL_EC_SET_CURVE, curve,
                              nullptr);
}

int evp_pkey_ctx_set_ec_param_enc(EvpPkeyCtx *, int encoding) {
  // Named curves are the only encoding.
  if (encoding != 1) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_INVALID_PARAMETERS);
    return 0;
  }
  return 1;
}

static int ec_pkey_control_text(EvpPkeyCtx *ctx, const char *name, const char *value) {
  if (strcmp(name, "ec_paramgen_curve") == 0) {
    // Tries three name tables in turn, with 0 meaning not found so far. A null value skips them
    // all and ends in the error below.
    int curve = value == nullptr ? 0 : ec_curve_name_to_nid(value);
    if (curve == 0 && value != nullptr) curve = obj_short_name_to_nid(value);
    if (curve == 0 && value != nullptr) curve = obj_long_name_to_nid(value);
    if (curve == 0) {
      OZM_PUT_ERROR(EVP, OZM_EVP_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE);
      return 0;
    }
    return evp_pkey_ctx_set_ec_curve_nid(ctx, curve);
  }
  if (strcmp(name, "ec_param_enc") == 0 && value != nullptr && strcmp(value, "named_curve") == 0) {
    return evp_pkey_ctx_set_ec_param_enc(ctx, 1);
  }
  // Returns -2 for an unknown name, and also for "ec_param_enc" with a value other than
  // "named_curve".
  return -2;
}

// Slots not assigned here stay null because the record has static storage. The generic entries
// therefore report encryption, signature recovery, seeded generation and the KEM calls as
// unsupported for EC keys.
static void ec_pkey_method_init(EvpPkeyMethod *m) {
  m->type = PKEY_TYPE_EC;
  m->init = ec_pkey_init;
  m->copy = ec_pkey_copy;
  m->cleanup = ec_pkey_cleanup;
  m->generate_key = ec_pkey_generate_key;
  m->sign = ec_pkey_sign;
  m->verify = ec_pkey_verify;
  m->derive = ec_pkey_derive;
  m->generate_parameters = ec_pkey_generate_parameters;
  m->control = ec_pkey_control;
  m->control_text = ec_pkey_control_text;
}

OZM_EVP_ONCE_METHOD(evp_pkey_ec_method, ec_pkey_method_init)

}  // namespace ozm_lc
