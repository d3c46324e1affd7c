// DER framing of SubjectPublicKeyInfo and PrivateKeyInfo for the key
// methods' encoders.
#include <string.h>

#include "fipsmodule/evp/internal.h"

namespace ozm_lc {

// Builds and reads the DER wrapping around public and private keys. The open functions leave their
// CBB children open, so the caller can append algorithm parameters and then key bytes, and
// evp_encode_done flushes the tree and turns a failed step into one encode error. The evp_curve
// functions use them for keys of 32 raw bytes, and on decoding they strip the framing and pass the
// bytes to the method's raw-key setters.
static int open_algorithm(CBB *parent, CBB *alg, const EvpPkeyAsn1Method *method) {
  CBB oid;
  // The flush finishes the OID while the local oid still exists; alg itself stays open for
  // parameters.
  return cbb_open_asn1(parent, alg, CBS_ASN1_SEQUENCE) &&
         cbb_open_asn1(alg, &oid, CBS_ASN1_OBJECT) &&
         cbb_append_bytes(&oid, method->oid, method->oid_len) && cbb_flush(alg);
}

int evp_open_spki(CBB *parent, CBB *spki, CBB *alg, const EvpPkeyAsn1Method *method) {
  return cbb_open_asn1(parent, spki, CBS_ASN1_SEQUENCE) && open_algorithm(spki, alg, method);
}

int evp_open_spki_key(CBB *spki, CBB *key) {
  // A BIT STRING begins with its count of unused bits, which is 0 for whole bytes.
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

static int decode_error(void) {
  OZM_PUT_ERROR(EVP, OZM_EVP_R_DECODE_ERROR);
  return 0;
}

int evp_curve_decode_public(EVP_PKEY *out, CBS *params, CBS *key) {
  // Parameters must be absent altogether; even an encoded NULL is refused.
  if (cbs_length(params) != 0) return decode_error();
  return out->method->set_raw_public(out, CBS_data(key), cbs_length(key));
}

int evp_curve_decode_private(EVP_PKEY *out, CBS *params, CBS *key, CBS *pubkey) {
  CBS inner;
  // The raw key sits in a second OCTET STRING inside the PKCS#8 one, with nothing after it.
  if (cbs_length(params) != 0 || !cbs_read_asn1(key, &inner, CBS_ASN1_OCTETSTRING) ||
      cbs_length(key) != 0) {
    return decode_error();
  }
  const uint8_t *pub = nullptr;
  size_t pub_len = 0;
  if (pubkey != nullptr) {
    uint8_t unused_bits;
    if (!cbs_read_u8(pubkey, &unused_bits) || unused_bits != 0) return decode_error();
    pub = CBS_data(pubkey);
    pub_len = cbs_length(pubkey);
  }
  return out->method->set_raw_private(out, CBS_data(&inner), cbs_length(&inner), pub, pub_len);
}

int evp_curve_encode_public(CBB *out, const EVP_PKEY *key, const uint8_t *pub) {
  CBB spki, alg, bits;
  int ok = pub != nullptr && evp_open_spki(out, &spki, &alg, key->method) &&
           evp_open_spki_key(&spki, &bits) && cbb_append_bytes(&bits, pub, 32);
  return evp_encode_done(out, ok);
}

int evp_curve_encode_private(CBB *out, const EVP_PKEY *key, const uint8_t *priv, const uint8_t *pub,
                             int with_public) {
  if (priv == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  CBB info, alg, octets, inner, bits;
  // Version 1 goes with an attached public key, version 0 without one.
  int ok = evp_open_pkcs8(out, &info, &alg, key->method, with_public ? 1 : 0) &&
           evp_open_pkcs8_key(&info, &octets) &&
           cbb_open_asn1(&octets, &inner, CBS_ASN1_OCTETSTRING) &&
           cbb_append_bytes(&inner, priv, 32);
  if (ok && with_public) {
    ok = cbb_open_asn1(&info, &bits, CBS_ASN1_CONTEXT_SPECIFIC | 1) && cbb_append_u8(&bits, 0) &&
         cbb_append_bytes(&bits, pub, 32);
  }
  return evp_encode_done(out, ok);
}

int evp_copy_raw_key(const uint8_t *key, uint8_t *out, size_t *out_len) {
  // A null out only asks for the size; otherwise *out_len is the capacity on entry and becomes 32.
  if (out != nullptr) {
    if (*out_len < 32) {
      OZM_PUT_ERROR(EVP, OZM_EVP_R_BUFFER_TOO_SMALL);
      return 0;
    }
    memcpy(out, key, 32);
  }
  *out_len = 32;
  return 1;
}

}  // namespace ozm_lc
