// ASN.1 key method of KEM keys (ML-KEM and Kyber round 3); they have no DER
// form, only raw bytes.
#include <string.h>

#include "fipsmodule/evp/internal.h"
#include "ozm_lc/kem.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

namespace {

// Exports and compares KEM keys as raw bytes. A KemKey points to a kem descriptor that supplies
// the lengths and the nid, so the parameter set must be known before the key bytes mean anything;
// both exporters share one routine, and public keys are compared only after their parameter sets
// match.
const KemKey *kem_of(const EVP_PKEY *pkey) {
  return pkey == nullptr ? nullptr : static_cast<const KemKey *>(pkey->key);
}

int get_raw(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len, bool secret) {
  const KemKey *key = kem_of(pkey);
  if (key == nullptr || key->kem == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  // The lengths come from the descriptor and not from the key, so the stored buffers must be
  // exactly as long as the descriptor says.
  size_t len = secret ? key->kem->secret_key_len : key->kem->public_key_len;
  const uint8_t *bytes = secret ? key->secret_key : key->public_key;
  // A length query needs only the parameter set: it succeeds even when this half of the key is
  // absent. The absence is reported once a buffer is passed, after the capacity check.
  if (out != nullptr) {
    if (*out_len < len) {
      OZM_PUT_ERROR(EVP, OZM_EVP_R_BUFFER_TOO_SMALL);
      return 0;
    }
    if (bytes == nullptr) {
      OZM_PUT_ERROR(EVP, OZM_EVP_R_NO_KEY_SET);
      return 0;
    }
    memcpy(out, bytes, len);
  }
  *out_len = len;
  return 1;
}

int kem_asn1_get_raw_private(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len) {
  return get_raw(pkey, out, out_len, true);
}

int kem_asn1_get_raw_public(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len) {
  return get_raw(pkey, out, out_len, false);
}

int kem_asn1_compare_parameters(const EVP_PKEY *a, const EVP_PKEY *b) {
  const KemKey *ka = kem_of(a), *kb = kem_of(b);
  // -2 means that a side has no parameter set; 1 and 0 mean same and different sets.
  if (ka == nullptr || kb == nullptr || ka->kem == nullptr || kb->kem == nullptr) return -2;
  return ka->kem->nid == kb->kem->nid;
}

int kem_asn1_compare_public(const EVP_PKEY *a, const EVP_PKEY *b) {
  int params = kem_asn1_compare_parameters(a, b);
  // Passes both 0 and -2 on to the caller. Beyond this point both keys and descriptors are
  // non-null and the public key lengths agree, which the memcmp relies on.
  if (params < 1) return params;
  const KemKey *ka = kem_of(a), *kb = kem_of(b);
  if (ka->public_key == nullptr || kb->public_key == nullptr) return 0;
  return memcmp(ka->public_key, kb->public_key, ka->kem->public_key_len) == 0;
}

void kem_asn1_free_key(EVP_PKEY *pkey) {
  kem_key_free(static_cast<KemKey *>(pkey->key));
  pkey->key = nullptr;
}

}  // namespace

const EvpPkeyAsn1Method kem_asn1_method = {
    .type = PKEY_TYPE_KEM,
    // Eleven 0xFF bytes match no well-formed OID.
    .oid = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
    .oid_len = 11,
    .pem_name = "KEM",
    .info = "OZM-LC KEM method",
    .compare_public = kem_asn1_compare_public,
    .get_raw_private = kem_asn1_get_raw_private,
    .get_raw_public = kem_asn1_get_raw_public,
    .compare_parameters = kem_asn1_compare_parameters,
    .free_key = kem_asn1_free_key,
};

}  // namespace ozm_lc
