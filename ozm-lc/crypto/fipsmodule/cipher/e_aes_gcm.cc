// The AES-GCM methods: plain, random nonce, and the TLS 1.2 and 1.3 record
// forms, over one key set-up and one seal and open core.

#include <string.h>

#include "fipsmodule/aes/internal.h"
#include "fipsmodule/modes/gcm.h"
#include "ozm_lc/aead.h"
#include "ozm_lc/constant_time.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/rand.h"
#include "ozm_lc/thread.h"

namespace ozm_lc {

namespace {

// Builds AEAD method tables that differ in key size and in how they treat the nonce. A getter
// fills its table once, and the table's init expands the key into an AesGcmAeadState inside the
// caller's context. Seals and opens in all forms end in seal_impl and open_impl, which take nonce
// and tag length as arguments and keep nothing between calls. The TLS forms add a record counter
// to that state, which their seals advance before encrypting, so init must run first. Opening does
// not consult the counter.
constexpr size_t kNonceLen = 12;

// The plain and random-nonce inits set the first three fields only; the other three have meaning
// just in the TLS forms.
struct AesGcmAeadState {
  AesKey ks;
  GcmKey gcm_key;
  // Returned by aes_ctr_set_key when it fills ks, so the two belong together and are passed as a
  // pair.
  Ctr32Function ctr;
  // Lowest record counter a TLS seal still accepts: 0 after init, then one more than the last
  // counter taken.
  uint64_t min_next_nonce;
  // TLS 1.3 only: the mask XORed out of a nonce to recover the sequence number. It holds nothing
  // useful while first_seal is 1.
  uint64_t nonce_mask;
  uint8_t first_seal;
};
// The state is built in place in the context's byte buffer, so a field that no longer fits must
// stop the build here.
static_assert(sizeof(AesGcmAeadState) <= AEAD_STATE_SIZE, "AES-GCM state fits the context");
static_assert(alignof(AesGcmAeadState) <= 16, "the context's state is 16-byte aligned");

// Gives write access even through a const context, because the TLS seals and the deserializer take
// one and still update the counter fields. Nothing here locks, so calls that seal on one TLS
// context must not overlap.
AesGcmAeadState *gcm_state(const AeadCtx *ctx) {
  return reinterpret_cast<AesGcmAeadState *>(ctx->state.bytes);
}

// Most significant byte first: 00 00 00 00 00 00 01 02 gives 258. Eight bytes are read, so callers
// check for a 12-byte nonce before passing nonce + 4.
uint64_t load_be64(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) v = (v << 8) | p[i];
  return v;
}

// Checks both lengths, then fills ks, gcm_key and ctr. The effective tag length is handed back
// because the state has no field for it. A refused length leaves the state and out_tag_len as they
// were.
int init_key(AesGcmAeadState *st, size_t *out_tag_len, const uint8_t *key, size_t key_len,
             size_t tag_len) {
  if (key_len == 16 || key_len == 32) fips_indicator_ctr_keysize_noop(key_len);
  if (key_len != 16 && key_len != 24 && key_len != 32) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_BAD_KEY_LENGTH);
    return 0;
  }
  // A request of 0 means the full 16 bytes. The cap that follows also matters to open_impl, whose
  // local tag buffer holds 16.
  if (tag_len == 0) tag_len = 16;
  if (tag_len > 16) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_TAG_TOO_LARGE);
    return 0;
  }
  st->ctr = aes_ctr_set_key(&st->ks, &st->gcm_key, nullptr, key, key_len);
  *out_tag_len = tag_len;
  return 1;
}

