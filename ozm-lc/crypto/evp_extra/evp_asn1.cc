// The table of ASN.1 key methods, in the order every search walks it, and
// the SubjectPublicKeyInfo, PKCS #8 and legacy key codecs over it.
#include <string.h>

#include "fipsmodule/evp/internal.h"
#include "ozm_lc/dh.h"
#include "ozm_lc/dsa.h"
#include "ozm_lc/ec_asn1.h"
#include "ozm_lc/ec_key.h"
#include "ozm_lc/obj.h"
#include "ozm_lc/pqdsa.h"
#include "ozm_lc/rsa.h"
#include "ozm_lc/rsa_asn1.h"

namespace ozm_lc {

// Turns keys into DER and back through a fixed table of per-algorithm methods. Parsers read the
// outer structure, pick a method by object identifier and let it fill a new EVP_PKEY; writers use
// the method the key already carries. The pointer-advancing forms wrap these, replacing the output
// and moving the input on success. Bare RSA, DSA and EC encodings are handled by type or guessed
// from their element count, and the key checks dispatch on the type stored in the key.
const EvpPkeyAsn1Method *const *evp_pkey_asn1_methods(void) {
  static const EvpPkeyAsn1Method *const table[EVP_PKEY_ASN1_METHOD_COUNT] = {
      &rsa_asn1_method,     &rsa_pss_asn1_method, &ec_asn1_method,        &dsa_asn1_method,
      &ed25519_asn1_method, &x25519_asn1_method,  &pqdsa_asn1_method,     &kem_asn1_method,
      &hmac_asn1_method,    &dh_asn1_method,      &ed25519ph_asn1_method,
  };
  return table;
}

// Returns 0 for use as a failure result, though callers that return pointers ignore it and return
// null themselves.
static int decode_error(void) {
  OZM_PUT_ERROR(EVP, OZM_EVP_R_DECODE_ERROR);
  return 0;
}

// Reads the identifier off algorithm, which is left holding just the parameters for the method to
// decode. The first match in table order wins; identifiers outside the table are then tried by
// their numeric id. Null means unreadable or unknown, and no error is queued here.
const EvpPkeyAsn1Method *evp_asn1_method_for_algorithm(CBS *algorithm, CBS *oid) {
  if (!cbs_read_asn1(algorithm, oid, CBS_ASN1_OBJECT)) return nullptr;
  const EvpPkeyAsn1Method *const *table = evp_pkey_asn1_methods();
  for (size_t i = 0; i < EVP_PKEY_ASN1_METHOD_COUNT; i++) {
    if (cbs_length(oid) == table[i]->oid_len &&
        (table[i]->oid_len == 0 || memcmp(CBS_data(oid), table[i]->oid, table[i]->oid_len) == 0)) {
      return table[i];
    }
  }
  int nid = obj_cbs_to_nid(oid);
  // The X.500 algorithm 2.5.8.1.1 names RSA as well.
  if (nid == 19) return &rsa_asn1_method;
  return pqdsa_asn1_method_for_nid(nid);
}

// Advances cbs past one key structure and leaves what follows to the caller. The caller owns the
// result; null means failure.
EVP_PKEY *evp_pkey_parse_public_key(CBS *cbs) {
  CBS spki, algorithm, key, oid;
  uint8_t unused_bits;
  if (!cbs_read_asn1(cbs, &spki, CBS_ASN1_SEQUENCE) ||
      !cbs_read_asn1(&spki, &algorithm, CBS_ASN1_SEQUENCE) ||
      !cbs_read_asn1(&spki, &key, CBS_ASN1_BITSTRING) || cbs_length(&spki) != 0) {
    decode_error();
    return nullptr;
  }
  const EvpPkeyAsn1Method *method = evp_asn1_method_for_algorithm(&algorithm, &oid);
  if (method == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_UNSUPPORTED_ALGORITHM);
    return nullptr;
  }
  // The first octet of a BIT STRING counts its unused trailing bits. Keys are whole octets, so it
  // must be 0, and reading it here leaves key with the bare key bytes.
  if (!cbs_read_u8(&key, &unused_bits) || unused_bits != 0) {
    decode_error();
    return nullptr;
  }
  if (method->decode_public == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_UNSUPPORTED_ALGORITHM);
    return nullptr;
  }
  EVP_PKEY *out = evp_pkey_create();
  if (out == nullptr) return nullptr;
  // The method is set first because decode_public receives the key object itself and fills it in.
  evp_pkey_set_method(out, method);
  if (!method->decode_public(out, &oid, &algorithm, &key)) {
    evp_pkey_release(out);
    return nullptr;
  }
  return out;
}

