// ASN.1 key method of post-quantum signature keys: raw bytes, comparison
// and sizes.
#include <string.h>

#include "fipsmodule/evp/internal.h"
#include "ozm_lc/pqdsa.h"

namespace ozm_lc {

namespace {

const PqdsaKey *pq_of(const EVP_PKEY *pkey) {
  return pkey == nullptr ? nullptr : static_cast<const PqdsaKey *>(pkey->key);
}

int pqdsa_asn1_get_raw_private(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len) {
  if (pkey == nullptr || out_len == nullptr) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const PqdsaKey *key = pq_of(pkey);
  if (key == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  if (key->private_key == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  if (key->params == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  size_t len = key->params->private_key_len;
  if (out != nullptr) {
    if (*out_len < len) {
      OZM_PUT_ERROR(EVP, OZM_EVP_R_BUFFER_TOO_SMALL);
      return 0;
    }
    memcpy(out, key->private_key, len);
  }
  *out_len = len;
  return 1;
}

int pqdsa_asn1_get_raw_public(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len) {
  const PqdsaKey *key = pq_of(pkey);
  if (key == nullptr || key->params == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  if (key->public_key == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  size_t len = key->params->public_key_len;
  if (out != nullptr) {
    if (*out_len < len) {
      OZM_PUT_ERROR(EVP, OZM_EVP_R_BUFFER_TOO_SMALL);
      return 0;
    }
    memcpy(out, key->public_key, len);
  }
  *out_len = len;
  return 1;
}

int pqdsa_asn1_compare_public(const EVP_PKEY *a, const EVP_PKEY *b) {
  const PqdsaKey *ka = pq_of(a), *kb = pq_of(b);
  if (ka == nullptr || kb == nullptr || ka->params == nullptr || ka->params != kb->params ||
      ka->public_key == nullptr || kb->public_key == nullptr) {
    return 0;
  }
  return memcmp(ka->public_key, kb->public_key, ka->params->public_key_len) == 0;
}

int pqdsa_asn1_max_output_size(const EVP_PKEY *pkey) {
  const PqdsaKey *key = pq_of(pkey);
  if (key == nullptr || key->params == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  return static_cast<int>(key->params->signature_len);
}

// Public-key bits, not security bits.
int pqdsa_asn1_key_bits(const EVP_PKEY *pkey) {
  const PqdsaKey *key = pq_of(pkey);
  if (key == nullptr || key->params == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  return static_cast<int>(8 * key->params->public_key_len);
}

void pqdsa_asn1_free_key(EVP_PKEY *pkey) {
  pqdsa_key_free(static_cast<PqdsaKey *>(pkey->key));
  pkey->key = nullptr;
}

}  // namespace

const EvpPkeyAsn1Method pqdsa_asn1_method = {
    .type = PKEY_TYPE_PQDSA,
    // The arc 2.16.840.1.101.3.4.3; each parameter set carries its own OID.
    .oid = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03},
    .oid_len = 8,
    .pem_name = "PQ DSA",
    .info = "OZM-LC PQ DSA method",
    .compare_public = pqdsa_asn1_compare_public,
    .get_raw_private = pqdsa_asn1_get_raw_private,
    .get_raw_public = pqdsa_asn1_get_raw_public,
    .max_output_size = pqdsa_asn1_max_output_size,
    .key_bits = pqdsa_asn1_key_bits,
    .free_key = pqdsa_asn1_free_key,
};

}  // namespace ozm_lc