// Encrypts extra_in to the front of out_tag as a continuation of the same message and puts the tag
// behind it. With 5 extra bytes and a 16-byte tag, the tag starts at offset 5 and out_tag_len
// becomes 21. On failure out_tag_len is not set.
int seal_impl(const AesGcmAeadState *st, uint8_t *out, uint8_t *out_tag, size_t *out_tag_len,
              size_t max_out_tag_len, const uint8_t *nonce, size_t nonce_len, const uint8_t *in,
              size_t in_len, const uint8_t *extra_in, size_t extra_in_len, const uint8_t *ad,
              size_t ad_len, size_t tag_len) {
  // True only when the unsigned sum wrapped. It has to precede the space check, or a huge
  // extra_in_len could look small enough to fit.
  if (extra_in_len + tag_len < tag_len) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_TOO_LARGE);
    return 0;
  }
  if (max_out_tag_len < extra_in_len + tag_len) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_BUFFER_TOO_SMALL);
    return 0;
  }
  if (nonce_len == 0) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_INVALID_NONCE_SIZE);
    return 0;
  }
  // The message reads the stored key in place: its hash tables are neither
  // copied nor wiped per message. gcm_message_setiv sets every field but the
  // keystream, which is written before it is read; the state's key stream,
  // tag mask and hash are what is wiped.
  GcmMessage gcm;
  memset(gcm.keystream, 0, sizeof(gcm.keystream));
  gcm_message_setiv(&gcm, &st->gcm_key, &st->ks, nonce, nonce_len);
  // Additional data must be hashed before any ciphertext, and the chain stops at the first step
  // that refuses. Both encrypt calls share one gcm object, so the second carries on where the
  // first ended.
  int ok = (ad_len == 0 || gcm_message_aad(&gcm, &st->gcm_key, ad, ad_len)) &&
           gcm_message_encrypt_ctr32(&gcm, &st->gcm_key, &st->ks, in, out, in_len, st->ctr) &&
           (extra_in_len == 0 || gcm_message_encrypt_ctr32(&gcm, &st->gcm_key, &st->ks, extra_in,
                                                           out_tag, extra_in_len, st->ctr));
  if (ok) {
    gcm_message_tag(&gcm, &st->gcm_key, out_tag + extra_in_len, tag_len);
    *out_tag_len = extra_in_len + tag_len;
  }
  // Reached on failure as well, which is why the steps above record ok instead of returning.
  mem_secure_zero(&gcm, sizeof(gcm));
  return ok;
}

// Decrypts into out first and compares tags afterwards, so after a return of 0 whatever out holds
// is unauthenticated and must not be used.
int open_impl(const AesGcmAeadState *st, uint8_t *out, const uint8_t *nonce, size_t nonce_len,
              const uint8_t *in, size_t in_len, const uint8_t *in_tag, size_t in_tag_len,
              const uint8_t *ad, size_t ad_len, size_t tag_len) {
  if (nonce_len == 0) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_INVALID_NONCE_SIZE);
    return 0;
  }
  // The match must be exact: a shortened tag is refused, and the comparison below can then read
  // tag_len bytes from in_tag.
  if (in_tag_len != tag_len) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_BAD_DECRYPT);
    return 0;
  }
  // As in seal_impl, the message reads the stored key in place.
  GcmMessage gcm;
  memset(gcm.keystream, 0, sizeof(gcm.keystream));
  gcm_message_setiv(&gcm, &st->gcm_key, &st->ks, nonce, nonce_len);
  uint8_t tag[16];
  int ok = gcm_message_aad(&gcm, &st->gcm_key, ad, ad_len) &&
           gcm_message_decrypt_ctr32(&gcm, &st->gcm_key, &st->ks, in, out, in_len, st->ctr);
  if (ok) {
    gcm_message_tag(&gcm, &st->gcm_key, tag, tag_len);
    // Whether the tag matched is public; the tag itself is not.
    if (constant_time_declassify_int(mem_const_time_compare(tag, in_tag, tag_len)) != 0) {
      OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_BAD_DECRYPT);
      ok = 0;
    }
  }
  mem_secure_zero(&gcm, sizeof(gcm));
  mem_secure_zero(tag, sizeof(tag));
  return ok;
}

