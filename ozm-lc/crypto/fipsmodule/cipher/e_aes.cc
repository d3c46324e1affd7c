// The AES records of the cipher context: ECB, CBC, CTR, OFB, CFB, GCM, XTS
// and key wrap, each binding the implementation the processor runs.

#include <string.h>

#include "fipsmodule/aes/internal.h"
#include "fipsmodule/modes/gcm.h"
#include "fipsmodule/modes/internal.h"
#include "ozm_lc/cipher.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/nid.h"
#include "ozm_lc/rand.h"
#include "ozm_lc/thread.h"

namespace ozm_lc {

namespace {

// The hardware and the portable CBC code share this shape: one function serves both directions,
// told apart by enc, and ivec is writable so the chaining value can carry over to the next call.
typedef void (*CbcStream)(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                          uint8_t ivec[16], int enc);

// Per-context state for ECB, CBC, CTR and OFB. block must come from the same implementation and
// direction that expanded ks, or the output is wrong. A null ctr sends aes_ctr_cipher through
// block instead.
struct AesCipherData {
  AesKey ks;
  BlockFunction block;
  CbcStream cbc;
  Ctr32Function ctr;
};

AesCipherData *aes_data(CipherCtx *ctx) {
  return static_cast<AesCipherData *>(ctx->cipher_data);
}

// Picks the schedule, block function and bulk routine together, from the mode in the record's
// flags, the direction and the processor. The IV is ignored here; the cipher functions read
// ctx->iv, which must be filled before they run.
int aes_init_key(CipherCtx *ctx, const uint8_t *key, const uint8_t *iv, int enc) {
  (void)iv;
  AesCipherData *d = aes_data(ctx);
  const uint32_t mode = ctx->cipher->flags & OZM_CIPH_MODE_MASK;
  const unsigned bits = static_cast<unsigned>(ctx->key_len) * 8;
  if (mode == OZM_CIPH_CTR_MODE && (ctx->key_len == 16 || ctx->key_len == 32))
    fips_indicator_ctr_keysize_noop(ctx->key_len);
  // Of the modes served here, only ECB and CBC decryption run the inverse cipher. CTR and OFB XOR
  // the data with a keystream made by encryption, so they need the encryption schedule even when
  // enc is 0.
  const bool decrypt_schedule = !enc && (mode == OZM_CIPH_ECB_MODE || mode == OZM_CIPH_CBC_MODE);
  int ret;
  // Cleared first so that a context set up a second time can't keep a bulk routine that doesn't
  // fit the new schedule.
  d->cbc = nullptr;
  d->ctr = nullptr;
  if (aes_hw_capable()) {
    if (decrypt_schedule) {
      ret = aes_hw_set_decrypt_key(key, bits, &d->ks);
      d->block = aes_hw_decrypt_block;
    } else {
      ret = aes_hw_set_encrypt_key(key, bits, &d->ks);
      d->block = aes_hw_encrypt_block;
      if (mode == OZM_CIPH_CTR_MODE) d->ctr = aes_hw_ctr32_blocks;
    }
    if (mode == OZM_CIPH_CBC_MODE) d->cbc = aes_hw_cbc_crypt;
  } else {
    // The vector-permutation form is not carried; its processors take the
    // portable one.
    if (decrypt_schedule) {
      ret = aes_nohw_set_decrypt_key(key, bits, &d->ks);
      d->block = aes_nohw_decrypt;
    } else {
      ret = aes_nohw_set_encrypt_key(key, bits, &d->ks);
      // CTR keeps ctr null on this path, so its keystream is made through this block function.
      d->block = aes_nohw_encrypt;
    }
    if (mode == OZM_CIPH_CBC_MODE) d->cbc = aes_nohw_cbc_encrypt;
  }
  // The schedule functions return 0 for success, the reverse of this function.
  if (ret != 0) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_AES_KEY_SETUP_FAILED);
    return 0;
  }
  return 1;
}

// Handles whole blocks only: with len 40 the loop runs at i = 0 and 16 and stops at 32, because 48
// > 40, leaving the last 8 bytes alone. The direction needs no test, since aes_init_key already
// chose the matching function.
int aes_ecb_cipher(CipherCtx *ctx, uint8_t *out, const uint8_t *in, size_t len) {
  AesCipherData *d = aes_data(ctx);
  for (size_t i = 0; i + 16 <= len; i += 16) d->block(in + i, out + i, &d->ks);
  return 1;
}

