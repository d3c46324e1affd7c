// The cipher context: block buffering, PKCS#7 padding and the poisoning that
// keeps a failed context from being used again.

#include <string.h>

#include "ozm_lc/cipher.h"
#include "ozm_lc/constant_time.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/obj.h"

namespace ozm_lc {

namespace {

constexpr int kIntMax = 0x7FFFFFFF;

// Custom methods return a byte count, negative on failure, and do their own buffering; others
// return zero on failure. ctx->cipher must be set.
bool custom_cipher(const CipherCtx *ctx) {
  return (ctx->cipher->flags & OZM_CIPH_FLAG_CUSTOM_CIPHER) != 0;
}

// The checks every update makes first; |poison| marks the context failed
// from the poison check on.
bool update_checks(CipherCtx *ctx, int in_len, bool poison) {
  if (ctx == nullptr) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return false;
  }
  // A failed encrypt update may leave buffer and chaining state half changed; continuing from
  // there would give wrong output, so a new init is required.
  if (ctx->poisoned) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return false;
  }
  // Set before the remaining checks, so a missing cipher or an oversized input also leaves the
  // context failed.
  if (poison) ctx->poisoned = 1;
  if (ctx->cipher == nullptr) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return false;
  }
  const int bl = static_cast<int>(ctx->cipher->block_size);
  // Buffered bytes can push the output past in_len by less than one block, and the total must
  // still fit in an int. For 16-byte blocks, in_len may be at most 0x7FFFFFFF - 16.
  if (bl > 1 && in_len > kIntMax - bl) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_OVERFLOW);
    return false;
  }
  return true;
}

// A custom-cipher method does update and final itself.
int custom_update(CipherCtx *ctx, uint8_t *out, int *out_len, const uint8_t *in, int in_len) {
  // A negative length is passed as 0, since the cast would turn it into a huge size_t; the test
  // below then fails the call.
  const int r = ctx->cipher->cipher(ctx, out, in, static_cast<size_t>(in_len < 0 ? 0 : in_len));
  if (r < 0 || in_len < 0) {
    *out_len = 0;
    return 0;
  }
  *out_len = r;
  return 1;
}

}  // namespace

// Prepares raw memory. The context starts poisoned, so update and final refuse it until an init
// succeeds. Do not call this on a context in use: cipher_data would be overwritten without being
// freed.
void evp_cipher_ctx_init(CipherCtx *ctx) {
  memset(ctx, 0, sizeof(*ctx));
  ctx->poisoned = 1;
}

CipherCtx *evp_cipher_ctx_alloc(void) {
  CipherCtx *ctx = static_cast<CipherCtx *>(mem_zalloc(sizeof(CipherCtx)));
  if (ctx != nullptr) ctx->poisoned = 1;
  return ctx;
}

// Returns the context to an empty, poisoned state. The method's hook runs first because it may
// need cipher_data, which is freed next; the wipe then clears the pointer as well as IV and
// buffered data, and the flag is set last because the wipe cleared it.
int evp_cipher_ctx_cleanup(CipherCtx *ctx) {
  if (ctx->cipher != nullptr && ctx->cipher->cleanup != nullptr) ctx->cipher->cleanup(ctx);
  mem_free(ctx->cipher_data);
  mem_secure_zero(ctx, sizeof(*ctx));
  ctx->poisoned = 1;
  return 1;
}

// Pairs with evp_cipher_ctx_alloc; a context on the stack or inside another object takes
// evp_cipher_ctx_cleanup instead.
void evp_cipher_ctx_release(CipherCtx *ctx) {
  if (ctx == nullptr) return;
  evp_cipher_ctx_cleanup(ctx);
  mem_free(ctx);
}

// Leaves the context reusable but poisoned, so it needs an init before the next update.
int evp_cipher_ctx_reset(CipherCtx *ctx) {
  evp_cipher_ctx_cleanup(ctx);
  evp_cipher_ctx_init(ctx);
  return 1;
}

