// ChaCha20-Poly1305 and XChaCha20-Poly1305 (RFC 8439 and the XChaCha
// construction) as AEAD methods, over a fused kernel where the processor
// runs one and the portable two-pass form elsewhere.

#include <string.h>

#include "cipher_extra/internal.h"
#include "ozm_lc/aead.h"
#include "ozm_lc/chacha.h"
#include "ozm_lc/constant_time.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/poly1305.h"

namespace ozm_lc {

namespace {

// Seals and opens messages with ChaCha20 and Poly1305, publishing the functions through two method
// tables that differ in nonce size. Both tables share init, which stores the key in the context;
// the 24-byte-nonce pair first derives a subkey and a 12-byte nonce, then joins the same seal_core
// and open_core. Those check lengths, then hand the work to the fused kernel or run the cipher and
// the tag as two separate passes. Both routes must give identical bytes, because data sealed by
// one may be opened by the other.
constexpr uint64_t kMaxInLen = (uint64_t{1} << 38) - 64;

struct ChachaAeadState {
  uint8_t key[32];
};

// Read through chacha20_poly1305_fused_capable on each seal and open, so a change takes effect
// from the next operation.
int g_fused_allowed = 1;

// Writes v as eight little-endian bytes whatever the host order: 0x0102 becomes 02 01 followed by
// six zeros. Two calls in a row make up the one 16-byte length block that ends the Poly1305 input.
void poly1305_len_block_update(poly1305_state *st, uint64_t v) {
  uint8_t b[8];
  for (int i = 0; i < 8; i++) b[i] = static_cast<uint8_t>(v >> (8 * i));
  poly1305_update(st, b, 8);
}

// The length is that of the whole section, not of the last update: 20 bytes get 12 zeros, while 0
// or 32 get none.
void poly1305_pad16(poly1305_state *st, size_t len) {
  static const uint8_t kZeros[16] = {0};
  if (len % 16 != 0) poly1305_update(st, kZeros, 16 - len % 16);
}

// A tag_len of 0 selects the full 16 bytes; shorter tags are accepted and kept in the context,
// which seal and open later read.
int init(AeadCtx *ctx, const uint8_t *key, size_t key_len, size_t tag_len) {
  if (tag_len == 0) tag_len = 16;
  if (tag_len > 16) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_TOO_LARGE);
    return 0;
  }
  if (key_len != 32) return 0;
  memcpy(reinterpret_cast<ChachaAeadState *>(ctx->state.bytes)->key, key, 32);
  ctx->tag_len = static_cast<uint8_t>(tag_len);
  return 1;
}

void cleanup(AeadCtx *) {}

int seal_core(const uint8_t key[32], uint8_t *out, uint8_t *out_tag, size_t *out_tag_len,
              size_t max_out_tag_len, const uint8_t *nonce, size_t nonce_len, const uint8_t *in,
              size_t in_len, const uint8_t *extra_in, size_t extra_in_len, const uint8_t *ad,
              size_t ad_len, size_t tag_len) {
  // The unsigned sum is below tag_len exactly when it wraps: with a 16-byte tag, an extra length
  // of SIZE_MAX - 3 gives 12. This has to come before the buffer check, which a wrapped sum would
  // pass.
  if (extra_in_len + tag_len < tag_len) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_TOO_LARGE);
    return 0;
  }
  if (max_out_tag_len < tag_len + extra_in_len) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_BUFFER_TOO_SMALL);
    return 0;
  }
  if (nonce_len != 12) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_UNSUPPORTED_NONCE_SIZE);
    return 0;
  }
  // The text starts at block counter 1, leaving 2^32 - 1 blocks of 64 bytes before the 32-bit
  // counter wraps, which is 2^38 - 64 bytes. A length equal to that bound is refused too.
  if (in_len >= kMaxInLen) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_TOO_LARGE);
    return 0;
  }
  // The extra input continues the main message's key stream.
  if (extra_in_len > 0) {
    static const uint8_t kZeros[64] = {0};
    uint8_t block[64];
    // For in_len 100 the message ends 36 bytes into block 2, so this gives counter 2 and offset
    // 36, and the extra input takes the 28 bytes left there before moving to block 3. For 128 it
    // gives block 3, offset 0.
    uint32_t counter = static_cast<uint32_t>(in_len / 64 + 1);
    size_t offset = in_len % 64, done = 0;
    while (done < extra_in_len) {
      chacha20_xor_with_counter(block, kZeros, 64, key, nonce, counter);
      for (; offset < 64 && done < extra_in_len; offset++, done++) {
        out_tag[done] = extra_in[done] ^ block[offset];
      }
      offset = 0;
      counter++;
    }
    mem_secure_zero(block, sizeof(block));
  }
  uint8_t tag[16];
  if (chacha20_poly1305_fused_capable()) {
    ChaChaPolyKernelBlock data;
    memcpy(data.in.key, key, 32);
    // Block 0 supplies the Poly1305 key and the kernel starts the text at block 1, matching the
    // explicit counter of 1 in the portable branch.
    data.in.counter = 0;
    memcpy(data.in.nonce, nonce, 12);
    // The extra input must already be encrypted at this point, since the tag covers its
    // ciphertext.
    data.in.extra_ciphertext = out_tag;
    data.in.extra_ciphertext_len = extra_in_len;
    chacha20_poly1305_seal_fused(out, in, in_len, ad, ad_len, &data);
    memcpy(tag, data.out.tag, 16);
    mem_secure_zero(&data, sizeof(data));
  } else {
    chacha20_xor_with_counter(out, in, in_len, key, nonce, 1);
    chacha20_poly1305_compute_tag(tag, key, nonce, ad, ad_len, out, in_len, out_tag, extra_in_len);
  }
  // The tag follows the extra ciphertext, cut to its first tag_len bytes: 5 extra bytes and a
  // 16-byte tag fill 21 bytes of out_tag.
  memcpy(out_tag + extra_in_len, tag, tag_len);
  *out_tag_len = extra_in_len + tag_len;
  return 1;
}

