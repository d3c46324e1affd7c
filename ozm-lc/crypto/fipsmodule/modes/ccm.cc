// The CCM core: B0 and the associated data into the CBC-MAC, counter mode
// from A1, and the tag masked with S0.

#include <string.h>

#include "fipsmodule/modes/internal.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

// Builds the first MAC block from the flags, nonce and message length, chains the associated data
// and the plaintext after it, and reuses that same block as the counter block. ccm128_init_state
// must run first for each message: it leaves the chained header in mac, and the nonce with its
// flag byte in nonce_block. The encryption and MAC steps both reset the counter field before using
// it, so either may come first. Sealing MACs its input before encrypting, while opening decrypts
// and then MACs the result.
int ccm128_init(CcmParams *params, BlockFunction block, Ctr32Function ctr, uint32_t M, uint32_t L) {
  if (M < 4 || M > 16 || (M & 1) != 0 || L < 2 || L > 8) return 0;
  if (block != nullptr) params->block = block;
  if (ctr != nullptr || block != nullptr) params->ctr = ctr;
  params->M = M;
  params->L = L;
  return 1;
}

uint64_t ccm128_max_input(const CcmParams *params) {
  // At L = 8 the shift would be by 64 bits, which is undefined, so that case is answered apart. L
  // = 2 gives 65535.
  return params->L >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * params->L)) - 1;
}

int ccm128_init_state(const CcmParams *params, CcmState *state, const AesKey *key,
                      const uint8_t *nonce, size_t nonce_len, const uint8_t *aad, size_t aad_len,
                      size_t msg_len) {
  const uint32_t L = params->L;
  // Nonce and length field share the 15 bytes after the flags, so L fixes the nonce length: L = 2
  // needs exactly 13 bytes.
  if (msg_len > ccm128_max_input(params) || nonce_len != 15 - L) return 0;
  memset(state, 0, sizeof(*state));
  // For M = 16 and L = 2 this is 1 | 7 << 3 = 0x39, and 0x79 once the associated data bit is set.
  state->nonce_block[0] = static_cast<uint8_t>((L - 1) | ((params->M - 2) / 2) << 3);
  if (aad_len != 0) state->nonce_block[0] |= 0x40;
  memcpy(&state->nonce_block[1], nonce, nonce_len);
  for (uint32_t i = 0; i < L; i++) {
    state->nonce_block[15 - i] = static_cast<uint8_t>(static_cast<uint64_t>(msg_len) >> (8 * i));
  }
  params->block(state->nonce_block, state->mac, key);
  uint64_t blocks = 1;
  if (aad_len != 0) {
    size_t i;
    // The length prefix takes 2, 6 or 10 bytes depending on its size, and i is left at the first
    // byte after it, so the data continues in the same block.
    if (aad_len < 0xFF00) {
      state->mac[0] ^= static_cast<uint8_t>(aad_len >> 8);
      state->mac[1] ^= static_cast<uint8_t>(aad_len);
      i = 2;
    } else if (aad_len <= 0xFFFFFFFFu) {
      state->mac[0] ^= 0xFF;
      state->mac[1] ^= 0xFE;
      for (int j = 0; j < 4; j++)
        state->mac[2 + j] ^= static_cast<uint8_t>(aad_len >> (24 - 8 * j));
      i = 6;
    } else {
      state->mac[0] ^= 0xFF;
      state->mac[1] ^= 0xFF;
      for (int j = 0; j < 8; j++) {
        state->mac[2 + j] ^= static_cast<uint8_t>(static_cast<uint64_t>(aad_len) >> (56 - 8 * j));
      }
      i = 10;
    }
    do {
      // Zero padding needs no code, since bytes past the data are not XORed. With 20 bytes, 14
      // follow the two-byte prefix and 6 go in a second block, leaving blocks at 3.
      for (; i < 16 && aad_len != 0; i++, aad++, aad_len--) state->mac[i] ^= *aad;
      params->block(state->mac, state->mac, key);
      blocks++;
      i = 0;
    } while (aad_len != 0);
  }
  // The block-cipher invocations of one message stay within 2^61.
  if (msg_len > ~uint64_t{0} - 15) return 0;
  // Every message block costs two cipher calls, one for the MAC and one for the key stream; the
  // extra 1 in the total is the tag mask.
  const uint64_t msg_blocks = 2 * ((static_cast<uint64_t>(msg_len) + 15) / 16);
  const uint64_t total = msg_blocks + blocks + 1;
  if (total < msg_blocks || total > (uint64_t{1} << 61)) return 0;
  // Only L - 1 may stay in the flag byte of a counter block, so the M and associated data bits go:
  // 0x79 becomes 1. This has to wait until the MAC has consumed the block.
  state->nonce_block[0] &= 7;
  return 1;
}