// Duplicates a running operation, including buffered bytes and chaining state, so both contexts
// can continue separately. out must be initialized, since it is cleaned up first, and must not be
// in, because that cleanup would erase the source.
int evp_cipher_ctx_copy(CipherCtx *out, const CipherCtx *in) {
  if (in == nullptr || in->cipher == nullptr) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_INPUT_NOT_INITIALIZED);
    return 0;
  }
  if (in->poisoned) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  if (out == nullptr) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  evp_cipher_ctx_cleanup(out);
  // For a moment both contexts point at the same cipher_data; the allocation below gives out its
  // own copy.
  memcpy(out, in, sizeof(*out));
  if (in->cipher_data != nullptr && in->cipher->ctx_size != 0) {
    out->cipher_data = mem_alloc(in->cipher->ctx_size);
    if (out->cipher_data == nullptr) {
      // out matches the source's fields by now, so dropping the cipher keeps the method's cleanup
      // hook from running on a missing copy.
      out->cipher = nullptr;
      return 0;
    }
    memcpy(out->cipher_data, in->cipher_data, in->cipher->ctx_size);
  }
  if (in->cipher->flags & OZM_CIPH_CUSTOM_COPY) {
    // The method fixes the references into its own data.
    if (!in->cipher->ctrl(const_cast<CipherCtx *>(in), OZM_CTRL_COPY, 0, out)) {
      out->cipher = nullptr;
      return 0;
    }
  }
  return 1;
}

// Sets cipher, key, IV and direction, in one call or several: a null cipher keeps the current one,
// a null key skips loading a key, and direction -1 keeps the direction. Success discards buffered
// data and lifts the poison.
int evp_cipher_init_ex(CipherCtx *ctx, const CipherMethod *cipher, void *unused, const uint8_t *key,
                       const uint8_t *iv, int direction) {
  (void)unused;
  if (ctx == nullptr) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (direction == -1) {
    direction = ctx->encrypt;
  } else {
    direction = direction != 0 ? 1 : 0;
    ctx->encrypt = direction;
  }
  if (cipher != nullptr) {
    if (ctx->cipher != nullptr) {
      evp_cipher_ctx_cleanup(ctx);
      // The cleanup just wiped encrypt, so the direction is stored again.
      ctx->encrypt = direction;
    }
    ctx->cipher = cipher;
    if (cipher->ctx_size != 0) {
      ctx->cipher_data = mem_zalloc(cipher->ctx_size);
      if (ctx->cipher_data == nullptr) {
        ctx->cipher = nullptr;
        return 0;
      }
    } else {
      ctx->cipher_data = nullptr;
    }
    // Choosing a cipher restores its default key length and clears the flags, so padding and key
    // length settings have to be made after this step.
    ctx->key_len = static_cast<int>(cipher->key_len);
    ctx->flags = 0;
    if (cipher->flags & OZM_CIPH_CTRL_INIT) {
      if (!evp_cipher_ctx_ctrl(ctx, OZM_CTRL_INIT, 0, nullptr)) {
        ctx->cipher = nullptr;
        OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_INITIALIZATION_ERROR);
        return 0;
      }
    }
  } else if (ctx->cipher == nullptr) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_NO_CIPHER_SET);
    return 0;
  }
  const CipherMethod *m = ctx->cipher;
  if (!(m->flags & OZM_CIPH_CUSTOM_IV)) {
    unsigned iv_len = EVP_CIPHER_CTX_iv_length(ctx);
    // Bounds the copies below to OZM_CIPHER_MAX_IV_LENGTH.
    if (iv_len > OZM_CIPHER_MAX_IV_LENGTH) iv_len = OZM_CIPHER_MAX_IV_LENGTH;
    switch (m->flags & OZM_CIPH_MODE_MASK) {
      case OZM_CIPH_STREAM_CIPHER:
      case OZM_CIPH_ECB_MODE:
        break;
      case OZM_CIPH_CFB_MODE:
        ctx->num = 0;
        [[fallthrough]];
      case OZM_CIPH_CBC_MODE:
        // oiv keeps the starting IV, so a later init without an IV restarts the chain from it
        // instead of from the last ciphertext block.
        if (iv != nullptr) memcpy(ctx->oiv, iv, iv_len);
        memcpy(ctx->iv, ctx->oiv, iv_len);
        break;
      case OZM_CIPH_OFB_MODE:
      case OZM_CIPH_CTR_MODE:
        ctx->num = 0;
        // No starting copy is kept here: an init without an IV carries on from the present
        // ctx->iv.
        if (iv != nullptr) memcpy(ctx->iv, iv, iv_len);
        break;
      default:
        // Other modes must handle the IV themselves and declare that with OZM_CIPH_CUSTOM_IV.
        return 0;
    }
  }
  // A call that changes just the IV skips the method's init, unless the method asks to see every
  // call.
  if (key != nullptr || (m->flags & OZM_CIPH_ALWAYS_CALL_INIT)) {
    if (!m->init(ctx, key, iv, direction)) return 0;
  }
  ctx->buf_len = 0;
  ctx->final_used = 0;
  ctx->poisoned = 0;
  return 1;
}

