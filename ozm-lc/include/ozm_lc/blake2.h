// BLAKE2b-256 (RFC 7693: 32-byte output, no key).
//
//   uint8_t digest[BLAKE2B256_DIGEST_LENGTH];
//   blake2b256(data, len, digest);
//
// or incrementally with blake2b256_init / _update / _final on a Blake2bCtx
// (reusable only after a new init).
#ifndef OZM_LC_BLAKE2_H
#define OZM_LC_BLAKE2_H

#include "ozm_lc/base.h"

namespace ozm_lc {

#define BLAKE2B256_DIGEST_LENGTH (256 / 8)
#define BLAKE2B_CBLOCK 128

struct Blake2bCtx {
  uint64_t h[8];
  uint64_t t_low, t_high;
  uint8_t block[BLAKE2B_CBLOCK];
  size_t block_used;
};

void blake2b256_init(Blake2bCtx *ctx) OZM_LC_SYMBOL(blake2b256_init);
void blake2b256_update(Blake2bCtx *ctx, const void *data, size_t len)
    OZM_LC_SYMBOL(blake2b256_update);
void blake2b256_final(uint8_t out[BLAKE2B256_DIGEST_LENGTH], Blake2bCtx *ctx)
    OZM_LC_SYMBOL(blake2b256_final);
void blake2b256(const uint8_t *data, size_t len, uint8_t out[BLAKE2B256_DIGEST_LENGTH])
    OZM_LC_SYMBOL(blake2b256);

}  // namespace ozm_lc

#endif  // OZM_LC_BLAKE2_H
