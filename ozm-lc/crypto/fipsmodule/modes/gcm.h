// GHASH, POLYVAL and the GCM core of SP 800-38D (not installed).
//
//   GcmContext ctx;
//   memset(&ctx, 0, sizeof(ctx));
//   ctx.key = stored_gcm_key;                   // from aes_ctr_set_key
//   gcm_setiv(&ctx, &aes, iv, 12);
//   gcm_aad(&ctx, aad, aad_len);                // before any message data
//   gcm_encrypt_ctr32(&ctx, &aes, in, out, len, ctr32);
//   gcm_tag(&ctx, tag, 16);                     // or gcm_finish to check one
//
// The core queues no errors: a refused call answers 0 and its callers report.
// A GcmKey is read-only once built and may be shared; a context is one
// message's state.
#ifndef OZM_LC_FIPSMODULE_MODES_GCM_H
#define OZM_LC_FIPSMODULE_MODES_GCM_H

#include "ozm_lc/aes.h"

namespace ozm_lc {

typedef void (*GmultFunction)(uint8_t xi[16], const uint8_t htable[16][16]);
typedef void (*GhashFunction)(uint8_t xi[16], const uint8_t htable[16][16], const uint8_t *in,
                              size_t len);

#define GCM_USE_HW_CRYPT 1u

// Eight-byte aligned, so that the AES-GCM AEAD state fits its context.
struct GcmKey {
  uint8_t htable[16][16];
  GmultFunction gmult;
  GhashFunction ghash;
  BlockFunction block;
  uint32_t flags;  // GCM_USE_HW_CRYPT: the stitched kernels may run
};

struct GcmContext {
  alignas(16) uint8_t counter[16];
  uint8_t keystream[16];
  uint8_t tag_mask[16];
  uint64_t aad_len;
  uint64_t msg_len;
  alignas(16) uint8_t ghash_state[16];
  GcmKey key;
  uint32_t msg_residue;
  uint32_t aad_residue;
};

// A message's state without the key: it reads a GcmKey it is handed, so a
// caller whose key outlives the message neither copies nor wipes the key's
// tables per message. Its fields mean what GcmContext's do.
struct GcmMessage {
  alignas(16) uint8_t counter[16];
  uint8_t keystream[16];
  uint8_t tag_mask[16];
  uint64_t aad_len;
  uint64_t msg_len;
  alignas(16) uint8_t ghash_state[16];
  uint32_t msg_residue;
  uint32_t aad_residue;
};

struct PolyvalContext {
  alignas(16) uint8_t accumulator[16];
  alignas(16) uint8_t htable[16][16];
  GmultFunction gmult;
  GhashFunction ghash;
};

// One GHASH implementation, as the dispatch picks it.
struct GhashKernel {
  const char *name;
  void (*func)(uint8_t htable[16][16], const uint8_t h[16]);  // table set-up
  GmultFunction gmult;
  GhashFunction ghash;
  int avx;  // the AVX form, which lets the stitched kernels run
};
// "avx", "clmul", "ssse3" or "portable".
GhashKernel ghash_impl(void) OZM_LC_SYMBOL(ghash_impl);

void gcm_init_key(GcmKey *gcm_key, const AesKey *aes_key, BlockFunction block, int hw_block)
    OZM_LC_SYMBOL(gcm_init_key);
void ghash_init(GmultFunction *out_mult, GhashFunction *out_hash, uint8_t htable[16][16],
                int *out_is_avx, const uint8_t h[16]) OZM_LC_SYMBOL(ghash_init);

void gcm_setiv(GcmContext *ctx, const AesKey *key, const uint8_t *iv, size_t iv_len)
    OZM_LC_SYMBOL(gcm_setiv);
int gcm_aad(GcmContext *ctx, const uint8_t *aad, size_t len) OZM_LC_SYMBOL(gcm_aad);
int gcm_encrypt(GcmContext *ctx, const AesKey *key, const uint8_t *in, uint8_t *out, size_t len)
    OZM_LC_SYMBOL(gcm_encrypt);
int gcm_decrypt(GcmContext *ctx, const AesKey *key, const uint8_t *in, uint8_t *out, size_t len)
    OZM_LC_SYMBOL(gcm_decrypt);
int gcm_encrypt_ctr32(GcmContext *ctx, const AesKey *key, const uint8_t *in, uint8_t *out,
                      size_t len, Ctr32Function ctr) OZM_LC_SYMBOL(gcm_encrypt_ctr32);
int gcm_decrypt_ctr32(GcmContext *ctx, const AesKey *key, const uint8_t *in, uint8_t *out,
                      size_t len, Ctr32Function ctr) OZM_LC_SYMBOL(gcm_decrypt_ctr32);
int gcm_finish(GcmContext *ctx, const uint8_t *tag, size_t len) OZM_LC_SYMBOL(gcm_finish);
void gcm_tag(GcmContext *ctx, uint8_t *tag, size_t len) OZM_LC_SYMBOL(gcm_tag);

// The same steps on a GcmMessage and the key it reads.
void gcm_message_setiv(GcmMessage *msg, const GcmKey *gcm_key, const AesKey *key, const uint8_t *iv,
                       size_t iv_len) OZM_LC_SYMBOL(gcm_message_setiv);
int gcm_message_aad(GcmMessage *msg, const GcmKey *gcm_key, const uint8_t *aad, size_t len)
    OZM_LC_SYMBOL(gcm_message_aad);
int gcm_message_encrypt_ctr32(GcmMessage *msg, const GcmKey *gcm_key, const AesKey *key,
                              const uint8_t *in, uint8_t *out, size_t len, Ctr32Function ctr)
    OZM_LC_SYMBOL(gcm_message_encrypt_ctr32);
int gcm_message_decrypt_ctr32(GcmMessage *msg, const GcmKey *gcm_key, const AesKey *key,
                              const uint8_t *in, uint8_t *out, size_t len, Ctr32Function ctr)
    OZM_LC_SYMBOL(gcm_message_decrypt_ctr32);
void gcm_message_tag(GcmMessage *msg, const GcmKey *gcm_key, uint8_t *tag, size_t len)
    OZM_LC_SYMBOL(gcm_message_tag);
// Portable GHASH through POLYVAL arithmetic; only htable[0] is used.
void gcm_init_nohw(uint8_t htable[16][16], const uint8_t h[16]) OZM_LC_SYMBOL(gcm_init_nohw);
void gcm_gmult_nohw(uint8_t xi[16], const uint8_t htable[16][16]) OZM_LC_SYMBOL(gcm_gmult_nohw);
void gcm_ghash_nohw(uint8_t xi[16], const uint8_t htable[16][16], const uint8_t *in, size_t len)
    OZM_LC_SYMBOL(gcm_ghash_nohw);

// Carry-less multiply kernels; the AVX forms share the table layout.
void ghash_init_clmul(uint8_t htable[16][16], const uint8_t h[16]) OZM_LC_SYMBOL(ghash_init_clmul);
void gcm_gmult_clmul(uint8_t xi[16], const uint8_t htable[16][16]) OZM_LC_SYMBOL(gcm_gmult_clmul);
void gcm_ghash_clmul(uint8_t xi[16], const uint8_t htable[16][16], const uint8_t *in, size_t len)
    OZM_LC_SYMBOL(gcm_ghash_clmul);
void ghash_init_clmul_avx(uint8_t htable[16][16], const uint8_t h[16])
    OZM_LC_SYMBOL(ghash_init_clmul_avx);
void gcm_ghash_avx(uint8_t xi[16], const uint8_t htable[16][16], const uint8_t *in, size_t len)
    OZM_LC_SYMBOL(gcm_ghash_avx);
// Byte-shuffle kernels over the 4-bit table that gcm_init_ssse3 builds.
void gcm_init_ssse3(uint8_t htable[16][16], const uint8_t h[16]) OZM_LC_SYMBOL(gcm_init_ssse3);
void ghash_gmult_ssse3(uint8_t xi[16], const uint8_t htable[16][16])
    OZM_LC_SYMBOL(ghash_gmult_ssse3);
void ghash_blocks_ssse3(uint8_t xi[16], const uint8_t htable[16][16], const uint8_t *in, size_t len)
    OZM_LC_SYMBOL(ghash_blocks_ssse3);
// AES-CTR and GHASH of the ciphertext in one pass over the largest multiple
// of 96 bytes; answer the bytes done (0 below 288 bytes for encryption, 96
// for decryption).
size_t aes_gcm_stitched_encrypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                                uint8_t ivec[16], const uint8_t htable[16][16], uint8_t xi[16])
    OZM_LC_SYMBOL(aes_gcm_stitched_encrypt);