int evp_encrypt_init_ex(CipherCtx *ctx, const CipherMethod *cipher, void *unused,
                        const uint8_t *key, const uint8_t *iv) {
  return evp_cipher_init_ex(ctx, cipher, unused, key, iv, 1);
}

int evp_decrypt_init_ex(CipherCtx *ctx, const CipherMethod *cipher, void *unused,
                        const uint8_t *key, const uint8_t *iv) {
  return evp_cipher_init_ex(ctx, cipher, unused, key, iv, 0);
}

// Starts from a blank context when a cipher is given. This zeroes without freeing, so ctx must not
// hold data from an earlier cipher; use evp_cipher_init_ex to reuse one.
int evp_cipher_init(CipherCtx *ctx, const CipherMethod *cipher, const uint8_t *key,
                    const uint8_t *iv, int direction) {
  if (cipher != nullptr && ctx != nullptr) evp_cipher_ctx_init(ctx);
  return evp_cipher_init_ex(ctx, cipher, nullptr, key, iv, direction);
}

int evp_encrypt_init(CipherCtx *ctx, const CipherMethod *cipher, const uint8_t *key,
                     const uint8_t *iv) {
  return evp_cipher_init(ctx, cipher, key, iv, 1);
}

int evp_decrypt_init(CipherCtx *ctx, const CipherMethod *cipher, const uint8_t *key,
                     const uint8_t *iv) {
  return evp_cipher_init(ctx, cipher, key, iv, 0);
}

// Encrypts as many whole blocks as the buffered and new bytes make up and keeps the rest in
// ctx->buf for the next call or the final. evp_decrypt_update uses it too, since the block
// handling is the same. out may receive up to one block less a byte more than in_len.
int evp_encrypt_update(CipherCtx *ctx, uint8_t *out, int *out_len, const uint8_t *in, int in_len) {
  // Poisoned until one of the successful returns below.
  if (!update_checks(ctx, in_len, true)) return 0;
  const int bl = static_cast<int>(ctx->cipher->block_size);
  if (custom_cipher(ctx)) {
    const int ok = custom_update(ctx, out, out_len, in, in_len);
    if (ok) ctx->poisoned = 0;
    return ok;
  }
  if (in_len <= 0) {
    *out_len = 0;
    if (in_len == 0) ctx->poisoned = 0;
    return in_len == 0;
  }
  // With nothing buffered and a whole number of blocks, the input goes straight through. The mask
  // works because block sizes are powers of two; a block size of 1 always ends up here.
  if (ctx->buf_len == 0 && (in_len & (bl - 1)) == 0) {
    if (ctx->cipher->cipher(ctx, out, in, static_cast<size_t>(in_len))) {
      *out_len = in_len;
      ctx->poisoned = 0;
      return 1;
    }
    *out_len = 0;
    return 0;
  }
  int i = ctx->buf_len;
  if (i != 0) {
    // Still no full block, so the bytes are just stored and the output length is 0.
    if (bl - i > in_len) {
      memcpy(&ctx->buf[i], in, static_cast<size_t>(in_len));
      ctx->buf_len += in_len;
      *out_len = 0;
      ctx->poisoned = 0;
      return 1;
    }
    // j bytes complete the buffered block, which is processed before the rest of the input. With 5
    // bytes buffered and 30 coming in at block size 16: j = 11 and 19 remain, so 16 more are
    // processed and 3 are kept, for 32 bytes out.
    int j = bl - i;
    memcpy(&ctx->buf[i], in, static_cast<size_t>(j));
    if (!ctx->cipher->cipher(ctx, out, ctx->buf, static_cast<size_t>(bl))) {
      *out_len = 0;
      return 0;
    }
    in_len -= j;
    in += j;
    out += bl;
    *out_len = bl;
  } else {
    *out_len = 0;
  }
  // Splits what is left into whole blocks and a tail of i bytes, which starts at in[in_len] after
  // the subtraction.
  i = in_len & (bl - 1);
  in_len -= i;
  if (in_len > 0) {
    if (!ctx->cipher->cipher(ctx, out, in, static_cast<size_t>(in_len))) {
      *out_len = 0;
      return 0;
    }
    *out_len += in_len;
  }
  if (i != 0) memcpy(ctx->buf, &in[in_len], static_cast<size_t>(i));
  ctx->buf_len = i;
  ctx->poisoned = 0;
  return 1;
}

