// Common ground of every public header of the crypto library.
//
// Declare an exported function inside `namespace ozm_lc` and end the
// declaration with OZM_LC_SYMBOL(name):
//
//   namespace ozm_lc {
//   void *mem_alloc(size_t len) OZM_LC_SYMBOL(mem_alloc);
//   }
//
// The link name then carries the library's version prefix
// ("ozm_lc_0_31_0_mem_alloc"), so the library links beside OpenSSL's
// libcrypto without a clash, while callers write the plain name. Never rename
// names with #define: that would also rename OpenSSL's declarations in files
// that include both.
#ifndef OZM_LC_BASE_H
#define OZM_LC_BASE_H

#if defined(__ASSEMBLER__)
// Assembly sources name their globals with OZM_LC_ASM_NAME(name); keep the
// prefix equal to the text below.
#define OZM_LC_ASM_NAME(name) ozm_lc_0_31_0_##name
#else

#include <stddef.h>
#include <stdint.h>

#define OZM_LC_PREFIX_TEXT "ozm_lc_0_31_0_"
#define OZM_LC_SYMBOL(name) __asm__(OZM_LC_PREFIX_TEXT #name)

#if defined(__GNUC__) || defined(__clang__)
#define OZM_LC_UNUSED __attribute__((unused))
#define OZM_LC_NOINLINE __attribute__((noinline))
#else
#define OZM_LC_UNUSED
#define OZM_LC_NOINLINE
#endif

#endif  // __ASSEMBLER__

#endif  // OZM_LC_BASE_H
