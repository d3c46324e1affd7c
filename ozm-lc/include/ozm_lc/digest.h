// Digest methods and digest contexts: one face for every hash function.
//
//   ozm_lc::DigestCtx ctx;
//   ozm_lc::digest_ctx_zero(&ctx);
//   if (!ozm_lc::digest_init_ex(&ctx, ozm_lc::digest_sha256(), nullptr) ||
//       !ozm_lc::digest_update(&ctx, data, len) ||
//       !ozm_lc::EVP_DigestFinal(&ctx, out, &out_len)) {   // also cleans up
//     ...                                                  // error queue says why
//   }
//
//   ozm_lc::digest_oneshot(data, len, out, &out_len, ozm_lc::digest_sha384(), nullptr);
//
// A DigestMethod is an immutable record per algorithm, built once on first
// use; its address identifies the algorithm. A DigestCtx binds one method to
// a heap state block; a zero-filled context is a valid unbound one. The
// extendable-output methods (SHAKE) finish with digest_final_xof or stream
// with digest_squeeze. Failures return 0 and record library 29 ("Digest
// functions") on the calling thread's error queue.
#ifndef OZM_LC_DIGEST_H
#define OZM_LC_DIGEST_H

#include "ozm_lc/base.h"
#include "ozm_lc/nid.h"

