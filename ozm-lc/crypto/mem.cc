// The wiping allocator and the shared memory and text helpers.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "internal.h"

namespace ozm_lc {
namespace {

// The default allocator stores the requested length in these 8 bytes at the front of a block and
// hands out the address just after them. mem_realloc and mem_free step back by the same amount to
// find the length, so the three must agree on this layout.
constexpr size_t kHeader = 8;

// These three pointers are set together by mem_set_functions, so a non-null g_malloc_impl means
// the other two are set as well. Blocks from a replacement carry no header, and mem_free passes
// them on without wiping them.
void *(*g_malloc_impl)(size_t, const char *, int) = nullptr;
void *(*g_realloc_impl)(void *, size_t, const char *, int) = nullptr;
void (*g_free_impl)(void *, const char *, int) = nullptr;

// Build-time overrides: nothing in this system links any in.
void *(*const OPENSSL_memory_alloc)(size_t) = nullptr;
void (*const OPENSSL_memory_free)(void *) = nullptr;
void *(*const OPENSSL_memory_realloc)(void *, size_t) = nullptr;
size_t (*const OPENSSL_memory_get_size)(void *) = nullptr;

// Both functions are empty; their calls mark where the header is closed to, and opened for,
// access.
void mem_header_poison(void *) {}
void mem_header_unpoison(void *) {}

void secure_zero_fill(void *ptr, size_t len) {
  // rep stosb behind a compiler barrier: the stores cannot be elided.
  explicit_bzero(ptr, len);
  __asm__ __volatile__("" : : "r"(ptr) : "memory");
}

}  // namespace

// An installed replacement comes first, then a build-time override, then malloc with a header. A
// zero length on the malloc path still gives a non-null pointer, which must be freed like any
// other.
void *mem_alloc(size_t len) {
  if (g_malloc_impl != nullptr) return g_malloc_impl(len, "", 0);
  if (OPENSSL_memory_alloc != nullptr) {
    void *p = OPENSSL_memory_alloc(len);
    if (p != nullptr || len == 0) return p;
  } else if (len + kHeader >= len) {
    uint8_t *block = static_cast<uint8_t *>(malloc(len + kHeader));
    if (block != nullptr) {
      uint64_t n = len;
      memcpy(block, &n, kHeader);
      mem_header_poison(block);
      return block + kHeader;
    }
  }
  OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_MALLOC_FAILURE);
  return nullptr;
}

void *mem_zalloc(size_t len) {
  void *p = mem_alloc(len);
  if (p != nullptr) memset_safe(p, 0, len);
  return p;
}

void *mem_calloc(size_t count, size_t size) {
  // Dividing avoids the overflow that multiplying first would hide: with 64-bit sizes, a count of
  // 2^63 and a size of 2 would multiply to 0. The test for a zero size comes first because it
  // would be the divisor.
  if (size != 0 && count > SIZE_MAX / size) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_OVERFLOW);
    return nullptr;
  }
  return mem_zalloc(count * size);
}

// The default path moves the data to a new block even when shrinking, so old pointers into the
// block are invalid after success. On failure of the new allocation the old block is untouched and
// still belongs to the caller.
void *mem_realloc(void *ptr, size_t new_len) {
  if (ptr == nullptr) return mem_alloc(new_len);
  if (g_realloc_impl != nullptr) return g_realloc_impl(ptr, new_len, "", 0);
  if (OPENSSL_memory_realloc != nullptr) return OPENSSL_memory_realloc(ptr, new_len);
  size_t old_len;
  if (OPENSSL_memory_get_size != nullptr) {
    old_len = OPENSSL_memory_get_size(ptr);
  } else {
    uint8_t *block = static_cast<uint8_t *>(ptr) - kHeader;
    mem_header_unpoison(block);
    uint64_t n;
    memcpy(&n, block, kHeader);
    old_len = static_cast<size_t>(n);
    mem_header_poison(block);
  }
  void *fresh = mem_alloc(new_len);
  if (fresh == nullptr) return nullptr;
  // Copies the smaller of the two lengths. Growing from 40 to 100 bytes copies 40 and leaves the
  // last 60 unset; shrinking from 100 to 40 copies 40.
  memcpy_safe(fresh, ptr, old_len < new_len ? old_len : new_len);
  mem_free(ptr);
  return fresh;
}

