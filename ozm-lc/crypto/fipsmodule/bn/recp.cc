// Division by a precomputed reciprocal and the even-modulus exponentiation
// built on it. Variable time: public values only.

#include "fipsmodule/bn/internal.h"

namespace ozm_lc {

// Must run before the first bn_recp_ctx_set or bn_recp_ctx_clear, as both work on the two numbers
// prepared here.
void bn_recp_ctx_init(BnReciprocalCtx *recp) {
  bn_init_record(&recp->divisor);
  bn_init_record(&recp->reciprocal);
  recp->divisor_bits = 0;
  recp->reciprocal_bits = 0;
}

void bn_recp_ctx_clear(BnReciprocalCtx *recp) {
  if (recp == nullptr) return;
  bn_release(&recp->divisor);
  bn_release(&recp->reciprocal);
}

// Stores a copy of the divisor and leaves the reciprocal to the first division, which knows the
// precision it needs. Resetting reciprocal_bits to 0 keeps an old divisor's reciprocal from being
// reused.
int bn_recp_ctx_set(BnReciprocalCtx *recp, const BigNum *d, BnScratchPool *) {
  if (bn_copy_value(&recp->divisor, d) == nullptr) return 0;
  bn_set_zero(&recp->reciprocal);
  recp->divisor_bits = static_cast<int>(BN_num_bits(d));
  recp->reciprocal_bits = 0;
  return 1;
}

// Computes 2^len / m rounded down and returns len, or -1 on failure, so the result can go straight
// into reciprocal_bits.
int bn_div_recp_step(BigNum *r, const BigNum *m, int len, BnScratchPool *pool) {
  int ret = -1;
  bn_ctx_open_frame(pool);
  BigNum *t = bn_ctx_take(pool);
  if (t != nullptr && bn_set_bit(t, len) && bn_div(r, nullptr, t, m, pool)) ret = len;
  bn_ctx_close_frame(pool);
  return ret;
}

// Estimates the quotient with one multiplication by the reciprocal and then corrects it. For 45 /
// 7, k = 3, i = 6 and the reciprocal is 64 / 7 = 9; the estimate is (5 * 9) >> 3 = 5 with
// remainder 10, and one subtraction gives 6 and 3.
int bn_div_recp(BigNum *dv, BigNum *rem, const BigNum *m, BnReciprocalCtx *recp,
                BnScratchPool *pool) {
  int ret = 0;
  bn_ctx_open_frame(pool);
  BigNum *a = bn_ctx_take(pool);
  BigNum *b = bn_ctx_take(pool);
  BigNum *d = dv != nullptr ? dv : bn_ctx_take(pool);
  BigNum *r = rem != nullptr ? rem : bn_ctx_take(pool);
  if (a == nullptr || b == nullptr || d == nullptr || r == nullptr) goto done;
  if (BN_ucmp(m, &recp->divisor) < 0) {
    bn_set_zero(d);
    if (bn_copy_value(r, m) == nullptr) goto done;
    ret = 1;
    goto done;
  }
  {
    int k = recp->divisor_bits;
    int i = static_cast<int>(BN_num_bits(m));
    // With a precision of at least 2k bits, every product of two reduced values uses the same i,
    // so the reciprocal is computed just once in a long exponentiation.
    if (i < 2 * k) i = 2 * k;
    if (i != recp->reciprocal_bits) {
      recp->reciprocal_bits = bn_div_recp_step(&recp->reciprocal, &recp->divisor, i, pool);
    }
    if (recp->reciprocal_bits == -1) goto done;
    // Saved first because rem may be the same number as m, and its sign is cleared below.
    int m_neg = m->neg;
    if (!bn_rshift(a, m, k) || !bn_mul(b, a, &recp->reciprocal, pool) || !bn_rshift(d, b, i - k)) {
      goto done;
    }
    d->neg = 0;
    if (!bn_mul(b, &recp->divisor, d, pool) || !bn_sub_magnitudes(r, m, b)) goto done;
    r->neg = 0;
    for (int j = 0; BN_ucmp(r, &recp->divisor) >= 0; j++) {
      // Rounding down can leave the estimate slightly low. Three subtractions are allowed; needing
      // a fourth means the reciprocal does not match the divisor.
      if (j > 2) {
        OZM_PUT_ERROR(BN, OZM_BN_R_BAD_RECIPROCAL);
        goto done;
      }
      if (!bn_sub_magnitudes(r, r, &recp->divisor) || !bn_add_word(d, 1)) goto done;
    }
    bn_set_negative(r, m_neg);
    bn_set_negative(d, m_neg ^ recp->divisor.neg);
  }
  ret = 1;
done:
  bn_ctx_close_frame(pool);
  return ret;
}

// A null y skips the multiplication and just reduces x. Passing the same pointer twice selects
// squaring.
int bn_mod_mul_recp(BigNum *r, const BigNum *x, const BigNum *y, BnReciprocalCtx *recp,
                    BnScratchPool *pool) {
  bn_ctx_open_frame(pool);
  const BigNum *a = x;
  int ok = 1;
  if (y != nullptr) {
    BigNum *t = bn_ctx_take(pool);
    ok = t != nullptr && (x == y ? bn_sqr(t, x, pool) : bn_mul(t, x, y, pool));
    a = t;
  }
  ok = ok && bn_div_recp(nullptr, r, a, recp, pool);
  bn_ctx_close_frame(pool);
  return ok;
}

// Sliding-window exponentiation. r must not be the same number as p, whose bits are still read
// after r has been set to 1.
int bn_mod_exp_recp(BigNum *r, const BigNum *a, const BigNum *p, const BigNum *m,
                    BnScratchPool *pool) {
  int bits = static_cast<int>(BN_num_bits(p));
  if (bits == 0) return bn_set_one(r);
  int ret = 0;
  BnReciprocalCtx recp;
  bn_recp_ctx_init(&recp);
  bn_ctx_open_frame(pool);
  BigNum *aa = bn_ctx_take(pool);
  BigNum *val[32];
  val[0] = bn_ctx_take(pool);
  BigNum *abs_m = nullptr;
  if (aa == nullptr || val[0] == nullptr) goto done;
  // The reciprocal is built from a positive copy of the modulus, so the caller's m stays
  // untouched.
  if (m->neg) {
    abs_m = bn_ctx_take(pool);
    if (abs_m == nullptr || bn_copy_value(abs_m, m) == nullptr) goto done;
    abs_m->neg = 0;
  }
  if (!bn_recp_ctx_set(&recp, abs_m != nullptr ? abs_m : m, pool) ||
      !bn_nnmod(val[0], a, m, pool)) {
    goto done;
  }
  if (BN_is_zero(val[0])) {
    bn_set_zero(r);
    ret = 1;
    goto done;
  }
  {
    int window = bn_exp_window_bits(bits);
    if (window > 1) {
      if (!bn_mod_mul_recp(aa, val[0], val[0], &recp, pool)) goto done;
      // val[i] holds a^(2i + 1), each entry being the one before times a squared. The 32 slots are
      // enough for windows of up to 6 bits.
      for (int i = 1; i < 1 << (window - 1); i++) {
        val[i] = bn_ctx_take(pool);
        if (val[i] == nullptr || !bn_mod_mul_recp(val[i], val[i - 1], aa, &recp, pool)) goto done;
      }
    }
    if (!bn_set_one(r)) goto done;
    bool start = true;
    int wstart = bits - 1;
    for (;;) {
      if (!BN_is_bit_set(p, wstart)) {
        if (!start && !bn_mod_mul_recp(r, r, r, &recp, pool)) goto done;
        if (wstart == 0) break;
        wstart--;
        continue;
      }
      int wvalue = 1, wsize = 0;
      // Extends the window to its last set bit, so wvalue is odd and wvalue >> 1 finds its table
      // entry. With a 3-bit window, p = 13 (1101) first takes 11 for a^3, then squares to a^6 and
      // a^12 and multiplies by a.
      for (int i = 1; i < window && wstart - i >= 0; i++) {
        if (BN_is_bit_set(p, wstart - i)) {
          wvalue <<= (i - wsize);
          wvalue |= 1;
          wsize = i;
        }
      }
      // Until the first window is used r is 1, and squaring it would be wasted work.
      if (!start) {
        for (int i = 0; i < wsize + 1; i++) {
          if (!bn_mod_mul_recp(r, r, r, &recp, pool)) goto done;
        }
      }
      if (!bn_mod_mul_recp(r, r, val[wvalue >> 1], &recp, pool)) goto done;
      start = false;
      wstart -= wsize + 1;
      if (wstart < 0) break;
    }
  }
  ret = 1;
done:
  bn_ctx_close_frame(pool);
  bn_recp_ctx_clear(&recp);
  return ret;
}

}  // namespace ozm_lc
