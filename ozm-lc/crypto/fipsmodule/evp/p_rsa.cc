// The RSA and RSASSA-PSS key-operation methods: PKCS #1 v1.5 and PSS
// signatures, raw and padded encryption, signature recovery, key generation
// and the RSA controls.
#include <stdlib.h>
#include <string.h>

#include "fipsmodule/evp/internal.h"
#include "ozm_lc/bn_text.h"
#include "ozm_lc/bytestring.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/obj.h"
#include "ozm_lc/rsa.h"
#include "ozm_lc/rsa_asn1.h"

namespace ozm_lc {

// Runs RSA operations from one RsaPkeyData record per context, which init fills with defaults, the
// controls change and the operations read. Digest and padding together choose the path: without a
// digest, signing treats its input as raw data under the padding, and with one it treats the input
// as a hash. The plain and the PSS method share most functions, and the PSS one adds a check that
// loads a key's restrictions before signing or verifying. Settings arrive through typed wrappers
// or as text, and both routes lead to rsa_pkey_control.
enum : int { RSA_PAD_PSS = 6 };

namespace {
struct RsaPkeyData {
  int keygen_bits;
  // Owned by the record once a set command succeeds. Null makes key generation fill in 65537.
  BigNum *keygen_exponent;
  int padding;
  // Null selects the raw paths in sign, verify and recover. The OAEP digest control uses this same
  // field, so it and PKCTRL_SET_DIGEST overwrite each other's value.
  const DigestMethod *md;
  // While this is null, the get command reports md in its place.
  const DigestMethod *mgf1_md;
  int salt_len;
  int min_salt_len;  // -1: the key carries no PSS restrictions
  uint8_t *scratch;  // key-size buffer, made on first need
  // Owned by the record, and replaced as a whole by the set command.
  uint8_t *oaep_label;
  size_t oaep_label_len;
};
}  // namespace

static RsaPkeyData *data_of(const EvpPkeyCtx *ctx) {
  return static_cast<RsaPkeyData *>(ctx->data);
}

// The cast has no type check, so it relies on the context holding an RSA key. A context without a
// key, as in key generation, gives null.
static RsaKey *rsa_of(const EvpPkeyCtx *ctx) {
  return ctx->key == nullptr ? nullptr : static_cast<RsaKey *>(ctx->key->key);
}

static bool rsa_pkey_is_pss(const EvpPkeyCtx *ctx) {
  return ctx->method->type == PKEY_TYPE_RSA_PSS;
}

static int rsa_pkey_init(EvpPkeyCtx *ctx) {
  RsaPkeyData *data = static_cast<RsaPkeyData *>(mem_zalloc(sizeof(RsaPkeyData)));
  if (data == nullptr) return 0;
  data->keygen_bits = 2048;
  // ctx->method must be set before init runs, because its type picks the default padding.
  data->padding = rsa_pkey_is_pss(ctx) ? int{RSA_PAD_PSS} : int{RSA_PAD_PKCS1};
  data->salt_len = PSS_SALT_LEN_MAX_OR_FOUND;
  data->min_salt_len = -1;
  ctx->data = data;
  return 1;
}

static void rsa_pkey_cleanup(EvpPkeyCtx *ctx) {
  RsaPkeyData *data = data_of(ctx);
  if (data == nullptr) return;
  bn_release(data->keygen_exponent);
  mem_free(data->scratch);
  mem_free(data->oaep_label);
  mem_free(data);
  ctx->data = nullptr;
}

static int rsa_pkey_copy(EvpPkeyCtx *dst, EvpPkeyCtx *src) {
  // A fresh init gives dst a record whose owned pointers are null, so a cleanup after a failed
  // step below frees only what dst has already cloned. The scratch buffer is not copied; dst makes
  // its own when it needs one.
  if (!rsa_pkey_init(dst)) return 0;
  RsaPkeyData *to = data_of(dst);
  const RsaPkeyData *from = data_of(src);
  to->keygen_bits = from->keygen_bits;
  // Cloned rather than shared, because each context releases its own exponent in rsa_pkey_cleanup.
  if (from->keygen_exponent != nullptr) {
    to->keygen_exponent = bn_clone(from->keygen_exponent);
    if (to->keygen_exponent == nullptr) {
      rsa_pkey_cleanup(dst);
      return 0;
    }
  }
  to->padding = from->padding;
  to->md = from->md;
  to->mgf1_md = from->mgf1_md;
  to->salt_len = from->salt_len;
  to->min_salt_len = from->min_salt_len;
  if (from->oaep_label != nullptr) {
    to->oaep_label = static_cast<uint8_t *>(mem_alloc(from->oaep_label_len));
    if (to->oaep_label == nullptr) {
      rsa_pkey_cleanup(dst);
      return 0;
    }
    memcpy(to->oaep_label, from->oaep_label, from->oaep_label_len);
    to->oaep_label_len = from->oaep_label_len;
  }
  return 1;
}

static uint8_t *scratch_of(EvpPkeyCtx *ctx) {
  RsaPkeyData *data = data_of(ctx);
  if (data->scratch == nullptr) {
    // Sized once for the context's key and then reused, so the buffer relies on the key not being
    // replaced by a larger one. Callers must handle a null result from a failed allocation.
    data->scratch = static_cast<uint8_t *>(mem_alloc(evp_pkey_size(ctx->key)));
  }
  return data->scratch;
}

// The room check shared by sign, recover, encrypt and decrypt: a null
// output asks for the key size.
static int size_or_room(EvpPkeyCtx *ctx, uint8_t *out, size_t *out_len, bool *done) {
  // When done is true the caller returns the result at once: 1 after a size query, 0 after a
  // buffer that is too small. It turns false only when the operation should go on. For a 2048-bit
  // key a null output yields 256, and a 255-byte buffer is refused.
  size_t key_size = static_cast<size_t>(evp_pkey_size(ctx->key));
  *done = true;
  if (out == nullptr) {
    *out_len = key_size;
    return 1;
  }
  if (*out_len < key_size) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  *done = false;
  return 1;
}

static int rsa_pkey_sign(EvpPkeyCtx *ctx, uint8_t *sig, size_t *sig_len, const uint8_t *in,
                         size_t in_len) {
  bool done = false;
  int ok = size_or_room(ctx, sig, sig_len, &done);
  if (done) return ok;
  RsaPkeyData *data = data_of(ctx);
  RsaKey *rsa = rsa_of(ctx);
  // With no digest there is no hash to name in a DigestInfo, so the input goes to the raw service
  // with the padding alone.
  if (data->md == nullptr) {
    return rsa_sign_raw_service(rsa, sig_len, sig, *sig_len, in, in_len, data->padding);
  }
  switch (data->padding) {
    case RSA_PAD_PKCS1: {
      // The service reports its length through an unsigned, so a local receives it, and sig_len is
      // updated only after success.
      unsigned produced = 0;
      if (!rsa_sign_pkcs1_service(static_cast<int>(data->md->type), in, in_len, sig, &produced,
                                  rsa)) {
        return 0;
      }
      *sig_len = produced;
      return 1;
    }
    case RSA_PAD_PSS:
      return rsa_sign_pss(rsa, sig_len, sig, *sig_len, in, in_len, data->md, data->mgf1_md,
                          data->salt_len);
    default:
      return 0;
  }
}

static int rsa_pkey_verify(EvpPkeyCtx *ctx, const uint8_t *sig, size_t sig_len, const uint8_t *in,
                           size_t in_len) {
  RsaPkeyData *data = data_of(ctx);
  RsaKey *rsa = rsa_of(ctx);
  if (data->md != nullptr) {
    switch (data->padding) {
      case RSA_PAD_PKCS1:
        return rsa_verify_pkcs1_service(static_cast<int>(data->md->type), in, in_len, sig, sig_len,
                                        rsa);
      case RSA_PAD_PSS:
        return rsa_verify_pss(rsa, in, in_len, data->md, data->mgf1_md, data->salt_len, sig,
                              sig_len);
      default:
        return 0;
    }
  }
  // The raw path opens the signature into scratch and compares the result with the input.
  uint8_t *buf = scratch_of(ctx);
  size_t key_size = static_cast<size_t>(evp_pkey_size(ctx->key));
  size_t produced = 0;
  if (buf == nullptr ||
      !rsa_verify_raw_service(rsa, &produced, buf, key_size, sig, sig_len, data->padding)) {
    return 0;
  }
  // Lengths are compared first, so the byte comparison reads only what was produced and no further
  // than the input.
  return produced == in_len && mem_const_time_compare(buf, in, in_len) == 0;
}

static int rsa_pkey_recover_signed_data(EvpPkeyCtx *ctx, uint8_t *out, size_t *out_len,
                                        const uint8_t *sig, size_t sig_len) {
  bool done = false;
  int ok = size_or_room(ctx, out, out_len, &done);
  if (done) return ok;
  RsaPkeyData *data = data_of(ctx);
  RsaKey *rsa = rsa_of(ctx);
  size_t key_size = static_cast<size_t>(evp_pkey_size(ctx->key));
  if (data->md == nullptr) {
    return rsa_verify_raw_service(rsa, out_len, out, *out_len, sig, sig_len, data->padding);
  }
  // Once a digest is set, only PKCS #1 v1.5 can give the hash back. PSS can only check a signature
  // against a hash that is already known.
  if (data->padding != RSA_PAD_PKCS1) return 0;

  // The DigestInfo the signature must carry, over a zero digest.
  static const uint8_t kZeros[OZM_EVP_MAX_MD_SIZE] = {};
  size_t hash_len = data->md->md_size;
  uint8_t *prefix = nullptr;
  size_t prefix_len = 0;
  int prefix_alloced = 0;
  if (!rsa_add_digest_info(&prefix, &prefix_len, &prefix_alloced, static_cast<int>(data->md->type),
                           kZeros, hash_len)) {
    return 0;
  }
  // The bytes before the hash identify the algorithm. For SHA-256 the whole structure is 51 bytes
  // and the hash 32, which leaves info_len at 19.
  size_t info_len = prefix_len - hash_len;
  uint8_t *buf = scratch_of(ctx);
  size_t produced = 0;
  // The recovered block must have exactly the expected length, which rules out missing or trailing
  // bytes. Only its first info_len bytes are compared, since the rest is the hash being recovered
  // and differs from the zeros used above.
  ok = buf != nullptr &&
       rsa_verify_raw_service(rsa, &produced, buf, key_size, sig, sig_len, RSA_PAD_PKCS1) &&
       produced == prefix_len && mem_const_time_compare(buf, prefix, info_len) == 0;
  if (ok) {
    // The copy fits, because size_or_room required key_size bytes in out and the hash is only part
    // of a block that fitted a buffer of that size.
    memcpy(out, buf + info_len, hash_len);
    *out_len = hash_len;
  }
  // Runs on success and failure alike, but only when rsa_add_digest_info reported that it
  // allocated the prefix.
  if (prefix_alloced) mem_free(prefix);
  return ok;
}

static int rsa_pkey_encrypt(EvpPkeyCtx *ctx, uint8_t *out, size_t *out_len, const uint8_t *in,
                            size_t in_len) {
  bool done = false;
  int ok = size_or_room(ctx, out, out_len, &done);
  if (done) return ok;
  RsaPkeyData *data = data_of(ctx);
  RsaKey *rsa = rsa_of(ctx);
  if (data->padding != RSA_PAD_OAEP) {
    return rsa_public_encrypt_padded(rsa, out_len, out, *out_len, in, in_len, data->padding);
  }
  size_t key_size = static_cast<size_t>(evp_pkey_size(ctx->key));
  uint8_t *buf = scratch_of(ctx);
  // The OAEP block is built here at full key size, with the context's label and digests, and then
  // encrypted with RSA_PAD_NONE so that no second padding is applied.
  return buf != nullptr &&
         rsa_oaep_pad(buf, key_size, in, in_len, data->oaep_label, data->oaep_label_len, data->md,
                      data->mgf1_md) &&
         rsa_public_encrypt_padded(rsa, out_len, out, *out_len, buf, key_size, RSA_PAD_NONE);
}

static int rsa_pkey_decrypt(EvpPkeyCtx *ctx, uint8_t *out, size_t *out_len, const uint8_t *in,
                            size_t in_len) {
  bool done = false;
  int ok = size_or_room(ctx, out, out_len, &done);
  if (done) return ok;
  RsaPkeyData *data = data_of(ctx);
  RsaKey *rsa = rsa_of(ctx);
  size_t key_size = static_cast<size_t>(evp_pkey_size(ctx->key));
  if (data->padding != RSA_PAD_OAEP) {
    // Passing key_size as the limit is valid because size_or_room has already required that much
    // room. Callers must therefore offer a full key-size buffer even for a short plaintext.
    return rsa_private_decrypt_padded(rsa, out_len, out, key_size, in, in_len, data->padding);
  }
  uint8_t *buf = scratch_of(ctx);
  size_t padded_len = 0;
  // The mirror of encryption: the raw block is decrypted into scratch first, and only the unpadded
  // message is written to out.
  return buf != nullptr &&
         rsa_private_decrypt_padded(rsa, &padded_len, buf, key_size, in, in_len, RSA_PAD_NONE) &&
         rsa_oaep_unpad(out, out_len, key_size, buf, padded_len, data->oaep_label,
                        data->oaep_label_len, data->md, data->mgf1_md);
}

static int rsa_pkey_generate_key(EvpPkeyCtx *ctx, EVP_PKEY *out) {
  RsaPkeyData *data = data_of(ctx);
  // The default exponent is stored in the context, so later generations, and copies of the
  // context, use it again. On failure the pointer is reset to null so that cleanup does not
  // release it twice.
  if (data->keygen_exponent == nullptr) {
    data->keygen_exponent = bn_alloc();
    if (data->keygen_exponent == nullptr || !bn_set_word(data->keygen_exponent, 65537)) {
      bn_release(data->keygen_exponent);
      data->keygen_exponent = nullptr;
      return 0;
    }
  }
  RsaKey *rsa = rsa_alloc();
  if (rsa == nullptr) return 0;
  BnProgressCallback *cb = nullptr;
  if (ctx->gen_callback != nullptr) {
    cb = bn_gencb_alloc();
    if (cb == nullptr) {
      rsa_release(rsa);
      return 0;
    }
    evp_pkey_ctx_init_gen_callback(cb, ctx);
  }
  int ok = rsa_generate_key(rsa, data->keygen_bits, data->keygen_exponent, cb);
  // A PSS key gets restrictions only if a digest, an MGF1 digest or a salt length was set on the
  // context. With all three at their defaults the key is left unrestricted.
  if (ok && rsa_pkey_is_pss(ctx) &&
      (data->md != nullptr || data->mgf1_md != nullptr ||
       data->salt_len != PSS_SALT_LEN_MAX_OR_FOUND)) {
    RsaPssParams *params = nullptr;
    ok = rsa_pss_params_create(data->md, data->mgf1_md, data->salt_len, &params);
    // The key holds the parameters from here on, and rsa_pkey_pss_check_key_params reads them back
    // when the key is used.
    if (ok) rsa->pss_params = params;
  }
  if (ok) {
    ok = rsa_pkey_is_pss(ctx) ? evp_pkey_adopt_by_type(out, PKEY_TYPE_RSA_PSS, rsa)
                              : evp_pkey_adopt_rsa(out, rsa);
  } else {
    rsa_release(rsa);
  }
  bn_gencb_release(cb);
  return ok;
}

static bool pss_md_allowed(const EvpPkeyCtx *ctx, const DigestMethod *current,
                           const DigestMethod *requested) {
  // A min_salt_len of -1 means no restrictions were loaded, so any digest is accepted. Otherwise
  // the caller may only name the digest already in force, and null is refused too.
  if (!rsa_pkey_is_pss(ctx) || data_of(ctx)->min_salt_len == -1) return true;
  return current != nullptr && requested != nullptr && current->type == requested->type;
}

// A restricted key binds the digests and the least salt length of every
// context made for it.
static int rsa_pkey_pss_check_key_params(EvpPkeyCtx *ctx) {
  RsaKey *rsa = rsa_of(ctx);
  if (rsa == nullptr) return 0;
  // An unrestricted key leaves min_salt_len at -1, so the controls stay free to change the digests
  // and the salt length.
  if (rsa->pss_params == nullptr) return 1;
  const DigestMethod *md = nullptr, *mgf1_md = nullptr;
  int salt_len = 0;
  if (!rsa_pss_params_get(static_cast<const RsaPssParams *>(rsa->pss_params), &md, &mgf1_md,
                          &salt_len)) {
    return 0;
  }
  // The encoded block must hold the hash, the salt and two fixed bytes. A 2048-bit key with
  // SHA-256 allows 256 - 32 - 2 = 222 bytes of salt.
  int max_salt = static_cast<int>(rsa_size(rsa)) - static_cast<int>(md->md_size) - 2;
  // PSS encodes into one bit less than the modulus, so a length such as 2049 bits leaves the top
  // byte unused. The size is then 257 bytes, and the limit is 223 - 1 = 222.
  if ((rsa_bits(rsa) & 7) == 1) max_salt--;
  if (salt_len > max_salt) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_INVALID_PSS_SALT_LEN);
    return 0;
  }
  // The record is changed only after every check has passed. The key's salt length becomes both
  // the current value and the floor for later changes.
  RsaPkeyData *data = data_of(ctx);
  data->md = md;
  data->mgf1_md = mgf1_md;
  data->salt_len = salt_len;
  data->min_salt_len = salt_len;
  return 1;
}