void mem_free(void *ptr) {
  if (ptr == nullptr) return;
  if (g_free_impl != nullptr) {
    g_free_impl(ptr, "", 0);
    return;
  }
  if (OPENSSL_memory_free != nullptr) {
    OPENSSL_memory_free(ptr);
    return;
  }
  uint8_t *block = static_cast<uint8_t *>(ptr) - kHeader;
  mem_header_unpoison(block);
  uint64_t n;
  memcpy(&n, block, kHeader);
  // The length has to be read before the wipe, which erases the header too. A 20-byte request is
  // cleared and released as 28 bytes.
  size_t total = static_cast<size_t>(n) + kHeader;
  mem_secure_zero(block, total);
  // The hook's address is tested because it may be absent at link time. It receives the start of
  // the block and the full size with the header, matching what malloc was asked for.
  if (&sized_release_hook != nullptr) {
    sized_release_hook(block, total, 0);
  } else {
    free(block);
  }
}

// Works once, and needs all three functions. Install them before the first allocation: a block
// made with a header would otherwise reach the replacement free at an address 8 bytes past its
// real start.
int mem_set_functions(void *(*m)(size_t, const char *, int),
                      void *(*r)(void *, size_t, const char *, int),
                      void (*f)(void *, const char *, int)) {
  if (m == nullptr || r == nullptr || f == nullptr || g_malloc_impl != nullptr) return 0;
  if (OPENSSL_memory_alloc != nullptr || OPENSSL_memory_free != nullptr ||
      OPENSSL_memory_realloc != nullptr || OPENSSL_memory_get_size != nullptr) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  g_malloc_impl = m;
  g_realloc_impl = r;
  g_free_impl = f;
  return 1;
}

void *mem_alloc_traced(size_t size, const char *, int) {
  return mem_alloc(size);
}
void *mem_alloc_plain(size_t size) {
  return mem_alloc(size);
}
void *mem_zalloc_plain(size_t size) {
  return mem_zalloc(size);
}
void *mem_realloc_traced(void *ptr, size_t size, const char *, int) {
  return mem_realloc(ptr, size);
}
void mem_free_traced(void *ptr, const char *, int) {
  mem_free(ptr);
}
// The length argument is ignored, since mem_free takes the size to wipe from the header.
void mem_clear_free(void *ptr, size_t) {
  mem_free(ptr);
}
void mem_clear_free_plain(void *ptr, size_t) {
  mem_free(ptr);
}
int mem_control_noop_2(int, int) {
  return 0;
}
int mem_control_noop_0a(void) {
  return 0;
}
int mem_control_noop_0b(void) {
  return 0;
}
int mem_control_noop_1(int) {
  return 0;
}

void *mem_secure_zero(void *ptr, size_t len) {
  if (ptr != nullptr && len != 0) secure_zero_fill(ptr, len);
  return ptr;
}

// Its own frame starts where the caller's callees' frames started. Built
// without address checks, so that no guard bytes around the array are left
// out; the checked build's frames are larger, and so is the span.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kClearedStack = 16384;
#else
constexpr size_t kClearedStack = 4096;
#endif
// Must stay out of line: inlined, the array would sit in the caller's own frame and miss the stack
// area that earlier callees used.
__attribute__((noinline, no_sanitize_address)) void mem_clear_stack_below(void) {
  uint8_t below[kClearedStack];
  secure_zero_fill(below, sizeof(below));
  __asm__ volatile("" : : "r"(below) : "memory");
}

// Differences are gathered with OR and there is no early exit, so the loop count depends on len
// and not on the contents. Zero means equal, also for len 0; a nonzero result says nothing about
// order, unlike memcmp.
int mem_const_time_compare(const void *a, const void *b, size_t len) {
  const uint8_t *x = static_cast<const uint8_t *>(a);
  const uint8_t *y = static_cast<const uint8_t *>(b);
  uint8_t acc = 0;
  for (size_t i = 0; i < len; i++) acc |= x[i] ^ y[i];
  return acc;
}

