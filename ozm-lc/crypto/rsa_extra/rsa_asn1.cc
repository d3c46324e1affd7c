// RSAPublicKey and RSAPrivateKey: readers that hand out only checked keys,
// writers, and copies through the encodings.

#include <initializer_list>

#include "ozm_lc/bn_text.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/rsa.h"
#include "ozm_lc/rsa_asn1.h"

namespace ozm_lc {

namespace {

// The target must be null on entry. The new number is stored in the key before parsing, so
// releasing the key also covers it when parsing fails.
int parse_integer(CBS *cbs, BigNum **out) {
  if (*out != nullptr) bn_abort_unreachable();
  *out = bn_alloc();
  return *out != nullptr && asn1_parse_bn_integer(cbs, *out);
}

// A field can be null in a public-only key, or after mark_no_public_exponent has cleared it;
// writing such a field fails.
int write_integer(CBB *cbb, const BigNum *bn) {
  if (bn == nullptr) {
    OZM_PUT_ERROR(RSA, OZM_RSA_R_VALUE_MISSING);
    return 0;
  }
  return asn1_write_bn_integer(cbb, bn);
}

// Only n and d given: the other six fields were written as zeros.
void mark_no_public_exponent(RsaKey *key) {
  // Must run before rsa_check_key, so that the check sees the flag and null fields instead of
  // zeros. A single nonzero value among the six leaves the key as it was.
  if (BN_is_zero(key->n) || BN_is_zero(key->d)) return;
  for (BigNum *b : {key->e, key->p, key->q, key->dmp1, key->dmq1, key->iqmp}) {
    if (!BN_is_zero(b)) return;
  }
  // Takes the addresses of the fields, since each one must be set to null after its number is
  // released.
  for (BigNum **b : {&key->e, &key->p, &key->q, &key->dmp1, &key->dmq1, &key->iqmp}) {
    bn_release(*b);
    *b = nullptr;
  }
  key->flags |= RSA_KEY_NO_PUBLIC_EXPONENT;
}

template <typename Parse>
RsaKey *from_der(const uint8_t *in, size_t len, Parse parse) {
  CBS cbs;
  cbs_init(&cbs, in, len);
  RsaKey *key = parse(&cbs);
  // Bytes left over after the key make the whole input invalid, even though the key itself was
  // read.
  if (key == nullptr || cbs_length(&cbs) != 0) {
    OZM_PUT_ERROR(RSA, OZM_RSA_R_BAD_ENCODING);
    rsa_release(key);
    return nullptr;
  }
  return key;
}

template <typename Parse>
RsaKey *from_der_ptr(RsaKey **out, const uint8_t **inp, long len, Parse parse) {
  // Failure leaves *inp and *out as they were. On success *inp moves past the key, and trailing
  // bytes are allowed: with 300 bytes given and a 270-byte key, it advances by 270.
  if (len < 0) return nullptr;
  CBS cbs;
  cbs_init(&cbs, *inp, static_cast<size_t>(len));
  RsaKey *key = parse(&cbs);
  if (key == nullptr) return nullptr;
  if (out != nullptr) {
    // Any key already in *out is released, so it must be null or a key the caller owns. Afterwards
    // *out and the return value are the same key, to be released once.
    rsa_release(*out);
    *out = key;
  }
  *inp = CBS_data(&cbs);
  return key;
}

template <typename Write>
int to_der(uint8_t **out, size_t *out_len, const RsaKey *key, Write write) {
  CBB cbb;
  // On success the finished buffer passes to the caller, who frees it with mem_free as the dup
  // functions do.
  if (!cbb_init_growable(&cbb, 0) || !write(&cbb, key) || !cbb_finish(&cbb, out, out_len)) {
    OZM_PUT_ERROR(RSA, OZM_RSA_R_ENCODE_ERROR);
    cbb_cleanup(&cbb);
    return 0;
  }
  return 1;
}

template <typename Write>
int to_der_ptr(const RsaKey *key, uint8_t **outp, Write write) {
  CBB cbb;
  if (!cbb_init_growable(&cbb, 0) || !write(&cbb, key)) {
    cbb_cleanup(&cbb);
    return -1;
  }
  // From here cbb_finish_i2d_style deals with the builder and outp, and its result is returned
  // unchanged.
  return cbb_finish_i2d_style(&cbb, outp);
}

}  // namespace

// Reads one sequence and leaves what follows it in cbs, so the caller decides whether trailing
// bytes are acceptable.
RsaKey *rsa_parse_public_key(CBS *cbs) {
  RsaKey *key = rsa_alloc();
  if (key == nullptr) return nullptr;
  CBS child;
  if (!cbs_read_asn1(cbs, &child, CBS_ASN1_SEQUENCE) || !parse_integer(&child, &key->n) ||
      !parse_integer(&child, &key->e) || cbs_length(&child) != 0) {
    OZM_PUT_ERROR(RSA, OZM_RSA_R_BAD_ENCODING);
    rsa_release(key);
    return nullptr;
  }
  if (!rsa_check_key(key)) {
    OZM_PUT_ERROR(RSA, OZM_RSA_R_BAD_RSA_PARAMETERS);
    rsa_release(key);
    return nullptr;
  }
  return key;
}

RsaKey *rsa_parse_private_key(CBS *cbs) {
  RsaKey *key = rsa_alloc();
  if (key == nullptr) return nullptr;
  CBS child;
  uint64_t version;
  if (!cbs_read_asn1(cbs, &child, CBS_ASN1_SEQUENCE) || !cbs_read_asn1_uint64(&child, &version)) {
    OZM_PUT_ERROR(RSA, OZM_RSA_R_BAD_ENCODING);
    rsa_release(key);
    return nullptr;
  }
  // Version 0 is the two-prime form, the one these eight fields describe; other versions are
  // refused before any number is read.
  if (version != 0) {
    OZM_PUT_ERROR(RSA, OZM_RSA_R_BAD_VERSION);
    rsa_release(key);
    return nullptr;
  }
  // The array gives the order of the numbers in the encoding and must match the list in
  // rsa_write_private_key.
  for (BigNum **field :
       {&key->n, &key->e, &key->d, &key->p, &key->q, &key->dmp1, &key->dmq1, &key->iqmp}) {
    if (!parse_integer(&child, field)) {
      rsa_release(key);
      return nullptr;
    }
  }
  if (cbs_length(&child) != 0) {
    OZM_PUT_ERROR(RSA, OZM_RSA_R_BAD_ENCODING);
    rsa_release(key);
    return nullptr;
  }
  mark_no_public_exponent(key);
  if (!rsa_check_key(key)) {
    OZM_PUT_ERROR(RSA, OZM_RSA_R_BAD_RSA_PARAMETERS);
    rsa_release(key);
    return nullptr;
  }
  return key;
}

RsaKey *rsa_public_key_from_der(const uint8_t *in, size_t len) {
  return from_der(in, len, rsa_parse_public_key);
}

RsaKey *rsa_private_key_from_der(const uint8_t *in, size_t len) {
  return from_der(in, len, rsa_parse_private_key);
}

int rsa_write_public_key(CBB *cbb, const RsaKey *key) {
  CBB child;
  if (!cbb_open_asn1(cbb, &child, CBS_ASN1_SEQUENCE) || !write_integer(&child, key->n) ||
      !write_integer(&child, key->e) || !cbb_flush(cbb)) {
    OZM_PUT_ERROR(RSA, OZM_RSA_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

int rsa_write_private_key(CBB *cbb, const RsaKey *key) {
  CBB child;
  bool ok = cbb_open_asn1(cbb, &child, CBS_ASN1_SEQUENCE) && cbb_append_asn1_uint64(&child, 0);
  for (const BigNum *b :
       {key->n, key->e, key->d, key->p, key->q, key->dmp1, key->dmq1, key->iqmp}) {
    // After the first failure ok stays false and the remaining fields are skipped.
    ok = ok && write_integer(&child, b);
  }
  if (!ok || !cbb_flush(cbb)) {
    OZM_PUT_ERROR(RSA, OZM_RSA_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

int rsa_public_key_to_der(uint8_t **out, size_t *out_len, const RsaKey *key) {
  return to_der(out, out_len, key, rsa_write_public_key);
}

int rsa_private_key_to_der(uint8_t **out, size_t *out_len, const RsaKey *key) {
  return to_der(out, out_len, key, rsa_write_private_key);
}

RsaKey *rsa_public_key_from_der_ptr(RsaKey **out, const uint8_t **inp, long len) {
  return from_der_ptr(out, inp, len, rsa_parse_public_key);
}

RsaKey *rsa_private_key_from_der_ptr(RsaKey **out, const uint8_t **inp, long len) {
  return from_der_ptr(out, inp, len, rsa_parse_private_key);
}

int rsa_public_key_to_der_ptr(const RsaKey *key, uint8_t **outp) {
  return to_der_ptr(key, outp, rsa_write_public_key);
}

int rsa_private_key_to_der_ptr(const RsaKey *key, uint8_t **outp) {
  return to_der_ptr(key, outp, rsa_write_private_key);
}

// Copying through DER means the copy passes the same checks as a key read from outside, and
// carries nothing but n and e.
RsaKey *rsa_public_key_dup(const RsaKey *key) {
  uint8_t *der;
  size_t len;
  if (!rsa_public_key_to_der(&der, &len, key)) return nullptr;
  RsaKey *copy = rsa_public_key_from_der(der, len);
  mem_free(der);
  return copy;
}

// Needs all eight numbers, because the writer refuses null fields.
RsaKey *rsa_private_key_dup(const RsaKey *key) {
  uint8_t *der;
  size_t len;
  if (!rsa_private_key_to_der(&der, &len, key)) return nullptr;
  RsaKey *copy = rsa_private_key_from_der(der, len);
  // This buffer holds the private values in the clear; the default mem_free wipes it before
  // release.
  mem_free(der);
  return copy;
}

}  // namespace ozm_lc
