// Modular arithmetic on ordinary numbers: general forms for public values,
// reduced forms at the modulus's width for secret ones, and the word forms
// of the elliptic-curve fields.

#include "fipsmodule/bn/internal.h"

namespace ozm_lc {

// Adds, subtracts, multiplies and shifts modulo m in two families. The general functions accept
// unreduced operands and reduce with bn_nnmod or bn_div. The reduced ones need operands below m:
// they work at m's width with pool scratch, correct by m at most once per step, and give r that
// same width. bn_neg_inverse_mod_word stands apart and works on a single word.
int bn_mod_add(BigNum *r, const BigNum *a, const BigNum *b, const BigNum *m, BnScratchPool *pool) {
  return bn_add(r, a, b) && bn_nnmod(r, r, m, pool);
}

int bn_mod_sub(BigNum *r, const BigNum *a, const BigNum *b, const BigNum *m, BnScratchPool *pool) {
  return bn_sub(r, a, b) && bn_nnmod(r, r, m, pool);
}

// The product is built in t, so r may be a, b or m. Passing the same object twice selects the
// squaring routine.
int bn_mod_mul(BigNum *r, const BigNum *a, const BigNum *b, const BigNum *m, BnScratchPool *pool) {
  bn_ctx_open_frame(pool);
  BigNum *t = bn_ctx_take(pool);
  int ok = t != nullptr && (a == b ? bn_sqr(t, a, pool) : bn_mul(t, a, b, pool)) &&
           bn_nnmod(r, t, m, pool);
  bn_ctx_close_frame(pool);
  return ok;
}

// A square is never negative, so the plain remainder of bn_div is enough. r is written before m is
// read and must not be m.
int bn_mod_sqr(BigNum *r, const BigNum *a, const BigNum *m, BnScratchPool *pool) {
  return bn_sqr(r, a, pool) && bn_div(nullptr, r, r, m, pool);
}

int bn_mod_lshift1(BigNum *r, const BigNum *a, const BigNum *m, BnScratchPool *pool) {
  return bn_lshift1(r, a) && bn_nnmod(r, r, m, pool);
}

int bn_mod_lshift(BigNum *r, const BigNum *a, int n, const BigNum *m, BnScratchPool *pool) {
  // Reduces first because the doubling steps need a value below m.
  if (!bn_nnmod(r, a, m, pool)) return 0;
  BigNum *abs_m = nullptr;
  if (m->neg) {
    abs_m = bn_clone(m);
    if (abs_m == nullptr) return 0;
    abs_m->neg = 0;
  }
  int ok = bn_mod_lshift_reduced_ctx(r, r, n, abs_m != nullptr ? abs_m : m, pool);
  bn_release(abs_m);
  return ok;
}

void bn_mod_add_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, const BN_ULONG *m,
                      BN_ULONG *scratch, size_t num) {
  BN_ULONG carry = bn_add_words(r, a, b, num);
  bn_words_reduce_once_inplace(r, carry, m, scratch, num);
}

// Adds m back after a borrow: for 2 - 5 mod 7 the words wrap to -3 and become 4. The sum is
// computed in either case and the mask picks, so no branch shows which was used.
void bn_mod_sub_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, const BN_ULONG *m,
                      BN_ULONG *scratch, size_t num) {
  BN_ULONG borrow = bn_sub_words(r, a, b, num);
  bn_add_words(scratch, r, m, num);
  bn_select_words(r, 0 - borrow, scratch, r, num);
}

BigNum *bn_ctx_take_width(size_t width, BnScratchPool *pool) {
  BigNum *t = bn_ctx_take(pool);
  if (t == nullptr || !bn_grow_words(t, width)) return nullptr;
  t->width = static_cast<int>(width);
  t->neg = 0;
  return t;
}

// Returns a itself if it has enough words, so the result can be longer than width; the check ends
// the process if the extra words are not zero. A widened copy belongs to the pool and lasts until
// the caller's frame closes.
const BigNum *bn_copy_with_width(const BigNum *a, size_t width, BnScratchPool *pool) {
  if (static_cast<size_t>(a->width) < width) {
    BigNum *t = bn_ctx_take_width(width, pool);
    if (t == nullptr) return nullptr;
    t->width = 0;
    if (bn_copy_value(t, a) == nullptr || !bn_resize_words(t, width)) return nullptr;
    return t;
  }
  BN_CHECK(bn_fits_in_words(a, width));
  return a;
}

