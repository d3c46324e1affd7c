// Trial division in constant time, Miller-Rabin in constant time on secret
// candidates, the enhanced test that tells composites apart, and prime
// generation with its progress reports.

#include <array>

#include "fipsmodule/bn/internal.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

namespace {

// Runs at compile time and tests each c from 2 upwards against every divisor whose square does not
// exceed c. The last of the 1024 entries is 8161, so the cast to 16 bits loses nothing.
constexpr std::array<uint16_t, 1024> small_primes() {
  std::array<uint16_t, 1024> out{};
  size_t n = 0;
  for (uint32_t c = 2; n < out.size(); c++) {
    bool prime = true;
    for (uint32_t d = 2; d * d <= c; d++) {
      if (c % d == 0) {
        prime = false;
        break;
      }
    }
    if (prime) out[n++] = static_cast<uint16_t>(c);
  }
  return out;
}

constexpr std::array<uint16_t, 1024> kPrimeTable = small_primes();
// Checks the last entry of the whole table and of its first half, the two lengths
// bn_trial_division_prime_count can return, so a mistake in the table stops the build.
static_assert(kPrimeTable[1023] == 8161 && kPrimeTable[511] == 3671);

}  // namespace

const uint16_t kSmallPrimes[1024] = {
#define P(i) kPrimeTable[i]
#define P8(i) P(i), P(i + 1), P(i + 2), P(i + 3), P(i + 4), P(i + 5), P(i + 6), P(i + 7)
#define P64(i) \
  P8(i), P8(i + 8), P8(i + 16), P8(i + 24), P8(i + 32), P8(i + 40), P8(i + 48), P8(i + 56)
    P64(0),   P64(64),  P64(128), P64(192), P64(256), P64(320), P64(384), P64(448),
    P64(512), P64(576), P64(640), P64(704), P64(768), P64(832), P64(896), P64(960),
#undef P64
#undef P8
#undef P
};

BnProgressCallback *bn_gencb_alloc(void) {
  return static_cast<BnProgressCallback *>(mem_zalloc(sizeof(BnProgressCallback)));
}

void bn_gencb_release(BnProgressCallback *cb) {
  mem_free(cb);
}

void bn_gencb_set(BnProgressCallback *cb, int (*f)(int, int, BnProgressCallback *), void *arg) {
  cb->kind = PROGRESS_KIND_STATUS;
  cb->callback = f;
  cb->arg = arg;
}

void bn_gencb_set_notify(BnProgressCallback *cb, int (*f)(int, int, BnProgressCallback *),
                         void *arg) {
  cb->kind = PROGRESS_KIND_NOTIFY;
  cb->callback = f;
  cb->arg = arg;
}

void *bn_gencb_get_arg(const BnProgressCallback *cb) {
  return cb->arg;
}

// A return of 0 tells the caller to stop. A null cb means carry on, a status callback decides
// through its own return value, and a notify callback cannot stop the work because its result is
// dropped.
int bn_gencb_invoke(BnProgressCallback *cb, int event, int n) {
  if (cb == nullptr) return 1;
  switch (cb->kind) {
    case PROGRESS_KIND_STATUS:
      return cb->callback(event, n, cb);
    case PROGRESS_KIND_NOTIFY:
      cb->callback(event, n, cb);
      return 1;
    default:
      return 0;
  }
}

// Larger random candidates need fewer rounds, since a random composite of that size is less likely
// to pass one: 1024 bits gives 5, 2048 gives 4 and 4096 gives 3.
int bn_miller_rabin_rounds_for_bits(int bits) {
  if (bits >= 3747) return 3;
  if (bits >= 1345) return 4;
  if (bits >= 476) return 5;
  if (bits >= 400) return 6;
  if (bits >= 347) return 7;
  if (bits >= 308) return 8;
  if (bits >= 55) return 27;
  return 34;
}

