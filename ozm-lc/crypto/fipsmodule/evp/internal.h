// Shared between the envelope, its contexts and the per-type methods.
#ifndef OZM_LC_CRYPTO_EVP_INTERNAL_H
#define OZM_LC_CRYPTO_EVP_INTERNAL_H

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
