// Addition, subtraction, comparison and shifts: word kernels that never
// branch on word values, fixed-width record forms and the signed forms.

#include "fipsmodule/bn/internal.h"

namespace ozm_lc {

// Computes sums, differences, orderings and shifts on arrays of 64-bit words, least significant
// word first, and on number records built from them. Word kernels pass a carry or borrow upward
// and return it, or return an all-ones or zero mask that selects between two results. The
// fixed-width forms keep leading zero words, so their width depends on operand widths, while the
// wrappers around them trim. Signed operations reduce to adding or subtracting magnitudes and then
// setting the sign. Record functions grow the result before loading word pointers, since growth
// can replace the array when the result is also an operand.
BN_ULONG bn_add_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, size_t n) {
  BN_ULONG carry = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    r[i] = add_with_carry_u64(a[i], b[i], carry, &carry);
    r[i + 1] = add_with_carry_u64(a[i + 1], b[i + 1], carry, &carry);
    r[i + 2] = add_with_carry_u64(a[i + 2], b[i + 2], carry, &carry);
    r[i + 3] = add_with_carry_u64(a[i + 3], b[i + 3], carry, &carry);
  }
  for (; i < n; i++) r[i] = add_with_carry_u64(a[i], b[i], carry, &carry);
  return carry;
}

BN_ULONG bn_sub_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, size_t n) {
  BN_ULONG borrow = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    r[i] = sub_with_borrow_u64(a[i], b[i], borrow, &borrow);
    r[i + 1] = sub_with_borrow_u64(a[i + 1], b[i + 1], borrow, &borrow);
    r[i + 2] = sub_with_borrow_u64(a[i + 2], b[i + 2], borrow, &borrow);
    r[i + 3] = sub_with_borrow_u64(a[i + 3], b[i + 3], borrow, &borrow);
  }
  for (; i < n; i++) r[i] = sub_with_borrow_u64(a[i], b[i], borrow, &borrow);
  return borrow;
}

// Subtracts numbers of unequal length: cl words are common to both and dl is the length of a minus
// that of b. The missing words of the shorter operand count as zero, and r receives cl + |dl|
// words.
BN_ULONG bn_sub_part_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, int cl, int dl) {
  BN_CHECK(cl >= 0);
  BN_ULONG borrow = bn_sub_words(r, a, b, static_cast<size_t>(cl));
  if (dl == 0) return borrow;
  r += cl;
  a += cl;
  b += cl;
  if (dl < 0) {
    for (int i = 0; i < -dl; i++) r[i] = sub_with_borrow_u64(0, b[i], borrow, &borrow);
  } else {
    for (int i = 0; i < dl; i++) r[i] = sub_with_borrow_u64(a[i], 0, borrow, &borrow);
  }
  return borrow;
}

// Computes both a - b and b - a and keeps the one that did not borrow, so neither timing nor
// memory access shows which was larger. Returns all ones when a < b, else zero. scratch needs cl +
// |dl| words and must not overlap the operands or r.
BN_ULONG bn_abs_sub_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, int cl, int dl,
                          BN_ULONG *scratch) {
  BN_ULONG borrow = bn_sub_part_words(scratch, a, b, cl, dl);
  bn_sub_part_words(r, b, a, cl, -dl);
  int n = cl + (dl < 0 ? -dl : dl);
  BN_ULONG lt = 0 - borrow;
  bn_select_words(r, lt, r, scratch, static_cast<size_t>(n));
  return lt;
}

// The equal-length form of bn_abs_sub_words: r becomes |a - b|, and the returned mask is all ones
// when a < b.
BN_ULONG bn_words_sub_select(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, size_t n,
                             BN_ULONG *scratch) {
  BN_ULONG borrow = bn_sub_words(scratch, a, b, n);
  bn_sub_words(r, b, a, n);
  BN_ULONG lt = 0 - borrow;
  bn_select_words(r, lt, r, scratch, n);
  return lt;
}

