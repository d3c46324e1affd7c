// RIPEMD-160 (the 160-bit RIPEMD of ISO/IEC 10118-3).
//
//   ozm_lc::Ripemd160State st;
//   ozm_lc::RIPEMD160_Init(&st);
//   ozm_lc::ripemd160_update(&st, data, len);
//   uint8_t digest[ozm_lc::OZM_RIPEMD160_DIGEST_LENGTH];
//   ozm_lc::RIPEMD160_Final(digest, &st);
#ifndef OZM_LC_RIPEMD_H
#define OZM_LC_RIPEMD_H

#include "ozm_lc/base.h"

namespace ozm_lc {

// Hashing runs either in one call or step by step: a state is initialised, fed, then finished, and
// between calls it holds the chaining words, the message length and a partly filled 64-byte block.
enum : unsigned { OZM_RIPEMD160_CBLOCK = 64, OZM_RIPEMD160_DIGEST_LENGTH = 20 };

struct Ripemd160State {
  uint32_t h[5];
  // Low word of the message length in bits; past 2^29 bytes the count no longer fits here.
  uint32_t bits_low;
  uint32_t bits_high;
  uint8_t block[64];
  uint32_t block_len;
};

int RIPEMD160_Init(Ripemd160State *state) OZM_LC_SYMBOL(RIPEMD160_Init);
int ripemd160_update(Ripemd160State *state, const void *data, size_t len)
    OZM_LC_SYMBOL(ripemd160_update);
int RIPEMD160_Final(uint8_t out[OZM_RIPEMD160_DIGEST_LENGTH], Ripemd160State *state)
    OZM_LC_SYMBOL(RIPEMD160_Final);
uint8_t *ripemd160_oneshot(const uint8_t *data, size_t len,
                           uint8_t out[OZM_RIPEMD160_DIGEST_LENGTH])
    OZM_LC_SYMBOL(ripemd160_oneshot);

}  // namespace ozm_lc

#endif  // OZM_LC_RIPEMD_H
