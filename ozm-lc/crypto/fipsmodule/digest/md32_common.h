// The Merkle-Damgard buffering and padding shared by MD4, MD5, SHA-1 and
// SHA-224/256: 64-byte blocks, a 64-bit bit count held as two 32-bit halves.
//
//   md32_update(sha1_block, st->h, st->block, 64, &st->block_len,
//               &st->bits_high, &st->bits_low, in, len);
//   md32_final(sha1_block, st->h, st->block, 64, &st->block_len,
//              st->bits_high, st->bits_low, /*big_endian=*/1);
//   // the digest is now in st->h
#ifndef OZM_LC_FIPSMODULE_DIGEST_MD32_COMMON_H
#define OZM_LC_FIPSMODULE_DIGEST_MD32_COMMON_H

#include "ozm_lc/base.h"

namespace ozm_lc {

// Compresses |num_blocks| whole blocks into the chaining words |h|.
typedef void (*Md32BlockFunc)(uint32_t *h, const uint8_t *data, size_t num_blocks);

// Adds |len| bytes of |in| to the message; whole blocks go to |block_func|
// straight from |in|, in one call.
void md32_update(Md32BlockFunc block_func, uint32_t *h, uint8_t *data, size_t block_size,
                 uint32_t *num, uint32_t *Nh, uint32_t *Nl, const uint8_t *in, size_t len)
    OZM_LC_SYMBOL(md32_update);

// Pads and compresses the last block(s); afterwards *num is 0 and |data| is
// zero. |big_endian| picks the byte order of the length field.
void md32_final(Md32BlockFunc block_func, uint32_t *h, uint8_t *data, size_t block_size,
                uint32_t *num, uint32_t Nh, uint32_t Nl, int big_endian)
    OZM_LC_SYMBOL(md32_final);

}  // namespace ozm_lc

#endif  // OZM_LC_FIPSMODULE_DIGEST_MD32_COMMON_H
