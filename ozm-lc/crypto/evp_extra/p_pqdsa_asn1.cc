// ASN.1 key method of post-quantum signature keys. The slots arrive with
// the post-quantum key record.
#include "fipsmodule/evp/internal.h"

namespace ozm_lc {

const EvpPkeyAsn1Method pqdsa_asn1_method = {
    .type = PKEY_TYPE_PQDSA,
    // The arc 2.16.840.1.101.3.4.3; each parameter set carries its own OID.
    .oid = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03},
    .oid_len = 8,
    .pem_name = "PQ DSA",
    .info = "OZM-LC PQ DSA method",
};

}  // namespace ozm_lc
