// ECPrivateKey, ECParameters and public-point codecs. Explicit parameters
// are only a spelling of a built-in curve: anything else is refused.
#include <string.h>

#include <initializer_list>

#include "ozm_lc/bn_text.h"
#include "ozm_lc/ec_asn1.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

// Context tags [0] and [1] mark the optional curve and public key in an EC private key. They are
// constructed because each wraps a complete inner element.
static const CBS_ASN1_TAG kParametersTag = CBS_ASN1_CONSTRUCTED | CBS_ASN1_CONTEXT_SPECIFIC | 0;
static const CBS_ASN1_TAG kPublicKeyTag = CBS_ASN1_CONSTRUCTED | CBS_ASN1_CONTEXT_SPECIFIC | 1;
// 1.2.840.10045.1.1
static const uint8_t kPrimeField[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x01, 0x01};

// Compares the identifier bytes with each built-in curve in turn. A malformed element and an
// unlisted curve give different reasons, so a caller can tell bad input from an unsupported curve.
const EcGroup *ec_parse_curve_oid(CBS *cbs) {
  CBS oid;
  if (!cbs_read_asn1(cbs, &oid, CBS_ASN1_OBJECT)) {
    OZM_PUT_ERROR(EC, OZM_EC_R_DECODE_ERROR);
    return nullptr;
  }
  for (EcGroupGetter getter : ec_builtin_group_list) {
    const EcGroup *g = getter();
    if (cbs_mem_equal(&oid, g->oid_bytes, g->oid_length)) return g;
  }
  OZM_PUT_ERROR(EC, OZM_EC_R_UNKNOWN_GROUP);
  return nullptr;
}

// A group without an identifier cannot be written, as there is no fallback to explicit parameters.
int ec_write_curve_oid(CBB *cbb, const EcGroup *group) {
  if (group->oid_length == 0) {
    OZM_PUT_ERROR(EC, OZM_EC_R_UNKNOWN_GROUP);
    return 0;
  }
  CBB oid;
  return cbb_open_asn1(cbb, &oid, CBS_ASN1_OBJECT) &&
         cbb_append_bytes(&oid, group->oid_bytes, group->oid_length) && cbb_flush(cbb);
}

// Views into the input, not copies: the buffer behind the parsed CBS must stay alive while this is
// used.
struct EcExplicitCurve {
  CBS prime, a, b, base_x, base_y, order;
};

// Reads the explicit form with version 1 over a prime field. The fields are only cut out here;
// ec_parse_parameters compares them with the built-in curves. An optional seed after a and b is
// skipped.
static int ec_parse_explicit_curve(CBS *in, EcExplicitCurve *out) {
  CBS params, field_id, field_type, curve, base, cofactor;
  uint64_t version;
  int has_cofactor;
  if (!cbs_read_asn1(in, &params, CBS_ASN1_SEQUENCE) || !cbs_read_asn1_uint64(&params, &version) ||
      version != 1 || !cbs_read_asn1(&params, &field_id, CBS_ASN1_SEQUENCE) ||
      !cbs_read_asn1(&field_id, &field_type, CBS_ASN1_OBJECT) ||
      !cbs_mem_equal(&field_type, kPrimeField, sizeof(kPrimeField)) ||
      !cbs_read_asn1(&field_id, &out->prime, CBS_ASN1_INTEGER) ||
      !cbs_is_unsigned_asn1_integer(&out->prime) || cbs_length(&field_id) != 0 ||
      !cbs_read_asn1(&params, &curve, CBS_ASN1_SEQUENCE) ||
      !cbs_read_asn1(&curve, &out->a, CBS_ASN1_OCTETSTRING) ||
      !cbs_read_asn1(&curve, &out->b, CBS_ASN1_OCTETSTRING) ||
      !cbs_read_optional_asn1(&curve, nullptr, nullptr, CBS_ASN1_BITSTRING) ||
      cbs_length(&curve) != 0 || !cbs_read_asn1(&params, &base, CBS_ASN1_OCTETSTRING) ||
      !cbs_read_asn1(&params, &out->order, CBS_ASN1_INTEGER) ||
      !cbs_is_unsigned_asn1_integer(&out->order) ||
      !cbs_read_optional_asn1(&params, &cofactor, &has_cofactor, CBS_ASN1_INTEGER) ||
      cbs_length(&params) != 0) {
    OZM_PUT_ERROR(EC, OZM_EC_R_DECODE_ERROR);
    return 0;
  }
  // The cofactor may be absent, but if present it must be exactly 1.
  if (has_cofactor) {
    static const uint8_t kOne[] = {1};
    if (!cbs_mem_equal(&cofactor, kOne, sizeof(kOne))) {
      OZM_PUT_ERROR(EC, OZM_EC_R_UNKNOWN_GROUP);
      return 0;
    }
  }
  uint8_t form;
  if (!cbs_read_u8(&base, &form) || form != POINT_FORM_UNCOMPRESSED) {
    OZM_PUT_ERROR(EC, OZM_EC_R_INVALID_FORM);
    return 0;
  }
  // What follows the form byte is x and y at equal length, so an odd count cannot be split. 64
  // bytes give two halves of 32.
  if (cbs_length(&base) % 2 != 0) {
    OZM_PUT_ERROR(EC, OZM_EC_R_DECODE_ERROR);
    return 0;
  }
  size_t half = cbs_length(&base) / 2;
  cbs_init(&out->base_x, base.data, half);
  cbs_init(&out->base_y, base.data + half, half);
  return 1;
}