// Decryption has run by the time the tags are compared, so out is meaningful only when this
// returns 1.
int open_core(const uint8_t key[32], uint8_t *out, const uint8_t *nonce, size_t nonce_len,
              const uint8_t *in, size_t in_len, const uint8_t *in_tag, size_t in_tag_len,
              const uint8_t *ad, size_t ad_len, size_t tag_len) {
  if (nonce_len != 12) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_UNSUPPORTED_NONCE_SIZE);
    return 0;
  }
  // The length must match the context's exactly; a longer or shorter tag is reported just like a
  // wrong one.
  if (in_tag_len != tag_len) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_BAD_DECRYPT);
    return 0;
  }
  if (in_len >= kMaxInLen) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_TOO_LARGE);
    return 0;
  }
  uint8_t tag[16];
  if (chacha20_poly1305_fused_capable()) {
    ChaChaPolyKernelBlock data;
    memcpy(data.in.key, key, 32);
    data.in.counter = 0;
    memcpy(data.in.nonce, nonce, 12);
    // Extra ciphertext made by seal is passed here as the tail of in; the tag covers the two as
    // one run, so it comes out the same.
    data.in.extra_ciphertext = nullptr;
    data.in.extra_ciphertext_len = 0;
    chacha20_poly1305_open_fused(out, in, in_len, ad, ad_len, &data);
    memcpy(tag, data.out.tag, 16);
    mem_secure_zero(&data, sizeof(data));
  } else {
    // Authenticate first, so that opening in place reads the ciphertext.
    chacha20_poly1305_compute_tag(tag, key, nonce, ad, ad_len, in, in_len, nullptr, 0);
    chacha20_xor_with_counter(out, in, in_len, key, nonce, 1);
  }
  // Only the first tag_len computed bytes count, and the comparison's time does not depend on
  // where they differ.
  if (constant_time_declassify_int(mem_const_time_compare(tag, in_tag, tag_len)) != 0) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_BAD_DECRYPT);
    return 0;
  }
  return 1;
}

const uint8_t *ctx_key(const AeadCtx *ctx) {
  return reinterpret_cast<const ChachaAeadState *>(ctx->state.bytes)->key;
}

int seal_scatter(const AeadCtx *ctx, uint8_t *out, uint8_t *out_tag, size_t *out_tag_len,
                 size_t max_out_tag_len, const uint8_t *nonce, size_t nonce_len, const uint8_t *in,
                 size_t in_len, const uint8_t *extra_in, size_t extra_in_len, const uint8_t *ad,
                 size_t ad_len) {
  return seal_core(ctx_key(ctx), out, out_tag, out_tag_len, max_out_tag_len, nonce, nonce_len, in,
                   in_len, extra_in, extra_in_len, ad, ad_len, ctx->tag_len);
}

int open_gather(const AeadCtx *ctx, uint8_t *out, const uint8_t *nonce, size_t nonce_len,
                const uint8_t *in, size_t in_len, const uint8_t *in_tag, size_t in_tag_len,
                const uint8_t *ad, size_t ad_len) {
  return open_core(ctx_key(ctx), out, nonce, nonce_len, in, in_len, in_tag, in_tag_len, ad, ad_len,
                   ctx->tag_len);
}

// The XChaCha20 subkey and inner nonce of a 24-byte nonce.
void xchacha_derive(uint8_t subkey[32], uint8_t inner[12], const uint8_t key[32],
                    const uint8_t nonce[24]) {
  // HChaCha20 consumes the first 16 nonce bytes; the last 8 go behind four zero bytes to form the
  // 12-byte inner nonce.
  hchacha20(subkey, key, nonce);
  memset(inner, 0, 4);
  memcpy(inner + 4, nonce + 16, 8);
}

