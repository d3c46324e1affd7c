/*
 * Runs SHA-384, SHA-512, SHA-512/224 and SHA-512/256 over one shared state, since the four differ
 * here only in the starting chaining words and in how much of the result is written out. An init
 * function must come first; updates then compress full blocks through sha512_block and keep the
 * remainder in the state's buffer, and a final function pads, compresses the last data and writes
 * the digest. The one-shot functions bind those same three steps into a template. A hash that
 * stands on a block boundary can also be exported as its chaining words plus a bit count, and
 * resumed from them later.
 */
#include <assert.h>
#include <string.h>

#include "fipsmodule/digest/oneshot.h"
#include "fipsmodule/sha/internal.h"
#include "ozm_lc/constant_time.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/sha.h"

namespace ozm_lc {

namespace {

// The block buffer is left uninitialised on purpose of cost-free setup: with block_len at 0, no
// byte of it is read before an update or the final padding has written it.
int init_with(Sha512State *state, const uint64_t iv[8], uint32_t md_len) {
  state->bits_low = 0;
  state->bits_high = 0;
  state->block_len = 0;
  memcpy(state->h, iv, 8 * sizeof(uint64_t));
  state->md_len = md_len;
  return 1;
}

const uint64_t kSha384Iv[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                               0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                               0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
const uint64_t kSha512Iv[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                               0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                               0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
const uint64_t kSha512_224Iv[8] = {0x8c3d37c819544da2, 0x73e1996689dcd4d6, 0x1dfab7ae32ff9c82,
                                   0x679dd514582f9fcf, 0x0f6d2b697bd44da8, 0x77e36f7304c48942,
                                   0x3f9d85a86a1d36c8, 0x1112e6ad91d692a1};
const uint64_t kSha512_256Iv[8] = {0x22312194fc2bf72c, 0x9f555fa3c84c64c2, 0x2393b86b6f53b151,
                                   0x963877195940eabd, 0x96283ee2a88effe3, 0xbe5e1e2553863992,
                                   0x2b0199fc2c85b8aa, 0x0eb72ddc81c52ca2};

}  // namespace

int SHA384_Init(Sha512State *state) {
  return init_with(state, kSha384Iv, OZM_SHA384_DIGEST_LENGTH);
}
int SHA512_Init(Sha512State *state) {
  return init_with(state, kSha512Iv, OZM_SHA512_DIGEST_LENGTH);
}
int SHA512_224_Init(Sha512State *state) {
  return init_with(state, kSha512_224Iv, OZM_SHA512_224_DIGEST_LENGTH);
}
int SHA512_256_Init(Sha512State *state) {
  return init_with(state, kSha512_256Iv, OZM_SHA512_256_DIGEST_LENGTH);
}

// Between calls block_len stays below OZM_SHA512_CBLOCK (128), because a buffer that fills up is
// compressed at once. sha512_final_md relies on this to have room for its 0x80 byte.
int sha512_update(Sha512State *state, const void *data_in, size_t len) {
  if (len == 0) return 1;
  const uint8_t *data = static_cast<const uint8_t *>(data_in);

  // The message length is kept in bits as a 128-bit number. It has to be added here, while len
  // still holds the full input size, because the code below reduces len.
  uint64_t l = state->bits_low + (static_cast<uint64_t>(len) << 3);
  // An unsigned sum smaller than one of its operands has wrapped. With bits_low at 2^64 - 8 and
  // len 2, l becomes 8 and one is carried into bits_high.
  if (l < state->bits_low) state->bits_high++;
  // These are the three top bits that the shift by 3 pushed out of the low word; a len of 2^61
  // adds 0 to the low word and 1 here.
  state->bits_high += static_cast<uint64_t>(len) >> 61;
  state->bits_low = l;

  size_t n = state->block_len;
  if (n != 0) {
    // With 100 bytes buffered, 10 more are only stored and block_len becomes 110, while 28 or more
    // complete the block and go on to the compression below.
    if (len < OZM_SHA512_CBLOCK - n) {
      memcpy(state->block + n, data, len);
      state->block_len += static_cast<uint32_t>(len);
      return 1;
    }
    memcpy(state->block + n, data, OZM_SHA512_CBLOCK - n);
    data += OZM_SHA512_CBLOCK - n;
    len -= OZM_SHA512_CBLOCK - n;
    state->block_len = 0;
    sha512_block(state->h, state->block, 1);
  }

  // Whole blocks are compressed straight from the caller's memory, with no copy through the
  // buffer.
  if (len >= OZM_SHA512_CBLOCK) {
    size_t blocks = len / OZM_SHA512_CBLOCK;
    sha512_block(state->h, data, blocks);
    data += blocks * OZM_SHA512_CBLOCK;
    len -= blocks * OZM_SHA512_CBLOCK;
  }

  // The buffer is empty whenever this point is reached, so the tail, at most 127 bytes, goes to
  // its start.
  if (len != 0) {
    memcpy(state->block, data, len);
    state->block_len = static_cast<uint32_t>(len);
  }
  return 1;
}

int sha384_update(Sha512State *state, const void *data, size_t len) {
  return sha512_update(state, data, len);
}
int sha512_224_update(Sha512State *state, const void *data, size_t len) {
  return sha512_update(state, data, len);
}
int sha512_256_update(Sha512State *state, const void *data, size_t len) {
  return sha512_update(state, data, len);
}

// Pads in place within the state's buffer and changes the chaining words, so the state needs a
// fresh init before it can hash another message.
int sha512_final_md(uint8_t *out, size_t md_len, Sha512State *state) {
  uint8_t *p = state->block;
  size_t n = state->block_len;
  p[n] = 0x80;
  n++;
  // The last 16 bytes of the final block hold the bit length. With 111 bytes buffered, n is now
  // 112 and everything fits in one block; with 112 it is 113, so this block is zero-filled and
  // compressed, and the length goes into a second one.
  if (n > OZM_SHA512_CBLOCK - 16) {
    memset(p + n, 0, OZM_SHA512_CBLOCK - n);
    sha512_block(state->h, p, 1);
    n = 0;
  }
  memset(p + n, 0, OZM_SHA512_CBLOCK - 16 - n);
  store_u64_be(p + OZM_SHA512_CBLOCK - 16, state->bits_high);
  store_u64_be(p + OZM_SHA512_CBLOCK - 8, state->bits_low);
  sha512_block(state->h, p, 1);

  // The check follows the padding, so a null output returns 0 with the state already consumed.
  if (out == nullptr) return 0;

  assert(md_len % 8 == 0 || md_len == OZM_SHA512_224_DIGEST_LENGTH);
  for (size_t i = 0; i < md_len / 8; i++) store_u64_be(out + 8 * i, state->h[i]);
  // A 28-byte digest is not a whole number of 64-bit words: the loop writes three words (24
  // bytes), and the last 4 bytes are the high half of h[3], taken through a temporary so that
  // nothing is written past out + 28.
  if (md_len == OZM_SHA512_224_DIGEST_LENGTH) {
    uint8_t last[8];
    store_u64_be(last, state->h[3]);
    memcpy(out + 24, last, 4);
  }
  fips_indicator_approved_noop();
  return 1;
}

int SHA384_Final(uint8_t out[OZM_SHA384_DIGEST_LENGTH], Sha512State *state) {
  assert(state->md_len == OZM_SHA384_DIGEST_LENGTH);
  return sha512_final_md(out, OZM_SHA384_DIGEST_LENGTH, state);
}
// Takes the length from the state rather than fixing it at 64, so the number of bytes written is
// whatever the init function recorded; after SHA384_Init it is 48.
int SHA512_Final(uint8_t *out, Sha512State *state) {
  return sha512_final_md(out, state->md_len, state);
}
int SHA512_224_Final(uint8_t out[OZM_SHA512_224_DIGEST_LENGTH], Sha512State *state) {
  assert(state->md_len == OZM_SHA512_224_DIGEST_LENGTH);
  return sha512_final_md(out, OZM_SHA512_224_DIGEST_LENGTH, state);
}
int SHA512_256_Final(uint8_t out[OZM_SHA512_256_DIGEST_LENGTH], Sha512State *state) {
  assert(state->md_len == OZM_SHA512_256_DIGEST_LENGTH);
  return sha512_final_md(out, OZM_SHA512_256_DIGEST_LENGTH, state);
}

uint8_t *sha384_oneshot(const uint8_t *data, size_t len, uint8_t out[OZM_SHA384_DIGEST_LENGTH]) {
  return digest_oneshot_approved<Sha512State, SHA384_Init, sha512_update, SHA384_Final>(data, len,
                                                                                        out);
}
uint8_t *sha512_oneshot(const uint8_t *data, size_t len, uint8_t out[OZM_SHA512_DIGEST_LENGTH]) {
  return digest_oneshot_approved<Sha512State, SHA512_Init, sha512_update, SHA512_Final>(data, len,
                                                                                        out);
}
uint8_t *sha512_224_oneshot(const uint8_t *data, size_t len,
                            uint8_t out[OZM_SHA512_224_DIGEST_LENGTH]) {
  return digest_oneshot_approved<Sha512State, SHA512_224_Init, sha512_update, SHA512_224_Final>(
      data, len, out);
}
uint8_t *sha512_256_oneshot(const uint8_t *data, size_t len,
                            uint8_t out[OZM_SHA512_256_DIGEST_LENGTH]) {
  return digest_oneshot_approved<Sha512State, SHA512_256_Init, sha512_update, SHA512_256_Final>(
      data, len, out);
}

// Updates the chaining words only. The bit count and buffer stay as they were, so a block passed
// here is not included in the length that a later final encodes.
void sha512_transform(Sha512State *state, const uint8_t block[OZM_SHA512_CBLOCK]) {
  sha512_block(state->h, block, 1);
}

// Rebuilds a state from big-endian chaining words and n, the number of bits already hashed.
int sha512_ctx_from_chaining_state(Sha512State *state, size_t md_len,
                                   const uint8_t h[OZM_SHA512_CHAINING_LENGTH], uint64_t n) {
  // Chaining words describe whole blocks only, so n must be a multiple of 1024: 0 and 2048 are
  // accepted, 1000 is refused before the state is touched.
  if (n % (static_cast<uint64_t>(OZM_SHA512_CBLOCK) * 8) != 0) return 0;
  // Clearing also sets block_len to 0, which matches a position on a block boundary.
  memset(state, 0, sizeof(*state));
  state->md_len = static_cast<uint32_t>(md_len);
  for (int i = 0; i < 8; i++) state->h[i] = load_u64_be(h + 8 * i);
  state->bits_low = n;
  state->bits_high = 0;
  return 1;
}

int sha384_init_from_state(Sha512State *state, const uint8_t h[OZM_SHA512_CHAINING_LENGTH],
                           uint64_t n) {
  return sha512_ctx_from_chaining_state(state, OZM_SHA384_DIGEST_LENGTH, h, n);
}
int sha512_init_from_state(Sha512State *state, const uint8_t h[OZM_SHA512_CHAINING_LENGTH],
                           uint64_t n) {
  return sha512_ctx_from_chaining_state(state, OZM_SHA512_DIGEST_LENGTH, h, n);
}
int sha512_224_init_from_state(Sha512State *state, const uint8_t h[OZM_SHA512_CHAINING_LENGTH],
                               uint64_t n) {
  return sha512_ctx_from_chaining_state(state, OZM_SHA512_224_DIGEST_LENGTH, h, n);
}
int sha512_256_init_from_state(Sha512State *state, const uint8_t h[OZM_SHA512_CHAINING_LENGTH],
                               uint64_t n) {
  return sha512_ctx_from_chaining_state(state, OZM_SHA512_256_DIGEST_LENGTH, h, n);
}

int sha512_get_state(const Sha512State *state, uint8_t out_h[OZM_SHA512_CHAINING_LENGTH],
                     uint64_t *out_n) {
  // Buffered bytes are not part of the export, so a count off a block boundary is refused, as is
  // one that does not fit the 64-bit out_n. On failure neither output is written.
  if (state->bits_low % (OZM_SHA512_CBLOCK * 8) != 0 || state->bits_high != 0) return 0;
  for (int i = 0; i < 8; i++) store_u64_be(out_h + 8 * i, state->h[i]);
  *out_n = state->bits_low;
  return 1;
}

// The digest length is not exported, so whoever resumes the hash has to choose the init_from_state
// function of the same variant.
int sha384_export_state(const Sha512State *state, uint8_t out_h[OZM_SHA512_CHAINING_LENGTH],
                        uint64_t *out_n) {
  return sha512_get_state(state, out_h, out_n);
}
int sha512_export_state(const Sha512State *state, uint8_t out_h[OZM_SHA512_CHAINING_LENGTH],
                        uint64_t *out_n) {
  return sha512_get_state(state, out_h, out_n);
}
int sha512_224_export_state(const Sha512State *state, uint8_t out_h[OZM_SHA512_CHAINING_LENGTH],
                            uint64_t *out_n) {
  return sha512_get_state(state, out_h, out_n);
}
int sha512_256_export_state(const Sha512State *state, uint8_t out_h[OZM_SHA512_CHAINING_LENGTH],
                            uint64_t *out_n) {
  return sha512_get_state(state, out_h, out_n);
}

}  // namespace ozm_lc