// A given value (leading zeros ignored) against a number.
static int ec_integer_equals(const CBS *given, const BigNum *bn) {
  // Works on a copy, so the caller's view keeps its leading zeros.
  CBS copy = *given;
  while (cbs_length(&copy) > 0 && copy.data[0] == 0) cbs_skip(&copy, 1);
  if (cbs_length(&copy) > EC_MAX_BYTES) return 0;
  uint8_t buf[EC_MAX_BYTES];
  // The number is written at the length of the stripped input, which fails if it needs more bytes.
  // That only means the values differ, so the error is cleared. With 00 17 given, one byte is
  // compared: 23 matches, while 300 does not fit.
  if (!bn_to_be_bytes_padded(buf, cbs_length(&copy), bn)) {
    err_queue_clear();
    return 0;
  }
  return cbs_mem_equal(&copy, buf, cbs_length(&copy));
}

// Anything but a SEQUENCE is read as a named curve. Explicit parameters only select a built-in
// group, and that group is returned, so no curve is ever built from input values.
const EcGroup *ec_parse_parameters(CBS *cbs) {
  if (!cbs_peek_asn1_tag(cbs, CBS_ASN1_SEQUENCE)) return ec_parse_curve_oid(cbs);
  EcExplicitCurve curve;
  if (!ec_parse_explicit_curve(cbs, &curve)) return nullptr;
  BigNum *p = bn_alloc(), *a = bn_alloc(), *b = bn_alloc(), *x = bn_alloc(), *y = bn_alloc();
  const EcGroup *ret = nullptr;
  if (p != nullptr && a != nullptr && b != nullptr && x != nullptr && y != nullptr) {
    for (EcGroupGetter getter : ec_builtin_group_list) {
      const EcGroup *g = getter();
      // The order picks the candidate. Once it matches, the field prime, both coefficients and the
      // generator must match too; otherwise the search ends without trying another curve.
      if (!ec_integer_equals(&curve.order, ec_group_order(g))) continue;
      if (ec_group_get_curve(g, p, a, b, nullptr) &&
          ec_point_get_affine(g, ec_group_generator(g), x, y, nullptr) &&
          ec_integer_equals(&curve.prime, p) && ec_integer_equals(&curve.a, a) &&
          ec_integer_equals(&curve.b, b) && ec_integer_equals(&curve.base_x, x) &&
          ec_integer_equals(&curve.base_y, y)) {
        ret = g;
      }
      break;
    }
  }
  if (ret == nullptr) OZM_PUT_ERROR(EC, OZM_EC_R_UNKNOWN_GROUP);
  for (BigNum *v : {p, a, b, x, y}) bn_release(v);
  return ret;
}

