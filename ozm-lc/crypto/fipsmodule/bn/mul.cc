// Products and squares. The algorithm is chosen from the widths alone and no
// kernel branches on word values, so secret operands are safe everywhere;
// Karatsuba's signs are handled with masks.

#include "fipsmodule/bn/internal.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

namespace {

// Multiplies and squares multi-word integers in layers: row primitives and unrolled column kernels
// at the bottom, schoolbook and Karatsuba above them, and BigNum entry points that choose by
// width. The dispatchers also supply storage: a temporary result when the output is also an input,
// because the product kernels store result words while still reading operands, and scratch sized
// in advance, since the recursion allocates nothing. Each Karatsuba level keeps the front of the
// scratch and passes the rest down. The callers of the dispatchers then trim the width or leave it
// at the sum of the operand widths.
inline BN_ULONG mul_add(BN_ULONG a, BN_ULONG b, BN_ULONG add, BN_ULONG *hi) {
  bn_dword t = static_cast<bn_dword>(a) * b + add;
  *hi = static_cast<BN_ULONG>(t >> 64);
  return static_cast<BN_ULONG>(t);
}

// Three-word column accumulator of the comba kernels.
struct Column {
  BN_ULONG c0 = 0, c1 = 0, c2 = 0;
  void add(BN_ULONG a, BN_ULONG b) {
    bn_dword t = static_cast<bn_dword>(a) * b;
    BN_ULONG lo = static_cast<BN_ULONG>(t), hi = static_cast<BN_ULONG>(t >> 64);
    BN_ULONG carry;
    c0 = add_with_carry_u64(c0, lo, 0, &carry);
    c1 = add_with_carry_u64(c1, hi, carry, &carry);
    // The 8-word kernels sum at most 8 products below 2^128 in a column, plus what was shifted in,
    // so the third word cannot overflow.
    c2 += carry;
  }
  void add_twice(BN_ULONG a, BN_ULONG b) {
    add(a, b);
    add(a, b);
  }
  BN_ULONG shift() {
    BN_ULONG out = c0;
    c0 = c1;
    c1 = c2;
    c2 = 0;
    return out;
  }
};

// Loop bounds are constants, so the compiler unrolls every column.
template <int M>
inline void comba_mul(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b) {
  Column col;
  for (int k = 0; k < 2 * M - 1; k++) {
    for (int i = 0; i < M; i++) {
      int j = k - i;
      // Column k sums the products with i + j = k: for M = 4 and k = 2 these include a0*b2, a1*b1
      // and a2*b0. r[k] is stored while later columns still read the inputs, so |r| must not
      // overlap them.
      if (j >= 0 && j < M) col.add(a[i], b[j]);
    }
    r[k] = col.shift();
  }
  r[2 * M - 1] = col.c0;
}

template <int M>
inline void comba_sqr(BN_ULONG *r, const BN_ULONG *a) {
  Column col;
  for (int k = 0; k < 2 * M - 1; k++) {
    for (int i = 0; i < M; i++) {
      int j = k - i;
      // A cross product occurs twice in a square, so only j > i is visited. Column 2 is 2*a0*a2 +
      // a1*a1, with the last term added by the even-k line.
      if (j > i && j < M) col.add_twice(a[i], a[j]);
    }
    if (k % 2 == 0) col.add(a[k / 2], a[k / 2]);
    r[k] = col.shift();
  }
  r[2 * M - 1] = col.c0;
}

void zero_words(BN_ULONG *r, size_t n) {
  for (size_t i = 0; i < n; i++) r[i] = 0;
}

// Adds |c| into r[0..n), returning the carry out.
BN_ULONG propagate(BN_ULONG *r, size_t n, BN_ULONG c) {
  // Runs over all n words even once |c| is zero, so the time does not show how far a carry went. A
  // sum that wraps is smaller than its addend, which is what v < c detects.
  for (size_t i = 0; i < n; i++) {
    BN_ULONG v = r[i] + c;
    c = v < c;
    r[i] = v;
  }
  return c;
}

}  // namespace

BN_ULONG bn_mul_add_words(BN_ULONG *r, const BN_ULONG *a, size_t n, BN_ULONG w) {
  BN_ULONG carry = 0;
  for (size_t i = 0; i < n; i++) {
    // The largest sum, (2^64 - 1)^2 + 2 * (2^64 - 1), is exactly 2^128 - 1, so it fits the double
    // word.
    bn_dword t = static_cast<bn_dword>(a[i]) * w + r[i] + carry;
    r[i] = static_cast<BN_ULONG>(t);
    carry = static_cast<BN_ULONG>(t >> 64);
  }
  return carry;
}

