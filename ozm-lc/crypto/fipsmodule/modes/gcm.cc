// The GCM core and POLYVAL over the GHASH dispatch point. Hashing and the
// cipher pass alternate in chunks of 3,072 bytes, so a chunk is still in
// cache when the other pass reads it.

#include <emmintrin.h>
#include <stdlib.h>
#include <string.h>

#include "fipsmodule/dispatch.h"
#include "fipsmodule/modes/gcm.h"
#include "ozm_lc/constant_time.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

namespace {

// Runs GCM over two kinds of message state through shared templates that take the key as a
// separate argument. A key is set up once, which also fixes the GHASH kernel; each message then
// goes through IV, additional data, encryption or decryption in pieces of any length, and tag.
// Partial blocks carry over between calls: their bytes are XORed into the hash state at once, but
// the multiplication waits until the block fills or the next phase closes it. POLYVAL uses the
// same kernels with a converted key and byte-reversed blocks.
constexpr size_t kChunk = 3072;
constexpr uint64_t kMaxAad = uint64_t{1} << 61;
// This is 2^32 - 2 blocks, so the 32-bit counter neither repeats within a message nor comes back
// to the value that made the tag mask.
constexpr uint64_t kMaxMessage = (uint64_t{1} << 36) - 32;

int gcm_clmul_enabled(void) {
  return cpu_has_fxsr() && cpu_has_pclmulqdq();
}
int gcm_avx_enabled(void) {
  return gcm_clmul_enabled() && cpu_has_avx() && cpu_has_movbe();
}

// The first row pairs the AVX init and hash with the plain clmul gmult, so the table that init
// writes must stay in the layout gcm_gmult_clmul reads. Its final 1 is what lets gcm_init_key turn
// on the stitched kernels.
const KernelRow<GhashKernel> kGhashRows[] = {
    {gcm_avx_enabled, {"avx", ghash_init_clmul_avx, gcm_gmult_clmul, gcm_ghash_avx, 1}},
    {gcm_clmul_enabled, {"clmul", ghash_init_clmul, gcm_gmult_clmul, gcm_ghash_clmul, 0}},
    {cpu_has_ssse3, {"ssse3", gcm_init_ssse3, ghash_gmult_ssse3, ghash_blocks_ssse3, 0}},
    {kernel_always, {"portable", gcm_init_nohw, gcm_gmult_nohw, gcm_ghash_nohw, 0}},
};

inline uint32_t load_be32(const uint8_t *p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline void store_be32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline void store_be64(uint8_t *p, uint64_t v) {
  for (int i = 7; i >= 0; i--) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

// The core runs on a message state C, the GcmContext with its own key copy
// or a GcmMessage beside a key it only points at; the fields are the same.
template <class C>
inline void gmult(C *ctx, const GcmKey *k) {
  k->gmult(ctx->ghash_state, k->htable);
}
template <class C>
inline void ghash(C *ctx, const GcmKey *k, const uint8_t *in, size_t len) {
  k->ghash(ctx->ghash_state, k->htable, in, len);
}

// Message limit, closing the additional data, and the rest of a partial
// block; 0 when refused, else 1 with *in, *out and *len moved on.
template <class C>
int message_prologue(C *ctx, const GcmKey *k, const uint8_t **in, uint8_t **out, size_t *len,
                     int encrypting) {
  uint64_t total = ctx->msg_len + *len;
  // The first test catches wraparound of the 64-bit sum. A refusal leaves the context unchanged.
  if (total < ctx->msg_len || total > kMaxMessage) return 0;
  ctx->msg_len = total;
  if (ctx->aad_residue != 0) {
    // Multiplying now closes the additional data's last block as if padded with zeros, before
    // message bytes reach the state.
    gmult(ctx, k);
    ctx->aad_residue = 0;
  }
  unsigned n = ctx->msg_residue;
  if (n != 0) {
    // Uses up the key stream that message_tail left behind. With a residue of 5 and 20 new bytes,
    // 11 fill the block, n wraps to 0 and 9 bytes remain for the caller.
    while (n != 0 && *len > 0) {
      uint8_t c = **in;
      uint8_t o = c ^ ctx->keystream[n];
      **out = o;
      // GHASH covers ciphertext, which is the output when encrypting and the input when
      // decrypting. The input byte is read before the output is written, so in and out may be the
      // same buffer.
      ctx->ghash_state[n] ^= encrypting ? o : c;
      ++*in;
      ++*out;
      --*len;
      n = (n + 1) % 16;
    }
    // If the input ran out first, the block stays open for the next call or for complete_tag.
    if (n == 0) gmult(ctx, k);
    ctx->msg_residue = n;
  }
  return 1;
}

template <class C>
void encrypt_counter_block(C *ctx, const GcmKey *k, const AesKey *key) {
  k->block(ctx->counter, ctx->keystream, key);
  // Between calls the counter names the next unused block. Only its last four bytes move, wrapping
  // modulo 2^32 without a carry into the others.
  store_be32(ctx->counter + 12, load_be32(ctx->counter + 12) + 1);
}

template <class C>
void message_tail(C *ctx, const GcmKey *k, const AesKey *key, const uint8_t *in, uint8_t *out,
                  size_t len, int encrypting) {
  if (len == 0) return;
  // The prologue leaves either no open block or no input, so a residue here would mean a broken
  // caller. Going on would overwrite key stream that is still needed.
  if (ctx->msg_residue + len > 16) abort();
  encrypt_counter_block(ctx, k, key);
  for (size_t i = 0; i < len; i++) {
    uint8_t c = in[i];
    uint8_t o = c ^ ctx->keystream[i];
    out[i] = o;
    ctx->ghash_state[i] ^= encrypting ? o : c;
  }
  // Both callers pass fewer than 16 bytes, so this is a valid index into the key stream for the
  // next prologue.
  ctx->msg_residue = static_cast<uint32_t>(len);
}

template <class C>
int crypt_blocks(C *ctx, const GcmKey *k, const AesKey *key, const uint8_t *in, uint8_t *out,
                 size_t len, int encrypting) {
  if (!message_prologue(ctx, k, &in, &out, &len, encrypting)) return 0;
  if (len == 0) return 1;
  while (len >= 16) {
    // A length of 5000 goes as chunks of 3072 and 1920 bytes, with 8 left for the tail.
    size_t chunk = len >= kChunk ? kChunk : len - len % 16;
    // Decryption hashes the chunk before the cipher pass, which in place would overwrite the
    // ciphertext; encryption can only hash once the output exists.
    if (!encrypting) ghash(ctx, k, in, chunk);
    for (size_t i = 0; i < chunk; i += 16) {
      encrypt_counter_block(ctx, k, key);
      for (int j = 0; j < 16; j++) out[i + j] = in[i + j] ^ ctx->keystream[j];
    }
    if (encrypting) ghash(ctx, k, out, chunk);
    in += chunk;
    out += chunk;
    len -= chunk;
  }
  message_tail(ctx, k, key, in, out, len, encrypting);
  return 1;
}

template <class C>
int crypt_ctr32(C *ctx, const GcmKey *k, const AesKey *key, const uint8_t *in, uint8_t *out,
                size_t len, Ctr32Function ctr, int encrypting) {
  if (!message_prologue(ctx, k, &in, &out, &len, encrypting)) return 0;
  if (len == 0) return 1;
  // The stitched kernels take whole 96-byte steps and return 0 for input that is too short, so the
  // loop below must handle whatever is left. Encrypting 300 bytes does 288 here and leaves 12.
  if (k->flags & GCM_USE_HW_CRYPT) {
    size_t done = encrypting ? aes_gcm_stitched_encrypt(in, out, len, key, ctx->counter, k->htable,
                                                        ctx->ghash_state)
                             : aes_gcm_stitched_decrypt(in, out, len, key, ctx->counter, k->htable,
                                                        ctx->ghash_state);
    in += done;
    out += done;
    len -= done;
  }
  // This load must follow the stitched call, which moves the counter in the context forward.
  uint32_t c = load_be32(ctx->counter + 12);
  while (len >= 16) {
    size_t chunk = len >= kChunk ? kChunk : len - len % 16;
    size_t blocks = chunk / 16;
    if (!encrypting) ghash(ctx, k, in, chunk);
    ctr(in, out, blocks, key, ctx->counter);
    c += static_cast<uint32_t>(blocks);
    // The counter is tracked here and written back after each chunk, so the result does not depend
    // on whether ctr updates the counter block itself.
    store_be32(ctx->counter + 12, c);
    if (encrypting) ghash(ctx, k, out, chunk);
    in += chunk;
    out += chunk;
    len -= chunk;
  }
  message_tail(ctx, k, key, in, out, len, encrypting);
  return 1;
}

template <class C>
void setiv(C *ctx, const GcmKey *k, const AesKey *key, const uint8_t *iv, size_t iv_len) {
  memset(ctx->counter, 0, 16);
  memset(ctx->ghash_state, 0, 16);
  ctx->aad_len = 0;
  ctx->msg_len = 0;
  ctx->aad_residue = 0;
  ctx->msg_residue = 0;
  uint32_t c;
  if (iv_len == 12) {
    // One 16-byte store, which the block cipher's load of it can take
    // straight from the store buffer.
    uint64_t lo;
    uint32_t mid;
    memcpy(&lo, iv, 8);
    memcpy(&mid, iv + 8, 4);
    // The 1 in bit 56 of the high half lands in byte 15 on this little-endian platform, giving the
    // IV followed by the big-endian counter 1. The aligned store needs the counter field to be
    // 16-byte aligned.
    _mm_store_si128(reinterpret_cast<__m128i *>(ctx->counter),
                    _mm_set_epi64x(static_cast<long long>((uint64_t{1} << 56) | mid),
                                   static_cast<long long>(lo)));
    c = 1;
  } else {
    size_t left = iv_len;
    // Any other IV length is hashed, with the counter field itself as the accumulator: the IV
    // padded with zeros, then a block holding its length in bits.
    while (left >= 16) {
      for (int i = 0; i < 16; i++) ctx->counter[i] ^= iv[i];
      k->gmult(ctx->counter, k->htable);
      iv += 16;
      left -= 16;
    }
    if (left != 0) {
      for (size_t i = 0; i < left; i++) ctx->counter[i] ^= iv[i];
      k->gmult(ctx->counter, k->htable);
    }
    uint8_t len_block[16] = {0};
    store_be64(len_block + 8, uint64_t{iv_len} * 8);
    for (int i = 0; i < 16; i++) ctx->counter[i] ^= len_block[i];
    k->gmult(ctx->counter, k->htable);
    // The hashed IV may give any 32-bit start value, so the increment below can wrap to 0.
    c = load_be32(ctx->counter + 12);
  }
  // The tag mask comes from the starting counter block, so it must be made before the increment;
  // the message starts one block later.
  k->block(ctx->counter, ctx->tag_mask, key);
  store_be32(ctx->counter + 12, c + 1);
}

template <class C>
int aad(C *ctx, const GcmKey *k, const uint8_t *aad, size_t len) {
  // Message bytes have already been hashed after the additional data, so no more of it can be
  // added.
  if (ctx->msg_len != 0) return 0;
  uint64_t total = ctx->aad_len + len;
  if (total < ctx->aad_len || total > kMaxAad) return 0;
  ctx->aad_len = total;
  unsigned n = ctx->aad_residue;
  if (n != 0) {
    while (n != 0 && len > 0) {
      ctx->ghash_state[n] ^= *aad++;
      len--;
      n = (n + 1) % 16;
    }
    // The input ended before the block was full: a residue of 13 and 2 new bytes stop at 15, and
    // the multiplication is left for later.
    if (n != 0) {
      ctx->aad_residue = n;
      return 1;
    }
    gmult(ctx, k);
  }
  size_t whole = len - len % 16;
  if (whole != 0) {
    ghash(ctx, k, aad, whole);
    aad += whole;
    len -= whole;
  }
  // The rest (a TLS record header, say) is gathered in registers and XORed
  // in whole, so the multiplication that closes it does not wait on byte
  // stores.
  if (len != 0) {
    uint64_t lo = 0, hi = 0;
    // Byte i goes to bit 8 * i, the order the state has in memory. For 13 bytes, 8 land in lo and
    // 5 in hi; the untouched bytes stay zero and change nothing in the XOR.
    for (size_t i = 0; i < len && i < 8; i++) lo |= uint64_t{aad[i]} << (8 * i);
    for (size_t i = 8; i < len; i++) hi |= uint64_t{aad[i]} << (8 * (i - 8));
    __m128i *state = reinterpret_cast<__m128i *>(ctx->ghash_state);
    _mm_store_si128(
        state, _mm_xor_si128(_mm_load_si128(state), _mm_set_epi64x(static_cast<long long>(hi),
                                                                   static_cast<long long>(lo))));
  }
  ctx->aad_residue = static_cast<uint32_t>(len);
  return 1;
}

// The length block is made in a register and XORed in whole: written byte by
// byte, the next 16-byte load of the state would wait for those stores.
template <class C>
void complete_tag(C *ctx, const GcmKey *k) {
  // The two residues are never both set, because the prologue clears the additional data's before
  // message bytes can leave one. A single multiplication is therefore enough.
  if (ctx->msg_residue != 0 || ctx->aad_residue != 0) gmult(ctx, k);
  // Byte swapping makes both bit counts big-endian. The second argument is the low half, so the
  // additional data length comes first in memory.
  const __m128i lengths =
      _mm_set_epi64x(static_cast<long long>(__builtin_bswap64(ctx->msg_len * 8)),
                     static_cast<long long>(__builtin_bswap64(ctx->aad_len * 8)));
  __m128i *state = reinterpret_cast<__m128i *>(ctx->ghash_state);
  _mm_store_si128(state, _mm_xor_si128(_mm_load_si128(state), lengths));
  gmult(ctx, k);
  // The tag replaces the hash state, so this may run only once per message; a second run would
  // hash the tag itself.
  for (int i = 0; i < 16; i++) ctx->ghash_state[i] ^= ctx->tag_mask[i];
}

}  // namespace

GhashKernel ghash_impl(void) {
  // The choice is made on the first call and kept, and C++ makes the initialisation of a local
  // static safe across threads.
  static const GhashKernel kernel = kernel_pick(kGhashRows);
  return kernel;
}

void ghash_init(GmultFunction *out_mult, GhashFunction *out_hash, uint8_t htable[16][16],
                int *out_is_avx, const uint8_t h[16]) {
  GhashKernel k = ghash_impl();
  k.func(htable, h);
  *out_mult = k.gmult;
  *out_hash = k.ghash;
  *out_is_avx = k.avx;
}

void gcm_init_key(GcmKey *gcm_key, const AesKey *aes_key, BlockFunction block, int hw_block) {
  memset(gcm_key, 0, sizeof(*gcm_key));
  gcm_key->block = block;
  uint8_t h[16] = {0};
  // The hash key is the encryption of the zero block, written over its own input.
  block(h, h, aes_key);
  int is_avx = 0;
  ghash_init(&gcm_key->gmult, &gcm_key->ghash, gcm_key->htable, &is_avx, h);
  // The stitched kernels read the AES instructions' key schedule, so an AVX hash alone is not
  // enough: the block function must be the hardware one too.
  gcm_key->flags = (is_avx && hw_block) ? GCM_USE_HW_CRYPT : 0;
  mem_secure_zero(h, sizeof(h));
}

void gcm_setiv(GcmContext *ctx, const AesKey *key, const uint8_t *iv, size_t iv_len) {
  setiv(ctx, &ctx->key, key, iv, iv_len);
}

int gcm_aad(GcmContext *ctx, const uint8_t *data, size_t len) {
  return aad(ctx, &ctx->key, data, len);
}

int gcm_encrypt(GcmContext *ctx, const AesKey *key, const uint8_t *in, uint8_t *out, size_t len) {
  return crypt_blocks(ctx, &ctx->key, key, in, out, len, 1);
}

int gcm_decrypt(GcmContext *ctx, const AesKey *key, const uint8_t *in, uint8_t *out, size_t len) {
  return crypt_blocks(ctx, &ctx->key, key, in, out, len, 0);
}

int gcm_encrypt_ctr32(GcmContext *ctx, const AesKey *key, const uint8_t *in, uint8_t *out,
                      size_t len, Ctr32Function ctr) {
  return crypt_ctr32(ctx, &ctx->key, key, in, out, len, ctr, 1);
}

int gcm_decrypt_ctr32(GcmContext *ctx, const AesKey *key, const uint8_t *in, uint8_t *out,
                      size_t len, Ctr32Function ctr) {
  return crypt_ctr32(ctx, &ctx->key, key, in, out, len, ctr, 0);
}

int gcm_finish(GcmContext *ctx, const uint8_t *tag, size_t len) {
  complete_tag(ctx, &ctx->key);
  if (tag == nullptr || len > 16) return 0;
  // Only the first len bytes are compared, in constant time; just the resulting match or mismatch
  // is made public.
  return constant_time_declassify_int(mem_const_time_compare(ctx->ghash_state, tag, len)) == 0;
}

void gcm_tag(GcmContext *ctx, uint8_t *tag, size_t len) {
  complete_tag(ctx, &ctx->key);
  memcpy(tag, ctx->ghash_state, len <= 16 ? len : 16);
}

// Message state is all in msg and the key is only read, so one key can serve many messages, but
// each call for a message must be given the same one.
void gcm_message_setiv(GcmMessage *msg, const GcmKey *gcm_key, const AesKey *key, const uint8_t *iv,
                       size_t iv_len) {
  setiv(msg, gcm_key, key, iv, iv_len);
}

int gcm_message_aad(GcmMessage *msg, const GcmKey *gcm_key, const uint8_t *data, size_t len) {
  return aad(msg, gcm_key, data, len);
}

int gcm_message_encrypt_ctr32(GcmMessage *msg, const GcmKey *gcm_key, const AesKey *key,
                              const uint8_t *in, uint8_t *out, size_t len, Ctr32Function ctr) {
  return crypt_ctr32(msg, gcm_key, key, in, out, len, ctr, 1);
}

int gcm_message_decrypt_ctr32(GcmMessage *msg, const GcmKey *gcm_key, const AesKey *key,
                              const uint8_t *in, uint8_t *out, size_t len, Ctr32Function ctr) {
  return crypt_ctr32(msg, gcm_key, key, in, out, len, ctr, 0);
}

void gcm_message_tag(GcmMessage *msg, const GcmKey *gcm_key, uint8_t *tag, size_t len) {
  complete_tag(msg, gcm_key);
  memcpy(tag, msg->ghash_state, len <= 16 ? len : 16);
}

void polyval_init(PolyvalContext *ctx, const uint8_t key[16]) {
  uint8_t h[16];
  memcpy(h, key, 16);
  // Turns the POLYVAL key into the GHASH key that gives the same products on byte-reversed blocks.
  polyval_mulx_ghash(h);
  int is_avx;
  ghash_init(&ctx->gmult, &ctx->ghash, ctx->htable, &is_avx, h);
  memset(ctx->accumulator, 0, 16);
  mem_secure_zero(h, sizeof(h));
}

void polyval_update_blocks(PolyvalContext *ctx, const uint8_t *in, size_t len) {
  if (len % 16 != 0) abort();
  uint8_t buf[512];
  while (len > 0) {
    size_t n = len < sizeof(buf) ? len : sizeof(buf);
    memcpy(buf, in, n);
    // Blocks are reversed in a local copy, which leaves the caller's input untouched and bounds
    // the stack use: 1040 bytes go as 512, 512 and 16.
    for (size_t i = 0; i < n; i += 16) polyval_byte_reverse(buf + i);
    ctx->ghash(ctx->accumulator, ctx->htable, buf, n);
    in += n;
    len -= n;
  }
  mem_secure_zero(buf, sizeof(buf));
}

void polyval_finish(const PolyvalContext *ctx, uint8_t out[16]) {
  memcpy(out, ctx->accumulator, 16);
  // The accumulator is kept in GHASH byte order, so only the copy is reversed and the context can
  // still take more blocks.
  polyval_byte_reverse(out);
}

}  // namespace ozm_lc
