// AES-GCM-SIV (RFC 8452): keys derived per nonce, the tag from POLYVAL over
// the plaintext, and that tag as the start of a little-endian counter mode.

#include <string.h>

#include "fipsmodule/modes/gcm.h"
#include "ozm_lc/aead.h"
#include "ozm_lc/constant_time.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

namespace {

// Seals and opens messages under a long-term key that serves only to derive a pair of working keys
// from each nonce. siv_init expands that key into the context, which later calls only read. Each
// seal or open has message_keys derive the pair, runs tag_block and siv_ctr with it, and wipes it.
// Sealing computes the tag first and encrypts from it; opening must decrypt first and recompute
// the tag from the result.
struct GcmSivKey {
  AesKey kgk_schedule;
  BlockFunction kgk_encrypt;
  uint8_t wide_key;
};
static_assert(sizeof(GcmSivKey) <= AEAD_STATE_SIZE, "the GCM-SIV state fits the context");

struct GcmSivMessageKeys {
  uint8_t polyval_key[16];
  AesKey msg_schedule;
  BlockFunction msg_encrypt;
};

const GcmSivKey *siv_key(const AeadCtx *ctx) {
  return reinterpret_cast<const GcmSivKey *>(ctx->state.bytes);
}

int siv_init(AeadCtx *ctx, const uint8_t *key, size_t key_len, size_t tag_len) {
  if (key_len != 16 && key_len != 32) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_BAD_KEY_LENGTH);
    return 0;
  }
  if (tag_len == 0) tag_len = 16;
  // Shorter tags are refused as well as longer ones, since decryption needs all 16 bytes to
  // rebuild the starting counter.
  if (tag_len != 16) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_TAG_TOO_LARGE);
    return 0;
  }
  GcmSivKey *k = reinterpret_cast<GcmSivKey *>(ctx->state.bytes);
  memset(k, 0, sizeof(*k));
  aes_ctr_set_key(&k->kgk_schedule, nullptr, &k->kgk_encrypt, key, key_len);
  // Tells message_keys how much key material to derive later, when key_len is no longer at hand.
  k->wide_key = key_len == 32;
  ctx->tag_len = 16;
  return 1;
}

void siv_cleanup(AeadCtx *) {}

// Encrypts blocks holding an index in byte 0 and the nonce in bytes 4 to 15, and keeps the first 8
// bytes of each result. A 16-byte key takes 4 blocks, giving 16 bytes for POLYVAL and 16 for AES;
// a 32-byte key takes 6, giving 16 and 32.
void message_keys(const GcmSivKey *k, GcmSivMessageKeys *out, const uint8_t nonce[12]) {
  uint8_t counter[16] = {0}, material[48], block[16];
  memcpy(counter + 4, nonce, 12);
  const unsigned blocks = k->wide_key ? 6 : 4;
  for (unsigned i = 0; i < blocks; i++) {
    counter[0] = static_cast<uint8_t>(i);
    k->kgk_encrypt(counter, block, &k->kgk_schedule);
    memcpy(material + 8 * i, block, 8);
  }
  memcpy(out->polyval_key, material, 16);
  aes_ctr_set_key(&out->msg_schedule, nullptr, &out->msg_encrypt, material + 16,
                  k->wide_key ? 32 : 16);
  mem_secure_zero(material, sizeof(material));
  mem_secure_zero(block, sizeof(block));
}

// Fills a partial tail with zeros: 20 bytes go in as one block of 16, then 4 bytes and 12 zeros.
// Empty input adds no block, and additional data and plaintext never share one.
void polyval_padded(PolyvalContext *ctx, const uint8_t *in, size_t len) {
  const size_t whole = len & ~static_cast<size_t>(15);
  if (whole > 0) polyval_update_blocks(ctx, in, whole);
  if (len > whole) {
    uint8_t last[16] = {0};
    memcpy(last, in + whole, len - whole);
    polyval_update_blocks(ctx, last, 16);
    mem_secure_zero(last, sizeof(last));
  }
}

// The tag: POLYVAL, the nonce folded in, the top bit cleared, encrypted.
void tag_block(uint8_t tag[16], const uint8_t *in, size_t in_len, const uint8_t *ad, size_t ad_len,
               const GcmSivMessageKeys *keys, const uint8_t nonce[12]) {
  PolyvalContext pv;
  polyval_init(&pv, keys->polyval_key);
  polyval_padded(&pv, ad, ad_len);
  polyval_padded(&pv, in, in_len);
  uint8_t lens[16];
  const uint64_t ad_bits = static_cast<uint64_t>(ad_len) * 8,
                 in_bits = static_cast<uint64_t>(in_len) * 8;
  // Both bit lengths go in little-endian, which tells apart inputs that look alike once padded.
  // With 5 bytes of additional data and 32 of plaintext, lens[0] is 40 and lens[9] is 1, for 256.
  for (int i = 0; i < 8; i++) {
    lens[i] = static_cast<uint8_t>(ad_bits >> (8 * i));
    lens[8 + i] = static_cast<uint8_t>(in_bits >> (8 * i));
  }
  polyval_update_blocks(&pv, lens, 16);
  uint8_t s[16];
  polyval_finish(&pv, s);
  for (int i = 0; i < 12; i++) s[i] ^= nonce[i];
  // This bit is cleared here and set in siv_ctr, so the block encrypted for the tag can never
  // equal a counter block under the same key.
  s[15] &= 0x7F;
  keys->msg_encrypt(s, tag, &keys->msg_schedule);
  mem_secure_zero(s, sizeof(s));
  mem_secure_zero(&pv, sizeof(pv));
}

