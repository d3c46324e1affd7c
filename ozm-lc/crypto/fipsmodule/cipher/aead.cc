// The AEAD interface: argument checks before any method runs, zeroed
// outputs on every failure, and the saved-state format.

#include <string.h>

#include "ozm_lc/aead.h"
#include "ozm_lc/constant_time.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

// Two buffers may be disjoint or start at the same address. A partial overlap is refused, because
// output written at one offset could overwrite input not yet read.
int buffers_alias_ok(const uint8_t *a, size_t a_len, const uint8_t *b, size_t b_len) {
  return !buffers_alias(a, a_len, b, b_len) || a == b;
}

// The null aead this leaves makes aead_ctx_cleanup do nothing, so a zeroed context can be cleaned
// up before any init.
void aead_ctx_zero(AeadCtx *ctx) {
  memset(ctx, 0, sizeof(*ctx));
}

// Allocates and initializes in one step. A failed init frees the memory at once, so the caller
// gets either a ready context, to be released with aead_ctx_free, or null.
AeadCtx *aead_ctx_new(const AeadMethod *aead, const uint8_t *key, size_t key_len, size_t tag_len) {
  AeadCtx *ctx = static_cast<AeadCtx *>(mem_zalloc(sizeof(AeadCtx)));
  if (ctx == nullptr) return nullptr;
  if (!EVP_AEAD_CTX_init(ctx, aead, key, key_len, tag_len, nullptr)) {
    mem_free(ctx);
    return nullptr;
  }
  return ctx;
}

void aead_ctx_free(AeadCtx *ctx) {
  if (ctx == nullptr) return;
  aead_ctx_cleanup(ctx);
  mem_free(ctx);
}

// Serves methods that work in both directions. One without a plain init hook needs to know whether
// it will seal or open, and has to go through aead_ctx_init_with_direction instead.
int EVP_AEAD_CTX_init(AeadCtx *ctx, const AeadMethod *aead, const uint8_t *key, size_t key_len,
                      size_t tag_len, void *unused) {
  (void)unused;
  if (aead->init == nullptr) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_NO_DIRECTION_SET);
    ctx->aead = nullptr;
    return 0;
  }
  return aead_ctx_init_with_direction(ctx, aead, key, key_len, tag_len, 0);
}

int aead_ctx_init_with_direction(AeadCtx *ctx, const AeadMethod *aead, const uint8_t *key,
                                 size_t key_len, size_t tag_len, int direction) {
  // The key must have exactly the method's length; tag_len is passed on for the method's own init
  // to judge.
  if (key_len != aead->key_len) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_UNSUPPORTED_KEY_SIZE);
    ctx->aead = nullptr;
    return 0;
  }
  ctx->aead = aead;
  // The plain hook takes precedence, and direction is ignored when it exists.
  int ok = aead->init != nullptr ? aead->init(ctx, key, key_len, tag_len)
                                 : aead->init_with_direction(ctx, key, key_len, tag_len, direction);
  // With aead null, a later aead_ctx_cleanup skips the method's cleanup hook, so an init hook that
  // fails must release whatever it had acquired.
  if (!ok) ctx->aead = nullptr;
  return ok;
}

void aead_ctx_cleanup(AeadCtx *ctx) {
  // A null aead marks a context that was never set up or is already cleaned, which makes repeated
  // calls harmless.
  if (ctx->aead == nullptr) return;
  ctx->aead->cleanup(ctx);
  ctx->aead = nullptr;
  // The key schedule must not outlive the context's use.
  mem_secure_zero(&ctx->state, sizeof(ctx->state));
}

// Writes ciphertext and tag back to back: the ciphertext fills the first in_len bytes of out and
// the tag follows. With in_len = 100 and max_out_len = 116, the method gets 16 bytes of room for
// the tag. The context must have a method set, as ctx->aead is read without a test.
int EVP_AEAD_CTX_seal(const AeadCtx *ctx, uint8_t *out, size_t *out_len, size_t max_out_len,
                      const uint8_t *nonce, size_t nonce_len, const uint8_t *in, size_t in_len,
                      const uint8_t *ad, size_t ad_len) {
  size_t tag_len;
  // Unsigned addition wraps, so a sum smaller than in_len means the total output length would not
  // fit in size_t.
  if (in_len + ctx->aead->overhead < in_len) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_TOO_LARGE);
    goto error;
  }
  // This also keeps max_out_len - in_len below from wrapping. Whether the tag fits in that
  // remainder is left to the method.
  if (max_out_len < in_len) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_BUFFER_TOO_SMALL);
    goto error;
  }
  if (!buffers_alias_ok(in, in_len, out, max_out_len)) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_OUTPUT_ALIASES_INPUT);
    goto error;
  }
  if (ctx->aead->seal_scatter(ctx, out, out + in_len, &tag_len, max_out_len - in_len, nonce,
                              nonce_len, in, in_len, nullptr, 0, ad, ad_len)) {
    *out_len = in_len + tag_len;
    return 1;
  }
