// SHA-1 (FIPS 180-4) over the shared 32-bit Merkle-Damgard front end.

#include "fipsmodule/digest/md32_common.h"
#include "fipsmodule/digest/oneshot.h"
#include "fipsmodule/sha/internal.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/sha.h"

namespace ozm_lc {

namespace {

const uint32_t kSha1Iv[5] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u};

}  // namespace

int SHA1_Init(Sha1State *state) {
  md32_state_init(state, kSha1Iv);
  return 1;
}

// The update template takes sha1_block itself, not a chosen kernel, so the kernel is picked again
// on every block call.
int sha1_update(Sha1State *state, const void *data, size_t len) {
  md32_state_update<sha1_block>(state, data, len);
  return 1;
}

int SHA1_Final(uint8_t out[OZM_SHA_DIGEST_LENGTH], Sha1State *state) {
  md32_state_final<sha1_block, true>(out, state);
  fips_indicator_approved_noop();
  return 1;
}

uint8_t *sha1_oneshot(const uint8_t *data, size_t len, uint8_t out[OZM_SHA_DIGEST_LENGTH]) {
  return digest_oneshot_approved<Sha1State, SHA1_Init, sha1_update, SHA1_Final>(data, len, out);
}

// Only the chaining words are handed over, so no length is counted and no padding added here.
// |block| must hold one whole block.
void sha1_transform(Sha1State *state, const uint8_t block[OZM_SHA_CBLOCK]) {
  sha1_block(state->h, block, 1);
}

// |h| is a serialized chaining value and |n| goes with it to the shared import, whose result is
// returned unchanged so that a refusal reaches the caller.
int sha1_init_from_state(Sha1State *state, const uint8_t h[OZM_SHA1_CHAINING_LENGTH], uint64_t n) {
  return md32_state_import(state, h, n);
}

int sha1_export_state(const Sha1State *state, uint8_t out_h[OZM_SHA1_CHAINING_LENGTH],
                      uint64_t *out_n) {
  return md32_state_export(state, out_h, out_n);
}

}  // namespace ozm_lc
