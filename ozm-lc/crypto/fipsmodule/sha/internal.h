// SHA block kernels and their dispatch points (not installed).
//
// Each *_block function runs the kernel that the processor capabilities pick
// on that call, through a small table kept in the order of the capability
// tests; *_block_impl answers which kernel that is, so tests can check the
// choice that an OPENSSL_ia32cap value leads to. All kernels of one
// algorithm compute the same compression function over |num_blocks| >= 1
// whole blocks and write nothing but the chaining words.
#ifndef OZM_LC_FIPSMODULE_SHA_INTERNAL_H
#define OZM_LC_FIPSMODULE_SHA_INTERNAL_H

#include "ozm_lc/base.h"

namespace ozm_lc {

// A kernel over chaining words of type |Word| (32 bits for SHA-1 and
// SHA-256, 64 for SHA-512).
template <typename Word>
struct ShaKernel {
  const char *name;
  void (*func)(Word *state, const uint8_t *data, size_t num_blocks);
};
using Sha32Kernel = ShaKernel<uint32_t>;
using Sha64Kernel = ShaKernel<uint64_t>;

void sha1_block_generic(uint32_t *state, const uint8_t *data, size_t num_blocks)
    OZM_LC_SYMBOL(sha1_block_generic);
void sha1_block_shaext(uint32_t *state, const uint8_t *data, size_t num_blocks)
    OZM_LC_SYMBOL(sha1_block_shaext);
void sha256_block_generic(uint32_t *state, const uint8_t *data, size_t num_blocks)
    OZM_LC_SYMBOL(sha256_block_generic);
void sha256_block_shaext(uint32_t *state, const uint8_t *data, size_t num_blocks)
    OZM_LC_SYMBOL(sha256_block_shaext);
void sha512_block_generic(uint64_t *state, const uint8_t *data, size_t num_blocks)
    OZM_LC_SYMBOL(sha512_block_generic);
// The vector-schedule forms: SSSE3, AVX and (SHA-1 only, two blocks at a
// time) AVX2 for SHA-1; SSSE3 and AVX for SHA-256; AVX for SHA-512.
void sha1_block_ssse3(uint32_t *state, const uint8_t *data, size_t num_blocks)
    OZM_LC_SYMBOL(sha1_block_ssse3);
void sha1_block_avx(uint32_t *state, const uint8_t *data, size_t num_blocks)
    OZM_LC_SYMBOL(sha1_block_avx);
void sha1_block_avx2(uint32_t *state, const uint8_t *data, size_t num_blocks)
    OZM_LC_SYMBOL(sha1_block_avx2);
void sha256_block_ssse3(uint32_t *state, const uint8_t *data, size_t num_blocks)
    OZM_LC_SYMBOL(sha256_block_ssse3);
void sha256_block_avx(uint32_t *state, const uint8_t *data, size_t num_blocks)
    OZM_LC_SYMBOL(sha256_block_avx);
void sha512_block_avx(uint64_t *state, const uint8_t *data, size_t num_blocks)
    OZM_LC_SYMBOL(sha512_block_avx);

Sha32Kernel sha1_block_impl(void) OZM_LC_SYMBOL(sha1_block_impl);
Sha32Kernel sha256_block_impl(void) OZM_LC_SYMBOL(sha256_block_impl);
Sha64Kernel sha512_block_impl(void) OZM_LC_SYMBOL(sha512_block_impl);

void sha1_block(uint32_t *state, const uint8_t *data, size_t num_blocks) OZM_LC_SYMBOL(sha1_block);
void sha256_block(uint32_t *state, const uint8_t *data, size_t num_blocks)
    OZM_LC_SYMBOL(sha256_block);
void sha512_block(uint64_t *state, const uint8_t *data, size_t num_blocks)
    OZM_LC_SYMBOL(sha512_block);

// The capability tests of the dispatch tables.
int cpu_has_sha_ext_ssse3(void) OZM_LC_SYMBOL(cpu_has_sha_ext_ssse3);
int cpu_sha1_avx2_ok(void) OZM_LC_SYMBOL(cpu_sha1_avx2_ok);
int cpu_avx_ssse3_intel(void) OZM_LC_SYMBOL(cpu_avx_ssse3_intel);
int cpu_avx_ssse3_intel_sha256(void) OZM_LC_SYMBOL(cpu_avx_ssse3_intel_sha256);
int cpu_avx_ssse3_intel_sha512(void) OZM_LC_SYMBOL(cpu_avx_ssse3_intel_sha512);
int cpu_has_ssse3_sha256(void) OZM_LC_SYMBOL(cpu_has_ssse3_sha256);

}  // namespace ozm_lc

#endif  // OZM_LC_FIPSMODULE_SHA_INTERNAL_H