// Computes n mod d with a multiplication, as the time of a divide instruction may depend on its
// operands. p and m must be derived from d as in bn_mod_u16_secret. For d = 3 they are 2 and
// 1431655766, and n = 7 gives h = 2, q = (2 + 2) >> 1 = 2 and r = 1.
uint32_t bn_mod_u16_step(uint32_t n, uint16_t d, uint32_t p, uint32_t m) {
  uint32_t h = static_cast<uint32_t>((static_cast<uint64_t>(n) * m) >> 32);
  // The full multiplier is m + 2^32, too wide for 32 bits, so its top bit is made up for by adding
  // n here. Halving n - h first avoids the overflow that h + n could cause.
  uint32_t q = (h + ((n - h) >> 1)) >> (p - 1);
  uint32_t r = n - q * d;
  BN_CHECK(constant_time_declassify_int(r < d));
  return r;
}

// Takes in a as two 16-bit halves, high half first. r must be below d, which fits in 16 bits, so r
// shifted up by 16 with a half beneath it still fits in 32 bits.
uint32_t bn_mod_u16_word(uint32_t r, uint32_t a, uint16_t d, uint32_t p, uint32_t m) {
  uint32_t t = bn_mod_u16_step((r << 16) | (a >> 16), d, p, m);
  return bn_mod_u16_step((t << 16) | (a & 0xffff), d, p, m);
}

// Carries the remainder from the top word down, so the work depends on the width and not on the
// value. Returning early for d below 2 also keeps p at least 1, which the shift by p - 1 needs.
uint16_t bn_mod_u16_secret(const BigNum *w, uint16_t d) {
  if (d < 2) return 0;
  uint32_t p = bn_word_bit_length(static_cast<BN_ULONG>(d - 1));
  // m = ceil(2^(p + 32) / d), low 32 bits.
  uint32_t m = static_cast<uint32_t>(((static_cast<uint64_t>(1) << (32 + p)) + d - 1) / d);
  uint32_t r = 0;
  for (int i = w->width - 1; i >= 0; i--) {
    r = bn_mod_u16_word(r, static_cast<uint32_t>(w->d[i] >> 32), d, p, m);
    r = bn_mod_u16_word(r, static_cast<uint32_t>(w->d[i]), d, p, m);
  }
  return static_cast<uint16_t>(r);
}

// Above 16 words, or 1024 bits, the whole table is used, because each Miller-Rabin round avoided
// there is worth more divisions.
size_t bn_trial_division_prime_count(const BigNum *w) {
  return w->width > 16 ? 1024 : 512;
}

// Entry 0, the prime 2, is skipped, so callers must deal with even numbers themselves. *out is
// written only on a hit, and w may itself be the prime reported.
int bn_trial_division(uint16_t *out, const BigNum *w) {
  size_t count = bn_trial_division_prime_count(w);
  for (size_t i = 1; i < count; i++) {
    // Only whether the remainder is zero is revealed. A rejected candidate gives away its smallest
    // odd factor, while one that gets through shows just that no tested prime divides it.
    if (constant_time_declassify_int(bn_mod_u16_secret(w, kSmallPrimes[i]) == 0)) {
      *out = kSmallPrimes[i];
      return 1;
    }
  }
  return 0;
}

// A small prime divides itself, so w = 7 makes the division report 7 and must still not count as
// composite.
int bn_odd_obviously_composite(const BigNum *w) {
  uint16_t prime;
  return bn_trial_division(&prime, w) && !bn_is_word(w, prime);
}

// A rejected candidate is redrawn in full instead of stepped upward, which keeps the choice even
// among those that pass. With the top two bits set, the product of two n-bit results has exactly
// 2n bits.
int bn_probable_prime(BigNum *r, int bits) {
  do {
    if (!bn_rand_bits(r, bits, RAND_TOP_TWO, RAND_BOTTOM_ODD)) return 0;
  } while (bn_odd_obviously_composite(r));
  return 1;
}