int bn_cmp_words_consttime(const BN_ULONG *a, size_t na, const BN_ULONG *b, size_t nb) {
  size_t common = na < nb ? na : nb;
  int ret = 0;
  // Going from low to high lets each differing word override the verdict of those below it, so the
  // highest difference decides without an early exit.
  for (size_t i = 0; i < common; i++) {
    BN_ULONG eq = constant_time_eq_w(a[i], b[i]);
    BN_ULONG lt = constant_time_lt_w(a[i], b[i]);
    ret = constant_time_select_int(eq, ret, constant_time_select_int(lt, -1, 1));
  }
  // Surplus words of the longer operand matter only if one of them is non-zero; in that case the
  // longer number is the larger, whatever the common words said.
  if (na < nb) {
    BN_ULONG acc = 0;
    for (size_t i = na; i < nb; i++) acc |= b[i];
    ret = constant_time_select_int(constant_time_is_zero_w(acc), ret, -1);
  } else if (nb < na) {
    BN_ULONG acc = 0;
    for (size_t i = nb; i < na; i++) acc |= a[i];
    ret = constant_time_select_int(constant_time_is_zero_w(acc), ret, 1);
  }
  return ret;
}

int bn_words_less_than(const BN_ULONG *a, const BN_ULONG *b, size_t n) {
  // Only -1 has its top bit set as an unsigned value, so the shift maps -1 to 1 and both 0 and 1
  // to 0.
  return static_cast<int>(static_cast<unsigned>(bn_cmp_words_consttime(a, n, b, n)) >> 31);
}

// Returns all ones when the n-word number is below w. Branches depend on w and n but not on the
// words of a. An empty number counts as zero, hence below every non-zero w.
BN_ULONG bn_words_below_word_mask(const BN_ULONG *a, size_t n, BN_ULONG w) {
  if (w == 0) return 0;
  if (n == 0) return ~static_cast<BN_ULONG>(0);
  BN_ULONG high = 0;
  for (size_t i = 1; i < n; i++) high |= a[i];
  return constant_time_is_zero_w(high) & constant_time_lt_w(a[0], w);
}

void bn_words_rshift1(BN_ULONG *r, const BN_ULONG *a, size_t n) {
  if (n == 0) return;
  // Each word is written after it has been read and only the next higher one is still needed, so r
  // may be a.
  for (size_t i = 0; i + 1 < n; i++) r[i] = (a[i] >> 1) | (a[i + 1] << 63);
  r[n - 1] = a[n - 1] >> 1;
}

void bn_words_rshift(BN_ULONG *r, const BN_ULONG *a, unsigned shift, size_t n) {
  size_t s = shift / 64;
  unsigned b = shift % 64;
  // A shift past the whole array gives zero, and returning here keeps n - s and n - 1 - s from
  // wrapping below.
  if (s >= n) {
    for (size_t i = 0; i < n; i++) r[i] = 0;
    return;
  }
  // A zero bit shift needs its own path because the other one would shift a word by 64, which is
  // undefined. For shift = 70, s is 1 and b is 6, so r[0] joins a[1] >> 6 with a[2] << 58.
  if (b == 0) {
    memmove(r, a + s, (n - s) * sizeof(BN_ULONG));
  } else {
    for (size_t i = s; i + 1 < n; i++) r[i - s] = (a[i] >> b) | (a[i + 1] << (64 - b));
    r[n - 1 - s] = a[n - 1] >> b;
  }
  for (size_t i = n - s; i < n; i++) r[i] = 0;
}

BN_ULONG bn_word_is_odd_mask(BN_ULONG w) {
  return 0 - (w & 1);
}

// The result has one word more than the wider operand, holding the carry even when that is zero.
// The sign of r is not set here, so bn_add and bn_sub store it afterwards.
int bn_add_magnitudes_fixed(BigNum *r, const BigNum *a, const BigNum *b) {
  if (a->width < b->width) {
    const BigNum *t = a;
    a = b;
    b = t;
  }
  int max = a->width, min = b->width;
  if (!bn_grow_words(r, static_cast<size_t>(max) + 1)) return 0;
  r->width = max + 1;
  BN_ULONG carry = bn_add_words(r->d, a->d, b->d, static_cast<size_t>(min));
  for (int i = min; i < max; i++) r->d[i] = add_with_carry_u64(a->d[i], 0, carry, &carry);
  r->d[max] = carry;
  return 1;
}