BN_ULONG bn_mul_words(BN_ULONG *r, const BN_ULONG *a, size_t n, BN_ULONG w) {
  BN_ULONG carry = 0;
  // a[i] is read before r[i] is written, so |r| may equal |a|, as bn_mul_word relies on.
  for (size_t i = 0; i < n; i++) r[i] = mul_add(a[i], w, carry, &carry);
  return carry;
}

void bn_sqr_words(BN_ULONG *r, const BN_ULONG *a, size_t n) {
  for (size_t i = 0; i < n; i++) r[2 * i] = mul_add(a[i], a[i], 0, &r[2 * i + 1]);
}

void bn_mul_comba4(BN_ULONG r[8], const BN_ULONG a[4], const BN_ULONG b[4]) {
  comba_mul<4>(r, a, b);
}
void bn_mul_comba8(BN_ULONG r[16], const BN_ULONG a[8], const BN_ULONG b[8]) {
  comba_mul<8>(r, a, b);
}
void bn_sqr_comba4(BN_ULONG r[8], const BN_ULONG a[4]) {
  comba_sqr<4>(r, a);
}
void bn_sqr_comba8(BN_ULONG r[16], const BN_ULONG a[8]) {
  comba_sqr<8>(r, a);
}

void bn_mul_schoolbook(BN_ULONG *r, const BN_ULONG *a, int na, const BN_ULONG *b, int nb) {
  if (na < nb) {
    const BN_ULONG *t = a;
    a = b;
    b = t;
    int n = na;
    na = nb;
    nb = n;
  }
  if (nb <= 0) {
    zero_words(r, static_cast<size_t>(na > 0 ? na : 0));
    return;
  }
  size_t n = static_cast<size_t>(na);
  // The first row sets r[0..na]. Each later row adds at offset j and puts its carry in word na +
  // j, which is still unset, so |r| needs no clearing beforehand.
  r[na] = bn_mul_words(r, a, n, b[0]);
  for (int j = 1; j < nb; j++) r[na + j] = bn_mul_add_words(r + j, a, n, b[j]);
}

void bn_sqr_schoolbook(BN_ULONG *r, const BN_ULONG *a, int n, BN_ULONG *scratch) {
  if (n <= 0) return;
  size_t max = 2 * static_cast<size_t>(n);
  // No product of two different words starts at the lowest word or leaves a carry in the highest,
  // yet the doubling below reads both.
  r[0] = 0;
  r[max - 1] = 0;
  if (n >= 2) {
    r[n] = bn_mul_words(r + 1, a + 1, static_cast<size_t>(n - 1), a[0]);
    for (int k = 1; k <= n - 2; k++) {
      r[n + k] = bn_mul_add_words(r + 2 * k + 1, a + k + 1, static_cast<size_t>(n - k - 1), a[k]);
    }
  }
  // Doubles the cross products, then adds the squares. Neither sum exceeds a^2, so no carry leaves
  // the 2n words. |scratch| must hold 2n words too.
  bn_add_words(r, r, r, max);
  bn_sqr_words(scratch, a, static_cast<size_t>(n));
  bn_add_words(r, r, scratch, max);
}