// Subtracting r mod add leaves a multiple of add, to which rem, or 1 if rem is null, is added.
// With add = 24, rem = 11 and a draw of 1001, r becomes 984 + 11 = 995; 5 divides that, so it
// moves on to 1019.
int bn_probable_prime_congruent(BigNum *r, int bits, const BigNum *add, const BigNum *rem,
                                BnScratchPool *pool) {
  int ret = 0;
  bn_ctx_open_frame(pool);
  BigNum *t = bn_ctx_take(pool);
  if (t == nullptr || !bn_rand_bits(r, bits, RAND_TOP_ONE, RAND_BOTTOM_ODD) ||
      !bn_div(nullptr, t, r, add, pool) || !bn_sub(r, r, t) ||
      !(rem == nullptr ? bn_add_word(r, 1) : bn_add(r, r, rem))) {
    goto done;
  }
  {
    size_t count = bn_trial_division_prime_count(r);
  again:
    for (size_t i = 1; i < count; i++) {
      BN_ULONG mod = bn_mod_word(r, kSmallPrimes[i]);
      if (mod == ~static_cast<BN_ULONG>(0)) goto done;
      // A remainder of 1 is refused too, so no tested prime divides r - 1 either. Adding add keeps
      // the congruence but changes the remainders already checked, hence the restart from 3.
      if (mod <= 1) {
        if (!bn_add(r, r, add)) goto done;
        goto again;
      }
    }
  }
  ret = 1;
done:
  bn_ctx_close_frame(pool);
  return ret;
}

// Chooses q first and sets p = 2q + 1, halving add and rem to fit. With add = 24 and rem = 23, q
// is 11 modulo 12 and so p is 23 modulo 24. add must be even for the halving to be exact.
int bn_probable_prime_safe_congruent(BigNum *p, int bits, const BigNum *add, const BigNum *rem,
                                     BnScratchPool *pool) {
  int ret = 0;
  bn_ctx_open_frame(pool);
  BigNum *t = bn_ctx_take(pool);
  BigNum *q = bn_ctx_take(pool);
  BigNum *qadd = bn_ctx_take(pool);
  if (qadd == nullptr || !bn_rshift1(qadd, add) ||
      !bn_rand_bits(q, bits - 1, RAND_TOP_ONE, RAND_BOTTOM_ODD) ||
      !bn_div(nullptr, t, q, qadd, pool) || !bn_sub(q, q, t)) {
    goto done;
  }
  if (rem == nullptr) {
    // For an even add, a null rem makes p congruent to 3 modulo add, not to 1 as in
    // bn_probable_prime_congruent.
    if (!bn_add_word(q, 1)) goto done;
  } else {
    if (!bn_rshift1(t, rem) || !bn_add(q, q, t)) goto done;
  }
  if (!bn_lshift1(p, q) || !bn_add_word(p, 1)) goto done;
  {
    size_t count = bn_trial_division_prime_count(p);
  again:
    for (size_t i = 1; i < count; i++) {
      BN_ULONG pmod = bn_mod_word(p, kSmallPrimes[i]), qmod = bn_mod_word(q, kSmallPrimes[i]);
      if (pmod == ~static_cast<BN_ULONG>(0) || qmod == ~static_cast<BN_ULONG>(0)) goto done;
      if (pmod == 0 || qmod == 0) {
        // p and q must move together: add is twice qadd, so p = 2q + 1 still holds after the step.
        if (!bn_add(p, p, add) || !bn_add(q, q, qadd)) goto done;
        goto again;
      }
    }
  }
  ret = 1;
done:
  bn_ctx_close_frame(pool);
  return ret;
}

// Opens no frame of its own, so the numbers in mr belong to the caller's frame and last until that
// is closed. Testing just the last take relies on a failed take making the later ones fail as
// well.
int bn_miller_rabin_setup(MillerRabinState *mr, const MontgomeryContext *mont,
                          BnScratchPool *pool) {
  const BigNum *w = &mont->N;
  mr->w_minus_one = bn_ctx_take(pool);
  mr->odd_part = bn_ctx_take(pool);
  mr->one_mont = bn_ctx_take(pool);
  mr->minus_one_mont = bn_ctx_take(pool);
  if (mr->minus_one_mont == nullptr ||
      !bn_sub_magnitudes_fixed(mr->w_minus_one, w, bn_constant_one())) {
    return 0;
  }
  mr->low_zero_bits = bn_count_low_zero_bits(mr->w_minus_one);
  // The candidate's size is public.
  mr->bit_length = constant_time_declassify_int(static_cast<int>(BN_num_bits(w)));
  // Splits w - 1 into odd_part times 2^low_zero_bits; w = 13 gives 3 times 2^2. The shift amount
  // tells something about a secret w, hence the special shift.
  return bn_rshift_secret_amount(mr->odd_part, mr->w_minus_one,
                                 static_cast<unsigned>(mr->low_zero_bits), pool) &&
         bn_mont_one(mr->one_mont, mont, pool) &&
         bn_sub_magnitudes_fixed(mr->minus_one_mont, w, mr->one_mont);
}