// Requires |a| >= |b|. A wider b is accepted if its surplus words are zero. When the final borrow
// reports a smaller a, the words of r have already been overwritten.
int bn_sub_magnitudes_fixed(BigNum *r, const BigNum *a, const BigNum *b) {
  int b_width = b->width;
  if (b_width > a->width) {
    if (!bn_fits_in_words(b, static_cast<size_t>(a->width))) {
      OZM_PUT_ERROR(BN, OZM_BN_R_ARG2_LT_ARG3);
      return 0;
    }
    b_width = a->width;
  }
  if (!bn_grow_words(r, static_cast<size_t>(a->width))) return 0;
  BN_ULONG borrow = bn_sub_words(r->d, a->d, b->d, static_cast<size_t>(b_width));
  for (int i = b_width; i < a->width; i++)
    r->d[i] = sub_with_borrow_u64(a->d[i], 0, borrow, &borrow);
  if (constant_time_declassify_int(borrow != 0)) {
    OZM_PUT_ERROR(BN, OZM_BN_R_ARG2_LT_ARG3);
    return 0;
  }
  r->width = a->width;
  r->neg = 0;
  return 1;
}

// The width of r is that of the wider operand and is not trimmed, so it tells nothing about the
// size of the difference. The second result lives in a pool number that is valid only until the
// frame closes.
int bn_abs_sub_consttime(BigNum *r, const BigNum *a, const BigNum *b, BnScratchPool *pool) {
  int cl = a->width < b->width ? a->width : b->width;
  int dl = a->width - b->width;
  int r_len = a->width < b->width ? b->width : a->width;
  bn_ctx_open_frame(pool);
  BigNum *tmp = bn_ctx_take(pool);
  int ok = tmp != nullptr && bn_grow_words(tmp, static_cast<size_t>(r_len)) &&
           bn_grow_words(r, static_cast<size_t>(r_len));
  if (ok) {
    bn_abs_sub_words(r->d, a->d, b->d, cl, dl, tmp->d);
    r->width = r_len;
  }
  bn_ctx_close_frame(pool);
  return ok;
}

int bn_rshift_secret_amount(BigNum *r, const BigNum *a, unsigned n, BnScratchPool *pool) {
  int ret = 0;
  bn_ctx_open_frame(pool);
  BigNum *tmp = bn_ctx_take(pool);
  if (tmp == nullptr || !bn_copy_value(r, a) ||
      !bn_grow_words(tmp, static_cast<size_t>(r->width))) {
    goto done;
  }
  {
    size_t width = static_cast<size_t>(r->width);
    // Every power-of-two shift is computed and the matching bit of n decides by mask whether to
    // keep it, so the work depends on the width alone. For two words i runs from 0 to 7; n = 5
    // keeps the shifts by 1 and 4.
    for (unsigned i = 0; (static_cast<size_t>(64) * width >> i) != 0; i++) {
      bn_words_rshift(tmp->d, r->d, 1u << i, width);
      BN_ULONG mask = 0 - static_cast<BN_ULONG>((n >> i) & 1);
      bn_select_words(r->d, mask, tmp->d, r->d, width);
    }
  }
  ret = 1;
done:
  bn_ctx_close_frame(pool);
  return ret;
}

int bn_add_magnitudes(BigNum *r, const BigNum *a, const BigNum *b) {
  if (!bn_add_magnitudes_fixed(r, a, b)) return 0;
  bn_trim_width(r);
  return 1;
}

int bn_sub_magnitudes(BigNum *r, const BigNum *a, const BigNum *b) {
  if (!bn_sub_magnitudes_fixed(r, a, b)) return 0;
  bn_trim_width(r);
  return 1;
}

int bn_add(BigNum *r, const BigNum *a, const BigNum *b) {
  if (a->neg == b->neg) {
    // The sign is read before the addition because r may be a or b.
    int neg = a->neg;
    if (!bn_add_magnitudes(r, a, b)) return 0;
    r->neg = neg;
    bn_set_negative(r, neg);
    return 1;
  }
  // With opposite signs the sum is |p| - |q|, where p is the non-negative operand. For 3 + (-5) p
  // is 3 and q is -5, so 5 - 3 = 2 is computed and marked negative. Equal magnitudes take the
  // first branch and give a non-negative zero.
  const BigNum *p = a->neg ? b : a;
  const BigNum *q = a->neg ? a : b;
  if (BN_ucmp(p, q) >= 0) {
    if (!bn_sub_magnitudes(r, p, q)) return 0;
    r->neg = 0;
  } else {
    if (!bn_sub_magnitudes(r, q, p)) return 0;
    r->neg = 1;
  }
  return 1;
}

