// The one dispatch point of AES: AES instructions, then the
// vector-permutation form, then the portable form. The pick is made once; every entry point and mode
// wrapper reads it, so a schedule always meets its own implementation.

#include <stdlib.h>

#include "fipsmodule/aes/internal.h"
#include "fipsmodule/dispatch.h"
#include "fipsmodule/modes/gcm.h"
#include "fipsmodule/modes/internal.h"
#include "ozm_lc/cpu.h"

namespace ozm_lc {

// Routes AES calls to one of three implementations through a table of function pointers. impl()
// chooses a row on first use and keeps it for the life of the process; the key setup functions and
// block, CBC, CTR, OFB and CFB wrappers all go through it. A key must be expanded before use, in
// the direction the call needs, since schedule layouts belong to the implementation that made
// them. XTS stands apart: aes_hw_xts_crypt calls the AES-instruction code directly.
int aes_hw_capable(void) {
  return cpu_has_aesni();
}

int vpaes_capable(void) {
  return cpu_cap_word1_bit9();
}

namespace {

// The function pointers of one row belong together: mixing rows would feed a schedule to code that
// expects another layout.
struct AesImpl {
  const char *name;
  BlockFunction func;  // encryption of one block
  BlockFunction decrypt;
  int (*set_encrypt_key)(const uint8_t *, unsigned, AesKey *);
  int (*set_decrypt_key)(const uint8_t *, unsigned, AesKey *);
  Ctr32Function ctr32;
  // Whole-block CBC of the implementation, or null for the generic mode.
  void (*cbc)(const uint8_t *, uint8_t *, size_t, const AesKey *, uint8_t *, int);
  int hardware;
};

// Adapts the unsigned bit count to the int that the expansion function takes, so that it fits the
// table's pointer type.
int vpaes_set_encrypt_key(const uint8_t *key, unsigned bits, AesKey *aeskey) {
  return vpaes_expand_encrypt_key(key, static_cast<int>(bits), aeskey);
}
int vpaes_set_decrypt_key(const uint8_t *key, unsigned bits, AesKey *aeskey) {
  return vpaes_expand_decrypt_key(key, static_cast<int>(bits), aeskey);
}

// Rows stand in order of preference, and kernel_always keeps the portable row available on any
// processor, so it has to come last.
const KernelRow<AesImpl> kAesRows[] = {
    {aes_hw_capable,
     {"aesni", aes_hw_encrypt_block, aes_hw_decrypt_block, aes_hw_set_encrypt_key,
      aes_hw_set_decrypt_key, aes_hw_ctr32_blocks, aes_hw_cbc_crypt, 1}},
    {vpaes_capable,
     {"vpaes", vpaes_encrypt_block, vpaes_decrypt_block, vpaes_set_encrypt_key,
      vpaes_set_decrypt_key, vpaes_ctr32_blocks, vpaes_cbc_crypt, 0}},
    {kernel_always,
     {"portable", aes_nohw_encrypt, aes_nohw_decrypt, aes_nohw_set_encrypt_key,
      aes_nohw_set_decrypt_key, aes_nohw_ctr32_encrypt_blocks, aes_nohw_cbc_encrypt, 0}},
};

const AesImpl &impl(void) {
  // A function-local static is initialised once even when several threads arrive together, so they
  // all see the same choice.
  static const AesImpl chosen = kernel_pick(kAesRows);
  return chosen;
}

}  // namespace

const char *aes_impl_name(void) {
  return impl().name;
}

int AES_set_encrypt_key(const uint8_t *user_key, unsigned bits, AesKey *key) {
  // Any other size is refused with -2 before dispatch, leaving the key untouched.
  if (bits != 128 && bits != 192 && bits != 256) return -2;
  return impl().set_encrypt_key(user_key, bits, key);
}

int AES_set_decrypt_key(const uint8_t *user_key, unsigned bits, AesKey *key) {
  if (bits != 128 && bits != 192 && bits != 256) return -2;
  return impl().set_decrypt_key(user_key, bits, key);
}

void aes_encrypt_block(const uint8_t in[16], uint8_t out[16], const AesKey *key) {
  impl().func(in, out, key);
}

void aes_decrypt_block(const uint8_t in[16], uint8_t out[16], const AesKey *key) {
  impl().decrypt(in, out, key);
}

Ctr32Function aes_ctr_set_key(AesKey *key, GcmKey *gcm_key, BlockFunction *out_block,
                              const uint8_t *key_bytes, size_t key_len) {
  // The length is in bytes here, and 16, 24 or 32 become 128, 192 or 256 bits below. A wrong
  // length aborts, as the return value has no room for an error.
  if (key_len != 16 && key_len != 24 && key_len != 32) abort();
  const AesImpl &chosen = impl();
  chosen.set_encrypt_key(key_bytes, static_cast<unsigned>(key_len * 8), key);
  // The GCM setup takes the expanded key and the block function, so it must follow the expansion.
  // Both gcm_key and out_block are optional.
  if (gcm_key != nullptr) gcm_init_key(gcm_key, key, chosen.func, chosen.hardware);
  if (out_block != nullptr) *out_block = chosen.func;
  return chosen.ctr32;
}

void aes_ecb_encrypt(const uint8_t in[16], uint8_t out[16], const AesKey *key, int enc) {
  if (enc != AES_ENCRYPT && enc != AES_DECRYPT) abort();
  if (enc == AES_ENCRYPT) {
    aes_encrypt_block(in, out, key);
  } else {
    aes_decrypt_block(in, out, key);
  }
}

// Encryption needs a schedule from AES_set_encrypt_key and decryption one from
// AES_set_decrypt_key. A len of 40 is cut to 32, so the last 8 bytes are neither read nor written.
void aes_cbc_encrypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                     uint8_t ivec[16], int enc) {
  const AesImpl &chosen = impl();
  // Whole blocks only; a tail is never touched.
  len -= len % 16;
  if (chosen.cbc != nullptr) {
    chosen.cbc(in, out, len, key, ivec, enc);
  } else if (enc) {
    cbc128_encrypt(in, out, len, key, ivec, chosen.func);
  } else {
    cbc128_decrypt(in, out, len, key, ivec, chosen.decrypt);
  }
}