// Reads the key with an optional curve and an optional public key. The group may come from the
// caller, from the input or from both, in which case they must agree. cbs is advanced as reading
// goes on, even if a later step fails.
EcKey *ec_key_parse_private_key(CBS *cbs, const EcGroup *group) {
  CBS key_seq, priv, child;
  uint64_t version;
  if (!cbs_read_asn1(cbs, &key_seq, CBS_ASN1_SEQUENCE) ||
      !cbs_read_asn1_uint64(&key_seq, &version) || version != 1 ||
      !cbs_read_asn1(&key_seq, &priv, CBS_ASN1_OCTETSTRING)) {
    OZM_PUT_ERROR(EC, OZM_EC_R_DECODE_ERROR);
    return nullptr;
  }
  if (cbs_peek_asn1_tag(&key_seq, kParametersTag)) {
    if (!cbs_read_asn1(&key_seq, &child, kParametersTag)) {
      OZM_PUT_ERROR(EC, OZM_EC_R_DECODE_ERROR);
      return nullptr;
    }
    const EcGroup *inner = ec_parse_parameters(&child);
    if (inner == nullptr) return nullptr;
    // ec_group_cmp gives 0 for equal groups, so any other result is a mismatch.
    if (group != nullptr && ec_group_cmp(group, inner, nullptr) != 0) {
      OZM_PUT_ERROR(EC, OZM_EC_R_GROUP_MISMATCH);
      return nullptr;
    }
    if (group == nullptr) group = inner;
    if (cbs_length(&child) != 0) {
      OZM_PUT_ERROR(EC, OZM_EC_R_DECODE_ERROR);
      return nullptr;
    }
  }
  // Without a curve from either source the scalar has no meaning, so this is refused before a key
  // is allocated.
  if (group == nullptr) {
    OZM_PUT_ERROR(EC, OZM_EC_R_MISSING_PARAMETERS);
    return nullptr;
  }
  EcKey *key = ec_key_alloc();
  BigNum *scalar = nullptr;
  if (key == nullptr || !ec_key_set_group(key, group)) goto err;
  // The scalar stays owned by this function and is released on both the success and the error
  // path.
  scalar = bn_from_be_bytes(priv.data, priv.len, nullptr);
  key->pub_key = ec_point_new(group);
  if (scalar == nullptr || key->pub_key == nullptr || !ec_key_set_private(key, scalar)) goto err;
  if (cbs_peek_asn1_tag(&key_seq, kPublicKeyTag)) {
    CBS pub;
    uint8_t padding;
    // The BIT STRING must hold whole bytes, so its count of unused bits has to be 0. It must also
    // hold at least one byte, which makes the read of pub.data[0] below valid.
    if (!cbs_read_asn1(&key_seq, &child, kPublicKeyTag) ||
        !cbs_read_asn1(&child, &pub, CBS_ASN1_BITSTRING) || cbs_length(&child) != 0 ||
        !cbs_read_u8(&pub, &padding) || padding != 0 || cbs_length(&pub) == 0 ||
        !ec_point_from_octets(group, key->pub_key, pub.data, pub.len, nullptr)) {
      OZM_PUT_ERROR(EC, OZM_EC_R_DECODE_ERROR);
      goto err;
    }
    // Clearing the lowest bit removes the y parity from a compressed form: 02 and 03 both give 2,
    // while 04 stays 4. Later writes then use the form that was read.
    key->point_form = pub.data[0] & ~1;
  } else {
    // With no public key in the input, it is computed as the scalar times the generator. The flag
    // records the absence, so writing the key with its own flags leaves the public key out again.
    if (!ec_point_mul_scalar_base(group, &key->pub_key->jacobian, &key->priv_key->value)) goto err;
    key->encode_flags |= EC_ENCODE_NO_PUBLIC_KEY;
  }
  if (cbs_length(&key_seq) != 0) {
    OZM_PUT_ERROR(EC, OZM_EC_R_DECODE_ERROR);
    goto err;
  }
  // Runs last, when the scalar and the point are both set, so that a public key taken from the
  // input is checked as part of the complete key.
  if (!ec_key_check(key)) goto err;
  bn_release(scalar);
  return key;
err:
  ec_key_release(key);
  bn_release(scalar);
  return nullptr;
}