int aead_aes_gcm_init(AeadCtx *ctx, const uint8_t *key, size_t key_len, size_t requested) {
  size_t tag_len;
  if (!init_key(gcm_state(ctx), &tag_len, key, key_len, requested)) return 0;
  // The narrowing loses nothing, since init_key yields at most 16.
  ctx->tag_len = static_cast<uint8_t>(tag_len);
  return 1;
}

void aead_noop_cleanup(AeadCtx *ctx) {
  (void)ctx;
}

int aead_aes_gcm_seal_scatter(const AeadCtx *ctx, uint8_t *out, uint8_t *out_tag,
                              size_t *out_tag_len, size_t max_out_tag_len, const uint8_t *nonce,
                              size_t nonce_len, const uint8_t *in, size_t in_len,
                              const uint8_t *extra_in, size_t extra_in_len, const uint8_t *ad,
                              size_t ad_len) {
  return seal_impl(gcm_state(ctx), out, out_tag, out_tag_len, max_out_tag_len, nonce, nonce_len, in,
                   in_len, extra_in, extra_in_len, ad, ad_len, ctx->tag_len);
}

// Serves both TLS forms too. It takes the nonce as given, so records may be opened in any order.
int aead_aes_gcm_open_gather(const AeadCtx *ctx, uint8_t *out, const uint8_t *nonce,
                             size_t nonce_len, const uint8_t *in, size_t in_len,
                             const uint8_t *in_tag, size_t in_tag_len, const uint8_t *ad,
                             size_t ad_len) {
  if (!open_impl(gcm_state(ctx), out, nonce, nonce_len, in, in_len, in_tag, in_tag_len, ad, ad_len,
                 ctx->tag_len)) {
    return 0;
  }
  fips_indicator_aead_gcm_noop(ctx);
  return 1;
}

// The tag length callers see includes the 12 nonce bytes, which are taken off for key set-up and
// added back after it. A request of 24 becomes a 12-byte GCM tag and is stored as 24; a request of
// 0 gives 16 and is stored as 28.
int aead_aes_gcm_randnonce_init(AeadCtx *ctx, const uint8_t *key, size_t key_len,
                                size_t requested) {
  // Zero skips the subtraction so that it still reaches init_key as the default instead of
  // wrapping.
  if (requested != 0) {
    if (requested < kNonceLen) {
      OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_BUFFER_TOO_SMALL);
      return 0;
    }
    requested -= kNonceLen;
  }
  if (!aead_aes_gcm_init(ctx, key, key_len, requested)) return 0;
  ctx->tag_len = static_cast<uint8_t>(ctx->tag_len + kNonceLen);
  return 1;
}

// Draws a nonce for the message and appends it behind the tag, where the matching open looks for
// it. With 5 extra bytes and a full tag, out_tag receives 5 + 16 + 12 = 33 bytes.
int aead_aes_gcm_randnonce_seal(const AeadCtx *ctx, uint8_t *out, uint8_t *out_tag,
                                size_t *out_tag_len, size_t max_out_tag_len,
                                const uint8_t *external_nonce, size_t external_nonce_len,
                                const uint8_t *in, size_t in_len, const uint8_t *extra_in,
                                size_t extra_in_len, const uint8_t *ad, size_t ad_len) {
  (void)external_nonce;
  if (external_nonce_len != 0) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_INVALID_NONCE_SIZE);
    return 0;
  }
  // Guards the subtraction in the seal_impl call, which is told only of the space left once the
  // nonce is reserved; the final memcpy then fits.
  if (max_out_tag_len < kNonceLen) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_BUFFER_TOO_SMALL);
    return 0;
  }
  uint8_t nonce[kNonceLen];
  fips_indicator_lock();
  rand_fill_bytes(nonce, sizeof(nonce));
  fips_indicator_unlock();
  size_t tag_len;
  if (!seal_impl(gcm_state(ctx), out, out_tag, &tag_len, max_out_tag_len - kNonceLen, nonce,
                 sizeof(nonce), in, in_len, extra_in, extra_in_len, ad, ad_len,
                 ctx->tag_len - kNonceLen)) {
    return 0;
  }
  memcpy(out_tag + tag_len, nonce, sizeof(nonce));
  *out_tag_len = tag_len + sizeof(nonce);
  return 1;
}