void bn_mul_karatsuba(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, int s, int dna, int dnb,
                      BN_ULONG *t) {
  // Operands have s + dna and s + dnb words, with s a power of two and the deltas zero or
  // negative; all 2s words of |r| are written. |t| needs 4s words: s for the two differences, s
  // for their product and 2s for the next level.
  if (s == 8 && dna == 0 && dnb == 0) {
    bn_mul_comba8(r, a, b);
    return;
  }
  if (s < 16) {
    bn_mul_schoolbook(r, a, s + dna, b, s + dnb);
    // The caller's additions read all 2s words, so those the shorter operands leave unset are
    // cleared.
    if (dna + dnb < 0) zero_words(r + 2 * s + dna + dnb, static_cast<size_t>(-(dna + dnb)));
    return;
  }
  int n = s / 2;
  size_t us = static_cast<size_t>(s);
  // The middle term is lo + hi + (a0 - a1)(b1 - b0), built from absolute differences and sign
  // masks. With the digit pairs 27 and 35, lo = 35, hi = 6 and the product is 5 * -2 = -10, so the
  // middle is 31 and 600 + 310 + 35 = 945.
  BN_ULONG neg_a = bn_abs_sub_words(t, a, a + n, n + dna, -dna, t + s);
  BN_ULONG neg_b = bn_abs_sub_words(t + n, b + n, b, n + dnb, dnb, t + s);
  if (n == 8 && dna == 0 && dnb == 0) {
    bn_mul_comba8(t + s, t, t + n);
    bn_mul_comba8(r, a, b);
    bn_mul_comba8(r + s, a + n, b + n);
  } else {
    bn_mul_karatsuba(t + s, t, t + n, n, 0, 0, t + 2 * s);
    bn_mul_karatsuba(r, a, b, n, 0, 0, t + 2 * s);
    bn_mul_karatsuba(r + s, a + n, b + n, n, dna, dnb, t + 2 * s);
  }
  BN_ULONG c1 = bn_add_words(t, r, r + s, us);
  // Both the difference and the sum are computed and a mask picks one, so the sign causes no
  // branch. The difference must come first, because the sum overwrites the product at t + s.
  BN_ULONG c2 = bn_sub_words(t + 2 * s, t, t + s, us);
  BN_ULONG c3 = bn_add_words(t + s, t, t + s, us);
  BN_ULONG m = neg_a ^ neg_b;
  bn_select_words(t + s, m, t + 2 * s, t + s, us);
  BN_ULONG c = constant_time_select_w(m, c1 - c2, c1 + c3);
  c += bn_add_words(r + n, r + n, t + s, us);
  c = propagate(r + n + s, static_cast<size_t>(s - n), c);
  BN_CHECK(c == 0);
}

void bn_mul_karatsuba_part(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, int n, int tna,
                           int tnb, BN_ULONG *t) {
  // Handles operands longer than n, with |tna| and |tnb| extra words. |r| gets 4n words, zero
  // padded, and |t| needs 8n.
  size_t un = static_cast<size_t>(n);
  if (n < 8) {
    bn_mul_schoolbook(r, a, n + tna, b, n + tnb);
    zero_words(r + 2 * n + tna + tnb, static_cast<size_t>(2 * n - tna - tnb));
    return;
  }
  BN_ULONG neg_a = bn_abs_sub_words(t, a, a + n, tna, n - tna, t + 2 * n);
  BN_ULONG neg_b = bn_abs_sub_words(t + n, b + n, b, tnb, tnb - n, t + 2 * n);
  if (n == 8) {
    bn_mul_comba8(t + 2 * n, t, t + n);
    bn_mul_comba8(r, a, b);
    bn_mul_schoolbook(r + 2 * n, a + n, tna, b + n, tnb);
    zero_words(r + 2 * n + tna + tnb, static_cast<size_t>(2 * n - tna - tnb));
  } else {
    bn_mul_karatsuba(t + 2 * n, t, t + n, n, 0, 0, t + 4 * n);
    bn_mul_karatsuba(r, a, b, n, 0, 0, t + 4 * n);
    zero_words(r + 2 * n, 2 * un);
    if (tna >= 16 || tnb >= 16) {
      // Halves i until the high parts reach it. With n = 64 and 24 extra words each, i = 32 is too
      // large and i = 16 splits them into 16 + 8. Result words beyond those the call writes keep
      // the zeros set above.
      for (int i = n / 2;; i /= 2) {
        if (i < tna || i < tnb) {
          bn_mul_karatsuba_part(r + 2 * n, a + n, b + n, i, tna - i, tnb - i, t + 4 * n);
          break;
        }
        if (i == tna || i == tnb) {
          bn_mul_karatsuba(r + 2 * n, a + n, b + n, i, tna - i, tnb - i, t + 4 * n);
          break;
        }
      }
    } else {
      bn_mul_schoolbook(r + 2 * n, a + n, tna, b + n, tnb);
    }
  }
  BN_ULONG c1 = bn_add_words(t, r, r + 2 * n, 2 * un);
  BN_ULONG c2 = bn_sub_words(t + 4 * n, t, t + 2 * n, 2 * un);
  BN_ULONG c3 = bn_add_words(t + 2 * n, t, t + 2 * n, 2 * un);
  BN_ULONG m = neg_a ^ neg_b;
  bn_select_words(t + 2 * n, m, t + 4 * n, t + 2 * n, 2 * un);
  BN_ULONG c = constant_time_select_w(m, c1 - c2, c1 + c3);
  c += bn_add_words(r + n, r + n, t + 2 * n, 2 * un);
  c = propagate(r + 3 * n, un, c);
  BN_CHECK(c == 0);
}

