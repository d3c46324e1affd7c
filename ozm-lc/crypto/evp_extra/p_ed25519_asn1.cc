// ASN.1 key methods of Ed25519 and Ed25519ph keys; the prehash record
// shares the raw-key, size and release operations and has no codec.
#include <string.h>

#include "fipsmodule/evp/internal.h"
#include "ozm_lc/curve25519.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

// Imports, exports, encodes and compares Ed25519 keys held in an Ed25519Key record, whose key
// array has the seed in bytes 0 to 31 and the public key in bytes 32 to 63. Importers fill a new
// record first and install it last, so an import that fails leaves the previous key in place. The
// has_private flag decides whether the seed half may be read out or encoded. Encoding in its three
// forms passes through one function, and two method tables share the raw-key operations.
static const Ed25519Key *ed_of(const EVP_PKEY *key) {
  return static_cast<const Ed25519Key *>(key->key);
}

// Clearing the pointer matters because ed_install and the method tables both use this function,
// and the EVP_PKEY lives on after it.
static void ed25519_asn1_free_key(EVP_PKEY *key) {
  mem_free(key->key);
  key->key = nullptr;
}

// Zero-filled, so a public-only key carries no stale bytes in its seed half.
static Ed25519Key *ed_new(void) {
  return static_cast<Ed25519Key *>(mem_zalloc(sizeof(Ed25519Key)));
}

// Takes ownership of the record and drops the old one. Callers must have finished their checks by
// now, since the previous key cannot be recovered.
static void ed_install(EVP_PKEY *key, Ed25519Key *record) {
  ed25519_asn1_free_key(key);
  key->key = record;
}

static int ed25519_asn1_set_raw_private(EVP_PKEY *key, const uint8_t *seed, size_t len,
                                        const uint8_t *pub, size_t pub_len) {
  // The public key is optional, but when given it must be 32 bytes too; a seed of 31 or 64 bytes
  // is refused before anything is allocated.
  if (len != 32 || (pub != nullptr && pub_len != 32)) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_DECODE_ERROR);
    return 0;
  }
  Ed25519Key *record = ed_new();
  if (record == nullptr) return 0;
  uint8_t derived[32];
  // The public key is always derived from the seed; one passed in by the caller is only checked
  // against it.
  ed25519_keypair_from_seed(derived, record->key, seed);
  record->has_private = 1;
  // A mismatch means that the two halves do not belong together, so the new record is dropped and
  // the old key stays.
  if (pub != nullptr && memcmp(derived, pub, 32) != 0) {
    mem_free(record);
    OZM_PUT_ERROR(EVP, OZM_EVP_R_DECODE_ERROR);
    return 0;
  }
  ed_install(key, record);
  return 1;
}

static int ed25519_asn1_set_raw_public(EVP_PKEY *key, const uint8_t *in, size_t len) {
  if (len != 32) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_DECODE_ERROR);
    return 0;
  }
  Ed25519Key *record = ed_new();
  if (record == nullptr) return 0;
  // Only the upper half is filled; the lower half stays zero, and has_private stops it from being
  // handed out as a seed.
  memcpy(record->key + 32, in, 32);
  record->has_private = 0;
  ed_install(key, record);
  return 1;
}

static int ed25519_asn1_get_raw_private(const EVP_PKEY *key, uint8_t *out, size_t *out_len) {
  const Ed25519Key *record = ed_of(key);
  // Without the flag test a public-only key would export 32 zero bytes as its seed.
  if (record == nullptr || !record->has_private) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  return evp_copy_raw_key(record->key, out, out_len);
}

static int ed25519_asn1_get_raw_public(const EVP_PKEY *key, uint8_t *out, size_t *out_len) {
  const Ed25519Key *record = ed_of(key);
  if (record == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_NO_KEY_SET);
    return 0;
  }
  return evp_copy_raw_key(record->key + 32, out, out_len);
}