int aead_aes_gcm_randnonce_open(const AeadCtx *ctx, uint8_t *out, const uint8_t *external_nonce,
                                size_t external_nonce_len, const uint8_t *in, size_t in_len,
                                const uint8_t *in_tag, size_t in_tag_len, const uint8_t *ad,
                                size_t ad_len) {
  (void)external_nonce;
  if (external_nonce_len != 0) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_INVALID_NONCE_SIZE);
    return 0;
  }
  // Guards the arithmetic below, which would otherwise point before in_tag. A 28-byte input splits
  // into a 16-byte tag and the nonce at offset 16.
  if (in_tag_len < kNonceLen) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_BAD_DECRYPT);
    return 0;
  }
  const uint8_t *nonce = in_tag + in_tag_len - kNonceLen;
  return open_impl(gcm_state(ctx), out, nonce, kNonceLen, in, in_len, in_tag,
                   in_tag_len - kNonceLen, ad, ad_len, ctx->tag_len - kNonceLen);
}

// Restarts the counter at 0, so running it again on a context calls for a new key.
int aead_aes_gcm_tls12_init(AeadCtx *ctx, const uint8_t *key, size_t key_len, size_t requested) {
  gcm_state(ctx)->min_next_nonce = 0;
  return aead_aes_gcm_init(ctx, key, key_len, requested);
}

// The record counter |n| must exceed every counter sealed before.
int take_counter(AesGcmAeadState *st, uint64_t n) {
  // All ones is refused because n + 1 would wrap to 0 and make old counters acceptable again. Gaps
  // are allowed: after 5 the minimum is 6, so 5 is refused, while 9 passes and moves it to 10.
  if (n == ~uint64_t{0} || n < st->min_next_nonce) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_INVALID_NONCE);
    return 0;
  }
  // Taken before sealing: a seal that then fails still uses it up.
  st->min_next_nonce = n + 1;
  return 1;
}

int aead_aes_gcm_tls12_seal(const AeadCtx *ctx, uint8_t *out, uint8_t *out_tag, size_t *out_tag_len,
                            size_t max_out_tag_len, const uint8_t *nonce, size_t nonce_len,
                            const uint8_t *in, size_t in_len, const uint8_t *extra_in,
                            size_t extra_in_len, const uint8_t *ad, size_t ad_len) {
  if (nonce_len != kNonceLen) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_UNSUPPORTED_NONCE_SIZE);
    return 0;
  }
  // The last eight nonce bytes are the counter itself; the first four go through unchecked.
  if (!take_counter(gcm_state(ctx), load_be64(nonce + 4))) return 0;
  if (!aead_aes_gcm_seal_scatter(ctx, out, out_tag, out_tag_len, max_out_tag_len, nonce, nonce_len,
                                 in, in_len, extra_in, extra_in_len, ad, ad_len)) {
    return 0;
  }
  fips_indicator_aead_gcm_noop(ctx);
  return 1;
}

int aead_aes_gcm_tls13_init(AeadCtx *ctx, const uint8_t *key, size_t key_len, size_t requested) {
  AesGcmAeadState *st = gcm_state(ctx);
  st->min_next_nonce = 0;
  // The mask is learned from the first seal, so record 0 must be sealed first unless saved state
  // is loaded after this init.
  st->first_seal = 1;
  return aead_aes_gcm_init(ctx, key, key_len, requested);
}