namespace ozm_lc {

enum : unsigned {
  OZM_EVP_MAX_MD_SIZE = 64,
  OZM_EVP_MAX_MD_BLOCK_SIZE = 144,
  OZM_EVP_MD_FLAG_XOF = 4,
  // The attached public-key context belongs to the caller.
  OZM_EVP_MD_CTX_FLAG_KEEP_PKEY_CTX = 0x400,
  // Set by the digest-sign set-up of an HMAC key.
  OZM_EVP_MD_CTX_HMAC = 0x800,
};

struct DigestCtx;
struct EvpPkeyCtx;  // the public-key envelope's context
struct CBS;
struct CBB;
struct Asn1Object;

struct DigestMethod {
  uint32_t type;
  uint32_t md_size;  // 0 for an extendable-output method
  uint32_t flags;
  void (*init)(DigestCtx *ctx);
  int (*update)(DigestCtx *ctx, const void *data, size_t len);
  void (*final)(DigestCtx *ctx, uint8_t *out);
  uint32_t block_size;
  uint32_t ctx_size;
  int (*final_xof)(DigestCtx *ctx, uint8_t *out, size_t len);
  int (*squeeze)(DigestCtx *ctx, uint8_t *out, size_t len);
};

// Frees (accepting null) and duplicates (null on failure) an attached
// public-key context.
struct EvpMdPctxOps {
  void (*free)(EvpPkeyCtx *pctx);
  EvpPkeyCtx *(*dup)(EvpPkeyCtx *pctx);
};

struct DigestCtx {
  const DigestMethod *digest;
  void *md_data;
  int (*update)(DigestCtx *ctx, const void *data, size_t len);
  EvpPkeyCtx *pctx;
  const EvpMdPctxOps *pctx_ops;
  uint32_t flags;
};

// The built-in methods.
const DigestMethod *digest_md4(void) OZM_LC_SYMBOL(digest_md4);
const DigestMethod *digest_md5(void) OZM_LC_SYMBOL(digest_md5);
const DigestMethod *digest_ripemd160(void) OZM_LC_SYMBOL(digest_ripemd160);
const DigestMethod *digest_sha1(void) OZM_LC_SYMBOL(digest_sha1);
const DigestMethod *digest_sha224(void) OZM_LC_SYMBOL(digest_sha224);
const DigestMethod *digest_sha256(void) OZM_LC_SYMBOL(digest_sha256);
const DigestMethod *digest_sha384(void) OZM_LC_SYMBOL(digest_sha384);
const DigestMethod *digest_sha512(void) OZM_LC_SYMBOL(digest_sha512);
const DigestMethod *digest_sha512_224(void) OZM_LC_SYMBOL(digest_sha512_224);
const DigestMethod *digest_sha512_256(void) OZM_LC_SYMBOL(digest_sha512_256);
const DigestMethod *digest_sha3_224(void) OZM_LC_SYMBOL(digest_sha3_224);
const DigestMethod *digest_sha3_256(void) OZM_LC_SYMBOL(digest_sha3_256);
const DigestMethod *digest_sha3_384(void) OZM_LC_SYMBOL(digest_sha3_384);
const DigestMethod *digest_sha3_512(void) OZM_LC_SYMBOL(digest_sha3_512);
const DigestMethod *digest_shake128(void) OZM_LC_SYMBOL(digest_shake128);
const DigestMethod *digest_shake256(void) OZM_LC_SYMBOL(digest_shake256);
const DigestMethod *digest_md5_sha1(void) OZM_LC_SYMBOL(digest_md5_sha1);

uint32_t digest_md_type(const DigestMethod *md) OZM_LC_SYMBOL(digest_md_type);
uint32_t digest_md_nid(const DigestMethod *md) OZM_LC_SYMBOL(digest_md_nid);
uint32_t digest_md_flags(const DigestMethod *md) OZM_LC_SYMBOL(digest_md_flags);
uint32_t digest_md_flags_of(const DigestMethod *md) OZM_LC_SYMBOL(digest_md_flags_of);
size_t EVP_MD_size(const DigestMethod *md) OZM_LC_SYMBOL(EVP_MD_size);
size_t digest_md_block_size(const DigestMethod *md) OZM_LC_SYMBOL(digest_md_block_size);

// Context lifecycle.
void digest_ctx_zero(DigestCtx *ctx) OZM_LC_SYMBOL(digest_ctx_zero);
DigestCtx *digest_ctx_new(void) OZM_LC_SYMBOL(digest_ctx_new);
DigestCtx *digest_ctx_create(void) OZM_LC_SYMBOL(digest_ctx_create);
int digest_ctx_cleanup(DigestCtx *ctx) OZM_LC_SYMBOL(digest_ctx_cleanup);
void digest_ctx_cleanse(DigestCtx *ctx) OZM_LC_SYMBOL(digest_ctx_cleanse);
void digest_ctx_free(DigestCtx *ctx) OZM_LC_SYMBOL(digest_ctx_free);
void digest_ctx_destroy(DigestCtx *ctx) OZM_LC_SYMBOL(digest_ctx_destroy);
int digest_ctx_reset(DigestCtx *ctx) OZM_LC_SYMBOL(digest_ctx_reset);
void digest_ctx_move(DigestCtx *dst, DigestCtx *src) OZM_LC_SYMBOL(digest_ctx_move);
// |dst| must be a valid context, bound or not.
int digest_ctx_copy_ex(DigestCtx *dst, const DigestCtx *src) OZM_LC_SYMBOL(digest_ctx_copy_ex);
// |dst| is treated as uninitialised (nothing in it is released).
int EVP_MD_CTX_copy(DigestCtx *dst, const DigestCtx *src) OZM_LC_SYMBOL(EVP_MD_CTX_copy);

// Hashing. The engine argument is accepted and never used.
int digest_init_ex(DigestCtx *ctx, const DigestMethod *md, const void *engine)
    OZM_LC_SYMBOL(digest_init_ex);
int digest_init(DigestCtx *ctx, const DigestMethod *md) OZM_LC_SYMBOL(digest_init);
int digest_update(DigestCtx *ctx, const void *data, size_t len) OZM_LC_SYMBOL(digest_update);
// Leaves the context bound with a wiped state; initialise again to reuse.
int digest_final_ex(DigestCtx *ctx, uint8_t *out, unsigned *out_len) OZM_LC_SYMBOL(digest_final_ex);
// digest_final_ex, then cleanup whatever happened.
int EVP_DigestFinal(DigestCtx *ctx, uint8_t *out, unsigned *out_len) OZM_LC_SYMBOL(EVP_DigestFinal);
int digest_final_xof(DigestCtx *ctx, uint8_t *out, size_t len) OZM_LC_SYMBOL(digest_final_xof);
int digest_squeeze(DigestCtx *ctx, uint8_t *out, size_t len) OZM_LC_SYMBOL(digest_squeeze);
// For an extendable-output method *out_len gives the output length.
int digest_oneshot(const void *data, size_t len, uint8_t *out, unsigned *out_len,
                   const DigestMethod *md, const void *engine) OZM_LC_SYMBOL(digest_oneshot);

// Accessors (a bound context, except for digest_ctx_md).
const DigestMethod *digest_ctx_md(const DigestCtx *ctx) OZM_LC_SYMBOL(digest_ctx_md);
size_t digest_ctx_size(const DigestCtx *ctx) OZM_LC_SYMBOL(digest_ctx_size);
size_t digest_ctx_block_size(const DigestCtx *ctx) OZM_LC_SYMBOL(digest_ctx_block_size);
uint32_t digest_ctx_type(const DigestCtx *ctx) OZM_LC_SYMBOL(digest_ctx_type);
EvpPkeyCtx *digest_ctx_pkey_ctx(const DigestCtx *ctx) OZM_LC_SYMBOL(digest_ctx_pkey_ctx);
EvpPkeyCtx *digest_ctx_get_pkey_ctx(const DigestCtx *ctx) OZM_LC_SYMBOL(digest_ctx_get_pkey_ctx);
// Attaches |pctx| (or null), which stays the caller's: the context never
// frees it. A context attached before and owned by |ctx| is freed first.
void digest_ctx_set_pkey_ctx(DigestCtx *ctx, EvpPkeyCtx *pctx)
    OZM_LC_SYMBOL(digest_ctx_set_pkey_ctx);
// The attached-context table of the key envelope's contexts.
const EvpMdPctxOps *evp_md_pctx_ops(void) OZM_LC_SYMBOL(evp_md_pctx_ops);
// Keys the HMAC state in HMAC mode (flags exactly OZM_EVP_MD_CTX_HMAC with
// a context attached). Installed by evp_md_pctx_ops, which every road into
// HMAC mode passes, so the digests need not link the key envelope.
extern int (*digest_hmac_mode_init)(DigestCtx *ctx) OZM_LC_SYMBOL(digest_hmac_mode_init);

// Entries kept for callers of the interface; they have no effect.
void digest_noop_switch(uint8_t on) OZM_LC_SYMBOL(digest_noop_switch);
int digest_noop_true(void) OZM_LC_SYMBOL(digest_noop_true);
void digest_noop_flags(const void *ptr, uint32_t flags) OZM_LC_SYMBOL(digest_noop_flags);
int digest_noop_one(const void *ptr) OZM_LC_SYMBOL(digest_noop_one);

// HMAC through an exported and re-imported precomputed key; the output
// pointer, or null (with the first md_size bytes of |out| wiped).
uint8_t *hmac_oneshot_via_precomputed_key(const DigestMethod *md, const void *key, size_t key_len,
                                          const uint8_t *data, size_t data_len, uint8_t *out,
                                          unsigned *out_len)
    OZM_LC_SYMBOL(hmac_oneshot_via_precomputed_key);

// Finding a method by number or name (null when unknown; nid 0 finds nothing).
const DigestMethod *digest_by_nid(uint32_t nid) OZM_LC_SYMBOL(digest_by_nid);
const DigestMethod *digest_find_by_name(const char *name) OZM_LC_SYMBOL(digest_find_by_name);
// By the object's nid when it has one, else by its DER contents.
const DigestMethod *digest_by_object(const Asn1Object *obj) OZM_LC_SYMBOL(digest_by_object);
// By the contents of a DER OBJECT IDENTIFIER (MD4, MD5, RIPEMD-160, SHA-1
// and the four SHA-2 of the OID table only).
const DigestMethod *digest_by_oid_contents(const CBS *oid) OZM_LC_SYMBOL(digest_by_oid_contents);
// Reads one AlgorithmIdentifier (parameters absent or one empty NULL);
// library 29 reason 101 DECODE_ERROR or 102 UNKNOWN_HASH on failure.
const DigestMethod *digest_parse_algorithm(CBS *cbs) OZM_LC_SYMBOL(digest_parse_algorithm);
// Writes SEQUENCE { OID, NULL }; reason 102 for a digest outside the OID table.
int digest_marshal_algorithm(CBB *cbb, const DigestMethod *md)
    OZM_LC_SYMBOL(digest_marshal_algorithm);
// BLAKE2b with a 32-byte output (no object identifier: type 0).
const DigestMethod *digest_blake2b256(void) OZM_LC_SYMBOL(digest_blake2b256);
// The null digest: no output, every operation succeeds.
const DigestMethod *digest_null(void) OZM_LC_SYMBOL(digest_null);

}  // namespace ozm_lc

#endif  // OZM_LC_DIGEST_H
