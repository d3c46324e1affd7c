// The DSA key-operation method: key and parameter generation, signatures
// over digests and the DSA controls.
#include <string.h>

#include <initializer_list>

#include "fipsmodule/evp/internal.h"
#include "ozm_lc/dsa.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

namespace {
// Implements DSA for the generic key contexts: parameter and key generation, and signing and
// verifying of digests that the caller has already computed. Init attaches this settings block to
// ctx->data, the control callback validates and stores each setting, and the operations read them
// later. Typed setters and text controls both reach that callback through evp_pkey_ctx_control.
// Key generation needs a key in the context to supply p, q and g, so parameters have to exist
// first.
struct DsaPkeyData {
  int nbits;
  int qbits;
  const DigestMethod *paramgen_md;
  const DigestMethod *md;  // the signed input must have its length
};
}  // namespace

static DsaPkeyData *data_of(EvpPkeyCtx *ctx) {
  return static_cast<DsaPkeyData *>(ctx->data);
}

static int dsa_pkey_init(EvpPkeyCtx *ctx) {
  DsaPkeyData *data = static_cast<DsaPkeyData *>(mem_zalloc(sizeof(DsaPkeyData)));
  if (data == nullptr) return 0;
  // With no parameter digest set, these defaults generate a 2048-bit p with SHA-256, chosen from
  // the 256 q bits.
  data->nbits = 2048;
  data->qbits = 256;
  ctx->data = data;
  return 1;
}

static int dsa_pkey_copy(EvpPkeyCtx *dst, EvpPkeyCtx *src) {
  if (!dsa_pkey_init(dst)) return 0;
  *data_of(dst) = *data_of(src);
  return 1;
}

static void dsa_pkey_cleanup(EvpPkeyCtx *ctx) {
  // Only the block is freed; the digest pointers in it are borrowed.
  mem_free(ctx->data);
  ctx->data = nullptr;
}

static int dsa_pkey_generate_key(EvpPkeyCtx *ctx, EVP_PKEY *out) {
  if (ctx->key == nullptr) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  DsaKey *dsa = dsa_new();
  if (dsa == nullptr) return 0;
  // Adoption comes before the parameter copy, which needs a key object inside out to write to.
  // Once it succeeds, out owns dsa, so a later failure does not free it here.
  if (!evp_pkey_adopt_dsa(out, dsa)) {
    dsa_free(dsa);
    return 0;
  }
  return evp_pkey_copy_parameters(out, ctx->key) && dsa_generate_key(dsa);
}

static int dsa_pkey_generate_parameters(EvpPkeyCtx *ctx, EVP_PKEY *out) {
  DsaPkeyData *data = data_of(ctx);
  if (data == nullptr) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const DigestMethod *md = data->paramgen_md;
  // A digest set by the caller wins, and qbits is then not read. Otherwise the digest whose output
  // has qbits bits is used: 160 gives SHA-1, 224 gives SHA-224 and 256 gives SHA-256.
  if (md == nullptr) {
    switch (data->qbits) {
      case 160:
        md = digest_sha1();
        break;
      case 224:
        md = digest_sha224();
        break;
      case 256:
        md = digest_sha256();
        break;
      default:
        OZM_PUT_ERROR(EVP, OZM_EVP_R_INVALID_OPERATION);
        return 0;
    }
  }
  BnProgressCallback *cb = nullptr;
  if (ctx->gen_callback != nullptr) {
    cb = bn_gencb_alloc();
    if (cb == nullptr) return 0;
    evp_pkey_ctx_init_gen_callback(cb, ctx);
  }
  DsaKey *dsa = dsa_new();
  // Adoption is the last step of the chain, so whenever ok is 0 the key still belongs to this
  // function and is freed below.
  int ok = dsa != nullptr &&
           dsa_generate_parameters_with_digest(dsa, static_cast<unsigned>(data->nbits), md, nullptr,
                                               0, nullptr, nullptr, cb) &&
           evp_pkey_adopt_dsa(out, dsa);
  if (!ok) dsa_free(dsa);
  bn_gencb_release(cb);
  return ok;
}

static const DsaKey *dsa_of(EvpPkeyCtx *ctx) {
  // The result is null both without a key and with an EVP_PKEY that holds none.
  return ctx->key == nullptr ? nullptr : static_cast<const DsaKey *>(ctx->key->key);
}