int bn_sub(BigNum *r, const BigNum *a, const BigNum *b) {
  // With different signs the magnitudes add and the result takes the sign of a: 3 - (-5) is 8 and
  // -3 - 5 is -8.
  if (a->neg != b->neg) {
    int neg = a->neg;
    if (!bn_add_magnitudes(r, a, b)) return 0;
    bn_set_negative(r, neg);
    return 1;
  }
  // With equal signs the difference is again |p| - |q|. For -3 - (-5) p is -5 and q is -3, which
  // gives +2.
  const BigNum *p = a->neg ? b : a;
  const BigNum *q = a->neg ? a : b;
  if (BN_ucmp(p, q) >= 0) {
    if (!bn_sub_magnitudes(r, p, q)) return 0;
    r->neg = 0;
  } else {
    if (!bn_sub_magnitudes(r, q, p)) return 0;
    r->neg = 1;
  }
  return 1;
}

int bn_add_word(BigNum *a, BN_ULONG w) {
  if (w == 0) return 1;
  if (BN_is_zero(a)) return bn_set_word(a, w);
  // Uses -|a| + w = -(|a| - w): subtract from the magnitude, then flip the sign. For -3 + 5,
  // bn_sub_word leaves -2 and the flip gives 2. A zero result is not flipped, so it stays
  // non-negative.
  if (a->neg) {
    a->neg = 0;
    int ok = bn_sub_word(a, w);
    if (!BN_is_zero(a)) a->neg = !a->neg;
    return ok;
  }
  int i = 0;
  for (; w != 0 && i < a->width; i++) {
    BN_ULONG l = a->d[i] + w;
    // An unsigned sum smaller than its addend has wrapped, so w becomes the carry of 0 or 1 for
    // the next word.
    w = l < w;
    a->d[i] = l;
  }
  if (w != 0 && i == a->width) {
    if (!bn_grow_words(a, static_cast<size_t>(a->width) + 1)) return 0;
    a->width++;
    a->d[i] = w;
  }
  return 1;
}

int bn_sub_word(BigNum *a, BN_ULONG w) {
  if (w == 0) return 1;
  if (BN_is_zero(a)) {
    if (!bn_set_word(a, w)) return 0;
    bn_set_negative(a, 1);
    return 1;
  }
  if (a->neg) {
    a->neg = 0;
    int ok = bn_add_word(a, w);
    a->neg = 1;
    return ok;
  }
  // Trimming makes the one-word test below exact and guarantees a non-zero top word, which is what
  // stops the borrow loop inside the array.
  bn_trim_width(a);
  if (a->width == 1 && a->d[0] < w) {
    a->d[0] = w - a->d[0];
    a->neg = 1;
    return 1;
  }
  int i = 0;
  for (;;) {
    if (a->d[i] >= w) {
      a->d[i] -= w;
      break;
    }
    a->d[i] -= w;
    i++;
    w = 1;
  }
  // Only the top word can have become zero. Any word below it that passed on a borrow wrapped to a
  // non-zero value, so dropping one word is enough.
  if (a->d[i] == 0 && i == a->width - 1) a->width--;
  return 1;
}

int BN_ucmp(const BigNum *a, const BigNum *b) {
  return bn_cmp_words_consttime(a->d, static_cast<size_t>(a->width), b->d,
                                static_cast<size_t>(b->width));
}

int BN_cmp(const BigNum *a, const BigNum *b) {
  // A null pointer sorts after every number, and two nulls are equal.
  if (a == nullptr || b == nullptr) {
    if (a != nullptr) return -1;
    if (b != nullptr) return 1;
    return 0;
  }
  // Deciding by sign alone relies on zero never being stored as negative, which bn_trim_width and
  // bn_set_negative maintain.
  if (a->neg != b->neg) return a->neg ? -1 : 1;
  int ret = BN_ucmp(a, b);
  return a->neg ? -ret : ret;
}

