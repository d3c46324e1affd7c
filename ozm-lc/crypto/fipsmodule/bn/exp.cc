// Modular exponentiation: a sliding window for public exponents, a fixed
// 5-bit window over an interleaved power table for secret ones, and the
// fixed-array forms of the elliptic-curve code.

#include "fipsmodule/bn/internal.h"
#include "fipsmodule/bn/rsaz_avx2.h"
#include "fipsmodule/bn/mont_small.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

namespace {

// Raises numbers to powers, mostly modulo an odd number in Montgomery form, where x is held as x *
// R and each product divides one R out again. The modular routines for public exponents scan the
// exponent from the top and let its bits choose the products. bn_mod_exp_mont_secret instead walks
// the full stored width of the exponent in windows of fixed length, so leading zero bits cost as
// much as the rest. The outer routines prepare the base and modulus and hand over to these. A
// MontgomeryContext passed in stays the caller's; one built here is released before return.
constexpr size_t MOD_EXP_STORAGE_BYTES = 5568;

}  // namespace

// A window of w bits needs 2^(w - 1) odd powers prepared, which pays off only for longer
// exponents. The largest answer, 6, needs 32 entries, exactly the size of val in bn_mod_exp_mont,
// so a larger one would mean enlarging that array.
int bn_exp_window_bits(int bits) {
  if (bits > 671) return 6;
  if (bits > 239) return 5;
  if (bits > 79) return 4;
  if (bits > 23) return 3;
  return 1;
}

int bn_exp(BigNum *r, const BigNum *a, const BigNum *p, BnScratchPool *pool) {
  int ret = 0;
  bn_ctx_open_frame(pool);
  // p is read in each round, so a result that shares a record with an input is built in scratch.
  BigNum *rr = (r == a || r == p) ? bn_ctx_take(pool) : r;
  BigNum *v = bn_ctx_take(pool);
  if (rr == nullptr || v == nullptr || bn_copy_value(v, a) == nullptr) goto done;
  {
    int bits = static_cast<int>(BN_num_bits(p));
    if (BN_is_odd(p)) {
      if (bn_copy_value(rr, a) == nullptr) goto done;
    } else if (!bn_set_one(rr)) {
      goto done;
    }
    // At step i, v becomes a^(2^i) and is multiplied in if that bit is set: p = 5 starts from a,
    // passes over a^2 and takes a^4. The lowest bit was dealt with above.
    for (int i = 1; i < bits; i++) {
      if (!bn_sqr(v, v, pool)) goto done;
      if (BN_is_bit_set(p, i) && !bn_mul(rr, rr, v, pool)) goto done;
    }
    if (r != rr && bn_copy_value(r, rr) == nullptr) goto done;
  }
  ret = 1;
done:
  bn_ctx_close_frame(pool);
  return ret;
}

