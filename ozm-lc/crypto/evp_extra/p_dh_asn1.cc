// ASN.1 key method of Diffie-Hellman keys.
#include "fipsmodule/evp/internal.h"
#include "ozm_lc/bn_text.h"
#include "ozm_lc/dh.h"

namespace ozm_lc {

// Converts Diffie-Hellman public keys to and from SubjectPublicKeyInfo and answers the generic
// layer's questions about parameters, sizes and equality. Decoding builds a complete DhKey and
// checks it before out receives it; encoding writes the parameters into the algorithm field and
// the public value into the bit string. The table at the end sets no private-key encoder or
// decoder. Parameter copying is what lets key generation fill a fresh key from an existing one.
static const DhKey *dh_of(const EVP_PKEY *key) {
  return static_cast<const DhKey *>(key->key);
}

// DHParameter as parameters, the public value as one INTEGER; what follows
// the INTEGER is left unread.
static int dh_asn1_decode_public(EVP_PKEY *out, CBS *, CBS *params, CBS *key) {
  DhKey *dh = nullptr;
  BigNum *value = nullptr;
  int flags = 0;
  // The chain stops at the first failure, so dh and value start as null and the cleanup can
  // release both. Parameters are parsed first because the public value is checked against them,
  // and the check must both succeed and leave flags at 0.
  bool ok = cbs_length(params) != 0 && cbs_length(key) != 0 &&
            (dh = dh_parse_parameters(params)) != nullptr && (value = bn_alloc()) != nullptr &&
            asn1_parse_bn_integer(key, value) && dh_check_public(dh, value, &flags) && flags == 0;
  if (!ok) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_DECODE_ERROR);
    bn_release(value);
    dh_release(dh);
    return 0;
  }
  // From here value belongs to dh and must not be released separately.
  dh->pub_value = value;
  evp_pkey_adopt_dh(out, dh);
  return 1;
}

static int dh_asn1_encode_public(CBB *out, const EVP_PKEY *key) {
  const DhKey *dh = dh_of(key);
  CBB spki, alg, bits;
  int ok = dh != nullptr && dh->pub_value != nullptr &&
           evp_open_spki(out, &spki, &alg, key->method) && dh_write_parameters(&alg, dh) &&
           evp_open_spki_key(&spki, &bits) && asn1_write_bn_integer(&bits, dh->pub_value);
  return evp_encode_done(out, ok);
}

static int dh_asn1_compare_parameters(const EVP_PKEY *a, const EVP_PKEY *b) {
  const DhKey *x = dh_of(a), *y = dh_of(b);
  // There are three results: -2 when p or g is missing on either side, 1 for equal, 0 for
  // different. q takes no part.
  if (x == nullptr || y == nullptr || x->p == nullptr || x->g == nullptr || y->p == nullptr ||
      y->g == nullptr) {
    return -2;
  }
  return BN_cmp(x->p, y->p) == 0 && BN_cmp(x->g, y->g) == 0;
}

static int dh_asn1_compare_public(const EVP_PKEY *a, const EVP_PKEY *b) {
  // The test is against 1 because -2 would also count as true.
  if (dh_asn1_compare_parameters(a, b) != 1) return 0;
  const DhKey *x = dh_of(a), *y = dh_of(b);
  return x->pub_value != nullptr && y->pub_value != nullptr &&
         BN_cmp(x->pub_value, y->pub_value) == 0;
}

static int dh_asn1_parameters_missing(const EVP_PKEY *key) {
  const DhKey *dh = dh_of(key);
  return dh == nullptr || dh->p == nullptr || dh->g == nullptr;
}

static int dh_asn1_copy_parameters(EVP_PKEY *to, const EVP_PKEY *from) {
  const DhKey *source = dh_of(from);
  DhKey *target = static_cast<DhKey *>(to->key);
  if (dh_asn1_parameters_missing(from)) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  if (target == nullptr) return 0;
  BigNum *p = bn_clone(source->p);
  // q is optional, so a null clone is a failure only when the source has a q.
  BigNum *q = source->q == nullptr ? nullptr : bn_clone(source->q);
  BigNum *g = bn_clone(source->g);
  // dh_set_params takes the three clones only on success; otherwise they are still ours to
  // release.
  if (p == nullptr || g == nullptr || (source->q != nullptr && q == nullptr) ||
      !dh_set_params(target, p, q, g)) {
    bn_release(p);
    bn_release(q);
    bn_release(g);
    return 0;
  }
  return 1;
}

static int dh_asn1_max_output_size(const EVP_PKEY *key) {
  const DhKey *dh = dh_of(key);
  return dh == nullptr || dh->p == nullptr ? 0 : DH_size(dh);
}

static int dh_asn1_key_bits(const EVP_PKEY *key) {
  const DhKey *dh = dh_of(key);
  return dh == nullptr || dh->p == nullptr ? 0 : static_cast<int>(BN_num_bits(dh->p));
}

static void dh_asn1_free_key(EVP_PKEY *key) {
  dh_release(static_cast<DhKey *>(key->key));
  key->key = nullptr;
}

// The oid bytes are the contents only; evp_open_spki adds the tag and length.
const EvpPkeyAsn1Method dh_asn1_method = {
    .type = PKEY_TYPE_DH,
    .oid = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x03, 0x01},
    .oid_len = 9,
    .pem_name = "DH",
    .info = "OpenSSL PKCS#3 DH method",
    .decode_public = dh_asn1_decode_public,
    .encode_public = dh_asn1_encode_public,
    .compare_public = dh_asn1_compare_public,
    .max_output_size = dh_asn1_max_output_size,
    .key_bits = dh_asn1_key_bits,
    .parameters_missing = dh_asn1_parameters_missing,
    .copy_parameters = dh_asn1_copy_parameters,
    .compare_parameters = dh_asn1_compare_parameters,
    .free_key = dh_asn1_free_key,
};

}  // namespace ozm_lc
