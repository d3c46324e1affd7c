// Key envelopes and key-operation contexts: one face for every asymmetric
// key and every public-key operation.
//
//   ozm_lc::EVP_PKEY *key = ozm_lc::evp_pkey_create();
//   ozm_lc::evp_pkey_adopt_rsa(key, rsa);            // the envelope owns rsa now
//   ozm_lc::EvpPkeyCtx *ctx = ozm_lc::evp_pkey_ctx_create_for_key(key, nullptr);
//   size_t sig_len = sizeof(sig);
//   if (!ozm_lc::evp_pkey_sign_init(ctx) ||
//       !ozm_lc::evp_pkey_ctx_set_signature_md(ctx, ozm_lc::digest_sha256()) ||
//       !ozm_lc::evp_pkey_sign(ctx, sig, &sig_len, digest, 32)) {
//     ...                                            // error queue says why
//   }
//   ozm_lc::evp_pkey_ctx_free(ctx);
//   ozm_lc::evp_pkey_release(key);
//
// An envelope holds at most one typed key and the ASN.1 key method of its
// type; a context binds the key-operation method of a type to an envelope.
// Ownership words: adopt takes over the caller's reference, share/set1 takes
// a reference of its own, peek borrows, ref hands the caller a new reference.
// Results are 1 or 0 (null for pointers) with library 6 ("public key
// routines") recorded unless stated. The reference count is the only field
// changed concurrently; everything else needs exclusive use.
//
// Files that also include OpenSSL's headers never import this namespace:
// EVP_PKEY is spelt the same in both.
#ifndef OZM_LC_EVP_H
#define OZM_LC_EVP_H

#include <stdio.h>

#include "ozm_lc/base.h"
#include "ozm_lc/bn.h"
#include "ozm_lc/digest.h"
#include "ozm_lc/thread.h"

