// Clearing after the AES and SSSE3 GHASH kernels (not installed).
//
// Those kernels are compiled from intrinsics, so where the compiler keeps
// round keys, blocks, counters or tweaks in the kernel's frame is its own
// choice. Each entry point therefore runs its body as a separate call and
// then calls kernel_scrub from the same function: the body's frame lay in
// the |frame_bytes| just below the return address of that call, where
// kernel_scrub's own return address now sits, so it zeroes them, and then
// zeroes XMM0 to XMM15 (all of them caller-saved here).
#ifndef OZM_LC_CRYPTO_CPU_KERNEL_SCRUB_H
#define OZM_LC_CRYPTO_CPU_KERNEL_SCRUB_H

#include "ozm_lc/base.h"

namespace ozm_lc {

// |frame_bytes| is rounded down to a multiple of 16; 0 clears only the
// registers. It lowers the stack pointer over the bytes before writing
// them, so no write lands below the stack pointer, and stays within one
// page.
void kernel_scrub(size_t frame_bytes) OZM_LC_SYMBOL(kernel_scrub);
// The same for callers that ran AVX: |frame_bytes| rounded down to a
// multiple of 32 (and up to 31 bytes further down, so that the stores are
// aligned), written 32 bytes at a time, and all of YMM0 to YMM15 zeroed.
// Only where the processor has AVX.
void kernel_scrub_wide(size_t frame_bytes) OZM_LC_SYMBOL(kernel_scrub_wide);

// The stack budgets of the bodies, checked by the kernel harness, which
// finds no key or data word left below the caller after each entry point.
// Address-sanitized code checks every load and store with registers of its
// own, so the bulk bodies spill more there.
// The few-block counter body keeps every block in a register.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr size_t kScrubBulkFrame = 1024;
inline constexpr size_t kScrubFewFrame = 256;
#else
inline constexpr size_t kScrubBulkFrame = 512;
inline constexpr size_t kScrubFewFrame = 0;
#endif
enum : size_t {
  kScrubLeaf = 0,
  kScrubSmall = 256,
  kScrubBulk = kScrubBulkFrame,
  kScrubFew = kScrubFewFrame,
};

}  // namespace ozm_lc

#endif  // OZM_LC_CRYPTO_CPU_KERNEL_SCRUB_H