// The commands that only mean something under one or two padding modes.
static bool padding_allows(const RsaPkeyData *data, int mode, int other_mode, int reason) {
  // A command that belongs to a single mode passes that mode twice.
  if (data->padding == mode || data->padding == other_mode) return true;
  OZM_PUT_ERROR(EVP, reason);
  return false;
}

static int rsa_pkey_control(EvpPkeyCtx *ctx, int command, int arg, void *ptr) {
  RsaPkeyData *data = data_of(ctx);
  switch (command) {
    case PKCTRL_SET_DIGEST: {
      const DigestMethod *md = static_cast<const DigestMethod *>(ptr);
      // Raw RSA has no place for a digest, so the pair is refused here and again in the padding
      // command, whichever is set first. Clearing the digest with null passes this test.
      if (md != nullptr && data->padding == RSA_PAD_NONE) {
        OZM_PUT_ERROR(EVP, OZM_EVP_R_INVALID_PADDING_MODE);
        return 0;
      }
      if (!pss_md_allowed(ctx, data->md, md)) {
        OZM_PUT_ERROR(EVP, OZM_EVP_R_INVALID_PSS_MD);
        return 0;
      }
      data->md = md;
      return 1;
    }
    case PKCTRL_GET_DIGEST:
      *static_cast<const DigestMethod **>(ptr) = data->md;
      return 1;
    case PKCTRL_RSA_SET_PADDING: {
      bool ok =
          arg == RSA_PAD_PKCS1 || arg == RSA_PAD_NONE || arg == RSA_PAD_OAEP || arg == RSA_PAD_PSS;
      if (ok && arg == RSA_PAD_NONE && data->md != nullptr) {
        OZM_PUT_ERROR(EVP, OZM_EVP_R_INVALID_PADDING_MODE);
        ok = false;
      }
      // PSS is a signature padding and OAEP an encryption padding, so each is accepted only when
      // the context was set up for a matching operation.
      if (ok && arg == RSA_PAD_PSS && (ctx->operation & (KEYOP_SIGN | KEYOP_VERIFY)) == 0) {
        ok = false;
      }
      if (ok && arg == RSA_PAD_OAEP && (ctx->operation & (KEYOP_ENCRYPT | KEYOP_DECRYPT)) == 0) {
        ok = false;
      }
      // A PSS-only context may restate its padding but not change it.
      if (ok && rsa_pkey_is_pss(ctx) && arg != RSA_PAD_PSS) ok = false;
      if (!ok) {
        OZM_PUT_ERROR(EVP, OZM_EVP_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE);
        return 0;
      }
      // Both schemes need a hash, so SHA-1 is filled in if none was chosen. A digest set earlier
      // is kept, and one set later replaces it.
      if ((arg == RSA_PAD_OAEP || arg == RSA_PAD_PSS) && data->md == nullptr) {
        data->md = digest_sha1();
      }
      data->padding = arg;
      return 1;
    }
    case PKCTRL_RSA_GET_PADDING:
      *static_cast<int *>(ptr) = data->padding;
      return 1;
    case PKCTRL_RSA_SET_PSS_SALTLEN:
    case PKCTRL_RSA_GET_PSS_SALTLEN:
      if (!padding_allows(data, RSA_PAD_PSS, RSA_PAD_PSS, OZM_EVP_R_INVALID_PSS_SALTLEN)) return 0;
      if (command == PKCTRL_RSA_GET_PSS_SALTLEN) {
        *static_cast<int *>(ptr) = data->salt_len;
        return 1;
      }
      // PSS_SALT_LEN_MAX_OR_FOUND is the lowest accepted value; the special lengths are negative
      // and real lengths start at zero.
      if (arg < PSS_SALT_LEN_MAX_OR_FOUND) return 0;
      if (data->min_salt_len != -1) {
        // For a restricted key the salt may grow but not shrink. With a minimum of 32, an explicit
        // 20 is refused and 48 is accepted, while PSS_SALT_LEN_HASH is refused if the digest is
        // shorter than 32 bytes, as SHA-1 is with 20.
        bool refused = (arg == PSS_SALT_LEN_HASH && data->md != nullptr &&
                        static_cast<int>(data->md->md_size) < data->min_salt_len) ||
                       (arg >= 0 && arg < data->min_salt_len);
        if (refused) {
          OZM_PUT_ERROR(EVP, OZM_EVP_R_INVALID_PSS_SALTLEN);
          return 0;
        }
      }
      data->salt_len = arg;
      return 1;
    case PKCTRL_RSA_SET_KEYGEN_BITS:
      if (arg < 256) {
        OZM_PUT_ERROR(EVP, OZM_EVP_R_INVALID_KEYBITS);
        return 0;
      }
      data->keygen_bits = arg;
      return 1;
    case PKCTRL_RSA_SET_KEYGEN_EXPONENT:
      if (ptr == nullptr) return 0;
      // Ownership of the new exponent passes to the record here. On any failure it stays with the
      // caller, which is why rsa_pkey_control_text releases it when the call does not succeed.
      bn_release(data->keygen_exponent);
      data->keygen_exponent = static_cast<BigNum *>(ptr);
      return 1;
    case PKCTRL_RSA_SET_OAEP_DIGEST:
    case PKCTRL_RSA_GET_OAEP_DIGEST:
      if (!padding_allows(data, RSA_PAD_OAEP, RSA_PAD_OAEP, OZM_EVP_R_INVALID_PADDING_MODE))
        return 0;
      if (command == PKCTRL_RSA_SET_OAEP_DIGEST) {
        data->md = static_cast<const DigestMethod *>(ptr);
      } else {
        *static_cast<const DigestMethod **>(ptr) = data->md;
      }
      return 1;
    case PKCTRL_RSA_SET_MGF1_DIGEST:
    case PKCTRL_RSA_GET_MGF1_DIGEST:
      // MGF1 is used by both PSS and OAEP, so either mode is accepted here.
      if (!padding_allows(data, RSA_PAD_PSS, RSA_PAD_OAEP, OZM_EVP_R_INVALID_MGF1_MD)) return 0;
      if (command == PKCTRL_RSA_GET_MGF1_DIGEST) {
        *static_cast<const DigestMethod **>(ptr) =
            data->mgf1_md != nullptr ? data->mgf1_md : data->md;
        return 1;
      }
      // The comparison is with the MGF1 digest, not md, because a restricted key fixes the two
      // separately.
      if (!pss_md_allowed(ctx, data->mgf1_md, static_cast<const DigestMethod *>(ptr))) {
        OZM_PUT_ERROR(EVP, OZM_EVP_R_INVALID_MGF1_MD);
        return 0;
      }
      data->mgf1_md = static_cast<const DigestMethod *>(ptr);
      return 1;
    case PKCTRL_RSA_SET_OAEP_LABEL: {
      if (!padding_allows(data, RSA_PAD_OAEP, RSA_PAD_OAEP, OZM_EVP_R_INVALID_PADDING_MODE))
        return 0;
      const PkeyBytes *label = static_cast<const PkeyBytes *>(ptr);
      // The record takes over the caller's buffer without copying it, so the buffer must come from
      // the mem_alloc family that mem_free can release.
      mem_free(data->oaep_label);
      data->oaep_label = const_cast<uint8_t *>(label->data);
      data->oaep_label_len = label->len;
      return 1;
    }
    case PKCTRL_RSA_GET_OAEP_LABEL:
      if (!padding_allows(data, RSA_PAD_OAEP, RSA_PAD_OAEP, OZM_EVP_R_INVALID_PADDING_MODE))
        return 0;
      // The caller gets a view of the stored label, not a copy. It is valid until the label is
      // replaced or the context is cleaned up.
      cbs_init(static_cast<CBS *>(ptr), data->oaep_label, data->oaep_label_len);
      return 1;
    default:
      OZM_PUT_ERROR(EVP, OZM_EVP_R_COMMAND_NOT_SUPPORTED);
      return 0;
  }
}