int evp_pkey_write_public_key(CBB *cbb, const EVP_PKEY *key) {
  if (cbb == nullptr || key == nullptr) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (key->method == nullptr || key->method->encode_public == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_UNSUPPORTED_ALGORITHM);
    return 0;
  }
  return key->method->encode_public(cbb, key);
}

// Reads a PKCS #8 structure of version 0 or 1. The algorithm is resolved before the optional
// fields, so an unknown algorithm is reported ahead of an error in those fields.
EVP_PKEY *evp_pkey_parse_private_key(CBS *cbs) {
  CBS info, algorithm, key, oid, pubkey;
  uint64_t version;
  if (!cbs_read_asn1(cbs, &info, CBS_ASN1_SEQUENCE) || !cbs_read_asn1_uint64(&info, &version) ||
      version > 1 || !cbs_read_asn1(&info, &algorithm, CBS_ASN1_SEQUENCE) ||
      !cbs_read_asn1(&info, &key, CBS_ASN1_OCTETSTRING)) {
    decode_error();
    return nullptr;
  }
  const EvpPkeyAsn1Method *method = evp_asn1_method_for_algorithm(&algorithm, &oid);
  if (method == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_UNSUPPORTED_ALGORITHM);
    return nullptr;
  }
  // Primitive [0] attributes are skipped; a [1] public key needs version 1.
  if (cbs_peek_asn1_tag(&info, CBS_ASN1_CONTEXT_SPECIFIC | 0)) {
    CBS attributes;
    if (!cbs_read_asn1(&info, &attributes, CBS_ASN1_CONTEXT_SPECIFIC | 0)) {
      decode_error();
      return nullptr;
    }
  }
  // pubkey is left unset unless the field is present, so this flag decides whether the method gets
  // its address or null.
  bool has_pubkey = false;
  if (cbs_peek_asn1_tag(&info, CBS_ASN1_CONTEXT_SPECIFIC | 1)) {
    if (version != 1 || !cbs_read_asn1(&info, &pubkey, CBS_ASN1_CONTEXT_SPECIFIC | 1)) {
      decode_error();
      return nullptr;
    }
    has_pubkey = true;
  }
  if (method->decode_private == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_UNSUPPORTED_ALGORITHM);
    return nullptr;
  }
  EVP_PKEY *out = evp_pkey_create();
  if (out == nullptr) return nullptr;
  evp_pkey_set_method(out, method);
  // A public key is passed on exactly as read. Unlike in evp_pkey_parse_public_key, no leading
  // unused-bits octet has been taken off it.
  if (!method->decode_private(out, &oid, &algorithm, &key, has_pubkey ? &pubkey : nullptr)) {
    evp_pkey_release(out);
    return nullptr;
  }
  return out;
}

// The key must not be null; unlike evp_pkey_write_public_key, this does not test for it.
int evp_pkey_write_private_key(CBB *cbb, const EVP_PKEY *key) {
  if (key->method == nullptr || key->method->encode_private == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_UNSUPPORTED_ALGORITHM);
    return 0;
  }
  return key->method->encode_private(cbb, key);
}

// Needs a method that can write the public key along with the private one; having encode_private
// alone is not enough.
int evp_pkey_write_private_key_v2(CBB *cbb, const EVP_PKEY *key) {
  if (key->method == nullptr || key->method->encode_private_with_public == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_UNSUPPORTED_ALGORITHM);
    return 0;
  }
  return key->method->encode_private_with_public(cbb, key);
}

// ---- Pointer-advancing forms ----

// Replaces *out (when given) by |key| and moves *in past |consumed| bytes.
static EVP_PKEY *hand_over(EVP_PKEY **out, const uint8_t **in, EVP_PKEY *key, size_t consumed) {
  // *out must hold null or a key the caller owns, since it is released. Afterwards *out and the
  // return value are the same single reference, not two.
  if (out != nullptr) {
    evp_pkey_release(*out);
    *out = key;
  }
  *in += consumed;
  return key;
}

