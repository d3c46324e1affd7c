// Montgomery contexts, products and conversions, and the one dispatch point
// of the word kernels.

#include "fipsmodule/bn/internal.h"
#include "fipsmodule/bn/mont_small.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

// Builds the data that Montgomery arithmetic needs for an odd modulus N, namely -N^-1 mod 2^64 and
// R^2 mod N with R = 2^(64 * width), and uses it to multiply and convert values. N has to be set
// first, since both ways of computing R^2 read it, and conversion into Montgomery form is a
// product with that R^2. Full-width operands go to word kernels chosen by size and CPU; the rest
// form a double-length product and then reduce it. The fixed-array functions end the process on a
// wrong width, where the BigNum products return 0.
MontgomeryContext *bn_mont_ctx_alloc(void) {
  MontgomeryContext *mont = static_cast<MontgomeryContext *>(mem_zalloc(sizeof(MontgomeryContext)));
  if (mont == nullptr) return nullptr;
  bn_mont_ctx_init(mont);
  return mont;
}

void bn_mont_ctx_init(MontgomeryContext *mont) {
  memset(mont, 0, sizeof(*mont));
  bn_init_record(&mont->r_squared);
  bn_init_record(&mont->N);
}

void bn_mont_ctx_clear(MontgomeryContext *mont) {
  bn_release(&mont->r_squared);
  bn_release(&mont->N);
}

// Frees the struct as well as its numbers, so it suits contexts from bn_mont_ctx_alloc; one in the
// caller's own storage takes bn_mont_ctx_clear.
void bn_mont_ctx_release(MontgomeryContext *mont) {
  if (mont == nullptr) return;
  bn_mont_ctx_clear(mont);
  mem_free(mont);
}

MontgomeryContext *bn_mont_ctx_copy(MontgomeryContext *dst, const MontgomeryContext *src) {
  if (dst == src) return dst;
  if (bn_copy_value(&dst->r_squared, &src->r_squared) == nullptr ||
      bn_copy_value(&dst->N, &src->N) == nullptr) {
    return nullptr;
  }
  dst->n0_inv[0] = src->n0_inv[0];
  dst->n0_inv[1] = src->n0_inv[1];
  return dst;
}

// The result depends on N's low word alone, and the inverse exists only for odd N. For N = 3 it is
// 0x5555555555555555, because 3 times that is 2^64 - 1, which is -1.
BN_ULONG bn_mont_n0(const BigNum *mod) {
  BN_CHECK(constant_time_declassify_int(!BN_is_zero(mod) & !mod->neg & BN_is_odd(mod)));
  return bn_neg_inverse_mod_word(mod->d[0]);
}