// ---- Control wrappers ----

static int rsa_pkey_ctx_control(EvpPkeyCtx *ctx, int mask, int command, int arg, void *ptr) {
  // The type is checked here because the general control is then called with -1 in place of a key
  // type, which lets one wrapper serve both RSA methods.
  if (ctx == nullptr || ctx->method == nullptr ||
      (ctx->method->type != PKEY_TYPE_RSA && ctx->method->type != PKEY_TYPE_RSA_PSS)) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  return evp_pkey_ctx_control(ctx, -1, mask, command, arg, ptr);
}

int rsa_pkey_ctx_ctrl_rsa(EvpPkeyCtx *ctx, int mask, int command, int arg, void *ptr) {
  // Unlike rsa_pkey_ctx_control, this queues no error of its own and returns -1 for another key
  // type, so a caller can tell that case from a null context, which gives 0.
  if (ctx == nullptr || ctx->method == nullptr) return 0;
  if (ctx->method->type != PKEY_TYPE_RSA && ctx->method->type != PKEY_TYPE_RSA_PSS) return -1;
  return evp_pkey_ctx_control(ctx, -1, mask, command, arg, ptr);
}

int rsa_signature_nid_for_digest(const DigestMethod *md) {
  int nid = 0;
  // Zero stands for both a null digest and a digest with no RSA signature identifier.
  if (md == nullptr ||
      !obj_find_signature_nid(&nid, static_cast<int>(digest_md_nid(md)), PKEY_TYPE_RSA)) {
    return 0;
  }
  return nid;
}

