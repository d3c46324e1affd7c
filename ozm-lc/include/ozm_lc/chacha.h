// ChaCha20 (RFC 8439) and HChaCha20.
//
//   chacha20_xor_with_counter(out, in, len, key, nonce, 1);
//
// |out| and |in| are the same buffer or do not overlap at all. Past block
// 2^32 - 1 the key stream goes on with block 0 of the same nonce: the
// counter never carries into the nonce.
#ifndef OZM_LC_CHACHA_H
#define OZM_LC_CHACHA_H

#include "ozm_lc/base.h"

namespace ozm_lc {

void chacha20_xor_with_counter(uint8_t *out, const uint8_t *in, size_t in_len,
                               const uint8_t key[32], const uint8_t nonce[12], uint32_t counter)
    OZM_LC_SYMBOL(chacha20_xor_with_counter);
void hchacha20(uint8_t out[32], const uint8_t key[32], const uint8_t nonce[16])
    OZM_LC_SYMBOL(hchacha20);
// 1 when the ranges overlap; an empty range overlaps nothing.
int buffers_alias(const uint8_t *a, size_t a_len, const uint8_t *b, size_t b_len)
    OZM_LC_SYMBOL(buffers_alias);

}  // namespace ozm_lc

#endif  // OZM_LC_CHACHA_H