// The temporary record borrows w itself as its one-word array, so nothing is allocated and nothing
// needs releasing. For w = 0 it stays empty, which is the value zero.
int bn_cmp_word(const BigNum *a, BN_ULONG w) {
  BigNum b;
  bn_init_record(&b);
  if (w != 0) bn_attach_static_words(&b, &w, 1);
  return BN_cmp(a, &b);
}

int bn_lshift(BigNum *r, const BigNum *a, int n) {
  if (n < 0) {
    OZM_PUT_ERROR(BN, OZM_BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  int nw = n / 64, lb = n % 64;
  int aw = a->width;
  if (!bn_grow_words(r, static_cast<size_t>(aw) + static_cast<size_t>(nw) + 1)) return 0;
  r->neg = a->neg;
  const BN_ULONG *f = a->d;
  BN_ULONG *t = r->d;
  // The top word receives bits only through |= in the loop, so it has to start at zero.
  t[aw + nw] = 0;
  if (lb == 0) {
    for (int i = aw - 1; i >= 0; i--) t[nw + i] = f[i];
  } else {
    // Working from the top down keeps source words intact until they are read when r is a. For n =
    // 70, nw is 1 and lb is 6, so f[0] supplies t[1] and the low 6 bits of t[2].
    for (int i = aw - 1; i >= 0; i--) {
      BN_ULONG l = f[i];
      t[nw + i + 1] |= l >> (64 - lb);
      t[nw + i] = l << lb;
    }
  }
  for (int i = 0; i < nw; i++) t[i] = 0;
  r->width = aw + nw + 1;
  bn_trim_width(r);
  return 1;
}

int bn_lshift1(BigNum *r, const BigNum *a) {
  if (r != a) {
    r->neg = a->neg;
    if (!bn_grow_words(r, static_cast<size_t>(a->width) + 1)) return 0;
    r->width = a->width;
  } else {
    if (!bn_grow_words(r, static_cast<size_t>(a->width) + 1)) return 0;
  }
  const BN_ULONG *ap = a->d;
  BN_ULONG *rp = r->d;
  BN_ULONG c = 0;
  for (int i = 0; i < a->width; i++) {
    BN_ULONG t = ap[i];
    rp[i] = (t << 1) | c;
    c = t >> 63;
  }
  if (c) {
    // The carry is stored before the width changes, because a->width is the same field as r->width
    // when r is a.
    rp[a->width] = 1;
    r->width++;
  }
  return 1;
}

int bn_rshift(BigNum *r, const BigNum *a, int n) {
  if (n < 0) {
    OZM_PUT_ERROR(BN, OZM_BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  if (!bn_grow_words(r, static_cast<size_t>(a->width))) return 0;
  bn_words_rshift(r->d, a->d, static_cast<unsigned>(n), static_cast<size_t>(a->width));
  r->neg = a->neg;
  r->width = a->width;
  bn_trim_width(r);
  return 1;
}

int bn_rshift1(BigNum *r, const BigNum *a) {
  if (!bn_grow_words(r, static_cast<size_t>(a->width))) return 0;
  bn_words_rshift1(r->d, a->d, static_cast<size_t>(a->width));
  r->neg = a->neg;
  r->width = a->width;
  bn_trim_width(r);
  return 1;
}

int bn_count_low_zero_bits(const BigNum *a) {
  crypto_word_t ret = 0, seen = 0;
  for (int i = 0; i < a->width; i++) {
    crypto_word_t z = constant_time_is_zero_w(a->d[i]);
    crypto_word_t t = static_cast<crypto_word_t>(bn_word_trailing_zeros(a->d[i]));
    // seen turns all ones after the first non-zero word, so only that word contributes. For the
    // words 0 and 8 the answer is 64 + 3 = 67; a zero number gives 0.
    ret |= ~seen & (static_cast<crypto_word_t>(64) * static_cast<crypto_word_t>(i) + t) & ~z;
    seen |= ~z;
  }
  return static_cast<int>(ret);
}

}  // namespace ozm_lc
