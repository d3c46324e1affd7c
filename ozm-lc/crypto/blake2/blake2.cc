// BLAKE2b-256.
#include <string.h>

#include "../internal.h"
#include "ozm_lc/blake2.h"

namespace ozm_lc {

namespace {

// Computes a 32-byte unkeyed BLAKE2b digest, either in one call or incrementally. The context
// carries the chaining words, a 128-bit byte counter and one block of pending input. Input passes
// through that buffer, or straight from the caller's memory for long runs, into the compression
// function, which folds each block into the chaining words. Init must come first and final last,
// since final pads the buffer and changes the state without resetting it.
const uint64_t kIV[8] = {
    UINT64_C(0x6a09e667f3bcc908), UINT64_C(0xbb67ae8584caa73b), UINT64_C(0x3c6ef372fe94f82b),
    UINT64_C(0xa54ff53a5f1d36f1), UINT64_C(0x510e527fade682d1), UINT64_C(0x9b05688c2b3e6c1f),
    UINT64_C(0x1f83d9abfb41bd6b), UINT64_C(0x5be0cd19137e2179),
};

const uint8_t kSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

constexpr size_t kRounds = 12;

void blake2b_g(uint64_t v[16], int a, int b, int c, int d, uint64_t x, uint64_t y) {
  v[a] = v[a] + v[b] + x;
  v[d] = rotr_u64(v[d] ^ v[a], 32);
  v[c] = v[c] + v[d];
  v[b] = rotr_u64(v[b] ^ v[c], 24);
  v[a] = v[a] + v[b] + y;
  v[d] = rotr_u64(v[d] ^ v[a], 16);
  v[c] = v[c] + v[d];
  v[b] = rotr_u64(v[b] ^ v[c], 63);
}

// len is the number of message bytes in the block, not counting zero padding, because the counter
// mixed in below must equal the true message length so far.
void blake2b_compress(Blake2bCtx *ctx, const uint8_t block[BLAKE2B_CBLOCK], size_t len, int final) {
  uint64_t m[16];
  for (int i = 0; i < 16; i++) m[i] = load_u64_le(block + 8 * i);
  uint64_t v[16];
  memcpy(v, ctx->h, sizeof(ctx->h));
  memcpy(v + 8, kIV, sizeof(kIV));
  ctx->t_low += len;
  // Unsigned wraparound leaves a sum smaller than the addend, which signals a carry into the high
  // word.
  if (ctx->t_low < len) ctx->t_high++;
  v[12] ^= ctx->t_low;
  v[13] ^= ctx->t_high;
  if (final) v[14] = ~v[14];
  for (size_t r = 0; r < kRounds; r++) {
    // There are twelve rounds but ten schedules, so rounds 10 and 11 reuse rows 0 and 1.
    const uint8_t *s = kSigma[r % 10];
    blake2b_g(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    blake2b_g(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    blake2b_g(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    blake2b_g(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    // The first four calls mix the columns of the 4x4 state, these four its diagonals.
    blake2b_g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    blake2b_g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    blake2b_g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    blake2b_g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; i++) ctx->h[i] ^= v[i] ^ v[i + 8];
}

}  // namespace

void blake2b256_init(Blake2bCtx *ctx) {
  memset(ctx, 0, sizeof(*ctx));
  memcpy(ctx->h, kIV, sizeof(kIV));
  // The parameter word holds the digest length in its low byte, so another output length would
  // give an unrelated digest, not a truncated one.
  ctx->h[0] ^= UINT64_C(0x01010000) | BLAKE2B256_DIGEST_LENGTH;
}

void blake2b256_update(Blake2bCtx *ctx, const void *in_data, size_t len) {
  if (len == 0) return;
  const uint8_t *data = static_cast<const uint8_t *>(in_data);
  size_t todo = BLAKE2B_CBLOCK - ctx->block_used;
  if (todo > len) todo = len;
  memcpy(&ctx->block[ctx->block_used], data, todo);
  ctx->block_used += todo;
  data += todo;
  len -= todo;
  if (len == 0) return;
  // The last block stays buffered: only the final call knows it is last.
  assert(ctx->block_used == BLAKE2B_CBLOCK);
  blake2b_compress(ctx, ctx->block, BLAKE2B_CBLOCK, 0);
  ctx->block_used = 0;
  // The strict comparison keeps a full final block back: with 256 bytes left, one block is
  // compressed and 128 bytes are buffered.
  while (len > BLAKE2B_CBLOCK) {
    blake2b_compress(ctx, data, BLAKE2B_CBLOCK, 0);
    data += BLAKE2B_CBLOCK;
    len -= BLAKE2B_CBLOCK;
  }
  memcpy(ctx->block, data, len);
  ctx->block_used = len;
}

void blake2b256_final(uint8_t out[BLAKE2B256_DIGEST_LENGTH], Blake2bCtx *ctx) {
  memset(&ctx->block[ctx->block_used], 0, BLAKE2B_CBLOCK - ctx->block_used);
  // The counter grows by block_used alone, so the zero padding is not counted. An empty message
  // compresses one all-zero block with a count of 0.
  blake2b_compress(ctx, ctx->block, ctx->block_used, 1);
  for (int i = 0; i < 4; i++) store_u64_le(out + 8 * i, ctx->h[i]);
}

void blake2b256(const uint8_t *data, size_t len, uint8_t out[BLAKE2B256_DIGEST_LENGTH]) {
  Blake2bCtx ctx;
  blake2b256_init(&ctx);
  blake2b256_update(&ctx, data, len);
  blake2b256_final(out, &ctx);
}

}  // namespace ozm_lc
