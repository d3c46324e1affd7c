// AES-CCM as AEADs (AES-128 with 4-, 8- and 16-byte tags, 13-byte nonces)
// and as cipher records whose callers give the nonce, the length, the
// associated data and the message in separate calls.

#include <assert.h>
#include <string.h>

#include "fipsmodule/modes/internal.h"
#include "ozm_lc/aead.h"
#include "ozm_lc/cipher.h"
#include "ozm_lc/constant_time.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/nid.h"
#include "ozm_lc/thread.h"

namespace ozm_lc {

namespace {

// Lives inside the context's own state bytes, which is why its size is asserted below and why
// aead_ccm_cleanup has nothing to free.
struct AeadCcmState {
  AesKey ks;
  CcmParams params;
};
static_assert(sizeof(AeadCcmState) <= AEAD_STATE_SIZE, "the CCM state fits the context");

AeadCcmState *ccm_state(const AeadCtx *ctx) {
  return reinterpret_cast<AeadCcmState *>(ctx->state.bytes);
}

// M is the tag length and L the width in bytes of CCM's message length field. Nonce and length
// field share 15 bytes, so L = 2 gives the 13-byte nonce, and two bytes of length limit a message
// to 65535 bytes.
int aead_ccm_init(AeadCtx *ctx, const uint8_t *key, size_t key_len, size_t tag_len, uint32_t M,
                  uint32_t L) {
  assert(M == EVP_AEAD_max_overhead(ctx->aead));
  assert(M == EVP_AEAD_max_tag_len(ctx->aead));
  assert(15 - L == EVP_AEAD_nonce_length(ctx->aead));
  if (key_len != ctx->aead->key_len) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_BAD_KEY_LENGTH);
    return 0;
  }
  if (tag_len == 0) tag_len = M;
  // Each of these AEADs has one tag length: 0 selects it, and shorter values are refused just as
  // longer ones are.
  if (tag_len != M) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_TAG_TOO_LARGE);
    return 0;
  }
  AeadCcmState *st = ccm_state(ctx);
  BlockFunction block;
  Ctr32Function ctr = aes_ctr_set_key(&st->ks, nullptr, &block, key, key_len);
  ctx->tag_len = static_cast<uint8_t>(M);
  if (!ccm128_init(&st->params, block, ctr, M, L)) {
    OZM_PUT_ERROR(CIPHER, 68);
    return 0;
  }
  return 1;
}

int aead_ccm_init_m4(AeadCtx *ctx, const uint8_t *key, size_t key_len, size_t tag_len) {
  return aead_ccm_init(ctx, key, key_len, tag_len, 4, 2);
}
int aead_ccm_init_m8(AeadCtx *ctx, const uint8_t *key, size_t key_len, size_t tag_len) {
  return aead_ccm_init(ctx, key, key_len, tag_len, 8, 2);
}
int aead_ccm_init_m16(AeadCtx *ctx, const uint8_t *key, size_t key_len, size_t tag_len) {
  return aead_ccm_init(ctx, key, key_len, tag_len, 16, 2);
}

void aead_ccm_cleanup(AeadCtx *) {}

// The sizes are checked before ccm128_seal runs, so a call refused for its sizes writes no output,
// and *out_tag_len is set only on success.
int aead_ccm_seal_scatter(const AeadCtx *ctx, uint8_t *out, uint8_t *out_tag, size_t *out_tag_len,
                          size_t max_out_tag_len, const uint8_t *nonce, size_t nonce_len,
                          const uint8_t *in, size_t in_len, const uint8_t *, size_t,
                          const uint8_t *ad, size_t ad_len) {
  const AeadCcmState *st = ccm_state(ctx);
  if (in_len > ccm128_max_input(&st->params)) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_TOO_LARGE);
    return 0;
  }
  if (max_out_tag_len < ctx->tag_len) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_BUFFER_TOO_SMALL);
    return 0;
  }
  if (nonce_len != EVP_AEAD_nonce_length(ctx->aead)) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_INVALID_NONCE_SIZE);
    return 0;
  }
  if (!ccm128_seal(&st->params, &st->ks, out, out_tag, ctx->tag_len, nonce, nonce_len, in, in_len,
                   ad, ad_len)) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_TOO_LARGE);
    return 0;
  }
  *out_tag_len = ctx->tag_len;
  fips_indicator_aead_ccm_noop(ctx);
  return 1;
}