error:
  // The whole buffer is cleared, so a caller that ignores the result sends zeros rather than
  // partial output. When sealing in place, this erases the plaintext too.
  if (out != nullptr) memset(out, 0, max_out_len);
  *out_len = 0;
  return 0;
}

// Seals with the tag in a separate buffer. The ciphertext may replace the input in place, but the
// tag buffer must not touch either of them. Failure zeroes both outputs and the tag length.
int aead_ctx_seal_scatter(const AeadCtx *ctx, uint8_t *out, uint8_t *out_tag, size_t *out_tag_len,
                          size_t max_out_tag_len, const uint8_t *nonce, size_t nonce_len,
                          const uint8_t *in, size_t in_len, const uint8_t *extra_in,
                          size_t extra_in_len, const uint8_t *ad, size_t ad_len) {
  if (!buffers_alias_ok(in, in_len, out, in_len) ||
      buffers_alias(out, in_len, out_tag, max_out_tag_len) ||
      buffers_alias(in, in_len, out_tag, max_out_tag_len)) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_OUTPUT_ALIASES_INPUT);
    goto error;
  }
  // extra_in is further input for the method to process along with in; a method that does not
  // declare support is never handed a non-empty one.
  if (extra_in_len != 0 && !ctx->aead->seal_scatter_supports_extra_in) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_INVALID_OPERATION);
    goto error;
  }
  if (ctx->aead->seal_scatter(ctx, out, out_tag, out_tag_len, max_out_tag_len, nonce, nonce_len, in,
                              in_len, extra_in, extra_in_len, ad, ad_len)) {
    return 1;
  }
error:
  if (out != nullptr) memset(out, 0, in_len);
  if (out_tag != nullptr) memset(out_tag, 0, max_out_tag_len);
  *out_tag_len = 0;
  return 0;
}

// Opens a message whose tag is at the end. A method with its own open hook handles the whole
// input; otherwise the input is split here and passed to aead_ctx_open_gather.
int EVP_AEAD_CTX_open(const AeadCtx *ctx, uint8_t *out, size_t *out_len, size_t max_out_len,
                      const uint8_t *nonce, size_t nonce_len, const uint8_t *in, size_t in_len,
                      const uint8_t *ad, size_t ad_len) {
  size_t plaintext_len;
  if (!buffers_alias_ok(in, in_len, out, max_out_len)) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_OUTPUT_ALIASES_INPUT);
    goto error;
  }
  if (ctx->aead->open != nullptr) {
    if (ctx->aead->open(ctx, out, out_len, max_out_len, nonce, nonce_len, in, in_len, ad, ad_len))
      return 1;
    goto error;
  }
  // Input shorter than the tag cannot be genuine, and the test keeps the subtraction below from
  // wrapping.
  if (in_len < ctx->tag_len) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_BAD_DECRYPT);
    goto error;
  }
  // For in_len = 116 and a 16-byte tag, the plaintext is 100 bytes and the tag starts at in + 100.
  plaintext_len = in_len - ctx->tag_len;
  if (max_out_len < plaintext_len) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_BUFFER_TOO_SMALL);
    goto error;
  }
  if (aead_ctx_open_gather(ctx, out, nonce, nonce_len, in, plaintext_len, in + plaintext_len,
                           ctx->tag_len, ad, ad_len)) {
    *out_len = plaintext_len;
    return 1;
  }
error:
  // Clears all of max_out_len, which is more than the in_len bytes aead_ctx_open_gather wipes on
  // its own failure.
  if (out != nullptr) memset(out, 0, max_out_len);
  *out_len = 0;
  return 0;
}

// Opens with the tag passed separately; out needs room for in_len bytes, as plaintext and
// ciphertext have equal length here.
int aead_ctx_open_gather(const AeadCtx *ctx, uint8_t *out, const uint8_t *nonce, size_t nonce_len,
                         const uint8_t *in, size_t in_len, const uint8_t *in_tag, size_t in_tag_len,
                         const uint8_t *ad, size_t ad_len) {
  if (!buffers_alias_ok(in, in_len, out, in_len)) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_OUTPUT_ALIASES_INPUT);
    goto error;
  }
  // A method that offers just the combined open hook cannot take a detached tag.
  if (ctx->aead->open_gather == nullptr) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_CTRL_NOT_IMPLEMENTED);
    goto error;
  }
  if (ctx->aead->open_gather(ctx, out, nonce, nonce_len, in, in_len, in_tag, in_tag_len, ad,
                             ad_len)) {
    return 1;
  }
error:
  if (out != nullptr) memset(out, 0, in_len);
  return 0;
}

const AeadMethod *aead_ctx_aead(const AeadCtx *ctx) {
  return ctx->aead;
}

