// ChaCha20 kernels and their choice (not installed).
//
// Every kernel XORs |len| bytes (a final partial block allowed) with the key
// stream of blocks counter_and_nonce[0], +1, ...; only word 0 advances and
// the caller keeps it from wrapping within one call. The key is eight
// little-endian words, read in place.
#ifndef OZM_LC_CRYPTO_CHACHA_INTERNAL_H
#define OZM_LC_CRYPTO_CHACHA_INTERNAL_H

#include "ozm_lc/chacha.h"

namespace ozm_lc {

typedef void (*ChachaKernel)(uint8_t *out, const uint8_t *in, size_t len, const uint32_t key[8],
                             const uint32_t counter_and_nonce[4]);

void chacha20_ctr32_generic(uint8_t *out, const uint8_t *in, size_t len, const uint32_t key[8],
                            const uint32_t counter_and_nonce[4])
    OZM_LC_SYMBOL(chacha20_ctr32_generic);
void chacha20_ctr32_ssse3(uint8_t *out, const uint8_t *in, size_t len, const uint32_t key[8],
                          const uint32_t counter_and_nonce[4]) OZM_LC_SYMBOL(chacha20_ctr32_ssse3);
void chacha20_ctr32_ssse3_4x(uint8_t *out, const uint8_t *in, size_t len, const uint32_t key[8],
                             const uint32_t counter_and_nonce[4])
    OZM_LC_SYMBOL(chacha20_ctr32_ssse3_4x);
void chacha20_ctr32_avx2(uint8_t *out, const uint8_t *in, size_t len, const uint32_t key[8],
                         const uint32_t counter_and_nonce[4]) OZM_LC_SYMBOL(chacha20_ctr32_avx2);

// The kernel a piece of |len| bytes goes to, by the processor's bits; the
// name is "avx2", "ssse3_4x", "ssse3" or "generic".
ChachaKernel chacha20_kernel_for(size_t len, const char **name) OZM_LC_SYMBOL(chacha20_kernel_for);
void chacha20_ctr32_dispatch(uint8_t *out, const uint8_t *in, size_t len, const uint32_t key[8],
                             const uint32_t counter_and_nonce[4])
    OZM_LC_SYMBOL(chacha20_ctr32_dispatch);

// The RFC 8439 block function: 64 bytes of key stream for |input| (the
// sixteen state words).
void chacha20_core(uint8_t out[64], const uint32_t input[16]) OZM_LC_SYMBOL(chacha20_core);

}  // namespace ozm_lc

#endif  // OZM_LC_CRYPTO_CHACHA_INTERNAL_H