int aead_ccm_open_gather(const AeadCtx *ctx, uint8_t *out, const uint8_t *nonce, size_t nonce_len,
                         const uint8_t *in, size_t in_len, const uint8_t *in_tag, size_t in_tag_len,
                         const uint8_t *ad, size_t ad_len) {
  const AeadCcmState *st = ccm_state(ctx);
  if (in_len > ccm128_max_input(&st->params)) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_TOO_LARGE);
    return 0;
  }
  if (nonce_len != EVP_AEAD_nonce_length(ctx->aead)) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_INVALID_NONCE_SIZE);
    return 0;
  }
  // Has to precede the comparison below, which reads tag_len bytes from in_tag.
  if (in_tag_len != ctx->tag_len) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_BAD_DECRYPT);
    return 0;
  }
  assert(ctx->tag_len <= 16);
  uint8_t tag[16];
  // CCM authenticates the plaintext, so the data is decrypted into out before the tag can be
  // computed. The caller may use out only when 1 is returned.
  if (!ccm128_open(&st->params, &st->ks, out, tag, ctx->tag_len, nonce, nonce_len, in, in_len, ad,
                   ad_len)) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_TOO_LARGE);
    return 0;
  }
  // The comparison takes the same time wherever the tags differ; only its result is declassified
  // for the branch.
  if (constant_time_declassify_int(mem_const_time_compare(tag, in_tag, ctx->tag_len)) != 0) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_BAD_DECRYPT);
    return 0;
  }
  return 1;
}

AeadMethod g_ccm_aeads[3];
CryptoOnce g_ccm_aeads_once = CRYPTO_ONCE_INIT;

void build_ccm_aeads(void) {
  int (*inits[3])(AeadCtx *, const uint8_t *, size_t, size_t) = {aead_ccm_init_m4, aead_ccm_init_m8,
                                                                 aead_ccm_init_m16};
  const uint8_t tags[3] = {4, 8, 16};
  for (int i = 0; i < 3; i++) {
    AeadMethod *m = &g_ccm_aeads[i];
    memset(m, 0, sizeof(*m));
    m->key_len = 16;
    m->nonce_len = 13;
    m->overhead = tags[i];
    m->max_tag_len = tags[i];
    m->aead_id = static_cast<uint16_t>(25 + i);
    m->init = inits[i];
    m->cleanup = aead_ccm_cleanup;
    m->seal_scatter = aead_ccm_seal_scatter;
    m->open_gather = aead_ccm_open_gather;
  }
}

// The cipher form.

struct CipherCcmCtx {
  AesKey ks;
  CcmParams params;
  CcmState msg_state;
  // These flags enforce the order of calls: ccm_cipher needs a key and a nonce, then a declared
  // length, then a state started by the associated data or by the message itself. end_message
  // clears all but has_key, so the next message needs a new nonce and length but not a new key.
  uint8_t has_key, has_nonce, has_tag, has_length, state_ready;
  uint32_t L, M;
  size_t declared_len;
  uint8_t tag[16];
  uint8_t nonce[13];
};
constexpr unsigned kCcmPadding = 8;

// Skips 8 bytes when the storage isn't aligned to 16; kCcmPadding, counted in ctx_size, leaves
// room for that.
CipherCcmCtx *ccm_ctx(const CipherCtx *ctx) {
  assert(ctx->cipher->ctx_size == sizeof(CipherCcmCtx) + kCcmPadding);
  auto p = reinterpret_cast<uintptr_t>(ctx->cipher_data);
  assert(p % 8 == 0);
  if (p & 8) p += 8;
  return reinterpret_cast<CipherCcmCtx *>(p);
}

// An L of 2 to 8 means nonces of 13 down to 7 bytes, which keeps the copy in ccm_init_key within
// the 13-byte array.
int ccm_set_L(CipherCcmCtx *c, int L) {
  if (L < 2 || L > 8) return 0;
  c->L = static_cast<uint32_t>(L);
  return 1;
}