// Passes all blocks to the hardware code in one call, with len rounded down to a multiple of 16,
// so 40 becomes 32. The processor isn't checked here; that is left to whoever picks this record.
int aes_ecb_hw_cipher(CipherCtx *ctx, uint8_t *out, const uint8_t *in, size_t len) {
  if (len < 16) return 1;
  aes_hw_ecb_blocks(in, out, len & ~static_cast<size_t>(15), &aes_data(ctx)->ks, ctx->encrypt);
  return 1;
}

int aes_cbc_cipher(CipherCtx *ctx, uint8_t *out, const uint8_t *in, size_t len) {
  AesCipherData *d = aes_data(ctx);
  if (d->cbc != nullptr) {
    d->cbc(in, out, len, &d->ks, ctx->iv, ctx->encrypt);
  } else if (ctx->encrypt) {
    cbc128_encrypt(in, out, len, &d->ks, ctx->iv, d->block);
  } else {
    cbc128_decrypt(in, out, len, &d->ks, ctx->iv, d->block);
  }
  return 1;
}

// ctx->buf holds the current keystream block and ctx->num how many of its bytes are used, so a
// stream may be split at any byte: after 5 bytes num is 5, and the next call starts with the
// sixth. Both directions are the same operation, so ctx->encrypt isn't read.
int aes_ctr_cipher(CipherCtx *ctx, uint8_t *out, const uint8_t *in, size_t len) {
  AesCipherData *d = aes_data(ctx);
  if (d->ctr != nullptr) {
    ctr128_encrypt_ctr32(in, out, len, &d->ks, ctx->iv, ctx->buf, &ctx->num, d->ctr);
  } else {
    ctr128_encrypt(in, out, len, &d->ks, ctx->iv, ctx->buf, &ctx->num, d->block);
  }
  return 1;
}

// The keystream is the IV encrypted over and over, so ctx->iv itself holds the current keystream
// block, ctx->num marks the position in it, and ctx->buf isn't needed.
int aes_ofb_cipher(CipherCtx *ctx, uint8_t *out, const uint8_t *in, size_t len) {
  AesCipherData *d = aes_data(ctx);
  ofb128_encrypt(in, out, len, &d->ks, ctx->iv, &ctx->num, d->block);
  return 1;
}

// CFB runs the encryption schedule both ways.
int aes_cfb_init_key(CipherCtx *ctx, const uint8_t *key, const uint8_t *iv, int enc) {
  (void)iv;
  (void)enc;
  // For the CFB records cipher_data is a bare AesKey, the size cfb() asks for, and not an
  // AesCipherData, so these functions can't be paired with aes_init_key. A null key keeps the
  // current schedule.
  if (key != nullptr) {
    AES_set_encrypt_key(key, static_cast<unsigned>(ctx->key_len) * 8,
                        static_cast<AesKey *>(ctx->cipher_data));
  }
  return 1;
}

// CFB1 works on single bits, and aes_cfb1_encrypt takes its length in bits. With
// OZM_CIPH_FLAG_LENGTH_BITS set, len is already in bits; otherwise it is in bytes and is
// multiplied by 8.
int aes_cfb1_cipher(CipherCtx *ctx, uint8_t *out, const uint8_t *in, size_t len) {
  if (in == nullptr || out == nullptr) return 0;
  const AesKey *key = static_cast<const AesKey *>(ctx->cipher_data);
  int num = static_cast<int>(ctx->num);
  if (ctx->flags & OZM_CIPH_FLAG_LENGTH_BITS) {
    aes_cfb1_encrypt(in, out, len, key, ctx->iv, &num, ctx->encrypt);
  } else {
    // Keeps the multiplication by 8 from overflowing a 64-bit size_t: 2^60 bytes make 2^63 bits,
    // while 2^61 bytes would wrap to 0.
    constexpr size_t kChunk = size_t{1} << 60;
    while (len >= kChunk) {
      aes_cfb1_encrypt(in, out, kChunk * 8, key, ctx->iv, &num, ctx->encrypt);
      len -= kChunk;
      in += kChunk;
      out += kChunk;
    }
    if (len != 0) aes_cfb1_encrypt(in, out, len * 8, key, ctx->iv, &num, ctx->encrypt);
  }
  ctx->num = static_cast<unsigned>(num);
  return 1;
}

int aes_cfb8_cipher(CipherCtx *ctx, uint8_t *out, const uint8_t *in, size_t len) {
  if (in == nullptr || out == nullptr) return 0;
  int num = static_cast<int>(ctx->num);
  aes_cfb8_encrypt(in, out, len, static_cast<const AesKey *>(ctx->cipher_data), ctx->iv, &num,
                   ctx->encrypt);
  ctx->num = static_cast<unsigned>(num);
  return 1;
}

