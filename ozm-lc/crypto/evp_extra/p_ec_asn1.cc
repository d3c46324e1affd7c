// ASN.1 key method of EC keys.
#include "fipsmodule/evp/internal.h"
#include "ozm_lc/ec.h"
#include "ozm_lc/ec_asn1.h"
#include "ozm_lc/ec_key.h"
#include "ozm_lc/ecdsa.h"

namespace ozm_lc {

// Reads and writes EC keys as SubjectPublicKeyInfo and PKCS#8 structures, and answers questions
// about their size, curve and equality. The functions are reached through the table
// ec_asn1_method. The decoders take the curve from the algorithm parameters, build a complete
// EcKey and only then hand it to the EVP_PKEY, so refused input leaves that object as it was. The
// queries treat an absent key or curve as a normal state with an answer of its own.
static const EcKey *ec_of(const EVP_PKEY *key) {
  return static_cast<const EcKey *>(key->key);
}

static int decode_error(void) {
  OZM_PUT_ERROR(EVP, OZM_EVP_R_DECODE_ERROR);
  return 0;
}

static int ec_asn1_decode_public(EVP_PKEY *out, CBS *, CBS *params, CBS *key) {
  const EcGroup *group = ec_parse_curve_oid(params);
  // The curve must be the whole of the parameters: bytes left over after the OID refuse the key.
  if (group == nullptr || cbs_length(params) != 0) return decode_error();
  EcKey *ec = ec_key_alloc();
  // The group has to be set on the key before the point is made; a failed allocation or group ends
  // up as a null point, so a single test below covers the three cases.
  EcPoint *point = ec == nullptr || !ec_key_set_group(ec, group) ? nullptr : ec_point_new(group);
  int ok = point != nullptr &&
           ec_point_from_octets(group, point, CBS_data(key), cbs_length(key), nullptr) &&
           ec_key_set_public(ec, point);
  // The point is released on success and failure alike; ownership of it never leaves this
  // function.
  ec_point_free(point);
  if (!ok) {
    ec_key_release(ec);
    return 0;
  }
  evp_pkey_adopt_ec_key(out, ec);
  return 1;
}

static int ec_asn1_encode_public(CBB *out, const EVP_PKEY *key) {
  const EcKey *ec = static_cast<const EcKey *>(key->key);
  CBB spki, alg, bits;
  // The chain stops at the first step that fails, and evp_encode_done receives the outcome. A key
  // without a public point is refused before anything is written.
  int ok = ec != nullptr && ec_key_get_public(ec) != nullptr &&
           evp_open_spki(out, &spki, &alg, key->method) &&
           ec_write_curve_oid(&alg, ec_key_get_group(ec)) && evp_open_spki_key(&spki, &bits) &&
           ec_point_write_cbb(&bits, ec_key_get_group(ec), ec_key_get_public(ec),
                              POINT_FORM_UNCOMPRESSED);
  return evp_encode_done(out, ok);
}

static int ec_asn1_decode_private(EVP_PKEY *out, CBS *, CBS *params, CBS *key, CBS *pubkey) {
  // A public key supplied beside the private key is refused, not ignored.
  if (pubkey != nullptr) return decode_error();
  const EcGroup *group = ec_parse_parameters(params);
  if (group == nullptr || cbs_length(params) != 0) return decode_error();
  EcKey *ec = ec_key_parse_private_key(key, group);
  // Bytes after the private key structure also refuse the input, so a key that did parse may still
  // need releasing here.
  if (ec == nullptr || cbs_length(key) != 0) {
    ec_key_release(ec);
    return decode_error();
  }
  evp_pkey_adopt_ec_key(out, ec);
  return 1;
}

// The curve stands in the AlgorithmIdentifier, so the inner structure
// leaves its parameters out.
static int ec_asn1_encode_private(CBB *out, const EVP_PKEY *key) {
  const EcKey *ec = static_cast<const EcKey *>(key->key);
  CBB info, alg, octets;
  int ok =
      ec != nullptr && evp_open_pkcs8(out, &info, &alg, key->method, 0) &&
      ec_write_curve_oid(&alg, ec_key_get_group(ec)) && evp_open_pkcs8_key(&info, &octets) &&
      ec_key_write_private_key(&octets, ec, static_cast<unsigned>(ec_key_get_enc_flags(ec)) | 1u);
  return evp_encode_done(out, ok);
}

static int ec_asn1_compare_public(const EVP_PKEY *a, const EVP_PKEY *b) {
  const EcKey *x = ec_of(a), *y = ec_of(b);
  // The result has three values: 1 for equal, 0 for different and -2 when no comparison is
  // possible, so a caller must not take any nonzero result for a match.
  if (x == nullptr || y == nullptr || ec_key_get_public(x) == nullptr ||
      ec_key_get_public(y) == nullptr || ec_key_get_group(y) == nullptr) {
    return -2;
  }
  // ec_point_cmp uses the opposite sense: its 0 (same point) becomes 1, its 1 (different) becomes
  // 0, and other results become -2.
  switch (ec_point_cmp(ec_key_get_group(y), ec_key_get_public(x), ec_key_get_public(y), nullptr)) {
    case 0:
      return 1;
    case 1:
      return 0;
    default:
      return -2;
  }
}

static int ec_asn1_is_opaque(const EVP_PKEY *key) {
  return ec_of(key) != nullptr && ec_key_is_opaque(ec_of(key));
}

static int ec_asn1_max_output_size(const EVP_PKEY *key) {
  return ec_of(key) == nullptr ? 0 : static_cast<int>(ecdsa_size(ec_of(key)));
}

static int ec_asn1_key_bits(const EVP_PKEY *key) {
  const EcGroup *group = ec_of(key) == nullptr ? nullptr : ec_key_get_group(ec_of(key));
  // A key without a curve has 0 bits; that is an answer and not a failure, hence the cleared error
  // queue.
  if (group == nullptr) {
    err_queue_clear();
    return 0;
  }
  return ec_group_order_bits(group);
}

static int ec_asn1_parameters_missing(const EVP_PKEY *key) {
  // An absent key counts as missing parameters, which is the state copy_parameters can fill.
  return ec_of(key) == nullptr || ec_key_get_group(ec_of(key)) == nullptr;
}

static int ec_asn1_copy_parameters(EVP_PKEY *to, const EVP_PKEY *from) {
  const EcKey *source = ec_of(from);
  if (source == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_NO_KEY_SET);
    return 0;
  }
  const EcGroup *group = ec_key_get_group(source);
  if (group == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  // An empty target gets a fresh key that holds only the curve; an existing key is kept and has
  // the group set on it.
  if (to->key == nullptr) {
    to->key = ec_key_alloc();
    if (to->key == nullptr) return 0;
  }
  return ec_key_set_group(static_cast<EcKey *>(to->key), group);
}

static int ec_asn1_compare_parameters(const EVP_PKEY *a, const EVP_PKEY *b) {
  const EcKey *x = ec_of(a), *y = ec_of(b);
  // As in the public comparison, -2 means that one side has no curve to compare.
  if (x == nullptr || y == nullptr || ec_key_get_group(x) == nullptr ||
      ec_key_get_group(y) == nullptr) {
    return -2;
  }
  return ec_group_cmp(ec_key_get_group(x), ec_key_get_group(y), nullptr) == 0;
}

static void ec_asn1_free_key(EVP_PKEY *key) {
  ec_key_release(static_cast<EcKey *>(key->key));
  key->key = nullptr;
}

const EvpPkeyAsn1Method ec_asn1_method = {
    .type = PKEY_TYPE_EC,
    .oid = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01},
    .oid_len = 7,
    .pem_name = "EC",
    .info = "OpenSSL EC algorithm",
    .decode_public = ec_asn1_decode_public,
    .encode_public = ec_asn1_encode_public,
    .compare_public = ec_asn1_compare_public,
    .decode_private = ec_asn1_decode_private,
    .encode_private = ec_asn1_encode_private,
    .is_opaque = ec_asn1_is_opaque,
    .max_output_size = ec_asn1_max_output_size,
    .key_bits = ec_asn1_key_bits,
    .parameters_missing = ec_asn1_parameters_missing,
    .copy_parameters = ec_asn1_copy_parameters,
    .compare_parameters = ec_asn1_compare_parameters,
    .free_key = ec_asn1_free_key,
};

}  // namespace ozm_lc
