// ASN.1 key method of DSA keys.
#include "fipsmodule/evp/internal.h"
#include "ozm_lc/bn_text.h"
#include "ozm_lc/dsa.h"

namespace ozm_lc {

// Converts DSA keys to and from SubjectPublicKeyInfo and PKCS#8, and compares, measures and copies
// them for the generic layer. A public key may lack its parameters: it is then decoded and encoded
// without them, and copy_parameters can supply them later. A private key must carry them, since
// its public value is not stored but computed again on decoding. Decoders hand the DsaKey to out
// only after the checks have passed, and free it themselves before that.
static const DsaKey *dsa_of(const EVP_PKEY *key) {
  return static_cast<const DsaKey *>(key->key);
}

static bool bn_equal(const BigNum *a, const BigNum *b) {
  // Two missing numbers do not count as equal.
  return a != nullptr && b != nullptr && BN_cmp(a, b) == 0;
}

static int decode_error(void) {
  OZM_PUT_ERROR(EVP, OZM_EVP_R_DECODE_ERROR);
  return 0;
}

static int dsa_asn1_decode_public(EVP_PKEY *out, CBS *, CBS *params, CBS *key) {
  // Without parameters the key starts incomplete; they can be copied in.
  DsaKey *dsa = cbs_length(params) == 0 ? dsa_new() : dsa_parse_parameters(params);
  if (dsa == nullptr) return cbs_length(params) == 0 ? 0 : decode_error();
  dsa->pub_key = bn_alloc();
  // Parameters must be used up entirely, and the key must be one INTEGER with nothing after it.
  if (cbs_length(params) != 0 || dsa->pub_key == nullptr ||
      !asn1_parse_bn_integer(key, dsa->pub_key) || cbs_length(key) != 0) {
    dsa_free(dsa);
    return decode_error();
  }
  evp_pkey_adopt_dsa(out, dsa);
  return 1;
}

static int dsa_asn1_encode_public(CBB *out, const EVP_PKEY *key) {
  const DsaKey *dsa = dsa_of(key);
  CBB spki, alg, bits;
  // If one of p, q and g is missing, the parameters are left out altogether, which the decoder
  // accepts.
  bool has_params = dsa != nullptr && dsa->p != nullptr && dsa->q != nullptr && dsa->g != nullptr;
  int ok = dsa != nullptr && dsa->pub_key != nullptr &&
           evp_open_spki(out, &spki, &alg, key->method) &&
           (!has_params || dsa_write_parameters(&alg, dsa)) && evp_open_spki_key(&spki, &bits) &&
           asn1_write_bn_integer(&bits, dsa->pub_key);
  return evp_encode_done(out, ok);
}

static int dsa_asn1_decode_private(EVP_PKEY *out, CBS *, CBS *params, CBS *key, CBS *pubkey) {
  // An attached public key is refused; the public value is always derived from the private one
  // below.
  if (pubkey != nullptr) return decode_error();
  DsaKey *dsa = dsa_parse_parameters(params);
  if (dsa == nullptr || cbs_length(params) != 0) {
    dsa_free(dsa);
    return decode_error();
  }
  dsa->priv_key = bn_alloc();
  // The components are checked after priv_key is filled in, so that the check covers it, and
  // before the exponentiation uses them.
  if (dsa->priv_key == nullptr || !asn1_parse_bn_integer(key, dsa->priv_key) ||
      cbs_length(key) != 0 || !dsa_check_components(dsa)) {
    dsa_free(dsa);
    return decode_error();
  }
  // The public value is g^x mod p, with x kept out of timing and access
  // patterns.
  BnScratchPool *pool = bn_ctx_alloc();
  BigNum *y = bn_alloc();
  bool ok = pool != nullptr && y != nullptr &&
            bn_mod_exp_mont_secret(y, dsa->g, dsa->priv_key, dsa->p, pool, nullptr);
  bn_ctx_release(pool);
  // y is not yet part of dsa here, so the two are released separately.
  if (!ok) {
    bn_release(y);
    dsa_free(dsa);
    return decode_error();
  }
  dsa->pub_key = y;
  evp_pkey_adopt_dsa(out, dsa);
  return 1;
}

static int dsa_asn1_encode_private(CBB *out, const EVP_PKEY *key) {
  const DsaKey *dsa = dsa_of(key);
  if (dsa == nullptr || dsa->priv_key == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  CBB info, alg, octets;
  // Version 0 matches a structure without a public key, the only form that the decoder takes.
  int ok = evp_open_pkcs8(out, &info, &alg, key->method, 0) && dsa_write_parameters(&alg, dsa) &&
           evp_open_pkcs8_key(&info, &octets) && asn1_write_bn_integer(&octets, dsa->priv_key);
  return evp_encode_done(out, ok);
}

static int dsa_asn1_compare_public(const EVP_PKEY *a, const EVP_PKEY *b) {
  const DsaKey *x = dsa_of(a), *y = dsa_of(b);
  // Only the public values are compared; the parameters have a comparison of their own.
  return x != nullptr && y != nullptr && bn_equal(x->pub_key, y->pub_key);
}

static int dsa_asn1_max_output_size(const EVP_PKEY *key) {
  return dsa_of(key) == nullptr ? 0 : dsa_size(dsa_of(key));
}

static int dsa_asn1_key_bits(const EVP_PKEY *key) {
  const DsaKey *dsa = dsa_of(key);
  // The key size is the bit length of p, and 0 while p is unset.
  return dsa == nullptr || dsa->p == nullptr ? 0 : static_cast<int>(BN_num_bits(dsa->p));
}

static int dsa_asn1_parameters_missing(const EVP_PKEY *key) {
  const DsaKey *dsa = dsa_of(key);
  return dsa == nullptr || dsa->p == nullptr || dsa->q == nullptr || dsa->g == nullptr;
}

// Replaces *field by a copy of |value|; the old value stays on failure.
static int replace_copy(BigNum **field, const BigNum *value) {
  // Cloning before the release is what keeps the old value usable when memory runs out.
  BigNum *copy = bn_clone(value);
  if (copy == nullptr) return 0;
  bn_release(*field);
  *field = copy;
  return 1;
}

static int dsa_asn1_copy_parameters(EVP_PKEY *to, const EVP_PKEY *from) {
  const DsaKey *source = dsa_of(from);
  DsaKey *target = static_cast<DsaKey *>(to->key);
  // The target must already hold a DsaKey, which is why key generation adopts one before it
  // copies.
  if (source == nullptr || target == nullptr) return 0;
  return replace_copy(&target->p, source->p) && replace_copy(&target->q, source->q) &&
         replace_copy(&target->g, source->g);
}

static int dsa_asn1_compare_parameters(const EVP_PKEY *a, const EVP_PKEY *b) {
  const DsaKey *x = dsa_of(a), *y = dsa_of(b);
  // Missing parameters give 0 here, the same as different ones, while the DH method answers -2.
  return x != nullptr && y != nullptr && bn_equal(x->p, y->p) && bn_equal(x->q, y->q) &&
         bn_equal(x->g, y->g);
}

static void dsa_asn1_free_key(EVP_PKEY *key) {
  dsa_free(static_cast<DsaKey *>(key->key));
  // Clearing the pointer keeps key from referring to the freed DsaKey.
  key->key = nullptr;
}

const EvpPkeyAsn1Method dsa_asn1_method = {
    .type = PKEY_TYPE_DSA,
    .oid = {0x2a, 0x86, 0x48, 0xce, 0x38, 0x04, 0x01},
    .oid_len = 7,
    .pem_name = "DSA",
    .info = "OpenSSL DSA method",
    .decode_public = dsa_asn1_decode_public,
    .encode_public = dsa_asn1_encode_public,
    .compare_public = dsa_asn1_compare_public,
    .decode_private = dsa_asn1_decode_private,
    .encode_private = dsa_asn1_encode_private,
    .max_output_size = dsa_asn1_max_output_size,
    .key_bits = dsa_asn1_key_bits,
    .parameters_missing = dsa_asn1_parameters_missing,
    .copy_parameters = dsa_asn1_copy_parameters,
    .compare_parameters = dsa_asn1_compare_parameters,
    .free_key = dsa_asn1_free_key,
};

}  // namespace ozm_lc
