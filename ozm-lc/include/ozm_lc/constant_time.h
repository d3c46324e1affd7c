// Constant-time masks and selections, fixed-order loads and stores, carry
// arithmetic, rotates and zero-length-safe memory helpers.
//
//   crypto_word_t eq = constant_time_eq_w(a, b);       // all ones or zero
//   x = constant_time_select_w(eq, when_equal, when_not);
//   uint32_t w = load_u32_be(p);                       // any alignment
//
// Every comparison of the constant-time family returns a mask (all ones or
// all zeros), never 0/1, and none of them branches, indexes memory or exits
// early on its inputs. A secret becomes an ordinary truth value only through
// constant_time_declassify_int. All helpers are inline: they have no link
// name of their own.
#ifndef OZM_LC_CONSTANT_TIME_H
#define OZM_LC_CONSTANT_TIME_H

#include <assert.h>
#include <string.h>

#include "ozm_lc/base.h"
#include "ozm_lc/ct_check.h"

namespace ozm_lc {

typedef uint64_t crypto_word_t;

// The optimiser may infer nothing about the result from the argument.
static inline crypto_word_t value_barrier_w(crypto_word_t a) {
  __asm__("" : "+r"(a) : /* no inputs */);
  return a;
}
static inline crypto_word_t value_barrier_w_alias(crypto_word_t a) {
  return value_barrier_w(a);
}
static inline uint32_t value_barrier_u32(uint32_t a) {
  __asm__("" : "+r"(a) : /* no inputs */);
  return a;
}

// The point where a secret-derived value may become public. The
// constant-time harness (ozm_lc/ct_check.h) marks the result as defined.
static inline int constant_time_declassify_int(int v) {
  ct_public(&v, sizeof(v));
  return static_cast<int>(value_barrier_u32(static_cast<uint32_t>(v)));
}

static inline crypto_word_t constant_time_msb_w(crypto_word_t a) {
  return 0u - (a >> 63);
}

static inline crypto_word_t constant_time_lt_w(crypto_word_t a, crypto_word_t b) {
  return constant_time_msb_w(a ^ ((a ^ b) | ((a - b) ^ a)));
}
static inline crypto_word_t constant_time_ge_w(crypto_word_t a, crypto_word_t b) {
  return ~constant_time_lt_w(a, b);
}
static inline uint8_t constant_time_ge_8(crypto_word_t a, crypto_word_t b) {
  return static_cast<uint8_t>(constant_time_ge_w(a, b));
}
static inline crypto_word_t constant_time_is_zero_w(crypto_word_t a) {
  return constant_time_msb_w(~a & (a - 1));
}
static inline uint8_t constant_time_is_zero_8(crypto_word_t a) {
  return static_cast<uint8_t>(constant_time_is_zero_w(a));
}
static inline crypto_word_t constant_time_eq_w(crypto_word_t a, crypto_word_t b) {
  return constant_time_is_zero_w(a ^ b);
}
static inline uint8_t constant_time_eq_8(crypto_word_t a, crypto_word_t b) {
  return static_cast<uint8_t>(constant_time_eq_w(a, b));
}
static inline crypto_word_t constant_time_eq_int(int a, int b) {
  return constant_time_eq_w(static_cast<crypto_word_t>(static_cast<int64_t>(a)),
                            static_cast<crypto_word_t>(static_cast<int64_t>(b)));
}
static inline crypto_word_t constant_time_select_w(crypto_word_t mask, crypto_word_t a,
                                                   crypto_word_t b) {
  return (value_barrier_w(mask) & a) | (value_barrier_w(~mask) & b);
}
static inline uint8_t constant_time_select_8(uint8_t mask, uint8_t a, uint8_t b) {
  return static_cast<uint8_t>(constant_time_select_w(mask, a, b));
}
static inline int constant_time_select_int(crypto_word_t mask, int a, int b) {
  return static_cast<int>(static_cast<uint32_t>(
      constant_time_select_w(mask, static_cast<crypto_word_t>(static_cast<int64_t>(a)),
                             static_cast<crypto_word_t>(static_cast<int64_t>(b)))));
}
// out may equal a or b.
static inline void constant_time_select_bytes(uint8_t *out, const uint8_t *a, const uint8_t *b,
                                              uint8_t mask, size_t len) {
  for (size_t i = 0; i < len; i++) out[i] = constant_time_select_8(mask, a[i], b[i]);
}
// Reads every entry in order; out receives entry |index| (if below |count|)
// and is otherwise left as the caller preset it.
static inline void constant_time_table_lookup(uint8_t *out, const uint8_t *table, size_t index,
                                              size_t count, size_t size) {
  for (size_t i = 0; i < count; i++) {
    constant_time_select_bytes(out, table + i * size, out, constant_time_eq_8(i, index), size);
  }
}

static inline uint64_t add_with_carry_u64(uint64_t a, uint64_t b, uint64_t carry_in,
                                          uint64_t *carry_out) {
  assert(constant_time_declassify_int(static_cast<int>(carry_in <= 1)));
  uint64_t s = a + carry_in;
  uint64_t c = s < carry_in;
  uint64_t r = s + b;
  c += r < b;
  *carry_out = c;
  return r;
}
static inline uint64_t sub_with_borrow_u64(uint64_t a, uint64_t b, uint64_t borrow_in,
                                           uint64_t *borrow_out) {
  assert(constant_time_declassify_int(static_cast<int>(borrow_in <= 1)));
  uint64_t r = a - b - borrow_in;
  // Borrow from the sign of the widened difference, without a branch.
  *borrow_out = ((~a & b) | (~(a ^ b) & r)) >> 63;
  return r;
}

static inline uint32_t rotl_u32(uint32_t v, int shift) {
  return (v << (shift & 31)) | (v >> ((-shift) & 31));
}
static inline uint32_t rotr_u32(uint32_t v, int shift) {
  return (v >> (shift & 31)) | (v << ((-shift) & 31));
}
static inline uint64_t rotl_u64(uint64_t v, int shift) {
  return (v << (shift & 63)) | (v >> ((-shift) & 63));
}
static inline uint64_t rotr_u64(uint64_t v, int shift) {
  return (v >> (shift & 63)) | (v << ((-shift) & 63));
}
static inline uint32_t bswap_u32(uint32_t v) {
  return __builtin_bswap32(v);
}
static inline uint64_t bswap_u64(uint64_t v) {
  return __builtin_bswap64(v);
}

// Length 0 never reaches the C library, so null pointers are fine with it.
static inline void *memcpy_safe(void *dst, const void *src, size_t n) {
  return n == 0 ? dst : memcpy(dst, src, n);
}
static inline void *memcpy_safe_ret(void *dst, const void *src, size_t n) {
  return memcpy_safe(dst, src, n);
}
static inline void *memcpy_safe_ret_b(void *dst, const void *src, size_t n) {
  return memcpy_safe(dst, src, n);
}
static inline void *memmove_safe(void *dst, const void *src, size_t n) {
  return n == 0 ? dst : memmove(dst, src, n);
}
static inline void *memset_safe(void *dst, int c, size_t n) {
  return n == 0 ? dst : memset(dst, c, n);
}
static inline void *memset_safe_b(void *dst, int c, size_t n) {
  return memset_safe(dst, c, n);
}
static inline int memcmp_safe(const void *a, const void *b, size_t n) {
  return n == 0 ? 0 : memcmp(a, b, n);
}
static inline const void *memchr_safe(const void *p, int c, size_t n) {
  return n == 0 ? nullptr : memchr(p, c, n);
}

// 1 when [a, a + a_len) and [b, b + b_len) overlap.
static inline int buffers_alias(const void *a, size_t a_len, const void *b, size_t b_len) {
  uintptr_t x = reinterpret_cast<uintptr_t>(a);
  uintptr_t y = reinterpret_cast<uintptr_t>(b);
  if (a_len == 0 || b_len == 0) return 0;
  return x + a_len > y && y + b_len > x;
}
// Rounds up to a multiple of |alignment|, a non-zero power of two.
static inline void *align_pointer(void *ptr, size_t alignment) {
  assert(alignment != 0 && (alignment & (alignment - 1)) == 0);
  uintptr_t p = reinterpret_cast<uintptr_t>(ptr);
  uintptr_t r = (p + (alignment - 1)) & ~static_cast<uintptr_t>(alignment - 1);
  assert((r & (alignment - 1)) == 0);
  return reinterpret_cast<void *>(r);
}

static inline uint32_t load_u32_le(const void *in) {
  uint32_t v;
  memcpy(&v, in, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = bswap_u32(v);
#endif
  return v;
}
static inline void store_u32_le(void *out, uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = bswap_u32(v);
#endif
  memcpy(out, &v, 4);
}
static inline uint32_t load_u32_be(const void *in) {
  return bswap_u32(load_u32_le(in));
}
static inline void store_u32_be(void *out, uint32_t v) {
  store_u32_le(out, bswap_u32(v));
}
static inline uint64_t load_u64_le(const void *in) {
  uint64_t v;
  memcpy(&v, in, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = bswap_u64(v);
#endif
  return v;
}
static inline void store_u64_le(void *out, uint64_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = bswap_u64(v);
#endif
  memcpy(out, &v, 8);
}
static inline uint64_t load_u64_be(const void *in) {
  return bswap_u64(load_u64_le(in));
}
static inline void store_u64_be(void *out, uint64_t v) {
  store_u64_le(out, bswap_u64(v));
}
static inline crypto_word_t load_word_le(const void *in) {
  return load_u64_le(in);
}
static inline void store_word_le(void *out, crypto_word_t v) {
  store_u64_le(out, v);
}
static inline crypto_word_t load_word_be(const void *in) {
  return load_u64_be(in);
}

}  // namespace ozm_lc

#endif  // OZM_LC_CONSTANT_TIME_H