namespace {

typedef void (*WordOp)(BN_ULONG *, const BN_ULONG *, const BN_ULONG *, const BN_ULONG *, BN_ULONG *,
                       size_t);

// a and b must be below m. The d pointers are read only after r has grown, so r may be a or b.
int reduced_op(WordOp op, BigNum *r, const BigNum *a, const BigNum *b, const BigNum *m,
               BnScratchPool *pool) {
  size_t w = static_cast<size_t>(m->width);
  bn_ctx_open_frame(pool);
  const BigNum *aw = bn_copy_with_width(a, w, pool);
  const BigNum *bw = aw == nullptr ? nullptr : bn_copy_with_width(b, w, pool);
  BigNum *t = bw == nullptr ? nullptr : bn_ctx_take_width(w, pool);
  int ok = t != nullptr && bn_grow_words(r, w);
  if (ok) {
    op(r->d, aw->d, bw->d, m->d, t->d, w);
    r->width = m->width;
    r->neg = 0;
  }
  bn_ctx_close_frame(pool);
  return ok;
}

}  // namespace

int bn_mod_add_reduced_ctx(BigNum *r, const BigNum *a, const BigNum *b, const BigNum *m,
                           BnScratchPool *pool) {
  return reduced_op(bn_mod_add_words, r, a, b, m, pool);
}

int bn_mod_sub_reduced_ctx(BigNum *r, const BigNum *a, const BigNum *b, const BigNum *m,
                           BnScratchPool *pool) {
  return reduced_op(bn_mod_sub_words, r, a, b, m, pool);
}

int bn_mod_lshift1_reduced_ctx(BigNum *r, const BigNum *a, const BigNum *m, BnScratchPool *pool) {
  return bn_mod_add_reduced_ctx(r, a, a, m, pool);
}

// Doubles n times, reducing each time: 5 shifted by 3 modulo 7 runs 3, 6, 5. The time grows with
// n, and n = 0 just copies a at m's width.
int bn_mod_lshift_reduced_ctx(BigNum *r, const BigNum *a, int n, const BigNum *m,
                              BnScratchPool *pool) {
  if (bn_copy_value(r, a) == nullptr || !bn_resize_words(r, static_cast<size_t>(m->width))) {
    return 0;
  }
  size_t w = static_cast<size_t>(m->width);
  bn_ctx_open_frame(pool);
  BigNum *t = bn_ctx_take_width(w, pool);
  if (t != nullptr) {
    for (int i = 0; i < n; i++) bn_mod_add_words(r->d, r->d, r->d, m->d, t->d, w);
    r->neg = 0;
  }
  bn_ctx_close_frame(pool);
  return t != nullptr;
}

namespace {

// Creates a pool for this one call and releases it whether f succeeds or not.
template <typename F>
int with_own_pool(F f) {
  BnScratchPool *pool = bn_ctx_alloc();
  if (pool == nullptr) return 0;
  int ok = f(pool);
  bn_ctx_release(pool);
  return ok;
}

}  // namespace

int bn_mod_add_reduced(BigNum *r, const BigNum *a, const BigNum *b, const BigNum *m) {
  return with_own_pool([&](BnScratchPool *p) { return bn_mod_add_reduced_ctx(r, a, b, m, p); });
}
int bn_mod_sub_reduced(BigNum *r, const BigNum *a, const BigNum *b, const BigNum *m) {
  return with_own_pool([&](BnScratchPool *p) { return bn_mod_sub_reduced_ctx(r, a, b, m, p); });
}
int bn_mod_lshift_reduced(BigNum *r, const BigNum *a, int n, const BigNum *m) {
  return with_own_pool([&](BnScratchPool *p) { return bn_mod_lshift_reduced_ctx(r, a, n, m, p); });
}
int bn_mod_lshift1_reduced(BigNum *r, const BigNum *a, const BigNum *m) {
  return with_own_pool([&](BnScratchPool *p) { return bn_mod_lshift1_reduced_ctx(r, a, m, p); });
}

// Finds v with n * v = -1 mod 2^64; n must be odd, so that adding it makes an odd u even. Each
// step halves u, adding n first if u is odd and recording that choice as a bit of v. For n = 1, u
// stays 1, each bit is set, and v = 2^64 - 1.
BN_ULONG bn_neg_inverse_mod_word(BN_ULONG n) {
  BN_CHECK(constant_time_declassify_int(static_cast<int>(n & 1)));
  BN_ULONG u = 1, v = 0;
  for (int i = 0; i < 64; i++) {
    BN_ULONG o = 0 - (u & 1);
    v = (v >> 1) + (static_cast<BN_ULONG>(1) << 63 & o);
    // Computes (u + n) / 2 without overflow, as half the XOR plus the AND; with o zero it is just
    // u / 2.
    u = ((u ^ (n & o)) >> 1) + (u & n & o);
  }
  return v;
}

}  // namespace ozm_lc