int aes_cfb128_cipher(CipherCtx *ctx, uint8_t *out, const uint8_t *in, size_t len) {
  if (in == nullptr || out == nullptr) return 0;
  int num = static_cast<int>(ctx->num);
  aes_cfb128_encrypt(in, out, len, static_cast<const AesKey *>(ctx->cipher_data), ctx->iv, &num,
                     ctx->encrypt);
  // The CFB code works on an int copy of the position, which has to be written back so that the
  // next call resumes at the same byte of the feedback block.
  ctx->num = static_cast<unsigned>(num);
  return 1;
}

// GCM.

struct AesGcmCipherData {
  GcmContext gcm;
  AesKey ks;
  int key_set;
  int iv_set;
  // Either points at ctx->iv or owns a heap buffer for a longer IV; comparing it with ctx->iv is
  // how the two are told apart.
  uint8_t *iv;
  int ivlen;
  // Stays -1 until there is a tag: set by OZM_CTRL_AEAD_SET_TAG when decrypting, or to 16 by the
  // finishing call when encrypting.
  int taglen;
  // Nonzero once OZM_CTRL_AEAD_SET_IV_FIXED has supplied an IV, which OZM_CTRL_GCM_IV_GEN and
  // OZM_CTRL_GCM_SET_IV_INV require. An IV given to aes_gcm_init_key without a key clears it.
  int iv_gen;
  Ctr32Function ctr;
};
constexpr unsigned kGcmPadding = 8;

// Moves an address that ends in 8 up to the next multiple of 16: 0x1008 becomes 0x1010, and 0x1010
// stays. This relies on storage already aligned to 8, and on the kGcmPadding bytes in the record's
// context size to leave room for the shift.
AesGcmCipherData *gcm_data(const CipherCtx *ctx) {
  auto p = reinterpret_cast<uintptr_t>(ctx->cipher_data);
  if (p & 8) p += 8;
  return reinterpret_cast<AesGcmCipherData *>(p);
}

// Resetting the pointer to ctx->iv makes a second call harmless, as the comparison then finds
// nothing to free.
void gcm_release_iv(CipherCtx *ctx, AesGcmCipherData *d) {
  if (d->iv != ctx->iv) mem_free(d->iv);
  d->iv = ctx->iv;
}