namespace ozm_lc {

struct CBS;
struct CBB;
struct Bio;
struct RsaKey;
struct DsaKey;
struct DhKey;
struct EcKey;
struct EVP_PKEY;
struct EvpPkeyCtx;

// Key types: the object identifier numbers of the key algorithms.
enum : int {
  PKEY_TYPE_NONE = 0,
  PKEY_TYPE_RSA = 6,
  PKEY_TYPE_DH = 28,
  PKEY_TYPE_DSA = 116,
  PKEY_TYPE_EC = 408,
  PKEY_TYPE_HMAC = 855,
  PKEY_TYPE_RSA_PSS = 912,
  PKEY_TYPE_X25519 = 948,
  PKEY_TYPE_ED25519 = 949,
  PKEY_TYPE_HKDF = 969,
  PKEY_TYPE_KEM = 970,
  PKEY_TYPE_PQDSA = 993,
  PKEY_TYPE_ED25519PH = 997,
};

// Operation codes of a context, one bit each.
enum : uint32_t {
  KEYOP_NONE = 0,
  KEYOP_KEYGEN = 4,
  KEYOP_SIGN = 8,
  KEYOP_VERIFY = 16,
  KEYOP_VERIFY_RECOVER = 32,
  KEYOP_ENCRYPT = 64,
  KEYOP_DECRYPT = 128,
  KEYOP_DERIVE = 256,
  KEYOP_PARAMGEN = 512,
};

// Operation masks of the control commands.
enum : int {
  KEYOP_MASK_SIGNATURE = 56,  // sign | verify | verify-recover
  KEYOP_MASK_SIGN_VERIFY = 24,
  KEYOP_MASK_CRYPT = 192,
  KEYOP_MASK_SIGNATURE_CRYPT = 248,
  KEYOP_MASK_GENERATION = 516,  // keygen | paramgen
  KEYOP_MASK_ANY = -1,
};

// Control commands; the method that receives one interprets it.
enum : int {
  PKCTRL_SET_DIGEST = 1,
  PKCTRL_GET_DIGEST = 2,
  PKCTRL_SET_CONTEXT_STRING = 3,
  PKCTRL_PEER_KEY = 3,  // sent directly by evp_pkey_derive_set_peer
  PKCTRL_GET_CONTEXT_STRING = 4,
  PKCTRL_RSA_SET_PADDING = 0x1001,
  PKCTRL_RSA_GET_PADDING = 0x1002,
  PKCTRL_RSA_SET_PSS_SALTLEN = 0x1003,
  PKCTRL_RSA_GET_PSS_SALTLEN = 0x1004,
  PKCTRL_RSA_SET_KEYGEN_BITS = 0x1005,
  PKCTRL_RSA_SET_KEYGEN_EXPONENT = 0x1006,
  PKCTRL_RSA_SET_OAEP_DIGEST = 0x1007,
  PKCTRL_RSA_GET_OAEP_DIGEST = 0x1008,
  PKCTRL_RSA_SET_MGF1_DIGEST = 0x1009,
  PKCTRL_RSA_GET_MGF1_DIGEST = 0x100A,
  PKCTRL_RSA_SET_OAEP_LABEL = 0x100B,
  PKCTRL_RSA_GET_OAEP_LABEL = 0x100C,
  PKCTRL_EC_SET_CURVE = 0x100D,
  PKCTRL_HKDF_MODE = 0x100E,
  PKCTRL_HKDF_MD = 0x100F,
  PKCTRL_HKDF_KEY = 0x1010,
  PKCTRL_HKDF_SALT = 0x1011,
  PKCTRL_HKDF_INFO = 0x1012,
  PKCTRL_DH_DERIVE = 0x1013,
  PKCTRL_DH_PARAMGEN_PRIME_LEN = 0x1014,
  PKCTRL_DH_PARAMGEN_GENERATOR = 0x1015,
  PKCTRL_HMAC_SET_KEY = 0x1016,
  PKCTRL_DSA_PARAMGEN_BITS = 0x1017,
  PKCTRL_DSA_PARAMGEN_Q_BITS = 0x1018,
  PKCTRL_DSA_PARAMGEN_MD = 0x1019,
};

// A {pointer, length} pair passed through the pointer argument of a control.
struct PkeyBytes {
  const uint8_t *data;
  size_t len;
};

// Encodes, decodes, compares, measures and frees the keys of one type. A
// static record; a null slot means the type does not offer it.
struct EvpPkeyAsn1Method {
  int type = 0;
  uint8_t oid[11] = {};  // DER contents of the algorithm OID
  uint8_t oid_len = 0;   // 0: the type has no OID of its own
  const char *pem_name = nullptr;
  const char *info = nullptr;
  // The key reader holds the BIT STRING contents after the unused-bits byte.
  int (*decode_public)(EVP_PKEY *out, CBS *oid, CBS *params, CBS *key) = nullptr;
  int (*encode_public)(CBB *out, const EVP_PKEY *key) = nullptr;
  int (*compare_public)(const EVP_PKEY *a, const EVP_PKEY *b) = nullptr;
  // |pubkey| holds the [1] contents (with its unused-bits byte) or is null.
  int (*decode_private)(EVP_PKEY *out, CBS *oid, CBS *params, CBS *key, CBS *pubkey) = nullptr;
  int (*encode_private)(CBB *out, const EVP_PKEY *key) = nullptr;
  int (*encode_private_with_public)(CBB *out, const EVP_PKEY *key) = nullptr;
  int (*set_raw_private)(EVP_PKEY *key, const uint8_t *priv, size_t len, const uint8_t *pub,
                         size_t pub_len) = nullptr;
  int (*set_raw_public)(EVP_PKEY *key, const uint8_t *in, size_t len) = nullptr;
  int (*get_raw_private)(const EVP_PKEY *key, uint8_t *out, size_t *out_len) = nullptr;
  int (*get_raw_public)(const EVP_PKEY *key, uint8_t *out, size_t *out_len) = nullptr;
  int (*is_opaque)(const EVP_PKEY *key) = nullptr;
  int (*max_output_size)(const EVP_PKEY *key) = nullptr;
  int (*key_bits)(const EVP_PKEY *key) = nullptr;
  int (*parameters_missing)(const EVP_PKEY *key) = nullptr;
  int (*copy_parameters)(EVP_PKEY *to, const EVP_PKEY *from) = nullptr;
  int (*compare_parameters)(const EVP_PKEY *a, const EVP_PKEY *b) = nullptr;
  // Must accept an envelope whose key is null.
  void (*free_key)(EVP_PKEY *key) = nullptr;
};

// The operations a context runs for one key type; a null slot is an
// operation the type does not offer. In/out lengths are the room on entry
// and the produced length on return; a null output asks for the length.
struct EvpPkeyMethod {
  int type = 0;
  int (*init)(EvpPkeyCtx *ctx) = nullptr;                   // > 0 success
  int (*copy)(EvpPkeyCtx *dst, EvpPkeyCtx *src) = nullptr;  // > 0 success
  void (*cleanup)(EvpPkeyCtx *ctx) = nullptr;
  int (*generate_key)(EvpPkeyCtx *ctx, EVP_PKEY *out) = nullptr;
  int (*sign_init)(EvpPkeyCtx *ctx) = nullptr;
  int (*sign)(EvpPkeyCtx *ctx, uint8_t *sig, size_t *sig_len, const uint8_t *digest,
              size_t digest_len) = nullptr;
  int (*sign_whole_message)(EvpPkeyCtx *ctx, uint8_t *sig, size_t *sig_len, const uint8_t *msg,
                            size_t msg_len) = nullptr;
  int (*verify_init)(EvpPkeyCtx *ctx) = nullptr;
  int (*verify)(EvpPkeyCtx *ctx, const uint8_t *sig, size_t sig_len, const uint8_t *digest,
                size_t digest_len) = nullptr;
  int (*verify_whole_message)(EvpPkeyCtx *ctx, const uint8_t *sig, size_t sig_len,
                              const uint8_t *msg, size_t msg_len) = nullptr;
  int (*recover_signed_data)(EvpPkeyCtx *ctx, uint8_t *out, size_t *out_len, const uint8_t *sig,
                             size_t sig_len) = nullptr;
  int (*encrypt)(EvpPkeyCtx *ctx, uint8_t *out, size_t *out_len, const uint8_t *in,
                 size_t in_len) = nullptr;
  int (*decrypt)(EvpPkeyCtx *ctx, uint8_t *out, size_t *out_len, const uint8_t *in,
                 size_t in_len) = nullptr;
  int (*derive)(EvpPkeyCtx *ctx, uint8_t *out, size_t *out_len) = nullptr;
  int (*generate_parameters)(EvpPkeyCtx *ctx, EVP_PKEY *out) = nullptr;
  int (*control)(EvpPkeyCtx *ctx, int command, int arg, void *ptr) = nullptr;
  int (*control_text)(EvpPkeyCtx *ctx, const char *name, const char *value) = nullptr;
  int (*generate_key_from_seed)(EvpPkeyCtx *ctx, EVP_PKEY *out, const uint8_t *seed,
                                size_t *seed_len) = nullptr;
  int (*encapsulate_with_seed)(EvpPkeyCtx *ctx, uint8_t *ct, size_t *ct_len, uint8_t *secret,
                               size_t *secret_len, const uint8_t *seed, size_t *seed_len) = nullptr;
  int (*encapsulate)(EvpPkeyCtx *ctx, uint8_t *ct, size_t *ct_len, uint8_t *secret,
                     size_t *secret_len) = nullptr;
  int (*decapsulate)(EvpPkeyCtx *ctx, uint8_t *secret, size_t *secret_len, const uint8_t *ct,
                     size_t ct_len) = nullptr;
};

struct EVP_PKEY {
  CryptoRefcount references;  // atomic, saturating
  int type;
  void *key;  // owned; freed through method->free_key
  const EvpPkeyAsn1Method *method;
};

typedef int (*EvpPkeyGenCallback)(EvpPkeyCtx *ctx);

struct EvpPkeyCtx {
  const EvpPkeyMethod *method;
  const void *engine;  // stored and copied, never used
  EVP_PKEY *key;       // one reference held
  EVP_PKEY *peer_key;  // one reference held
  uint32_t operation;
  void *data;  // the method's own state
  void *app_data;
  EvpPkeyGenCallback gen_callback;
  int keygen_info[2];  // last progress event and its counter
};

// The key holder of an HMAC envelope: a private copy of the key bytes.
struct HmacKey {
  uint8_t *key;
  size_t key_len;
};

// ---- Envelope ----
EVP_PKEY *evp_pkey_create(void) OZM_LC_SYMBOL(evp_pkey_create);
int evp_pkey_add_ref(EVP_PKEY *key) OZM_LC_SYMBOL(evp_pkey_add_ref);
void evp_pkey_release(EVP_PKEY *key) OZM_LC_SYMBOL(evp_pkey_release);
void evp_pkey_set_method(EVP_PKEY *key, const EvpPkeyAsn1Method *method)
    OZM_LC_SYMBOL(evp_pkey_set_method);
void evp_pkey_free_contents(EVP_PKEY *key) OZM_LC_SYMBOL(evp_pkey_free_contents);
const EvpPkeyAsn1Method *evp_pkey_find_asn1_method(int type)
    OZM_LC_SYMBOL(evp_pkey_find_asn1_method);
// Case-blind match against the short names; a negative length finds nothing.
const EvpPkeyAsn1Method *evp_pkey_find_asn1_method_by_name(const char *name, long len)
    OZM_LC_SYMBOL(evp_pkey_find_asn1_method_by_name);
// The eleven records in their search order.
const EvpPkeyAsn1Method *const *evp_pkey_asn1_methods(void) OZM_LC_SYMBOL(evp_pkey_asn1_methods);
enum : size_t { EVP_PKEY_ASN1_METHOD_COUNT = 11 };

// A null envelope only checks that the type exists.
int evp_pkey_set_type(EVP_PKEY *key, int type) OZM_LC_SYMBOL(evp_pkey_set_type);
int evp_pkey_set_type_by_name(EVP_PKEY *key, const char *name, long len)
    OZM_LC_SYMBOL(evp_pkey_set_type_by_name);
int evp_key_type_canonical(int type) OZM_LC_SYMBOL(evp_key_type_canonical);

int evp_pkey_adopt_rsa(EVP_PKEY *key, RsaKey *rsa) OZM_LC_SYMBOL(evp_pkey_adopt_rsa);
int evp_pkey_set1_rsa(EVP_PKEY *key, RsaKey *rsa) OZM_LC_SYMBOL(evp_pkey_set1_rsa);
RsaKey *evp_pkey_peek_rsa(const EVP_PKEY *key) OZM_LC_SYMBOL(evp_pkey_peek_rsa);
RsaKey *evp_pkey_ref_rsa(const EVP_PKEY *key) OZM_LC_SYMBOL(evp_pkey_ref_rsa);
int evp_pkey_adopt_dsa(EVP_PKEY *key, DsaKey *dsa) OZM_LC_SYMBOL(evp_pkey_adopt_dsa);
int evp_pkey_share_dsa(EVP_PKEY *key, DsaKey *dsa) OZM_LC_SYMBOL(evp_pkey_share_dsa);
DsaKey *evp_pkey_peek_dsa(const EVP_PKEY *key) OZM_LC_SYMBOL(evp_pkey_peek_dsa);
DsaKey *evp_pkey_ref_dsa(const EVP_PKEY *key) OZM_LC_SYMBOL(evp_pkey_ref_dsa);
int evp_pkey_adopt_ec_key(EVP_PKEY *key, EcKey *ec) OZM_LC_SYMBOL(evp_pkey_adopt_ec_key);
int evp_pkey_share_ec_key(EVP_PKEY *key, EcKey *ec) OZM_LC_SYMBOL(evp_pkey_share_ec_key);
EcKey *evp_pkey_peek_ec_key(const EVP_PKEY *key) OZM_LC_SYMBOL(evp_pkey_peek_ec_key);
EcKey *evp_pkey_ref_ec_key(const EVP_PKEY *key) OZM_LC_SYMBOL(evp_pkey_ref_ec_key);
int evp_pkey_adopt_dh(EVP_PKEY *key, DhKey *dh) OZM_LC_SYMBOL(evp_pkey_adopt_dh);
int evp_pkey_set1_dh(EVP_PKEY *key, DhKey *dh) OZM_LC_SYMBOL(evp_pkey_set1_dh);
DhKey *evp_pkey_get0_dh(const EVP_PKEY *key) OZM_LC_SYMBOL(evp_pkey_get0_dh);
DhKey *evp_pkey_get1_dh(const EVP_PKEY *key) OZM_LC_SYMBOL(evp_pkey_get1_dh);
// Types 6, 28, 116 and 408 go to their adopters; any other type is set and
// the pointer stored as it is.
int evp_pkey_adopt_by_type(EVP_PKEY *key, int type, void *typed)
    OZM_LC_SYMBOL(evp_pkey_adopt_by_type);
// The typed key of types 6, 28, 116, 408 and 912; null for the others.
void *evp_pkey_peek_key(const EVP_PKEY *key) OZM_LC_SYMBOL(evp_pkey_peek_key);
int evp_pkey_type(const EVP_PKEY *key) OZM_LC_SYMBOL(evp_pkey_type);
int evp_pkey_type_alias(const EVP_PKEY *key) OZM_LC_SYMBOL(evp_pkey_type_alias);

// Each gives 0 when the envelope, its method or the slot is missing.
int evp_pkey_size(const EVP_PKEY *key) OZM_LC_SYMBOL(evp_pkey_size);
int evp_pkey_key_bits(const EVP_PKEY *key) OZM_LC_SYMBOL(evp_pkey_key_bits);
int evp_pkey_missing_parameters(const EVP_PKEY *key) OZM_LC_SYMBOL(evp_pkey_missing_parameters);
int evp_pkey_is_opaque(const EVP_PKEY *key) OZM_LC_SYMBOL(evp_pkey_is_opaque);

// 1 equal, 0 different, -1 different types, -2 not comparable.
int evp_pkey_compare_parameters(const EVP_PKEY *a, const EVP_PKEY *b)
    OZM_LC_SYMBOL(evp_pkey_compare_parameters);
int evp_pkey_cmp(const EVP_PKEY *a, const EVP_PKEY *b) OZM_LC_SYMBOL(evp_pkey_cmp);
int evp_pkey_copy_parameters(EVP_PKEY *to, const EVP_PKEY *from)
    OZM_LC_SYMBOL(evp_pkey_copy_parameters);

EVP_PKEY *evp_pkey_set_raw_private(int type, const void *engine, const uint8_t *in, size_t len)
    OZM_LC_SYMBOL(evp_pkey_set_raw_private);
EVP_PKEY *evp_pkey_set_raw_public(int type, const void *engine, const uint8_t *in, size_t len)
    OZM_LC_SYMBOL(evp_pkey_set_raw_public);
int evp_pkey_get_raw_private(const EVP_PKEY *key, uint8_t *out, size_t *out_len)
    OZM_LC_SYMBOL(evp_pkey_get_raw_private);
int evp_pkey_get_raw_public(const EVP_PKEY *key, uint8_t *out, size_t *out_len)
    OZM_LC_SYMBOL(evp_pkey_get_raw_public);
EVP_PKEY *evp_pkey_new_mac_key(int type, const void *engine, const uint8_t *key, size_t len)
    OZM_LC_SYMBOL(evp_pkey_new_mac_key);
int hmac_key_set(HmacKey *holder, const uint8_t *key, size_t len) OZM_LC_SYMBOL(hmac_key_set);
int hmac_key_copy(HmacKey *holder, const PkeyBytes *source) OZM_LC_SYMBOL(hmac_key_copy);

// The peer value of an ECDHE or X25519 exchange.
int evp_pkey_set_tls_point(EVP_PKEY *key, const uint8_t *in, size_t len)
    OZM_LC_SYMBOL(evp_pkey_set_tls_point);
// The length of a new buffer in *out (freed with mem_free), 0 on failure.
size_t evp_pkey_get_tls_point(const EVP_PKEY *key, uint8_t **out)
    OZM_LC_SYMBOL(evp_pkey_get_tls_point);
int evp_ec_key_check_tls_curve(const EcKey *ec) OZM_LC_SYMBOL(evp_ec_key_check_tls_curve);

const char *evp_md_short_name(const DigestMethod *md) OZM_LC_SYMBOL(evp_md_short_name);
const char *evp_md_short_name_alias(const DigestMethod *md) OZM_LC_SYMBOL(evp_md_short_name_alias);

// ---- Key-operation methods ----
const EvpPkeyMethod *evp_pkey_method_find(int type) OZM_LC_SYMBOL(evp_pkey_method_find);
enum : size_t { EVP_PKEY_MODULE_METHOD_COUNT = 9, EVP_PKEY_EXTRA_METHOD_COUNT = 3 };
// The nine once-built methods: RSA, RSA-PSS, EC, HKDF, HMAC, Ed25519, KEM,
// PQDSA, Ed25519ph. Entries of methods not in this build are null.
const EvpPkeyMethod *const *evp_pkey_module_methods(void) OZM_LC_SYMBOL(evp_pkey_module_methods);
// X25519, Diffie-Hellman, DSA. Entries of methods not in this build are null.
const EvpPkeyMethod *const *evp_pkey_extra_methods(void) OZM_LC_SYMBOL(evp_pkey_extra_methods);

// ---- Context ----
// |type| -1 takes the type of |key|'s method.
EvpPkeyCtx *evp_pkey_ctx_create(EVP_PKEY *key, const void *engine, int type)
    OZM_LC_SYMBOL(evp_pkey_ctx_create);
EvpPkeyCtx *evp_pkey_ctx_create_for_key(EVP_PKEY *key, const void *engine)
    OZM_LC_SYMBOL(evp_pkey_ctx_create_for_key);
EvpPkeyCtx *evp_pkey_ctx_create_for_type(int type, const void *engine)
    OZM_LC_SYMBOL(evp_pkey_ctx_create_for_type);
void evp_pkey_ctx_free(EvpPkeyCtx *ctx) OZM_LC_SYMBOL(evp_pkey_ctx_free);
// Null, without an error, when the method cannot copy.
EvpPkeyCtx *evp_pkey_ctx_dup(EvpPkeyCtx *ctx) OZM_LC_SYMBOL(evp_pkey_ctx_dup);
EVP_PKEY *evp_pkey_ctx_get_key(const EvpPkeyCtx *ctx) OZM_LC_SYMBOL(evp_pkey_ctx_get_key);
void evp_pkey_ctx_set_app_data(EvpPkeyCtx *ctx, void *data)
    OZM_LC_SYMBOL(evp_pkey_ctx_set_app_data);
void *evp_pkey_ctx_get_app_data(const EvpPkeyCtx *ctx) OZM_LC_SYMBOL(evp_pkey_ctx_get_app_data);
void evp_pkey_ctx_set_gen_callback(EvpPkeyCtx *ctx, EvpPkeyGenCallback callback)
    OZM_LC_SYMBOL(evp_pkey_ctx_set_gen_callback);
int evp_pkey_ctx_get_keygen_info(const EvpPkeyCtx *ctx, int index)
    OZM_LC_SYMBOL(evp_pkey_ctx_get_keygen_info);

int evp_pkey_sign_init(EvpPkeyCtx *ctx) OZM_LC_SYMBOL(evp_pkey_sign_init);
int evp_pkey_verify_init(EvpPkeyCtx *ctx) OZM_LC_SYMBOL(evp_pkey_verify_init);
int evp_pkey_verify_recover_init(EvpPkeyCtx *ctx) OZM_LC_SYMBOL(evp_pkey_verify_recover_init);
int evp_pkey_encrypt_init(EvpPkeyCtx *ctx) OZM_LC_SYMBOL(evp_pkey_encrypt_init);
int evp_pkey_decrypt_init(EvpPkeyCtx *ctx) OZM_LC_SYMBOL(evp_pkey_decrypt_init);
int evp_pkey_derive_init(EvpPkeyCtx *ctx) OZM_LC_SYMBOL(evp_pkey_derive_init);
int evp_pkey_keygen_init(EvpPkeyCtx *ctx) OZM_LC_SYMBOL(evp_pkey_keygen_init);
int evp_pkey_paramgen_init(EvpPkeyCtx *ctx) OZM_LC_SYMBOL(evp_pkey_paramgen_init);

int evp_pkey_sign(EvpPkeyCtx *ctx, uint8_t *sig, size_t *sig_len, const uint8_t *digest,
                  size_t digest_len) OZM_LC_SYMBOL(evp_pkey_sign);
int evp_pkey_verify(EvpPkeyCtx *ctx, const uint8_t *sig, size_t sig_len, const uint8_t *digest,
                    size_t digest_len) OZM_LC_SYMBOL(evp_pkey_verify);
int evp_pkey_verify_recover(EvpPkeyCtx *ctx, uint8_t *out, size_t *out_len, const uint8_t *sig,
                            size_t sig_len) OZM_LC_SYMBOL(evp_pkey_verify_recover);
int evp_pkey_encrypt(EvpPkeyCtx *ctx, uint8_t *out, size_t *out_len, const uint8_t *in,
                     size_t in_len) OZM_LC_SYMBOL(evp_pkey_encrypt);
int evp_pkey_decrypt(EvpPkeyCtx *ctx, uint8_t *out, size_t *out_len, const uint8_t *in,
                     size_t in_len) OZM_LC_SYMBOL(evp_pkey_decrypt);
int evp_pkey_derive(EvpPkeyCtx *ctx, uint8_t *out, size_t *out_len) OZM_LC_SYMBOL(evp_pkey_derive);

// A failure leaves *out null (a given envelope is released with it).
int evp_pkey_keygen(EvpPkeyCtx *ctx, EVP_PKEY **out) OZM_LC_SYMBOL(evp_pkey_keygen);
int evp_pkey_paramgen(EvpPkeyCtx *ctx, EVP_PKEY **out) OZM_LC_SYMBOL(evp_pkey_paramgen);
// Both |out| and |seed| null: a seed-length query.
int evp_pkey_keygen_from_seed(EvpPkeyCtx *ctx, EVP_PKEY **out, const uint8_t *seed,
                              size_t *seed_len) OZM_LC_SYMBOL(evp_pkey_keygen_from_seed);

// These run in any operation state.
int evp_pkey_encapsulate(EvpPkeyCtx *ctx, uint8_t *ct, size_t *ct_len, uint8_t *secret,
                         size_t *secret_len) OZM_LC_SYMBOL(evp_pkey_encapsulate);
int evp_pkey_decapsulate(EvpPkeyCtx *ctx, uint8_t *secret, size_t *secret_len, const uint8_t *ct,
                         size_t ct_len) OZM_LC_SYMBOL(evp_pkey_decapsulate);
int evp_pkey_encapsulate_with_seed(EvpPkeyCtx *ctx, uint8_t *ct, size_t *ct_len, uint8_t *secret,
                                   size_t *secret_len, const uint8_t *seed, size_t *seed_len)
    OZM_LC_SYMBOL(evp_pkey_encapsulate_with_seed);

int evp_pkey_derive_set_peer(EvpPkeyCtx *ctx, EVP_PKEY *peer)
    OZM_LC_SYMBOL(evp_pkey_derive_set_peer);

// |key_type| and |op_mask| -1 mean any.
int evp_pkey_ctx_control(EvpPkeyCtx *ctx, int key_type, int op_mask, int command, int arg,
                         void *ptr) OZM_LC_SYMBOL(evp_pkey_ctx_control);
// -2 for a name the method does not know.
int evp_pkey_ctx_control_text(EvpPkeyCtx *ctx, const char *name, const char *value)
    OZM_LC_SYMBOL(evp_pkey_ctx_control_text);
int evp_pkey_ctx_control_digest(EvpPkeyCtx *ctx, int op_mask, int command, const char *name)
    OZM_LC_SYMBOL(evp_pkey_ctx_control_digest);
int evp_pkey_ctx_set_signature_md(EvpPkeyCtx *ctx, const DigestMethod *md)
    OZM_LC_SYMBOL(evp_pkey_ctx_set_signature_md);
int evp_pkey_ctx_get_signature_md(EvpPkeyCtx *ctx, const DigestMethod **out)
    OZM_LC_SYMBOL(evp_pkey_ctx_get_signature_md);
int evp_pkey_ctx_set_signature_context(EvpPkeyCtx *ctx, const uint8_t *context, size_t len)
    OZM_LC_SYMBOL(evp_pkey_ctx_set_signature_context);
int evp_pkey_ctx_get_signature_context(EvpPkeyCtx *ctx, const uint8_t **out, size_t *out_len)
    OZM_LC_SYMBOL(evp_pkey_ctx_get_signature_context);

// EC generation settings: the curve of keygen and paramgen contexts, and
// the parameter encoding (named curves only: any other value is refused).
int evp_pkey_ctx_set_ec_curve_nid(EvpPkeyCtx *ctx, int curve)
    OZM_LC_SYMBOL(evp_pkey_ctx_set_ec_curve_nid);
int evp_pkey_ctx_set_ec_param_enc(EvpPkeyCtx *ctx, int encoding)
    OZM_LC_SYMBOL(evp_pkey_ctx_set_ec_param_enc);

// RSA controls. The RSA-or-PSS ones refuse other contexts with
// OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE; the OAEP ones take type 6 only.
// A control of an RSA or RSA-PSS context; -1 with nothing recorded for a
// context of another type, 0 for one without a method.
int rsa_pkey_ctx_ctrl_rsa(EvpPkeyCtx *ctx, int mask, int command, int arg, void *ptr)
    OZM_LC_SYMBOL(rsa_pkey_ctx_ctrl_rsa);
// The identifier of RSA signatures with |md| (668 for SHA-256), 0 for none.
int rsa_signature_nid_for_digest(const DigestMethod *md)
    OZM_LC_SYMBOL(rsa_signature_nid_for_digest);
int evp_pkey_ctx_set_rsa_padding(EvpPkeyCtx *ctx, int padding)
    OZM_LC_SYMBOL(evp_pkey_ctx_set_rsa_padding);
int evp_pkey_ctx_get_rsa_padding(EvpPkeyCtx *ctx, int *out)
    OZM_LC_SYMBOL(evp_pkey_ctx_get_rsa_padding);
int evp_pkey_ctx_set_rsa_pss_saltlen(EvpPkeyCtx *ctx, int salt_len)
    OZM_LC_SYMBOL(evp_pkey_ctx_set_rsa_pss_saltlen);
int evp_pkey_ctx_get_rsa_pss_saltlen(EvpPkeyCtx *ctx, int *out)
    OZM_LC_SYMBOL(evp_pkey_ctx_get_rsa_pss_saltlen);
int evp_pkey_ctx_set_rsa_keygen_bits(EvpPkeyCtx *ctx, int bits)
    OZM_LC_SYMBOL(evp_pkey_ctx_set_rsa_keygen_bits);
// The context owns |e| on success.
int evp_pkey_ctx_set_rsa_keygen_pubexp(EvpPkeyCtx *ctx, BigNum *e)
    OZM_LC_SYMBOL(evp_pkey_ctx_set_rsa_keygen_pubexp);
int evp_pkey_ctx_set_rsa_oaep_md(EvpPkeyCtx *ctx, const DigestMethod *md)
    OZM_LC_SYMBOL(evp_pkey_ctx_set_rsa_oaep_md);
int evp_pkey_ctx_get_rsa_oaep_md(EvpPkeyCtx *ctx, const DigestMethod **out)
    OZM_LC_SYMBOL(evp_pkey_ctx_get_rsa_oaep_md);
int evp_pkey_ctx_set_rsa_mgf1_md(EvpPkeyCtx *ctx, const DigestMethod *md)
    OZM_LC_SYMBOL(evp_pkey_ctx_set_rsa_mgf1_md);
int evp_pkey_ctx_get_rsa_mgf1_md(EvpPkeyCtx *ctx, const DigestMethod **out)
    OZM_LC_SYMBOL(evp_pkey_ctx_get_rsa_mgf1_md);
// |label| comes from mem_alloc; the context owns it on success.
int evp_pkey_ctx_set_rsa_oaep_label(EvpPkeyCtx *ctx, uint8_t *label, size_t len)
    OZM_LC_SYMBOL(evp_pkey_ctx_set_rsa_oaep_label);
// The label length (the label stays the context's), or -1.
int evp_pkey_ctx_get_rsa_oaep_label(EvpPkeyCtx *ctx, const uint8_t **out)
    OZM_LC_SYMBOL(evp_pkey_ctx_get_rsa_oaep_label);

// HKDF contexts (type 969, initialised for derive). Modes: 0 extract and
// expand, 1 extract only, 2 expand only (the key is then the PRK). Info
// accumulates over calls.
int evp_pkey_ctx_set_hkdf_mode(EvpPkeyCtx *ctx, int mode) OZM_LC_SYMBOL(evp_pkey_ctx_set_hkdf_mode);
int evp_pkey_ctx_set_hkdf_md(EvpPkeyCtx *ctx, const DigestMethod *md)
    OZM_LC_SYMBOL(evp_pkey_ctx_set_hkdf_md);
int evp_pkey_ctx_set_hkdf_key(EvpPkeyCtx *ctx, const uint8_t *key, size_t len)
    OZM_LC_SYMBOL(evp_pkey_ctx_set_hkdf_key);
int evp_pkey_ctx_set_hkdf_salt(EvpPkeyCtx *ctx, const uint8_t *salt, size_t len)
    OZM_LC_SYMBOL(evp_pkey_ctx_set_hkdf_salt);
int evp_pkey_ctx_add_hkdf_info(EvpPkeyCtx *ctx, const uint8_t *info, size_t len)
    OZM_LC_SYMBOL(evp_pkey_ctx_add_hkdf_info);

// Diffie-Hellman and DSA controls. The DH setters pass the control's result
// on (-2 for a refused value); the DSA setters answer 1 or 0.
int evp_pkey_ctx_set_dh_paramgen_prime_len(EvpPkeyCtx *ctx, int bits)
    OZM_LC_SYMBOL(evp_pkey_ctx_set_dh_paramgen_prime_len);
int evp_pkey_ctx_set_dh_paramgen_generator(EvpPkeyCtx *ctx, int generator)
    OZM_LC_SYMBOL(evp_pkey_ctx_set_dh_paramgen_generator);
int evp_pkey_ctx_set_dh_pad(EvpPkeyCtx *ctx, int pad) OZM_LC_SYMBOL(evp_pkey_ctx_set_dh_pad);
int evp_pkey_ctx_set_dsa_paramgen_bits(EvpPkeyCtx *ctx, int bits)
    OZM_LC_SYMBOL(evp_pkey_ctx_set_dsa_paramgen_bits);
int evp_pkey_ctx_set_dsa_paramgen_q_bits(EvpPkeyCtx *ctx, int bits)
    OZM_LC_SYMBOL(evp_pkey_ctx_set_dsa_paramgen_q_bits);
int evp_pkey_ctx_set_dsa_paramgen_md(EvpPkeyCtx *ctx, const DigestMethod *md)
    OZM_LC_SYMBOL(evp_pkey_ctx_set_dsa_paramgen_md);

// Bridges big-number progress reports to the context's generation callback.
void evp_pkey_ctx_init_gen_callback(BnProgressCallback *cb, EvpPkeyCtx *ctx)
    OZM_LC_SYMBOL(evp_pkey_ctx_init_gen_callback);
int evp_pkey_ctx_gen_trampoline(int event, int counter, BnProgressCallback *cb)
    OZM_LC_SYMBOL(evp_pkey_ctx_gen_trampoline);

// ---- DER codecs ----
// SubjectPublicKeyInfo and PKCS #8 PrivateKeyInfo / OneAsymmetricKey. The
// parsers read one element and leave what follows it in |cbs|; they return
// a new envelope or null.
EVP_PKEY *evp_pkey_parse_public_key(CBS *cbs) OZM_LC_SYMBOL(evp_pkey_parse_public_key);
int evp_pkey_write_public_key(CBB *cbb, const EVP_PKEY *key)
    OZM_LC_SYMBOL(evp_pkey_write_public_key);
EVP_PKEY *evp_pkey_parse_private_key(CBS *cbs) OZM_LC_SYMBOL(evp_pkey_parse_private_key);
// Version 0; version 1 with the public key (Ed25519, X25519 only).
int evp_pkey_write_private_key(CBB *cbb, const EVP_PKEY *key)
    OZM_LC_SYMBOL(evp_pkey_write_private_key);
int evp_pkey_write_private_key_v2(CBB *cbb, const EVP_PKEY *key)
    OZM_LC_SYMBOL(evp_pkey_write_private_key_v2);
// The method of an AlgorithmIdentifier's contents; |oid| views the OID and
// |algorithm| is left at the parameters.
const EvpPkeyAsn1Method *evp_asn1_method_for_algorithm(CBS *algorithm, CBS *oid)
    OZM_LC_SYMBOL(evp_asn1_method_for_algorithm);
// Pointer-advancing forms: on success *out (when given) is replaced and *in
// moved past what was read; on failure both stay as they were.
EVP_PKEY *evp_pkey_public_key_from_der_ptr(EVP_PKEY **out, const uint8_t **in, long len)
    OZM_LC_SYMBOL(evp_pkey_public_key_from_der_ptr);
// The length written, 0 for a null key, -1 on failure.
int evp_pkey_public_key_to_der_ptr(const EVP_PKEY *key, uint8_t **out)
    OZM_LC_SYMBOL(evp_pkey_public_key_to_der_ptr);
// The same container for a bare key: the readers give a new reference (null
// when the container holds another type; RSA-PSS counts as RSA), the
// writers leave the caller's reference alone.
RsaKey *rsa_public_key_from_spki_der_ptr(RsaKey **out, const uint8_t **in, long len)
    OZM_LC_SYMBOL(rsa_public_key_from_spki_der_ptr);
int rsa_public_key_to_spki_der_ptr(const RsaKey *rsa, uint8_t **out)
    OZM_LC_SYMBOL(rsa_public_key_to_spki_der_ptr);
DsaKey *dsa_public_key_from_spki_der_ptr(DsaKey **out, const uint8_t **in, long len)
    OZM_LC_SYMBOL(dsa_public_key_from_spki_der_ptr);
int dsa_public_key_to_spki_der_ptr(const DsaKey *dsa, uint8_t **out)
    OZM_LC_SYMBOL(dsa_public_key_to_spki_der_ptr);
EcKey *ec_key_public_key_from_spki_der_ptr(EcKey **out, const uint8_t **in, long len)
    OZM_LC_SYMBOL(ec_key_public_key_from_spki_der_ptr);
int ec_key_public_key_to_spki_der_ptr(const EcKey *ec, uint8_t **out)
    OZM_LC_SYMBOL(ec_key_public_key_to_spki_der_ptr);
// The legacy form of |type| (RSA, DSA, EC) first, then PKCS #8 of that type.
EVP_PKEY *evp_pkey_private_key_from_der_typed(int type, EVP_PKEY **out, const uint8_t **in,
                                              long len)
    OZM_LC_SYMBOL(evp_pkey_private_key_from_der_typed);
// PKCS #8, else a legacy form guessed from the number of elements.
EVP_PKEY *evp_pkey_private_key_from_der_auto(EVP_PKEY **out, const uint8_t **in, long len)
    OZM_LC_SYMBOL(evp_pkey_private_key_from_der_auto);
// RSAPublicKey only.
EVP_PKEY *evp_pkey_public_key_from_legacy_der_ptr(int type, EVP_PKEY **out, const uint8_t **in,
                                                  long len)
    OZM_LC_SYMBOL(evp_pkey_public_key_from_legacy_der_ptr);
int evp_pkey_public_key_to_legacy_der_ptr(const EVP_PKEY *key, uint8_t **out)
    OZM_LC_SYMBOL(evp_pkey_public_key_to_legacy_der_ptr);

// The method table by position (null outside it), and a method's names.
size_t evp_pkey_asn1_method_count(void) OZM_LC_SYMBOL(evp_pkey_asn1_method_count);
const EvpPkeyAsn1Method *evp_pkey_asn1_method_at(size_t index)
    OZM_LC_SYMBOL(evp_pkey_asn1_method_at);
int evp_pkey_asn1_method_info(int *type, int *base_type, int *flags, const char **info,
                              const char **pem_name, const EvpPkeyAsn1Method *method)
    OZM_LC_SYMBOL(evp_pkey_asn1_method_info);
// Checks of the context's key: RSA and EC keys (the full check needs an EC
// private scalar), DH parameters.
int evp_pkey_check(const EvpPkeyCtx *ctx) OZM_LC_SYMBOL(evp_pkey_check);
int evp_pkey_public_check(const EvpPkeyCtx *ctx) OZM_LC_SYMBOL(evp_pkey_public_check);
int evp_pkey_param_check(const EvpPkeyCtx *ctx) OZM_LC_SYMBOL(evp_pkey_param_check);

// ---- Text dumps ----
// The public part, the private part or the domain parameters of RSA, DSA,
// EC and post-quantum signature keys, each line indented by |indent| spaces
// (at most 128); other key types get a one-line note and 1. |pctx| is
// ignored. The private dumps show the secret values: they are for the
// key's owner, never for logs.
int evp_pkey_print_public(Bio *bio, const EVP_PKEY *key, int indent, const void *pctx)
    OZM_LC_SYMBOL(evp_pkey_print_public);
int evp_pkey_print_private(Bio *bio, const EVP_PKEY *key, int indent, const void *pctx)
    OZM_LC_SYMBOL(evp_pkey_print_private);
int evp_pkey_print_params(Bio *bio, const EVP_PKEY *key, int indent, const void *pctx)
    OZM_LC_SYMBOL(evp_pkey_print_params);
// The private dump of a bare DSA key, to a channel or a C stream (left open).
int dsa_print(Bio *bio, const DsaKey *dsa, int indent) OZM_LC_SYMBOL(dsa_print);
int dsa_print_fp(FILE *stream, const DsaKey *dsa, int indent) OZM_LC_SYMBOL(dsa_print_fp);

// ---- Digest-and-sign ----
// Keys whose method signs digests stream through |ctx|'s digest; whole-
// message keys (Ed25519, ML-DSA) take the whole message through the
// one-shot forms; HMAC keys sign in HMAC mode. A key context made here stays
// attached to |ctx| and is freed with it; |out_pctx| may be null.
int evp_digest_sign_init(DigestCtx *ctx, EvpPkeyCtx **out_pctx, const DigestMethod *md,
                         const void *engine, EVP_PKEY *key) OZM_LC_SYMBOL(evp_digest_sign_init);
int evp_digest_verify_init(DigestCtx *ctx, EvpPkeyCtx **out_pctx, const DigestMethod *md,
                           const void *engine, EVP_PKEY *key) OZM_LC_SYMBOL(evp_digest_verify_init);
int evp_digest_sign_update(DigestCtx *ctx, const void *data, size_t len)
    OZM_LC_SYMBOL(evp_digest_sign_update);
// Works on a copy: |ctx| can go on absorbing. A null |sig| asks the length.
int evp_digest_sign_final(DigestCtx *ctx, uint8_t *sig, size_t *sig_len)
    OZM_LC_SYMBOL(evp_digest_sign_final);
int evp_digest_sign(DigestCtx *ctx, uint8_t *sig, size_t *sig_len, const uint8_t *msg,
                    size_t msg_len) OZM_LC_SYMBOL(evp_digest_sign);
int evp_digest_verify_update(DigestCtx *ctx, const void *data, size_t len)
    OZM_LC_SYMBOL(evp_digest_verify_update);
int evp_digest_verify_final(DigestCtx *ctx, const uint8_t *sig, size_t sig_len)
    OZM_LC_SYMBOL(evp_digest_verify_final);
int evp_digest_verify(DigestCtx *ctx, const uint8_t *sig, size_t sig_len, const uint8_t *msg,
                      size_t msg_len) OZM_LC_SYMBOL(evp_digest_verify);
// 1 when the attached key's method signs (verifies) digests.
int evp_md_ctx_uses_digest_sign(const DigestCtx *ctx, int is_verify)
    OZM_LC_SYMBOL(evp_md_ctx_uses_digest_sign);
int evp_md_ctx_is_hmac_mode(const DigestCtx *ctx) OZM_LC_SYMBOL(evp_md_ctx_is_hmac_mode);

}  // namespace ozm_lc

#endif  // OZM_LC_EVP_H