// Returns 0 without queuing an error when the method has no IV to report.
int aead_ctx_get_iv(const AeadCtx *ctx, const uint8_t **out_iv, size_t *out_len) {
  if (ctx->aead->get_iv == nullptr) return 0;
  return ctx->aead->get_iv(ctx, out_iv, out_len);
}

// Tells the caller how large a tag buffer aead_ctx_seal_scatter needs. Without a hook of its own,
// a method's tag is the context's tag plus the extra input: 16 + 5 gives 21.
int aead_ctx_tag_len(const AeadCtx *ctx, size_t *out_tag_len, size_t in_len, size_t extra_in_len) {
  if (ctx->aead->tag_len != nullptr) {
    *out_tag_len = ctx->aead->tag_len(ctx, in_len, extra_in_len);
    return 1;
  }
  size_t total = ctx->tag_len + extra_in_len;
  if (total < extra_in_len) {
    OZM_PUT_ERROR(CIPHER, OZM_ERR_R_OVERFLOW);
    *out_tag_len = 0;
    return 0;
  }
  *out_tag_len = total;
  return 1;
}

size_t aead_key_length(const AeadMethod *aead) {
  return aead->key_len;
}
size_t EVP_AEAD_nonce_length(const AeadMethod *aead) {
  return aead->nonce_len;
}
size_t EVP_AEAD_max_overhead(const AeadMethod *aead) {
  return aead->overhead;
}
size_t EVP_AEAD_max_tag_len(const AeadMethod *aead) {
  return aead->max_tag_len;
}

// Returns 0 for a context without a method, the same value aead_ctx_serialize_state refuses to
// write.
uint16_t aead_ctx_id(const AeadCtx *ctx) {
  return ctx->aead == nullptr ? 0 : ctx->aead->aead_id;
}

// Writes a SEQUENCE of format version 1, the method's id and an OCTET STRING of method state.
// aead_ctx_deserialize_state reads the same fields in this order, so a layout change must be made
// in both and needs a new version.
int aead_ctx_serialize_state(const AeadCtx *ctx, CBB *cbb) {
  if (ctx->aead == nullptr) return 0;
  uint16_t id = ctx->aead->aead_id;
  CBB seq, state;
  int ok = 0;
  // cbb_cleanup below runs even when the chain stops before state is initialized, so state has to
  // be zeroed first.
  cbb_zero(&state);
  if (id != 0 && cbb_open_asn1(cbb, &seq, CBS_ASN1_SEQUENCE) && cbb_append_asn1_uint64(&seq, 1) &&
      cbb_append_asn1_uint64(&seq, id) && cbb_init_growable(&state, 50) &&
      (ctx->aead->serialize_state == nullptr || ctx->aead->serialize_state(ctx, &state)) &&
      cbb_append_asn1_octet_string(&seq, cbb_data(&state), cbb_length(&state)) && cbb_flush(cbb)) {
    ok = 1;
  }
  cbb_cleanup(&state);
  if (!ok) OZM_PUT_ERROR(CIPHER, OZM_ERR_R_MALLOC_FAILURE);
  return ok;
}

// Restores state into a context that was already initialized with the same method; the key is not
// part of what this code reads.
int aead_ctx_deserialize_state(const AeadCtx *ctx, CBS *cbs) {
  if (ctx->aead == nullptr) return 0;
  CBS seq, state;
  uint64_t version, id;
  if (!cbs_read_asn1(cbs, &seq, CBS_ASN1_SEQUENCE)) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_SERIALIZATION_INVALID_EVP_AEAD_CTX);
    return 0;
  }
  if (!cbs_read_asn1_uint64(&seq, &version) || version != 1) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_SERIALIZATION_INVALID_SERDE_VERSION);
    return 0;
  }
  // State saved by one method means nothing to another, so the id must match the context's.
  if (!cbs_read_asn1_uint64(&seq, &id) || id > 0xFFFF || id != ctx->aead->aead_id) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_SERIALIZATION_INVALID_CIPHER_ID);
    return 0;
  }
  if (!cbs_read_asn1(&seq, &state, CBS_ASN1_OCTETSTRING)) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_SERIALIZATION_INVALID_EVP_AEAD_CTX);
    return 0;
  }
  if (ctx->aead->deserialize_state != nullptr) return ctx->aead->deserialize_state(ctx, &state);
  // Without a hook there is nowhere to put state, so any content is rejected.
  return cbs_length(&state) == 0;
}

// Builds a 12-byte nonce from both values in little-endian order, whatever the host's order. a =
// 0x01020304 gives 04 03 02 01, and b = 1 follows as 01 and seven zero bytes.
int aead_nonce_from_u32_u64(uint32_t a, uint64_t b, uint8_t out[12]) {
  if (out == nullptr) return 0;
  for (int i = 0; i < 4; i++) out[i] = static_cast<uint8_t>(a >> (8 * i));
  for (int i = 0; i < 8; i++) out[4 + i] = static_cast<uint8_t>(b >> (8 * i));
  return 1;
}

}  // namespace ozm_lc
