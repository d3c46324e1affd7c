// TLS P_hash, the single-step KDF and the SSH KDF.

#include <assert.h>
#include <stdlib.h>
#include <string.h>

#include "ozm_lc/constant_time.h"
#include "ozm_lc/hmac.h"
#include "ozm_lc/kdf.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/thread.h"

namespace ozm_lc {

// Derives key material from a secret in three ways: the TLS HMAC expansion, a counter-based
// one-step derivation and the SSH hash chain. The TLS expansion XORs its stream into the caller's
// buffer, so that buffer must be set beforehand, to zeros for a plain result. The one-step
// derivation pairs a state object, built in digest or HMAC form, with a table of two functions
// that sskdf_compute calls. State and table must be of the same form, and the state goes back to
// that form's own free function.
int tls1_p_hash(uint8_t *out, size_t out_len, const DigestMethod *md, const uint8_t *secret,
                size_t secret_len, const uint8_t *label, size_t label_len, const uint8_t *seed1,
                size_t seed1_len, const uint8_t *seed2, size_t seed2_len) {
  size_t chunk = EVP_MD_size(md);
  HmacCtx ctx_init, ctx, ctx_next;
  // All three contexts are zeroed before the first goto, because the cleanup at the end cleanses
  // them on every path, including those that never filled ctx_next.
  hmac_ctx_zero(&ctx_init);
  hmac_ctx_zero(&ctx);
  hmac_ctx_zero(&ctx_next);
  uint8_t a[OZM_EVP_MAX_MD_SIZE];
  unsigned a_len = 0;
  int ok = 0;

  auto absorb_seed = [&](HmacCtx *c) {
    return HMAC_Update(c, label, label_len) && HMAC_Update(c, seed1, seed1_len) &&
           HMAC_Update(c, seed2, seed2_len);
  };

  // The secret is keyed once; every later HMAC starts from a copy of ctx_init instead of repeating
  // the key setup.
  if (!hmac_init_ex(&ctx_init, secret, secret_len, md, nullptr)) goto end;
  hmac_ctx_copy_raw(&ctx, &ctx_init);
  // a now holds the first link of the chain, the HMAC of label and seeds.
  if (!absorb_seed(&ctx) || !HMAC_Final(&ctx, a, &a_len)) goto end;

  for (;;) {
    hmac_ctx_copy_raw(&ctx, &ctx_init);
    if (!HMAC_Update(&ctx, a, a_len)) goto end;
    // A state that has absorbed a serves twice: finished as it is, it gives the next a; with the
    // seed added, it gives the output block. The copy is made only when another pass follows, and
    // out_len == chunk counts as the last pass here and in the exit test below.
    if (chunk < out_len) hmac_ctx_copy_raw(&ctx_next, &ctx);
    uint8_t b[OZM_EVP_MAX_MD_SIZE];
    unsigned b_len = 0;
    if (!absorb_seed(&ctx) || !HMAC_Final(&ctx, b, &b_len)) goto end;
    if (b_len != chunk) abort();
    // With a 32-byte digest and 48 bytes wanted, the first pass takes 32 and the second 16.
    size_t todo = out_len < chunk ? out_len : chunk;
    for (size_t i = 0; i < todo; i++) out[i] ^= b[i];
    mem_secure_zero(b, sizeof(b));
    if (todo == out_len) {
      ok = 1;
      goto end;
    }
    out += todo;
    out_len -= todo;
    if (!HMAC_Final(&ctx_next, a, &a_len)) goto end;
  }

end:
  mem_secure_zero(a, sizeof(a));
  hmac_ctx_cleanse(&ctx_init);
  hmac_ctx_cleanse(&ctx);
  hmac_ctx_cleanse(&ctx_next);
  return ok;
}

// ---- single-step KDF -------------------------------------------------------

struct SskdfState {
  // Sets the block size for either form; each constructor fills in just one of the two contexts
  // below.
  const DigestMethod *md;
  DigestCtx *digest_ctx;  // digest form
  HmacCtx *hmac_ctx;      // HMAC form, keyed with the salt
};

namespace {

// Caps output, secret and info alike, and so keeps out_len + h - 1 in sskdf_compute from wrapping.
constexpr size_t kSskdfMax = size_t{1} << 30;

// The zero for a null state makes sskdf_compute fail before compute would dereference it.
size_t digest_output_size(const SskdfState *state) {
  return state == nullptr ? 0 : EVP_MD_size(state->md);
}

// One block is the hash of counter, secret and info, in that order. The length is compared after
// the digest is written, so out needs room for a full digest whatever out_len says.
int digest_compute(SskdfState *state, uint8_t *out, size_t out_len, const uint8_t counter[4],
                   const uint8_t *secret, size_t secret_len, const uint8_t *info, size_t info_len) {
  DigestCtx *ctx = state->digest_ctx;
  unsigned written = 0;
  if (!digest_ctx_reset(ctx) || !digest_init_ex(ctx, state->md, nullptr) ||
      !digest_update(ctx, counter, 4) || !digest_update(ctx, secret, secret_len) ||
      !digest_update(ctx, info, info_len) || !EVP_DigestFinal(ctx, out, &written)) {
    return 0;
  }
  return written == out_len;
}

size_t hmac_output_size(const SskdfState *state) {
  return state == nullptr ? 0 : EVP_MD_size(state->md);
}

// Here the secret is message data and the salt is the key.
int hmac_compute(SskdfState *state, uint8_t *out, size_t out_len, const uint8_t counter[4],
                 const uint8_t *secret, size_t secret_len, const uint8_t *info, size_t info_len) {
  HmacCtx *ctx = state->hmac_ctx;
  unsigned written = 0;
  // With neither key nor digest given, the context restarts under the salt set in
  // sskdf_hmac_ctx_new, so one state serves all blocks.
  if (!hmac_init_ex(ctx, nullptr, 0, nullptr, nullptr) || !HMAC_Update(ctx, counter, 4) ||
      !HMAC_Update(ctx, secret, secret_len) || !HMAC_Update(ctx, info, info_len) ||
      !HMAC_Final(ctx, out, &written)) {
    return 0;
  }
  return written == out_len;
}

// Filled in on first use, so read these only through the two accessors below, which run the
// builder once before handing out the address.
SskdfVariant g_digest_variant, g_hmac_variant;
CryptoOnce g_digest_variant_once = CRYPTO_ONCE_INIT, g_hmac_variant_once = CRYPTO_ONCE_INIT;

void build_digest_variant(void) {
  g_digest_variant = {digest_output_size, digest_compute};
}
void build_hmac_variant(void) {
  g_hmac_variant = {hmac_output_size, hmac_compute};
}

}  // namespace

const SskdfVariant *sskdf_digest_variant(void) {
  thread_run_once(&g_digest_variant_once, build_digest_variant);
  return &g_digest_variant;
}

const SskdfVariant *sskdf_hmac_variant(void) {
  thread_run_once(&g_hmac_variant_once, build_hmac_variant);
  return &g_hmac_variant;
}

// *state must be null on entry, so a live state is not overwritten and leaked. It is assigned only
// after every allocation has succeeded.
int sskdf_digest_ctx_new(SskdfState **state, const DigestMethod *md) {
  if (state == nullptr || *state != nullptr || md == nullptr) return 0;
  SskdfState *st = static_cast<SskdfState *>(mem_zalloc(sizeof(SskdfState)));
  if (st == nullptr) return 0;
  st->md = md;
  st->digest_ctx = digest_ctx_new();
  if (st->digest_ctx == nullptr) {
    mem_free(st);
    return 0;
  }
  *state = st;
  return 1;
}

// Clears the caller's pointer, which makes a second call do nothing.
void sskdf_digest_ctx_free(SskdfState **state) {
  if (state == nullptr || *state == nullptr) return;
  digest_ctx_free((*state)->digest_ctx);
  mem_free(*state);
  *state = nullptr;
}

int sskdf_hmac_ctx_new(SskdfState **state, const DigestMethod *md, const uint8_t *salt,
                       size_t salt_len) {
  if (state == nullptr || *state != nullptr || md == nullptr) return 0;
  SskdfState *st = static_cast<SskdfState *>(mem_zalloc(sizeof(SskdfState)));
  if (st == nullptr) return 0;
  st->md = md;
  st->hmac_ctx = hmac_ctx_new();
  // An absent salt is the empty key (which equals an all-zero block).
  if (st->hmac_ctx == nullptr ||
      !hmac_init_ex(st->hmac_ctx, salt_len == 0 ? nullptr : salt, salt_len, md, nullptr)) {
    hmac_ctx_free(st->hmac_ctx);
    mem_free(st);
    return 0;
  }
  *state = st;
  return 1;
}

void sskdf_hmac_ctx_free(SskdfState **state) {
  if (state == nullptr || *state == nullptr) return;
  hmac_ctx_free((*state)->hmac_ctx);
  mem_free(*state);
  *state = nullptr;
}

// Concatenates the blocks for counters 1, 2, 3 and so on until out is full. The state is taken by
// address only to match the constructors; it is neither replaced nor freed here.
int sskdf_compute(const SskdfVariant *variant, SskdfState **state, uint8_t *out, size_t out_len,
                  const uint8_t *secret, size_t secret_len, const uint8_t *info, size_t info_len) {
  if (variant == nullptr || state == nullptr) return 0;
  uint8_t block[OZM_EVP_MAX_MD_SIZE];
  int ok = 0;
  size_t h = 0;
  size_t n = 0;
  if (out == nullptr || out_len < 1 || out_len > kSskdfMax || secret == nullptr || secret_len < 1 ||
      secret_len > kSskdfMax || info_len > kSskdfMax || (info == nullptr && info_len != 0)) {
    goto end;
  }
  h = variant->output_size(*state);
  if (h < 1 || h > OZM_EVP_MAX_MD_SIZE) goto end;
  // Rounds up to whole blocks: 48 bytes with h = 32 gives 79 / 32 = 2.
  n = (out_len + h - 1) / h;
  if (n > 0xFFFFFFFFu) goto end;
  {
    // The inner scope ends before the label, since a goto may not jump past an initialised
    // variable that is still in scope there.
    size_t done = 0;
    for (uint32_t i = 1; i <= n; i++) {
      uint8_t counter[4];
      store_u32_be(counter, i);
      if (!variant->compute(*state, block, h, counter, secret, secret_len, info, info_len)) {
        goto end;
      }
      // Blocks are computed whole in the local buffer, and the last one is cut to what is left.
      size_t todo = out_len - done < h ? out_len - done : h;
      memcpy(out + done, block, todo);
      done += todo;
    }
  }
  ok = 1;

end:
  mem_secure_zero(block, sizeof(block));
  // Rejected arguments arrive here too, so a non-null out must really have out_len writable bytes
  // even when the call is refused.
  if (!ok && out != nullptr) mem_secure_zero(out, out_len);
  return ok;
}

// ---- SSH KDF ---------------------------------------------------------------

int sshkdf(const DigestMethod *md, const uint8_t *key, size_t key_len, const uint8_t *hash,
           size_t hash_len, const uint8_t *session_id, size_t session_id_len, char type,
           uint8_t *out, size_t out_len) {
  if (md == nullptr || key == nullptr || key_len == 0 || hash == nullptr || hash_len == 0 ||
      session_id == nullptr || session_id_len == 0 || type < 'A' || type > 'F') {
    return 0;
  }
  DigestCtx *ctx = digest_ctx_new();
  if (ctx == nullptr) return 0;
  uint8_t block[OZM_EVP_MAX_MD_SIZE];
  unsigned block_len = 0;
  const uint8_t type_byte = static_cast<uint8_t>(type);
  int ok = 0;
  size_t produced = 0;

  // Only this first block takes in the type letter and session_id. The letter is what separates
  // keys derived from the same key, hash and session.
  if (!digest_init_ex(ctx, md, nullptr) || !digest_update(ctx, key, key_len) ||
      !digest_update(ctx, hash, hash_len) || !digest_update(ctx, &type_byte, 1) ||
      !digest_update(ctx, session_id, session_id_len) || !digest_final_ex(ctx, block, &block_len)) {
    goto end;
  }
  // An output shorter than one digest is a prefix of the first block. An exact fit goes on to the
  // full copy below and skips the loop.
  if (out_len < block_len) {
    memcpy_safe(out, block, out_len);
    ok = 1;
    goto end;
  }
  memcpy(out, block, block_len);
  produced = block_len;
  while (produced < out_len) {
    // Later blocks hash key, hash and all output so far, read straight from out. produced is a
    // whole number of digests here, because a shortened copy ends the loop.
    if (!digest_init_ex(ctx, md, nullptr) || !digest_update(ctx, key, key_len) ||
        !digest_update(ctx, hash, hash_len) || !digest_update(ctx, out, produced) ||
        !digest_final_ex(ctx, block, &block_len)) {
      goto end;
    }
    size_t todo = out_len - produced < block_len ? out_len - produced : block_len;
    memcpy(out + produced, block, todo);
    produced += todo;
  }
  ok = 1;

end:
  digest_ctx_free(ctx);
  mem_secure_zero(block, sizeof(block));
  return ok;
}

}  // namespace ozm_lc
