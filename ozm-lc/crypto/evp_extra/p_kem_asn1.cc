// ASN.1 key method of KEM keys (ML-KEM and Kyber round 3); they have no DER
// form. The slots arrive with the KEM key record.
#include "fipsmodule/evp/internal.h"

namespace ozm_lc {

const EvpPkeyAsn1Method kem_asn1_method = {
    .type = PKEY_TYPE_KEM,
    // Eleven 0xFF bytes match no well-formed OID.
    .oid = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
    .oid_len = 11,
    .pem_name = "KEM",
    .info = "OZM-LC KEM method",
};

}  // namespace ozm_lc