// Each byte is XORed in before the multiplication, which wraps modulo 2^32. Empty input returns
// the starting value.
uint32_t mem_hash32(const void *data, size_t len) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  uint32_t h = 0x811C9DC5u;
  for (size_t i = 0; i < len; i++) {
    h ^= p[i];
    h *= 16777619u;
  }
  return h;
}

uint32_t mem_hash32_str(const char *text) {
  return mem_hash32(text, strlen(text));
}

// This and the tests below compare against fixed ASCII ranges, so the locale has no effect and
// values outside them, negative ones included, give 0.
int mem_isalpha(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
int mem_isdigit(int c) {
  return c >= '0' && c <= '9';
}
int mem_isxdigit(int c) {
  return mem_isdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int mem_isalnum(int c) {
  return mem_isalpha(c) || mem_isdigit(c);
}
int mem_isspace(int c) {
  return (c >= 9 && c <= 13) || c == 32;
}
int mem_tolower(int c) {
  return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

// Writes *out only for a valid digit: 'b' and 'B' both give 11, while 'g' returns 0 and leaves
// *out unset.
int mem_hex_digit_value(uint8_t *out, char c) {
  if (c >= '0' && c <= '9') {
    *out = static_cast<uint8_t>(c - '0');
  } else if (c >= 'a' && c <= 'f') {
    *out = static_cast<uint8_t>(c - 'a' + 10);
  } else if (c >= 'A' && c <= 'F') {
    *out = static_cast<uint8_t>(c - 'A' + 10);
  } else {
    return 0;
  }
  return 1;
}

int mem_strcasecmp(const char *a, const char *b) {
  for (size_t i = 0;; i++) {
    // The cast keeps bytes above 127 positive, so they sort after ASCII. Reaching the zero test
    // means x equals y, so both strings ended together.
    int x = mem_tolower(static_cast<unsigned char>(a[i]));
    int y = mem_tolower(static_cast<unsigned char>(b[i]));
    if (x < y) return -1;
    if (x > y) return 1;
    if (x == 0) return 0;
  }
}

int mem_strncasecmp(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; i++) {
    int x = mem_tolower(static_cast<unsigned char>(a[i]));
    int y = mem_tolower(static_cast<unsigned char>(b[i]));
    if (x < y) return -1;
    if (x > y) return 1;
    if (x == 0) return 0;
  }
  return 0;
}

// Reads at most max bytes, so text needs no terminator within that range.
size_t mem_strnlen(const char *text, size_t max) {
  for (size_t i = 0; i < max; i++) {
    if (text[i] == '\0') return i;
  }
  return max;
}

// Returns the full length of src, so a result of size or more means the text was cut. Copying
// "hello" with size 4 stores "hel" and a terminator and returns 3 + 2 = 5. With size 0 nothing is
// written.
size_t mem_strlcpy(char *dst, const char *src, size_t size) {
  size_t copied = 0;
  for (; size > 1 && *src != '\0'; size--, copied++) *dst++ = *src++;
  if (size > 0) *dst = '\0';
  return copied + strlen(src);
}

// Appending "cdef" to "ab" with size 5 leaves 3 bytes, stores "cd" and returns 2 + 4 = 6, which
// shows the cut. If dst has no terminator within size, nothing is appended.
size_t mem_strlcat(char *dst, const char *src, size_t size) {
  size_t end = 0;
  while (size > 0 && *dst != '\0') {
    size--;
    dst++;
    end++;
  }
  return end + mem_strlcpy(dst, src, size);
}

char *mem_strdup(const char *text) {
  if (text == nullptr) return nullptr;
  return static_cast<char *>(mem_dup_bytes(text, strlen(text) + 1));
}

char *mem_strndup(const char *text, size_t n) {
  size_t len = mem_strnlen(text, n);
  if (len + 1 < len) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  char *out = static_cast<char *>(mem_alloc(len + 1));
  if (out == nullptr) return nullptr;
  memcpy_safe(out, text, len);
  out[len] = '\0';
  return out;
}

// Null stands for both an empty input and a failed allocation, so a caller that can have length 0
// must test for it first, as obj_dup does.
void *mem_dup_bytes(const void *data, size_t len) {
  if (len == 0) return nullptr;
  void *out = mem_alloc(len);
  if (out == nullptr) return nullptr;
  memcpy(out, data, len);
  return out;
}

uint8_t *mem_hex_to_bytes(const char *text, size_t *out_len) {
  if (text == nullptr || out_len == nullptr) return nullptr;
  // The cap is odd on purpose of the next test: text of 32767 or more characters yields 32767 and
  // is refused as an odd length.
  size_t n = mem_strnlen(text, 0x7FFF);
  if (n % 2 != 0) return nullptr;
  uint8_t *out = static_cast<uint8_t *>(mem_zalloc(n / 2));
  if (out == nullptr) return nullptr;
  for (size_t i = 0; i < n; i += 2) {
    uint8_t hi, lo;
    if (!mem_hex_digit_value(&hi, text[i]) || !mem_hex_digit_value(&lo, text[i + 1])) {
      mem_free(out);
      return nullptr;
    }
    // "4f" gives hi = 4 and lo = 15, stored as 0x4f.
    out[i / 2] = static_cast<uint8_t>((hi << 4) | lo);
  }
  *out_len = n / 2;
  return out;
}

int mem_snprintf(char *buf, size_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int r = vsnprintf(buf, size, format, args);
  va_end(args);
  return r;
}

int mem_vsnprintf(char *buf, size_t size, const char *format, va_list args) {
  return vsnprintf(buf, size, format, args);
}

// The result must be released by the matching allocator: free when use_system_allocator is set,
// mem_free otherwise.
int mem_vasprintf_internal(char **out, const char *format, va_list args, int use_system_allocator) {
  // Called by name, not through pointers: an image that took the C
  // library's malloc and free by address would call them, everywhere,
  // through stubs that profilers cannot name.
  size_t cap = 64;
  char *buf = static_cast<char *>(use_system_allocator ? malloc(cap) : mem_alloc(cap));
  int r = -1;
  if (buf != nullptr) {
    va_list copy;
    // Formatting uses up a va_list, so each pass works on its own copy and args stays fit for the
    // second one.
    va_copy(copy, args);
    r = vsnprintf(buf, cap, format, copy);
    va_end(copy);
    // r leaves out the terminator, so 63 characters fit in the first 64 bytes while 64 need a
    // second pass with cap = 65.
    if (r >= 0 && static_cast<size_t>(r) >= cap) {
      cap = static_cast<size_t>(r) + 1;
      char *grown =
          static_cast<char *>(use_system_allocator ? realloc(buf, cap) : mem_realloc(buf, cap));
      if (grown == nullptr) {
        r = -1;
      } else {
        buf = grown;
        va_copy(copy, args);
        r = vsnprintf(buf, cap, format, copy);
        va_end(copy);
      }
    }
  }
  if (buf != nullptr && r >= 0 && static_cast<size_t>(r) < cap) {
    *out = buf;
    return r;
  }
  // If growing failed, buf still points to the first block, so it is released here.
  if (use_system_allocator) {
    free(buf);
  } else {
    mem_free(buf);
  }
  *out = nullptr;
  errno = ENOMEM;
  return -1;
}

int mem_vasprintf(char **out, const char *format, va_list args) {
  return mem_vasprintf_internal(out, format, args, 0);
}

int mem_asprintf(char **out, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int r = mem_vasprintf(out, format, args);
  va_end(args);
  return r;
}

uint32_t load_le32(const void *in) {
  return load_u32_le(in);
}
void store_le32(void *out, uint32_t v) {
  store_u32_le(out, v);
}
void store_le64(void *out, uint64_t v) {
  store_u64_le(out, v);
}

}  // namespace ozm_lc
