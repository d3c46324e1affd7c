// Finding digest methods by number, name and object identifier, and the
// digest AlgorithmIdentifier of DER.

#include <string.h>

#include "ozm_lc/blake2.h"
#include "ozm_lc/bytestring.h"
#include "ozm_lc/digest.h"
#include "ozm_lc/err.h"
#include "ozm_lc/obj.h"
#include "ozm_lc/thread.h"

namespace ozm_lc {

namespace {

// One digest: its number, the function that returns its method, and up to two spellings. The row
// holds a getter instead of a method pointer, so the table stays constant and a method is asked
// for only once its row has matched.
struct NameRow {
  uint32_t nid;
  const DigestMethod *(*getter)(void);
  const char *short_name;
  const char *long_name;
};

// Searched in order; rows with nid 0 are name aliases only.
const NameRow kNames[] = {
    {OZM_NID_MD4, digest_md4, "MD4", "md4"},
    {OZM_NID_MD5, digest_md5, "MD5", "md5"},
    {OZM_NID_RIPEMD160, digest_ripemd160, "RIPEMD160", "ripemd160"},
    {OZM_NID_SHA1, digest_sha1, "SHA1", "sha1"},
    {OZM_NID_SHA224, digest_sha224, "SHA224", "sha224"},
    {OZM_NID_SHA256, digest_sha256, "SHA256", "sha256"},
    {OZM_NID_SHA384, digest_sha384, "SHA384", "sha384"},
    {OZM_NID_SHA512, digest_sha512, "SHA512", "sha512"},
    {OZM_NID_SHA512_224, digest_sha512_224, "SHA512-224", "sha512-224"},
    {OZM_NID_SHA512_256, digest_sha512_256, "SHA512-256", "sha512-256"},
    {OZM_NID_SHA3_224, digest_sha3_224, "SHA3-224", "sha3-224"},
    {OZM_NID_SHA3_256, digest_sha3_256, "SHA3-256", "sha3-256"},
    {OZM_NID_SHA3_384, digest_sha3_384, "SHA3-384", "sha3-384"},
    {OZM_NID_SHA3_512, digest_sha3_512, "SHA3-512", "sha3-512"},
    {OZM_NID_SHAKE128, digest_shake128, "SHAKE128", "shake128"},
    {OZM_NID_SHAKE256, digest_shake256, "SHAKE256", "shake256"},
    {OZM_NID_MD5_SHA1, digest_md5_sha1, "MD5-SHA1", "md5-sha1"},
    {0, digest_sha1, "DSA-SHA", "dsaWithSHA"},
    {0, digest_sha1, "DSA-SHA1", "dsaWithSHA1"},
    {0, digest_sha1, "ecdsa-with-SHA1", nullptr},
    {0, digest_md5, "RSA-MD5", "md5WithRSAEncryption"},
    {0, digest_sha1, "RSA-SHA1", "sha1WithRSAEncryption"},
    {0, digest_sha224, "RSA-SHA224", "sha224WithRSAEncryption"},
    {0, digest_sha256, "RSA-SHA256", "sha256WithRSAEncryption"},
    {0, digest_sha384, "RSA-SHA384", "sha384WithRSAEncryption"},
    {0, digest_sha512, "RSA-SHA512", "sha512WithRSAEncryption"},
};

// The content bytes of an object identifier, without the DER tag and length. Rows shorter than
// nine bytes are zero-filled, so oid_len alone says how many bytes count.
struct OidRow {
  uint8_t oid[9];
  uint8_t oid_len;
  uint32_t nid;
};

// Read in both directions: digest_by_oid_contents goes from bytes to number,
// digest_marshal_algorithm from number to bytes. A digest that has a row in kNames but none here,
// such as SHA3-256, can be found by number or name, but digest_marshal_algorithm refuses it.
const OidRow kOids[] = {
    {{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x04}, 8, OZM_NID_MD4},
    {{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x05}, 8, OZM_NID_MD5},
    {{0x2b, 0x24, 0x03, 0x02, 0x01}, 5, OZM_NID_RIPEMD160},
    {{0x2b, 0x0e, 0x03, 0x02, 0x1a}, 5, OZM_NID_SHA1},
    {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}, 9, OZM_NID_SHA256},
    {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}, 9, OZM_NID_SHA384},
    {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03}, 9, OZM_NID_SHA512},
    {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04}, 9, OZM_NID_SHA224},
};

// The null digest: no state worth keeping, no output.
void null_init(DigestCtx *) {}
int null_update(DigestCtx *, const void *, size_t) {
  return 1;
}
void null_final(DigestCtx *, uint8_t *) {}

// Filled by build_null_digest on first use; digest_null runs that step before it hands out the
// address.
DigestMethod g_null_digest;
CryptoOnce g_null_digest_once = CRYPTO_ONCE_INIT;
void build_null_digest(void) {
  g_null_digest =
      DigestMethod{0, 0, 0, null_init, null_update, null_final, 0, 48, nullptr, nullptr};
}

// md_data must point to room for a whole Blake2bCtx, which is the state size that build_blake2b256
// declares.
void blake2b256_init_adapter(DigestCtx *ctx) {
  blake2b256_init(static_cast<Blake2bCtx *>(ctx->md_data));
}
// The method table wants a status and this update has none to pass on, so it reports success for
// any input.
int blake2b256_update_adapter(DigestCtx *ctx, const void *data, size_t len) {
  blake2b256_update(static_cast<Blake2bCtx *>(ctx->md_data), data, len);
  return 1;
}
// The two argument orders differ: the table passes the context first, the BLAKE2b function takes
// the output first.
void blake2b256_final_adapter(DigestCtx *ctx, uint8_t *out) {
  blake2b256_final(out, static_cast<Blake2bCtx *>(ctx->md_data));
}