int aes_gcm_ctrl(CipherCtx *ctx, int type, int arg, void *ptr) {
  AesGcmCipherData *d = gcm_data(ctx);
  switch (type) {
    // Has to come before the other operations: until iv points at ctx->iv, gcm_release_iv would
    // free an unset pointer.
    case OZM_CTRL_INIT:
      d->key_set = 0;
      d->iv_set = 0;
      d->ivlen = static_cast<int>(ctx->cipher->iv_len);
      d->iv = ctx->iv;
      d->taglen = -1;
      d->iv_gen = 0;
      return 1;
    case OZM_CTRL_COPY: {
      CipherCtx *out = static_cast<CipherCtx *>(ptr);
      AesGcmCipherData *o = gcm_data(out);
      // The copied bytes may sit 8 bytes off from where the record belongs
      // in the new allocation.
      memmove(o,
              reinterpret_cast<uint8_t *>(out->cipher_data) +
                  (reinterpret_cast<uint8_t *>(d) - reinterpret_cast<uint8_t *>(ctx->cipher_data)),
              sizeof(AesGcmCipherData));
      // The moved record still carries the source's iv pointer. Left as it is, both contexts would
      // write to one buffer and, if it is on the heap, each would free it.
      if (d->iv == ctx->iv) {
        o->iv = out->iv;
      } else {
        o->iv = static_cast<uint8_t *>(mem_alloc(static_cast<size_t>(d->ivlen)));
        if (o->iv == nullptr) {
          // After a failed allocation the copy falls back to its own array, so cleaning it up
          // doesn't free the source's buffer.
          o->iv = out->iv;
          return 0;
        }
        memcpy(o->iv, d->iv, static_cast<size_t>(d->ivlen));
      }
      return 1;
    }
    case OZM_CTRL_AEAD_SET_IVLEN:
      if (arg <= 0) return 0;
      // A new buffer is taken only when the length exceeds both the inline array and the current
      // length; shrinking keeps the present one. Allocating before releasing leaves the old IV and
      // length in force on failure. The old bytes aren't carried over, so set the length before
      // the IV.
      if (arg > OZM_CIPHER_MAX_IV_LENGTH && arg > d->ivlen) {
        uint8_t *iv = static_cast<uint8_t *>(mem_alloc(static_cast<size_t>(arg)));
        if (iv == nullptr) return 0;
        gcm_release_iv(ctx, d);
        d->iv = iv;
      }
      d->ivlen = arg;
      return 1;
    case OZM_CTRL_GET_IVLEN:
      *static_cast<int *>(ptr) = d->ivlen;
      return 1;
    case OZM_CTRL_AEAD_GET_TAG:
      // Works only when encrypting, and after a finishing call has raised taglen from -1. An arg
      // below 16 yields the leading bytes of the tag.
      if (arg <= 0 || arg > 16 || !ctx->encrypt || d->taglen < 0) return 0;
      memcpy(ptr, ctx->buf, static_cast<size_t>(arg));
      return 1;
    case OZM_CTRL_AEAD_SET_TAG:
      if (arg <= 0 || arg > 16 || ctx->encrypt) return 0;
      memcpy(ctx->buf, ptr, static_cast<size_t>(arg));
      d->taglen = arg;
      return 1;
    case OZM_CTRL_AEAD_SET_IV_FIXED:
      // With -1, ptr holds the whole IV, ivlen bytes long.
      if (arg == -1) {
        memcpy(d->iv, ptr, static_cast<size_t>(d->ivlen));
        d->iv_gen = 1;
        return 1;
      }
      // At least 4 fixed bytes and 8 invocation bytes are required, so with a 12-byte IV the only
      // arg that passes is 4.
      if (arg < 4 || d->ivlen - arg < 8) return 0;
      memcpy(d->iv, ptr, static_cast<size_t>(arg));
      if (ctx->encrypt) {
        fips_indicator_lock();
        int ok = rand_fill_bytes(d->iv + arg, static_cast<size_t>(d->ivlen - arg));
        // Unlocked before the result is tested, so a failed draw can't leave the indicator locked.
        fips_indicator_unlock();
        if (!ok) return 0;
      }
      d->iv_gen = 1;
      return 1;
    // Starts a message with the stored IV and returns its last arg bytes, or all of it when arg is
    // 0 or out of range. The copy to ptr comes before the count, so the caller sees the IV in use
    // while d->iv already holds the next one.
    case OZM_CTRL_GCM_IV_GEN: {
      if (!d->iv_gen || !d->key_set) return 0;
      gcm_setiv(&d->gcm, &d->ks, d->iv, static_cast<size_t>(d->ivlen));
      if (arg <= 0 || arg > d->ivlen) arg = d->ivlen;
      memcpy(ptr, d->iv + d->ivlen - arg, static_cast<size_t>(arg));
      // The invocation field counts up as a 64-bit big-endian number.
      uint8_t *c = d->iv + d->ivlen - 8;
      // The carry moves left only while a byte wraps to 0: an ending of 00 FF becomes 01 00 and
      // the loop stops. It never goes past these eight bytes, so the fixed part in front stays as
      // it was.
      for (int i = 7; i >= 0; i--) {
        if (++c[i] != 0) break;
      }
      d->iv_set = 1;
      return 1;
    }
    case OZM_CTRL_GCM_SET_IV_INV:
      // The decrypting counterpart of OZM_CTRL_GCM_IV_GEN: the sender's bytes replace the tail of
      // the IV, bytes 4 to 11 for ivlen 12 and arg 8. Nothing is counted up, since the next tail
      // comes from the sender too.
      if (!d->iv_gen || !d->key_set || ctx->encrypt || arg < 0 || arg > d->ivlen) return 0;
      memcpy(d->iv + d->ivlen - arg, ptr, static_cast<size_t>(arg));
      gcm_setiv(&d->gcm, &d->ks, d->iv, static_cast<size_t>(d->ivlen));
      d->iv_set = 1;
      return 1;
    default:
      return -1;
  }
}

// Key and IV may come together or in separate calls, in either order. An IV that arrives before
// the key is kept in d->iv and applied once the key is there, since gcm_setiv needs the schedule.
// ivlen bytes are read from iv, so a different IV length must be set first.
int aes_gcm_init_key(CipherCtx *ctx, const uint8_t *key, const uint8_t *iv, int enc) {
  (void)enc;
  AesGcmCipherData *d = gcm_data(ctx);
  if (key == nullptr && iv == nullptr) return 1;
  if (key != nullptr) {
    if (ctx->key_len == 16 || ctx->key_len == 32) fips_indicator_ctr_keysize_noop(ctx->key_len);
    memset(&d->gcm, 0, sizeof(d->gcm));
    d->ctr = aes_ctr_set_key(&d->ks, &d->gcm.key, nullptr, key, static_cast<size_t>(ctx->key_len));
    if (iv == nullptr && d->iv_set) iv = d->iv;
    if (iv != nullptr) {
      gcm_setiv(&d->gcm, &d->ks, iv, static_cast<size_t>(d->ivlen));
      d->iv_set = 1;
    }
    d->key_set = 1;
  } else {
    if (d->key_set) {
      gcm_setiv(&d->gcm, &d->ks, iv, static_cast<size_t>(d->ivlen));
    } else {
      memcpy(d->iv, iv, static_cast<size_t>(d->ivlen));
    }
    d->iv_set = 1;
    d->iv_gen = 0;
  }
  return 1;
}