int aead_aes_gcm_tls13_seal(const AeadCtx *ctx, uint8_t *out, uint8_t *out_tag, size_t *out_tag_len,
                            size_t max_out_tag_len, const uint8_t *nonce, size_t nonce_len,
                            const uint8_t *in, size_t in_len, const uint8_t *extra_in,
                            size_t extra_in_len, const uint8_t *ad, size_t ad_len) {
  AesGcmAeadState *st = gcm_state(ctx);
  if (nonce_len != kNonceLen) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_UNSUPPORTED_NONCE_SIZE);
    return 0;
  }
  uint64_t n = load_be64(nonce + 4);
  // The first record carries sequence number 0, so its counter field is the
  // static IV's own: every later one is XORed with it.
  if (st->first_seal) {
    st->nonce_mask = n;
    st->first_seal = 0;
  }
  // The XOR takes the IV back out. If the first nonce ends in A5, that becomes the mask and the
  // counter is 0; the next nonce ends in A4, and A4 ^ A5 gives 1.
  if (!take_counter(st, n ^ st->nonce_mask)) return 0;
  if (!aead_aes_gcm_seal_scatter(ctx, out, out_tag, out_tag_len, max_out_tag_len, nonce, nonce_len,
                                 in, in_len, extra_in, extra_in_len, ad, ad_len)) {
    return 0;
  }
  fips_indicator_aead_gcm_noop(ctx);
  return 1;
}

// Writes a version of 1, the counter, the mask and the first-seal flag. The key is left out, so
// the receiving context must be initialised with the same one.
int aead_aes_gcm_tls13_serialize(const AeadCtx *ctx, CBB *cbb) {
  const AesGcmAeadState *st = gcm_state(ctx);
  CBB seq;
  if (!cbb_open_asn1(cbb, &seq, CBS_ASN1_SEQUENCE) || !cbb_append_asn1_uint64(&seq, 1) ||
      !cbb_append_asn1_uint64(&seq, st->min_next_nonce) ||
      !cbb_append_asn1_uint64(&seq, st->nonce_mask) ||
      !cbb_append_asn1_bool(&seq, st->first_seal ? 1 : 0) || !cbb_flush(cbb)) {
    OZM_PUT_ERROR(CIPHER, OZM_ERR_R_MALLOC_FAILURE);
    return 0;
  }
  return 1;
}

// Must run after init, which would otherwise reset the restored counter. Fields are read in the
// order the serializer wrote them.
int aead_aes_gcm_tls13_deserialize(const AeadCtx *ctx, CBS *cbs) {
  AesGcmAeadState *st = gcm_state(ctx);
  CBS seq;
  uint64_t version, value;
  int first;
  if (!cbs_read_asn1(cbs, &seq, CBS_ASN1_SEQUENCE) || !cbs_read_asn1_uint64(&seq, &version) ||
      version != 1) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_SERIALIZATION_INVALID_EVP_AEAD_CTX);
    return 0;
  }
  if (!cbs_read_asn1_uint64(&seq, &value)) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_SERIALIZATION_INVALID_EVP_AEAD_CTX);
    return 0;
  }
  st->min_next_nonce = value;
  if (!cbs_read_asn1_uint64(&seq, &value)) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_SERIALIZATION_INVALID_EVP_AEAD_CTX);
    return 0;
  }
  st->nonce_mask = value;
  if (!cbs_read_asn1_bool(&seq, &first)) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_SERIALIZATION_INVALID_EVP_AEAD_CTX);
    return 0;
  }
  st->first_seal = first ? 1 : 0;
  return 1;
}

enum Form { kPlain, kRandNonce, kTls12, kTls13 };