EVP_PKEY *evp_pkey_public_key_from_der_ptr(EVP_PKEY **out, const uint8_t **in, long len) {
  if (len < 0) return nullptr;
  CBS cbs;
  cbs_init(&cbs, *in, static_cast<size_t>(len));
  EVP_PKEY *key = evp_pkey_parse_public_key(&cbs);
  if (key == nullptr) return nullptr;
  // Whatever the parser left unread is subtracted from len: 300 bytes given and 6 left over move
  // *in by 294.
  return hand_over(out, in, key, static_cast<size_t>(len) - cbs_length(&cbs));
}

// Returns 0 for a null key and -1 when encoding fails, so callers must treat both as no output.
int evp_pkey_public_key_to_der_ptr(const EVP_PKEY *key, uint8_t **out) {
  if (key == nullptr) return 0;
  CBB cbb;
  if (!cbb_init_growable(&cbb, 128) || !evp_pkey_write_public_key(&cbb, key)) {
    cbb_cleanup(&cbb);
    return -1;
  }
  return cbb_finish_i2d_style(&cbb, out);
}

// A bare key read from a SubjectPublicKeyInfo: the envelope's typed key
// when it is of the wanted type, else null.
template <typename Key, typename Release>
static Key *bare_key_from_spki(Key **out, const uint8_t **in, long len,
                               Key *(*ref)(const EVP_PKEY *), Release release) {
  if (len < 0) return nullptr;
  // Parsing works on a copy of the pointer, so neither *in nor *out changes when the key is
  // malformed or of another type.
  const uint8_t *p = *in;
  EVP_PKEY *envelope = evp_pkey_public_key_from_der_ptr(nullptr, &p, len);
  if (envelope == nullptr) return nullptr;
  // ref must return a reference of its own, because the envelope is released on the next line and
  // the key has to outlive it.
  Key *key = ref(envelope);
  evp_pkey_release(envelope);
  if (key == nullptr) return nullptr;
  if (out != nullptr) {
    release(*out);
    *out = key;
  }
  *in = p;
  return key;
}

// The envelope only shares |key|: the caller's reference stays its own.
template <typename Key>
static int bare_key_to_spki(const Key *key, uint8_t **out, int (*share)(EVP_PKEY *, Key *)) {
  if (key == nullptr) return 0;
  EVP_PKEY *envelope = evp_pkey_create();
  // The cast is needed because sharing takes a non-const key. The release below also accepts a
  // null envelope, from when creation itself failed.
  if (envelope == nullptr || !share(envelope, const_cast<Key *>(key))) {
    evp_pkey_release(envelope);
    return -1;
  }
  int len = evp_pkey_public_key_to_der_ptr(envelope, out);
  evp_pkey_release(envelope);
  return len;
}

RsaKey *rsa_public_key_from_spki_der_ptr(RsaKey **out, const uint8_t **in, long len) {
  return bare_key_from_spki(out, in, len, evp_pkey_ref_rsa, rsa_release);
}

int rsa_public_key_to_spki_der_ptr(const RsaKey *rsa, uint8_t **out) {
  return bare_key_to_spki(rsa, out, evp_pkey_set1_rsa);
}

DsaKey *dsa_public_key_from_spki_der_ptr(DsaKey **out, const uint8_t **in, long len) {
  return bare_key_from_spki(out, in, len, evp_pkey_ref_dsa, dsa_free);
}

int dsa_public_key_to_spki_der_ptr(const DsaKey *dsa, uint8_t **out) {
  return bare_key_to_spki(dsa, out, evp_pkey_share_dsa);
}

EcKey *ec_key_public_key_from_spki_der_ptr(EcKey **out, const uint8_t **in, long len) {
  return bare_key_from_spki(out, in, len, evp_pkey_ref_ec_key, ec_key_release);
}

int ec_key_public_key_to_spki_der_ptr(const EcKey *ec, uint8_t **out) {
  return bare_key_to_spki(ec, out, evp_pkey_share_ec_key);
}

