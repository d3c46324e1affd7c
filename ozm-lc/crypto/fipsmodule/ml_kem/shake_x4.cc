// SHAKE128 and SHAKE256 on four equal-length inputs at once, on the four-lane
// Keccak.

#include <string.h>

#include "../../internal.h"
#include "internal.h"

namespace ozm_lc {

// Runs four Keccak states side by side: clear, absorb four inputs of one length, then squeeze
// whole rate-sized blocks. The SHAKE128 calls must come in that order, and the state carries the
// position from one squeeze to the next. The SHAKE256 form does it all in one call on a local
// state, which it wipes.
int shake128_x4_init(KeccakStateX4 *state) {
  memset(state, 0, sizeof(*state));
  return 1;
}

int shake128_x4_absorb_once(KeccakStateX4 *state, const uint8_t *in0, const uint8_t *in1,
                            const uint8_t *in2, const uint8_t *in3, size_t inlen) {
  keccak1600_absorb_once_x4(state, in0, in1, in2, in3, inlen, OZM_SHAKE128_RATE, 0x1F);
  return 1;
}

int shake128_x4_squeezeblocks(uint8_t *out0, uint8_t *out1, uint8_t *out2, uint8_t *out3,
                              KeccakStateX4 *state, size_t nblocks) {
  keccak1600_squeezeblocks_x4(state, out0, out1, out2, out3, nblocks, OZM_SHAKE128_RATE);
  return 1;
}

int shake256_x4_oneshot(const uint8_t *in0, const uint8_t *in1, const uint8_t *in2,
                        const uint8_t *in3, size_t inlen, uint8_t *out0, uint8_t *out1,
                        uint8_t *out2, uint8_t *out3, size_t outlen) {
  KeccakStateX4 state;
  memset(&state, 0, sizeof(state));
  shake256_absorb_once_x4(&state, in0, in1, in2, in3, inlen);
  size_t blocks = outlen / OZM_SHAKE256_RATE;
  shake256_squeezeblocks_x4(out0, out1, out2, out3, &state, blocks);
  // With SHAKE256's 136-byte rate, outlen 200 gives one whole block and a rest of 64.
  size_t rest = outlen % OZM_SHAKE256_RATE;
  if (rest != 0) {
    uint8_t tail[4][OZM_SHAKE256_RATE];
    // The squeeze writes whole blocks, so the short end goes through a buffer; straight into the
    // outputs it would run past outlen.
    shake256_squeezeblocks_x4(tail[0], tail[1], tail[2], tail[3], &state, 1);
    size_t off = blocks * OZM_SHAKE256_RATE;
    memcpy(out0 + off, tail[0], rest);
    memcpy(out1 + off, tail[1], rest);
    memcpy(out2 + off, tail[2], rest);
    memcpy(out3 + off, tail[3], rest);
    mem_secure_zero(tail, sizeof(tail));
  }
  mem_secure_zero(&state, sizeof(state));
  return 1;
}

}  // namespace ozm_lc
