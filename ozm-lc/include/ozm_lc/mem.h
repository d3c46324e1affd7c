// The library allocator and the small memory and text helpers.
//
//   uint8_t *buf = static_cast<uint8_t *>(ozm_lc::mem_alloc(n));
//   if (buf == nullptr) return 0;          // "malloc failure" is queued
//   ...
//   ozm_lc::mem_free(buf);                 // wipes all n bytes, then frees
//
// Every block carries its length in an 8-byte header, so mem_free wipes the
// whole block without being told its size. mem_realloc never resizes in
// place: it copies into a new block and wipes the old one. Never hand a block
// of malloc() to mem_free, nor one of mem_alloc to free().
#ifndef OZM_LC_MEM_H
#define OZM_LC_MEM_H

#include <stdarg.h>

#include "ozm_lc/base.h"

namespace ozm_lc {

// Allocation. Null on failure with library 14 reason 65 (69 for a calloc
// product that overflows) on the calling thread's error queue.
void *mem_alloc(size_t len) OZM_LC_SYMBOL(mem_alloc);
void *mem_zalloc(size_t len) OZM_LC_SYMBOL(mem_zalloc);
void *mem_calloc(size_t count, size_t size) OZM_LC_SYMBOL(mem_calloc);
// Null |ptr| allocates. On failure returns null and |ptr| stays valid.
void *mem_realloc(void *ptr, size_t new_len) OZM_LC_SYMBOL(mem_realloc);
// Wipes the whole block (header included) and releases it; null is ignored.
void mem_free(void *ptr) OZM_LC_SYMBOL(mem_free);

// Run-time allocation hooks, installed once before anything is allocated.
// Returns 1 when installed, 0 when refused (null hook, already installed).
int mem_set_functions(void *(*malloc_impl)(size_t, const char *, int),
                      void *(*realloc_impl)(void *, size_t, const char *, int),
                      void (*free_impl)(void *, const char *, int))
    OZM_LC_SYMBOL(mem_set_functions);

// Link-time hook of the default release path: when a program defines it, it
// receives each wiped block (header included) instead of free(), and must
// release it. Nothing in the shipped program defines it.
void sized_release_hook(void *block, size_t total_len, int flags) OZM_LC_SYMBOL(sized_release_hook)
    __attribute__((weak));

// Compatibility forms of the operations above.
void *mem_alloc_traced(size_t size, const char *file, int line) OZM_LC_SYMBOL(mem_alloc_traced);
void *mem_alloc_plain(size_t size) OZM_LC_SYMBOL(mem_alloc_plain);
void *mem_zalloc_plain(size_t size) OZM_LC_SYMBOL(mem_zalloc_plain);
void *mem_realloc_traced(void *ptr, size_t size, const char *file, int line)
    OZM_LC_SYMBOL(mem_realloc_traced);
void mem_free_traced(void *ptr, const char *file, int line) OZM_LC_SYMBOL(mem_free_traced);
void mem_clear_free(void *ptr, size_t len) OZM_LC_SYMBOL(mem_clear_free);
void mem_clear_free_plain(void *ptr, size_t len) OZM_LC_SYMBOL(mem_clear_free_plain);
int mem_control_noop_2(int a, int b) OZM_LC_SYMBOL(mem_control_noop_2);
int mem_control_noop_0a(void) OZM_LC_SYMBOL(mem_control_noop_0a);
int mem_control_noop_0b(void) OZM_LC_SYMBOL(mem_control_noop_0b);
int mem_control_noop_1(int a) OZM_LC_SYMBOL(mem_control_noop_1);

// Zeroing that the compiler cannot remove. Returns |ptr|.
void *mem_secure_zero(void *ptr, size_t len) OZM_LC_SYMBOL(mem_secure_zero);
// Zeroes 4 KiB of stack just below the caller's frame, where the
// functions it called kept their temporaries, for callers whose callees
// held a secret there.
void mem_clear_stack_below(void) OZM_LC_SYMBOL(mem_clear_stack_below);
// 0 when the ranges are equal; time depends on |len| only.
int mem_const_time_compare(const void *a, const void *b, size_t len)
    OZM_LC_SYMBOL(mem_const_time_compare);

// 32-bit FNV-1a.
uint32_t mem_hash32(const void *data, size_t len) OZM_LC_SYMBOL(mem_hash32);
uint32_t mem_hash32_str(const char *text) OZM_LC_SYMBOL(mem_hash32_str);

// ASCII only; the locale is never consulted.
int mem_isalpha(int c) OZM_LC_SYMBOL(mem_isalpha);
int mem_isdigit(int c) OZM_LC_SYMBOL(mem_isdigit);
int mem_isxdigit(int c) OZM_LC_SYMBOL(mem_isxdigit);
int mem_isalnum(int c) OZM_LC_SYMBOL(mem_isalnum);
int mem_isspace(int c) OZM_LC_SYMBOL(mem_isspace);
int mem_tolower(int c) OZM_LC_SYMBOL(mem_tolower);
int mem_hex_digit_value(uint8_t *out, char c) OZM_LC_SYMBOL(mem_hex_digit_value);
int mem_strcasecmp(const char *a, const char *b) OZM_LC_SYMBOL(mem_strcasecmp);
int mem_strncasecmp(const char *a, const char *b, size_t n) OZM_LC_SYMBOL(mem_strncasecmp);
size_t mem_strnlen(const char *text, size_t max) OZM_LC_SYMBOL(mem_strnlen);
size_t mem_strlcpy(char *dst, const char *src, size_t size) OZM_LC_SYMBOL(mem_strlcpy);
size_t mem_strlcat(char *dst, const char *src, size_t size) OZM_LC_SYMBOL(mem_strlcat);
char *mem_strdup(const char *text) OZM_LC_SYMBOL(mem_strdup);
char *mem_strndup(const char *text, size_t n) OZM_LC_SYMBOL(mem_strndup);
void *mem_dup_bytes(const void *data, size_t len) OZM_LC_SYMBOL(mem_dup_bytes);
// Even-length hex text (at most 32,767 characters read) to new bytes.
uint8_t *mem_hex_to_bytes(const char *text, size_t *out_len) OZM_LC_SYMBOL(mem_hex_to_bytes);

int mem_snprintf(char *buf, size_t size, const char *format, ...) OZM_LC_SYMBOL(mem_snprintf)
    __attribute__((format(printf, 3, 4)));
int mem_vsnprintf(char *buf, size_t size, const char *format, va_list args)
    OZM_LC_SYMBOL(mem_vsnprintf);
// A new text from the library allocator (release with mem_free); returns its
// length, or -1 with *out null and errno ENOMEM.
int mem_asprintf(char **out, const char *format, ...) OZM_LC_SYMBOL(mem_asprintf)
    __attribute__((format(printf, 2, 3)));
int mem_vasprintf(char **out, const char *format, va_list args) OZM_LC_SYMBOL(mem_vasprintf);
// As mem_vasprintf; with |use_system_allocator| the text comes from malloc.
int mem_vasprintf_internal(char **out, const char *format, va_list args, int use_system_allocator)
    OZM_LC_SYMBOL(mem_vasprintf_internal);

// Little-endian loads and stores (the same bodies as load_u32_le and friends
// of ozm_lc/constant_time.h).
uint32_t load_le32(const void *in) OZM_LC_SYMBOL(load_le32);
void store_le32(void *out, uint32_t v) OZM_LC_SYMBOL(store_le32);
void store_le64(void *out, uint64_t v) OZM_LC_SYMBOL(store_le64);

}  // namespace ozm_lc

#endif  // OZM_LC_MEM_H
