// Digest methods (one once-built record per algorithm) and digest contexts.

#include <assert.h>
#include <stdlib.h>
#include <string.h>

#include "ozm_lc/digest.h"
#include "ozm_lc/err.h"
#include "ozm_lc/md5.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/ripemd.h"
#include "ozm_lc/sha.h"
#include "ozm_lc/sha3.h"
#include "ozm_lc/thread.h"

namespace ozm_lc {

namespace {

// A built-in init or final cannot fail on a valid state; if one does, the
// record or the state is broken.
inline void check_invariant(int ok) {
  if (!ok) abort();
}

// Wipes a state block after a final, in place: the blocks are a few dozen
// to a few hundred bytes, and the general zeroing's calls cost more than
// its stores. The stores are volatile, so none can be removed.
void wipe_state_block(void *block, size_t len) {
  // A 16-byte vector that may sit at any address and overlay any type, so the block needs no
  // alignment and the stores keep to the aliasing rules.
  typedef uint8_t Lane __attribute__((vector_size(16), aligned(1), may_alias));
  uint8_t *bytes = static_cast<uint8_t *>(block);
  size_t i = 0;
  for (; i + sizeof(Lane) <= len; i += sizeof(Lane)) {
    *reinterpret_cast<volatile Lane *>(bytes + i) = Lane{};
  }
  // Clears the tail shorter than one lane. A 92-byte block takes five lanes (80 bytes) and then 12
  // single bytes.
  for (; i < len; i++) static_cast<volatile uint8_t *>(block)[i] = 0;
}

// md_data is untyped, so the caller must name the type whose size the method record gives as
// ctx_size.
template <typename State>
State *state_of(DigestCtx *ctx) {
  return static_cast<State *>(ctx->md_data);
}

// Adapters from the context to an algorithm's state functions.
template <typename State, int (*Init)(State *)>
void init_adapter(DigestCtx *ctx) {
  check_invariant(Init(state_of<State>(ctx)));
}
template <typename State, int (*Update)(State *, const void *, size_t)>
int update_adapter(DigestCtx *ctx, const void *data, size_t len) {
  return Update(state_of<State>(ctx), data, len);
}
template <typename State, int (*Final)(uint8_t *, State *)>
void final_adapter(DigestCtx *ctx, uint8_t *out) {
  check_invariant(Final(out, state_of<State>(ctx)));
}

template <size_t Bits>
int sha3_init_bits(KeccakState *state) {
  return SHA3_Init(state, Bits);
}
template <size_t Rate>
int shake_init_rate(KeccakState *state) {
  return SHAKE_Init(state, Rate);
}
int shake_final_adapter(DigestCtx *ctx, uint8_t *out, size_t len) {
  return shake_final(out, state_of<KeccakState>(ctx), len);
}
int shake_squeeze_adapter(DigestCtx *ctx, uint8_t *out, size_t len) {
  check_invariant(SHAKE_Squeeze(out, state_of<KeccakState>(ctx), len));
  return 1;
}

// Both states live in one block, so a context running the two hashes still has a single md_data to
// allocate, copy and wipe.
struct Md5Sha1State {
  Md5State md5;
  Sha1State sha1;
};

void md5_sha1_init(DigestCtx *ctx) {
  Md5Sha1State *st = state_of<Md5Sha1State>(ctx);
  check_invariant(MD5_Init(&st->md5) && SHA1_Init(&st->sha1));
}
int md5_sha1_update(DigestCtx *ctx, const void *data, size_t len) {
  Md5Sha1State *st = state_of<Md5Sha1State>(ctx);
  return md5_update(&st->md5, data, len) && sha1_update(&st->sha1, data, len);
}
// The MD5 digest fills the first 16 bytes and the SHA-1 digest the next 20, which makes up the 36
// bytes declared in the method record.
void md5_sha1_final(DigestCtx *ctx, uint8_t *out) {
  Md5Sha1State *st = state_of<Md5Sha1State>(ctx);
  check_invariant(MD5_Final(out, &st->md5) && SHA1_Final(out + OZM_MD5_DIGEST_LENGTH, &st->sha1));
}

// The fields are set by position, so their order must match DigestMethod. The two
// extendable-output entries are null, which is why digest_final_xof and digest_squeeze test the
// XOF flag before calling through them.
template <typename State, int (*Init)(State *), int (*Update)(State *, const void *, size_t),
          int (*Final)(uint8_t *, State *)>
void fill_fixed(DigestMethod *out, uint32_t type, uint32_t md_size, uint32_t block_size) {
  *out = DigestMethod{type,
                      md_size,
                      0,
                      init_adapter<State, Init>,
                      update_adapter<State, Update>,
                      final_adapter<State, Final>,
                      block_size,
                      static_cast<uint32_t>(sizeof(State)),
                      nullptr,
                      nullptr};
}

// md_size is 0 and the fixed-length final is null, as the caller picks the output length. The init
// is chosen between two instances because a template argument must be known at compile time; a
// rate other than OZM_SHAKE128_RATE gets the 136-byte one.
void fill_shake(DigestMethod *out, uint32_t type, uint32_t rate) {
  *out = DigestMethod{type,
                      0,
                      OZM_EVP_MD_FLAG_XOF,
                      rate == OZM_SHAKE128_RATE ? init_adapter<KeccakState, shake_init_rate<168>>
                                                : init_adapter<KeccakState, shake_init_rate<136>>,
                      update_adapter<KeccakState, shake_absorb>,
                      nullptr,
                      rate,
                      static_cast<uint32_t>(sizeof(KeccakState)),
                      shake_final_adapter,
                      shake_squeeze_adapter};
}

}  // namespace

// Each getter builds its record once, through the run-once service, in
// static storage of its own; the record never changes afterwards.
#define OZM_DIGEST_METHOD(getter, ...)               \
  namespace {                                        \
  DigestMethod getter##_storage;                     \
  CryptoOnce getter##_once = CRYPTO_ONCE_INIT;       \
  void getter##_build(void) {                        \
    __VA_ARGS__;                                     \
  }                                                  \
  }                                                  \
  const DigestMethod *getter(void) {                 \
    thread_run_once(&getter##_once, getter##_build); \
    return &getter##_storage;                        \
  }

// The last two numbers of a fill_fixed entry are the digest and block sizes in bytes. Truncated
// variants share the larger hash's state type, so SHA-224 runs on Sha256State with its own init.
// For SHA-3 the block is 200 minus twice the digest: 200 - 2 * 32 = 136 for SHA3-256 and 200 - 2 *
// 64 = 72 for SHA3-512.
OZM_DIGEST_METHOD(digest_md4,
                  (fill_fixed<Md4State, MD4_Init, md4_update, MD4_Final>(&digest_md4_storage,
                                                                         OZM_NID_MD4, 16, 64)))
OZM_DIGEST_METHOD(digest_md5,
                  (fill_fixed<Md5State, MD5_Init, md5_update, MD5_Final>(&digest_md5_storage,
                                                                         OZM_NID_MD5, 16, 64)))
OZM_DIGEST_METHOD(digest_ripemd160,
                  (fill_fixed<Ripemd160State, RIPEMD160_Init, ripemd160_update, RIPEMD160_Final>(
                      &digest_ripemd160_storage, OZM_NID_RIPEMD160, 20, 64)))
OZM_DIGEST_METHOD(digest_sha1,
                  (fill_fixed<Sha1State, SHA1_Init, sha1_update, SHA1_Final>(&digest_sha1_storage,
                                                                             OZM_NID_SHA1, 20, 64)))
OZM_DIGEST_METHOD(digest_sha224, (fill_fixed<Sha256State, SHA224_Init, sha224_update, SHA224_Final>(
                                     &digest_sha224_storage, OZM_NID_SHA224, 28, 64)))
OZM_DIGEST_METHOD(digest_sha256, (fill_fixed<Sha256State, SHA256_Init, sha256_update, SHA256_Final>(
                                     &digest_sha256_storage, OZM_NID_SHA256, 32, 64)))
OZM_DIGEST_METHOD(digest_sha384, (fill_fixed<Sha512State, SHA384_Init, sha384_update, SHA384_Final>(
                                     &digest_sha384_storage, OZM_NID_SHA384, 48, 128)))
OZM_DIGEST_METHOD(digest_sha512, (fill_fixed<Sha512State, SHA512_Init, sha512_update, SHA512_Final>(
                                     &digest_sha512_storage, OZM_NID_SHA512, 64, 128)))
OZM_DIGEST_METHOD(digest_sha512_224,
                  (fill_fixed<Sha512State, SHA512_224_Init, sha512_224_update, SHA512_224_Final>(
                      &digest_sha512_224_storage, OZM_NID_SHA512_224, 28, 128)))
OZM_DIGEST_METHOD(digest_sha512_256,
                  (fill_fixed<Sha512State, SHA512_256_Init, sha512_256_update, SHA512_256_Final>(
                      &digest_sha512_256_storage, OZM_NID_SHA512_256, 32, 128)))
OZM_DIGEST_METHOD(digest_sha3_224,
                  (fill_fixed<KeccakState, sha3_init_bits<224>, sha3_update, SHA3_Final>(
                      &digest_sha3_224_storage, OZM_NID_SHA3_224, 28, 144)))
OZM_DIGEST_METHOD(digest_sha3_256,
                  (fill_fixed<KeccakState, sha3_init_bits<256>, sha3_update, SHA3_Final>(
                      &digest_sha3_256_storage, OZM_NID_SHA3_256, 32, 136)))
OZM_DIGEST_METHOD(digest_sha3_384,
                  (fill_fixed<KeccakState, sha3_init_bits<384>, sha3_update, SHA3_Final>(
                      &digest_sha3_384_storage, OZM_NID_SHA3_384, 48, 104)))
OZM_DIGEST_METHOD(digest_sha3_512,
                  (fill_fixed<KeccakState, sha3_init_bits<512>, sha3_update, SHA3_Final>(
                      &digest_sha3_512_storage, OZM_NID_SHA3_512, 64, 72)))
OZM_DIGEST_METHOD(digest_shake128,
                  (fill_shake(&digest_shake128_storage, OZM_NID_SHAKE128, OZM_SHAKE128_RATE)))
OZM_DIGEST_METHOD(digest_shake256,
                  (fill_shake(&digest_shake256_storage, OZM_NID_SHAKE256, OZM_SHAKE256_RATE)))
OZM_DIGEST_METHOD(digest_md5_sha1,
                  (digest_md5_sha1_storage = DigestMethod{
                       OZM_NID_MD5_SHA1, 36, 0, md5_sha1_init, md5_sha1_update, md5_sha1_final, 64,
                       static_cast<uint32_t>(sizeof(Md5Sha1State)), nullptr, nullptr}))

uint32_t digest_md_type(const DigestMethod *md) {
  return md->type;
}
uint32_t digest_md_nid(const DigestMethod *md) {
  return md->type;
}
uint32_t digest_md_flags(const DigestMethod *md) {
  return md->flags;
}
uint32_t digest_md_flags_of(const DigestMethod *md) {
  return md->flags;
}
// Gives 0 for the SHAKE methods, which have no fixed length.
size_t EVP_MD_size(const DigestMethod *md) {
  return md->md_size;
}
size_t digest_md_block_size(const DigestMethod *md) {
  return md->block_size;
}

// ---- contexts --------------------------------------------------------------

namespace {

// An attached pctx is duplicated and freed through pctx_ops, so a pctx without them is a broken
// context.
inline void check_pctx_invariant(const DigestCtx *ctx) {
  if (ctx->pctx != nullptr && ctx->pctx_ops == nullptr) abort();
}

}  // namespace

// Overwrites the pointers and frees nothing, so it suits memory that is fresh or whose pointers
// are already freed or owned elsewhere.
void digest_ctx_zero(DigestCtx *ctx) {
  memset(ctx, 0, sizeof(*ctx));
}

DigestCtx *digest_ctx_new(void) {
  return static_cast<DigestCtx *>(mem_zalloc(sizeof(DigestCtx)));
}
DigestCtx *digest_ctx_create(void) {
  return digest_ctx_new();
}

// Leaves the context zeroed, so it can be cleaned again or reused. With
// OZM_EVP_MD_CTX_FLAG_KEEP_PKEY_CTX set, the attached pctx is forgotten but not freed. The context
// must have been initialised, since its pointers are read.
int digest_ctx_cleanup(DigestCtx *ctx) {
  if (ctx == nullptr) return 1;
  mem_free(ctx->md_data);
  check_pctx_invariant(ctx);
  if (ctx->pctx_ops != nullptr && !(ctx->flags & OZM_EVP_MD_CTX_FLAG_KEEP_PKEY_CTX)) {
    ctx->pctx_ops->free(ctx->pctx);
  }
  digest_ctx_zero(ctx);
  return 1;
}

void digest_ctx_cleanse(DigestCtx *ctx) {
  if (ctx == nullptr || ctx->md_data == nullptr || ctx->digest == nullptr) return;
  // Wiping comes first because digest_ctx_cleanup frees the block and clears digest, which gives
  // its size.
  mem_secure_zero(ctx->md_data, ctx->digest->ctx_size);
  digest_ctx_cleanup(ctx);
}

void digest_ctx_free(DigestCtx *ctx) {
  if (ctx == nullptr) return;
  digest_ctx_cleanup(ctx);
  mem_free(ctx);
}
void digest_ctx_destroy(DigestCtx *ctx) {
  digest_ctx_free(ctx);
}

int digest_ctx_reset(DigestCtx *ctx) {
  digest_ctx_cleanup(ctx);
  digest_ctx_zero(ctx);
  return 1;
}

// A shallow copy: the pointers pass to dst, and zeroing src leaves them with one owner. dst must
// be initialised, as its old contents are released first.
void digest_ctx_move(DigestCtx *dst, DigestCtx *src) {
  digest_ctx_cleanup(dst);
  memcpy(dst, src, sizeof(*dst));
  digest_ctx_zero(src);
}

// The pctx duplicate and the state block are both obtained before dst is touched, so a failed copy
// leaves dst as it was.
int digest_ctx_copy_ex(DigestCtx *dst, const DigestCtx *src) {
  if (src == nullptr || (src->pctx == nullptr && src->digest == nullptr)) {
    OZM_PUT_ERROR(DIGEST, OZM_DIGEST_R_INPUT_NOT_INITIALIZED);
    return 0;
  }
  check_pctx_invariant(src);

  EvpPkeyCtx *pctx = nullptr;
  if (src->pctx != nullptr) {
    pctx = src->pctx_ops->dup(src->pctx);
    if (pctx == nullptr) return 0;
  }

  void *md_data = nullptr;
  if (src->digest != nullptr) {
    // With matching digests, dst's block already has the right size. Detaching it keeps
    // digest_ctx_cleanup below from freeing it, and no later step can fail and lose it.
    if (dst->digest == src->digest && dst->md_data != nullptr) {
      md_data = dst->md_data;
      dst->md_data = nullptr;  // detached for reuse
    } else {
      md_data = mem_alloc(src->digest->ctx_size);
      if (md_data == nullptr) {
        if (pctx != nullptr) src->pctx_ops->free(pctx);
        return 0;
      }
    }
  }

  digest_ctx_cleanup(dst);
  dst->digest = src->digest;
  dst->md_data = md_data;
  // A context initialised in HMAC mode has a digest but may have no block of its own, so there may
  // be nothing to copy.
  if (src->md_data != nullptr) memcpy(md_data, src->md_data, src->digest->ctx_size);
  dst->update = src->update;
  // dst holds its own duplicate of the pctx and must free it; the keep flag would stop that.
  dst->flags = src->flags & ~static_cast<uint32_t>(OZM_EVP_MD_CTX_FLAG_KEEP_PKEY_CTX);
  dst->pctx = pctx;
  dst->pctx_ops = src->pctx_ops;
  return 1;
}

// Takes dst as uninitialised memory, so anything it pointed to is dropped without being freed. To
// copy over a live context, use digest_ctx_copy_ex.
int EVP_MD_CTX_copy(DigestCtx *dst, const DigestCtx *src) {
  digest_ctx_zero(dst);
  return digest_ctx_copy_ex(dst, src);
}

// Hook that digest_init_ex calls in HMAC mode. While it is null, such an init returns 0.
int (*digest_hmac_mode_init)(DigestCtx *ctx) = nullptr;

// The flags are compared as a whole, so the HMAC flag combined with another one does not count as
// HMAC mode.
static bool in_hmac_mode(const DigestCtx *ctx) {
  return ctx->flags == OZM_EVP_MD_CTX_HMAC && ctx->pctx != nullptr;
}

int digest_init_ex(DigestCtx *ctx, const DigestMethod *md, const void *engine) {
  (void)engine;
  if (in_hmac_mode(ctx)) {
    // The HMAC state of the attached context holds the digest; no state
    // block of our own.
    ctx->digest = md;
    check_pctx_invariant(ctx);
    return digest_hmac_mode_init != nullptr && digest_hmac_mode_init(ctx);
  }
  // With the same method, the old block is kept and init below just restarts it. For a new method,
  // the block is allocated before the old one is freed, so a failed allocation leaves the previous
  // digest in place.
  if (ctx->digest != md) {
    assert(md->ctx_size != 0);
    void *md_data = mem_alloc(md->ctx_size);
    if (md_data == nullptr) return 0;
    mem_free(ctx->md_data);
    ctx->md_data = md_data;
    ctx->update = md->update;
    ctx->digest = md;
  }
  check_pctx_invariant(ctx);
  ctx->digest->init(ctx);
  return 1;
}

// Takes ctx as uninitialised memory. To restart a live context, call digest_init_ex, which reuses
// or frees its block.
int digest_init(DigestCtx *ctx, const DigestMethod *md) {
  digest_ctx_zero(ctx);
  return digest_init_ex(ctx, md, nullptr);
}

int digest_update(DigestCtx *ctx, const void *data, size_t len) {
  if (ctx->update == nullptr) return 0;
  return ctx->update(ctx, data, len);
}

// out needs room for md_size bytes. The state is wiped but the block and digest stay, so
// digest_init_ex with the same method starts the next message without allocating.
// Extendable-output methods are refused because their final entry is null.
int digest_final_ex(DigestCtx *ctx, uint8_t *out, unsigned *out_len) {
  if (ctx->digest == nullptr) return 0;
  if (ctx->digest->flags & OZM_EVP_MD_FLAG_XOF) {
    OZM_PUT_ERROR(DIGEST, OZM_ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  assert(ctx->digest->md_size <= OZM_EVP_MAX_MD_SIZE);
  ctx->digest->final(ctx, out);
  if (out_len != nullptr) *out_len = ctx->digest->md_size;
  wipe_state_block(ctx->md_data, ctx->digest->ctx_size);
  return 1;
}

int EVP_DigestFinal(DigestCtx *ctx, uint8_t *out, unsigned *out_len) {
  int ok = digest_final_ex(ctx, out, out_len);
  digest_ctx_cleanup(ctx);
  return ok;
}

// Produces the whole output in one call, then wipes and frees the state, so no squeeze can follow.
int digest_final_xof(DigestCtx *ctx, uint8_t *out, size_t len) {
  if (ctx->digest == nullptr) return 0;
  if (!(ctx->digest->flags & OZM_EVP_MD_FLAG_XOF)) {
    OZM_PUT_ERROR(DIGEST, OZM_ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  int ok = ctx->digest->final_xof(ctx, out, len);
  digest_ctx_cleanse(ctx);
  return ok;
}

int digest_squeeze(DigestCtx *ctx, uint8_t *out, size_t len) {
  if (ctx->digest == nullptr) return 0;
  if (!(ctx->digest->flags & OZM_EVP_MD_FLAG_XOF)) {
    OZM_PUT_ERROR(DIGEST, OZM_ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  // A null output is refused before it reaches the squeeze, which would
  // treat it as a broken state.
  if (out == nullptr) {
    OZM_PUT_ERROR(DIGEST, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // The result can be ignored: the squeeze entry set by fill_shake either returns 1 or aborts.
  ctx->digest->squeeze(ctx, out, len);
  return 1;
}

// For fixed-length methods out_len is an optional output. For extendable ones it is an input
// giving the wanted length, so it may not be null: 64 in *out_len asks SHAKE128 for 64 bytes.
int digest_oneshot(const void *data, size_t len, uint8_t *out, unsigned *out_len,
                   const DigestMethod *md, const void *engine) {
  const bool xof = (md->flags & OZM_EVP_MD_FLAG_XOF) != 0;
  if (xof && out_len == nullptr) {
    OZM_PUT_ERROR(DIGEST, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  DigestCtx ctx;
  digest_ctx_zero(&ctx);
  if (!digest_init_ex(&ctx, md, engine) || !digest_update(&ctx, data, len)) {
    digest_ctx_cleanup(&ctx);
    return 0;
  }
  // Both final calls release the local context themselves, so no cleanup follows.
  if (xof) return digest_final_xof(&ctx, out, *out_len);
  return EVP_DigestFinal(&ctx, out, out_len);
}

const DigestMethod *digest_ctx_md(const DigestCtx *ctx) {
  return ctx == nullptr ? nullptr : ctx->digest;
}
// This getter and the next two need a context with a digest set, unlike digest_ctx_md, which
// accepts a null context.
size_t digest_ctx_size(const DigestCtx *ctx) {
  return ctx->digest->md_size;
}
size_t digest_ctx_block_size(const DigestCtx *ctx) {
  return ctx->digest->block_size;
}
uint32_t digest_ctx_type(const DigestCtx *ctx) {
  return ctx->digest->type;
}
EvpPkeyCtx *digest_ctx_pkey_ctx(const DigestCtx *ctx) {
  return ctx == nullptr ? nullptr : ctx->pctx;
}
EvpPkeyCtx *digest_ctx_get_pkey_ctx(const DigestCtx *ctx) {
  return digest_ctx_pkey_ctx(ctx);
}

void digest_noop_switch(uint8_t on) {
  (void)on;
}
int digest_noop_true(void) {
  return 1;
}
void digest_noop_flags(const void *ptr, uint32_t flags) {
  (void)ptr;
  (void)flags;
}
int digest_noop_one(const void *ptr) {
  (void)ptr;
  return 1;
}

}  // namespace ozm_lc