void build(AeadMethod *m, uint8_t key_len, uint16_t id, Form form) {
  // Zeroing leaves the two state hooks null in the forms that do not set them, which is all but
  // TLS 1.3.
  memset(m, 0, sizeof(*m));
  m->key_len = key_len;
  m->nonce_len = form == kRandNonce ? 0 : kNonceLen;
  // The random-nonce form ships its nonce with the tag, hence 16 + 12 = 28 bytes of growth.
  m->overhead = form == kRandNonce ? 16 + kNonceLen : 16;
  m->max_tag_len = m->overhead;
  m->aead_id = id;
  m->seal_scatter_supports_extra_in = 1;
  m->cleanup = aead_noop_cleanup;
  m->open_gather = form == kRandNonce ? aead_aes_gcm_randnonce_open : aead_aes_gcm_open_gather;
  switch (form) {
    case kPlain:
      m->init = aead_aes_gcm_init;
      m->seal_scatter = aead_aes_gcm_seal_scatter;
      break;
    case kRandNonce:
      m->init = aead_aes_gcm_randnonce_init;
      m->seal_scatter = aead_aes_gcm_randnonce_seal;
      break;
    case kTls12:
      m->init = aead_aes_gcm_tls12_init;
      m->seal_scatter = aead_aes_gcm_tls12_seal;
      break;
    case kTls13:
      m->init = aead_aes_gcm_tls13_init;
      m->seal_scatter = aead_aes_gcm_tls13_seal;
      m->serialize_state = aead_aes_gcm_tls13_serialize;
      m->deserialize_state = aead_aes_gcm_tls13_deserialize;
      break;
  }
}

// Each use defines a table, its once flag and a builder without parameters, the shape handed to
// thread_run_once.
#define OZM_LC_GCM_METHOD(getter, key_len, id, form) \
  AeadMethod g_##getter;                             \
  CryptoOnce g_##getter##_once = CRYPTO_ONCE_INIT;   \
  void build_##getter(void) {                        \
    build(&g_##getter, key_len, id, form);           \
  }

// After the name come the key length in bytes and the method id; in this first row both are 16.
OZM_LC_GCM_METHOD(aes_128_gcm, 16, 16, kPlain)
OZM_LC_GCM_METHOD(aes_192_gcm, 24, 17, kPlain)
OZM_LC_GCM_METHOD(aes_256_gcm, 32, 18, kPlain)
OZM_LC_GCM_METHOD(aes_128_gcm_randnonce, 16, 19, kRandNonce)
OZM_LC_GCM_METHOD(aes_256_gcm_randnonce, 32, 20, kRandNonce)
OZM_LC_GCM_METHOD(aes_128_gcm_tls12, 16, 21, kTls12)
OZM_LC_GCM_METHOD(aes_256_gcm_tls12, 32, 22, kTls12)
OZM_LC_GCM_METHOD(aes_128_gcm_tls13, 16, 23, kTls13)
OZM_LC_GCM_METHOD(aes_256_gcm_tls13, 32, 24, kTls13)

#undef OZM_LC_GCM_METHOD

}  // namespace

// Used outside the unnamed namespace, so the getters can be linked from elsewhere while the tables
// stay private. Every call returns the same static table, which callers must not free.
#define OZM_LC_GCM_GETTER(getter)                        \
  const AeadMethod *aead_##getter(void) {                \
    thread_run_once(&g_##getter##_once, build_##getter); \
    return &g_##getter;                                  \
  }

OZM_LC_GCM_GETTER(aes_128_gcm)
OZM_LC_GCM_GETTER(aes_192_gcm)
OZM_LC_GCM_GETTER(aes_256_gcm)
OZM_LC_GCM_GETTER(aes_128_gcm_randnonce)
OZM_LC_GCM_GETTER(aes_256_gcm_randnonce)
OZM_LC_GCM_GETTER(aes_128_gcm_tls12)
OZM_LC_GCM_GETTER(aes_256_gcm_tls12)
OZM_LC_GCM_GETTER(aes_128_gcm_tls13)
OZM_LC_GCM_GETTER(aes_256_gcm_tls13)

#undef OZM_LC_GCM_GETTER

int aes_gcm_hw_available(void) {
  // AES instructions alone are not enough: the hash half of GCM relies on the carry-less multiply
  // that PCLMULQDQ provides.
  return aes_hw_capable() && cpu_has_fxsr() && cpu_has_pclmulqdq();
}

}  // namespace ozm_lc
