// ASN.1 key method of post-quantum signature keys. Each parameter set is
// named by its own OID and carries no parameters.
#include <string.h>

#include "fipsmodule/evp/internal.h"
#include "ozm_lc/obj.h"
#include "ozm_lc/pqdsa.h"

namespace ozm_lc {

namespace {

// Encodes, decodes and exports post-quantum signature keys whose sizes and OID come from a
// PqdsaDescriptor. Decoding first binds the EVP_PKEY to the parameter set named by the OID, then
// passes the key bytes to that fresh PqdsaKey. Encoding goes the other way and writes the
// descriptor's OID, not the one in the method table. The seed, the expanded private key and the
// public key are separate fields that may be absent, so each operation tests the one it needs.
const PqdsaKey *pq_of(const EVP_PKEY *pkey) {
  return pkey == nullptr ? nullptr : static_cast<const PqdsaKey *>(pkey->key);
}

int decode_error(void) {
  OZM_PUT_ERROR(EVP, OZM_EVP_R_DECODE_ERROR);
  return 0;
}

// The fresh key of the set |oid| names, installed in |out|.
PqdsaKey *bind_set(EVP_PKEY *out, const CBS *oid, const CBS *params) {
  // Parameters must be absent altogether; even an ASN.1 NULL, two bytes long, is refused. An OID
  // that names no known set fails in the second test, so both cases report a decode error.
  if (cbs_length(params) != 0 || !evp_pkey_pqdsa_set_params(out, obj_cbs_to_nid(oid))) {
    decode_error();
    return nullptr;
  }
  // The record belongs to the EVP_PKEY from here on, so the decoders do not free it when later
  // steps fail.
  return static_cast<PqdsaKey *>(out->key);
}

int pqdsa_asn1_decode_public(EVP_PKEY *out, CBS *oid, CBS *params, CBS *key) {
  PqdsaKey *pq = bind_set(out, oid, params);
  return pq != nullptr && pqdsa_key_set_raw_public(pq, key);
}

// Stands in for the helpers that the RSA and EC encoders use, because those take the method table,
// while here the OID has to come from the parameter set.
int open_algorithm(CBB *parent, CBB *alg, const PqdsaDescriptor *params) {
  CBB oid;
  // The flush of the parent closes the sequence and the OID inside it. It must happen before the
  // return, because the parent would otherwise still refer to the local oid builder.
  return cbb_open_asn1(parent, alg, CBS_ASN1_SEQUENCE) &&
         cbb_open_asn1(alg, &oid, CBS_ASN1_OBJECT) &&
         cbb_append_bytes(&oid, params->oid, params->oid_len) && cbb_flush(parent);
}

int pqdsa_asn1_encode_public(CBB *out, const EVP_PKEY *pkey) {
  const PqdsaKey *key = pq_of(pkey);
  // A key that has a parameter set but no public key yet cannot be encoded, so the check covers
  // the three levels.
  if (key == nullptr || key->params == nullptr || key->public_key == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  CBB spki, alg, bits;
  int ok = cbb_open_asn1(out, &spki, CBS_ASN1_SEQUENCE) &&
           open_algorithm(&spki, &alg, key->params) && evp_open_spki_key(&spki, &bits) &&
           cbb_append_bytes(&bits, key->public_key, key->params->public_key_len);
  return evp_encode_done(out, ok);
}

// The private key is a seed ([0]), an expanded key (OCTET STRING) or both
// (SEQUENCE); a [1] public key is not read.
int pqdsa_asn1_decode_private(EVP_PKEY *out, CBS *oid, CBS *params, CBS *key, CBS *) {
  PqdsaKey *pq = bind_set(out, oid, params);
  if (pq == nullptr) return 0;
  CBS first, seed, expanded;
  // The tag of the first element picks the form, and each branch demands that the element use up
  // the whole input.
  if (cbs_peek_asn1_tag(key, CBS_ASN1_CONTEXT_SPECIFIC | 0)) {
    if (!cbs_read_asn1(key, &first, CBS_ASN1_CONTEXT_SPECIFIC | 0) || cbs_length(key) != 0) {
      return decode_error();
    }
    return pqdsa_key_set_public_cbs(pq, &first);
  }
  // A bare OCTET STRING, tag 0x04, is the expanded key alone.
  if (cbs_peek_asn1_tag(key, CBS_ASN1_OCTETSTRING)) {
    if (!cbs_read_asn1(key, &first, CBS_ASN1_OCTETSTRING) || cbs_length(key) != 0) {
      return decode_error();
    }
    return pqdsa_key_set_raw_private(pq, &first);
  }
  // The remaining form is a sequence of exactly two OCTET STRINGs, seed first. Both lengths are
  // checked: key must be empty after the sequence, and first must be empty after the second
  // string. A different leading tag fails the first read.
  if (!cbs_read_asn1(key, &first, CBS_ASN1_SEQUENCE) || cbs_length(key) != 0 ||
      !cbs_read_asn1(&first, &seed, CBS_ASN1_OCTETSTRING) ||
      !cbs_read_asn1(&first, &expanded, CBS_ASN1_OCTETSTRING) || cbs_length(&first) != 0) {
    return decode_error();
  }
  // Both parts are passed on together, so the key code sees the seed and the expanded key in one
  // call.
  return pqdsa_key_set_private_cbs(pq, &seed, &expanded);
}

// Only the seed form is written: an expanded key alone cannot be.
int pqdsa_asn1_encode_private(CBB *out, const EVP_PKEY *pkey) {
  const PqdsaKey *key = pq_of(pkey);
  // The test is on the seed and not on private_key, so a key that can sign may still be refused
  // here.
  if (key == nullptr || key->params == nullptr || key->seed == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  CBB info, alg, octets, seed;
  // The 0 is the PKCS#8 version. The steps nest from the outside in, so their order is the order
  // of the fields in the output.
  int ok = cbb_open_asn1(out, &info, CBS_ASN1_SEQUENCE) && cbb_append_asn1_uint64(&info, 0) &&
           open_algorithm(&info, &alg, key->params) && evp_open_pkcs8_key(&info, &octets) &&
           cbb_open_asn1(&octets, &seed, CBS_ASN1_CONTEXT_SPECIFIC | 0) &&
           cbb_append_bytes(&seed, key->seed, key->params->keygen_seed_len);
  return evp_encode_done(out, ok);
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
  // This exports the expanded key, where the encoder writes the seed; a key with no seed can
  // therefore pass here and still fail to encode.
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
    // The capacity in out_len is read only when a buffer is given; for a length query its old
    // value does not matter. On a short buffer it is left unchanged.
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
  // The missing public key is reported even for a length query, unlike in the KEM export.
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
  // Descriptors are compared by address, so keys of the same set must point to the same
  // descriptor. Checking ka->params for null is enough, since unequal pointers are refused next.
  // Keys that cannot be compared give 0.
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
  // The signature length is fixed by the parameter set, so no key material is needed.
  return static_cast<int>(key->params->signature_len);
}

// Public-key bits, not security bits.
int pqdsa_asn1_key_bits(const EVP_PKEY *pkey) {
  const PqdsaKey *key = pq_of(pkey);
  if (key == nullptr || key->params == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  // A public key of 1312 bytes, for example, gives 8 * 1312 = 10496.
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
    .decode_public = pqdsa_asn1_decode_public,
    .encode_public = pqdsa_asn1_encode_public,
    .compare_public = pqdsa_asn1_compare_public,
    .decode_private = pqdsa_asn1_decode_private,
    .encode_private = pqdsa_asn1_encode_private,
    .get_raw_private = pqdsa_asn1_get_raw_private,
    .get_raw_public = pqdsa_asn1_get_raw_public,
    .max_output_size = pqdsa_asn1_max_output_size,
    .key_bits = pqdsa_asn1_key_bits,
    .free_key = pqdsa_asn1_free_key,
};

}  // namespace ozm_lc