int xseal_scatter(const AeadCtx *ctx, uint8_t *out, uint8_t *out_tag, size_t *out_tag_len,
                  size_t max_out_tag_len, const uint8_t *nonce, size_t nonce_len, const uint8_t *in,
                  size_t in_len, const uint8_t *extra_in, size_t extra_in_len, const uint8_t *ad,
                  size_t ad_len) {
  // Checked here because seal_core is given the inner nonce with a fixed length of 12.
  if (nonce_len != 24) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_UNSUPPORTED_NONCE_SIZE);
    return 0;
  }
  uint8_t subkey[32], inner[12];
  xchacha_derive(subkey, inner, ctx_key(ctx), nonce);
  int ok = seal_core(subkey, out, out_tag, out_tag_len, max_out_tag_len, inner, 12, in, in_len,
                     extra_in, extra_in_len, ad, ad_len, ctx->tag_len);
  mem_secure_zero(subkey, sizeof(subkey));
  return ok;
}

int xopen_gather(const AeadCtx *ctx, uint8_t *out, const uint8_t *nonce, size_t nonce_len,
                 const uint8_t *in, size_t in_len, const uint8_t *in_tag, size_t in_tag_len,
                 const uint8_t *ad, size_t ad_len) {
  if (nonce_len != 24) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_UNSUPPORTED_NONCE_SIZE);
    return 0;
  }
  uint8_t subkey[32], inner[12];
  xchacha_derive(subkey, inner, ctx_key(ctx), nonce);
  int ok =
      open_core(subkey, out, inner, 12, in, in_len, in_tag, in_tag_len, ad, ad_len, ctx->tag_len);
  // The result is held in ok so that the subkey is wiped on failure as well as success.
  mem_secure_zero(subkey, sizeof(subkey));
  return ok;
}

const AeadMethod kChacha20Poly1305 = {
    32,      12,      16,           16,          5,       1,       init,    nullptr,
    cleanup, nullptr, seal_scatter, open_gather, nullptr, nullptr, nullptr, nullptr};

// The initializers are positional, so their order must follow the fields of AeadMethod.
const AeadMethod kXChacha20Poly1305 = {32,
                                       24,
                                       16,
                                       16,
                                       6,
                                       1,
                                       init,
                                       nullptr,
                                       cleanup,
                                       nullptr,
                                       xseal_scatter,
                                       xopen_gather,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};

}  // namespace

// Ciphertext and extra run together with no padding between them, and are padded and counted as
// one section. With 20 bytes of associated data, 100 of ciphertext and 5 extra, Poly1305 sees 20 +
// 12 zeros, 105 + 7 zeros, then 16 length bytes: 160 in all.
void chacha20_poly1305_compute_tag(uint8_t tag[16], const uint8_t key[32], const uint8_t nonce[12],
                                   const uint8_t *ad, size_t ad_len, const uint8_t *ciphertext,
                                   size_t ciphertext_len, const uint8_t *extra, size_t extra_len) {
  static const uint8_t kZeros[32] = {0};
  uint8_t poly_key[32];
  // Encrypting zeros exposes the key stream itself; the first 32 bytes of block 0 become the
  // one-time key, which is why text must never use counter 0.
  chacha20_xor_with_counter(poly_key, kZeros, 32, key, nonce, 0);
  alignas(64) poly1305_state st;
  poly1305_init(&st, poly_key);
  if (ad_len > 0) poly1305_update(&st, ad, ad_len);
  poly1305_pad16(&st, ad_len);
  if (ciphertext_len > 0) poly1305_update(&st, ciphertext, ciphertext_len);
  if (extra_len > 0) poly1305_update(&st, extra, extra_len);
  poly1305_pad16(&st, ciphertext_len + extra_len);
  poly1305_len_block_update(&st, ad_len);
  poly1305_len_block_update(&st, ciphertext_len + extra_len);
  poly1305_finish(&st, tag);
  mem_secure_zero(poly_key, sizeof(poly_key));
}

int chacha20_poly1305_fused_capable(void) {
  // SSE4.1: capability word 1, bit 19.
  return g_fused_allowed && (cpu_capabilities()[1] & (1u << 19)) != 0;
}

void chacha20_poly1305_set_fused_allowed(int allowed) {
  g_fused_allowed = allowed;
}

const AeadMethod *aead_chacha20_poly1305_descriptor(void) {
  return &kChacha20Poly1305;
}
const AeadMethod *aead_xchacha20_poly1305_descriptor(void) {
  return &kXChacha20Poly1305;
}

}  // namespace ozm_lc