// Counter mode over bytes 0 to 3 as a little-endian counter.
void siv_ctr(uint8_t *out, const uint8_t *in, size_t len, const uint8_t tag[16],
             const GcmSivMessageKeys *keys) {
  uint8_t counter[16], stream[16];
  memcpy(counter, tag, 16);
  counter[15] |= 0x80;
  for (size_t at = 0; at < len; at += 16) {
    keys->msg_encrypt(counter, stream, &keys->msg_schedule);
    uint32_t c = static_cast<uint32_t>(counter[0]) | (static_cast<uint32_t>(counter[1]) << 8) |
                 (static_cast<uint32_t>(counter[2]) << 16) |
                 (static_cast<uint32_t>(counter[3]) << 24);
    // Wraps from 0xFFFFFFFF to 0 with no carry into byte 4, so bytes 4 to 15 stay fixed for the
    // whole message.
    c++;
    for (int i = 0; i < 4; i++) counter[i] = static_cast<uint8_t>(c >> (8 * i));
    // The last block may be short: a len of 20 uses 16 keystream bytes, then 4.
    const size_t n = len - at < 16 ? len - at : 16;
    for (size_t i = 0; i < n; i++) out[at + i] = in[at + i] ^ stream[i];
  }
  mem_secure_zero(stream, sizeof(stream));
}

// 2^36 bytes make 2^32 blocks of 16, as many as the 32-bit counter can number before it repeats.
constexpr uint64_t kMaxIn = uint64_t{1} << 36;
// Below 2^61 bytes, the length in bits still fits the 64 bits that tag_block gives it.
constexpr uint64_t kMaxAd = uint64_t{1} << 61;

int siv_seal_scatter(const AeadCtx *ctx, uint8_t *out, uint8_t *out_tag, size_t *out_tag_len,
                     size_t max_out_tag_len, const uint8_t *nonce, size_t nonce_len,
                     const uint8_t *in, size_t in_len, const uint8_t *, size_t, const uint8_t *ad,
                     size_t ad_len) {
  if (in_len + 16 < in_len || in_len > kMaxIn || ad_len >= kMaxAd) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_TOO_LARGE);
    return 0;
  }
  if (max_out_tag_len < 16) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_BUFFER_TOO_SMALL);
    return 0;
  }
  if (nonce_len != 12) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_UNSUPPORTED_NONCE_SIZE);
    return 0;
  }
  GcmSivMessageKeys keys;
  message_keys(siv_key(ctx), &keys, nonce);
  uint8_t tag[16];
  // Must come before siv_ctr: the counter starts from this tag, and encrypting in place would
  // overwrite the plaintext it covers.
  tag_block(tag, in, in_len, ad, ad_len, &keys, nonce);
  siv_ctr(out, in, in_len, tag, &keys);
  memcpy(out_tag, tag, 16);
  *out_tag_len = 16;
  mem_secure_zero(&keys, sizeof(keys));
  return 1;
}

// The tag covers the plaintext, so out is written before anything can be checked. After a return
// of 0 its contents are unauthenticated and must not be used.
int siv_open_gather(const AeadCtx *ctx, uint8_t *out, const uint8_t *nonce, size_t nonce_len,
                    const uint8_t *in, size_t in_len, const uint8_t *in_tag, size_t in_tag_len,
                    const uint8_t *ad, size_t ad_len) {
  if (ad_len >= kMaxAd) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_TOO_LARGE);
    return 0;
  }
  if (in_tag_len != 16 || in_len > kMaxIn + 16) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_BAD_DECRYPT);
    return 0;
  }
  if (nonce_len != 12) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_UNSUPPORTED_NONCE_SIZE);
    return 0;
  }
  GcmSivMessageKeys keys;
  message_keys(siv_key(ctx), &keys, nonce);
  // The tag may sit in the buffer being decrypted into.
  uint8_t given[16], expected[16];
  memcpy(given, in_tag, 16);
  siv_ctr(out, in, in_len, given, &keys);
  tag_block(expected, out, in_len, ad, ad_len, &keys, nonce);
  mem_secure_zero(&keys, sizeof(keys));
  if (constant_time_declassify_int(mem_const_time_compare(expected, given, 16)) != 0) {
    OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_BAD_DECRYPT);
    return 0;
  }
  return 1;
}

// The initialisers are positional and must follow the order of AeadMethod's fields. The values are
// all fixed, so the getters need no run-once step.
const AeadMethod kAes128GcmSiv = {16,
                                  12,
                                  16,
                                  16,
                                  3,
                                  0,
                                  siv_init,
                                  nullptr,
                                  siv_cleanup,
                                  nullptr,
                                  siv_seal_scatter,
                                  siv_open_gather,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr};
const AeadMethod kAes256GcmSiv = {32,
                                  12,
                                  16,
                                  16,
                                  4,
                                  0,
                                  siv_init,
                                  nullptr,
                                  siv_cleanup,
                                  nullptr,
                                  siv_seal_scatter,
                                  siv_open_gather,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr};

}  // namespace

const AeadMethod *aead_aes_128_gcm_siv(void) {
  return &kAes128GcmSiv;
}
const AeadMethod *aead_aes_256_gcm_siv(void) {
  return &kAes256GcmSiv;
}

}  // namespace ozm_lc