void end_message(CipherCcmCtx *c) {
  c->has_nonce = 0;
  c->has_tag = 0;
  c->has_length = 0;
  c->state_ready = 0;
}

// M and L are read here, so tag and nonce lengths have to be set through ccm_ctrl before the key
// and nonce are given.
int ccm_init_key(CipherCtx *ctx, const uint8_t *key, const uint8_t *iv, int) {
  CipherCcmCtx *c = ccm_ctx(ctx);
  if (key == nullptr && iv == nullptr) return 1;
  if (key != nullptr) {
    BlockFunction block;
    Ctr32Function ctr =
        aes_ctr_set_key(&c->ks, nullptr, &block, key, static_cast<size_t>(ctx->key_len));
    if (!ccm128_init(&c->params, block, ctr, c->M, c->L)) return 0;
    c->has_key = 1;
  }
  if (iv != nullptr) {
    if (!ccm128_init(&c->params, nullptr, nullptr, c->M, c->L)) return 0;
    memcpy(c->nonce, iv, 15 - c->L);
    c->has_nonce = 1;
  }
  return 1;
}

// The pointers choose the step: both null declares the message length, a null out passes
// associated data, and both set passes the message. A null in with out set does nothing and
// returns 0.
int ccm_cipher(CipherCtx *ctx, uint8_t *out, const uint8_t *in, size_t len) {
  CipherCcmCtx *c = ccm_ctx(ctx);
  if (in == nullptr && out != nullptr) return 0;
  if (!c->has_nonce || !c->has_key) return -1;
  if (out == nullptr && in == nullptr) {
    // CCM puts the message length into the first block it authenticates, so it must be known
    // before the data is processed.
    c->declared_len = len;
    c->has_length = 1;
    return static_cast<int>(len);
  }
  if (out == nullptr) {
    if (!c->has_length && len > 0) return -1;
    // Starts the state afresh with this data, so all associated data has to come in one call.
    if (!ccm128_init_state(&c->params, &c->msg_state, &c->ks, c->nonce, 15 - c->L, in, len,
                           c->declared_len))
      return -1;
    c->state_ready = 1;
    return static_cast<int>(len);
  }
  if (!ctx->encrypt && !c->has_tag) return -1;
  if (!c->has_length) return -1;
  if (!c->state_ready) {
    if (!ccm128_init_state(&c->params, &c->msg_state, &c->ks, c->nonce, 15 - c->L, nullptr, 0,
                           c->declared_len))
      return -1;
    c->state_ready = 1;
  }
  if (ctx->encrypt) {
    // The MAC comes before encryption because, with in and out the same buffer, the plaintext
    // would be gone afterwards. Decryption below reverses the order, since the plaintext is in out
    // only after ccm128_crypt.
    if (!ccm128_compute_mac(&c->params, &c->msg_state, &c->ks, c->tag, c->M, in, len) ||
        !ccm128_crypt(&c->params, &c->msg_state, &c->ks, out, in, len))
      return -1;
    c->has_tag = 1;
    return static_cast<int>(len);
  }
  uint8_t tag[16] = {0};
  if (!ccm128_crypt(&c->params, &c->msg_state, &c->ks, out, in, len) ||
      !ccm128_compute_mac(&c->params, &c->msg_state, &c->ks, tag, c->M, out, len) ||
      constant_time_declassify_int(mem_const_time_compare(tag, c->tag, c->M)) != 0) {
    // Wipes plaintext that failed authentication, so the caller can't go on to use it.
    mem_secure_zero(out, len);
    return -1;
  }
  end_message(c);
  return static_cast<int>(len);
}