// Ends an encryption by padding the buffered bytes to a full block and encrypting it. out needs
// room for one block. buf_len is not reset, so the next message needs an init.
int evp_encrypt_final_ex(CipherCtx *ctx, uint8_t *out, int *out_len) {
  if (ctx == nullptr || ctx->cipher == nullptr) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (ctx->poisoned) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  // A null input with length 0 tells a custom method that the data is complete.
  if (custom_cipher(ctx)) {
    int r = ctx->cipher->cipher(ctx, out, nullptr, 0);
    if (r < 0) {
      *out_len = 0;
      return 0;
    }
    *out_len = r;
    return 1;
  }
  const int bl = static_cast<int>(ctx->cipher->block_size);
  if (bl == 1) {
    *out_len = 0;
    return 1;
  }
  // Without padding there is nothing to add, and leftover bytes are an error since they cannot
  // form a block.
  if (ctx->flags & OZM_CIPH_NO_PADDING) {
    *out_len = 0;
    if (ctx->buf_len != 0) {
      OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_DATA_NOT_MULTIPLE_OF_BLOCK_LENGTH);
      return 0;
    }
    return 1;
  }
  // n runs from 1 to bl and is the value of each padding byte. With 13 bytes buffered and 16-byte
  // blocks, three bytes of 3 are added; an empty buffer gets a full block of 16s, so decryption
  // always finds padding to remove.
  const int n = bl - ctx->buf_len;
  for (int i = ctx->buf_len; i < bl; i++) ctx->buf[i] = static_cast<uint8_t>(n);
  if (!ctx->cipher->cipher(ctx, out, ctx->buf, static_cast<size_t>(bl))) {
    *out_len = 0;
    return 0;
  }
  *out_len = bl;
  fips_indicator_approved_noop(ctx);
  return 1;
}

// Decrypts like evp_encrypt_update but keeps back the last whole block while padding is on, as
// only the final call knows whether it holds padding. For 16-byte blocks, a first call with 32
// bytes returns 16, and another 16 bytes then return the block held before.
int evp_decrypt_update(CipherCtx *ctx, uint8_t *out, int *out_len, const uint8_t *in, int in_len) {
  if (!update_checks(ctx, in_len, false)) return 0;
  const int bl = static_cast<int>(ctx->cipher->block_size);
  if (custom_cipher(ctx)) return custom_update(ctx, out, out_len, in, in_len);
  if (in_len <= 0) {
    *out_len = 0;
    return in_len == 0;
  }
  // Without padding, no block has to wait for the final call.
  if (ctx->flags & OZM_CIPH_NO_PADDING) return evp_encrypt_update(ctx, out, out_len, in, in_len);

  int fix_len = 0;
  // More input has arrived, so the held block was not the last one and goes out ahead of the new
  // data.
  if (ctx->final_used) {
    memcpy(out, ctx->final, static_cast<size_t>(bl));
    out += bl;
    fix_len = 1;
  }
  if (!evp_encrypt_update(ctx, out, out_len, in, in_len)) return 0;
  // Hold the last block back: it may be the padding block.
  if (bl > 1 && ctx->buf_len == 0) {
    *out_len -= bl;
    ctx->final_used = 1;
    memcpy(ctx->final, &out[*out_len], static_cast<size_t>(bl));
  } else {
    // Leftover bytes prove that more ciphertext must follow, so the block just decrypted cannot be
    // the last.
    ctx->final_used = 0;
  }
  // Adds the earlier held block, which was written before out was advanced.
  if (fix_len) *out_len += bl;
  return 1;
}

