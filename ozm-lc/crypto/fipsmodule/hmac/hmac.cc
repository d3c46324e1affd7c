// HMAC over the digests' in-place state functions, with precomputed keys.

#include <assert.h>
#include <stdlib.h>
#include <string.h>

#include "ozm_lc/constant_time.h"
#include "ozm_lc/err.h"
#include "ozm_lc/hmac.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/thread.h"

namespace ozm_lc {

namespace {

// Computes HMAC for a fixed set of digests by keeping two hash states that have already absorbed
// the padded key, one inner and one outer, and copying them instead of rehashing the key. Keying
// fills both and sets a working state from the inner one; updates feed the working state;
// finalizing runs the outer hash and puts the inner state back. The state values enforce that
// order: kNew is 0 so that a zeroed context counts as unkeyed, and kExportArmed must be set before
// the two key states can be exported. Digest functions are reached through a table built once per
// process.
enum : int8_t { kNew = 0, kKeyed = 1, kAbsorbing = 2, kFinished = 3, kExportArmed = 4 };

// Reason 105 of the HMAC library has no name in the reason table.
constexpr int kHmacReasonNoStateExport = 105;

// These adapters give functions with typed states one void-pointer signature for the table. The
// target is a template argument, so no function is called through a pointer of the wrong type; the
// state passed in must be of the row's State type.
template <typename State, int (*F)(State *)>
int init_slot(void *state) {
  return F(static_cast<State *>(state));
}
template <typename State, int (*F)(State *, const void *, size_t)>
int update_slot(void *state, const void *data, size_t len) {
  return F(static_cast<State *>(state), data, len);
}
template <typename State, int (*F)(uint8_t *, State *)>
int final_slot(uint8_t *out, void *state) {
  return F(out, static_cast<State *>(state));
}
template <typename State, int (*F)(State *, const uint8_t *, uint64_t)>
int import_slot(void *state, const uint8_t *h, uint64_t n) {
  return F(static_cast<State *>(state), h, n);
}
// Takes a non-const state to match the other slots, then adds const before calling the exporter.
template <typename State, int (*F)(const State *, uint8_t *, uint64_t *)>
int export_slot(void *state, uint8_t *out_h, uint64_t *out_n) {
  return F(static_cast<const State *>(state), out_h, out_n);
}

// The len argument is the size of the exported chaining value, not of the digest: SHA-384 outputs
// 48 bytes but has a 64-byte row, because truncation happens only at the end.
#define OZM_HMAC_ROW(md, State, len, Init, Update, Final, Import, Export)                  \
  HmacMethodEntry {                                                                        \
    md, len, init_slot<State, Init>, update_slot<State, Update>, final_slot<State, Final>, \
        import_slot<State, Import>, export_slot<State, Export>                             \
  }
// A chaining length of 0 and null import and export slots mark the digest as unable to use
// precomputed keys; the precomputed-key functions test those slots for null.
#define OZM_HMAC_ROW_NO_EXPORT(md, Init, Update, Final)                    \
  HmacMethodEntry {                                                        \
    md, 0, init_slot<KeccakState, Init>, update_slot<KeccakState, Update>, \
        final_slot<KeccakState, Final>, nullptr, nullptr                   \
  }

// Written only by hmac_methods_init. Reach it through hmac_methods_get, since before the first
// call its rows are not filled in.
HmacMethods g_hmac_methods;
CryptoOnce hmac_methods_init_once = CRYPTO_ONCE_INIT;

void hmac_methods_init(void) {
  g_hmac_methods = HmacMethods{{
      OZM_HMAC_ROW(digest_sha256(), Sha256State, 32, SHA256_Init, sha256_update, SHA256_Final,
                   sha256_init_from_state, sha256_export_state),
      OZM_HMAC_ROW(digest_sha1(), Sha1State, 20, SHA1_Init, sha1_update, SHA1_Final,
                   sha1_init_from_state, sha1_export_state),
      OZM_HMAC_ROW(digest_sha384(), Sha512State, 64, SHA384_Init, sha384_update, SHA384_Final,
                   sha384_init_from_state, sha384_export_state),
      OZM_HMAC_ROW(digest_sha512(), Sha512State, 64, SHA512_Init, sha512_update, SHA512_Final,
                   sha512_init_from_state, sha512_export_state),
      OZM_HMAC_ROW(digest_md5(), Md5State, 16, MD5_Init, md5_update, MD5_Final, md5_init_from_state,
                   md5_export_state),
      OZM_HMAC_ROW(digest_sha224(), Sha256State, 32, SHA224_Init, sha224_update, SHA224_Final,
                   sha224_init_from_state, sha224_export_state),
      OZM_HMAC_ROW(digest_sha512_224(), Sha512State, 64, SHA512_224_Init, sha512_224_update,
                   SHA512_224_Final, sha512_224_init_from_state, sha512_224_export_state),
      OZM_HMAC_ROW(digest_sha512_256(), Sha512State, 64, SHA512_256_Init, sha512_256_update,
                   SHA512_256_Final, sha512_256_init_from_state, sha512_256_export_state),
      OZM_HMAC_ROW_NO_EXPORT(digest_sha3_224(), sha3_224_init, sha3_224_update, sha3_224_final),
      OZM_HMAC_ROW_NO_EXPORT(digest_sha3_256(), sha3_256_init, sha3_256_update, sha3_256_final),
      OZM_HMAC_ROW_NO_EXPORT(digest_sha3_384(), sha3_384_init, sha3_384_update, sha3_384_final),
      OZM_HMAC_ROW_NO_EXPORT(digest_sha3_512(), sha3_512_init, sha3_512_update, sha3_512_final),
  }};
}

// Binds |md| (Algorithm 2 of keying).
int hmac_ctx_set_md(HmacCtx *ctx, const DigestMethod *md) {
  // Looks the table up only for a new context or a different digest. An unknown digest leaves
  // methods null, which HMAC_Update and HMAC_Final check for.
  if (md != nullptr && (ctx->state == kNew || md != ctx->md)) {
    ctx->methods = hmac_methods_find(md);
    if (ctx->methods == nullptr) return 0;
    ctx->md = md;
    return 1;
  }
  // With no new digest to bind, success depends on an earlier keying having bound one. A new
  // context with a null md therefore fails here.
  return ctx->state == kKeyed || ctx->state == kAbsorbing;
}

// Steps shared by both ways of keying: back from finished or armed to keyed,
// and the free re-key with the same key.
bool rewind_is_enough(HmacCtx *ctx, const void *key, const DigestMethod *md) {
  // Changing the state value is enough: HMAC_Final has already put the inner state back in md_ctx,
  // and arming an export never touches it. kAbsorbing is not rewound, as md_ctx then holds message
  // bytes.
  if (ctx->state == kFinished || ctx->state == kExportArmed) ctx->state = kKeyed;
  return ctx->state == kKeyed && key == nullptr && (md == nullptr || md == ctx->md);
}

// Works eight bytes at a time, so block_size must be a multiple of 8. The pattern repeats one
// byte, so byte order does not affect it: key byte 0x0b with 0x36 gives 0x3d.
void xor_pad(uint8_t *pad, const uint8_t *key_block, size_t block_size, uint64_t pattern) {
  for (size_t i = 0; i < block_size; i += 8) {
    store_u64_le(pad + i, load_u64_le(key_block + i) ^ pattern);
  }
}

}  // namespace

const HmacMethods *hmac_methods_get(void) {
  // The once guard lets several threads make the first call without building the table twice or
  // reading it half written.
  thread_run_once(&hmac_methods_init_once, hmac_methods_init);
  return &g_hmac_methods;
}

const HmacMethodEntry *hmac_methods_find(const DigestMethod *md) {
  const HmacMethods *methods = hmac_methods_get();
  for (const HmacMethodEntry &entry : methods->entries) {
    // Digests match by address, not by content, so md must be the very object that the digest_
    // functions return.
    if (entry.md == md) return &entry;
  }
  return nullptr;
}

void hmac_ctx_zero(HmacCtx *ctx) {
  memset(ctx, 0, sizeof(*ctx));
}

HmacCtx *hmac_ctx_new(void) {
  return static_cast<HmacCtx *>(mem_zalloc(sizeof(HmacCtx)));
}

// The inner and outer states can stand in for the key, so they are wiped as key material. The
// zeroed context is back in kNew and needs both a key and a digest before further use.
void hmac_ctx_cleanse(HmacCtx *ctx) {
  mem_secure_zero(ctx, sizeof(*ctx));
}
void hmac_ctx_cleanup(HmacCtx *ctx) {
  hmac_ctx_cleanse(ctx);
}
void hmac_ctx_cleanse_alias(HmacCtx *ctx) {
  hmac_ctx_cleanse(ctx);
}

void hmac_ctx_free(HmacCtx *ctx) {
  if (ctx == nullptr) return;
  hmac_ctx_cleanse(ctx);
  mem_free(ctx);
}

int hmac_ctx_copy_raw(HmacCtx *dst, const HmacCtx *src) {
  // Copies in any state, even in the middle of a message, after which both contexts go on
  // separately. They share only the method row, which lives in the process-wide table.
  memcpy(dst, src, sizeof(*dst));
  return 1;
}

int hmac_ctx_copy(HmacCtx *dst, const HmacCtx *src) {
  hmac_ctx_zero(dst);
  return hmac_ctx_copy_raw(dst, src);
}

size_t hmac_ctx_size(const HmacCtx *ctx) {
  return EVP_MD_size(ctx->md);
}
const DigestMethod *hmac_ctx_md(const HmacCtx *ctx) {
  return ctx->md;
}

int hmac_init_ex(HmacCtx *ctx, const void *key, size_t key_len, const DigestMethod *md,
                 const void *impl) {
  assert(impl == nullptr);
  (void)impl;
  // A null key with length 0 is allowed: on a keyed or finished context it means the same key
  // again, on a new one an empty key.
  if (key == nullptr && key_len != 0) {
    OZM_PUT_ERROR(HMAC, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (rewind_is_enough(ctx, key, md)) return 1;
  if (!hmac_ctx_set_md(ctx, md)) return 0;

  const HmacMethodEntry *m = ctx->methods;
  size_t block_size = digest_md_block_size(m->md);
  assert(block_size % 8 == 0 && block_size <= OZM_EVP_MAX_MD_BLOCK_SIZE);

  uint8_t key_block[OZM_EVP_MAX_MD_BLOCK_SIZE];
  uint8_t pad[OZM_EVP_MAX_MD_BLOCK_SIZE];
  memset(key_block, 0, sizeof(key_block));
  memset(pad, 0, sizeof(pad));

  int ok = 1;
  // A key longer than a block is replaced by its digest, with md_ctx as scratch. For SHA-256, a
  // 65-byte key becomes 32 bytes followed by 32 zeros, while a 64-byte key is used as it is.
  if (key_len > block_size) {
    ok = m->init(&ctx->md_ctx) && m->update(&ctx->md_ctx, key, key_len) &&
         m->final(key_block, &ctx->md_ctx);
  } else {
    memcpy_safe(key_block, key, key_len);
  }
  if (ok) {
    xor_pad(pad, key_block, block_size, 0x3636363636363636ull);
    ok = m->init(&ctx->i_ctx) && m->update(&ctx->i_ctx, pad, block_size);
  }
  if (ok) {
    xor_pad(pad, key_block, block_size, 0x5c5c5c5c5c5c5c5cull);
    ok = m->init(&ctx->o_ctx) && m->update(&ctx->o_ctx, pad, block_size);
  }
  if (ok) {
    // Messages run in md_ctx, so i_ctx and o_ctx stay at one absorbed block and can serve any
    // number of messages.
    ctx->md_ctx = ctx->i_ctx;
    ctx->state = kKeyed;
  }
  mem_secure_zero(key_block, sizeof(key_block));
  mem_secure_zero(pad, sizeof(pad));
  // A failure halfway would leave states from different keys, so the whole context is wiped and
  // returns to kNew.
  if (!ok) hmac_ctx_cleanse(ctx);
  return ok;
}

int hmac_init_legacy(HmacCtx *ctx, const void *key, int key_len, const DigestMethod *md) {
  // Must come before the cast, which would turn a negative length into a huge size_t.
  if (key_len < 0) {
    OZM_PUT_ERROR(HMAC, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // With both key and digest given, the context may be uninitialized memory. If either is null,
  // the old contents are needed for reuse and must be valid.
  if (key != nullptr && md != nullptr) hmac_ctx_zero(ctx);
  return hmac_init_ex(ctx, key, static_cast<size_t>(key_len), md, nullptr);
}

int HMAC_Update(HmacCtx *ctx, const uint8_t *data, size_t len) {
  if ((ctx->state != kKeyed && ctx->state != kAbsorbing) || ctx->methods == nullptr) return 0;
  // Set even when len is 0, so any update rules out a key export until the context is keyed again.
  ctx->state = kAbsorbing;
  return ctx->methods->update(&ctx->md_ctx, data, len);
}

int HMAC_Final(HmacCtx *ctx, uint8_t *out, unsigned *out_len) {
  if (out == nullptr) return 0;
  if ((ctx->state != kKeyed && ctx->state != kAbsorbing) || ctx->methods == nullptr) return 0;
  const HmacMethodEntry *m = ctx->methods;
  unsigned n = static_cast<unsigned>(EVP_MD_size(ctx->md));
  uint8_t inner[OZM_EVP_MAX_MD_SIZE];
  int ok = m->final(inner, &ctx->md_ctx);
  if (ok) {
    // The outer hash starts from its saved key block and absorbs the n-byte inner digest, reusing
    // md_ctx.
    ctx->md_ctx = ctx->o_ctx;
    ok = m->update(&ctx->md_ctx, inner, n);
    if (ok) {
      ok = m->final(out, &ctx->md_ctx);
      // Restoring the inner state here is what lets a later null-key init be a mere change of
      // state.
      ctx->md_ctx = ctx->i_ctx;
      ctx->state = kFinished;
    }
  }
  mem_secure_zero(inner, sizeof(inner));
  // Reports 0 after a failed computation. The early returns above leave *out_len untouched.
  if (out_len != nullptr) *out_len = ok ? n : 0;
  return ok;
}

int hmac_set_precomputed_key_export(HmacCtx *ctx) {
  if (ctx == nullptr) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (ctx->methods != nullptr && ctx->methods->get_state == nullptr) {
    OZM_PUT_ERROR(HMAC, kHmacReasonNoStateExport);
    return 0;
  }
  // Only a context with no message bytes can be armed. Arming twice is harmless, but from then on
  // HMAC_Update refuses to run until the export is done or the context is keyed again.
  if (ctx->state != kKeyed && ctx->state != kExportArmed) {
    OZM_PUT_ERROR(HMAC, OZM_HMAC_R_NOT_CALLED_JUST_AFTER_INIT);
    return 0;
  }
  ctx->state = kExportArmed;
  return 1;
}

int hmac_get_precomputed_key(HmacCtx *ctx, uint8_t *out, size_t *out_len) {
  if (ctx == nullptr || ctx->methods == nullptr) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const HmacMethodEntry *m = ctx->methods;
  if (m->get_state == nullptr) {
    OZM_PUT_ERROR(HMAC, kHmacReasonNoStateExport);
    return 0;
  }
  if (ctx->state != kExportArmed) {
    OZM_PUT_ERROR(HMAC, OZM_HMAC_R_SET_PRECOMPUTED_KEY_EXPORT_NOT_CALLED);
    return 0;
  }
  if (out_len == nullptr) {
    OZM_PUT_ERROR(HMAC, OZM_HMAC_R_MISSING_PARAMETERS);
    return 0;
  }
  size_t needed = 2 * m->chaining_length;
  assert(needed <= OZM_HMAC_MAX_PRECOMPUTED_KEY_SIZE);
  // A size query leaves the context armed, so the caller can allocate and call again. SHA-256
  // needs 2 * 32 = 64 bytes, SHA-384 2 * 64 = 128.
  if (out == nullptr) {
    *out_len = needed;
    return 1;
  }
  if (*out_len < needed) {
    OZM_PUT_ERROR(HMAC, OZM_HMAC_R_BUFFER_TOO_SMALL);
    return 0;
  }
  *out_len = needed;
  uint64_t n_i = 0, n_o = 0;
  // Layout is the inner chaining value followed by the outer one, the order in which
  // hmac_init_from_precomputed_key reads them.
  int ok = m->get_state(&ctx->i_ctx, out, &n_i) &&
           m->get_state(&ctx->o_ctx, out + m->chaining_length, &n_o);
  uint64_t block_bits = 8 * static_cast<uint64_t>(digest_md_block_size(m->md));
  // The counts are in bits: a 64-byte block must show 512. Any other value means the chaining
  // values do not stand for the padded key alone, and the process stops.
  if (!ok || n_i != block_bits || n_o != block_bits) abort();  // one block absorbed
  // Export disarms the context. It can take a message at once, but another export needs arming
  // again.
  ctx->state = kKeyed;
  return 1;
}

int hmac_init_from_precomputed_key(HmacCtx *ctx, const uint8_t *key, size_t key_len,
                                   const DigestMethod *md) {
  if (rewind_is_enough(ctx, key, md)) return 1;
  if (!hmac_ctx_set_md(ctx, md)) return 0;
  const HmacMethodEntry *m = ctx->methods;
  if (m->init_from_state == nullptr) {
    OZM_PUT_ERROR(HMAC, kHmacReasonNoStateExport);
    return 0;
  }
  size_t block_size = digest_md_block_size(m->md);
  assert(block_size <= OZM_EVP_MAX_MD_BLOCK_SIZE);
  assert(2 * m->chaining_length <= OZM_HMAC_MAX_PRECOMPUTED_KEY_SIZE);
  // The length must match exactly; a mismatch returns 0 without queuing an error, and is tested
  // before the null key.
  if (key_len != 2 * m->chaining_length) return 0;
  if (key == nullptr) {
    OZM_PUT_ERROR(HMAC, OZM_HMAC_R_MISSING_PARAMETERS);
    return 0;
  }
  uint64_t block_bits = 8 * static_cast<uint64_t>(block_size);
  // The bit count tells each state that one block has gone before, so that final padding encodes
  // the true total length.
  if (!m->init_from_state(&ctx->i_ctx, key, block_bits) ||
      !m->init_from_state(&ctx->o_ctx, key + m->chaining_length, block_bits)) {
    hmac_ctx_cleanse(ctx);
    return 0;
  }
  ctx->md_ctx = ctx->i_ctx;
  ctx->state = kKeyed;
  return 1;
}

uint8_t *hmac_oneshot(const DigestMethod *md, const void *key, size_t key_len, const uint8_t *data,
                      size_t data_len, uint8_t *out, unsigned *out_len) {
  if (out == nullptr) return nullptr;
  HmacCtx ctx;
  hmac_ctx_zero(&ctx);
  int ok = hmac_init_ex(&ctx, key, key_len, md, nullptr) && HMAC_Update(&ctx, data, data_len) &&
           HMAC_Final(&ctx, out, out_len);
  hmac_ctx_cleanse(&ctx);
  if (!ok) {
    // A caller who ignores the null result finds zeros, not a partial or stale tag.
    if (md != nullptr) mem_secure_zero(out, EVP_MD_size(md));
    return nullptr;
  }
  return out;
}

uint8_t *hmac_oneshot_via_precomputed_key(const DigestMethod *md, const void *key, size_t key_len,
                                          const uint8_t *data, size_t data_len, uint8_t *out,
                                          unsigned *out_len) {
  HmacCtx ctx;
  hmac_ctx_zero(&ctx);
  uint8_t precomputed[OZM_HMAC_MAX_PRECOMPUTED_KEY_SIZE];
  size_t precomputed_len = sizeof(precomputed);
  // Exports the key states and loads them back into the same context before hashing, so the tag
  // equals that of hmac_oneshot. Digests without export support, such as the SHA-3 rows, fail at
  // the arming step.
  int ok = hmac_init_ex(&ctx, key, key_len, md, nullptr) && hmac_set_precomputed_key_export(&ctx) &&
           hmac_get_precomputed_key(&ctx, precomputed, &precomputed_len) &&
           hmac_init_from_precomputed_key(&ctx, precomputed, precomputed_len, md) &&
           HMAC_Update(&ctx, data, data_len) && HMAC_Final(&ctx, out, out_len);
  hmac_ctx_cleanse(&ctx);
  mem_secure_zero(precomputed, sizeof(precomputed));
  if (!ok) {
    if (md != nullptr) mem_secure_zero(out, EVP_MD_size(md));
    return nullptr;
  }
  return out;
}

}  // namespace ozm_lc
