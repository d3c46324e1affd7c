// DER forms of EC keys and curve parameters: ECPrivateKey, ECParameters (a
// named curve, or explicit prime-field parameters that must equal a
// built-in curve) and public points. A parsed key always refers to a
// built-in static group and has passed the key check.
//
//   CBS in;
//   cbs_init(&in, der, der_len);
//   EcKey *key = ec_key_parse_private_key(&in, nullptr);   // null on failure
#ifndef OZM_LC_EC_ASN1_H
#define OZM_LC_EC_ASN1_H

#include "ozm_lc/bio.h"
#include "ozm_lc/bytestring.h"
#include "ozm_lc/ec_key.h"

namespace ozm_lc {

enum : int { EC_ENCODE_NO_PARAMETERS = 0x1, EC_ENCODE_NO_PUBLIC_KEY = 0x2 };

struct EcBuiltinCurve {
  int curve_id;
  const char *comment;
};

EcKey *ec_key_parse_private_key(CBS *cbs, const EcGroup *group)
    OZM_LC_SYMBOL(ec_key_parse_private_key);
int ec_key_write_private_key(CBB *cbb, const EcKey *key, unsigned enc_flags)
    OZM_LC_SYMBOL(ec_key_write_private_key);
EcKey *ec_key_private_key_from_der_ptr(EcKey **out, const uint8_t **inp, long len)
    OZM_LC_SYMBOL(ec_key_private_key_from_der_ptr);
int ec_key_private_key_to_der_ptr(const EcKey *key, uint8_t **outp)
    OZM_LC_SYMBOL(ec_key_private_key_to_der_ptr);

const EcGroup *ec_parse_curve_oid(CBS *cbs) OZM_LC_SYMBOL(ec_parse_curve_oid);
int ec_write_curve_oid(CBB *cbb, const EcGroup *group) OZM_LC_SYMBOL(ec_write_curve_oid);
const EcGroup *ec_parse_parameters(CBS *cbs) OZM_LC_SYMBOL(ec_parse_parameters);
EcGroup *ec_parameters_from_der_ptr(EcGroup **out, const uint8_t **inp, long len)
    OZM_LC_SYMBOL(ec_parameters_from_der_ptr);
int ec_parameters_to_der_ptr(const EcGroup *group, uint8_t **outp)
    OZM_LC_SYMBOL(ec_parameters_to_der_ptr);
EcKey *ec_key_from_parameters_der_ptr(EcKey **out, const uint8_t **inp, long len)
    OZM_LC_SYMBOL(ec_key_from_parameters_der_ptr);
int ec_key_parameters_to_der_ptr(const EcKey *key, uint8_t **outp)
    OZM_LC_SYMBOL(ec_key_parameters_to_der_ptr);

int ec_point_write_cbb(CBB *cbb, const EcGroup *group, const EcPoint *point, int form)
    OZM_LC_SYMBOL(ec_point_write_cbb);
size_t ec_point_to_octets_alloc(const EcGroup *group, const EcPoint *point, int form, uint8_t **out)
    OZM_LC_SYMBOL(ec_point_to_octets_alloc);
EcKey *ec_key_public_key_from_octets_ptr(EcKey **key, const uint8_t **inp, long len)
    OZM_LC_SYMBOL(ec_key_public_key_from_octets_ptr);
int ec_key_public_key_to_octets_ptr(const EcKey *key, uint8_t **outp)
    OZM_LC_SYMBOL(ec_key_public_key_to_octets_ptr);

// One DER element of the stream, at most 0x7FFFFFFF bytes.
EcGroup *ec_parameters_from_bio(Bio *bio, EcGroup **out) OZM_LC_SYMBOL(ec_parameters_from_bio);
int ec_parameters_to_bio(Bio *bio, const EcGroup *group) OZM_LC_SYMBOL(ec_parameters_to_bio);
// The octet form read as one unsigned big-endian number, and back.
BigNum *ec_point_to_bn(const EcGroup *group, const EcPoint *point, int form, BigNum *out)
    OZM_LC_SYMBOL(ec_point_to_bn);
EcPoint *ec_point_from_bn(const EcGroup *group, const BigNum *bn, EcPoint *out)
    OZM_LC_SYMBOL(ec_point_from_bn);
int ec_compat_query_true(const void *a, const void *b, int n) OZM_LC_SYMBOL(ec_compat_query_true);

// Fills min(max, 5) entries in table order; always 5.
size_t ec_get_builtin_curves(EcBuiltinCurve *out, size_t max) OZM_LC_SYMBOL(ec_get_builtin_curves);

}  // namespace ozm_lc

#endif  // OZM_LC_EC_ASN1_H