// Raises b to odd_part and then squares, looking for w - 1. For w = 13 and b = 2, z starts at 8
// and one squaring gives 64 mod 13 = 12, so the round passes. A return of 0 means failure, not
// composite.
int bn_miller_rabin_round(const MillerRabinState *mr, int *out_is_possibly_prime, const BigNum *b,
                          const MontgomeryContext *mont, BnScratchPool *pool) {
  int ret = 0;
  bn_ctx_open_frame(pool);
  BigNum *z = bn_ctx_take(pool);
  if (z == nullptr || !bn_mod_exp_mont_secret(z, b, mr->odd_part, &mont->N, pool, mont) ||
      !bn_to_montgomery(z, z, mont, pool)) {
    goto done;
  }
  {
    crypto_word_t is_one = 0 - static_cast<crypto_word_t>(bn_equal_consttime(z, mr->one_mont));
    crypto_word_t is_minus_one =
        0 - static_cast<crypto_word_t>(bn_equal_consttime(z, mr->minus_one_mont));
    crypto_word_t mask = is_one | is_minus_one;
    // The bound is the bit length, not low_zero_bits, so a passing candidate always costs the same
    // number of squarings and does not show how many zero bits w - 1 ends in.
    for (int j = 1; j < mr->bit_length; j++) {
      // Reaching low_zero_bits with the mask still clear proves w composite. For w = 9 and b = 2,
      // z goes 2, 4, 7 and the loop stops at j = 3.
      if (constant_time_declassify_int(
              static_cast<int>(constant_time_eq_int(j, mr->low_zero_bits) & ~mask & 1))) {
        break;
      }
      if (!bn_mont_mul_checked(z, z, z, mont, pool)) goto done;
      // The mask must be updated before the exit test below. A 1 that follows w - 1 is normal for
      // a prime, but a 1 reached without it has a square root other than 1 and w - 1, which no
      // prime allows.
      mask |= 0 - static_cast<crypto_word_t>(bn_equal_consttime(z, mr->minus_one_mont));
      is_one = 0 - static_cast<crypto_word_t>(bn_equal_consttime(z, mr->one_mont));
      if (constant_time_declassify_int(static_cast<int>(is_one & ~mask & 1))) break;
    }
    *out_is_possibly_prime = static_cast<int>(mask & 1);
  }
  ret = 1;
done:
  bn_ctx_close_frame(pool);
  return ret;
}

// The return value says whether the test ran to a verdict, and the verdict itself is in the
// output. A callback that asks to stop ends in a return of 0.
int bn_primality_test(int *out_is_probable_prime, const BigNum *w, int checks, BnScratchPool *pool,
                      int do_trial_division, BnProgressCallback *cb) {
  *out_is_probable_prime = 0;
  if (BN_cmp(w, bn_constant_one()) <= 0) return 1;
  if (!BN_is_odd(w)) {
    *out_is_probable_prime = bn_is_word(w, 2);
    return 1;
  }
  // 3 has to be settled here, as the witness range from 2 up to but excluding w - 1 would be
  // empty.
  if (bn_is_word(w, 3)) {
    *out_is_probable_prime = 1;
    return 1;
  }
  if (do_trial_division) {
    uint16_t prime;
    if (bn_trial_division(&prime, w)) {
      *out_is_probable_prime = bn_is_word(w, prime);
      return 1;
    }
    if (!bn_gencb_invoke(cb, PROGRESS_ITERATION, -1)) return 0;
  }
  if (checks == 0) checks = bn_miller_rabin_rounds_for_bits(static_cast<int>(BN_num_bits(w)));
  BnScratchPool *own = nullptr;
  // own is set only for a pool created here, so a pool lent by the caller is not released at the
  // end.
  if (pool == nullptr) {
    pool = own = bn_ctx_alloc();
    if (pool == nullptr) return 0;
  }
  int ret = 0;
  MontgomeryContext *mont = nullptr;
  MillerRabinState mr;
  bn_ctx_open_frame(pool);
  BigNum *b = bn_ctx_take(pool);
  mont = b == nullptr ? nullptr : bn_mont_ctx_for_modulus_secret(w, pool);
  if (mont == nullptr || !bn_miller_rabin_setup(&mr, mont, pool)) goto done;
  {
    int uniform_iterations = 0;
    for (int i = 1;; i++) {
      // Goes on until at least PRIME_CHECKS_BLINDED rounds have run and at least checks of them
      // had a uniform witness. Rounds with an adjusted witness can still expose a composite but do
      // not count towards checks.
      crypto_word_t more =
          constant_time_lt_w(static_cast<crypto_word_t>(i), PRIME_CHECKS_BLINDED + 1) |
          constant_time_lt_w(static_cast<crypto_word_t>(uniform_iterations),
                             static_cast<crypto_word_t>(checks));
      if (!constant_time_declassify_int(static_cast<int>(value_barrier_w(more) & 1))) break;
      int is_uniform;
      if (!bn_rand_secret_range(b, &is_uniform, 2, mr.w_minus_one)) goto done;
      uniform_iterations += constant_time_declassify_int(is_uniform);
      int possibly_prime;
      if (!bn_miller_rabin_round(&mr, &possibly_prime, b, mont, pool)) goto done;
      if (!constant_time_declassify_int(possibly_prime)) {
        *out_is_probable_prime = 0;
        ret = 1;
        goto done;
      }
      if (!bn_gencb_invoke(cb, PROGRESS_ITERATION, i - 1)) goto done;
    }
    BN_CHECK(uniform_iterations >= checks);
    *out_is_probable_prime = 1;
    ret = 1;
  }
done:
  bn_mont_ctx_release(mont);
  bn_ctx_close_frame(pool);
  bn_ctx_release(own);
  return ret;
}

