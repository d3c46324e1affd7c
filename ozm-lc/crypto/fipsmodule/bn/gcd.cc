// Gcd, lcm and modular inverses. The *_secret forms run a fixed number of
// full-width iterations chosen by the widths; only whether an inverse exists
// is made public.

#include <initializer_list>

#include "fipsmodule/bn/internal.h"

namespace ozm_lc {

// Computes gcd, lcm and modular inverses by repeated subtraction and halving, or by a Fermat power
// when the modulus is prime. The secret gcd and inverse work out each candidate and choose with
// masks, so their path does not follow the operands. The gcd comes out as an odd part and a power
// of two, which bn_gcd, the coprimality test and the lcm recombine in their own ways.
// bn_mod_inverse first reduces its input, then picks a routine by the parity of the modulus. Pool
// frames are closed on success and failure alike.
int bn_word_trailing_zeros(BN_ULONG w) {
  BN_ULONG count = 0;
  // If the low k bits are all zero, k is counted and they are shifted away. For w = 40 (binary
  // 101000), step 2 counts 2 and leaves 10, and the final test adds 1, giving 3. A zero word gives
  // 63, not 64.
  for (unsigned k : {32u, 16u, 8u, 4u, 2u}) {
    BN_ULONG m = constant_time_is_zero_w(w << (64 - k));
    count += k & m;
    w = constant_time_select_w(m, w >> k, w);
  }
  count += constant_time_is_zero_w(w & 1) & 1;
  return static_cast<int>(count);
}

namespace {

void words_rshift1_masked(BN_ULONG *a, BN_ULONG mask, BN_ULONG *tmp, size_t n) {
  bn_words_rshift1(tmp, a, n);
  bn_select_words(a, mask, tmp, a, n);
}

// Halves a number one bit longer than n words: the carry of the preceding words_maybe_add comes
// back as the top bit.
void words_maybe_rshift1_carry(BN_ULONG *a, BN_ULONG carry, BN_ULONG mask, BN_ULONG *tmp,
                               size_t n) {
  words_rshift1_masked(a, mask, tmp, n);
  if (n > 0) a[n - 1] |= (carry & mask) << 63;
}

// The sum is computed whatever the mask; a zero mask keeps a and also clears the returned carry.
BN_ULONG words_maybe_add(BN_ULONG *a, BN_ULONG mask, const BN_ULONG *b, BN_ULONG *tmp, size_t n) {
  BN_ULONG carry = bn_add_words(tmp, a, b, n);
  bn_select_words(a, mask, tmp, a, n);
  return carry & mask;
}

}  // namespace

// Yields gcd(a, b) as r * 2^out_shift with r odd, or r zero if both inputs are zero. For 12 and 18
// the pair runs (6, 9) with shift 1, (3, 9), (3, 3), (0, 3), so r = 3. Inputs are copied first and
// r is written last, so r may be a or b.
int bn_gcd_secret(BigNum *r, unsigned *out_shift, const BigNum *a, const BigNum *b,
                  BnScratchPool *pool) {
  int width = a->width > b->width ? a->width : b->width;
  if (width == 0) {
    *out_shift = 0;
    bn_set_zero(r);
    return 1;
  }
  int ret = 0;
  bn_ctx_open_frame(pool);
  BigNum *u = bn_ctx_take(pool);
  BigNum *v = bn_ctx_take(pool);
  BigNum *tmp = bn_ctx_take(pool);
  size_t n = static_cast<size_t>(width);
  if (u == nullptr || v == nullptr || tmp == nullptr || bn_copy_value(u, a) == nullptr ||
      bn_copy_value(v, b) == nullptr || !bn_resize_words(u, n) || !bn_resize_words(v, n) ||
      !bn_resize_words(tmp, n)) {
    goto done;
  }
  {
    // Together the operands hold at most x + y bits, and while both are nonzero each round halves
    // at least one, so this many rounds bring one to zero. The braces exist because a goto may not
    // jump past an initialisation into its scope.
    unsigned x = 64u * static_cast<unsigned>(a->width), y = 64u * static_cast<unsigned>(b->width);
    unsigned num_iters = x + y;
    if (num_iters < x) {
      OZM_PUT_ERROR(BN, OZM_BN_R_BIGNUM_TOO_LONG);
      goto done;
    }
    unsigned shift = 0;
    for (unsigned i = 0; i < num_iters; i++) {
      BN_ULONG both_odd = bn_word_is_odd_mask(u->d[0]) & bn_word_is_odd_mask(v->d[0]);
      BN_ULONG u_less = 0 - bn_sub_words(tmp->d, u->d, v->d, n);
      bn_select_words(u->d, both_odd & ~u_less, tmp->d, u->d, n);
      // u may just have changed, but this difference is used only when u was the smaller and so
      // was left alone.
      bn_sub_words(tmp->d, v->d, u->d, n);
      bn_select_words(v->d, both_odd & u_less, tmp->d, v->d, n);
      BN_ULONG u_odd = bn_word_is_odd_mask(u->d[0]), v_odd = bn_word_is_odd_mask(v->d[0]);
      BN_CHECK(constant_time_declassify_int(static_cast<int>((u_odd & v_odd) == 0)));
      // Only a two removed from both numbers belongs to the gcd. Zero counts as even, so (0, 8)
      // still ends as 1 with shift 3.
      shift += static_cast<unsigned>(1 & ~u_odd & ~v_odd);
      words_rshift1_masked(u->d, ~u_odd, tmp->d, n);
      words_rshift1_masked(v->d, ~v_odd, tmp->d, n);
    }
    BN_ULONG acc_u = 0, acc_v = 0;
    for (size_t i = 0; i < n; i++) {
      acc_u |= u->d[i];
      acc_v |= v->d[i];
    }
    BN_CHECK(constant_time_declassify_int(static_cast<int>(acc_u == 0 || acc_v == 0)));
    for (size_t i = 0; i < n; i++) u->d[i] |= v->d[i];
    if (!bn_set_words(r, u->d, n)) goto done;
    *out_shift = shift;
  }
  ret = 1;
done:
  bn_ctx_close_frame(pool);
  return ret;
}

int bn_gcd(BigNum *r, const BigNum *a, const BigNum *b, BnScratchPool *pool) {
  unsigned shift;
  return bn_gcd_secret(r, &shift, a, b, pool) && bn_lshift(r, r, static_cast<int>(shift));
}

int bn_is_relatively_prime(int *out, const BigNum *a, const BigNum *b, BnScratchPool *pool) {
  int ret = 0;
  bn_ctx_open_frame(pool);
  BigNum *g = bn_ctx_take(pool);
  unsigned shift;
  if (g != nullptr && bn_gcd_secret(g, &shift, a, b, pool)) {
    if (g->width == 0) {
      *out = 0;
    } else {
      // acc is zero only if the odd part is 1 and the shift is 0, that is, if the gcd is exactly
      // 1.
      BN_ULONG acc = (g->d[0] ^ 1) | shift;
      for (int i = 1; i < g->width; i++) acc |= g->d[i];
      *out = acc == 0;
    }
    ret = 1;
  }
  bn_ctx_close_frame(pool);
  return ret;
}

// Divides a * b by the gcd in two parts: for 12 and 18, 216 / 3 = 72, then 72 >> 1 = 36. r takes
// the product before the gcd reads a and b, so it must be neither of them.
int bn_lcm_secret(BigNum *r, const BigNum *a, const BigNum *b, BnScratchPool *pool) {
  int ret = 0;
  bn_ctx_open_frame(pool);
  BigNum *g = bn_ctx_take(pool);
  unsigned shift;
  if (g != nullptr && bn_mul_fixed(r, a, b, pool) && bn_gcd_secret(g, &shift, a, b, pool) &&
      bn_div_secret(r, nullptr, r, g, 0, pool) && bn_rshift_secret_amount(r, r, shift, pool)) {
    ret = 1;
  }
  bn_ctx_close_frame(pool);
  return ret;
}

// Branches on the values, so its timing depends on a. Modulo n the loop keeps X * a = B and -Y * a
// = A, and A ends as the gcd. out_no_inverse becomes 1 only if that gcd is not 1; other failures
// leave it 0.
int bn_mod_inverse_odd(BigNum *out, int *out_no_inverse, const BigNum *a, const BigNum *n,
                       BnScratchPool *pool) {
  *out_no_inverse = 0;
  if (!BN_is_odd(n)) {
    OZM_PUT_ERROR(BN, OZM_BN_R_CALLED_WITH_EVEN_MODULUS);
    return 0;
  }
  if (a->neg || BN_cmp(a, n) >= 0) {
    OZM_PUT_ERROR(BN, OZM_BN_R_INPUT_NOT_REDUCED);
    return 0;
  }
  int ret = 0;
  bn_ctx_open_frame(pool);
  BigNum *A = bn_ctx_take(pool);
  BigNum *B = bn_ctx_take(pool);
  BigNum *X = bn_ctx_take(pool);
  BigNum *Y = bn_ctx_take(pool);
  if (Y == nullptr) goto done;
  bn_set_zero(Y);
  if (!bn_set_one(X) || bn_copy_value(B, a) == nullptr || bn_copy_value(A, n) == nullptr) {
    goto done;
  }
  A->neg = 0;
  while (!BN_is_zero(B)) {
    int shift = 0;
    while (!BN_is_bit_set(B, shift)) {
      shift++;
      // Adding the odd n makes an odd X even without changing its residue, so it can be halved
      // along with B.
      if (BN_is_odd(X) && !bn_add_magnitudes(X, X, n)) goto done;
      if (!bn_rshift1(X, X)) goto done;
    }
    if (shift > 0 && !bn_rshift(B, B, shift)) goto done;
    shift = 0;
    while (!BN_is_bit_set(A, shift)) {
      shift++;
      if (BN_is_odd(Y) && !bn_add_magnitudes(Y, Y, n)) goto done;
      if (!bn_rshift1(Y, Y)) goto done;
    }
    if (shift > 0 && !bn_rshift(A, A, shift)) goto done;
    // Both are odd here, so the difference is even and gets halved next round. A shrinks only when
    // it is larger than B, so it never reaches zero and the bit scans end.
    if (BN_ucmp(B, A) >= 0) {
      if (!bn_add_magnitudes(X, X, Y) || !bn_sub_magnitudes(B, B, A)) goto done;
    } else {
      if (!bn_add_magnitudes(Y, Y, X) || !bn_sub_magnitudes(A, A, B)) goto done;
    }
  }
  if (!bn_is_one(A)) {
    *out_no_inverse = 1;
    OZM_PUT_ERROR(BN, OZM_BN_R_NO_INVERSE);
    goto done;
  }
  // With A = 1 the inverse is -Y. For a = 3 and n = 7 the loop ends with Y = 2, giving 5, and 15 =
  // 1 mod 7. Y is not kept below n, hence the reduction that follows.
  if (!bn_sub(Y, n, Y)) goto done;
  if ((Y->neg || BN_ucmp(Y, n) >= 0) && !bn_nnmod(Y, Y, n, pool)) goto done;
  if (bn_copy_value(out, Y) == nullptr) goto done;
  ret = 1;
done:
  bn_ctx_close_frame(pool);
  return ret;
}

// Keeps u = A * a - B * n and v = D * n - C * a through a fixed number of rounds, with A and C
// below n and B and D at most a.
int bn_mod_inverse_secret(BigNum *r, int *out_no_inverse, const BigNum *a, const BigNum *n,
                          BnScratchPool *pool) {
  *out_no_inverse = 0;
  // The refusals are public; the values stay secret.
  if (a->neg || constant_time_declassify_int(BN_ucmp(a, n) >= 0)) {
    OZM_PUT_ERROR(BN, OZM_BN_R_INPUT_NOT_REDUCED);
    return 0;
  }
  // Zero must leave here: with u = 0, v would never reach zero in the loop. Modulo 1 its inverse
  // is 0.
  if (constant_time_declassify_int(BN_is_zero(a))) {
    if (bn_abs_is_word(n, 1)) {
      bn_set_zero(r);
      return 1;
    }
    *out_no_inverse = 1;
    OZM_PUT_ERROR(BN, OZM_BN_R_NO_INVERSE);
    return 0;
  }
  if (constant_time_declassify_int(!BN_is_odd(a) & !BN_is_odd(n))) {
    *out_no_inverse = 1;
    OZM_PUT_ERROR(BN, OZM_BN_R_NO_INVERSE);
    return 0;
  }
  size_t nw = static_cast<size_t>(n->width);
  size_t aw = static_cast<size_t>(a->width) < nw ? static_cast<size_t>(a->width) : nw;
  int ret = 0;
  bn_ctx_open_frame(pool);
  BigNum *u = bn_ctx_take(pool);
  BigNum *v = bn_ctx_take(pool);
  BigNum *A = bn_ctx_take(pool);
  BigNum *B = bn_ctx_take(pool);
  BigNum *C = bn_ctx_take(pool);
  BigNum *D = bn_ctx_take(pool);
  BigNum *tmp = bn_ctx_take(pool);
  BigNum *tmp2 = bn_ctx_take(pool);
  if (tmp2 == nullptr || bn_copy_value(u, a) == nullptr || bn_copy_value(v, n) == nullptr ||
      !bn_set_one(A) || !bn_set_one(D) || !bn_resize_words(u, nw) || !bn_resize_words(v, nw) ||
      !bn_resize_words(A, nw) || !bn_resize_words(C, nw) || !bn_resize_words(B, aw) ||
      !bn_resize_words(D, aw) || !bn_resize_words(tmp, nw) || !bn_resize_words(tmp2, nw)) {
    goto done;
  }
  v->neg = 0;
  {
    // Each round halves u or v, so by the end v is zero and u is the gcd. On a tie v is the one
    // reduced, so u never becomes zero.
    uint64_t iters = 64 * static_cast<uint64_t>(aw) + 64 * static_cast<uint64_t>(nw);
    const BN_ULONG *ad = a->d, *nd = n->d;
    for (uint64_t i = 0; i < iters; i++) {
      BN_ULONG both_odd = bn_word_is_odd_mask(u->d[0]) & bn_word_is_odd_mask(v->d[0]);
      BN_ULONG v_less = 0 - bn_sub_words(tmp->d, v->d, u->d, nw);
      bn_select_words(v->d, both_odd & ~v_less, tmp->d, v->d, nw);
      bn_sub_words(tmp->d, u->d, v->d, nw);
      bn_select_words(u->d, both_odd & v_less, tmp->d, u->d, nw);

      BN_ULONG c = bn_add_words(tmp->d, A->d, C->d, nw);
      BN_ULONG d = bn_sub_words(tmp2->d, tmp->d, nd, nw);
      // c - d is all ones only for carry 0 and borrow 1, when A + C is already below n and is
      // kept; otherwise n is taken off once.
      bn_select_words(tmp->d, c - d, tmp->d, tmp2->d, nw);
      bn_select_words(A->d, both_odd & v_less, tmp->d, A->d, nw);
      bn_select_words(C->d, both_odd & ~v_less, tmp->d, C->d, nw);

      c = bn_add_words(tmp->d, B->d, D->d, aw);
      d = bn_sub_words(tmp2->d, tmp->d, ad, aw);
      bn_select_words(tmp->d, c - d, tmp->d, tmp2->d, aw);
      bn_select_words(B->d, both_odd & v_less, tmp->d, B->d, aw);
      bn_select_words(D->d, both_odd & ~v_less, tmp->d, D->d, aw);

      BN_ULONG u_even = ~bn_word_is_odd_mask(u->d[0]);
      BN_ULONG v_even = ~bn_word_is_odd_mask(v->d[0]);
      BN_CHECK(constant_time_declassify_int(static_cast<int>((u_even != v_even))));

      BN_ULONG ab_odd = bn_word_is_odd_mask(A->d[0]) | bn_word_is_odd_mask(B->d[0]);
      // Adding n to A and a to B leaves u unchanged and makes both even. With a = 3, n = 7, u = 2,
      // the pair (3, 1) becomes (10, 4), then (5, 2), and 5 * 3 - 2 * 7 = 1.
      BN_ULONG c1 = words_maybe_add(A->d, u_even & ab_odd, nd, tmp->d, nw);
      BN_ULONG c2 = words_maybe_add(B->d, u_even & ab_odd, ad, tmp->d, aw);
      words_rshift1_masked(u->d, u_even, tmp->d, nw);
      words_maybe_rshift1_carry(A->d, c1, u_even, tmp->d, nw);
      words_maybe_rshift1_carry(B->d, c2, u_even, tmp->d, aw);

      BN_ULONG cd_odd = bn_word_is_odd_mask(C->d[0]) | bn_word_is_odd_mask(D->d[0]);
      c1 = words_maybe_add(C->d, v_even & cd_odd, nd, tmp->d, nw);
      c2 = words_maybe_add(D->d, v_even & cd_odd, ad, tmp->d, aw);
      words_rshift1_masked(v->d, v_even, tmp->d, nw);
      words_maybe_rshift1_carry(C->d, c1, v_even, tmp->d, nw);
      words_maybe_rshift1_carry(D->d, c2, v_even, tmp->d, aw);
    }
    BN_CHECK(constant_time_declassify_int(BN_is_zero(v)));
    if (!constant_time_declassify_int(bn_is_one(u))) {
      *out_no_inverse = 1;
      OZM_PUT_ERROR(BN, OZM_BN_R_NO_INVERSE);
      goto done;
    }
    if (bn_copy_value(r, A) == nullptr) goto done;
  }
  ret = 1;
done:
  bn_ctx_close_frame(pool);
  return ret;
}

// Returns out, or a new number the caller owns if out is null. On failure only that new number is
// released, and null does not tell a missing inverse from other errors.
BigNum *bn_mod_inverse(BigNum *out, const BigNum *a, const BigNum *n, BnScratchPool *pool) {
  BigNum *fresh = nullptr;
  if (out == nullptr) {
    out = fresh = bn_alloc();
    if (out == nullptr) return nullptr;
  }
  BigNum *reduced = nullptr;
  const BigNum *base = a;
  int ok = 0, no_inverse;
  if (a->neg || BN_ucmp(a, n) >= 0) {
    reduced = bn_alloc();
    if (reduced == nullptr || !bn_nnmod(reduced, a, n, pool)) goto done;
    base = reduced;
  }
  ok = BN_is_odd(n) ? bn_mod_inverse_odd(out, &no_inverse, base, n, pool)
                    : bn_mod_inverse_secret(out, &no_inverse, base, n, pool);
done:
  bn_release(reduced);
  if (!ok) {
    bn_release(fresh);
    return nullptr;
  }
  return out;
}

// For prime p, a^(p-2) inverts a nonzero a: 3^5 = 243 = 5 mod 7. That p is prime is a
// precondition, not tested here.
int bn_mod_inverse_prime(BigNum *r, const BigNum *a, const BigNum *p, BnScratchPool *pool,
                         const MontgomeryContext *mont) {
  bn_ctx_open_frame(pool);
  BigNum *e = bn_ctx_take(pool);
  int ok = e != nullptr && bn_copy_value(e, p) != nullptr && bn_sub_word(e, 2) &&
           bn_mod_exp_mont(r, a, e, p, pool, mont);
  bn_ctx_close_frame(pool);
  return ok;
}

int bn_mod_inverse_prime_secret(BigNum *r, const BigNum *a, const BigNum *p, BnScratchPool *pool,
                                const MontgomeryContext *mont) {
  bn_ctx_open_frame(pool);
  BigNum *e = bn_ctx_take(pool);
  int ok = e != nullptr && bn_copy_value(e, p) != nullptr && bn_sub_word(e, 2) &&
           bn_mod_exp_mont_secret(r, a, e, p, pool, mont);
  bn_ctx_close_frame(pool);
  return ok;
}

}  // namespace ozm_lc