// One entry for three steps: input without output is associated data, input with output is message
// data, and null input finishes. Success returns the byte count, 0 for finishing, and failure
// returns -1, unlike the 1 and 0 of the plain modes.
int aes_gcm_cipher(CipherCtx *ctx, uint8_t *out, const uint8_t *in, size_t len) {
  AesGcmCipherData *d = gcm_data(ctx);
  // Lengths of 2^31 and more are refused because the count is returned as an int.
  if (!d->key_set || !d->iv_set || len >= (size_t{1} << 31)) return -1;
  if (in != nullptr) {
    if (out == nullptr) return gcm_aad(&d->gcm, in, len) ? static_cast<int>(len) : -1;
    int ok;
    if (d->ctr != nullptr) {
      ok = ctx->encrypt ? gcm_encrypt_ctr32(&d->gcm, &d->ks, in, out, len, d->ctr)
                        : gcm_decrypt_ctr32(&d->gcm, &d->ks, in, out, len, d->ctr);
    } else {
      ok = ctx->encrypt ? gcm_encrypt(&d->gcm, &d->ks, in, out, len)
                        : gcm_decrypt(&d->gcm, &d->ks, in, out, len);
    }
    return ok ? static_cast<int>(len) : -1;
  }
  if (ctx->encrypt) {
    gcm_tag(&d->gcm, ctx->buf, 16);
    d->taglen = 16;
  } else {
    if (d->taglen < 0) return -1;
    // Earlier calls have already handed out the plaintext, so the caller may rely on it only after
    // this check has passed and 0 is returned.
    if (!gcm_finish(&d->gcm, ctx->buf, static_cast<size_t>(d->taglen))) return -1;
  }
  // Makes the next message bring its own IV, because using one twice under the same key breaks
  // GCM.
  d->iv_set = 0;
  return 0;
}

void aes_gcm_cleanup(CipherCtx *ctx) {
  AesGcmCipherData *d = gcm_data(ctx);
  mem_secure_zero(&d->gcm, sizeof(d->gcm));
  gcm_release_iv(ctx, d);
}

// XTS.

struct AesXtsCipherData {
  AesKey ks1;
  AesKey ks2;
  XtsContext xts;
};

// The 64-byte key is two 32-byte halves. The first processes the data, so its schedule follows the
// direction; the second encrypts the tweak and is expanded for encryption both ways.
int aes_xts_init_key(CipherCtx *ctx, const uint8_t *key, const uint8_t *iv, int enc) {
  AesXtsCipherData *d = static_cast<AesXtsCipherData *>(ctx->cipher_data);
  if (key == nullptr && iv == nullptr) return 1;
  if (key != nullptr) {
    if (memcmp(key, key + 32, 32) == 0) {
      OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_XTS_DUPLICATED_KEYS);
      return 0;
    }
    if (enc) {
      AES_set_encrypt_key(key, 256, &d->ks1);
      d->xts.block1 = aes_encrypt_block;
    } else {
      AES_set_decrypt_key(key, 256, &d->ks1);
      d->xts.block1 = aes_decrypt_block;
    }
    AES_set_encrypt_key(key + 32, 256, &d->ks2);
    d->xts.block2 = aes_encrypt_block;
    d->xts.key1 = &d->ks1;
  }
  if (iv != nullptr) {
    // Set with the IV and not with the key, so a non-null key2 records that an IV has arrived.
    // aes_xts_cipher refuses to run until key1 and key2 are both set.
    d->xts.key2 = &d->ks2;
    memcpy(ctx->iv, iv, 16);
  }
  return 1;
}

int aes_xts_cipher(CipherCtx *ctx, uint8_t *out, const uint8_t *in, size_t len) {
  AesXtsCipherData *d = static_cast<AesXtsCipherData *>(ctx->cipher_data);
  if (d->xts.key1 == nullptr || d->xts.key2 == nullptr || out == nullptr || in == nullptr ||
      len < 16)
    return 0;
  // 2^24 bytes are 2^20 blocks of 16, the most one XTS data unit may hold; exactly 2^24 still
  // passes.
  if (len > (size_t{1} << 24)) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_XTS_DATA_UNIT_IS_TOO_LARGE);
    return 0;
  }
  if (aes_hw_capable()) {
    return aes_hw_xts_crypt(in, out, len, &d->ks1, &d->ks2, ctx->iv, ctx->encrypt);
  }
  return xts128_crypt(&d->xts, ctx->iv, in, out, len, ctx->encrypt);
}

