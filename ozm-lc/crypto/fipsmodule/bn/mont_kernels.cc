// Montgomery multiplication kernels and the 32-entry power table of the
// constant-time exponentiation.
//
// Every kernel interleaves one word of product with one word of reduction
// per pass (the squarings form the whole square first and then reduce), and
// ends with a subtraction chosen by mask: no branch and no address depends
// on operand, modulus or table values, and loop counts depend on |num|
// alone. The window kernels return almost-reduced values, below R but not
// necessarily below N, which every kernel accepts as input.

#include "fipsmodule/bn/internal.h"
#include "ozm_lc/cpu.h"

namespace ozm_lc {

namespace {

// Kernel scratch is a few hundred bytes, wiped after every product of a
// window: stores through a volatile pointer cannot be dropped and cost no
// call into the C library.
inline void wipe_scratch(BN_ULONG *w, size_t words) {
  volatile BN_ULONG *v = w;
  for (size_t i = 0; i < words; i++) v[i] = 0;
}

// t (num + 1 words, the last one the carry word) = (t + a*b + m*N) / 2^64
// with m chosen to clear the low word.
inline void mont_pass(BN_ULONG *t, const BN_ULONG *ap, BN_ULONG b, const BN_ULONG *np, BN_ULONG n0,
                      size_t num) {
  BN_ULONG carry = 0;
  for (size_t j = 0; j < num; j++) {
    bn_dword v = static_cast<bn_dword>(ap[j]) * b + t[j] + carry;
    t[j] = static_cast<BN_ULONG>(v);
    carry = static_cast<BN_ULONG>(v >> 64);
  }
  bn_dword top = static_cast<bn_dword>(t[num]) + carry;
  t[num] = static_cast<BN_ULONG>(top);
  BN_ULONG extra = static_cast<BN_ULONG>(top >> 64);
  BN_ULONG m = t[0] * n0;
  bn_dword v = static_cast<bn_dword>(m) * np[0] + t[0];
  carry = static_cast<BN_ULONG>(v >> 64);
  for (size_t j = 1; j < num; j++) {
    v = static_cast<bn_dword>(m) * np[j] + t[j] + carry;
    t[j - 1] = static_cast<BN_ULONG>(v);
    carry = static_cast<BN_ULONG>(v >> 64);
  }
  v = static_cast<bn_dword>(t[num]) + carry;
  t[num - 1] = static_cast<BN_ULONG>(v);
  t[num] = extra + static_cast<BN_ULONG>(v >> 64);
}

// rp = t - N when t (with its carry word) is at least N, else t.
inline void full_test(BN_ULONG *rp, BN_ULONG *t, const BN_ULONG *np, size_t num) {
  BN_ULONG borrow = 0;
  for (size_t j = 0; j < num; j++) rp[j] = sub_with_borrow_u64(t[j], np[j], borrow, &borrow);
  BN_ULONG keep = t[num] - borrow;  // all ones when t < N
  for (size_t j = 0; j < num; j++) rp[j] = constant_time_select_w(keep, t[j], rp[j]);
}

template <size_t N>
void fixed_test(BN_ULONG *rp, const BN_ULONG *__restrict t, const BN_ULONG *np) {
  BN_ULONG borrow = 0;
  _Pragma("GCC unroll 20") for (size_t j = 0; j < N; j++) {
    rp[j] = sub_with_borrow_u64(t[j], np[j], borrow, &borrow);
  }
  BN_ULONG keep = t[N] - borrow;  // all ones when t < N
  _Pragma("GCC unroll 20") for (size_t j = 0; j < N; j++) {
    rp[j] = constant_time_select_w(keep, t[j], rp[j]);
  }
}

template <typename Pass>
int mont_mul_with(Pass pass, BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp,
                  const BN_ULONG *np, const BN_ULONG *n0, size_t num) {
  BN_ULONG t[BN_MONTGOMERY_MAX_WORDS + 2];
  BN_CHECK(num >= 2 && num <= BN_MONTGOMERY_MAX_WORDS);
  for (size_t j = 0; j <= num; j++) t[j] = 0;
  for (size_t i = 0; i < num; i++) pass(t, ap, bp[i], np, n0[0], num);
  full_test(rp, t, np, num);
  wipe_scratch(t, num + 1);
  return 1;
}

// The same product for a width known at compile time: the passes unroll
// with no call between them, and |t|, the caller's scratch, overlaps no
// operand, so the loads need not follow every store to it.
#define OZM_UNROLL _Pragma("GCC unroll 20")

template <size_t N>
void mont_mul_fixed(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np,
                    BN_ULONG n0, BN_ULONG *__restrict t) {
  OZM_UNROLL for (size_t j = 0; j <= N; j++) t[j] = 0;
  OZM_UNROLL for (size_t i = 0; i < N; i++) {
    BN_ULONG b = bp[i];
    BN_ULONG carry = 0;
    OZM_UNROLL for (size_t j = 0; j < N; j++) {
      bn_dword v = static_cast<bn_dword>(ap[j]) * b + t[j] + carry;
      t[j] = static_cast<BN_ULONG>(v);
      carry = static_cast<BN_ULONG>(v >> 64);
    }
    bn_dword top = static_cast<bn_dword>(t[N]) + carry;
    t[N] = static_cast<BN_ULONG>(top);
    BN_ULONG extra = static_cast<BN_ULONG>(top >> 64);
    BN_ULONG m = t[0] * n0;
    bn_dword v = static_cast<bn_dword>(m) * np[0] + t[0];
    carry = static_cast<BN_ULONG>(v >> 64);
    OZM_UNROLL for (size_t j = 1; j < N; j++) {
      v = static_cast<bn_dword>(m) * np[j] + t[j] + carry;
      t[j - 1] = static_cast<BN_ULONG>(v);
      carry = static_cast<BN_ULONG>(v >> 64);
    }
    v = static_cast<bn_dword>(t[N]) + carry;
    t[N - 1] = static_cast<BN_ULONG>(v);
    t[N] = extra + static_cast<BN_ULONG>(v >> 64);
  }
  fixed_test<N>(rp, t, np);
}

// The whole square first (each cross product once, then doubled), then one
// reduction word at a time. The multiplier of N is the one value that makes
// the sum divisible by R, so t ends as the interleaved passes leave it and
// the result is theirs word for word, whatever a below R.
template <size_t N>
void mont_sqr_fixed(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *np, BN_ULONG n0,
                    BN_ULONG *__restrict t) {
  OZM_UNROLL for (size_t k = 0; k <= 2 * N; k++) t[k] = 0;
  OZM_UNROLL for (size_t i = 0; i + 1 < N; i++) {
    BN_ULONG carry = 0;
    OZM_UNROLL for (size_t j = i + 1; j < N; j++) {
      bn_dword v = static_cast<bn_dword>(ap[i]) * ap[j] + t[i + j] + carry;
      t[i + j] = static_cast<BN_ULONG>(v);
      carry = static_cast<BN_ULONG>(v >> 64);
    }
    t[i + N] = carry;
  }
  OZM_UNROLL for (size_t k = 2 * N - 1; k > 0; k--) t[k] = (t[k] << 1) | (t[k - 1] >> 63);
  t[0] <<= 1;
  BN_ULONG carry = 0;
  OZM_UNROLL for (size_t i = 0; i < N; i++) {
    bn_dword sq = static_cast<bn_dword>(ap[i]) * ap[i];
    bn_dword v = static_cast<bn_dword>(t[2 * i]) + static_cast<BN_ULONG>(sq) + carry;
    t[2 * i] = static_cast<BN_ULONG>(v);
    v = static_cast<bn_dword>(t[2 * i + 1]) + static_cast<BN_ULONG>(sq >> 64) + (v >> 64);
    t[2 * i + 1] = static_cast<BN_ULONG>(v);
    carry = static_cast<BN_ULONG>(v >> 64);
  }
  BN_ULONG top = 0;
  OZM_UNROLL for (size_t i = 0; i < N; i++) {
    BN_ULONG m = t[i] * n0;
    BN_ULONG c = 0;
    OZM_UNROLL for (size_t j = 0; j < N; j++) {
      bn_dword v = static_cast<bn_dword>(m) * np[j] + t[i + j] + c;
      t[i + j] = static_cast<BN_ULONG>(v);
      c = static_cast<BN_ULONG>(v >> 64);
    }
    bn_dword v = static_cast<bn_dword>(t[i + N]) + c + top;
    t[i + N] = static_cast<BN_ULONG>(v);
    top = static_cast<BN_ULONG>(v >> 64);
  }
  t[2 * N] = top;
  fixed_test<N>(rp, t + N, np);
}

#undef OZM_UNROLL

}  // namespace

int bn_mont_mul_generic(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np,
                        const BN_ULONG *n0, size_t num) {
  return mont_mul_with(mont_pass, rp, ap, bp, np, n0, num);
}

void bn_mont_mul_small_words(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp,
                             const BN_ULONG *np, BN_ULONG n0, size_t num, BN_ULONG *t) {
  switch (num) {
    case 2:
      return mont_mul_fixed<2>(rp, ap, bp, np, n0, t);
    case 3:
      return mont_mul_fixed<3>(rp, ap, bp, np, n0, t);
    case 4:
      return mont_mul_fixed<4>(rp, ap, bp, np, n0, t);
    case 5:
      return mont_mul_fixed<5>(rp, ap, bp, np, n0, t);
    case 6:
      if (cpu_has_bmi2_adx()) return bn_mont_mul6_mulx_kernel(rp, ap, bp, np, n0);
      return mont_mul_fixed<6>(rp, ap, bp, np, n0, t);
    case 7:
      return mont_mul_fixed<7>(rp, ap, bp, np, n0, t);
    case 8:
      return mont_mul_fixed<8>(rp, ap, bp, np, n0, t);
    case 9:
      return mont_mul_fixed<9>(rp, ap, bp, np, n0, t);
    default:
      BN_CHECK(0);
  }
}

void bn_mont_sqr_small_words(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *np, BN_ULONG n0,
                             size_t num, BN_ULONG *t) {
  switch (num) {
    case 2:
      return mont_sqr_fixed<2>(rp, ap, np, n0, t);
    case 3:
      return mont_sqr_fixed<3>(rp, ap, np, n0, t);
    case 4:
      return mont_sqr_fixed<4>(rp, ap, np, n0, t);
    case 5:
      return mont_sqr_fixed<5>(rp, ap, np, n0, t);
    case 6:
      if (cpu_has_bmi2_adx()) return bn_mont_sqr6_mulx_kernel(rp, ap, np, n0);
      return mont_sqr_fixed<6>(rp, ap, np, n0, t);
    case 7:
      return mont_sqr_fixed<7>(rp, ap, np, n0, t);
    case 8:
      return mont_sqr_fixed<8>(rp, ap, np, n0, t);
    case 9:
      return mont_sqr_fixed<9>(rp, ap, np, n0, t);
    default:
      BN_CHECK(0);
  }
}

int bn_mont_mul_4x(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np,
                   const BN_ULONG *n0, size_t num) {
  BN_CHECK(num % 4 == 0 && num >= 8 && num <= BN_MONTGOMERY_MAX_WORDS);
  BN_ULONG t[BN_MONTGOMERY_MAX_WORDS + 2];
  bn_mont_mul4x_kernel(rp, ap, bp, np, n0, num, t);
  wipe_scratch(t, num + 2);
  return 1;
}

int bn_mont_mul_4x_mulx(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np,
                        const BN_ULONG *n0, size_t num) {
  BN_CHECK(num % 4 == 0 && num >= 8 && num <= BN_MONTGOMERY_MAX_WORDS);
  BN_ULONG t[2 * BN_MONTGOMERY_MAX_WORDS + 2];
  bn_mont_mul4x_mulx_kernel(rp, ap, bp, np, n0, num, t);
  wipe_scratch(t, 2 * num + 2);
  return 1;
}

int bn_mont_sqr_8x(BN_ULONG *rp, const BN_ULONG *ap, int mulx, const BN_ULONG *np,
                   const BN_ULONG *n0, size_t num) {
  BN_CHECK(num % 8 == 0 && num >= 8 && num <= BN_MONTGOMERY_MAX_WORDS);
  BN_ULONG t[3 * BN_MONTGOMERY_MAX_WORDS + 8];
  if (mulx) {
    // For 8k words the MULX kernel's scratch is the square alone.
    bn_mont_sqr_mulx_kernel(rp, ap, np, n0, num, t);
    wipe_scratch(t, 2 * num);
  } else {
    bn_mont_sqr8x_kernel(rp, ap, np, n0, num, t);
    wipe_scratch(t, 3 * num + 8);
  }
  return 1;
}

namespace {

// With MULX and ADX the window kernels are the gather under masks followed
// by the MULX product and squaring kernels, whose results (below R) are as
// good as almost-reduced ones.
bool window_mulx_ok(size_t num) {
  return num % 4 == 0 && num >= 8 && cpu_has_bmi2_adx();
}

void mul_gather_mulx(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *table, const BN_ULONG *np,
                     const BN_ULONG *n0, size_t num, int power) {
  BN_ULONG b[BN_MONTGOMERY_MAX_WORDS];
  bn_power_table_gather5(b, num, table, static_cast<size_t>(power));
  bn_mont_mul_4x_mulx(rp, ap, b, np, n0, num);
  wipe_scratch(b, num);
}

void mul_gather_4x(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *table, const BN_ULONG *np,
                   const BN_ULONG *n0, size_t num, int power) {
  BN_ULONG t[BN_MONTGOMERY_MAX_WORDS + 2];
  bn_mont_mul_gather5_kernel(rp, ap, table, np, n0, num, t, static_cast<size_t>(power));
  wipe_scratch(t, num + 2);
}

}  // namespace

int bn_mont_mul_gather5(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *table, const BN_ULONG *np,
                        const BN_ULONG *n0, size_t num, int power) {
  BN_CHECK(num >= 2 && num <= BN_MONTGOMERY_MAX_WORDS);
  if (window_mulx_ok(num)) {
    mul_gather_mulx(rp, ap, table, np, n0, num, power);
    return 1;
  }
  if (bn_mont_4x_ok(num)) {
    mul_gather_4x(rp, ap, table, np, n0, num, power);
    return 1;
  }
  BN_ULONG t[BN_MONTGOMERY_MAX_WORDS + 2];
  bn_mont_mul_gather5_word_kernel(rp, ap, table, np, n0, num, t, static_cast<size_t>(power));
  wipe_scratch(t, num + 2);
  return 1;
}

int bn_mont_power5(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *table, const BN_ULONG *np,
                   const BN_ULONG *n0, size_t num, int power) {
  BN_CHECK(num % 8 == 0 && num >= 8 && num <= BN_MONTGOMERY_MAX_WORDS);
  if (window_mulx_ok(num)) {
    // One kernel call for the whole step, which wipes its scratch once.
    BN_ULONG t[3 * BN_MONTGOMERY_MAX_WORDS];
    bn_mont_power5_mulx_kernel(rp, ap, table, np, n0, num, t, static_cast<size_t>(power));
    return 1;
  }
  BN_ULONG t[3 * BN_MONTGOMERY_MAX_WORDS + 8];
  bn_mont_power5_kernel(rp, ap, table, np, n0, num, t, static_cast<size_t>(power));
  wipe_scratch(t, 3 * num + 8);
  return 1;
}

}  // namespace ozm_lc
