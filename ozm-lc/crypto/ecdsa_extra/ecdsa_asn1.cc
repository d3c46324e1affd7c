// The DER form of ECDSA signatures: SEQUENCE { INTEGER r, INTEGER s }.
#include "ozm_lc/bn_text.h"
#include "ozm_lc/ecdsa.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

// Owns the two numbers of an ECDSA signature and converts them to and from bytes. Decoding funnels
// through ecdsa_sig_parse and encoding through ecdsa_sig_marshal; the wrappers around them differ
// in how they treat trailing data and report failure. A separate size calculation bounds the
// encoding for a key without building one.
EcdsaSignature *ecdsa_sig_new(void) {
  EcdsaSignature *sig = static_cast<EcdsaSignature *>(mem_alloc(sizeof(EcdsaSignature)));
  if (sig == nullptr) return nullptr;
  sig->r = bn_alloc();
  sig->s = bn_alloc();
  if (sig->r == nullptr || sig->s == nullptr) {
    ecdsa_sig_free(sig);
    return nullptr;
  }
  return sig;
}

void ecdsa_sig_free(EcdsaSignature *sig) {
  if (sig == nullptr) return;
  bn_release(sig->r);
  bn_release(sig->s);
  mem_free(sig);
}

const BigNum *ecdsa_sig_get_r(const EcdsaSignature *sig) {
  return sig->r;
}

const BigNum *ecdsa_sig_get_s(const EcdsaSignature *sig) {
  return sig->s;
}

void ecdsa_sig_get0(const EcdsaSignature *sig, const BigNum **r, const BigNum **s) {
  if (r != nullptr) *r = sig->r;
  if (s != nullptr) *s = sig->s;
}

// Takes ownership of r and s when it returns 1. On 0, when either is null, sig keeps its old
// numbers and the caller still owns what it passed.
int ecdsa_sig_set0(EcdsaSignature *sig, BigNum *r, BigNum *s) {
  if (r == nullptr || s == nullptr) return 0;
  bn_release(sig->r);
  bn_release(sig->s);
  sig->r = r;
  sig->s = s;
  return 1;
}

// Counts the octets of a DER length field: one below 0x80, otherwise a leading octet plus one per
// significant byte. For 138 the loop runs once and gives 2.
size_t der_len_len(size_t len) {
  if (len < 0x80) return 1;
  size_t n = 1;
  while (len > 0) {
    n++;
    len >>= 8;
  }
  return n;
}

// Adds up from the inside out. A 32-byte order gives 33 with a possible sign octet, 35 with the
// INTEGER header, 70 for both numbers and 72 with the SEQUENCE header.
size_t ecdsa_sig_max_len(size_t order_len) {
  // Each sum is checked: a wrap gives 0.
  size_t integer = order_len + 1;
  if (integer < order_len) return 0;
  size_t integer_len = 1 + der_len_len(integer);
  integer += integer_len;
  if (integer < integer_len) return 0;
  size_t value = 2 * integer;
  if (value / 2 != integer) return 0;
  size_t total = 1 + der_len_len(value);
  total += value;
  if (total < value) return 0;
  return total;
}

size_t ecdsa_size(const EcKey *key) {
  if (key == nullptr || key->group == nullptr) return 0;
  return ecdsa_sig_max_len(BN_num_bytes(ec_group_order(key->group)));
}

EcdsaSignature *ecdsa_sig_parse(CBS *cbs) {
  EcdsaSignature *sig = ecdsa_sig_new();
  if (sig == nullptr) return nullptr;
  CBS child;
  // Nothing may follow s inside the sequence, but bytes after the sequence stay in cbs for the
  // caller to judge.
  if (!cbs_read_asn1(cbs, &child, CBS_ASN1_SEQUENCE) || !asn1_parse_bn_integer(&child, sig->r) ||
      !asn1_parse_bn_integer(&child, sig->s) || cbs_length(&child) != 0) {
    OZM_PUT_ERROR(ECDSA, OZM_ECDSA_R_BAD_SIGNATURE);
    ecdsa_sig_free(sig);
    return nullptr;
  }
  return sig;
}

EcdsaSignature *ecdsa_sig_from_bytes(const uint8_t *in, size_t len) {
  CBS cbs;
  cbs_init(&cbs, in, len);
  EcdsaSignature *sig = ecdsa_sig_parse(&cbs);
  // The signature must fill the whole input here, whereas ecdsa_sig_d2i accepts trailing bytes and
  // leaves *inp pointing at them.
  if (sig == nullptr || cbs_length(&cbs) != 0) {
    OZM_PUT_ERROR(ECDSA, OZM_ECDSA_R_BAD_SIGNATURE);
    ecdsa_sig_free(sig);
    return nullptr;
  }
  return sig;
}

int ecdsa_sig_marshal(CBB *cbb, const EcdsaSignature *sig) {
  CBB child;
  if (!cbb_open_asn1(cbb, &child, CBS_ASN1_SEQUENCE) || !asn1_write_bn_integer(&child, sig->r) ||
      !asn1_write_bn_integer(&child, sig->s) || !cbb_flush(cbb)) {
    OZM_PUT_ERROR(ECDSA, OZM_ECDSA_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

int ecdsa_sig_to_bytes(uint8_t **out, size_t *out_len, const EcdsaSignature *sig) {
  CBB cbb;
  cbb_zero(&cbb);
  if (!cbb_init_growable(&cbb, 0) || !ecdsa_sig_marshal(&cbb, sig) ||
      !cbb_finish(&cbb, out, out_len)) {
    OZM_PUT_ERROR(ECDSA, OZM_ECDSA_R_ENCODE_ERROR);
    cbb_cleanup(&cbb);
    return 0;
  }
  return 1;
}

EcdsaSignature *ecdsa_sig_d2i(EcdsaSignature **out, const uint8_t **inp, long len) {
  if (len < 0) return nullptr;
  CBS cbs;
  cbs_init(&cbs, *inp, static_cast<size_t>(len));
  EcdsaSignature *sig = ecdsa_sig_parse(&cbs);
  if (sig == nullptr) return nullptr;
  if (out != nullptr) {
    ecdsa_sig_free(*out);
    *out = sig;
  }
  *inp = CBS_data(&cbs);
  return sig;
}

// Failure to encode is -1 here, not the 0 of ecdsa_sig_to_bytes.
int ecdsa_sig_i2d(const EcdsaSignature *sig, uint8_t **outp) {
  CBB cbb;
  cbb_zero(&cbb);
  if (!cbb_init_growable(&cbb, 0) || !ecdsa_sig_marshal(&cbb, sig)) {
    cbb_cleanup(&cbb);
    return -1;
  }
  return cbb_finish_i2d_style(&cbb, outp);
}

}  // namespace ozm_lc
