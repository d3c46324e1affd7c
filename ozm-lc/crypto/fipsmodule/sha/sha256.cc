#include <assert.h>
#include <string.h>

#include "fipsmodule/digest/md32_common.h"
#include "fipsmodule/sha/internal.h"
#include "ozm_lc/constant_time.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/sha.h"

namespace ozm_lc {

int SHA224_Init(Sha256State *state) {
  memset(state, 0, sizeof(*state));
  static const uint32_t kIv[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                  0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
  memcpy(state->h, kIv, sizeof(kIv));
  state->md_len = OZM_SHA224_DIGEST_LENGTH;
  return 1;
}

int SHA256_Init(Sha256State *state) {
  memset(state, 0, sizeof(*state));
  static const uint32_t kIv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  memcpy(state->h, kIv, sizeof(kIv));
  state->md_len = OZM_SHA256_DIGEST_LENGTH;
  return 1;
}

int sha256_update(Sha256State *state, const void *data, size_t len) {
  md32_update(sha256_block, state->h, state->block, OZM_SHA256_CBLOCK, &state->block_len,
              &state->bits_high, &state->bits_low, static_cast<const uint8_t *>(data), len);
  return 1;
}

int sha224_update(Sha256State *state, const void *data, size_t len) {
  return sha256_update(state, data, len);
}

int sha256_final_md(uint8_t *out, size_t md_len, Sha256State *state) {
  md32_final(sha256_block, state->h, state->block, OZM_SHA256_CBLOCK, &state->block_len,
             state->bits_high, state->bits_low, 1);
  if (md_len != state->md_len) return 0;
  assert(md_len % 4 == 0);
  for (size_t i = 0; i < md_len / 4; i++) store_u32_be(out + 4 * i, state->h[i]);
  fips_indicator_approved_noop();
  return 1;
}

int SHA224_Final(uint8_t out[OZM_SHA224_DIGEST_LENGTH], Sha256State *state) {
  return sha256_final_md(out, OZM_SHA224_DIGEST_LENGTH, state);
}

int SHA256_Final(uint8_t out[OZM_SHA256_DIGEST_LENGTH], Sha256State *state) {
  return sha256_final_md(out, OZM_SHA256_DIGEST_LENGTH, state);
}

namespace {

template <int (*Init)(Sha256State *), int (*Final)(uint8_t *, Sha256State *)>
uint8_t *oneshot(const uint8_t *data, size_t len, uint8_t *out) {
  fips_indicator_lock();
  Sha256State state;
  Init(&state);
  sha256_update(&state, data, len);
  int ok = Final(out, &state);
  fips_indicator_unlock();
  if (ok) fips_indicator_approved_noop();
  mem_secure_zero(&state, sizeof(state));
  return out;
}

}  // namespace

uint8_t *sha224_oneshot(const uint8_t *data, size_t len, uint8_t out[OZM_SHA224_DIGEST_LENGTH]) {
  return oneshot<SHA224_Init, SHA224_Final>(data, len, out);
}

uint8_t *sha256_oneshot(const uint8_t *data, size_t len, uint8_t out[OZM_SHA256_DIGEST_LENGTH]) {
  return oneshot<SHA256_Init, SHA256_Final>(data, len, out);
}

void sha256_transform(Sha256State *state, const uint8_t block[OZM_SHA256_CBLOCK]) {
  sha256_block(state->h, block, 1);
}

void sha256_blocks(Sha256State *state, const uint8_t *data, size_t num_blocks) {
  sha256_block(state->h, data, num_blocks);
}

int sha256_ctx_from_chaining_state(Sha256State *state, size_t md_len,
                                   const uint8_t h[OZM_SHA256_CHAINING_LENGTH], uint64_t n) {
  if (n % (static_cast<uint64_t>(OZM_SHA256_CBLOCK) * 8) != 0) return 0;
  memset(state, 0, sizeof(*state));
  state->md_len = static_cast<uint32_t>(md_len);
  for (int i = 0; i < 8; i++) state->h[i] = load_u32_be(h + 4 * i);
  state->bits_low = static_cast<uint32_t>(n);
  state->bits_high = static_cast<uint32_t>(n >> 32);
  return 1;
}

int sha224_init_from_state(Sha256State *state, const uint8_t h[OZM_SHA256_CHAINING_LENGTH],
                           uint64_t n) {
  return sha256_ctx_from_chaining_state(state, OZM_SHA224_DIGEST_LENGTH, h, n);
}

int sha256_init_from_state(Sha256State *state, const uint8_t h[OZM_SHA256_CHAINING_LENGTH],
                           uint64_t n) {
  return sha256_ctx_from_chaining_state(state, OZM_SHA256_DIGEST_LENGTH, h, n);
}

int sha256_get_state(const Sha256State *state, uint8_t out_h[OZM_SHA256_CHAINING_LENGTH],
                     uint64_t *out_n) {
  if (state->bits_low % (OZM_SHA256_CBLOCK * 8) != 0) return 0;
  for (int i = 0; i < 8; i++) store_u32_be(out_h + 4 * i, state->h[i]);
  *out_n = (static_cast<uint64_t>(state->bits_high) << 32) | state->bits_low;
  return 1;
}

int sha224_export_state(const Sha256State *state, uint8_t out_h[OZM_SHA256_CHAINING_LENGTH],
                        uint64_t *out_n) {
  return sha256_get_state(state, out_h, out_n);
}

int sha256_export_state(const Sha256State *state, uint8_t out_h[OZM_SHA256_CHAINING_LENGTH],
                        uint64_t *out_n) {
  return sha256_get_state(state, out_h, out_n);
}

}  // namespace ozm_lc