size_t aes_gcm_stitched_decrypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                                uint8_t ivec[16], const uint8_t htable[16][16], uint8_t xi[16])
    OZM_LC_SYMBOL(aes_gcm_stitched_decrypt);

// GF(2^128) helpers. |v| and |xi| hold the low word first, |h| the high
// word first.
void gf128_mul_x(uint64_t v[2]) OZM_LC_SYMBOL(gf128_mul_x);
uint64_t clmul32_portable(uint32_t a, uint32_t b) OZM_LC_SYMBOL(clmul32_portable);
void clmul64_portable(uint64_t *out_lo, uint64_t *out_hi, uint64_t a, uint64_t b)
    OZM_LC_SYMBOL(clmul64_portable);
// xi = xi . h . x^-128 in POLYVAL's field.
void gf128_mul_nohw(uint64_t xi[2], const uint64_t h[2]) OZM_LC_SYMBOL(gf128_mul_nohw);
void polyval_byte_reverse(uint8_t block[16]) OZM_LC_SYMBOL(polyval_byte_reverse);
void polyval_mulx_ghash(uint8_t block[16]) OZM_LC_SYMBOL(polyval_mulx_ghash);

void polyval_init(PolyvalContext *ctx, const uint8_t key[16]) OZM_LC_SYMBOL(polyval_init);
// |len| a multiple of 16.
void polyval_update_blocks(PolyvalContext *ctx, const uint8_t *in, size_t len)
    OZM_LC_SYMBOL(polyval_update_blocks);
void polyval_finish(const PolyvalContext *ctx, uint8_t out[16]) OZM_LC_SYMBOL(polyval_finish);

}  // namespace ozm_lc

#endif  // OZM_LC_FIPSMODULE_MODES_GCM_H