// Folds status and verdict into one value: -1 for failure, 0 for composite, 1 for probably prime.
// Callers must test for -1 before using it as a truth value.
int bn_is_prime_checked(const BigNum *w, int checks, BnScratchPool *pool, int do_trial_division,
                        BnProgressCallback *cb) {
  int prime;
  if (!bn_primality_test(&prime, w, checks, pool, do_trial_division, cb)) return -1;
  return prime;
}

int bn_is_prime_simple(const BigNum *w, int checks, BnScratchPool *pool, BnProgressCallback *cb) {
  return bn_is_prime_checked(w, checks, pool, 0, cb);
}

// Besides the verdict, tells whether a composite w showed a factor. It branches on w and so suits
// public values only, and unlike bn_primality_test it creates no pool when given none.
int bn_enhanced_miller_rabin(PrimalityResult *out, const BigNum *w, int checks, BnScratchPool *pool,
                             BnProgressCallback *cb) {
  if (!BN_is_odd(w) || bn_cmp_word(w, 3) <= 0) {
    OZM_PUT_ERROR(BN, OZM_BN_R_INVALID_INPUT);
    return 0;
  }
  if (checks == 0) checks = bn_miller_rabin_rounds_for_bits(static_cast<int>(BN_num_bits(w)));
  int ret = 0;
  MontgomeryContext *mont = nullptr;
  bn_ctx_open_frame(pool);
  BigNum *w1 = bn_ctx_take(pool);
  BigNum *m = bn_ctx_take(pool);
  BigNum *b = bn_ctx_take(pool);
  BigNum *g = bn_ctx_take(pool);
  BigNum *z = bn_ctx_take(pool);
  BigNum *x = bn_ctx_take(pool);
  BigNum *x1 = bn_ctx_take(pool);
  if (x1 == nullptr || bn_copy_value(w1, w) == nullptr || !bn_sub_word(w1, 1)) goto done;
  {
    // w is odd and above 3, so w1 is even and nonzero and the search for its lowest set bit ends.
    int a = 0;
    while (!BN_is_bit_set(w1, a)) a++;
    if (!bn_rshift(m, w1, a)) goto done;
    mont = bn_mont_ctx_for_modulus(w, pool);
    if (mont == nullptr) goto done;
    for (int i = 1; i <= checks; i++) {
      if (!bn_rand_range_min(b, 2, w1) || !bn_gcd(g, b, w, pool)) goto done;
      if (bn_cmp_word(g, 1) > 0) {
        *out = PRIME_COMPOSITE_WITH_FACTOR;
        ret = 1;
        goto done;
      }
      if (!bn_mod_exp_mont(z, b, m, w, pool, mont)) goto done;
      bool next = bn_is_one(z) || BN_cmp(z, w1) == 0;
      bool composite = false;
      if (!next) {
        bool decided = false;
        for (int j = 1; j < a; j++) {
          if (bn_copy_value(x, z) == nullptr || !bn_mod_mul(z, x, x, w, pool)) goto done;
          if (BN_cmp(z, w1) == 0) {
            next = true;
            decided = true;
            break;
          }
          if (bn_is_one(z)) {
            composite = true;
            decided = true;
            break;
          }
        }
        if (!decided) {
          if (bn_copy_value(x, z) == nullptr || !bn_mod_mul(z, x, x, w, pool)) goto done;
          // x has to end up as the value whose x - 1 may share a factor with w. If the last square
          // is 1, x stays its square root; otherwise x becomes that square.
          if (!bn_is_one(z) && bn_copy_value(x, z) == nullptr) goto done;
          composite = true;
        }
      }
      if (composite) {
        // For w = 15 and b = 4, z is 4 and its square is 1, so x stays 4 and gcd(3, 15) = 3
        // exposes a factor.
        if (bn_copy_value(x1, x) == nullptr || !bn_sub_word(x1, 1) || !bn_gcd(g, x1, w, pool)) {
          goto done;
        }
        *out = bn_cmp_word(g, 1) > 0 ? PRIME_COMPOSITE_WITH_FACTOR : PRIME_COMPOSITE_NOT_POWER;
        ret = 1;
        goto done;
      }
      if (!bn_gencb_invoke(cb, PROGRESS_ITERATION, i - 1)) goto done;
    }
    *out = PRIME_PROBABLE;
    ret = 1;
  }
done:
  bn_mont_ctx_release(mont);
  bn_ctx_close_frame(pool);
  return ret;
}