static int ed25519_asn1_decode_public(EVP_PKEY *out, CBS *, CBS *params, CBS *key) {
  return evp_curve_decode_public(out, params, key);
}

static int ed25519_asn1_decode_private(EVP_PKEY *out, CBS *, CBS *params, CBS *key, CBS *pubkey) {
  return evp_curve_decode_private(out, params, key, pubkey);
}

// The form is 0 for the public key, 1 for the private key alone and 2 for the private key with its
// public key.
static int ed25519_encode(CBB *out, const EVP_PKEY *key, int form) {
  const Ed25519Key *record = static_cast<const Ed25519Key *>(key->key);
  if (form == 0)
    return evp_curve_encode_public(out, key, record == nullptr ? nullptr : record->key + 32);
  // A null private pointer tells the shared encoder that there is no private half to write.
  const uint8_t *priv = record == nullptr || !record->has_private ? nullptr : record->key;
  return evp_curve_encode_private(out, key, priv, record->key + 32, form == 2);
}

static int ed25519_asn1_encode_public(CBB *out, const EVP_PKEY *key) {
  return ed25519_encode(out, key, 0);
}

static int ed25519_asn1_encode_private(CBB *out, const EVP_PKEY *key) {
  return ed25519_encode(out, key, 1);
}

static int ed25519_asn1_encode_private_with_public(CBB *out, const EVP_PKEY *key) {
  return ed25519_encode(out, key, 2);
}

static int ed25519_asn1_compare_public(const EVP_PKEY *a, const EVP_PKEY *b) {
  const Ed25519Key *x = ed_of(a), *y = ed_of(b);
  // Only the public halves are compared, so a private key equals its own public-only copy. An
  // absent key gives 0, not the -2 used for EC keys.
  return x != nullptr && y != nullptr && memcmp(x->key + 32, y->key + 32, 32) == 0;
}

static int ed25519_asn1_max_output_size(const EVP_PKEY *) {
  // An Ed25519 signature is 64 bytes for any key, so the argument is not looked at.
  return 64;
}

static int ed25519_asn1_key_bits(const EVP_PKEY *) {
  return 253;
}

const EvpPkeyAsn1Method ed25519_asn1_method = {
    .type = PKEY_TYPE_ED25519,
    .oid = {0x2b, 0x65, 0x70},
    .oid_len = 3,
    .pem_name = "ED25519",
    .info = "OpenSSL ED25519 algorithm",
    .decode_public = ed25519_asn1_decode_public,
    .encode_public = ed25519_asn1_encode_public,
    .compare_public = ed25519_asn1_compare_public,
    .decode_private = ed25519_asn1_decode_private,
    .encode_private = ed25519_asn1_encode_private,
    .encode_private_with_public = ed25519_asn1_encode_private_with_public,
    .set_raw_private = ed25519_asn1_set_raw_private,
    .set_raw_public = ed25519_asn1_set_raw_public,
    .get_raw_private = ed25519_asn1_get_raw_private,
    .get_raw_public = ed25519_asn1_get_raw_public,
    .max_output_size = ed25519_asn1_max_output_size,
    .key_bits = ed25519_asn1_key_bits,
    .free_key = ed25519_asn1_free_key,
};

const EvpPkeyAsn1Method ed25519ph_asn1_method = {
    .type = PKEY_TYPE_ED25519PH,
    .oid = {},
    .oid_len = 0,
    .pem_name = "ED25519ph",
    .info = "OpenSSL ED25519ph algorithm",
    .set_raw_private = ed25519_asn1_set_raw_private,
    .set_raw_public = ed25519_asn1_set_raw_public,
    .get_raw_private = ed25519_asn1_get_raw_private,
    .get_raw_public = ed25519_asn1_get_raw_public,
    .max_output_size = ed25519_asn1_max_output_size,
    .key_bits = ed25519_asn1_key_bits,
    .free_key = ed25519_asn1_free_key,
};

}  // namespace ozm_lc