int ccm128_crypt(const CcmParams *params, CcmState *state, const AesKey *key, uint8_t *out,
                 const uint8_t *in, size_t len) {
  // A1: the counter field starts at 1.
  memset(&state->nonce_block[16 - params->L], 0, params->L);
  state->nonce_block[15] = 1;
  uint8_t ecount[16] = {0};
  unsigned num = 0;
  // ccm128_init stores a null ctr when a new block function comes without one, so a counter
  // function is not kept beside a block function it was not given with.
  if (params->ctr != nullptr) {
    ctr128_encrypt_ctr32(in, out, len, key, state->nonce_block, ecount, &num, params->ctr);
  } else {
    ctr128_encrypt(in, out, len, key, state->nonce_block, ecount, &num, params->block);
  }
  mem_secure_zero(ecount, sizeof(ecount));
  return 1;
}

int ccm128_compute_mac(const CcmParams *params, CcmState *state, const AesKey *key, uint8_t *tag,
                       size_t tag_len, const uint8_t *in, size_t len) {
  if (tag_len != params->M) return 0;
  while (len >= 16) {
    for (int i = 0; i < 16; i++) state->mac[i] ^= in[i];
    params->block(state->mac, state->mac, key);
    in += 16;
    len -= 16;
  }
  if (len > 0) {
    for (size_t i = 0; i < len; i++) state->mac[i] ^= in[i];
    params->block(state->mac, state->mac, key);
  }
  // A0 masks the tag.
  memset(&state->nonce_block[16 - params->L], 0, params->L);
  uint8_t s0[16];
  params->block(state->nonce_block, s0, key);
  for (size_t i = 0; i < tag_len; i++) tag[i] = state->mac[i] ^ s0[i];
  mem_secure_zero(s0, sizeof(s0));
  return 1;
}

int ccm128_seal(const CcmParams *params, const AesKey *key, uint8_t *out, uint8_t *tag,
                size_t tag_len, const uint8_t *nonce, size_t nonce_len, const uint8_t *in,
                size_t len, const uint8_t *aad, size_t aad_len) {
  CcmState state;
  const int ok = ccm128_init_state(params, &state, key, nonce, nonce_len, aad, aad_len, len) &&
                 ccm128_compute_mac(params, &state, key, tag, tag_len, in, len) &&
                 ccm128_crypt(params, &state, key, out, in, len);
  mem_secure_zero(&state, sizeof(state));
  return ok;
}

int ccm128_open(const CcmParams *params, const AesKey *key, uint8_t *out, uint8_t *tag,
                size_t tag_len, const uint8_t *nonce, size_t nonce_len, const uint8_t *in,
                size_t len, const uint8_t *aad, size_t aad_len) {
  CcmState state;
  // The MAC is over the plaintext, so out must be filled before it is computed. The tag is handed
  // back, not compared: a result of 1 does not mean the message is authentic, and the caller must
  // check the tag before using out.
  const int ok = ccm128_init_state(params, &state, key, nonce, nonce_len, aad, aad_len, len) &&
                 ccm128_crypt(params, &state, key, out, in, len) &&
                 ccm128_compute_mac(params, &state, key, tag, tag_len, out, len);
  mem_secure_zero(&state, sizeof(state));
  return ok;
}

}  // namespace ozm_lc
