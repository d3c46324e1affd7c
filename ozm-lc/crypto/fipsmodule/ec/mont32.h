// Branch-free Montgomery arithmetic on N 32-bit limbs (least significant
// first, N even) modulo an odd prime P. R = 2^(32 N); elements are fully
// reduced, below P. Outputs may alias inputs: every operation reads its
// inputs before it writes. The P-256 and P-384 methods instantiate it with
// their moduli.
#ifndef OZM_LC_FIPSMODULE_EC_MONT32_H
#define OZM_LC_FIPSMODULE_EC_MONT32_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "ozm_lc/constant_time.h"

namespace ozm_lc {

// Field: a type with static constexpr size_t kLimbs and
// static constexpr uint32_t kP[kLimbs].
template <typename Field>
struct Mont32 {
  static constexpr size_t N = Field::kLimbs;
  static_assert(N % 2 == 0, "limbs pair into 64-bit words");

  // The arithmetic runs on the limbs read as N / 2 little-endian 64-bit
  // words (the same number), with 128-bit products.
  static constexpr size_t W = N / 2;
  typedef unsigned __int128 u128;

  static constexpr uint64_t word_of_p(size_t i) {
    return static_cast<uint64_t>(Field::kP[2 * i]) |
           (static_cast<uint64_t>(Field::kP[2 * i + 1]) << 32);
  }

  // -P^-1 mod 2^64 by Newton's iteration (P is odd).
  static constexpr uint64_t n0() {
    uint64_t p0 = word_of_p(0), inv = 1;
    for (int i = 0; i < 6; i++) inv *= 2 - p0 * inv;
    return 0 - inv;
  }

  static void load(uint64_t *w, const uint32_t *limbs) { memcpy(w, limbs, 8 * W); }
  static void store(uint32_t *limbs, const uint64_t *w) { memcpy(limbs, w, 8 * W); }

  // acc (W + 1 words, below 2P) - P, kept only when it does not borrow.
  static void reduce_once(uint32_t *out, const uint64_t *acc) {
    uint64_t d[W], r[W];
    uint64_t borrow = 0;
    for (size_t i = 0; i < W; i++) {
      u128 t = static_cast<u128>(acc[i]) - word_of_p(i) - borrow;
      d[i] = static_cast<uint64_t>(t);
      borrow = static_cast<uint64_t>(t >> 64) & 1;
    }
    u128 top = static_cast<u128>(acc[W]) - borrow;
    uint64_t keep = value_barrier_w(0 - (static_cast<uint64_t>(top >> 64) & 1));
    for (size_t i = 0; i < W; i++) r[i] = (acc[i] & keep) | (d[i] & ~keep);
    store(out, r);
  }

  // Adds m P into acc (W + 2 words), m making the low word zero, and drops
  // that word.
  static void reduce_step(uint64_t *acc) {
    uint64_t m = acc[0] * n0();
    u128 t = static_cast<u128>(m) * word_of_p(0) + acc[0];
    uint64_t carry = static_cast<uint64_t>(t >> 64);
#pragma GCC unroll 16
    for (size_t j = 1; j < W; j++) {
      t = static_cast<u128>(m) * word_of_p(j) + acc[j] + carry;
      acc[j - 1] = static_cast<uint64_t>(t);
      carry = static_cast<uint64_t>(t >> 64);
    }
    t = static_cast<u128>(acc[W]) + carry;
    acc[W - 1] = static_cast<uint64_t>(t);
    acc[W] = acc[W + 1] + static_cast<uint64_t>(t >> 64);
    acc[W + 1] = 0;
  }

  // a b R^-1: operand scanning, one reduction per word of a.
  static void mul(uint32_t *out, const uint32_t *a_limbs, const uint32_t *b_limbs) {
    uint64_t a[W], b[W], acc[W + 2] = {0};
    load(a, a_limbs);
    load(b, b_limbs);
#pragma GCC unroll 16
    for (size_t i = 0; i < W; i++) {
      uint64_t carry = 0;
#pragma GCC unroll 16
      for (size_t j = 0; j < W; j++) {
        u128 t = static_cast<u128>(a[i]) * b[j] + acc[j] + carry;
        acc[j] = static_cast<uint64_t>(t);
        carry = static_cast<uint64_t>(t >> 64);
      }
      u128 t = static_cast<u128>(acc[W]) + carry;
      acc[W] = static_cast<uint64_t>(t);
      acc[W + 1] = static_cast<uint64_t>(t >> 64);
      reduce_step(acc);
    }
    reduce_once(out, acc);
  }

  static void from_mont(uint32_t *out, const uint32_t *a) {
    uint64_t acc[W + 2] = {0};
    load(acc, a);
    for (size_t i = 0; i < W; i++) reduce_step(acc);
    reduce_once(out, acc);
  }

  static void add(uint32_t *out, const uint32_t *a_limbs, const uint32_t *b_limbs) {
    uint64_t a[W], b[W], acc[W + 1];
    load(a, a_limbs);
    load(b, b_limbs);
    uint64_t carry = 0;
    for (size_t i = 0; i < W; i++) {
      u128 t = static_cast<u128>(a[i]) + b[i] + carry;
      acc[i] = static_cast<uint64_t>(t);
      carry = static_cast<uint64_t>(t >> 64);
    }
    acc[W] = carry;
    reduce_once(out, acc);
  }

  static void sub(uint32_t *out, const uint32_t *a_limbs, const uint32_t *b_limbs) {
    uint64_t a[W], b[W], d[W];
    load(a, a_limbs);
    load(b, b_limbs);
    uint64_t borrow = 0;
    for (size_t i = 0; i < W; i++) {
      u128 t = static_cast<u128>(a[i]) - b[i] - borrow;
      d[i] = static_cast<uint64_t>(t);
      borrow = static_cast<uint64_t>(t >> 64) & 1;
    }
    uint64_t mask = value_barrier_w(0 - borrow);
    uint64_t carry = 0;
    for (size_t i = 0; i < W; i++) {
      u128 t = static_cast<u128>(d[i]) + (word_of_p(i) & mask) + carry;
      d[i] = static_cast<uint64_t>(t);
      carry = static_cast<uint64_t>(t >> 64);
    }
    store(out, d);
  }

  static void neg(uint32_t *out, const uint32_t *a) {
    static const uint32_t zero[N] = {0};
    sub(out, zero, a);
  }

  static uint32_t nonzero(const uint32_t *a) {
    uint32_t acc = 0;
    for (size_t i = 0; i < N; i++) acc |= a[i];
    return acc;
  }

  static void sqr_times(uint32_t *out, const uint32_t *a, int n) {
    mul(out, a, a);
    for (int i = 1; i < n; i++) mul(out, out, out);
  }

  // The limbs hold the same little-endian bytes as the low N / 2 64-bit
  // words.
  static void from_words(uint32_t *out, const uint64_t *words) {
    for (size_t i = 0; i < N / 2; i++) {
      out[2 * i] = static_cast<uint32_t>(words[i]);
      out[2 * i + 1] = static_cast<uint32_t>(words[i] >> 32);
    }
  }

  static void to_words(uint64_t *out, const uint32_t *a) {
    for (size_t i = 0; i < N / 2; i++) {
      out[i] = static_cast<uint64_t>(a[2 * i]) | (static_cast<uint64_t>(a[2 * i + 1]) << 32);
    }
  }
};

}  // namespace ozm_lc

#endif  // OZM_LC_FIPSMODULE_EC_MONT32_H