int bn_mod_exp_mont(BigNum *rr, const BigNum *a, const BigNum *p, const BigNum *m,
                    BnScratchPool *pool, const MontgomeryContext *mont) {
  if (!BN_is_odd(m)) {
    OZM_PUT_ERROR(BN, OZM_BN_R_CALLED_WITH_EVEN_MODULUS);
    return 0;
  }
  if (m->neg) {
    OZM_PUT_ERROR(BN, OZM_BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  if (a->neg || constant_time_declassify_int(BN_ucmp(a, m) >= 0)) {
    OZM_PUT_ERROR(BN, OZM_BN_R_INPUT_NOT_REDUCED);
    return 0;
  }
  int bits = static_cast<int>(BN_num_bits(p));
  if (bits == 0) {
    // Modulo 1 even a^0 is 0, so this modulus needs its own answer.
    if (bn_abs_is_word(m, 1)) {
      bn_set_zero(rr);
      return 1;
    }
    return bn_set_one(rr);
  }
  int ret = 0;
  MontgomeryContext *own = nullptr;
  bn_ctx_open_frame(pool);
  BigNum *r = bn_ctx_take(pool);
  BigNum *val[32];
  val[0] = bn_ctx_take(pool);
  if (r == nullptr || val[0] == nullptr) goto done;
  if (mont == nullptr) {
    own = bn_mont_ctx_for_modulus_secret(m, pool);
    if (own == nullptr) goto done;
    mont = own;
  }
  {
    int window = bn_exp_window_bits(bits);
    if (!bn_to_montgomery(val[0], a, mont, pool)) goto done;
    if (window > 1) {
      // d is a^2, so val[i] becomes a^(2i + 1). Even powers are not needed, because a window
      // always ends in a 1 bit.
      BigNum *d = bn_ctx_take(pool);
      if (d == nullptr || !bn_mont_mul_checked(d, val[0], val[0], mont, pool)) goto done;
      for (int i = 1; i < 1 << (window - 1); i++) {
        val[i] = bn_ctx_take(pool);
        if (val[i] == nullptr || !bn_mont_mul_checked(val[i], val[i - 1], d, mont, pool)) {
          goto done;
        }
      }
    }
    // When the last window is a lone 1 bit, its product takes a in plain
    // form, which leaves Montgomery form at once (public exponents like
    // 65537 end so).
    BigNum *plain = bn_ctx_take(pool);
    if (plain == nullptr || bn_copy_value(plain, a) == nullptr ||
        !bn_resize_words(plain, static_cast<size_t>(mont->N.width))) {
      goto done;
    }
    bool plain_result = false;
    bool r_is_one = true;
    // The highest bit is set, so the first pass takes a window and copies its table entry;
    // squaring starts only after that.
    int wstart = bits - 1;
    for (;;) {
      if (!BN_is_bit_set(p, wstart)) {
        if (!r_is_one && !bn_mont_mul_checked(r, r, r, mont, pool)) goto done;
        if (wstart == 0) break;
        wstart--;
        continue;
      }
      // Grows the window to the last 1 bit within reach and leaves trailing zeros to later passes.
      // Bits 1010 with a window of 4 give wvalue = 5 and wsize = 2: three squarings, then a
      // product with val[2], which is a^5.
      int wvalue = 1, wsize = 0;
      for (int i = 1; i < window && wstart - i >= 0; i++) {
        if (BN_is_bit_set(p, wstart - i)) {
          wvalue <<= (i - wsize);
          wvalue |= 1;
          wsize = i;
        }
      }
      if (!r_is_one) {
        for (int i = 0; i < wsize + 1; i++) {
          if (!bn_mont_mul_checked(r, r, r, mont, pool)) goto done;
        }
      }
      if (r_is_one) {
        if (bn_copy_value(r, val[wvalue >> 1]) == nullptr) goto done;
      } else if (wstart == wsize && wvalue == 1) {
        if (!bn_mont_mul_checked(r, r, plain, mont, pool)) goto done;
        plain_result = true;
      } else if (!bn_mont_mul_checked(r, r, val[wvalue >> 1], mont, pool)) {
        goto done;
      }
      r_is_one = false;
      if (wstart == wsize) break;
      wstart -= wsize + 1;
    }
    // The last product has already divided out the R, so a further conversion would spoil the
    // result.
    if (plain_result) {
      if (bn_copy_value(rr, r) == nullptr) goto done;
    } else if (!bn_from_montgomery(rr, r, mont, pool)) {
      goto done;
    }
  }
  ret = 1;
done:
  bn_mont_ctx_release(own);
  bn_ctx_close_frame(pool);
  return ret;
}

// Rows lie top words apart. bn_export_words fills a short value up with zeros, so each row is
// written in full.
int bn_exp_table_store(const BigNum *bn, int top, uint8_t *table, int index) {
  return bn_export_words(reinterpret_cast<BN_ULONG *>(table) + static_cast<size_t>(index) * top,
                         static_cast<size_t>(top), bn);
}

int bn_exp_table_gather(BigNum *bn, int top, const uint8_t *table, int index, int window) {
  if (!bn_grow_words(bn, static_cast<size_t>(top))) return 0;
  const BN_ULONG *t = reinterpret_cast<const BN_ULONG *>(table);
  for (int j = 0; j < top; j++) bn->d[j] = 0;
  for (int i = 0; i < 1 << window; i++) {
    // The mask is all ones for the wanted row and zero for the others. Each row is read whatever
    // the index, so memory access does not depend on it, and the barrier keeps the compiler from
    // turning the mask into a branch.
    BN_ULONG mask = value_barrier_w(constant_time_eq_int(i, index));
    for (int j = 0; j < top; j++) bn->d[j] |= mask & t[static_cast<size_t>(i) * top + j];
  }
  bn->width = top;
  return 1;
}

namespace {

// Bit |i| of the exponent's words; positions are public.
inline int exp_bit(const BigNum *p, int i) {
  return bn_words_bit_is_set(p->d, static_cast<size_t>(p->width), static_cast<size_t>(i));
}

}  // namespace

int bn_mod_exp_mont_secret(BigNum *rr, const BigNum *a, const BigNum *p, const BigNum *m,
                           BnScratchPool *pool, const MontgomeryContext *mont) {
  if (!constant_time_declassify_int(BN_is_odd(m))) {
    OZM_PUT_ERROR(BN, OZM_BN_R_CALLED_WITH_EVEN_MODULUS);
    return 0;
  }
  if (m->neg) {
    OZM_PUT_ERROR(BN, OZM_BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  if (a->neg || constant_time_declassify_int(BN_ucmp(a, m) >= 0)) {
    OZM_PUT_ERROR(BN, OZM_BN_R_INPUT_NOT_REDUCED);
    return 0;
  }
  // Counts the stored width, leading zeros included, so that the running time does not show the
  // true length of the exponent.
  int max_bits = 64 * p->width;
  if (max_bits == 0) {
    if (bn_abs_is_word(m, 1)) {
      bn_set_zero(rr);
      return 1;
    }
    return bn_set_one(rr);
  }
  int ret = 0;
  MontgomeryContext *own = nullptr;
  alignas(64) uint8_t storage[MOD_EXP_STORAGE_BYTES];
  uint8_t *heap = nullptr;
  BN_ULONG *powerbuf = nullptr;
  size_t powerbuf_len = 0;
  BigNum tmp, am;
  bn_init_record(&tmp);
  bn_init_record(&am);
  if (mont == nullptr) {
    own = bn_mont_ctx_for_modulus_secret(m, pool);
    if (own == nullptr) goto done;
    mont = own;
  }
  // The dedicated kernel is used only when base and exponent are both stored in exactly 16 words;
  // values stored narrower or wider take the general path.
  if (a->width == 16 && p->width == 16 && BN_num_bits(m) == 1024 && bn_rsaz_1024_usable()) {
    if (!bn_grow_words(rr, 16)) goto done;
    bn_rsaz_1024_mod_exp(rr->d, a->d, p->d, mont->N.d, mont->r_squared.d, mont->n0_inv[0], storage);
    rr->width = 16;
    rr->neg = 0;
    ret = 1;
    goto done;
  }
  {
    int top = mont->N.width;
    size_t utop = static_cast<size_t>(top);
    BN_CHECK(top <= BN_MONTGOMERY_MAX_WORDS);
    // The buffer has 35 rows of top words: 32 powers, tmp, am and a copy of the modulus. A 16-word
    // modulus needs 4480 bytes and stays on the stack, while 20 words need 5600 and go to the
    // heap.
    powerbuf_len = sizeof(BN_ULONG) * utop * (32 + 2) + sizeof(BN_ULONG) * utop;
    if (powerbuf_len <= sizeof(storage)) {
      powerbuf = reinterpret_cast<BN_ULONG *>(storage);
      memset(storage, 0, powerbuf_len);
    } else {
      // The 64 spare bytes let the start move up to a 64-byte boundary. heap keeps the address
      // that has to be freed.
      heap = static_cast<uint8_t *>(mem_zalloc(powerbuf_len + 64));
      if (heap == nullptr) goto done;
      powerbuf = static_cast<BN_ULONG *>(align_pointer(heap, 64));
    }
    BN_ULONG *table = powerbuf;
    BN_ULONG *np = powerbuf + 34 * utop;
    // tmp and am borrow rows of the buffer as their words, so the kernels can work on them in
    // place.
    bn_attach_static_words(&tmp, powerbuf + 32 * utop, utop);
    bn_attach_static_words(&am, powerbuf + 33 * utop, utop);
    tmp.width = 0;
    am.width = 0;
    if (!bn_mont_one(&tmp, mont, pool) || !bn_resize_words(&tmp, utop) ||
        !bn_to_montgomery(&am, a, mont, pool) || !bn_resize_words(&am, utop)) {
      goto done;
    }
    int bits = max_bits - 1;
    if (top >= 2) {
      const BN_ULONG *n0 = mont->n0_inv;
      for (size_t j = 0; j < utop; j++) np[j] = mont->N.d[j];
      bn_scatter5(tmp.d, utop, table, 0);
      bn_scatter5(am.d, utop, table, 1);
      bn_mont_mul_words(tmp.d, am.d, am.d, np, n0, utop);
      bn_scatter5(tmp.d, utop, table, 2);
      // Repeated squaring fills rows 4, 8 and 16.
      for (int i = 4; i < 32; i *= 2) {
        bn_mont_mul_words(tmp.d, tmp.d, tmp.d, np, n0, utop);
        bn_scatter5(tmp.d, utop, table, static_cast<size_t>(i));
      }
      // Each odd power is a times the even row just before it, and doubling then fills more even
      // rows: 3 gives 6, 12 and 24. The order matters, since 7 needs row 6, which came from 3.
      for (int i = 3; i < 32; i += 2) {
        bn_mont_mul_gather5(tmp.d, am.d, table, np, n0, utop, i - 1);
        bn_scatter5(tmp.d, utop, table, static_cast<size_t>(i));
        for (int j = 2 * i; j < 32; j *= 2) {
          bn_mont_mul_words(tmp.d, tmp.d, tmp.d, np, n0, utop);
          bn_scatter5(tmp.d, utop, table, static_cast<size_t>(j));
        }
      }
      int wvalue = 0;
      // Takes bits % 5 + 1 bits, so that the rest divides evenly into fives: of 1024 bits the
      // first window takes 4 and leaves 1020.
      for (int i = bits % 5; i >= 0; i--, bits--) wvalue = (wvalue << 1) + exp_bit(p, bits);
      bn_gather5(tmp.d, utop, table, static_cast<size_t>(wvalue));
      // Widths that are not a multiple of eight words do the five squarings and the table product
      // separately; the others leave both to bn_mont_power5.
      if (top % 8 != 0) {
        while (bits >= 0) {
          wvalue = 0;
          for (int i = 0; i < 5; i++, bits--) wvalue = (wvalue << 1) + exp_bit(p, bits);
          for (int i = 0; i < 5; i++) bn_mont_mul_words(tmp.d, tmp.d, tmp.d, np, n0, utop);
          bn_mont_mul_gather5(tmp.d, tmp.d, table, np, n0, utop, wvalue);
        }
      } else {
        const uint8_t *p_bytes = reinterpret_cast<const uint8_t *>(p->d);
        BN_CHECK(max_bits >= 64 && bits < max_bits);
        // The loop below reads two bytes at a time, which would run past the exponent if the
        // window started in its last byte. With max_bits = 2048 the first window takes 3 bits,
        // bits is 2044 and the next window starts at bit 2040, in byte 255, so that one is read as
        // a single byte.
        if (bits - 4 >= max_bits - 8) {
          wvalue = p_bytes[(max_bits - 1) / 8];
          wvalue = (wvalue >> ((bits - 4) & 7)) & 0x1f;
          bits -= 5;
          bn_mont_power5(tmp.d, tmp.d, table, np, n0, utop, wvalue);
        }
        while (bits >= 0) {
          int first = bits - 4;
          uint16_t v;
          // Five bits can straddle two bytes. After a shift of at most 7, the 16 bits loaded still
          // hold the whole window. Indexing the words as bytes relies on little-endian storage.
          memcpy(&v, p_bytes + first / 8, 2);
          wvalue = (v >> (first & 7)) & 0x1f;
          bits -= 5;
          bn_mont_power5(tmp.d, tmp.d, table, np, n0, utop, wvalue);
        }
      }
    } else {
      // A one-word modulus uses the general checked product and plain table rows instead of the
      // word kernels.
      uint8_t *t8 = reinterpret_cast<uint8_t *>(table);
      if (!bn_exp_table_store(&tmp, top, t8, 0) || !bn_exp_table_store(&am, top, t8, 1) ||
          !bn_mont_mul_checked(&tmp, &am, &am, mont, pool) ||
          !bn_exp_table_store(&tmp, top, t8, 2)) {
        goto done;
      }
      // tmp holds a^(i - 1) on entry, so one product with am gives the next row.
      for (int i = 3; i < 32; i++) {
        if (!bn_mont_mul_checked(&tmp, &am, &tmp, mont, pool) ||
            !bn_exp_table_store(&tmp, top, t8, i)) {
          goto done;
        }
      }
      int wvalue = 0;
      for (int i = bits % 5; i >= 0; i--, bits--) wvalue = (wvalue << 1) + exp_bit(p, bits);
      if (!bn_exp_table_gather(&tmp, top, t8, wvalue, 5)) goto done;
      while (bits >= 0) {
        wvalue = 0;
        for (int i = 0; i < 5; i++, bits--) {
          if (!bn_mont_mul_checked(&tmp, &tmp, &tmp, mont, pool)) goto done;
          wvalue = (wvalue << 1) + exp_bit(p, bits);
        }
        // The table is complete, so am is free to receive the gathered power.
        if (!bn_exp_table_gather(&am, top, t8, wvalue, 5) ||
            !bn_mont_mul_checked(&tmp, &tmp, &am, mont, pool)) {
          goto done;
        }
      }
    }
    // The kernels write only the words of tmp, so its width is set before it is used as a number
    // again.
    tmp.width = top;
    if (!bn_from_montgomery(rr, &tmp, mont, pool)) goto done;
  }
  ret = 1;
done:
  bn_mont_ctx_release(own);
  if (powerbuf != nullptr && heap == nullptr) mem_secure_zero(storage, powerbuf_len);
  mem_free(heap);
  return ret;
}

int bn_mod_exp_mont_word(BigNum *r, BN_ULONG w, const BigNum *p, const BigNum *m,
                         BnScratchPool *pool, const MontgomeryContext *mont) {
  // bn_mod_exp_mont demands a base below the modulus. A modulus of two or more significant words
  // already exceeds any w, so only the one-word case needs reducing.
  if (bn_minimal_width(m) == 1) w %= m->d[0];
  BigNum base;
  bn_init_record(&base);
  if (!bn_set_word(&base, w)) {
    OZM_PUT_ERROR(BN, OZM_ERR_R_INTERNAL_ERROR);
    return 0;
  }
  int ok = bn_mod_exp_mont(r, &base, p, m, pool, mont);
  bn_release(&base);
  return ok;
}

int bn_mod_exp2_mont(BigNum *rr, const BigNum *a1, const BigNum *p1, const BigNum *a2,
                     const BigNum *p2, const BigNum *m, BnScratchPool *pool,
                     const MontgomeryContext *mont) {
  MontgomeryContext *own = nullptr;
  if (mont == nullptr) {
    own = bn_mont_ctx_for_modulus(m, pool);
    if (own == nullptr) return 0;
    mont = own;
  }
  BigNum *t = bn_alloc();
  // rr is lifted to x * R before its product with the plain t, so the R cancels and the result is
  // in plain form. rr is written before a2, p2 and m are read for the second power, so it must be
  // none of them.
  int ok = t != nullptr && bn_mod_exp_mont(rr, a1, p1, m, pool, mont) &&
           bn_mod_exp_mont(t, a2, p2, m, pool, mont) && bn_to_montgomery(rr, rr, mont, pool) &&
           bn_mont_mul_checked(rr, rr, t, mont, pool);
  bn_release(t);
  bn_mont_ctx_release(own);
  return ok;
}

int bn_mod_exp(BigNum *r, const BigNum *a, const BigNum *p, const BigNum *m, BnScratchPool *pool) {
  if (m->neg) {
    OZM_PUT_ERROR(BN, OZM_BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  const BigNum *base = a;
  if (a->neg || BN_ucmp(a, m) >= 0) {
    // r may serve as base and result at once, since bn_mod_exp_mont writes its output last. p and
    // m are read after this write and must be other records. A zero modulus fails here, in bn_div.
    if (!bn_nnmod(r, a, m, pool)) return 0;
    base = r;
  }
  if (BN_is_odd(m)) return bn_mod_exp_mont(r, base, p, m, pool, nullptr);
  return bn_mod_exp_recp(r, base, p, m, pool);
}

// Base and result are both in Montgomery form, and the tables are fixed arrays on the stack. r may
// be a, which is copied first, but must not overlap p, which is read while r changes. The time
// depends on p.
void bn_mod_exp_mont_small(BN_ULONG *r, const BN_ULONG *a, size_t num, const BN_ULONG *p,
                           size_t num_p, const MontgomeryContext *mont) {
  BN_CHECK(num == static_cast<size_t>(mont->N.width) && num <= BN_MONT_SMALL_MAX_WORDS &&
           num_p < (static_cast<size_t>(1) << 58) && BN_is_odd(&mont->N));
  while (num_p > 0 && p[num_p - 1] == 0) num_p--;
  if (num_p == 0) {
    // r_squared is R^2, and one reduction turns it into R, which is one in Montgomery form.
    bn_from_mont_small(r, num, mont->r_squared.d, num, mont);
    return;
  }
  int bits = static_cast<int>(64 * (num_p - 1) + bn_word_bit_length(p[num_p - 1]));
  int window = bn_exp_window_bits(bits);
  // val has 16 rows, just enough for the odd powers of a 5-bit window.
  if (window > 5) window = 5;
  BN_ULONG val[16][BN_MONT_SMALL_MAX_WORDS];
  BN_ULONG t[BN_MONT_SMALL_SCRATCH_WORDS];
  // Six words with MULX (the P-384 scalars, whose inversion is hundreds of
  // products in a row) go to their kernels straight, past the width checks
  // and the dispatch of each product.
  const bool mulx6 = num == 6 && cpu_has_bmi2_adx();
  // Equal input pointers select the squaring kernel, so a square is asked for by passing the same
  // array twice.
  auto mul = [&](BN_ULONG *out, const BN_ULONG *x, const BN_ULONG *y) {
    if (!mulx6) {
      bn_mod_mul_mont_small_scratch(out, x, y, num, mont, t);
    } else if (x == y) {
      bn_mont_sqr6_mulx_kernel(out, x, mont->N.d, mont->n0_inv[0]);
    } else {
      bn_mont_mul6_mulx_kernel(out, x, y, mont->N.d, mont->n0_inv[0]);
    }
  };
  size_t bytes = num * sizeof(BN_ULONG);
  memcpy(val[0], a, bytes);
  if (window > 1) {
    BN_ULONG d[BN_MONT_SMALL_MAX_WORDS];
    mul(d, val[0], val[0]);
    for (int i = 1; i < 1 << (window - 1); i++) mul(val[i], val[i - 1], d);
    mem_secure_zero(d, sizeof(d));
  }
  bool r_is_one = true;
  int wstart = bits - 1;
  for (;;) {
    if (!bn_words_bit_is_set(p, num_p, static_cast<size_t>(wstart))) {
      if (!r_is_one) mul(r, r, r);
      if (wstart == 0) break;
      wstart--;
      continue;
    }
    int wvalue = 1, wsize = 0;
    for (int i = 1; i < window && wstart - i >= 0; i++) {
      if (bn_words_bit_is_set(p, num_p, static_cast<size_t>(wstart - i))) {
        wvalue <<= (i - wsize);
        wvalue |= 1;
        wsize = i;
      }
    }
    if (!r_is_one) {
      for (int i = 0; i < wsize + 1; i++) mul(r, r, r);
    }
    if (r_is_one) {
      memcpy(r, val[wvalue >> 1], bytes);
    } else {
      mul(r, r, val[wvalue >> 1]);
    }
    r_is_one = false;
    // The window ended at bit 0; going on would make wstart negative.
    if (wstart == wsize) break;
    wstart -= wsize + 1;
  }
  // The powers and the product scratch derive from a, which may need hiding even though the
  // exponent is public.
  mem_secure_zero(val, sizeof(val));
  mem_secure_zero(t, sizeof(t));
}

// Uses Fermat's little theorem: for a prime N, a^(N - 2) is the inverse of a, so the result rests
// on N being prime. Input and output are in Montgomery form, and a zero input gives zero.
void bn_mod_inverse_prime_mont_small(BN_ULONG *r, const BN_ULONG *a, size_t num,
                                     const MontgomeryContext *mont) {
  BN_CHECK(num == static_cast<size_t>(mont->N.width) && num <= BN_MONT_SMALL_MAX_WORDS);
  BN_ULONG e[BN_MONT_SMALL_MAX_WORDS] = {0};
  // Subtracts 2 from the modulus by passing it in as the first borrow. Words 1 and 5 become 2^64 -
  // 1 and 4, because word 0 wraps and lends 1 from the next.
  BN_ULONG borrow = 2;
  for (size_t i = 0; i < num; i++) {
    BN_ULONG n = mont->N.d[i];
    e[i] = n - borrow;
    borrow = n < borrow;
  }
  bn_mod_exp_mont_small(r, a, num, e, num, mont);
}

}  // namespace ozm_lc