void bn_sqr_karatsuba(BN_ULONG *r, const BN_ULONG *a, int s, BN_ULONG *t) {
  if (s == 4) {
    bn_sqr_comba4(r, a);
    return;
  }
  if (s == 8) {
    bn_sqr_comba8(r, a);
    return;
  }
  if (s < 16) {
    bn_sqr_schoolbook(r, a, s, t);
    return;
  }
  int n = s / 2;
  size_t us = static_cast<size_t>(s);
  // A square has no use for the sign of the difference: the middle term 2*a0*a1 is lo + hi - (a0 -
  // a1)^2. For the digits 27 that is 49 + 4 - 25 = 28, and 400 + 280 + 49 = 729.
  bn_words_sub_select(t, a, a + n, static_cast<size_t>(n), t + n);
  bn_sqr_karatsuba(t + s, t, n, t + 2 * s);
  bn_sqr_karatsuba(r, a, n, t + 2 * s);
  bn_sqr_karatsuba(r + s, a + n, n, t + 2 * s);
  BN_ULONG c = bn_add_words(t, r, r + s, us);
  c -= bn_sub_words(t + s, t, t + s, us);
  c += bn_add_words(r + n, r + n, t + s, us);
  c = propagate(r + n + s, static_cast<size_t>(s - n), c);
  BN_CHECK(c == 0);
}

void bn_mul_small(BN_ULONG *r, size_t nr, const BN_ULONG *a, size_t na, const BN_ULONG *b,
                  size_t nb) {
  BN_CHECK(nr == na + nb);
  if (na == 8 && nb == 8) {
    bn_mul_comba8(r, a, b);
  } else {
    bn_mul_schoolbook(r, a, static_cast<int>(na), b, static_cast<int>(nb));
  }
}

void bn_sqr_small(BN_ULONG *r, size_t nr, const BN_ULONG *a, size_t na) {
  // The limit on |na| is what keeps the stack scratch large enough.
  BN_CHECK(nr == 2 * na && na <= BN_MONT_SMALL_MAX_WORDS);
  if (na == 4) {
    bn_sqr_comba4(r, a);
  } else if (na == 8) {
    bn_sqr_comba8(r, a);
  } else {
    BN_ULONG scratch[2 * BN_MONT_SMALL_MAX_WORDS];
    bn_sqr_schoolbook(r, a, static_cast<int>(na), scratch);
    mem_secure_zero(scratch, 2 * na * sizeof(BN_ULONG));
  }
}

int bn_mul_dispatch(BigNum *r, const BigNum *a, const BigNum *b, BnScratchPool *pool) {
  int al = a->width, bl = b->width;
  if (al == 0 || bl == 0) {
    bn_set_zero(r);
    return 1;
  }
  int ret = 0;
  bn_ctx_open_frame(pool);
  BigNum *rr = (r == a || r == b) ? bn_ctx_take(pool) : r;
  if (rr == nullptr) goto done;
  rr->neg = a->neg ^ b->neg;
  if (al == 8 && bl == 8) {
    if (!bn_grow_words(rr, 16)) goto done;
    rr->width = 16;
    bn_mul_comba8(rr->d, a->d, b->d);
  } else if (al < BN_MUL_RECURSIVE_SIZE_NORMAL || bl < BN_MUL_RECURSIVE_SIZE_NORMAL ||
             al - bl < -1 || al - bl > 1) {
    if (!bn_grow_words(rr, static_cast<size_t>(al + bl))) goto done;
    rr->width = al + bl;
    bn_mul_schoolbook(rr->d, a->d, al, b->d, bl);
  } else {
    // j is the largest power of two not above the longer width. Widths 40 and 39 give j = 32 and
    // the partial form with 8 and 7 extra words; 32 and 31 give j = 32 with deltas 0 and -1.
    int j = 1 << (bn_word_bit_length(static_cast<BN_ULONG>(al >= bl ? al : bl)) - 1);
    BigNum *t = bn_ctx_take(pool);
    if (t == nullptr) goto done;
    if (al > j || bl > j) {
      if (!bn_grow_words(t, 8 * static_cast<size_t>(j)) ||
          !bn_grow_words(rr, 4 * static_cast<size_t>(j))) {
        goto done;
      }
      bn_mul_karatsuba_part(rr->d, a->d, b->d, j, al - j, bl - j, t->d);
    } else {
      if (!bn_grow_words(t, 4 * static_cast<size_t>(j)) ||
          !bn_grow_words(rr, 2 * static_cast<size_t>(j))) {
        goto done;
      }
      bn_mul_karatsuba(rr->d, a->d, b->d, j, al - j, bl - j, t->d);
    }
    // The kernels fill 2j or 4j words; those past al + bl are zero and fall outside the width.
    rr->width = al + bl;
  }
  if (rr != r && bn_copy_value(r, rr) == nullptr) goto done;
  ret = 1;
done:
  bn_ctx_close_frame(pool);
  return ret;
}