int bn_mont_ctx_set_modulus(MontgomeryContext *mont, const BigNum *mod) {
  // Moduli may be secret primes: only the refusals are made public.
  if (constant_time_declassify_int(BN_is_zero(mod))) {
    OZM_PUT_ERROR(BN, OZM_BN_R_DIV_BY_ZERO);
    return 0;
  }
  if (!constant_time_declassify_int(BN_is_odd(mod))) {
    OZM_PUT_ERROR(BN, OZM_BN_R_CALLED_WITH_EVEN_MODULUS);
    return 0;
  }
  if (mod->neg) {
    OZM_PUT_ERROR(BN, OZM_BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  if (!bn_fits_in_words(mod, BN_MONTGOMERY_MAX_WORDS)) {
    OZM_PUT_ERROR(BN, OZM_BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  if (bn_copy_value(&mont->N, mod) == nullptr) {
    OZM_PUT_ERROR(BN, OZM_ERR_R_INTERNAL_ERROR);
    return 0;
  }
  // The width fixes R and selects the kernels, so leading zero words go before anything is derived
  // from N.
  bn_trim_width(&mont->N);
  mont->n0_inv[0] = bn_mont_n0(&mont->N);
  mont->n0_inv[1] = 0;
  return 1;
}

namespace {

template <typename F>
int with_pool(BnScratchPool *pool, F f) {
  // A null |pool| means a pool made for this one call and released after |f|.
  if (pool != nullptr) return f(pool);
  BnScratchPool *own = bn_ctx_alloc();
  if (own == nullptr) return 0;
  int ok = f(own);
  bn_ctx_release(own);
  return ok;
}

}  // namespace

int bn_mont_ctx_set(MontgomeryContext *mont, const BigNum *mod, BnScratchPool *pool) {
  if (!bn_mont_ctx_set_modulus(mont, mod)) return 0;
  return with_pool(pool, [&](BnScratchPool *p) {
    size_t n = static_cast<size_t>(mont->N.width);
    bn_set_zero(&mont->r_squared);
    // 2^(128 * n) is R^2. The remainder is resized to exactly n words because bn_mont_mul_checked
    // takes its kernel route only at that width, and bn_to_montgomery_small reads the words
    // straight from d.
    return bn_set_bit(&mont->r_squared, static_cast<int>(128 * n)) &&
           bn_nnmod(&mont->r_squared, &mont->r_squared, &mont->N, p) &&
           bn_resize_words(&mont->r_squared, n);
  });
}

int bn_mont_compute_rr_secret(MontgomeryContext *mont, BnScratchPool *pool) {
  const BigNum *N = &mont->N;
  BN_CHECK(constant_time_declassify_int(!BN_is_zero(N) & !N->neg & BN_is_odd(N)) &&
           N->width == bn_minimal_width(N));
  // The modulus's size is public.
  unsigned n_bits =
      static_cast<unsigned>(constant_time_declassify_int(static_cast<int>(BN_num_bits(N))));
  size_t n = static_cast<size_t>(N->width);
  BigNum *rr = &mont->r_squared;
  // Only N = 1 has one bit, and every residue modulo 1 is 0.
  if (n_bits == 1) {
    bn_set_zero(rr);
    return bn_resize_words(rr, n);
  }
  int lg_big_r = 64 * N->width;
  int threshold = N->width;
  bn_set_zero(rr);
  // The start value 2^(n_bits - 1) is already below N, as N is odd. For a 4-word N of 256 bits,
  // 2^255 is shifted by 5 to 2^260, the form of 2^4; the squarings then take the exponent from 4
  // through 8, 16, 32, 64 and 128 to 256.
  if (!bn_set_bit(rr, static_cast<int>(n_bits) - 1) ||
      !bn_mod_lshift_reduced_ctx(rr, rr, threshold + lg_big_r - static_cast<int>(n_bits) + 1, N,
                                 pool)) {
    return 0;
  }
  // The value is now the Montgomery form of 2^threshold; six squarings give
  // 2^(64 * threshold) = R, whose form is R^2 mod N.
  for (int i = 0; i < 6; i++) {
    if (!bn_mont_mul_checked(rr, rr, rr, mont, pool)) return 0;
  }
  return bn_resize_words(rr, n);
}

MontgomeryContext *bn_mont_ctx_for_modulus(const BigNum *mod, BnScratchPool *pool) {
  MontgomeryContext *mont = bn_mont_ctx_alloc();
  if (mont == nullptr) return nullptr;
  if (!bn_mont_ctx_set(mont, mod, pool)) {
    bn_mont_ctx_release(mont);
    return nullptr;
  }
  return mont;
}

MontgomeryContext *bn_mont_ctx_for_modulus_secret(const BigNum *mod, BnScratchPool *pool) {
  MontgomeryContext *mont = bn_mont_ctx_alloc();
  if (mont == nullptr) return nullptr;
  // The order matters: bn_mont_compute_rr_secret ends the process on a zero, even or negative
  // modulus, which the first call refuses with an error.
  if (!bn_mont_ctx_set_modulus(mont, mod) || !bn_mont_compute_rr_secret(mont, pool)) {
    bn_mont_ctx_release(mont);
    return nullptr;
  }
  return mont;
}

int bn_mont_ctx_get_or_create(MontgomeryContext **slot, CryptoMutex *lock, const BigNum *mod,
                              BnScratchPool *pool) {
  thread_lock_read(lock);
  MontgomeryContext *found = *slot;
  thread_unlock_read(lock);
  if (found != nullptr) return 1;
  thread_lock_write(lock);
  // Another thread may have filled the slot between the two locks; without this second test its
  // context would be overwritten while in use. On failure the slot stays null, so a later call
  // tries again.
  if (*slot == nullptr) *slot = bn_mont_ctx_for_modulus(mod, pool);
  found = *slot;
  thread_unlock_write(lock);
  return found != nullptr;
}

int cpu_has_bmi2_adx(void) {
  return cpu_has_bmi2() && cpu_has_adx();
}

int bn_mont_4x_ok(size_t num) {
  return num >= 8 && num % 4 == 0;
}

int bn_mont_mulx4x_ok(size_t num) {
  return bn_mont_4x_ok(num) && cpu_has_bmi2_adx();
}

int bn_mont_sqr8x_ok(size_t num) {
  return num >= 8 && num % 8 == 0;
}

int bn_mont_mul_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, const BN_ULONG *np,
                      const BN_ULONG *n0, size_t num) {
  // The test compares pointers, so equal values in separate arrays are simply multiplied. A square
  // of 16 words stops here, one of 12 goes on to a 4x kernel, and 6 words reach the generic one.
  if (a == b && bn_mont_sqr8x_ok(num)) return bn_mont_sqr_8x(r, a, cpu_has_bmi2_adx(), np, n0, num);
  if (bn_mont_mulx4x_ok(num)) return bn_mont_mul_4x_mulx(r, a, b, np, n0, num);
  if (bn_mont_4x_ok(num)) return bn_mont_mul_4x(r, a, b, np, n0, num);
  return bn_mont_mul_generic(r, a, b, np, n0, num);
}

// Divides |a| by R modulo N, using |a| as working space, so its contents are lost. For an input
// below N * R the upper half and carry end below 2N, and one conditional subtraction finishes the
// job.
int bn_from_mont_words(BN_ULONG *r, size_t num_r, BN_ULONG *a, size_t num_a,
                       const MontgomeryContext *mont) {
  const BN_ULONG *np = mont->N.d;
  size_t n = static_cast<size_t>(mont->N.width);
  if (num_r != n || num_a != 2 * n) {
    OZM_PUT_ERROR(BN, OZM_ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  BN_ULONG n0 = mont->n0_inv[0];
  BN_ULONG carry = 0;
  for (size_t i = 0; i < n; i++) {
    // The multiplier turns word i into zero, and the row's carry moves to word i + n. With N = 3
    // and a = {1, 0} it is 0x5555555555555555; 3 times that plus 1 is 2^64, so a[0] becomes 0,
    // a[1] becomes 1 and the result is 1.
    BN_ULONG c = bn_mul_add_words(a + i, np, n, a[i] * n0);
    bn_dword v = static_cast<bn_dword>(c) + carry + a[i + n];
    a[i + n] = static_cast<BN_ULONG>(v);
    carry = static_cast<BN_ULONG>(v >> 64);
  }
  bn_words_reduce_once(r, a + n, carry, np, n);
  return 1;
}

int bn_from_montgomery_in_place(BigNum *r, BigNum *a, const MontgomeryContext *mont) {
  if (a->neg) {
    OZM_PUT_ERROR(BN, OZM_BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  size_t n = static_cast<size_t>(mont->N.width);
  if (n == 0) {
    bn_set_zero(r);
    return 1;
  }
  if (!bn_resize_words(a, 2 * n) || !bn_grow_words(r, n)) return 0;
  r->width = static_cast<int>(n);
  r->neg = 0;
  return bn_from_mont_words(r->d, n, a->d, 2 * n, mont);
}

int bn_from_montgomery(BigNum *r, const BigNum *a, const MontgomeryContext *mont,
                       BnScratchPool *pool) {
  // The reduction overwrites its input, so it runs on a copy from the pool.
  bn_ctx_open_frame(pool);
  BigNum *t = bn_ctx_take(pool);
  int ok =
      t != nullptr && bn_copy_value(t, a) != nullptr && bn_from_montgomery_in_place(r, t, mont);
  bn_ctx_close_frame(pool);
  return ok;
}

int bn_mont_mul_checked(BigNum *r, const BigNum *a, const BigNum *b, const MontgomeryContext *mont,
                        BnScratchPool *pool) {
  if (a->neg || b->neg) {
    OZM_PUT_ERROR(BN, OZM_BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  int n = mont->N.width;
  // The kernels need at least two words and both operands at full width; anything else takes the
  // double-length product below.
  if (n >= 2 && a->width == n && b->width == n) {
    if (!bn_grow_words(r, static_cast<size_t>(n))) return 0;
    if (!bn_mont_mul_words(r->d, a->d, b->d, mont->N.d, mont->n0_inv, static_cast<size_t>(n))) {
      OZM_PUT_ERROR(BN, OZM_ERR_R_INTERNAL_ERROR);
      return 0;
    }
    r->width = n;
    r->neg = 0;
    return 1;
  }
  bn_ctx_open_frame(pool);
  BigNum *t = bn_ctx_take(pool);
  int ok = t != nullptr && (a == b ? bn_sqr(t, a, pool) : bn_mul(t, a, b, pool)) &&
           bn_from_montgomery_in_place(r, t, mont);
  bn_ctx_close_frame(pool);
  return ok;
}

int bn_to_montgomery(BigNum *r, const BigNum *a, const MontgomeryContext *mont,
                     BnScratchPool *pool) {
  // Multiplying by R^2 and dividing by R leaves a * R mod N.
  return bn_mont_mul_checked(r, a, &mont->r_squared, mont, pool);
}

int bn_mont_one(BigNum *r, const MontgomeryContext *mont, BnScratchPool *pool) {
  const BigNum *N = &mont->N;
  int n = N->width;
  // With its top bit set, N exceeds R / 2, so R mod N is R - N, the two's complement of N. N's low
  // word is odd and hence nonzero, so no carry leaves it and the upper words are plain
  // complements. N = 2^64 - 59 gives 59.
  if (n >= 1 && constant_time_declassify_int(static_cast<int>(N->d[n - 1] >> 63))) {
    if (!bn_grow_words(r, static_cast<size_t>(n))) return 0;
    r->d[0] = 0 - N->d[0];
    for (int i = 1; i < n; i++) r->d[i] = ~N->d[i];
    r->width = n;
    r->neg = 0;
    return 1;
  }
  return bn_from_montgomery(r, &mont->r_squared, mont, pool);
}

int bn_below_mont_r(const BigNum *a, const MontgomeryContext *mont) {
  return !a->neg && bn_fits_in_words(a, static_cast<size_t>(mont->N.width));
}

void bn_mod_mul_mont_small_scratch(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, size_t num,
                                   const MontgomeryContext *mont, BN_ULONG *t) {
  BN_CHECK(num == static_cast<size_t>(mont->N.width) && num <= BN_MONT_SMALL_MAX_WORDS);
  // Eight words have assembly kernels of their own; one word goes the long way.
  if (num >= 2 && !bn_mont_4x_ok(num)) {
    if (a == b) {
      bn_mont_sqr_small_words(r, a, mont->N.d, mont->n0_inv[0], num, t);
    } else {
      bn_mont_mul_small_words(r, a, b, mont->N.d, mont->n0_inv[0], num, t);
    }
    return;
  }
  // Reached for 1 or 8 words, with |t| untouched. The callee tests the same condition and handles
  // these widths itself, so the two functions cannot call each other endlessly.
  bn_mod_mul_mont_small(r, a, b, num, mont);
}

void bn_mod_mul_mont_small(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, size_t num,
                           const MontgomeryContext *mont) {
  BN_CHECK(num == static_cast<size_t>(mont->N.width) && num <= BN_MONT_SMALL_MAX_WORDS);
  if (num >= 2 && !bn_mont_4x_ok(num)) {
    BN_ULONG t[BN_MONT_SMALL_SCRATCH_WORDS];
    bn_mod_mul_mont_small_scratch(r, a, b, num, mont, t);
    mem_secure_zero(t, sizeof(t));
    return;
  }
  if (num >= 2) {
    BN_CHECK(bn_mont_mul_words(r, a, b, mont->N.d, mont->n0_inv, num));
    return;
  }
  // Only a one-word modulus gets here: its two-word product is formed first and then reduced.
  BN_ULONG tmp[2 * BN_MONT_SMALL_MAX_WORDS];
  if (a == b) {
    bn_sqr_small(tmp, 2 * num, a, num);
  } else {
    bn_mul_small(tmp, 2 * num, a, num, b, num);
  }
  BN_CHECK(bn_from_mont_words(r, num, tmp, 2 * num, mont));
  mem_secure_zero(tmp, 2 * num * sizeof(BN_ULONG));
}

void bn_to_montgomery_small(BN_ULONG *r, const BN_ULONG *a, size_t num,
                            const MontgomeryContext *mont) {
  bn_mod_mul_mont_small(r, a, mont->r_squared.d, num, mont);
}

void bn_from_mont_small(BN_ULONG *r, size_t num_r, const BN_ULONG *a, size_t num_a,
                        const MontgomeryContext *mont) {
  BN_CHECK(num_r == static_cast<size_t>(mont->N.width) && num_r <= BN_MONT_SMALL_MAX_WORDS &&
           num_a <= 2 * num_r);
  // Zero padding brings a short |a| to the 2 * num_r words the reduction demands, and the copy
  // keeps the caller's input intact.
  BN_ULONG tmp[2 * BN_MONT_SMALL_MAX_WORDS] = {0};
  memcpy_safe(tmp, a, num_a * sizeof(BN_ULONG));
  BN_CHECK(bn_from_mont_words(r, num_r, tmp, 2 * num_r, mont));
  mem_secure_zero(tmp, 2 * num_r * sizeof(BN_ULONG));
}

}  // namespace ozm_lc
