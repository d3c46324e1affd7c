// The table of ASN.1 key methods, in the order every search walks it.
#include "fipsmodule/evp/internal.h"

namespace ozm_lc {

const EvpPkeyAsn1Method *const *evp_pkey_asn1_methods(void) {
  static const EvpPkeyAsn1Method *const table[EVP_PKEY_ASN1_METHOD_COUNT] = {
      &rsa_asn1_method,     &rsa_pss_asn1_method, &ec_asn1_method,        &dsa_asn1_method,
      &ed25519_asn1_method, &x25519_asn1_method,  &pqdsa_asn1_method,     &kem_asn1_method,
      &hmac_asn1_method,    &dh_asn1_method,      &ed25519ph_asn1_method,
  };
  return table;
}

}  // namespace ozm_lc
