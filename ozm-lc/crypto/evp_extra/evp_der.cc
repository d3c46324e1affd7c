// DER framing of SubjectPublicKeyInfo and PrivateKeyInfo for the key
// methods' encoders.
#include "fipsmodule/evp/internal.h"

namespace ozm_lc {

static int open_algorithm(CBB *parent, CBB *alg, const EvpPkeyAsn1Method *method) {
  CBB oid;
  return cbb_open_asn1(parent, alg, CBS_ASN1_SEQUENCE) &&
         cbb_open_asn1(alg, &oid, CBS_ASN1_OBJECT) &&
         cbb_append_bytes(&oid, method->oid, method->oid_len) && cbb_flush(alg);
}

int evp_open_spki(CBB *parent, CBB *spki, CBB *alg, const EvpPkeyAsn1Method *method) {
  return cbb_open_asn1(parent, spki, CBS_ASN1_SEQUENCE) && open_algorithm(spki, alg, method);
}

int evp_open_spki_key(CBB *spki, CBB *key) {
  return cbb_open_asn1(spki, key, CBS_ASN1_BITSTRING) && cbb_append_u8(key, 0);
}

int evp_open_pkcs8(CBB *parent, CBB *info, CBB *alg, const EvpPkeyAsn1Method *method,
                   uint64_t version) {
  return cbb_open_asn1(parent, info, CBS_ASN1_SEQUENCE) && cbb_append_asn1_uint64(info, version) &&
         open_algorithm(info, alg, method);
}

int evp_open_pkcs8_key(CBB *info, CBB *key) {
  return cbb_open_asn1(info, key, CBS_ASN1_OCTETSTRING);
}

int evp_encode_done(CBB *out, int ok) {
  if (!ok || !cbb_flush(out)) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

}  // namespace ozm_lc