int aes_xts_ctrl(CipherCtx *ctx, int type, int arg, void *ptr) {
  (void)arg;
  AesXtsCipherData *d = static_cast<AesXtsCipherData *>(ctx->cipher_data);
  if (type == OZM_CTRL_INIT) {
    d->xts.key1 = nullptr;
    d->xts.key2 = nullptr;
    return 1;
  }
  if (type == OZM_CTRL_COPY) {
    CipherCtx *out = static_cast<CipherCtx *>(ptr);
    AesXtsCipherData *o = static_cast<AesXtsCipherData *>(out->cipher_data);
    // The copied pointers still aim at the source's schedules and are redirected to the copy's
    // own. Otherwise the copy would work with keys that change or vanish along with the source.
    if (d->xts.key1 != nullptr) {
      if (d->xts.key1 != &d->ks1) return 0;
      o->xts.key1 = &o->ks1;
    }
    if (d->xts.key2 != nullptr) {
      if (d->xts.key2 != &d->ks2) return 0;
      o->xts.key2 = &o->ks2;
    }
    return 1;
  }
  return -1;
}

// Key wrap.

struct AesWrapCipherData {
  AesKey ks;
  const uint8_t *iv;
};

int aes_wrap_init_key(CipherCtx *ctx, const uint8_t *key, const uint8_t *iv, int enc) {
  AesWrapCipherData *d = static_cast<AesWrapCipherData *>(ctx->cipher_data);
  if (key == nullptr && iv == nullptr) return 1;
  if (key != nullptr) {
    const unsigned bits = static_cast<unsigned>(ctx->key_len) * 8;
    if (enc) {
      AES_set_encrypt_key(key, bits, &d->ks);
    } else {
      AES_set_decrypt_key(key, bits, &d->ks);
    }
    // A new key without an IV drops the earlier IV, and aes_wrap_cipher then hands a null IV to
    // the wrap functions.
    if (iv == nullptr) d->iv = nullptr;
  }
  if (iv != nullptr) {
    memcpy(ctx->iv, iv, ctx->cipher->iv_len);
    d->iv = ctx->iv;
  }
  return 1;
}

int aes_wrap_cipher(CipherCtx *ctx, uint8_t *out, const uint8_t *in, size_t len) {
  AesWrapCipherData *d = static_cast<AesWrapCipherData *>(ctx->cipher_data);
  if (in == nullptr) return 0;
  // Taken after the null check, with a single path to the unlock, so the pair stays balanced.
  fips_indicator_lock();
  int r = ctx->encrypt ? aes_key_wrap(&d->ks, d->iv, out, in, len)
                       : aes_key_unwrap(&d->ks, d->iv, out, in, len);
  fips_indicator_unlock();
  return r;
}

// The records, built once each.

constexpr uint32_t kGcmFlags = OZM_CIPH_GCM_MODE | OZM_CIPH_ALWAYS_CALL_INIT | OZM_CIPH_CUSTOM_IV |
                               OZM_CIPH_CTRL_INIT | OZM_CIPH_FLAG_CUSTOM_CIPHER |
                               OZM_CIPH_FLAG_AEAD_CIPHER | OZM_CIPH_CUSTOM_COPY;
constexpr uint32_t kXtsFlags = OZM_CIPH_XTS_MODE | OZM_CIPH_ALWAYS_CALL_INIT | OZM_CIPH_CUSTOM_IV |
                               OZM_CIPH_CTRL_INIT | OZM_CIPH_CUSTOM_COPY;
constexpr uint32_t kWrapFlags = OZM_CIPH_WRAP_MODE | OZM_CIPH_ALWAYS_CALL_INIT |
                                OZM_CIPH_CUSTOM_IV | OZM_CIPH_FLAG_CUSTOM_CIPHER;
// Pins the flag words, so a changed constant or an altered flag list stops the build.
static_assert(kGcmFlags == 0x1F86 && kXtsFlags == 0x1387 && kWrapFlags == 0x58A);

// The two trailing nulls are cleanup and ctrl: AesCipherData owns no memory and these modes have
// no settings of their own.
CipherMethod plain(int nid, unsigned block, unsigned key_len, unsigned iv_len, uint32_t mode,
                   int (*cipher)(CipherCtx *, uint8_t *, const uint8_t *, size_t)) {
  return {nid,  block,        key_len, iv_len,  sizeof(AesCipherData),
          mode, aes_init_key, cipher,  nullptr, nullptr};
}

CipherMethod gcm(int nid, unsigned key_len) {
  return {nid,
          1,
          key_len,
          12,
          sizeof(AesGcmCipherData) + kGcmPadding,
          kGcmFlags,
          aes_gcm_init_key,
          aes_gcm_cipher,
          aes_gcm_cleanup,
          aes_gcm_ctrl};
}