int bn_generate_prime(BigNum *r, int bits, int safe, const BigNum *add, const BigNum *rem,
                      BnProgressCallback *cb) {
  int checks = bn_miller_rabin_rounds_for_bits(bits);
  // No two-bit safe prime exists: for 3, half of 3 - 1 is 1, which is not prime.
  if (bits < 2 || (bits == 2 && safe)) {
    OZM_PUT_ERROR(BN, OZM_BN_R_BITS_TOO_SMALL);
    return 0;
  }
  BnScratchPool *pool = bn_ctx_alloc();
  if (pool == nullptr) return 0;
  int ret = 0;
  bn_ctx_open_frame(pool);
  BigNum *t = bn_ctx_take(pool);
  if (t == nullptr) goto done;
  for (int c = 0;; c++) {
    if (add == nullptr) {
      if (!bn_probable_prime(r, bits)) goto done;
    } else if (safe) {
      if (!bn_probable_prime_safe_congruent(r, bits, add, rem, pool)) goto done;
    } else {
      if (!bn_probable_prime_congruent(r, bits, add, rem, pool)) goto done;
    }
    if (!bn_gencb_invoke(cb, PROGRESS_CANDIDATE, c)) goto done;
    if (!safe) {
      // Trial division is switched off because the candidate functions above have already done it.
      int p = bn_is_prime_checked(r, checks, pool, 0, cb);
      if (p == -1) goto done;
      if (p == 1) break;
      continue;
    }
    // r is odd, so the shift yields exactly (r - 1) / 2, which must be prime too.
    if (!bn_rshift1(t, r)) goto done;
    bool passed = true;
    // Alternates single-check tests of r and t, so that a composite t is found before the full
    // count is spent on r. The inner tests get no callback; progress is reported once per pair.
    for (int i = 0; i < checks; i++) {
      int p = bn_is_prime_checked(r, 1, pool, 0, nullptr);
      if (p == -1) goto done;
      if (p == 0) {
        passed = false;
        break;
      }
      p = bn_is_prime_checked(t, 1, pool, 0, nullptr);
      if (p == -1) goto done;
      if (p == 0) {
        passed = false;
        break;
      }
      if (!bn_gencb_invoke(cb, PROGRESS_ITERATION, i)) goto done;
    }
    if (passed) break;
  }
  ret = 1;
done:
  bn_ctx_close_frame(pool);
  bn_ctx_release(pool);
  return ret;
}

}  // namespace ozm_lc
