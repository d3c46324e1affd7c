#include <assert.h>
#include <string.h>

#include "fipsmodule/digest/md32_common.h"
#include "fipsmodule/sha/internal.h"
#include "ozm_lc/constant_time.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/sha.h"

namespace ozm_lc {

int SHA1_Init(Sha1State *state) {
  memset(state, 0, sizeof(*state));
  state->h[0] = 0x67452301u;
  state->h[1] = 0xefcdab89u;
  state->h[2] = 0x98badcfeu;
  state->h[3] = 0x10325476u;
  state->h[4] = 0xc3d2e1f0u;
  return 1;
}

int sha1_update(Sha1State *state, const void *data, size_t len) {
  md32_update(sha1_block, state->h, state->block, OZM_SHA_CBLOCK, &state->block_len,
              &state->bits_high, &state->bits_low, static_cast<const uint8_t *>(data), len);
  return 1;
}

int SHA1_Final(uint8_t out[OZM_SHA_DIGEST_LENGTH], Sha1State *state) {
  md32_final(sha1_block, state->h, state->block, OZM_SHA_CBLOCK, &state->block_len,
             state->bits_high, state->bits_low, 1);
  for (int i = 0; i < 5; i++) store_u32_be(out + 4 * i, state->h[i]);
  fips_indicator_approved_noop();
  return 1;
}

uint8_t *sha1_oneshot(const uint8_t *data, size_t len, uint8_t out[OZM_SHA_DIGEST_LENGTH]) {
  fips_indicator_lock();
  Sha1State state;
  SHA1_Init(&state);
  sha1_update(&state, data, len);
  SHA1_Final(out, &state);
  fips_indicator_unlock();
  fips_indicator_approved_noop();
  mem_secure_zero(&state, sizeof(state));
  return out;
}

void sha1_transform(Sha1State *state, const uint8_t block[OZM_SHA_CBLOCK]) {
  sha1_block(state->h, block, 1);
}

int sha1_init_from_state(Sha1State *state, const uint8_t h[OZM_SHA1_CHAINING_LENGTH], uint64_t n) {
  if (n % (static_cast<uint64_t>(OZM_SHA_CBLOCK) * 8) != 0) return 0;
  memset(state, 0, sizeof(*state));
  for (int i = 0; i < 5; i++) state->h[i] = load_u32_be(h + 4 * i);
  state->bits_low = static_cast<uint32_t>(n);
  state->bits_high = static_cast<uint32_t>(n >> 32);
  return 1;
}

int sha1_export_state(const Sha1State *state, uint8_t out_h[OZM_SHA1_CHAINING_LENGTH],
                      uint64_t *out_n) {
  if (state->bits_low % (OZM_SHA_CBLOCK * 8) != 0) return 0;
  for (int i = 0; i < 5; i++) store_u32_be(out_h + 4 * i, state->h[i]);
  *out_n = (static_cast<uint64_t>(state->bits_high) << 32) | state->bits_low;
  return 1;
}

}  // namespace ozm_lc
