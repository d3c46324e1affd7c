// ChaCha20-Poly1305 through the cipher context: additional data, text and
// the final call go through the custom-cipher convention, the tag through
// the controls. One nonce seals one message: a second encryption needs a
// new IV first, since the same key and nonce would give the same key stream.

#include <string.h>

#include "ozm_lc/chacha.h"
#include "ozm_lc/cipher.h"
#include "ozm_lc/constant_time.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/nid.h"
#include "ozm_lc/poly1305.h"

namespace ozm_lc {

namespace {

// Seals or opens one message at a time, keeping the ChaCha20 key stream position and a running
// Poly1305 state in the context's cipher data. The first cp_cipher call of a message derives the
// Poly1305 key; additional data must then come before text, and a call with null input completes
// the tag. After sealing, cp_ctrl hands the tag out; for opening, the expected tag must be set
// before that final call. A finished seal blocks the next one until cp_init_key receives a key or
// IV.
struct ChachaPolyCtx {
  uint8_t key[32];
  uint8_t nonce[12];
  uint32_t counter;
  uint8_t stream[64];
  uint32_t stream_used;  // bytes of |stream| already used; 64 = empty
  uint8_t tag_len;
  uint8_t tag[16];
  uint64_t ad_len;
  uint64_t text_len;
  uint8_t mac_started;
  uint8_t ad_pad_pending;
  uint8_t nonce_spent;  // an encryption under this nonce has finished
  poly1305_state poly;
};

ChachaPolyCtx *cp_data(CipherCtx *ctx) {
  return static_cast<ChachaPolyCtx *>(ctx->cipher_data);
}

poly1305_state *cp_poly(ChachaPolyCtx *d) {
  return &d->poly;
}

// The working part of a Poly1305 state: what lies from its 64-byte-aligned
// start to the end of the buffer, less the worst-case alignment gap.
constexpr size_t kPolyWorking = sizeof(poly1305_state) - 64;

// Rounds up to a multiple of 64, so an address ending in 0x50 gives one ending in 0x80. Where the
// state starts within its buffer thus depends on the buffer's address.
uint8_t *poly_aligned(poly1305_state *st) {
  auto p = reinterpret_cast<uintptr_t>(st);
  return reinterpret_cast<uint8_t *>((p + 63) & ~static_cast<uintptr_t>(63));
}

// Keeps its place in the key stream between calls, so text may be split anywhere. From an empty
// stream at counter 1, 100 bytes use block 1 whole and 36 bytes of block 2, leaving counter at 3
// and stream_used at 36; the next call begins with the 28 bytes left.
void stream_xor(ChachaPolyCtx *d, uint8_t *out, const uint8_t *in, size_t len) {
  while (len > 0 && d->stream_used < 64) {
    *out++ = *in++ ^ d->stream[d->stream_used++];
    len--;
  }
  const size_t whole = len & ~static_cast<size_t>(63);
  if (whole > 0) {
    chacha20_xor_with_counter(out, in, whole, d->key, d->nonce, d->counter);
    d->counter += static_cast<uint32_t>(whole / 64);
    out += whole;
    in += whole;
    len -= whole;
  }
  if (len > 0) {
    static const uint8_t kZeros[64] = {0};
    chacha20_xor_with_counter(d->stream, kZeros, 64, d->key, d->nonce, d->counter);
    d->counter++;
    for (size_t i = 0; i < len; i++) out[i] = in[i] ^ d->stream[i];
    d->stream_used = static_cast<uint32_t>(len);
  }
}

// A length of 20 adds 12 zero bytes; a multiple of 16, including 0, adds none.
void pad16(ChachaPolyCtx *d, uint64_t len) {
  static const uint8_t kZeros[16] = {0};
  if (len % 16 != 0) poly1305_update(cp_poly(d), kZeros, 16 - len % 16);
}

int cp_init_key(CipherCtx *ctx, const uint8_t *key, const uint8_t *iv, int enc) {
  (void)enc;
  ChachaPolyCtx *d = cp_data(ctx);
  d->ad_len = 0;
  d->text_len = 0;
  d->mac_started = 0;
  d->ad_pad_pending = 0;
  if (key != nullptr) memcpy(d->key, key, 32);
  if (iv != nullptr) memcpy(d->nonce, iv, 12);
  // A call with neither key nor IV restarts the message but keeps the mark, so it does not allow a
  // second seal under the same nonce.
  if (key != nullptr || iv != nullptr) d->nonce_spent = 0;
  d->counter = 0;
  d->stream_used = 64;
  return 1;
}

int cp_cipher(CipherCtx *ctx, uint8_t *out, const uint8_t *in, size_t len) {
  ChachaPolyCtx *d = cp_data(ctx);
  // The length is returned as an int, so larger ones must be refused.
  if (len > 0x7FFFFFFF) return -1;
  if (!d->mac_started) {
    if (ctx->encrypt && d->nonce_spent) return -1;
    static const uint8_t kZeros[32] = {0};
    uint8_t poly_key[32];
    // Block 0 is spent on the one-time Poly1305 key, which is why text starts at counter 1.
    chacha20_xor_with_counter(poly_key, kZeros, 32, d->key, d->nonce, 0);
    poly1305_init(cp_poly(d), poly_key);
    mem_secure_zero(poly_key, sizeof(poly_key));
    d->counter = 1;
    d->stream_used = 64;
    d->ad_len = 0;
    d->text_len = 0;
    d->mac_started = 1;
  }
  if (in != nullptr && out == nullptr) {
    if (len > 0) poly1305_update(cp_poly(d), in, len);
    d->ad_len += len;
    d->ad_pad_pending = 1;
    return static_cast<int>(len);
  }
  // Additional data may arrive in several pieces and only the total length fixes its padding, so
  // padding waits for the first text or final call.
  if (d->ad_pad_pending) {
    pad16(d, d->ad_len);
    d->ad_pad_pending = 0;
  }
  if (in != nullptr) {
    // The tag covers ciphertext: sealing authenticates the output after the XOR, opening the input
    // before it. The second order matters when out and in are the same buffer, since the XOR
    // overwrites the ciphertext.
    if (ctx->encrypt) {
      stream_xor(d, out, in, len);
      if (len > 0) poly1305_update(cp_poly(d), out, len);
    } else {
      if (len > 0) poly1305_update(cp_poly(d), in, len);
      // This plaintext is not yet authenticated; only a 0 from the final call confirms it.
      stream_xor(d, out, in, len);
    }
    d->text_len += len;
    return static_cast<int>(len);
  }
  pad16(d, d->text_len);
  uint8_t lens[16];
  for (int i = 0; i < 8; i++) {
    // Both lengths are little-endian byte counts, so 258 becomes 02 01 and six zeros.
    lens[i] = static_cast<uint8_t>(d->ad_len >> (8 * i));
    lens[8 + i] = static_cast<uint8_t>(d->text_len >> (8 * i));
  }
  poly1305_update(cp_poly(d), lens, 16);
  d->mac_started = 0;
  if (ctx->encrypt) {
    poly1305_finish(cp_poly(d), d->tag);
    d->nonce_spent = 1;
    return 0;
  }
  uint8_t tag[16];
  poly1305_finish(cp_poly(d), tag);
  // Without a stored tag, opening fails here rather than comparing zero bytes, which would count
  // as a match.
  if (d->tag_len == 0 ||
      constant_time_declassify_int(mem_const_time_compare(tag, d->tag, d->tag_len)) != 0)
    return -1;
  return 0;
}

void cp_cleanup(CipherCtx *ctx) {
  if (ctx->cipher_data != nullptr) mem_secure_zero(ctx->cipher_data, sizeof(ChachaPolyCtx));
}

int cp_ctrl(CipherCtx *ctx, int type, int arg, void *ptr) {
  ChachaPolyCtx *d = cp_data(ctx);
  switch (type) {
    case OZM_CTRL_INIT:
      if (d == nullptr) {
        ctx->cipher_data = mem_zalloc(sizeof(ChachaPolyCtx));
        if (ctx->cipher_data == nullptr) {
          OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_INITIALIZATION_ERROR);
          return 0;
        }
        return 1;
      }
      d->ad_len = 0;
      d->text_len = 0;
      d->mac_started = 0;
      d->ad_pad_pending = 0;
      d->tag_len = 0;
      return 1;
    case OZM_CTRL_COPY: {
      // The bytewise copy may have moved the state off its alignment.
      CipherCtx *out = static_cast<CipherCtx *>(ptr);
      ChachaPolyCtx *o = cp_data(out);
      // The aligned start may lie at different offsets in the two buffers, so the state is copied
      // from one aligned start to the other. That offset is at most 63, which keeps kPolyWorking
      // bytes inside both.
      if (d->mac_started) memmove(poly_aligned(&o->poly), poly_aligned(&d->poly), kPolyWorking);
      return 1;
    }
    case OZM_CTRL_AEAD_SET_IVLEN:
      return arg == 12 ? 1 : 0;
    case OZM_CTRL_AEAD_GET_TAG:
      if (!ctx->encrypt || arg < 1 || arg > 16) return 0;
      memcpy(ptr, d->tag, static_cast<size_t>(arg));
      return 1;
    case OZM_CTRL_AEAD_SET_TAG:
      if (ctx->encrypt || arg < 1 || arg > 16) return 0;
      if (ptr != nullptr) {
        memcpy(d->tag, ptr, static_cast<size_t>(arg));
        d->tag_len = static_cast<uint8_t>(arg);
      }
      return 1;
    default:
      return -1;
  }
}

const CipherMethod kChachaPolyRecord = {OZM_NID_ChaCha20_Poly1305,
                                        1,
                                        32,
                                        12,
                                        sizeof(ChachaPolyCtx),
                                        OZM_CIPH_ALWAYS_CALL_INIT | OZM_CIPH_CUSTOM_IV |
                                            OZM_CIPH_CTRL_INIT | OZM_CIPH_FLAG_CUSTOM_CIPHER |
                                            OZM_CIPH_FLAG_AEAD_CIPHER | OZM_CIPH_CUSTOM_COPY,
                                        cp_init_key,
                                        cp_cipher,
                                        cp_cleanup,
                                        cp_ctrl};
static_assert((OZM_CIPH_ALWAYS_CALL_INIT | OZM_CIPH_CUSTOM_IV | OZM_CIPH_CTRL_INIT |
               OZM_CIPH_FLAG_CUSTOM_CIPHER | OZM_CIPH_FLAG_AEAD_CIPHER | OZM_CIPH_CUSTOM_COPY) ==
              0x1F80);

}  // namespace

const CipherMethod *evp_cipher_chacha20_poly1305(void) {
  return &kChachaPolyRecord;
}

}  // namespace ozm_lc