CipherMethod cfb(int nid, unsigned key_len,
                 int (*cipher)(CipherCtx *, uint8_t *, const uint8_t *, size_t)) {
  return {nid,    1,       key_len, 16, sizeof(AesKey), OZM_CIPH_CFB_MODE, aes_cfb_init_key,
          cipher, nullptr, nullptr};
}

// build_records depends on this order: six records per key size, then XTS and wrap, then three CFB
// records per key size. Moving or inserting an entry means changing its index arithmetic too.
enum RecordIndex {
  kEcb128,
  kEcbHw128,
  kCbc128,
  kCtr128,
  kOfb128,
  kGcm128,
  kEcb192,
  kEcbHw192,
  kCbc192,
  kCtr192,
  kOfb192,
  kGcm192,
  kEcb256,
  kEcbHw256,
  kCbc256,
  kCtr256,
  kOfb256,
  kGcm256,
  kXts256,
  kWrap256,
  kCfb1_128,
  kCfb8_128,
  kCfb128_128,
  kCfb1_192,
  kCfb8_192,
  kCfb128_192,
  kCfb1_256,
  kCfb8_256,
  kCfb128_256,
  kRecordCount
};

CipherMethod g_records[kRecordCount];
CryptoOnce g_records_once = CRYPTO_ONCE_INIT;

void build_records(void) {
  struct Size {
    unsigned key_len;
    int ecb, cbc, ctr, ofb, gcm, cfb1, cfb8, cfb128;
  };
  const Size sizes[3] = {
      {16, OZM_NID_AES_128_ECB, OZM_NID_AES_128_CBC, OZM_NID_AES_128_CTR, OZM_NID_AES_128_OFB,
       OZM_NID_id_aes128_GCM, OZM_NID_AES_128_CFB1, OZM_NID_AES_128_CFB8, OZM_NID_AES_128_CFB},
      {24, OZM_NID_AES_192_ECB, OZM_NID_AES_192_CBC, OZM_NID_AES_192_CTR, OZM_NID_AES_192_OFB,
       OZM_NID_id_aes192_GCM, OZM_NID_AES_192_CFB1, OZM_NID_AES_192_CFB8, OZM_NID_AES_192_CFB},
      {32, OZM_NID_AES_256_ECB, OZM_NID_AES_256_CBC, OZM_NID_AES_256_CTR, OZM_NID_AES_256_OFB,
       OZM_NID_id_aes256_GCM, OZM_NID_AES_256_CFB1, OZM_NID_AES_256_CFB8, OZM_NID_AES_256_CFB},
  };
  for (int i = 0; i < 3; i++) {
    const Size &s = sizes[i];
    // For i = 2 this starts at 12, kEcb256, and r[5] lands on 17, kGcm256. The CFB base below is
    // then 20 + 6 = 26, kCfb1_256.
    CipherMethod *r = &g_records[i * 6];
    r[0] = plain(s.ecb, 16, s.key_len, 0, OZM_CIPH_ECB_MODE, aes_ecb_cipher);
    // Has the same nid as r[0]; the two differ only in the cipher function, so the nid can't tell
    // them apart.
    r[1] = plain(s.ecb, 16, s.key_len, 0, OZM_CIPH_ECB_MODE, aes_ecb_hw_cipher);
    r[2] = plain(s.cbc, 16, s.key_len, 16, OZM_CIPH_CBC_MODE, aes_cbc_cipher);
    r[3] = plain(s.ctr, 1, s.key_len, 16, OZM_CIPH_CTR_MODE, aes_ctr_cipher);
    r[4] = plain(s.ofb, 1, s.key_len, 16, OZM_CIPH_OFB_MODE, aes_ofb_cipher);
    r[5] = gcm(s.gcm, s.key_len);
    CipherMethod *c = &g_records[kCfb1_128 + i * 3];
    c[0] = cfb(s.cfb1, s.key_len, aes_cfb1_cipher);
    c[1] = cfb(s.cfb8, s.key_len, aes_cfb8_cipher);
    c[2] = cfb(s.cfb128, s.key_len, aes_cfb128_cipher);
  }
  g_records[kXts256] = {OZM_NID_AES_256_XTS,
                        1,
                        64,
                        16,
                        sizeof(AesXtsCipherData),
                        kXtsFlags,
                        aes_xts_init_key,
                        aes_xts_cipher,
                        nullptr,
                        aes_xts_ctrl};
  g_records[kWrap256] = {OZM_NID_id_aes256_wrap,
                         8,
                         32,
                         8,
                         sizeof(AesWrapCipherData),
                         kWrapFlags,
                         aes_wrap_init_key,
                         aes_wrap_cipher,
                         nullptr,
                         nullptr};
}