static int dsa_pkey_sign(EvpPkeyCtx *ctx, uint8_t *sig, size_t *sig_len, const uint8_t *in,
                         size_t in_len) {
  const DsaKey *dsa = dsa_of(ctx);
  DsaPkeyData *data = data_of(ctx);
  if (dsa == nullptr || data == nullptr || sig_len == nullptr) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // This is the upper bound for a DER signature. A null sig asks for it, and a real call must
  // offer at least that much room even though the signature may turn out shorter.
  size_t max = static_cast<size_t>(dsa_size(dsa));
  if (sig == nullptr) {
    *sig_len = max;
    return 1;
  }
  if (*sig_len < max) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  // The length is checked only when a digest was set: with SHA-256 the input must be 32 bytes, and
  // without a digest any length goes on to dsa_do_sign.
  if (data->md != nullptr && in_len != data->md->md_size) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_INVALID_PARAMETERS);
    return 0;
  }
  DsaSig *s = dsa_do_sign(in, in_len, dsa);
  if (s == nullptr) return 0;
  CBB cbb;
  // The signature is encoded into a scratch buffer and copied only once it is known to fit, so sig
  // and *sig_len stay untouched on failure.
  int ok =
      cbb_init_growable(&cbb, in_len) && dsa_sig_write(&cbb, s) && cbb_length(&cbb) <= *sig_len;
  if (ok) {
    memcpy(sig, cbb_data(&cbb), cbb_length(&cbb));
    *sig_len = cbb_length(&cbb);
  }
  cbb_cleanup(&cbb);
  dsa_sig_free(s);
  return ok;
}

static int dsa_pkey_verify(EvpPkeyCtx *ctx, const uint8_t *sig, size_t sig_len, const uint8_t *in,
                           size_t in_len) {
  const DsaKey *dsa = dsa_of(ctx);
  DsaPkeyData *data = data_of(ctx);
  if (dsa == nullptr || data == nullptr || in == nullptr) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // This is the same length rule as in signing, so both sides must agree on the digest.
  if (data->md != nullptr && in_len != data->md->md_size) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_INVALID_PARAMETERS);
    return 0;
  }
  CBS cbs;
  cbs_init(&cbs, sig, sig_len);
  DsaSig *s = dsa_sig_parse(&cbs);
  if (s == nullptr) return 0;
  // Trailing bytes are refused without a reason of their own.
  int ok = cbs_length(&cbs) == 0 && dsa_do_verify(in, in_len, s, dsa) == 1;
  dsa_sig_free(s);
  return ok;
}

static bool digest_is_one_of(const DigestMethod *md, std::initializer_list<int> types) {
  for (int type : types) {
    if (static_cast<int>(digest_md_type(md)) == type) return true;
  }
  return false;
}