int bn_mul(BigNum *r, const BigNum *a, const BigNum *b, BnScratchPool *pool) {
  if (!bn_mul_dispatch(r, a, b, pool)) return 0;
  // Trimming makes the width depend on the value; bn_mul_fixed skips it and so keeps al + bl
  // words.
  bn_trim_width(r);
  return 1;
}

int bn_mul_fixed(BigNum *r, const BigNum *a, const BigNum *b, BnScratchPool *pool) {
  if (a->neg || b->neg) {
    OZM_PUT_ERROR(BN, OZM_BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  return bn_mul_dispatch(r, a, b, pool);
}

int bn_sqr_dispatch(BigNum *r, const BigNum *a, BnScratchPool *pool) {
  int al = a->width;
  if (al <= 0) {
    r->width = 0;
    r->neg = 0;
    return 1;
  }
  int ret = 0;
  bn_ctx_open_frame(pool);
  BigNum *rr = r == a ? bn_ctx_take(pool) : r;
  BigNum *t = bn_ctx_take(pool);
  if (rr == nullptr || t == nullptr || !bn_grow_words(rr, 2 * static_cast<size_t>(al))) goto done;
  if (al == 4) {
    bn_sqr_comba4(rr->d, a->d);
  } else if (al == 8) {
    bn_sqr_comba8(rr->d, a->d);
  } else if (al < BN_MUL_RECURSIVE_SIZE_NORMAL) {
    BN_ULONG scratch[2 * BN_MUL_RECURSIVE_SIZE_NORMAL];
    bn_sqr_schoolbook(rr->d, a->d, al, scratch);
    mem_secure_zero(scratch, sizeof(scratch));
  } else if ((al & (al - 1)) == 0) {
    // A power of two halves evenly at each level, which the recursion needs; a width such as 48
    // takes the schoolbook branch.
    if (!bn_grow_words(t, 4 * static_cast<size_t>(al))) goto done;
    bn_sqr_karatsuba(rr->d, a->d, al, t->d);
  } else {
    if (!bn_grow_words(t, 2 * static_cast<size_t>(al))) goto done;
    bn_sqr_schoolbook(rr->d, a->d, al, t->d);
  }
  rr->neg = 0;
  rr->width = 2 * al;
  if (rr != r && bn_copy_value(r, rr) == nullptr) goto done;
  ret = 1;
done:
  bn_ctx_close_frame(pool);
  return ret;
}

int bn_sqr(BigNum *r, const BigNum *a, BnScratchPool *pool) {
  if (!bn_sqr_dispatch(r, a, pool)) return 0;
  bn_trim_width(r);
  return 1;
}

int bn_mul_word(BigNum *a, BN_ULONG w) {
  if (a->width == 0) return 1;
  if (w == 0) {
    bn_set_zero(a);
    return 1;
  }
  BN_ULONG carry = bn_mul_words(a->d, a->d, static_cast<size_t>(a->width), w);
  if (carry != 0) {
    if (!bn_grow_words(a, static_cast<size_t>(a->width) + 1)) return 0;
    // The product can need one more word: 2^64 - 1 times 2 leaves 2^64 - 2 with carry 1, and the
    // width grows from 1 to 2.
    a->d[a->width++] = carry;
  }
  return 1;
}

}  // namespace ozm_lc
