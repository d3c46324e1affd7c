// Shared between the envelope, its contexts and the per-type methods.
#ifndef OZM_LC_CRYPTO_EVP_INTERNAL_H
#define OZM_LC_CRYPTO_EVP_INTERNAL_H

#include "ozm_lc/bytestring.h"
#include "ozm_lc/err.h"
#include "ozm_lc/evp.h"
#include "ozm_lc/hmac.h"

// The library's own reason: some call below failed and said why.
#define OZM_EVP_R_OWN_LIBRARY 6

namespace ozm_lc {

// Held by ED25519 and ED25519ph envelopes: the seed, then the public key.
struct Ed25519Key {
  uint8_t key[64];
  uint8_t has_private;
};

// Held by X25519 envelopes; the private scalar is kept as given.
struct X25519Key {
  uint8_t pub[32];
  uint8_t priv[32];
  uint8_t has_private;
};

// Method data of an HMAC context; digest-and-sign works on it directly.
struct HmacPkeyCtx {
  const DigestMethod *md;
  HmacCtx hmac;
  HmacKey key;  // set on key-generation contexts
};

// The ASN.1 key methods, in the order of evp_pkey_asn1_methods.
extern const EvpPkeyAsn1Method rsa_asn1_method OZM_LC_SYMBOL(rsa_asn1_method);
extern const EvpPkeyAsn1Method rsa_pss_asn1_method OZM_LC_SYMBOL(rsa_pss_asn1_method);
extern const EvpPkeyAsn1Method ec_asn1_method OZM_LC_SYMBOL(ec_asn1_method);
extern const EvpPkeyAsn1Method dsa_asn1_method OZM_LC_SYMBOL(dsa_asn1_method);
extern const EvpPkeyAsn1Method ed25519_asn1_method OZM_LC_SYMBOL(ed25519_asn1_method);
extern const EvpPkeyAsn1Method x25519_asn1_method OZM_LC_SYMBOL(x25519_asn1_method);
extern const EvpPkeyAsn1Method pqdsa_asn1_method OZM_LC_SYMBOL(pqdsa_asn1_method);
extern const EvpPkeyAsn1Method kem_asn1_method OZM_LC_SYMBOL(kem_asn1_method);
extern const EvpPkeyAsn1Method hmac_asn1_method OZM_LC_SYMBOL(hmac_asn1_method);
extern const EvpPkeyAsn1Method dh_asn1_method OZM_LC_SYMBOL(dh_asn1_method);
extern const EvpPkeyAsn1Method ed25519ph_asn1_method OZM_LC_SYMBOL(ed25519ph_asn1_method);

// Getters of the once-built key-operation methods.
const EvpPkeyMethod *evp_pkey_rsa_method(void) OZM_LC_SYMBOL(evp_pkey_rsa_method);
const EvpPkeyMethod *evp_pkey_rsa_pss_method(void) OZM_LC_SYMBOL(evp_pkey_rsa_pss_method);
const EvpPkeyMethod *evp_pkey_ec_method(void) OZM_LC_SYMBOL(evp_pkey_ec_method);
const EvpPkeyMethod *evp_pkey_hkdf_method(void) OZM_LC_SYMBOL(evp_pkey_hkdf_method);
const EvpPkeyMethod *evp_pkey_hmac_method(void) OZM_LC_SYMBOL(evp_pkey_hmac_method);
const EvpPkeyMethod *evp_pkey_ed25519_method(void) OZM_LC_SYMBOL(evp_pkey_ed25519_method);
const EvpPkeyMethod *evp_pkey_kem_method(void) OZM_LC_SYMBOL(evp_pkey_kem_method);
const EvpPkeyMethod *evp_pkey_pqdsa_method(void) OZM_LC_SYMBOL(evp_pkey_pqdsa_method);
const EvpPkeyMethod *evp_pkey_ed25519ph_method(void) OZM_LC_SYMBOL(evp_pkey_ed25519ph_method);
// The three static ones.
const EvpPkeyMethod *evp_pkey_x25519_method(void) OZM_LC_SYMBOL(evp_pkey_x25519_method);
const EvpPkeyMethod *evp_pkey_dh_method(void) OZM_LC_SYMBOL(evp_pkey_dh_method);
const EvpPkeyMethod *evp_pkey_dsa_method(void) OZM_LC_SYMBOL(evp_pkey_dsa_method);

// A non-negative decimal number at the start of |text| (what follows is
// ignored); 0 when the text starts otherwise.
int evp_parse_text_number(const char *text, int *out) OZM_LC_SYMBOL(evp_parse_text_number);

// DER framing shared by the key methods' encoders. Each opens its
// container in |parent|; the caller fills the children and flushes.
// SubjectPublicKeyInfo: |alg| is left open after the OID for parameters;
// the caller closes it by opening |key|, the BIT STRING contents after the
// unused-bits byte.
int evp_open_spki(CBB *parent, CBB *spki, CBB *alg, const EvpPkeyAsn1Method *method)
    OZM_LC_SYMBOL(evp_open_spki);
int evp_open_spki_key(CBB *spki, CBB *key) OZM_LC_SYMBOL(evp_open_spki_key);
// PrivateKeyInfo of |version|: the same, |key| the OCTET STRING contents.
int evp_open_pkcs8(CBB *parent, CBB *info, CBB *alg, const EvpPkeyAsn1Method *method,
                   uint64_t version) OZM_LC_SYMBOL(evp_open_pkcs8);
int evp_open_pkcs8_key(CBB *info, CBB *key) OZM_LC_SYMBOL(evp_open_pkcs8_key);
// Records ENCODE_ERROR when |ok| is 0 (after flushing |out| when it is 1).
int evp_encode_done(CBB *out, int ok) OZM_LC_SYMBOL(evp_encode_done);

// SubjectPublicKeyInfo and PKCS #8 of the 32-byte curve25519 keys, which
// carry no parameters; decoding goes through the method's raw setters. A
// null |priv| is a public-only key. The private key is a CurvePrivateKey (an
// OCTET STRING in the OCTET STRING); a [1] public key must match it.
int evp_curve_decode_public(EVP_PKEY *out, CBS *params, CBS *key)
    OZM_LC_SYMBOL(evp_curve_decode_public);
int evp_curve_decode_private(EVP_PKEY *out, CBS *params, CBS *key, CBS *pubkey)
    OZM_LC_SYMBOL(evp_curve_decode_private);
int evp_curve_encode_public(CBB *out, const EVP_PKEY *key, const uint8_t *pub)
    OZM_LC_SYMBOL(evp_curve_encode_public);
int evp_curve_encode_private(CBB *out, const EVP_PKEY *key, const uint8_t *priv, const uint8_t *pub,
                             int with_public) OZM_LC_SYMBOL(evp_curve_encode_private);
// Copies a 32-byte raw key half; a null |out| asks for the length.
int evp_copy_raw_key(const uint8_t *key, uint8_t *out, size_t *out_len)
    OZM_LC_SYMBOL(evp_copy_raw_key);

// A record in static storage, filled by |fill| on first use.
#define OZM_EVP_ONCE_METHOD(getter, fill)      \
  const EvpPkeyMethod *getter(void) {          \
    static EvpPkeyMethod record;               \
    static CryptoOnce once = CRYPTO_ONCE_INIT; \
    struct Init {                              \
      static void run(void) { fill(&record); } \
    };                                         \
    thread_run_once(&once, Init::run);         \
    return &record;                            \
  }

}  // namespace ozm_lc

#endif  // OZM_LC_CRYPTO_EVP_INTERNAL_H
