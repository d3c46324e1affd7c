// Division: variable-time long division for public values, bit-serial
// division in time set by widths for secret ones, word division, reduction
// by powers of two and the reduce-once steps of fixed-width arithmetic.

#include "fipsmodule/bn/internal.h"

namespace ozm_lc {

// Divides numbers held as 64-bit words, by several routes. bn_div is schoolbook long division that
// guesses each quotient word with bn_div_words and then corrects it, and bn_nnmod adjusts its
// remainder. bn_div_secret instead brings down one bit at a time and subtracts with
// bn_words_reduce_once_inplace, so its rounds follow the widths and divisor_min_bits, not the
// values. Single-word divisors go through bn_div_word or half-word steps, and powers of two need
// only masking. Both long divisions take scratch numbers from the caller's pool, inside a frame
// closed on the shared exit path.
BN_ULONG bn_div_double_word(BN_ULONG h, BN_ULONG l, BN_ULONG d) {
  if (d == 0) return ~static_cast<BN_ULONG>(0);
  unsigned L = bn_word_bit_length(d);
  BN_CHECK(L == 64 || h <= (static_cast<BN_ULONG>(1) << L));
  unsigned s = 64 - L;
  if (h >= d) h -= d;
  // Scaling both sides leaves the quotient as it is, and a divisor with its top bit set keeps the
  // guesses below close. A zero s must skip this, since a shift by 64 is undefined.
  if (s) {
    d <<= s;
    h = (h << s) | (l >> (64 - s));
    l <<= s;
  }
  BN_ULONG dh = d >> 32, dl = d & 0xffffffff;
  BN_ULONG ret = 0;
  for (int round = 0; round < 2; round++) {
    // Each round yields 32 quotient bits. The guess uses only the upper half of d, and the inner
    // loop lowers it until the lower half fits too. Equal upper halves would give a guess wider
    // than 32 bits, hence the cap.
    BN_ULONG q = (h >> 32) == dh ? 0xffffffff : h / dh;
    BN_ULONG th = q * dh, tl = q * dl;
    for (;;) {
      BN_ULONG t = h - th;
      if ((t & 0xffffffff00000000ull) || tl <= ((t << 32) | (l >> 32))) break;
      q--;
      th -= dh;
      tl -= dl;
    }
    BN_ULONG t = tl >> 32;
    tl <<= 32;
    th += t;
    if (l < tl) th++;
    l -= tl;
    if (h < th) {
      h += d;
      q--;
    }
    h -= th;
    if (round == 0) {
      ret = q << 32;
      h = (h << 32) | (l >> 32);
      l = (l & 0xffffffff) << 32;
    } else {
      ret |= q;
    }
  }
  return ret;
}

BN_ULONG bn_div_words(BN_ULONG *quotient, BN_ULONG *rem, BN_ULONG h, BN_ULONG l, BN_ULONG d) {
  BN_ULONG q = bn_div_double_word(h, l, d);
  *quotient = q;
  *rem = l - d * q;
  return *rem;
}

// Puts carry:a minus m in r if that is not negative, else a, given that carry:a is below 2m. A
// carry of 1 and a borrow of 1 cancel to 0, which selects the difference; a borrow alone wraps to
// all ones, which selects a. The mask is returned. r must not be a, which is still needed for the
// select.
BN_ULONG bn_words_reduce_once(BN_ULONG *r, const BN_ULONG *a, BN_ULONG carry, const BN_ULONG *m,
                              size_t num) {
  BN_CHECK(r != a);
  carry -= bn_sub_words(r, a, m, num);
  BN_CHECK(constant_time_declassify_int(carry == 0 || carry == ~static_cast<BN_ULONG>(0)));
  bn_select_words(r, carry, a, r, num);
  return carry;
}

BN_ULONG bn_words_reduce_once_inplace(BN_ULONG *r, BN_ULONG carry, const BN_ULONG *m,
                                      BN_ULONG *scratch, size_t num) {
  // The difference goes to scratch so that r survives until the select.
  carry -= bn_sub_words(scratch, r, m, num);
  BN_CHECK(constant_time_declassify_int(carry == 0 || carry == ~static_cast<BN_ULONG>(0)));
  bn_select_words(r, carry, r, scratch, num);
  return carry;
}

int bn_div(BigNum *quotient, BigNum *rem, const BigNum *num, const BigNum *divisor,
           BnScratchPool *pool) {
  if (BN_is_zero(divisor)) {
    OZM_PUT_ERROR(BN, OZM_BN_R_DIV_BY_ZERO);
    return 0;
  }
  int ret = 0;
  int num_neg = num->neg, div_neg = divisor->neg;
  bn_ctx_open_frame(pool);
  BigNum *tmp = bn_ctx_take(pool);
  BigNum *snum = bn_ctx_take(pool);
  BigNum *sdiv = bn_ctx_take(pool);
  BigNum *res = quotient == nullptr ? bn_ctx_take(pool) : quotient;
  if (tmp == nullptr || snum == nullptr || sdiv == nullptr || res == nullptr) goto done;
  {
    // Moves the divisor's highest bit to the top of a word: 3 has two bits and shifts by 62. A
    // length that is a multiple of 64 shifts by a whole word, which does no harm as the numerator
    // moves with it.
    int shift = 64 - static_cast<int>(BN_num_bits(divisor) % 64);
    if (!bn_lshift(sdiv, divisor, shift)) goto done;
    sdiv->neg = 0;
    // The extra 64 bits add a zero word at the bottom that the window never covers; the final
    // shift of the remainder takes it off again.
    if (!bn_lshift(snum, num, shift + 64)) goto done;
    snum->neg = 0;
    int div_n = sdiv->width;
    // Both branches leave a zero word on top, so the first window starts below the divisor, and a
    // short numerator is widened until at least one step runs.
    if (snum->width <= div_n + 1) {
      if (!bn_resize_words(snum, static_cast<size_t>(div_n) + 2)) goto done;
    } else {
      if (!bn_resize_words(snum, static_cast<size_t>(snum->width) + 1)) goto done;
    }
    int num_n = snum->width;
    int steps = num_n - div_n - 1;
    res->neg = num_neg ^ div_neg;
    if (!bn_grow_words(res, static_cast<size_t>(num_n - div_n + 1))) goto done;
    res->width = steps;
    if (steps == 0) res->neg = 0;
    if (!bn_grow_words(tmp, static_cast<size_t>(div_n) + 1)) goto done;
    BN_ULONG d0 = sdiv->d[div_n - 1];
    BN_ULONG d1 = div_n == 1 ? 0 : sdiv->d[div_n - 2];
    BN_ULONG *wnum = snum->d + num_n - div_n - 1;  // lowest word of the window
    BN_ULONG *resp = res->d + steps;
    for (int i = 0; i < steps; i++, wnum--) {
      BN_ULONG *top = wnum + div_n;
      BN_ULONG u = top[0], v = top[-1];
      BN_ULONG q;
      // The quotient of u:v by d0 would not fit in a word here, so the largest word serves as the
      // guess.
      if (u == d0) {
        q = ~static_cast<BN_ULONG>(0);
      } else {
        BN_ULONG rm;
        bn_div_words(&q, &rm, u, v, d0);
        bn_dword t = static_cast<bn_dword>(d1) * q;
        // With a one-word divisor d1 is zero and the word below never matters.
        BN_ULONG below = div_n >= 2 ? top[-2] : 0;
        // Checks the guess against the divisor's second word as well, lowering q while d1 * q
        // exceeds rm:below. Once rm wraps, it is too large for the test to fail again, so the loop
        // stops.
        for (;;) {
          BN_ULONG th = static_cast<BN_ULONG>(t >> 64), tl = static_cast<BN_ULONG>(t);
          if (!(th > rm || (th == rm && tl > below))) break;
          q--;
          BN_ULONG old = rm;
          rm += d0;
          if (rm < old) break;
          t -= d1;
        }
      }
      tmp->d[div_n] = bn_mul_words(tmp->d, sdiv->d, static_cast<size_t>(div_n), q);
      // A borrow means the guess was still one too large. Adding the divisor back once repairs the
      // window, with the carry going into its top word.
      if (bn_sub_words(wnum, wnum, tmp->d, static_cast<size_t>(div_n) + 1)) {
        q--;
        if (bn_add_words(wnum, wnum, sdiv->d, static_cast<size_t>(div_n))) top[0]++;
      }
      *--resp = q;
    }
    bn_trim_width(snum);
    if (rem != nullptr) {
      if (!bn_rshift(rem, snum, shift + 64)) goto done;
      // The remainder takes the numerator's sign: -7 divided by 3 gives -2 and -1. A zero
      // remainder gets no sign.
      if (!BN_is_zero(rem)) rem->neg = num_neg;
    }
    bn_trim_width(res);
  }
  ret = 1;
done:
  bn_ctx_close_frame(pool);
  return ret;
}

int bn_nnmod(BigNum *r, const BigNum *a, const BigNum *m, BnScratchPool *pool) {
  if (!bn_div(nullptr, r, a, m, pool)) return 0;
  // |r| is below |m|, so one addition of |m| is enough: -7 modulo 3 leaves -1, then 2. m is read
  // after r was written, so they must be separate records.
  if (!r->neg) return 1;
  return m->neg ? bn_sub(r, r, m) : bn_add(r, r, m);
}

int bn_div_secret(BigNum *quotient, BigNum *rem, const BigNum *num, const BigNum *divisor,
                  unsigned divisor_min_bits, BnScratchPool *pool) {
  if (num->neg || divisor->neg) {
    OZM_PUT_ERROR(BN, OZM_BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  if (constant_time_declassify_int(BN_is_zero(divisor))) {
    OZM_PUT_ERROR(BN, OZM_BN_R_DIV_BY_ZERO);
    return 0;
  }
  int ret = 0;
  bn_ctx_open_frame(pool);
  BigNum *q = quotient;
  // The results grow while num and divisor are still being read, so an output that is also an
  // input is built in scratch and copied at the end.
  if (q == nullptr || q == num || q == divisor) q = bn_ctx_take(pool);
  BigNum *r = rem;
  if (r == nullptr || r == num || r == divisor) r = bn_ctx_take(pool);
  BigNum *t = bn_ctx_take(pool);
  if (q == nullptr || r == nullptr || t == nullptr ||
      !bn_grow_words(q, static_cast<size_t>(num->width)) ||
      !bn_grow_words(r, static_cast<size_t>(divisor->width)) ||
      !bn_grow_words(t, static_cast<size_t>(divisor->width))) {
    goto done;
  }
  {
    size_t nw = static_cast<size_t>(num->width), dw = static_cast<size_t>(divisor->width);
    for (size_t i = 0; i < nw; i++) q->d[i] = 0;
    for (size_t i = 0; i < dw; i++) r->d[i] = 0;
    q->width = num->width;
    q->neg = 0;
    r->width = divisor->width;
    r->neg = 0;
    BN_CHECK(constant_time_declassify_int(divisor_min_bits <= BN_num_bits(divisor)));
    size_t k = 0;
    if (divisor_min_bits > 0) {
      // A minimum of 1024 bits gives k = 15, since 960 bits are surely below the divisor; that
      // saves 15 * 64 rounds.
      k = (divisor_min_bits - 1) / 64;
      if (k > nw) k = nw;
    }
    // The top k words hold fewer bits than the divisor: they are the start
    // of the remainder and their quotient words stay zero.
    for (size_t i = 0; i < k; i++) r->d[i] = num->d[nw - k + i];
    for (size_t i = nw - k; i-- > 0;) {
      for (int bit = 63; bit >= 0; bit--) {
        // Doubling shifts the remainder left for the next bit. With r below the divisor, 2r + 1 is
        // below twice the divisor, so one conditional subtraction restores that bound.
        BN_ULONG carry = bn_add_words(r->d, r->d, r->d, dw);
        r->d[0] |= (num->d[i] >> bit) & 1;
        BN_ULONG kept = bn_words_reduce_once_inplace(r->d, carry, divisor->d, t->d, dw);
        // A zero mask means the divisor was subtracted, which is a quotient bit of 1.
        q->d[i] |= (~kept & 1) << bit;
      }
    }
    if (quotient != nullptr && bn_copy_value(quotient, q) == nullptr) goto done;
    if (rem != nullptr && bn_copy_value(rem, r) == nullptr) goto done;
  }
  ret = 1;
done:
  bn_ctx_close_frame(pool);
  return ret;
}

BN_ULONG bn_div_word(BigNum *a, BN_ULONG w) {
  // A true remainder is at most w - 1, so all ones can stand for failure.
  if (w == 0) return ~static_cast<BN_ULONG>(0);
  if (a->width == 0) return 0;
  unsigned s = 64 - bn_word_bit_length(w);
  w <<= s;
  if (!bn_lshift(a, a, static_cast<int>(s))) return ~static_cast<BN_ULONG>(0);
  BN_ULONG rem = 0;
  for (int i = a->width - 1; i >= 0; i--) {
    BN_ULONG q;
    // rem stays below w, so each quotient fits in one word and can replace the digit it came from.
    bn_div_words(&q, &rem, rem, a->d[i], w);
    a->d[i] = q;
  }
  bn_trim_width(a);
  // The remainder was scaled by 2^s along with the number and the divisor.
  return rem >> s;
}

BN_ULONG bn_mod_word(const BigNum *a, BN_ULONG w) {
  if (w == 0) return ~static_cast<BN_ULONG>(0);
  // rem is below w and so below 2^32, which lets it move up 32 bits without loss and take in half
  // a word at a time.
  if (w <= 0x100000000ull) {
    BN_ULONG rem = 0;
    for (int i = a->width - 1; i >= 0; i--) {
      rem = ((rem << 32) | (a->d[i] >> 32)) % w;
      rem = ((rem << 32) | (a->d[i] & 0xffffffff)) % w;
    }
    return rem;
  }
  // bn_div_word overwrites its number with the quotient, so it works on a copy.
  BigNum *copy = bn_clone(a);
  if (copy == nullptr) return ~static_cast<BN_ULONG>(0);
  BN_ULONG rem = bn_div_word(copy, w);
  bn_release(copy);
  return rem;
}

int bn_mod_pow2(BigNum *r, const BigNum *a, size_t e) {
  if (e == 0 || a->width == 0) {
    bn_set_zero(r);
    return 1;
  }
  size_t words = (e + 63) / 64;
  // A number with fewer words than that is already below 2^e in size.
  if (static_cast<size_t>(a->width) < words) return bn_copy_value(r, a) != nullptr;
  if (!bn_grow_words(r, words)) return 0;
  memmove(r->d, a->d, words * sizeof(BN_ULONG));
  if (e % 64 != 0) r->d[words - 1] &= (static_cast<BN_ULONG>(1) << (e % 64)) - 1;
  r->neg = a->neg;
  r->width = static_cast<int>(words);
  bn_trim_width(r);
  return 1;
}

int bn_nnmod_pow2(BigNum *r, const BigNum *a, size_t e) {
  if (!bn_mod_pow2(r, a, e)) return 0;
  if (BN_is_zero(r) || !r->neg) return 1;
  size_t words = (e + 63) / 64;
  if (!bn_grow_words(r, words)) return 0;
  for (size_t i = static_cast<size_t>(r->width); i < words; i++) r->d[i] = 0;
  r->width = static_cast<int>(words);
  r->neg = 0;
  // For a negative r this forms 2^e - |r| as the complement plus one. With a = -3 and e = 4, 3
  // becomes 12 under the mask and then 13. As r is nonzero, the final addition cannot reach 2^e.
  for (size_t i = 0; i < words; i++) r->d[i] = ~r->d[i];
  if (e % 64 != 0) r->d[words - 1] &= (static_cast<BN_ULONG>(1) << (e % 64)) - 1;
  bn_trim_width(r);
  return bn_add(r, r, bn_constant_one());
}

}  // namespace ozm_lc