int evp_pkey_ctx_set_rsa_padding(EvpPkeyCtx *ctx, int padding) {
  // A mask of -1 has every operation bit set. The limits that depend on the operation are applied
  // inside the padding command itself.
  return rsa_pkey_ctx_control(ctx, -1, PKCTRL_RSA_SET_PADDING, padding, nullptr);
}
int evp_pkey_ctx_get_rsa_padding(EvpPkeyCtx *ctx, int *out) {
  return rsa_pkey_ctx_control(ctx, -1, PKCTRL_RSA_GET_PADDING, 0, out);
}
int evp_pkey_ctx_set_rsa_pss_saltlen(EvpPkeyCtx *ctx, int salt_len) {
  return rsa_pkey_ctx_control(ctx, KEYOP_MASK_SIGN_VERIFY, PKCTRL_RSA_SET_PSS_SALTLEN, salt_len,
                              nullptr);
}
int evp_pkey_ctx_get_rsa_pss_saltlen(EvpPkeyCtx *ctx, int *out) {
  return rsa_pkey_ctx_control(ctx, KEYOP_MASK_SIGN_VERIFY, PKCTRL_RSA_GET_PSS_SALTLEN, 0, out);
}
int evp_pkey_ctx_set_rsa_keygen_bits(EvpPkeyCtx *ctx, int bits) {
  return rsa_pkey_ctx_control(ctx, KEYOP_KEYGEN, PKCTRL_RSA_SET_KEYGEN_BITS, bits, nullptr);
}
int evp_pkey_ctx_set_rsa_keygen_pubexp(EvpPkeyCtx *ctx, BigNum *e) {
  return rsa_pkey_ctx_control(ctx, KEYOP_KEYGEN, PKCTRL_RSA_SET_KEYGEN_EXPONENT, 0, e);
}
int evp_pkey_ctx_set_rsa_oaep_md(EvpPkeyCtx *ctx, const DigestMethod *md) {
  // Names PKEY_TYPE_RSA instead of going through rsa_pkey_ctx_control, whose check would admit PSS
  // contexts as well. The PSS method has no encryption, so OAEP settings have no use there.
  return evp_pkey_ctx_control(ctx, PKEY_TYPE_RSA, KEYOP_MASK_CRYPT, PKCTRL_RSA_SET_OAEP_DIGEST, 0,
                              const_cast<DigestMethod *>(md));
}
int evp_pkey_ctx_get_rsa_oaep_md(EvpPkeyCtx *ctx, const DigestMethod **out) {
  return evp_pkey_ctx_control(ctx, PKEY_TYPE_RSA, KEYOP_MASK_CRYPT, PKCTRL_RSA_GET_OAEP_DIGEST, 0,
                              out);
}
int evp_pkey_ctx_set_rsa_mgf1_md(EvpPkeyCtx *ctx, const DigestMethod *md) {
  return rsa_pkey_ctx_control(ctx, KEYOP_MASK_SIGNATURE_CRYPT, PKCTRL_RSA_SET_MGF1_DIGEST, 0,
                              const_cast<DigestMethod *>(md));
}
int evp_pkey_ctx_get_rsa_mgf1_md(EvpPkeyCtx *ctx, const DigestMethod **out) {
  return rsa_pkey_ctx_control(ctx, KEYOP_MASK_SIGNATURE_CRYPT, PKCTRL_RSA_GET_MGF1_DIGEST, 0, out);
}
int evp_pkey_ctx_set_rsa_oaep_label(EvpPkeyCtx *ctx, uint8_t *label, size_t len) {
  // The struct only carries the pointer and length through the control's single argument and may
  // live on the stack. After success the label belongs to the context; after failure it is still
  // the caller's.
  PkeyBytes bytes = {label, len};
  return evp_pkey_ctx_control(ctx, PKEY_TYPE_RSA, KEYOP_MASK_CRYPT, PKCTRL_RSA_SET_OAEP_LABEL, 0,
                              &bytes);
}
int evp_pkey_ctx_get_rsa_oaep_label(EvpPkeyCtx *ctx, const uint8_t **out) {
  CBS label;
  // Failure is -1 rather than 0, because 0 is the valid length of an empty label.
  if (!evp_pkey_ctx_control(ctx, PKEY_TYPE_RSA, KEYOP_MASK_CRYPT, PKCTRL_RSA_GET_OAEP_LABEL, 0,
                            &label)) {
    return -1;
  }
  // The length is returned as an int, so a larger one is refused before the cast could change it.
  if (cbs_length(&label) > 0x7FFFFFFF) {
    OZM_PUT_ERROR(EVP, OZM_ERR_R_OVERFLOW);
    return -1;
  }
  *out = CBS_data(&label);
  return static_cast<int>(cbs_length(&label));
}