namespace ozm_lc {

// With b the blind and R the radix, r goes from b * a / R to R / (b * a) to 1 / a. The inversion
// may run in place because bn_mod_inverse_odd copies its input before writing.
int bn_mod_inverse_blinded(BigNum *r, int *out_no_inverse, const BigNum *a,
                           const MontgomeryContext *mont, BnScratchPool *pool) {
  *out_no_inverse = 0;
  if (a->neg || constant_time_declassify_int(BN_ucmp(a, &mont->N) >= 0)) {
    OZM_PUT_ERROR(BN, OZM_BN_R_INPUT_NOT_REDUCED);
    return 0;
  }
  BigNum blind;
  bn_init_record(&blind);
  // b * a / R is independent of a, so the variable-time inverse may see it;
  // the second product by b cancels both b and the radix.
  int ok = bn_rand_range_min(&blind, 1, &mont->N) && bn_mont_mul_checked(r, &blind, a, mont, pool);
  if (ok) bn_noop_hint_const(r);
  ok = ok && bn_mod_inverse_odd(r, out_no_inverse, r, &mont->N, pool) &&
       bn_mont_mul_checked(r, &blind, r, mont, pool);
  if (ok) bn_noop_hint(r);
  bn_release_secret(&blind);
  return ok;
}

}  // namespace ozm_lc