// The getters below come through here. The table is filled once, on first use, before a pointer
// into it is handed out. The pointers refer to static storage, so callers don't free them.
const CipherMethod *record(RecordIndex i) {
  thread_run_once(&g_records_once, build_records);
  return &g_records[i];
}

}  // namespace

const CipherMethod *evp_cipher_aes_128_ecb(void) {
  return record(kEcb128);
}
const CipherMethod *evp_cipher_aes_128_ecb_hw(void) {
  return record(kEcbHw128);
}
const CipherMethod *evp_cipher_aes_128_cbc(void) {
  return record(kCbc128);
}
const CipherMethod *evp_cipher_aes_128_ctr(void) {
  return record(kCtr128);
}
const CipherMethod *evp_cipher_aes_128_ofb(void) {
  return record(kOfb128);
}
const CipherMethod *evp_cipher_aes_128_gcm(void) {
  return record(kGcm128);
}
const CipherMethod *evp_cipher_aes_192_ecb(void) {
  return record(kEcb192);
}
const CipherMethod *evp_cipher_aes_192_ecb_hw(void) {
  return record(kEcbHw192);
}
const CipherMethod *evp_cipher_aes_192_cbc(void) {
  return record(kCbc192);
}
const CipherMethod *evp_cipher_aes_192_ctr(void) {
  return record(kCtr192);
}
const CipherMethod *evp_cipher_aes_192_ofb(void) {
  return record(kOfb192);
}
const CipherMethod *evp_cipher_aes_192_gcm(void) {
  return record(kGcm192);
}
const CipherMethod *evp_cipher_aes_256_ecb(void) {
  return record(kEcb256);
}
const CipherMethod *evp_cipher_aes_256_ecb_hw(void) {
  return record(kEcbHw256);
}
const CipherMethod *evp_cipher_aes_256_cbc(void) {
  return record(kCbc256);
}
const CipherMethod *evp_cipher_aes_256_ctr(void) {
  return record(kCtr256);
}
const CipherMethod *evp_cipher_aes_256_ofb(void) {
  return record(kOfb256);
}
const CipherMethod *evp_cipher_aes_256_gcm(void) {
  return record(kGcm256);
}
const CipherMethod *evp_cipher_aes_256_xts(void) {
  return record(kXts256);
}
const CipherMethod *evp_cipher_aes_256_wrap(void) {
  return record(kWrap256);
}

// Tests the processor on each call, so the hardware record is returned only where the AES
// instructions can run. Calling the _hw getter directly skips that test.
const CipherMethod *evp_cipher_aes_128_ecb_select(void) {
  return aes_hw_capable() ? evp_cipher_aes_128_ecb_hw() : evp_cipher_aes_128_ecb();
}
const CipherMethod *evp_cipher_aes_192_ecb_select(void) {
  return aes_hw_capable() ? evp_cipher_aes_192_ecb_hw() : evp_cipher_aes_192_ecb();
}
const CipherMethod *evp_cipher_aes_256_ecb_select(void) {
  return aes_hw_capable() ? evp_cipher_aes_256_ecb_hw() : evp_cipher_aes_256_ecb();
}

const CipherMethod *cipher_aes_128_cfb1(void) {
  return record(kCfb1_128);
}
const CipherMethod *cipher_aes_128_cfb8(void) {
  return record(kCfb8_128);
}
const CipherMethod *cipher_aes_128_cfb128(void) {
  return record(kCfb128_128);
}
// A second name for the CFB128 record: both getters return the same pointer, as they do for the
// 192- and 256-bit keys.
const CipherMethod *cipher_aes_128_cfb(void) {
  return record(kCfb128_128);
}
const CipherMethod *cipher_aes_192_cfb1(void) {
  return record(kCfb1_192);
}
const CipherMethod *cipher_aes_192_cfb8(void) {
  return record(kCfb8_192);
}
const CipherMethod *cipher_aes_192_cfb128(void) {
  return record(kCfb128_192);
}
const CipherMethod *cipher_aes_192_cfb(void) {
  return record(kCfb128_192);
}
const CipherMethod *cipher_aes_256_cfb1(void) {
  return record(kCfb1_256);
}
const CipherMethod *cipher_aes_256_cfb8(void) {
  return record(kCfb8_256);
}
const CipherMethod *cipher_aes_256_cfb128(void) {
  return record(kCfb128_256);
}
const CipherMethod *cipher_aes_256_cfb(void) {
  return record(kCfb128_256);
}

}  // namespace ozm_lc
