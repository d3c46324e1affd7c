// The Jacobi symbol and the integer square root of a perfect square. Public
// values only.

#include "fipsmodule/bn/internal.h"

namespace ozm_lc {

// Computes the Jacobi symbol (a/b) as 1, -1 or 0 by stripping twos from A, then reducing and
// swapping by reciprocity. b must be odd and not negative, while a may be negative. An error gives
// -2, so callers have to test for r < -1 before reading the symbol.
int bn_jacobi(const BigNum *a, const BigNum *b, BnScratchPool *pool) {
  // (-1)^((b^2 - 1) / 8) for odd b, by b mod 8.
  static const int kTab[8] = {0, 1, 0, -1, 0, -1, 0, 1};
  if (!BN_is_odd(b)) {
    OZM_PUT_ERROR(BN, OZM_BN_R_CALLED_WITH_EVEN_MODULUS);
    return -2;
  }
  if (b->neg) {
    OZM_PUT_ERROR(BN, OZM_BN_R_NEGATIVE_NUMBER);
    return -2;
  }
  int ret = -2;
  bn_ctx_open_frame(pool);
  BigNum *A = bn_ctx_take(pool);
  BigNum *B = bn_ctx_take(pool);
  if (B == nullptr || bn_copy_value(A, a) == nullptr || bn_copy_value(B, b) == nullptr) goto done;
  {
    int result = 1;
    for (;;) {
      // Once A is zero, B holds gcd(a, b): 1 yields the accumulated sign, and a larger gcd makes
      // the symbol 0.
      if (BN_is_zero(A)) {
        ret = bn_is_one(B) ? result : 0;
        goto done;
      }
      int i = 0;
      while (!BN_is_bit_set(A, i)) i++;
      if (!bn_rshift(A, A, i)) goto done;
      // Each factor of two contributes (2/B), so only an odd count matters. For a = 2, b = 3: i =
      // 1, kTab[3] = -1, result -1.
      if (i & 1) result *= kTab[B->d[0] & 7];
      // A can be negative in the first round only. A is odd here, so bit 1 of ~A equals bit 1 of
      // -A.
      BN_ULONG a_low = A->neg ? ~A->d[0] : A->d[0];
      // Reciprocity flips the sign when both odd numbers are 3 mod 4, which means bit 1 is set in
      // both.
      if (a_low & B->d[0] & 2) result = -result;
      if (!bn_nnmod(B, B, A, pool)) goto done;
      BigNum *t = A;
      A = B;
      B = t;
      B->neg = 0;
    }
  }
done:
  bn_ctx_close_frame(pool);
  return ret;
}

// Newton's iteration on a, then an exact check of the square. For a = 36 the start is 2^(6/2) = 8,
// the next estimate is (36/8 + 8)/2 = 6, and a repeat of delta 0 stops the loop. When r is not a,
// a failure can leave an intermediate estimate in r.
int bn_isqrt(BigNum *r, const BigNum *a, BnScratchPool *pool) {
  if (a->neg) {
    OZM_PUT_ERROR(BN, OZM_BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  if (BN_is_zero(a)) {
    bn_set_zero(r);
    return 1;
  }
  int ret = 0;
  bn_ctx_open_frame(pool);
  // a is read in every round, so an aliased r gets a scratch estimate and is written at the end.
  BigNum *estimate = r == a ? bn_ctx_take(pool) : r;
  BigNum *tmp = bn_ctx_take(pool);
  BigNum *last_delta = bn_ctx_take(pool);
  BigNum *delta = bn_ctx_take(pool);
  if (estimate == nullptr || delta == nullptr) {
    OZM_PUT_ERROR(BN, OZM_ERR_LIB_BN);
    goto done;
  }
  bn_set_zero(estimate);
  if (!bn_set_bit(estimate, static_cast<int>(BN_num_bits(a) / 2))) {
    OZM_PUT_ERROR(BN, OZM_ERR_LIB_BN);
    goto done;
  }
  for (bool first = true;; first = false) {
    if (!bn_div(tmp, nullptr, a, estimate, pool) || !bn_add(tmp, tmp, estimate) ||
        !bn_rshift1(estimate, tmp) || !bn_sqr(tmp, estimate, pool) || !bn_sub(delta, a, tmp)) {
      OZM_PUT_ERROR(BN, OZM_ERR_LIB_BN);
      goto done;
    }
    delta->neg = 0;
    // |a - estimate^2| must shrink each round; the first one that does not ends the loop. The
    // first round has no earlier delta to compare with.
    if (!first && BN_cmp(delta, last_delta) >= 0) break;
    BigNum *t = last_delta;
    last_delta = delta;
    delta = t;
  }
  // tmp still holds the square of the final estimate.
  if (BN_ucmp(tmp, a) != 0) {
    OZM_PUT_ERROR(BN, OZM_BN_R_NOT_A_SQUARE);
    goto done;
  }
  if (estimate != r && bn_copy_value(r, estimate) == nullptr) goto done;
  ret = 1;
done:
  bn_ctx_close_frame(pool);
  return ret;
}

}  // namespace ozm_lc

namespace ozm_lc {

// Finds x with x^2 = a mod p, choosing the method by how many twos divide p - 1. The result goes
// into in, or into a new number the caller owns when in is null.
BigNum *bn_mod_sqrt(BigNum *in, const BigNum *a, const BigNum *p, BnScratchPool *pool) {
  BigNum *ret = in;
  if (!BN_is_odd(p) || bn_abs_is_word(p, 1)) {
    // Modulo 2 every number is its own root, so the answer is the low bit of a.
    if (bn_abs_is_word(p, 2)) {
      if (ret == nullptr) ret = bn_alloc();
      if (ret == nullptr || !bn_set_word(ret, BN_is_bit_set(a, 0))) {
        if (ret != in) bn_release(ret);
        return nullptr;
      }
      return ret;
    }
    OZM_PUT_ERROR(BN, OZM_BN_R_P_IS_NOT_PRIME);
    return nullptr;
  }
  // 0 and 1 are their own roots; this returns before the pool frame opens.
  if (BN_is_zero(a) || bn_is_one(a)) {
    if (ret == nullptr) ret = bn_alloc();
    if (ret == nullptr || !bn_set_word(ret, bn_is_one(a))) {
      if (ret != in) bn_release(ret);
      return nullptr;
    }
    return ret;
  }
  bool ok = false;
  bn_ctx_open_frame(pool);
  BigNum *A = bn_ctx_take(pool);
  BigNum *b = bn_ctx_take(pool);
  BigNum *q = bn_ctx_take(pool);
  BigNum *t = bn_ctx_take(pool);
  BigNum *x = bn_ctx_take(pool);
  BigNum *y = bn_ctx_take(pool);
  if (y == nullptr) goto end;
  if (ret == nullptr) ret = bn_alloc();
  if (ret == nullptr || !bn_nnmod(A, a, p, pool)) goto end;
  {
    // e ends as the number of twos in |p| - 1: for p = 17, bit 4 is the next one set, so e = 4.
    int e = 1;
    while (!BN_is_bit_set(p, e)) e++;
    if (e == 1) {
      // p = 3 mod 4: A^((p + 1) / 4).
      if (!bn_rshift(q, p, 2)) goto end;
      // p may be negative, and the exponent must not be.
      q->neg = 0;
      if (!bn_add_word(q, 1) || !bn_mod_exp_mont(ret, A, q, p, pool, nullptr)) goto end;
    } else if (e == 2) {
      // p = 5 mod 8, Atkin's method.
      if (!bn_mod_lshift1_reduced_ctx(t, A, p, pool) || !bn_rshift(q, p, 3)) goto end;
      q->neg = 0;
      if (!bn_mod_exp_mont(b, t, q, p, pool, nullptr) || !bn_mod_sqr(y, b, p, pool) ||
          !bn_mod_mul(t, t, y, p, pool) || !bn_sub_word(t, 1) || !bn_mod_mul(x, A, b, p, pool) ||
          !bn_mod_mul(x, x, t, p, pool) || bn_copy_value(ret, x) == nullptr) {
        goto end;
      }
    } else {
      // Tonelli-Shanks: first a non-residue y.
      if (bn_copy_value(q, p) == nullptr) goto end;
      q->neg = 0;
      int i = 2;
      for (;;) {
        if (i < 22) {
          if (!bn_set_word(y, static_cast<BN_ULONG>(i))) goto end;
        } else {
          if (!bn_rand_bits(y, static_cast<int>(BN_num_bits(p)), RAND_TOP_ONE, RAND_BOTTOM_ANY)) {
            goto end;
          }
          // y has as many bits as p, so it is below 2|p| and one subtraction reduces it.
          if (BN_ucmp(y, p) >= 0 && !(p->neg ? bn_add : bn_sub)(y, y, p)) goto end;
          if (BN_is_zero(y) && !bn_set_word(y, static_cast<BN_ULONG>(i))) goto end;
        }
        int r = bn_jacobi(y, q, pool);
        if (r < -1) goto end;
        if (r == 0) {
          OZM_PUT_ERROR(BN, OZM_BN_R_P_IS_NOT_PRIME);
          goto end;
        }
        if (r == -1) break;
        if (++i >= 82) {
          OZM_PUT_ERROR(BN, OZM_BN_R_TOO_MANY_ITERATIONS);
          goto end;
        }
      }
      // q becomes the odd part of |p| - 1. For prime p, y then has order exactly 2^e, so a y of 1
      // rules p out as a prime.
      if (!bn_rshift(q, q, e) || !bn_mod_exp_mont(y, y, q, p, pool, nullptr)) goto end;
      if (bn_is_one(y)) {
        OZM_PUT_ERROR(BN, OZM_BN_R_P_IS_NOT_PRIME);
        goto end;
      }
      if (!bn_rshift1(t, q)) goto end;
      // Here t = (q - 1)/2 is zero when |p| = 2^e + 1, and x = A^0 is set directly.
      if (BN_is_zero(t)) {
        if (!bn_nnmod(t, A, p, pool)) goto end;
        if (BN_is_zero(t)) {
          bn_set_zero(ret);
          ok = true;
          goto end;
        }
        if (!bn_set_one(x)) goto end;
      } else {
        if (!bn_mod_exp_mont(x, A, t, p, pool, nullptr)) goto end;
        if (BN_is_zero(x)) {
          bn_set_zero(ret);
          ok = true;
          goto end;
        }
      }
      // This leaves b = A^q and x = A^((q + 1)/2); b must be computed before x is overwritten.
      if (!bn_mod_sqr(b, x, p, pool) || !bn_mod_mul(b, b, A, p, pool) ||
          !bn_mod_mul(x, x, A, p, pool)) {
        goto end;
      }
      // Each pass keeps x^2 = A*b mod p, so b = 1 makes x the root. For p = 17, A = 2: y = 3 and b
      // = x = 2; b^8 = 1 gives k = 3, then t = 3, x = 6, b = 1, and 36 = 2 mod 17.
      for (;;) {
        if (bn_is_one(b)) {
          if (bn_copy_value(ret, x) == nullptr) goto end;
          break;
        }
        int k = 1;
        if (!bn_mod_sqr(t, b, p, pool)) goto end;
        while (!bn_is_one(t)) {
          k++;
          if (k == e) {
            OZM_PUT_ERROR(BN, OZM_BN_R_NOT_A_SQUARE);
            goto end;
          }
          if (!bn_mod_mul(t, t, t, p, pool)) goto end;
        }
        BN_CHECK(k < e);
        if (bn_copy_value(t, y) == nullptr) goto end;
        for (int j = e - k - 1; j > 0; j--) {
          if (!bn_mod_sqr(t, t, p, pool)) goto end;
        }
        if (!bn_mod_mul(y, t, t, p, pool) || !bn_mod_mul(x, x, t, p, pool) ||
            !bn_mod_mul(b, b, y, p, pool)) {
          goto end;
        }
        e = k;
      }
    }
    // Wrong when a is no square or p no prime.
    if (!bn_mod_sqr(x, ret, p, pool)) goto end;
    if (BN_cmp(x, A) != 0) {
      OZM_PUT_ERROR(BN, OZM_BN_R_NOT_A_SQUARE);
      goto end;
    }
    ok = true;
  }
end:
  if (!ok) {
    // A number passed in stays the caller's, so just the one allocated here is released.
    if (ret != in) bn_release_secret(ret);
    ret = nullptr;
  }
  bn_ctx_close_frame(pool);
  return ret;
}

}  // namespace ozm_lc
