// The Jacobi symbol and the integer square root of a perfect square. Public
// values only.

#include "fipsmodule/bn/internal.h"

namespace ozm_lc {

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
      if (BN_is_zero(A)) {
        ret = bn_is_one(B) ? result : 0;
        goto done;
      }
      int i = 0;
      while (!BN_is_bit_set(A, i)) i++;
      if (!bn_rshift(A, A, i)) goto done;
      if (i & 1) result *= kTab[B->d[0] & 7];
      BN_ULONG a_low = A->neg ? ~A->d[0] : A->d[0];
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
    if (!first && BN_cmp(delta, last_delta) >= 0) break;
    BigNum *t = last_delta;
    last_delta = delta;
    delta = t;
  }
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