int ccm_ctrl(CipherCtx *ctx, int type, int arg, void *ptr) {
  CipherCcmCtx *c = ccm_ctx(ctx);
  switch (type) {
    case OZM_CTRL_INIT:
      mem_secure_zero(c, sizeof(*c));
      // The defaults give a 7-byte nonce, 15 - 8, and a 14-byte tag; other sizes need the calls
      // below.
      c->L = 8;
      c->M = 14;
      return 1;
    case OZM_CTRL_COPY: {
      CipherCtx *out = static_cast<CipherCtx *>(ptr);
      // Copies record to record, since the two allocations may need different offsets in ccm_ctx.
      memcpy(ccm_ctx(out), c, sizeof(*c));
      return 1;
    }
    case OZM_CTRL_AEAD_SET_IVLEN:
      return ccm_set_L(c, 15 - arg);
    case OZM_CTRL_AEAD_GET_TAG:
      // arg must equal M, so a shortened tag isn't given out. Reading the tag also ends the
      // message, so it can be read only once.
      if (!ctx->encrypt || !c->has_tag || static_cast<uint32_t>(arg) != c->M) return 0;
      memcpy(ptr, c->tag, c->M);
      end_message(c);
      return 1;
    case OZM_CTRL_AEAD_SET_TAG:
      // Accepts the even lengths from 4 to 16. When encrypting, ptr must be null and the call sets
      // only M, because the tag itself is computed later.
      if ((arg & 1) != 0 || arg < 4 || arg > 16 || (ctx->encrypt && ptr != nullptr)) return 0;
      if (ptr != nullptr) {
        memcpy(c->tag, ptr, static_cast<size_t>(arg));
        c->has_tag = 1;
      }
      c->M = static_cast<uint32_t>(arg);
      return 1;
    case OZM_CTRL_CCM_SET_L:
      return ccm_set_L(c, arg);
    case OZM_CTRL_GET_IVLEN:
      *static_cast<int *>(ptr) = static_cast<int>(15 - c->L);
      return 1;
    default:
      return -1;
  }
}

CipherMethod g_ccm_records[3];
CryptoOnce g_ccm_records_once = CRYPTO_ONCE_INIT;

void build_ccm_records(void) {
  const int nids[3] = {OZM_NID_id_aes128_CCM, OZM_NID_id_aes192_CCM, OZM_NID_id_aes256_CCM};
  for (int i = 0; i < 3; i++) {
    // Key lengths come out as 16, 24 and 32. The context size must stay the same sum that ccm_ctx
    // asserts.
    g_ccm_records[i] = {nids[i],
                        1,
                        static_cast<unsigned>(16 + 8 * i),
                        13,
                        sizeof(CipherCcmCtx) + kCcmPadding,
                        OZM_CIPH_CCM_MODE | OZM_CIPH_ALWAYS_CALL_INIT | OZM_CIPH_CUSTOM_IV |
                            OZM_CIPH_CTRL_INIT | OZM_CIPH_FLAG_CUSTOM_CIPHER |
                            OZM_CIPH_FLAG_AEAD_CIPHER | OZM_CIPH_CUSTOM_COPY,
                        ccm_init_key,
                        ccm_cipher,
                        nullptr,
                        ccm_ctrl};
  }
}

const CipherMethod *ccm_record(int i) {
  thread_run_once(&g_ccm_records_once, build_ccm_records);
  return &g_ccm_records[i];
}

// Like ccm_record, fills its table once before handing out a pointer to static storage. The index
// follows the tag sizes: 0 for 4 bytes, 1 for 8 and 2 for 16.
const AeadMethod *ccm_aead(int i) {
  thread_run_once(&g_ccm_aeads_once, build_ccm_aeads);
  return &g_ccm_aeads[i];
}

}  // namespace

const AeadMethod *aead_aes_128_ccm_m4(void) {
  return ccm_aead(0);
}
const AeadMethod *aead_aes_128_ccm_m8(void) {
  return ccm_aead(1);
}
const AeadMethod *aead_aes_128_ccm_m16(void) {
  return ccm_aead(2);
}
const CipherMethod *evp_cipher_aes_128_ccm(void) {
  return ccm_record(0);
}
const CipherMethod *evp_cipher_aes_192_ccm(void) {
  return ccm_record(1);
}
const CipherMethod *evp_cipher_aes_256_ccm(void) {
  return ccm_record(2);
}

}  // namespace ozm_lc