// Ends a decryption by checking the padding in the held block and writing the bytes before it, at
// most bl - 1. A 0 result with *out_len at 0 means nothing was delivered by this call.
int evp_decrypt_final_ex(CipherCtx *ctx, uint8_t *out, int *out_len) {
  *out_len = 0;
  if (ctx == nullptr || ctx->cipher == nullptr) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (ctx->poisoned) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  if (custom_cipher(ctx)) {
    int r = ctx->cipher->cipher(ctx, out, nullptr, 0);
    if (r < 0) return 0;
    *out_len = r;
    return 1;
  }
  const unsigned bl = ctx->cipher->block_size;
  if (ctx->flags & OZM_CIPH_NO_PADDING) {
    if (ctx->buf_len != 0) {
      OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_DATA_NOT_MULTIPLE_OF_BLOCK_LENGTH);
      return 0;
    }
    return 1;
  }
  // Ciphers with a block size of 1 have no padding to check.
  if (bl < 2) return 1;
  // Padded ciphertext is at least one block and a whole number of blocks, so empty or cut-off
  // input fails here.
  if (ctx->buf_len != 0 || !ctx->final_used) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_WRONG_FINAL_BLOCK_LENGTH);
    return 0;
  }
  // The padding is checked without a branch or an early exit on its bytes,
  // so the time tells nothing about where a forged block went wrong.
  const crypto_word_t n = value_barrier_w(ctx->final[bl - 1]);
  // good is an all-ones mask while the padding holds; n must lie between 1 and bl.
  crypto_word_t good = ~constant_time_is_zero_w(n) & constant_time_ge_w(bl, n);
  for (unsigned i = 0; i < bl; i++) {
    // Positions bl - n .. bl - 1 must hold n.
    crypto_word_t in_pad = constant_time_ge_w(value_barrier_w(i) + n, bl);
    good = value_barrier_w(good & (~in_pad | constant_time_eq_w(ctx->final[i], n)));
  }
  if (!constant_time_declassify_int(static_cast<int>(good & 1))) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_BAD_DECRYPT);
    return 0;
  }
  // Once valid, the padding length is the caller's through *out_len.
  const unsigned keep =
      bl - static_cast<unsigned>(constant_time_declassify_int(static_cast<int>(n)));
  // A block of nothing but padding has n = bl, so keep is 0 and no bytes are copied.
  memcpy(out, ctx->final, keep);
  *out_len = static_cast<int>(keep);
  fips_indicator_approved_noop(ctx);
  return 1;
}

// Picks the direction stored by init. A null context goes to the encrypt side, whose checks report
// it.
int evp_cipher_update(CipherCtx *ctx, uint8_t *out, int *out_len, const uint8_t *in, int in_len) {
  if (ctx != nullptr && !ctx->encrypt) return evp_decrypt_update(ctx, out, out_len, in, in_len);
  return evp_encrypt_update(ctx, out, out_len, in, in_len);
}

int evp_cipher_final_ex(CipherCtx *ctx, uint8_t *out, int *out_len) {
  if (ctx != nullptr && !ctx->encrypt) return evp_decrypt_final_ex(ctx, out, out_len);
  return evp_encrypt_final_ex(ctx, out, out_len);
}

int evp_cipher_final(CipherCtx *ctx, uint8_t *out, int *out_len) {
  return evp_cipher_final_ex(ctx, out, out_len);
}

int evp_encrypt_final(CipherCtx *ctx, uint8_t *out, int *out_len) {
  return evp_encrypt_final_ex(ctx, out, out_len);
}

int evp_decrypt_final(CipherCtx *ctx, uint8_t *out, int *out_len) {
  return evp_decrypt_final_ex(ctx, out, out_len);
}

// Hands the data directly to the method, without buffering, padding or the poison check. For a
// block cipher, the caller must supply whole blocks. The result follows the method's convention: a
// count or a negative value for custom ciphers, zero for failure otherwise.
int evp_cipher_oneshot(CipherCtx *ctx, uint8_t *out, const uint8_t *in, size_t len) {
  int r = ctx->cipher->cipher(ctx, out, in, len);
  if (!custom_cipher(ctx) && r != 0) fips_indicator_approved_noop(ctx);
  return r;
}

// Forwards a command to the method. A result of -1 stands for a command the method does not know
// and becomes 0 with an error; other values are returned unchanged, so they may carry more than
// success or failure.
int evp_cipher_ctx_ctrl(CipherCtx *ctx, int command, int arg, void *ptr) {
  if (ctx->cipher == nullptr) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_NO_CIPHER_SET);
    return 0;
  }
  if (ctx->cipher->ctrl == nullptr) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_CTRL_NOT_IMPLEMENTED);
    return 0;
  }
  int r = ctx->cipher->ctrl(ctx, command, arg, ptr);
  if (r == -1) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_CTRL_OPERATION_NOT_IMPLEMENTED);
    return 0;
  }
  return r;
}

// Changes a flag that update and final read, so it belongs after the cipher is chosen and before
// data is processed.
int evp_cipher_ctx_set_padding(CipherCtx *ctx, int pad) {
  if (pad) {
    ctx->flags &= ~static_cast<uint32_t>(OZM_CIPH_NO_PADDING);
  } else {
    ctx->flags |= OZM_CIPH_NO_PADDING;
  }
  return 1;
}

