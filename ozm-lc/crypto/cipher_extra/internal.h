// ChaCha20-Poly1305 internals shared by the AEADs, the cipher record and
// the fused kernels (not installed).
#ifndef OZM_LC_CRYPTO_CIPHER_EXTRA_INTERNAL_H
#define OZM_LC_CRYPTO_CIPHER_EXTRA_INTERNAL_H

#include "ozm_lc/base.h"

namespace ozm_lc {

// The fused kernels' parameter block: the key, counter 0 and the nonce in;
// the 16-byte tag out over the key's first bytes. The extra ciphertext
// (seal only) joins the authenticated text after the main one.
union ChaChaPolyKernelBlock {
  struct {
    uint8_t key[32];
    uint32_t counter;
    uint8_t nonce[12];
    const uint8_t *extra_ciphertext;
    uint64_t extra_ciphertext_len;
  } in;
  struct {
    uint8_t tag[16];
    uint8_t unused[48];
  } out;
};
static_assert(sizeof(ChaChaPolyKernelBlock) == 64, "the kernels' layout");

// 1 when the fused kernels run here (SSE4.1).
int chacha20_poly1305_fused_capable(void) OZM_LC_SYMBOL(chacha20_poly1305_fused_capable);
void chacha20_poly1305_seal_fused(uint8_t *out, const uint8_t *in, size_t in_len, const uint8_t *ad,
                                  size_t ad_len, ChaChaPolyKernelBlock *block)
    OZM_LC_SYMBOL(chacha20_poly1305_seal_fused);
void chacha20_poly1305_open_fused(uint8_t *out, const uint8_t *in, size_t in_len, const uint8_t *ad,
                                  size_t ad_len, ChaChaPolyKernelBlock *block)
    OZM_LC_SYMBOL(chacha20_poly1305_open_fused);
// The path the AEAD takes here: "avx2", "sse" or "portable".
const char *chacha20_poly1305_fused_path(void) OZM_LC_SYMBOL(chacha20_poly1305_fused_path);

// The portable tag over |ad| and the ciphertext followed by the extra
// ciphertext.
void chacha20_poly1305_compute_tag(uint8_t tag[16], const uint8_t key[32], const uint8_t nonce[12],
                                   const uint8_t *ad, size_t ad_len, const uint8_t *ciphertext,
                                   size_t ciphertext_len, const uint8_t *extra, size_t extra_len)
    OZM_LC_SYMBOL(chacha20_poly1305_compute_tag);

// Forces the portable path (0) or the processor's choice (1), for tests.
void chacha20_poly1305_set_fused_allowed(int allowed)
    OZM_LC_SYMBOL(chacha20_poly1305_set_fused_allowed);

}  // namespace ozm_lc

#endif  // OZM_LC_CRYPTO_CIPHER_EXTRA_INTERNAL_H