// Parses the bare encoding of the given type and wraps it. The adopt calls take over the typed key
// when they succeed, so it is released separately only when ok is false; after that the wrapper
// owns it.
static EVP_PKEY *parse_legacy_private_key(int type, CBS *cbs) {
  EVP_PKEY *key = evp_pkey_create();
  if (key == nullptr) return nullptr;
  bool ok = false;
  switch (type) {
    case PKEY_TYPE_RSA: {
      RsaKey *rsa = rsa_parse_private_key(cbs);
      ok = rsa != nullptr && evp_pkey_adopt_rsa(key, rsa);
      if (!ok) rsa_release(rsa);
      break;
    }
    case PKEY_TYPE_DSA: {
      DsaKey *dsa = dsa_parse_private_key(cbs);
      ok = dsa != nullptr && evp_pkey_adopt_dsa(key, dsa);
      if (!ok) dsa_free(dsa);
      break;
    }
    case PKEY_TYPE_EC: {
      EcKey *ec = ec_key_parse_private_key(cbs, nullptr);
      ok = ec != nullptr && evp_pkey_adopt_ec_key(key, ec);
      if (!ok) ec_key_release(ec);
      break;
    }
    default:
      OZM_PUT_ERROR(EVP, OZM_EVP_R_UNKNOWN_PUBLIC_KEY_TYPE);
      break;
  }
  if (!ok) {
    evp_pkey_release(key);
    return nullptr;
  }
  return key;
}

// Tries the bare encoding of the type first and the PKCS #8 container second, then requires the
// container's key to be of that same type. On failure *in and *out are unchanged.
EVP_PKEY *evp_pkey_private_key_from_der_typed(int type, EVP_PKEY **out, const uint8_t **in,
                                              long len) {
  if (len < 0) {
    decode_error();
    return nullptr;
  }
  CBS cbs;
  cbs_init(&cbs, *in, static_cast<size_t>(len));
  EVP_PKEY *key = parse_legacy_private_key(type, &cbs);
  if (key == nullptr) {
    // Only the container attempt's reasons remain.
    err_queue_clear();
    // The first attempt may have consumed part of the input, so reading starts again from the
    // beginning. The length used up is later worked out from this same cbs.
    cbs_init(&cbs, *in, static_cast<size_t>(len));
    key = evp_pkey_parse_private_key(&cbs);
    if (key == nullptr) return nullptr;
    if (key->type != type) {
      OZM_PUT_ERROR(EVP, OZM_EVP_R_DIFFERENT_KEY_TYPES);
      evp_pkey_release(key);
      return nullptr;
    }
  }
  return hand_over(out, in, key, static_cast<size_t>(len) - cbs_length(&cbs));
}

// The number of elements inside the first SEQUENCE, 0 when anything in it
// fails to parse.
static size_t count_sequence_elements(CBS cbs) {
  CBS seq, element;
  CBS_ASN1_TAG tag;
  if (!cbs_read_asn1(&cbs, &seq, CBS_ASN1_SEQUENCE)) return 0;
  size_t count = 0;
  while (cbs_length(&seq) != 0) {
    if (!cbs_read_asn1_any(&seq, &element, &tag)) return 0;
    count++;
  }
  return count;
}

// Tries the PKCS #8 container first. When that fails, the bare type is guessed from the shape of
// the outer sequence and the typed parser starts over from *in.
EVP_PKEY *evp_pkey_private_key_from_der_auto(EVP_PKEY **out, const uint8_t **in, long len) {
  if (len < 0) {
    decode_error();
    return nullptr;
  }
  CBS cbs;
  cbs_init(&cbs, *in, static_cast<size_t>(len));
  EVP_PKEY *key = evp_pkey_parse_private_key(&cbs);
  if (key != nullptr) return hand_over(out, in, key, static_cast<size_t>(len) - cbs_length(&cbs));
  err_queue_clear();
  cbs_init(&cbs, *in, static_cast<size_t>(len));
  // ECPrivateKey has four elements with both optional fields, DSA six;
  // everything else is tried as RSA.
  int type = PKEY_TYPE_RSA;
  // An RSA private key has nine elements and keeps the default. So does a count of 0 for
  // unparsable input, which leaves the typed parser to report the error.
  switch (count_sequence_elements(cbs)) {
    case 4:
      type = PKEY_TYPE_EC;
      break;
    case 6:
      type = PKEY_TYPE_DSA;
      break;
  }
  return evp_pkey_private_key_from_der_typed(type, out, in, len);
}