static int dsa_pkey_control(EvpPkeyCtx *ctx, int command, int arg, void *ptr) {
  DsaPkeyData *data = data_of(ctx);
  // What ptr means depends on the command: a digest for the two setters, but the address of a
  // digest pointer for PKCTRL_GET_DIGEST, where md is not used.
  const DigestMethod *md = static_cast<const DigestMethod *>(ptr);
  switch (command) {
    case PKCTRL_SET_DIGEST:
      if (md == nullptr) return 0;
      // A refused digest leaves the earlier one in force.
      if (!digest_is_one_of(
              md, {OZM_NID_SHA1, OZM_NID_SHA256, OZM_NID_SHA384, OZM_NID_SHA512, OZM_NID_SHA224,
                   OZM_NID_SHA3_224, OZM_NID_SHA3_256, OZM_NID_SHA3_384, OZM_NID_SHA3_512})) {
        OZM_PUT_ERROR(EVP, OZM_EVP_R_INVALID_DIGEST_TYPE);
        return 0;
      }
      data->md = md;
      return 1;
    case PKCTRL_GET_DIGEST:
      if (ptr == nullptr) return 0;
      *static_cast<const DigestMethod **>(ptr) = data->md;
      return 1;
    // A peer key belongs to key agreement, which this method's table does not offer.
    case PKCTRL_PEER_KEY:
      OZM_PUT_ERROR(EVP, OZM_EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
      return -2;
    case PKCTRL_DSA_PARAMGEN_BITS:
      // Sizes out of range return -2 without an error entry, and the stored value stays.
      if (arg < 512) return -2;
      data->nbits = arg;
      return 1;
    case PKCTRL_DSA_PARAMGEN_Q_BITS:
      if (arg != 160 && arg != 224 && arg != 256) return -2;
      data->qbits = arg;
      return 1;
    case PKCTRL_DSA_PARAMGEN_MD:
      if (md == nullptr) return 0;
      // Parameter generation takes fewer digests than signing: just the three that the q sizes
      // 160, 224 and 256 map to.
      if (!digest_is_one_of(md, {OZM_NID_SHA1, OZM_NID_SHA256, OZM_NID_SHA224})) {
        OZM_PUT_ERROR(EVP, OZM_EVP_R_INVALID_DIGEST_TYPE);
        return 0;
      }
      data->paramgen_md = md;
      return 1;
    default:
      OZM_PUT_ERROR(EVP, OZM_EVP_R_COMMAND_NOT_SUPPORTED);
      return 0;
  }
}

int evp_pkey_ctx_set_dsa_paramgen_bits(EvpPkeyCtx *ctx, int bits) {
  // The comparison folds -2 into 0. Asking for 256 bits, for instance, makes the control return -2
  // and this function return 0, whereas the DH setters pass -2 through.
  return evp_pkey_ctx_control(ctx, PKEY_TYPE_DSA, KEYOP_PARAMGEN, PKCTRL_DSA_PARAMGEN_BITS, bits,
                              nullptr) == 1;
}
int evp_pkey_ctx_set_dsa_paramgen_q_bits(EvpPkeyCtx *ctx, int bits) {
  return evp_pkey_ctx_control(ctx, PKEY_TYPE_DSA, KEYOP_PARAMGEN, PKCTRL_DSA_PARAMGEN_Q_BITS, bits,
                              nullptr) == 1;
}
int evp_pkey_ctx_set_dsa_paramgen_md(EvpPkeyCtx *ctx, const DigestMethod *md) {
  return evp_pkey_ctx_control(ctx, PKEY_TYPE_DSA, KEYOP_PARAMGEN, PKCTRL_DSA_PARAMGEN_MD, 0,
                              const_cast<DigestMethod *>(md)) == 1;
}

static int dsa_pkey_control_text(EvpPkeyCtx *ctx, const char *name, const char *value) {
  int number = 0;
  // Both numeric names share the parsing, and the second strcmp picks the setter.
  if (strcmp(name, "dsa_paramgen_bits") == 0 || strcmp(name, "dsa_paramgen_q_bits") == 0) {
    if (!evp_parse_text_number(value, &number)) {
      OZM_PUT_ERROR(EVP, OZM_EVP_R_INVALID_OPERATION);
      return 0;
    }
    return strcmp(name, "dsa_paramgen_bits") == 0
               ? evp_pkey_ctx_set_dsa_paramgen_bits(ctx, number)
               : evp_pkey_ctx_set_dsa_paramgen_q_bits(ctx, number);
  }
  if (strcmp(name, "dsa_paramgen_md") == 0) {
    // An absent value and an unknown digest name end in the same error.
    const DigestMethod *md = value == nullptr ? nullptr : digest_find_by_name(value);
    if (md == nullptr) {
      OZM_PUT_ERROR(EVP, OZM_EVP_R_INVALID_DIGEST_TYPE);
      return 0;
    }
    return evp_pkey_ctx_set_dsa_paramgen_md(ctx, md);
  }
  // -2 marks a name that this method does not know, as opposed to 0 for a bad value.
  return -2;
}

static const EvpPkeyMethod dsa_pkey_method = {
    .type = PKEY_TYPE_DSA,
    .init = dsa_pkey_init,
    .copy = dsa_pkey_copy,
    .cleanup = dsa_pkey_cleanup,
    .generate_key = dsa_pkey_generate_key,
    .sign = dsa_pkey_sign,
    .verify = dsa_pkey_verify,
    .generate_parameters = dsa_pkey_generate_parameters,
    .control = dsa_pkey_control,
    .control_text = dsa_pkey_control_text,
};

const EvpPkeyMethod *evp_pkey_dsa_method(void) {
  return &dsa_pkey_method;
}

}  // namespace ozm_lc
