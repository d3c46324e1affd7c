// ASN.1 key method of X25519 keys.
#include <string.h>

#include "fipsmodule/evp/internal.h"
#include "ozm_lc/curve25519.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

// Imports, exports, encodes and compares X25519 keys held in an X25519Key record with separate
// public and private fields. A new record is checked in full before it replaces the old one, so a
// failed import keeps the previous key. The has_private flag marks whether the private field holds
// a key, and both export and encoding consult it. DER work is passed to the curve helpers that the
// Ed25519 method also uses.
static const X25519Key *x_of(const EVP_PKEY *key) {
  return static_cast<const X25519Key *>(key->key);
}

// The pointer is cleared so that a later install or free does not release the same record again.
static void x25519_asn1_free_key(EVP_PKEY *key) {
  mem_free(key->key);
  key->key = nullptr;
}

// Zero-filled, so a public-only key carries no stale private bytes.
static X25519Key *x_new(void) {
  return static_cast<X25519Key *>(mem_zalloc(sizeof(X25519Key)));
}

// The EVP_PKEY owns the record after this call, and callers must not free it.
static void x_install(EVP_PKEY *key, X25519Key *record) {
  x25519_asn1_free_key(key);
  key->key = record;
}

static int x25519_asn1_set_raw_private(EVP_PKEY *key, const uint8_t *priv, size_t len,
                                       const uint8_t *pub, size_t pub_len) {
  // Both lengths are checked before allocation. The public key may be left out, in which case
  // pub_len is ignored.
  if (len != 32 || (pub != nullptr && pub_len != 32)) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_DECODE_ERROR);
    return 0;
  }
  X25519Key *record = x_new();
  if (record == nullptr) return 0;
  memcpy(record->priv, priv, 32);
  // The stored public key is the one computed from the private key, so the two fields agree
  // whether or not the caller supplied one.
  x25519_public_from_private(record->pub, priv);
  record->has_private = 1;
  // A supplied public key serves only as a check; on a mismatch the new record is released and the
  // EVP_PKEY is not touched.
  if (pub != nullptr && memcmp(record->pub, pub, 32) != 0) {
    mem_free(record);
    OZM_PUT_ERROR(EVP, OZM_EVP_R_DECODE_ERROR);
    return 0;
  }
  x_install(key, record);
  return 1;
}

static int x25519_asn1_set_raw_public(EVP_PKEY *key, const uint8_t *in, size_t len) {
  if (len != 32) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_DECODE_ERROR);
    return 0;
  }
  X25519Key *record = x_new();
  if (record == nullptr) return 0;
  // has_private is not set here: the zero fill from x_new already marks the record as public-only.
  memcpy(record->pub, in, 32);
  x_install(key, record);
  return 1;
}

static int x25519_asn1_get_raw_private(const EVP_PKEY *key, uint8_t *out, size_t *out_len) {
  const X25519Key *record = x_of(key);
  // An absent record and a public-only record give the same error, so the zeroed private field is
  // never exported.
  if (record == nullptr || !record->has_private) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  return evp_copy_raw_key(record->priv, out, out_len);
}

static int x25519_asn1_get_raw_public(const EVP_PKEY *key, uint8_t *out, size_t *out_len) {
  const X25519Key *record = x_of(key);
  // Any record has a public key, whichever importer made it, so presence is the only test.
  if (record == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_NO_KEY_SET);
    return 0;
  }
  return evp_copy_raw_key(record->pub, out, out_len);
}

static int x25519_asn1_decode_public(EVP_PKEY *out, CBS *, CBS *params, CBS *key) {
  return evp_curve_decode_public(out, params, key);
}

static int x25519_asn1_decode_private(EVP_PKEY *out, CBS *, CBS *params, CBS *key, CBS *pubkey) {
  return evp_curve_decode_private(out, params, key, pubkey);
}

// The form is 0 for public, 1 for private and 2 for private with the public key attached; the
// three table entries below differ only in this number.
static int x25519_encode(CBB *out, const EVP_PKEY *key, int form) {
  const X25519Key *record = static_cast<const X25519Key *>(key->key);
  if (form == 0)
    return evp_curve_encode_public(out, key, record == nullptr ? nullptr : record->pub);
  // A public-only record passes null, so its zeroed private field is not encoded as a key.
  const uint8_t *priv = record == nullptr || !record->has_private ? nullptr : record->priv;
  return evp_curve_encode_private(out, key, priv, record->pub, form == 2);
}

static int x25519_asn1_encode_public(CBB *out, const EVP_PKEY *key) {
  return x25519_encode(out, key, 0);
}

static int x25519_asn1_encode_private(CBB *out, const EVP_PKEY *key) {
  return x25519_encode(out, key, 1);
}

static int x25519_asn1_encode_private_with_public(CBB *out, const EVP_PKEY *key) {
  return x25519_encode(out, key, 2);
}

static int x25519_asn1_compare_public(const EVP_PKEY *a, const EVP_PKEY *b) {
  const X25519Key *x = x_of(a), *y = x_of(b);
  // The private fields play no part, so a key pair matches its public-only copy. If either side
  // has no key the result is 0.
  return x != nullptr && y != nullptr && memcmp(x->pub, y->pub, 32) == 0;
}

static int x25519_asn1_max_output_size(const EVP_PKEY *) {
  // The shared secret is 32 bytes for any key, the same length that the derive operation reports.
  return 32;
}

static int x25519_asn1_key_bits(const EVP_PKEY *) {
  return 253;
}

const EvpPkeyAsn1Method x25519_asn1_method = {
    .type = PKEY_TYPE_X25519,
    .oid = {0x2b, 0x65, 0x6e},
    .oid_len = 3,
    .pem_name = "X25519",
    .info = "OpenSSL X25519 algorithm",
    .decode_public = x25519_asn1_decode_public,
    .encode_public = x25519_asn1_encode_public,
    .compare_public = x25519_asn1_compare_public,
    .decode_private = x25519_asn1_decode_private,
    .encode_private = x25519_asn1_encode_private,
    .encode_private_with_public = x25519_asn1_encode_private_with_public,
    .set_raw_private = x25519_asn1_set_raw_private,
    .set_raw_public = x25519_asn1_set_raw_public,
    .get_raw_private = x25519_asn1_get_raw_private,
    .get_raw_public = x25519_asn1_get_raw_public,
    .max_output_size = x25519_asn1_max_output_size,
    .key_bits = x25519_asn1_key_bits,
    .free_key = x25519_asn1_free_key,
};

}  // namespace ozm_lc
