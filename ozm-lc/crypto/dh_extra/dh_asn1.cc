// The PKCS #3 DHParameter codec, parameter generation and parameter copies.

#include "ozm_lc/bn_text.h"
#include "ozm_lc/dh.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

namespace {

// Reads, writes, generates and copies Diffie-Hellman parameters held in a DhKey. The DER entry
// points wrap the CBS and CBB routines, which handle a sequence of p, g and an optional private
// value length. Generation fills p and g in an existing key, while duplication clones the fields
// into a new one.
constexpr int kReasonBnLib = OZM_ERR_LIB_BN;

}  // namespace

// The target must be empty, or the call aborts. When parsing fails the new number stays in *out,
// so the owner of that field has to release it, as dh_parse_parameters does through dh_release.
int dh_parse_integer_field(CBS *cbs, BigNum **out) {
  if (*out != nullptr) bn_abort_unreachable();
  *out = bn_alloc();
  return *out != nullptr && asn1_parse_bn_integer(cbs, *out);
}

int dh_write_integer_field(CBB *cbb, const BigNum *bn) {
  if (bn == nullptr) {
    OZM_PUT_ERROR(DH, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  return asn1_write_bn_integer(cbb, bn);
}

DhKey *dh_parse_parameters(CBS *cbs) {
  DhKey *dh = dh_alloc();
  if (dh == nullptr) return nullptr;
  CBS child;
  bool ok = cbs_read_asn1(cbs, &child, CBS_ASN1_SEQUENCE) &&
            dh_parse_integer_field(&child, &dh->p) && dh_parse_integer_field(&child, &dh->g);
  if (ok && cbs_length(&child) != 0) {
    uint64_t length;
    // The optional length must fit priv_length's 32 bits and be the last element. An absent length
    // leaves the field as dh_alloc set it, and the writer omits a length of 0.
    ok = cbs_read_asn1_uint64(&child, &length) && length <= 0xFFFFFFFFu && cbs_length(&child) == 0;
    if (ok) dh->priv_length = static_cast<uint32_t>(length);
  }
  if (!ok || !dh_check_params_basic(dh)) {
    OZM_PUT_ERROR(DH, OZM_DH_R_DECODE_ERROR);
    dh_release(dh);
    return nullptr;
  }
  return dh;
}

int dh_write_parameters(CBB *cbb, const DhKey *dh) {
  CBB child;
  if (!cbb_open_asn1(cbb, &child, CBS_ASN1_SEQUENCE) || !dh_write_integer_field(&child, dh->p) ||
      !dh_write_integer_field(&child, dh->g) ||
      (dh->priv_length != 0 && !cbb_append_asn1_uint64(&child, dh->priv_length)) ||
      !cbb_flush(cbb)) {
    OZM_PUT_ERROR(DH, OZM_DH_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

// On success *inp moves past the parsed sequence and, if out is given, its old key is released and
// replaced; the returned pointer is then the same object as *out. On failure neither is touched.
DhKey *dh_parameters_from_der(DhKey **out, const uint8_t **inp, long len) {
  if (len < 0) return nullptr;
  CBS cbs;
  cbs_init(&cbs, *inp, static_cast<size_t>(len));
  DhKey *dh = dh_parse_parameters(&cbs);
  if (dh == nullptr) return nullptr;
  if (out != nullptr) {
    dh_release(*out);
    *out = dh;
  }
  *inp = CBS_data(&cbs);
  return dh;
}

int dh_parameters_to_der(const DhKey *dh, uint8_t **outp) {
  CBB cbb;
  if (!cbb_init_growable(&cbb, 0) || !dh_write_parameters(&cbb, dh)) {
    cbb_cleanup(&cbb);
    return -1;
  }
  return cbb_finish_i2d_style(&cbb, outp);
}

int dh_generate_parameters(DhKey *dh, int prime_bits, int generator, BnProgressCallback *cb) {
  if (prime_bits < 1 || prime_bits > DH_MAX_MODULUS_BITS) {
    OZM_PUT_ERROR(DH, OZM_DH_R_MODULUS_TOO_LARGE);
    return 0;
  }
  BnScratchPool *pool = bn_ctx_alloc();
  if (pool == nullptr) {
    OZM_PUT_ERROR(DH, kReasonBnLib);
    return 0;
  }
  bn_ctx_open_frame(pool);
  BigNum *add = bn_ctx_take(pool), *rem = bn_ctx_take(pool);
  int ok = add != nullptr && (dh->p != nullptr || (dh->p = bn_alloc()) != nullptr) &&
           (dh->g != nullptr || (dh->g = bn_alloc()) != nullptr);
  if (ok && generator <= 1) {
    OZM_PUT_ERROR(DH, OZM_DH_R_BAD_GENERATOR);
    ok = 0;
  }
  if (ok) {
    // The congruence that makes the generator generate the large subgroup.
    BN_ULONG a = 2, r = 1;
    // The prime must leave remainder r when divided by a. Generators other than 2 and 5 keep 2 and
    // 1, which asks only for an odd prime.
    if (generator == 2) {
      a = 24;
      r = 11;
    } else if (generator == 5) {
      a = 10;
      r = 3;
    }
    ok = bn_set_word(add, a) && bn_set_word(rem, r) &&
         bn_generate_prime(dh->p, prime_bits, 1, add, rem, cb) && bn_gencb_invoke(cb, 3, 0) &&
         bn_set_word(dh->g, static_cast<BN_ULONG>(generator));
  }
  if (ok) {
    // The cached Montgomery context belongs to the previous p and must not be used with the new
    // one.
    bn_mont_ctx_release(dh->mont_p);
    dh->mont_p = nullptr;
  } else {
    OZM_PUT_ERROR(DH, kReasonBnLib);
  }
  bn_ctx_close_frame(pool);
  bn_ctx_release(pool);
  return ok;
}

// A with_q of 1 includes q, 0 leaves it out, and a negative value includes it only if src has one.
// With -1 and no q in src, count is 2 and *q keeps its value; with 1, *q becomes null.
int dh_copy_parameter_fields(BigNum **p, BigNum **g, BigNum **q, const DhKey *src, int with_q) {
  const BigNum *sources[3] = {src->p, src->g, src->q};
  BigNum **fields[3] = {p, g, q};
  const int count = with_q == 1 || (with_q < 0 && src->q != nullptr) ? 3 : 2;
  BigNum *copies[3] = {nullptr, nullptr, nullptr};
  for (int i = 0; i < count; i++) {
    if (sources[i] == nullptr) continue;
    copies[i] = bn_clone(sources[i]);
    if (copies[i] == nullptr) {
      for (BigNum *c : copies) bn_release(c);
      return 0;
    }
  }
  // Old values are released only after every clone has succeeded, so a failed copy leaves the
  // destination unchanged.
  for (int i = 0; i < count; i++) {
    bn_release(*fields[i]);
    *fields[i] = copies[i];
  }
  return 1;
}

DhKey *dh_dup_parameters(const DhKey *dh) {
  DhKey *copy = dh_alloc();
  if (copy == nullptr) return nullptr;
  if (!dh_copy_parameter_fields(&copy->p, &copy->g, &copy->q, dh, -1)) {
    dh_release(copy);
    return nullptr;
  }
  copy->priv_length = dh->priv_length;
  return copy;
}

}  // namespace ozm_lc
