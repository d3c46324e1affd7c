// ASN.1 key methods of RSA and RSASSA-PSS keys.
#include "fipsmodule/evp/internal.h"
#include "ozm_lc/rsa.h"
#include "ozm_lc/rsa_asn1.h"

namespace ozm_lc {

// Converts RSA and RSASSA-PSS keys between DER and RsaKey, and answers size and equality queries
// for both. The two key types share the record and the query functions but have separate tables:
// plain RSA has encoders, while the PSS table offers decoding only. Decoders parse into a local
// key, refuse trailing bytes, and transfer ownership to the EVP_PKEY as the last step.
static const RsaKey *rsa_of(const EVP_PKEY *key) {
  return static_cast<const RsaKey *>(key->key);
}

static int decode_error(void) {
  OZM_PUT_ERROR(EVP, OZM_EVP_R_DECODE_ERROR);
  return 0;
}

// The parameters are not examined: absent and NULL are both seen.
static int rsa_asn1_decode_public(EVP_PKEY *out, CBS *, CBS *, CBS *key) {
  RsaKey *rsa = rsa_parse_public_key(key);
  // A parsed key followed by extra bytes is refused too, so the key may be non-null when it is
  // released here.
  if (rsa == nullptr || cbs_length(key) != 0) {
    rsa_release(rsa);
    return decode_error();
  }
  evp_pkey_adopt_rsa(out, rsa);
  return 1;
}

static int rsa_asn1_encode_public(CBB *out, const EVP_PKEY *key) {
  CBB spki, alg, null, bits;
  // The algorithm carries an explicit NULL after the OID, which is the form the private decoder
  // insists on.
  int ok = evp_open_spki(out, &spki, &alg, key->method) &&
           cbb_open_asn1(&alg, &null, CBS_ASN1_NULL) && evp_open_spki_key(&spki, &bits) &&
           rsa_write_public_key(&bits, static_cast<const RsaKey *>(key->key));
  return evp_encode_done(out, ok);
}

static int rsa_asn1_decode_private(EVP_PKEY *out, CBS *, CBS *params, CBS *key, CBS *pubkey) {
  CBS null;
  // Stricter than the public decoder: the parameters must be exactly one empty NULL, the bytes 05
  // 00. Absent parameters fail the read, and anything after the NULL fails the last test. An
  // attached public key is refused as well.
  if (pubkey != nullptr || !cbs_read_asn1(params, &null, CBS_ASN1_NULL) || cbs_length(&null) != 0 ||
      cbs_length(params) != 0) {
    return decode_error();
  }
  RsaKey *rsa = rsa_parse_private_key(key);
  if (rsa == nullptr || cbs_length(key) != 0) {
    rsa_release(rsa);
    return decode_error();
  }
  evp_pkey_adopt_rsa(out, rsa);
  return 1;
}

static int rsa_asn1_encode_private(CBB *out, const EVP_PKEY *key) {
  CBB info, alg, null, octets;
  // Opening the NULL and writing nothing into it gives an element of length zero; opening the next
  // field closes it.
  int ok = evp_open_pkcs8(out, &info, &alg, key->method, 0) &&
           cbb_open_asn1(&alg, &null, CBS_ASN1_NULL) && evp_open_pkcs8_key(&info, &octets) &&
           rsa_write_private_key(&octets, static_cast<const RsaKey *>(key->key));
  return evp_encode_done(out, ok);
}

// RSASSA-PSS keys keep their parameters on the key; they are never written.
static int rsa_pss_decode(EVP_PKEY *out, CBS *params, CBS *key, bool is_private) {
  RsaPssParams *pss = nullptr;
  // The parameters are parsed before the key, so malformed ones are reported before any key is
  // allocated.
  if (!rsa_pss_params_parse(params, &pss)) return decode_error();
  RsaKey *rsa = is_private ? rsa_parse_private_key(key) : rsa_parse_public_key(key);
  // Until the assignment below, pss is not part of the key, so the two have to be released
  // separately.
  if (rsa == nullptr || cbs_length(key) != 0) {
    rsa_release(rsa);
    rsa_pss_params_free(pss);
    return decode_error();
  }
  // Ownership of the parameters moves to the key here; freeing pss on its own after this line
  // would release it twice.
  rsa->pss_params = pss;
  // The type is passed explicitly so that the key is filed as RSASSA-PSS, where evp_pkey_adopt_rsa
  // is used for plain RSA.
  return evp_pkey_adopt_by_type(out, PKEY_TYPE_RSA_PSS, rsa);
}

static int rsa_pss_asn1_decode_public(EVP_PKEY *out, CBS *, CBS *params, CBS *key) {
  return rsa_pss_decode(out, params, key, false);
}

static int rsa_pss_asn1_decode_private(EVP_PKEY *out, CBS *, CBS *params, CBS *key, CBS *) {
  return rsa_pss_decode(out, params, key, true);
}

static int rsa_asn1_compare_public(const EVP_PKEY *a, const EVP_PKEY *b) {
  const RsaKey *x = rsa_of(a), *y = rsa_of(b);
  if (x == nullptr || y == nullptr) return 0;
  // Equality is that of modulus and public exponent. PSS keys use this function too, so a
  // difference in their stored parameters does not show.
  return BN_cmp(rsa_get_n(x), rsa_get_n(y)) == 0 && BN_cmp(rsa_get_e(x), rsa_get_e(y)) == 0;
}

static int rsa_asn1_is_opaque(const EVP_PKEY *key) {
  return rsa_of(key) != nullptr && rsa_meth_is_opaque(rsa_of(key));
}

static int rsa_asn1_max_output_size(const EVP_PKEY *key) {
  // An absent key gives 0, so callers need to treat 0 as no size, not as a buffer length.
  return rsa_of(key) == nullptr ? 0 : static_cast<int>(rsa_size(rsa_of(key)));
}

static int rsa_asn1_key_bits(const EVP_PKEY *key) {
  return rsa_of(key) == nullptr ? 0 : static_cast<int>(rsa_bits(rsa_of(key)));
}

// Shared by both tables. The pointer is cleared because the EVP_PKEY outlives its key.
static void rsa_asn1_free_key(EVP_PKEY *key) {
  rsa_release(static_cast<RsaKey *>(key->key));
  key->key = nullptr;
}

const EvpPkeyAsn1Method rsa_asn1_method = {
    .type = PKEY_TYPE_RSA,
    .oid = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01},
    .oid_len = 9,
    .pem_name = "RSA",
    .info = "OpenSSL RSA method",
    .decode_public = rsa_asn1_decode_public,
    .encode_public = rsa_asn1_encode_public,
    .compare_public = rsa_asn1_compare_public,
    .decode_private = rsa_asn1_decode_private,
    .encode_private = rsa_asn1_encode_private,
    .is_opaque = rsa_asn1_is_opaque,
    .max_output_size = rsa_asn1_max_output_size,
    .key_bits = rsa_asn1_key_bits,
    .free_key = rsa_asn1_free_key,
};

// With no encode slots filled, PSS keys can be read but not written.
const EvpPkeyAsn1Method rsa_pss_asn1_method = {
    .type = PKEY_TYPE_RSA_PSS,
    .oid = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0a},
    .oid_len = 9,
    .pem_name = "RSA-PSS",
    .info = "OpenSSL RSA-PSS method",
    .decode_public = rsa_pss_asn1_decode_public,
    .compare_public = rsa_asn1_compare_public,
    .decode_private = rsa_pss_asn1_decode_private,
    .is_opaque = rsa_asn1_is_opaque,
    .max_output_size = rsa_asn1_max_output_size,
    .key_bits = rsa_asn1_key_bits,
    .free_key = rsa_asn1_free_key,
};

}  // namespace ozm_lc