// ---- Control by text ----

// The leading decimal number of |text|, or false when it starts with none.
static bool leading_number(const char *text, long *out) {
  // strtol alone returns 0 for text without digits, which would look like a real zero. Checking
  // the first characters tells them apart: "0" is accepted, while "abc" and "-" are not.
  if (text[0] != '-' && (text[0] < '0' || text[0] > '9')) return false;
  if (text[0] == '-' && (text[1] < '0' || text[1] > '9')) return false;
  *out = strtol(text, nullptr, 10);
  return true;
}

static int rsa_pkey_control_text(EvpPkeyCtx *ctx, const char *name, const char *value) {
  // A missing value returns 0, while an unknown name or a value that cannot be parsed returns -2.
  if (value == nullptr) {
    OZM_PUT_ERROR(EVP, 144);
    return 0;
  }
  if (strcmp(name, "rsa_padding_mode") == 0) {
    int padding;
    if (strcmp(value, "pkcs1") == 0) {
      padding = RSA_PAD_PKCS1;
    } else if (strcmp(value, "none") == 0) {
      // Both spellings select OAEP, so text that uses either one keeps working.
      padding = RSA_PAD_NONE;
    } else if (strcmp(value, "oeap") == 0 || strcmp(value, "oaep") == 0) {
      padding = RSA_PAD_OAEP;
    } else if (strcmp(value, "pss") == 0) {
      padding = RSA_PAD_PSS;
    } else {
      OZM_PUT_ERROR(EVP, 143);
      return -2;
    }
    return evp_pkey_ctx_set_rsa_padding(ctx, padding);
  }
  if (strcmp(name, "rsa_pss_saltlen") == 0) {
    // The word "digest" keeps this preset. Otherwise leading_number overwrites it, and negative
    // numbers are refused, so the other special length cannot be given as text.
    long salt_len = PSS_SALT_LEN_HASH;
    if (strcmp(value, "digest") != 0 &&
        (!leading_number(value, &salt_len) || salt_len < 0 || salt_len > 0x7FFFFFFF)) {
      OZM_PUT_ERROR(EVP, OZM_EVP_R_NO_PARAMETERS_SET);
      return -2;
    }
    return evp_pkey_ctx_set_rsa_pss_saltlen(ctx, static_cast<int>(salt_len));
  }
  if (strcmp(name, "rsa_keygen_bits") == 0) {
    long bits = 0;
    // This test only ensures that the cast to int keeps the value. The 256-bit minimum is enforced
    // by the control, so "128" passes here and is refused there.
    if (!leading_number(value, &bits) || bits <= 0 || bits > 0x7FFFFFFF) {
      OZM_PUT_ERROR(EVP, OZM_EVP_R_NO_PARAMETERS_SET);
      return -2;
    }
    return evp_pkey_ctx_set_rsa_keygen_bits(ctx, static_cast<int>(bits));
  }
  if (strcmp(name, "rsa_keygen_pubexp") == 0) {
    BigNum *e = nullptr;
    if (!bn_parse_decimal_or_hex(&e, value)) return -2;
    int ok = evp_pkey_ctx_set_rsa_keygen_pubexp(ctx, e);
    // The context owns the exponent only after success, so a refused one is released here.
    if (ok <= 0) bn_release(e);
    return ok;
  }
  if (strcmp(name, "rsa_mgf1_md") == 0) {
    // The value is a digest name here, which the shared helper handles before the same command is
    // sent as in the typed setter.
    return evp_pkey_ctx_control_digest(ctx, KEYOP_MASK_SIGNATURE_CRYPT, PKCTRL_RSA_SET_MGF1_DIGEST,
                                       value);
  }
  if (strcmp(name, "rsa_oaep_md") == 0) {
    return evp_pkey_ctx_control_digest(ctx, KEYOP_MASK_CRYPT, PKCTRL_RSA_SET_OAEP_DIGEST, value);
  }
  if (strcmp(name, "rsa_oaep_label") == 0) {
    size_t len = 0;
    // The label is given in hex because it may contain any byte, so "6162" becomes the two bytes
    // 0x61 and 0x62.
    uint8_t *label = mem_hex_to_bytes(value, &len);
    if (label == nullptr) return 0;
    int ok = evp_pkey_ctx_set_rsa_oaep_label(ctx, label, len);
    // As with the exponent, a refused label still belongs to this function.
    if (ok <= 0) mem_free(label);
    return ok;
  }
  return -2;
}