// Accepts bare RSA public keys and refuses other types before looking at the input.
EVP_PKEY *evp_pkey_public_key_from_legacy_der_ptr(int type, EVP_PKEY **out, const uint8_t **in,
                                                  long len) {
  if (type != PKEY_TYPE_RSA) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_UNSUPPORTED_PUBLIC_KEY_TYPE);
    return nullptr;
  }
  CBS cbs;
  // A negative length is turned into empty input here rather than rejected up front, and the
  // consumed length below applies the same rule.
  cbs_init(&cbs, *in, len < 0 ? 0 : static_cast<size_t>(len));
  RsaKey *rsa = rsa_parse_public_key(&cbs);
  if (rsa == nullptr) return nullptr;
  EVP_PKEY *key = evp_pkey_create();
  // Until adoption succeeds the RSA key is still owned here, so both objects are released on
  // failure.
  if (key == nullptr || !evp_pkey_adopt_rsa(key, rsa)) {
    rsa_release(rsa);
    evp_pkey_release(key);
    return nullptr;
  }
  return hand_over(out, in, key, (len < 0 ? 0 : static_cast<size_t>(len)) - cbs_length(&cbs));
}

// The type decides what key->key is cast to, so the two must agree. RSA and DSA give their DER
// form, EC the octets of its public point.
int evp_pkey_public_key_to_legacy_der_ptr(const EVP_PKEY *key, uint8_t **out) {
  switch (key->type) {
    case PKEY_TYPE_RSA:
      return rsa_public_key_to_der_ptr(static_cast<const RsaKey *>(key->key), out);
    case PKEY_TYPE_DSA:
      return dsa_public_key_to_der(static_cast<const DsaKey *>(key->key), out);
    case PKEY_TYPE_EC:
      return ec_key_public_key_to_octets_ptr(static_cast<const EcKey *>(key->key), out);
    default:
      OZM_PUT_ERROR(EVP, OZM_EVP_R_UNSUPPORTED_PUBLIC_KEY_TYPE);
      return -1;
  }
}

// ---- Table access ----

size_t evp_pkey_asn1_method_count(void) {
  return EVP_PKEY_ASN1_METHOD_COUNT;
}

// An index at or past the count gives null, so a caller can walk the table until null appears.
const EvpPkeyAsn1Method *evp_pkey_asn1_method_at(size_t index) {
  return index < EVP_PKEY_ASN1_METHOD_COUNT ? evp_pkey_asn1_methods()[index] : nullptr;
}

// Each output is optional. Base type repeats the type and flags is 0 for every method; the strings
// belong to the method and must not be freed.
int evp_pkey_asn1_method_info(int *type, int *base_type, int *flags, const char **info,
                              const char **pem_name, const EvpPkeyAsn1Method *method) {
  if (method == nullptr) return 0;
  if (type != nullptr) *type = method->type;
  if (base_type != nullptr) *base_type = method->type;
  if (flags != nullptr) *flags = 0;
  if (info != nullptr) *info = method->info;
  if (pem_name != nullptr) *pem_name = method->pem_name;
  return 1;
}

// ---- Key checks ----

static const EVP_PKEY *checked_key(const EvpPkeyCtx *ctx) {
  if (ctx == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  if (ctx->key == nullptr) OZM_PUT_ERROR(EVP, OZM_EVP_R_NO_KEY_SET);
  return ctx->key;
}

// need_private affects EC keys alone; an RSA key goes through the same rsa_check_key for both
// public entry points.
static int check_key(const EvpPkeyCtx *ctx, bool need_private) {
  const EVP_PKEY *key = checked_key(ctx);
  if (key == nullptr) return 0;
  switch (key->type) {
    case PKEY_TYPE_RSA:
      return rsa_check_key(static_cast<const RsaKey *>(key->key));
    case PKEY_TYPE_EC: {
      const EcKey *ec = static_cast<const EcKey *>(key->key);
      // A full check needs the private scalar.
      if (need_private && ec_key_get_private(ec) == nullptr) {
        OZM_PUT_ERROR(EVP, OZM_EVP_R_NOT_A_PRIVATE_KEY);
        return 0;
      }
      return ec_key_check(ec);
    }
    default:
      OZM_PUT_ERROR(EVP, OZM_EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
      return 0;
  }
}

int evp_pkey_check(const EvpPkeyCtx *ctx) {
  return check_key(ctx, true);
}

int evp_pkey_public_check(const EvpPkeyCtx *ctx) {
  return check_key(ctx, false);
}

// Handles DH keys alone. dh_check reports problems through flags as well as its return value, so
// success needs a nonzero return and no flag set.
int evp_pkey_param_check(const EvpPkeyCtx *ctx) {
  const EVP_PKEY *key = checked_key(ctx);
  if (key == nullptr) return 0;
  if (key->type != PKEY_TYPE_DH) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  int flags = 0;
  return dh_check(static_cast<const DhKey *>(key->key), &flags) && flags == 0;
}

}  // namespace ozm_lc