DigestMethod g_blake2b256;
CryptoOnce g_blake2b256_once = CRYPTO_ONCE_INIT;
void build_blake2b256(void) {
  g_blake2b256 = DigestMethod{0,
                              BLAKE2B256_DIGEST_LENGTH,
                              0,
                              blake2b256_init_adapter,
                              blake2b256_update_adapter,
                              blake2b256_final_adapter,
                              BLAKE2B_CBLOCK,
                              static_cast<uint32_t>(sizeof(Blake2bCtx)),
                              nullptr,
                              nullptr};
}

}  // namespace

// kNames has no row for this digest, so the lookups by number and name do not find it; this getter
// is the way to reach it.
const DigestMethod *digest_blake2b256(void) {
  // Has to come before the address is returned, or a caller could read a table still full of
  // zeros. Later calls skip the build and return the same address.
  thread_run_once(&g_blake2b256_once, build_blake2b256);
  return &g_blake2b256;
}

const DigestMethod *digest_null(void) {
  thread_run_once(&g_null_digest_once, build_null_digest);
  return &g_null_digest;
}

const DigestMethod *digest_by_nid(uint32_t nid) {
  // The alias rows carry number 0. Without this test a lookup of 0 would stop at "DSA-SHA" and
  // return SHA-1.
  if (nid == 0) return nullptr;
  for (const NameRow &row : kNames) {
    if (row.nid == nid) return row.getter();
  }
  return nullptr;
}

// Matches either spelling exactly, case included: "SHA256" and "sha256" are found, "Sha256" is
// not. A signature name such as "RSA-SHA256" gives the digest inside it. The name must not be
// null, since strcmp reads it.
const DigestMethod *digest_find_by_name(const char *name) {
  for (const NameRow &row : kNames) {
    // "ecdsa-with-SHA1" has no long name, and strcmp must not be given a null pointer.
    if (strcmp(row.short_name, name) == 0 ||
        (row.long_name != nullptr && strcmp(row.long_name, name) == 0)) {
      return row.getter();
    }
  }
  return nullptr;
}

// Takes the identifier's contents, with tag and length already stripped. An unknown identifier
// gives null without queuing an error here; digest_parse_algorithm adds its own.
const DigestMethod *digest_by_oid_contents(const CBS *oid) {
  for (const OidRow &row : kOids) {
    if (cbs_mem_equal(oid, row.oid, row.oid_len)) return digest_by_nid(row.nid);
  }
  return nullptr;
}

const DigestMethod *digest_by_object(const Asn1Object *obj) {
  // A number decides alone: if it belongs to no digest the result is null, and the object's bytes
  // are not tried. Only objects without a number are looked up by their bytes.
  if (obj->nid != 0) return digest_by_nid(static_cast<uint32_t>(obj->nid));
  CBS contents;
  cbs_init(&contents, obj->data, static_cast<size_t>(obj->length));
  return digest_by_oid_contents(&contents);
}

const DigestMethod *digest_parse_algorithm(CBS *cbs) {
  CBS algorithm, oid;
  if (!cbs_read_asn1(cbs, &algorithm, CBS_ASN1_SEQUENCE) ||
      !cbs_read_asn1(&algorithm, &oid, CBS_ASN1_OBJECT)) {
    OZM_PUT_ERROR(DIGEST, OZM_DIGEST_R_DECODE_ERROR);
    return nullptr;
  }
  const DigestMethod *md = digest_by_oid_contents(&oid);
  if (md == nullptr) {
    OZM_PUT_ERROR(DIGEST, OZM_DIGEST_R_UNKNOWN_HASH);
    return nullptr;
  }
  // The parameters may be absent or an explicit NULL, and both forms give the same digest. The
  // NULL must be empty and come last: 05 00 passes, while 05 01 00 or bytes after the NULL are a
  // decode error.
  if (cbs_length(&algorithm) > 0) {
    CBS param;
    if (!cbs_read_asn1(&algorithm, &param, CBS_ASN1_NULL) || cbs_length(&param) != 0 ||
        cbs_length(&algorithm) != 0) {
      OZM_PUT_ERROR(DIGEST, OZM_DIGEST_R_DECODE_ERROR);
      return nullptr;
    }
  }
  return md;
}

int digest_marshal_algorithm(CBB *cbb, const DigestMethod *md) {
  CBB algorithm, oid, null;
  if (!cbb_open_asn1(cbb, &algorithm, CBS_ASN1_SEQUENCE) ||
      !cbb_open_asn1(&algorithm, &oid, CBS_ASN1_OBJECT)) {
    return 0;
  }
  // The lookup runs with the SEQUENCE and OBJECT already open, so after an unknown digest the
  // caller has to drop what cbb was building.
  const OidRow *found = nullptr;
  for (const OidRow &row : kOids) {
    if (row.nid == md->type) {
      found = &row;
      break;
    }
  }
  if (found == nullptr) {
    OZM_PUT_ERROR(DIGEST, OZM_DIGEST_R_UNKNOWN_HASH);
    return 0;
  }
  // The NULL is written for each digest, though the parser also takes its absence. Opening it ends
  // the OBJECT, and the flush fills in the open lengths. SHA-256 has a 9-byte identifier, so the
  // SEQUENCE holds 2 + 9 + 2 = 13 bytes.
  return cbb_append_bytes(&oid, found->oid, found->oid_len) &&
         cbb_open_asn1(&algorithm, &null, CBS_ASN1_NULL) && cbb_flush(cbb);
}

}  // namespace ozm_lc