// Adds flags to those already set; it cannot clear one.
int evp_cipher_ctx_set_flags(CipherCtx *ctx, uint32_t flags) {
  ctx->flags |= flags;
  return 1;
}

// Accepts a different length just for methods with variable key size. Choose the cipher first,
// then the length, then pass the key with a null cipher, because naming the cipher again restores
// the default length.
int evp_cipher_ctx_set_key_length(CipherCtx *ctx, unsigned key_len) {
  if (ctx->key_len == static_cast<int>(key_len)) return 1;
  if (key_len != 0 && (ctx->cipher->flags & OZM_CIPH_VARIABLE_LENGTH)) {
    ctx->key_len = static_cast<int>(key_len);
    return 1;
  }
  OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_INVALID_KEY_LENGTH);
  return 0;
}

unsigned EVP_CIPHER_CTX_iv_length(const CipherCtx *ctx) {
  uint32_t mode = ctx->cipher->flags & OZM_CIPH_MODE_MASK;
  // In these modes the IV length can be set per context, so the method is asked first; the fixed
  // length is the fallback if it does not answer 1.
  if (mode == OZM_CIPH_GCM_MODE || mode == OZM_CIPH_CCM_MODE) {
    int len = 0;
    if (ctx->cipher->ctrl(const_cast<CipherCtx *>(ctx), OZM_CTRL_GET_IVLEN, 0, &len) == 1) {
      return static_cast<unsigned>(len);
    }
  }
  return ctx->cipher->iv_len;
}

const CipherMethod *evp_cipher_ctx_cipher(const CipherCtx *ctx) {
  return ctx->cipher;
}
int evp_cipher_ctx_nid(const CipherCtx *ctx) {
  return ctx->cipher->nid;
}
unsigned evp_cipher_ctx_block_size(const CipherCtx *ctx) {
  return ctx->cipher->block_size;
}
unsigned evp_cipher_ctx_key_length(const CipherCtx *ctx) {
  return static_cast<unsigned>(ctx->key_len);
}
int evp_cipher_ctx_encrypting(const CipherCtx *ctx) {
  return ctx->encrypt;
}
// Reports the method's flags without the mode bits. Flags set on the context, such as
// OZM_CIPH_NO_PADDING from evp_cipher_ctx_set_padding, do not appear here.
uint32_t evp_cipher_ctx_flags(const CipherCtx *ctx) {
  return ctx->cipher->flags & ~static_cast<uint32_t>(OZM_CIPH_MODE_MASK);
}
uint32_t evp_cipher_ctx_mode(const CipherCtx *ctx) {
  return ctx->cipher->flags & OZM_CIPH_MODE_MASK;
}
void *evp_cipher_ctx_get_app_data(const CipherCtx *ctx) {
  return ctx->app_data;
}
// The pointer stays the caller's: cleanup clears it without freeing what it points to, and
// evp_cipher_ctx_copy leaves both contexts with the same one.
void evp_cipher_ctx_set_app_data(CipherCtx *ctx, void *data) {
  ctx->app_data = data;
}

int evp_cipher_nid(const CipherMethod *cipher) {
  return cipher == nullptr ? 0 : cipher->nid;
}
unsigned evp_cipher_block_size(const CipherMethod *cipher) {
  return cipher == nullptr ? 0 : cipher->block_size;
}
unsigned evp_cipher_key_length(const CipherMethod *cipher) {
  return cipher == nullptr ? 0 : cipher->key_len;
}
unsigned evp_cipher_iv_length(const CipherMethod *cipher) {
  return cipher == nullptr ? 0 : cipher->iv_len;
}
const char *evp_cipher_name(const CipherMethod *cipher) {
  return cipher == nullptr ? nullptr : obj_nid_to_short_name(cipher->nid);
}
// Unlike the getters above, this one and evp_cipher_mode need a non-null cipher.
uint32_t evp_cipher_flags(const CipherMethod *cipher) {
  return cipher->flags & ~static_cast<uint32_t>(OZM_CIPH_MODE_MASK);
}
uint32_t evp_cipher_mode(const CipherMethod *cipher) {
  return cipher->flags & OZM_CIPH_MODE_MASK;
}
// Gives len modulo the block size through a mask, which relies on a power of two: 35 with 16-byte
// blocks gives 35 & 15 = 3.
unsigned cipher_block_remainder(const CipherCtx *ctx, unsigned len) {
  return len & (ctx->cipher->block_size - 1);
}
void evp_cipher_compat_noop(void) {}
int evp_cipher_compat_true(void) {
  return 1;
}

}  // namespace ozm_lc
