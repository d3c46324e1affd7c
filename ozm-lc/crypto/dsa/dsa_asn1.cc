// DSAPublicKey, DSAPrivateKey and Dss-Parms: readers that hand out only keys
// passing the component check, and writers.

#include <initializer_list>

#include "ozm_lc/dsa.h"
#include "ozm_lc/err.h"

namespace ozm_lc {

namespace {

// A structural failure is a decode error; a key that reads but fails the
// check keeps the check's reason alone.
DsaKey *finish_parse(DsaKey *dsa, bool structure_ok) {
  // Takes over dsa: it is either returned or freed here. The readers may pass a half-filled key,
  // since dsa_free also releases the fields read so far.
  if (!structure_ok) {
    OZM_PUT_ERROR(DSA, OZM_DSA_R_DECODE_ERROR);
    dsa_free(dsa);
    return nullptr;
  }
  if (!dsa_check_components(dsa)) {
    dsa_free(dsa);
    return nullptr;
  }
  return dsa;
}

// Shared by the three DER readers, which differ only in parse. On success *inp moves just past the
// element, so following bytes are left to the caller, and a given *out is freed and replaced by
// the same object that is returned. On failure both stay as they were.
template <typename Parse>
DsaKey *from_der(DsaKey **out, const uint8_t **inp, long len, Parse parse) {
  if (len < 0) return nullptr;
  CBS cbs;
  cbs_init(&cbs, *inp, static_cast<size_t>(len));
  DsaKey *dsa = parse(&cbs);
  if (dsa == nullptr) return nullptr;
  if (out != nullptr) {
    dsa_free(*out);
    *out = dsa;
  }
  *inp = CBS_data(&cbs);
  return dsa;
}

// Gives -1 if the buffer or the write fails. The writer may leave a partly built buffer, which is
// cleaned up here.
template <typename Write>
int to_der(const DsaKey *dsa, uint8_t **outp, Write write) {
  CBB cbb;
  if (!cbb_init_growable(&cbb, 0) || !write(&cbb, dsa)) {
    cbb_cleanup(&cbb);
    return -1;
  }
  return cbb_finish_i2d_style(&cbb, outp);
}

// The order of the list is the order on the wire. With version set, an INTEGER 0 comes first. A
// null field makes dsa_write_integer_field fail, and ok then stays false, so a key with missing
// parts is not written short.
int write_fields(CBB *cbb, std::initializer_list<const BigNum *> fields, bool version) {
  CBB child;
  bool ok = cbb_open_asn1(cbb, &child, CBS_ASN1_SEQUENCE) &&
            (!version || cbb_append_asn1_uint64(&child, 0));
  for (const BigNum *b : fields) ok = ok && dsa_write_integer_field(&child, b);
  if (!ok || !cbb_flush(cbb)) {
    OZM_PUT_ERROR(DSA, OZM_DSA_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

}  // namespace

// The public key comes before p, q and g here, while the private form puts it after them. The
// order must match dsa_write_public_key.
DsaKey *dsa_parse_public_key(CBS *cbs) {
  DsaKey *dsa = dsa_new();
  if (dsa == nullptr) return nullptr;
  CBS child;
  bool ok = cbs_read_asn1(cbs, &child, CBS_ASN1_SEQUENCE) &&
            dsa_parse_integer_field(&child, &dsa->pub_key) &&
            dsa_parse_integer_field(&child, &dsa->p) && dsa_parse_integer_field(&child, &dsa->q) &&
            dsa_parse_integer_field(&child, &dsa->g) && cbs_length(&child) == 0;
  return finish_parse(dsa, ok);
}

DsaKey *dsa_parse_private_key(CBS *cbs) {
  DsaKey *dsa = dsa_new();
  if (dsa == nullptr) return nullptr;
  CBS child;
  uint64_t version;
  // These failures go through finish_parse for the decode error, whereas a version other than 0
  // reports its own reason below.
  if (!cbs_read_asn1(cbs, &child, CBS_ASN1_SEQUENCE) || !cbs_read_asn1_uint64(&child, &version)) {
    return finish_parse(dsa, false);
  }
  if (version != 0) {
    OZM_PUT_ERROR(DSA, OZM_DSA_R_BAD_VERSION);
    dsa_free(dsa);
    return nullptr;
  }
  // Both key halves are required by this form, and bytes left after the private key are an error.
  bool ok = dsa_parse_integer_field(&child, &dsa->p) && dsa_parse_integer_field(&child, &dsa->q) &&
            dsa_parse_integer_field(&child, &dsa->g) &&
            dsa_parse_integer_field(&child, &dsa->pub_key) &&
            dsa_parse_integer_field(&child, &dsa->priv_key) && cbs_length(&child) == 0;
  return finish_parse(dsa, ok);
}

// The result has no key pair. dsa_check_components accepts that, so it can go on to
// dsa_generate_key.
DsaKey *dsa_parse_parameters(CBS *cbs) {
  DsaKey *dsa = dsa_new();
  if (dsa == nullptr) return nullptr;
  CBS child;
  bool ok = cbs_read_asn1(cbs, &child, CBS_ASN1_SEQUENCE) &&
            dsa_parse_integer_field(&child, &dsa->p) && dsa_parse_integer_field(&child, &dsa->q) &&
            dsa_parse_integer_field(&child, &dsa->g) && cbs_length(&child) == 0;
  return finish_parse(dsa, ok);
}

int dsa_write_public_key(CBB *cbb, const DsaKey *dsa) {
  return write_fields(cbb, {dsa->pub_key, dsa->p, dsa->q, dsa->g}, false);
}

// Field order must match dsa_parse_private_key, and the leading version is the 0 it insists on.
int dsa_write_private_key(CBB *cbb, const DsaKey *dsa) {
  return write_fields(cbb, {dsa->p, dsa->q, dsa->g, dsa->pub_key, dsa->priv_key}, true);
}

int dsa_write_parameters(CBB *cbb, const DsaKey *dsa) {
  return write_fields(cbb, {dsa->p, dsa->q, dsa->g}, false);
}

DsaKey *dsa_public_key_from_der(DsaKey **out, const uint8_t **inp, long len) {
  return from_der(out, inp, len, dsa_parse_public_key);
}
DsaKey *dsa_private_key_from_der(DsaKey **out, const uint8_t **inp, long len) {
  return from_der(out, inp, len, dsa_parse_private_key);
}
DsaKey *dsa_parameters_from_der(DsaKey **out, const uint8_t **inp, long len) {
  return from_der(out, inp, len, dsa_parse_parameters);
}
int dsa_public_key_to_der(const DsaKey *dsa, uint8_t **outp) {
  return to_der(dsa, outp, dsa_write_public_key);
}
int dsa_private_key_to_der(const DsaKey *dsa, uint8_t **outp) {
  return to_der(dsa, outp, dsa_write_private_key);
}
int dsa_parameters_to_der(const DsaKey *dsa, uint8_t **outp) {
  return to_der(dsa, outp, dsa_write_parameters);
}

}  // namespace ozm_lc