void aes_ctr128_encrypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                        uint8_t ivec[16], uint8_t ecount_buf[16], unsigned *num) {
  ctr128_encrypt_ctr32(in, out, len, key, ivec, ecount_buf, num, impl().ctr32);
}

namespace {

// The public forms carry |num| signed; the modes count it unsigned.
template <typename F>
void with_num(int *num, F f) {
  // The mode works on a local copy, which is written back after f returns so that the next call
  // resumes at the same position.
  unsigned n = static_cast<unsigned>(*num);
  f(&n);
  *num = static_cast<int>(n);
}

}  // namespace

void aes_ofb128_encrypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                        uint8_t ivec[16], int *num) {
  with_num(num, [&](unsigned *n) { ofb128_encrypt(in, out, len, key, ivec, n, impl().func); });
}

void aes_cfb128_encrypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                        uint8_t ivec[16], int *num, int enc) {
  // CFB runs the block cipher forwards in both directions, so decryption also passes func and
  // needs an encryption schedule.
  with_num(num, [&](unsigned *n) { cfb128_encrypt(in, out, len, key, ivec, n, enc, impl().func); });
}

void aes_cfb8_encrypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                      uint8_t ivec[16], int *num, int enc) {
  with_num(num,
           [&](unsigned *n) { cfb128_8_encrypt(in, out, len, key, ivec, n, enc, impl().func); });
}

// The length counts bits here, not bytes as in the other wrappers.
void aes_cfb1_encrypt(const uint8_t *in, uint8_t *out, size_t bits, const AesKey *key,
                      uint8_t ivec[16], int *num, int enc) {
  with_num(num,
           [&](unsigned *n) { cfb128_1_encrypt(in, out, bits, key, ivec, n, enc, impl().func); });
}

// Both schedules must be in the AES-instruction layout, so callers need aes_hw_capable to hold.
// key2 encrypts the tweak in either direction and is always an encryption schedule; key1 follows
// enc. Fewer than 16 bytes are refused, because ciphertext stealing needs one full block to borrow
// from.
int aes_hw_xts_crypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key1,
                     const AesKey *key2, const uint8_t iv[16], int enc) {
  if (len < 16) return 0;
  if (enc) {
    aes_hw_xts_encrypt(in, out, len, key1, key2, iv);
  } else {
    aes_hw_xts_decrypt(in, out, len, key1, key2, iv);
  }
  return 1;
}

}  // namespace ozm_lc