int ec_key_write_private_key(CBB *cbb, const EcKey *key, unsigned enc_flags) {
  if (key == nullptr || key->group == nullptr || key->priv_key == nullptr) {
    OZM_PUT_ERROR(EC, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  CBB seq, child;
  // The scalar is padded to the byte length of the group order, so its size does not depend on its
  // value: a 256-bit order gives 32 bytes and a 521-bit order gives 66.
  if (!cbb_open_asn1(cbb, &seq, CBS_ASN1_SEQUENCE) || !cbb_append_asn1_uint64(&seq, 1) ||
      !cbb_open_asn1(&seq, &child, CBS_ASN1_OCTETSTRING) ||
      !bn_write_padded_to_cbb(&child, BN_num_bytes(ec_group_order(key->group)),
                              &key->priv_key->bn_view) ||
      !cbb_flush(&seq)) {
    goto err;
  }
  // The curve is written by identifier even if it was read in explicit form.
  if (!(enc_flags & EC_ENCODE_NO_PARAMETERS) &&
      (!cbb_open_asn1(&seq, &child, kParametersTag) || !ec_write_curve_oid(&child, key->group) ||
       !cbb_flush(&seq))) {
    goto err;
  }
  // A missing public key is left out without an error, the same result as setting the flag.
  if (!(enc_flags & EC_ENCODE_NO_PUBLIC_KEY) && key->pub_key != nullptr) {
    CBB bits;
    // The zero byte is the count of unused bits that the reader expects. The flush closes the
    // nested elements before seq is used again.
    if (!cbb_open_asn1(&seq, &child, kPublicKeyTag) ||
        !cbb_open_asn1(&child, &bits, CBS_ASN1_BITSTRING) || !cbb_append_u8(&bits, 0) ||
        !ec_point_write_cbb(&bits, key->group, key->pub_key, key->point_form) || !cbb_flush(&seq)) {
      goto err;
    }
  }
  if (!cbb_flush(cbb)) goto err;
  return 1;
err:
  OZM_PUT_ERROR(EC, OZM_EC_R_ENCODE_ERROR);
  return 0;
}

EcKey *ec_key_private_key_from_der_ptr(EcKey **out, const uint8_t **inp, long len) {
  if (len < 0) {
    OZM_PUT_ERROR(EC, OZM_EC_R_DECODE_ERROR);
    return nullptr;
  }
  // An existing *out supplies the expected group. The group is only borrowed from it, so *out must
  // not be released until parsing is done.
  const EcGroup *group = out != nullptr && *out != nullptr ? (*out)->group : nullptr;
  CBS cbs;
  cbs_init(&cbs, *inp, static_cast<size_t>(len));
  EcKey *key = ec_key_parse_private_key(&cbs, group);
  if (key == nullptr) return nullptr;
  if (out != nullptr) {
    ec_key_release(*out);
    *out = key;
  }
  *inp = cbs.data;
  return key;
}

int ec_key_private_key_to_der_ptr(const EcKey *key, uint8_t **outp) {
  CBB cbb;
  // Zeroed first so that the cleanup below has a defined object even if the initialization fails.
  cbb_zero(&cbb);
  if (!cbb_init_growable(&cbb, 0) ||
      !ec_key_write_private_key(&cbb, key, static_cast<unsigned>(ec_key_get_enc_flags(key)))) {
    cbb_cleanup(&cbb);
    return -1;
  }
  return cbb_finish_i2d_style(&cbb, outp);
}

EcGroup *ec_parameters_from_der_ptr(EcGroup **out, const uint8_t **inp, long len) {
  // On any failure *inp and *out stay unchanged.
  if (len < 0 || inp == nullptr || *inp == nullptr) return nullptr;
  CBS cbs;
  cbs_init(&cbs, *inp, static_cast<size_t>(len));
  EcGroup *group = const_cast<EcGroup *>(ec_parse_parameters(&cbs));
  if (group == nullptr) return nullptr;
  if (out != nullptr) {
    // The old group is released only after the new one has been parsed.
    ec_group_free(*out);
    *out = group;
  }
  *inp = cbs.data;
  return group;
}

int ec_parameters_to_der_ptr(const EcGroup *group, uint8_t **outp) {
  if (group == nullptr) {
    OZM_PUT_ERROR(EC, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return -1;
  }
  CBB cbb;
  cbb_zero(&cbb);
  if (!cbb_init_growable(&cbb, 0) || !ec_write_curve_oid(&cbb, group)) {
    cbb_cleanup(&cbb);
    return -1;
  }
  return cbb_finish_i2d_style(&cbb, outp);
}

EcKey *ec_key_from_parameters_der_ptr(EcKey **out, const uint8_t **inp, long len) {
  // Parsing moves a local pointer, so *inp advances only once the key has been built as well.
  const uint8_t *in = *inp;
  EcGroup *group = ec_parameters_from_der_ptr(nullptr, &in, len);
  if (group == nullptr) return nullptr;
  EcKey *key = ec_key_alloc();
  if (key == nullptr || !ec_key_set_group(key, group)) {
    ec_key_release(key);
    ec_group_free(group);
    return nullptr;
  }
  // The parsed group is given up on both paths; from here on the key relies on what
  // ec_key_set_group stored.
  ec_group_free(group);
  if (out != nullptr) {
    ec_key_release(*out);
    *out = key;
  }
  *inp = in;
  return key;
}

int ec_key_parameters_to_der_ptr(const EcKey *key, uint8_t **outp) {
  if (key == nullptr || key->group == nullptr) {
    OZM_PUT_ERROR(EC, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return -1;
  }
  return ec_parameters_to_der_ptr(key->group, outp);
}

int ec_point_write_cbb(CBB *cbb, const EcGroup *group, const EcPoint *point, int form) {
  // The first call has no buffer and only asks for the length, with 0 meaning failure. The second
  // must write exactly that many bytes before they are committed to the builder.
  size_t len = ec_point_to_octets(group, point, form, nullptr, 0);
  uint8_t *p;
  return len != 0 && cbb_reserve_pending(cbb, &p, len) &&
         ec_point_to_octets(group, point, form, p, len) == len && cbb_did_write(cbb, len);
}

// Uses the same two passes as ec_point_write_cbb, but into memory that the caller must release
// with mem_free. *out is set only on success, and 0 is returned otherwise.
size_t ec_point_to_octets_alloc(const EcGroup *group, const EcPoint *point, int form,
                                uint8_t **out) {
  size_t len = ec_point_to_octets(group, point, form, nullptr, 0);
  if (len == 0) return 0;
  uint8_t *buf = static_cast<uint8_t *>(mem_alloc(len));
  if (buf == nullptr) {
    OZM_PUT_ERROR(ASN1, OZM_ERR_R_MALLOC_FAILURE);
    return 0;
  }
  if (ec_point_to_octets(group, point, form, buf, len) != len) {
    mem_free(buf);
    return 0;
  }
  *out = buf;
  return len;
}

// Reads a bare point without a DER wrapper, so the curve cannot come from the input: *keyp must
// already hold a key with a group. That key is filled in and returned, not replaced. All len bytes
// must form the point.
EcKey *ec_key_public_key_from_octets_ptr(EcKey **keyp, const uint8_t **inp, long len) {
  EcKey *key = keyp != nullptr ? *keyp : nullptr;
  if (key == nullptr || key->group == nullptr || len < 0) {
    OZM_PUT_ERROR(EC, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  if (key->pub_key == nullptr) {
    key->pub_key = ec_point_new(key->group);
    if (key->pub_key == nullptr) return nullptr;
  }
  if (!ec_point_from_octets(key->group, key->pub_key, *inp, static_cast<size_t>(len), nullptr)) {
    OZM_PUT_ERROR(EC, OZM_ERR_LIB_EC);
    return nullptr;
  }
  // The first byte is read only after decoding has succeeded, so empty input does not get here.
  key->point_form = (*inp)[0] & ~1;
  *inp += len;
  return key;
}

// Writes the point as bare octets in the key's own point form, the counterpart of
// ec_key_public_key_from_octets_ptr.
int ec_key_public_key_to_octets_ptr(const EcKey *key, uint8_t **outp) {
  if (key == nullptr) {
    OZM_PUT_ERROR(EC, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  CBB cbb;
  cbb_zero(&cbb);
  if (!cbb_init_growable(&cbb, 0) ||
      !ec_point_write_cbb(&cbb, key->group, key->pub_key, key->point_form)) {
    cbb_cleanup(&cbb);
    return -1;
  }
  int ret = cbb_finish_i2d_style(&cbb, outp);
  return ret < 0 ? 0 : ret;
}

EcGroup *ec_parameters_from_bio(Bio *bio, EcGroup **out) {
  if (bio == nullptr) {
    OZM_PUT_ERROR(PKCS7, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  uint8_t *der = nullptr;
  size_t len = 0;
  // The limit keeps the length within a 32-bit signed range, so the cast to long below cannot turn
  // negative.
  if (!bio_read_der_element(bio, &der, &len, 0x7fffffff)) return nullptr;
  const uint8_t *in = der;
  EcGroup *group = ec_parameters_from_der_ptr(out, &in, static_cast<long>(len));
  // The buffer can go at once, since the returned group is a built-in one and does not point into
  // it.
  mem_free(der);
  return group;
}

int ec_parameters_to_bio(Bio *bio, const EcGroup *group) {
  if (bio == nullptr || group == nullptr) {
    OZM_PUT_ERROR(PKCS7, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  uint8_t *der = nullptr;
  int len = ec_parameters_to_der_ptr(group, &der);
  if (len <= 0) return 0;
  int ok = bio_write_all(bio, der, static_cast<size_t>(len));
  mem_free(der);
  return ok;
}

// Treats the encoded point as one big-endian number. The form byte comes first and is not zero for
// an ordinary point, so no leading byte is lost and ec_point_from_bn can restore the octets.
BigNum *ec_point_to_bn(const EcGroup *group, const EcPoint *point, int form, BigNum *out) {
  uint8_t *bytes = nullptr;
  size_t len = ec_point_to_octets_alloc(group, point, form, &bytes);
  if (len == 0) return nullptr;
  BigNum *ret = bn_from_be_bytes(bytes, len, out);
  mem_free(bytes);
  return ret;
}

EcPoint *ec_point_from_bn(const EcGroup *group, const BigNum *bn, EcPoint *out) {
  if (group == nullptr || bn == nullptr) {
    OZM_PUT_ERROR(EC, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  size_t len = BN_num_bytes(bn);
  // Zero has no bytes of its own, so it becomes a single zero byte and the decoder gets non-empty
  // input.
  if (len == 0) len = 1;
  uint8_t *bytes = static_cast<uint8_t *>(mem_alloc(len));
  if (bytes == nullptr) return nullptr;
  EcPoint *ret = nullptr;
  if (bn_to_be_bytes_padded(bytes, len, bn)) {
    EcPoint *point = out != nullptr ? out : ec_point_new(group);
    if (point != nullptr && ec_point_from_octets(group, point, bytes, len, nullptr)) {
      ret = point;
    } else if (point != out) {
      // Frees only a point allocated here; a point supplied by the caller stays with the caller
      // even on failure.
      ec_point_free(point);
    }
  }
  mem_free(bytes);
  return ret;
}

int ec_compat_query_true(const void *, const void *, int) {
  return 1;
}

// Fills at most max entries but returns the full count of 5, so a caller can pass max 0 first to
// learn the size. With max 3, three entries are written and the result is still 5.
size_t ec_get_builtin_curves(EcBuiltinCurve *out, size_t max) {
  for (size_t i = 0; i < max && i < 5; i++) {
    const EcGroup *g = ec_builtin_group_list[i]();
    out[i].curve_id = g->curve_id;
    out[i].comment = g->description;
  }
  return 5;
}

}  // namespace ozm_lc