static void rsa_pkey_method_init(EvpPkeyMethod *m) {
  m->type = PKEY_TYPE_RSA;
  m->init = rsa_pkey_init;
  m->copy = rsa_pkey_copy;
  m->cleanup = rsa_pkey_cleanup;
  m->generate_key = rsa_pkey_generate_key;
  m->sign = rsa_pkey_sign;
  m->verify = rsa_pkey_verify;
  // Recovery, encryption and decryption are set for plain RSA only; the PSS table below leaves
  // them out.
  m->recover_signed_data = rsa_pkey_recover_signed_data;
  m->encrypt = rsa_pkey_encrypt;
  m->decrypt = rsa_pkey_decrypt;
  m->control = rsa_pkey_control;
  m->control_text = rsa_pkey_control_text;
}

static void rsa_pss_pkey_method_init(EvpPkeyMethod *m) {
  m->type = PKEY_TYPE_RSA_PSS;
  m->init = rsa_pkey_init;
  m->copy = rsa_pkey_copy;
  m->cleanup = rsa_pkey_cleanup;
  m->generate_key = rsa_pkey_generate_key;
  // Running the key check at the start of signing and verifying loads the restrictions before the
  // caller can change any setting, so later controls are measured against them.
  m->sign_init = rsa_pkey_pss_check_key_params;
  m->sign = rsa_pkey_sign;
  m->verify_init = rsa_pkey_pss_check_key_params;
  m->verify = rsa_pkey_verify;
  m->control = rsa_pkey_control;
  m->control_text = rsa_pkey_control_text;
}

OZM_EVP_ONCE_METHOD(evp_pkey_rsa_method, rsa_pkey_method_init)
OZM_EVP_ONCE_METHOD(evp_pkey_rsa_pss_method, rsa_pss_pkey_method_init)

}  // namespace ozm_lc
