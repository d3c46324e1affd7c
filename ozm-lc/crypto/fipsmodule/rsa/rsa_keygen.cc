// Two-prime key generation with random probable primes: both primes of half
// the size, above sqrt(2) * 2^(half - 1), far apart, with gcd(prime - 1, e)
// = 1, and d > 2^half.

#include <initializer_list>

#include "fipsmodule/rsa/internal.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

namespace {

// floor(sqrt(2) * 2^2047), least significant word first.
const BN_ULONG kSqrt2Words[32] = {
    0x4d7c60a5e633e3e1ull, 0x5fcf8f7bca3ea33bull, 0xc246785e92957023ull, 0xf9acce41797f2805ull,
    0xfdfe170fd3b1f780ull, 0xd24f4a763facb882ull, 0x18838a2eaff5f3b2ull, 0xc1fcbddea2f7dc33ull,
    0xdea06241f7aa81c2ull, 0xf6a1be3fca221307ull, 0x332a5e9f7bda1ebfull, 0x0104dc01fe32352full,
    0xb8cf341b6f8236c7ull, 0x4264dabcd528b651ull, 0xf4d3a02cebc93e0cull, 0x81394ab6d8fd0efdull,
    0xeaa4a0899040ca4aull, 0xf52f120f836e582eull, 0xcb2a634331f3c84dull, 0xc6d5a8a38bb7e9dcull,
    0x460abc722f7c4e33ull, 0xcab1bc911688458aull, 0x53059c6011bc337bull, 0xd2202e8742af1f4eull,
    0x780487363dfa2768ull, 0x0f74a85e439c7b4aull, 0xa8b1fe6fdc83db39ull, 0x4afc83043ab8a2c3ull,
    0xed17ac8583339915ull, 0x1d6f60ba893ba84cull, 0x597d89b3754abe9full, 0xb504f333f9de6484ull,
};

// Counts whole key attempts, the first one included; the candidates for a single prime have their
// own limit.
constexpr int kMaxAttempts = 4;

bool declassify(bool secret) {
  return constant_time_declassify_int(secret ? 1 : 0) != 0;
}

}  // namespace

// An existing number is kept with its value, so callers must overwrite it.
int rsa_bn_ensure(BigNum **field) {
  if (*field == nullptr) *field = bn_alloc();
  return *field != nullptr;
}

// Moves ownership: the old number in dst is released, and src becomes null so that releasing its
// owner does not free the moved one.
void rsa_replace_bn(BigNum **dst, BigNum **src) {
  bn_release(*dst);
  *dst = *src;
  *src = nullptr;
}

void rsa_replace_mont(MontgomeryContext **dst, MontgomeryContext **src) {
  bn_mont_ctx_release(*dst);
  *dst = *src;
  *src = nullptr;
}

// Draws odd candidates until one passes every test. The caller provides sqrt2 scaled to this size
// and pow2_bits_100 = 2^(bits - 100); other is the first prime, or null while that one is being
// made.
int rsa_generate_prime(BigNum *out, int bits, const BigNum *e, const BigNum *other,
                       const BigNum *sqrt2, const BigNum *pow2_bits_100, BnScratchPool *pool,
                       BnProgressCallback *cb) {
  if (bits < 128 || bits % 64 != 0) {
    RSA_ERROR(OZM_ERR_R_INTERNAL_ERROR);
    return 0;
  }
  BN_CHECK(BN_is_pow2(pow2_bits_100) && BN_is_bit_set(pow2_bits_100, bits - 100));
  // Keeps 8 * bits below 2^29, so limit fits an int.
  if (bits >= (1 << 26) - 1) {
    RSA_ERROR(OZM_RSA_R_MODULUS_TOO_LARGE);
    return 0;
  }
  // With e = 3, about half of all primes are 1 mod 3 and fail the coprimality test, so more tries
  // are allowed: 8,192 instead of 5,120 for 1,024 bits.
  const int limit = (bn_is_word(e, 3) ? 8 : 5) * bits;
  int ret = 0, draws = 0, failures = 0;
  bn_ctx_open_frame(pool);
  BigNum *t = bn_ctx_take(pool);
  if (t == nullptr) goto out;
  for (;;) {
    if (!bn_rand_bits(out, bits, RAND_TOP_ONE, RAND_BOTTOM_ODD) ||
        !bn_gencb_invoke(cb, PROGRESS_CANDIDATE, draws++)) {
      goto out;
    }
    if (other != nullptr) {
      if (!bn_abs_sub_consttime(t, out, other, pool)) goto out;
      // Primes too close together would let n be factored from its square root. This continue and
      // the next one do not count towards limit.
      if (declassify(BN_ucmp(t, pow2_bits_100) <= 0)) continue;
    }
    // Two primes above sqrt(2) * 2^(bits - 1) multiply to more than 2^(2 * bits - 1), so n gets
    // its full length. About 41% of candidates with the top bit set fall below the bound.
    if (declassify(BN_ucmp(out, sqrt2) <= 0)) continue;
    if (!bn_odd_obviously_composite(out)) {
      int coprime = 0;
      // e has an inverse modulo lcm(p - 1, q - 1) only if it shares no factor with either. This
      // reuses t, whose distance value is no longer needed.
      if (bn_copy_value(t, out) == nullptr || !bn_sub_word(t, 1) ||
          !bn_is_relatively_prime(&coprime, t, e, pool)) {
        goto out;
      }
      if (declassify(coprime != 0)) {
        int is_prime = 0;
        if (!bn_primality_test(&is_prime, out, 0, pool, 0, cb)) goto out;
        if (is_prime) {
          ret = 1;
          goto out;
        }
      }
    }
    if (++failures >= limit) {
      RSA_ERROR(OZM_RSA_R_TOO_MANY_ITERATIONS);
      goto out;
    }
    if (!bn_gencb_invoke(cb, 2, failures)) goto out;
  }
out:
  bn_ctx_close_frame(pool);
  return ret;
}

// Fills an empty key: the primes first, then d, then n and the CRT exponents, and finally the
// cache and the consistency check. On failure the key may be half filled, so the caller has to
// discard it.
int rsa_generate_key_core(RsaKey *key, int bits, const BigNum *e, BnProgressCallback *cb) {
  // Rounds down to a multiple of 128, so 2,047 becomes 1,920. Each prime then has a multiple of 64
  // bits, as rsa_generate_prime demands.
  bits &= ~127;
  if (bits < 256) {
    RSA_ERROR(OZM_RSA_R_KEY_SIZE_TOO_SMALL);
    return 0;
  }
  if (BN_num_bits(e) > 32) {
    RSA_ERROR(OZM_RSA_R_BAD_E_VALUE);
    return 0;
  }
  const int prime_bits = bits / 2;
  BnScratchPool *pool = bn_ctx_alloc();
  if (pool == nullptr) {
    RSA_ERROR(RSA_REASON_BN_LIB);
    return 0;
  }
  bn_ctx_open_frame(pool);
  BigNum *pow2_bits_100 = bn_ctx_take(pool);
  BigNum *pow2_bits = bn_ctx_take(pool);
  BigNum *sqrt2 = bn_ctx_take(pool);
  BigNum *pm1 = bn_ctx_take(pool);
  BigNum *qm1 = bn_ctx_take(pool);
  BigNum *lcm = bn_ctx_take(pool);
  int ok = 0;
  if (lcm == nullptr) goto fail;
  bn_set_zero(pow2_bits_100);
  bn_set_zero(pow2_bits);
  if (!bn_set_bit(pow2_bits_100, prime_bits - 100) || !bn_set_bit(pow2_bits, prime_bits)) {
    goto fail;
  }
  // iqmp is left out on purpose: rsa_ensure_cached computes it when it finds it null.
  for (BigNum **field : {&key->n, &key->d, &key->e, &key->p, &key->q, &key->dmp1, &key->dmq1}) {
    if (!rsa_bn_ensure(field)) goto fail;
  }
  if (bn_copy_value(key->e, e) == nullptr || !bn_set_words(sqrt2, kSqrt2Words, 32)) goto fail;
  // The table holds the bound for 2,048-bit primes; 1,024-bit primes need it shifted right by
  // 1,024.
  if (prime_bits < 2048) {
    if (!bn_rshift(sqrt2, sqrt2, 2048 - prime_bits)) goto fail;
  } else if (prime_bits > 2048) {
    // Rounded up, so the bound never falls below the true value.
    if (!bn_add_word(sqrt2, 1) || !bn_lshift(sqrt2, sqrt2, prime_bits - 2048)) goto fail;
  }
  BN_CHECK(BN_num_bits(sqrt2) == static_cast<unsigned>(prime_bits));
  for (;;) {
    if (!rsa_generate_prime(key->p, prime_bits, key->e, nullptr, sqrt2, pow2_bits_100, pool, cb) ||
        !bn_gencb_invoke(cb, 3, 0) ||
        !rsa_generate_prime(key->q, prime_bits, key->e, key->p, sqrt2, pow2_bits_100, pool, cb) ||
        !bn_gencb_invoke(cb, 3, 1)) {
      goto fail;
    }
    // Puts the larger prime in p by swapping pointers. The two cannot be equal, because the
    // distance test has passed.
    if (declassify(BN_ucmp(key->p, key->q) < 0)) {
      BigNum *tmp = key->p;
      key->p = key->q;
      key->q = tmp;
    }
    int no_inverse;
    if (bn_copy_value(pm1, key->p) == nullptr || bn_copy_value(qm1, key->q) == nullptr ||
        !bn_sub_magnitudes_fixed(pm1, pm1, bn_constant_one()) ||
        !bn_sub_magnitudes_fixed(qm1, qm1, bn_constant_one()) ||
        !bn_lcm_secret(lcm, pm1, qm1, pool) ||
        !bn_mod_inverse_secret(key->d, &no_inverse, key->e, lcm, pool)) {
      goto fail;
    }
    // A d that is too small discards both primes, not just d, and the loop starts over.
    if (declassify(BN_ucmp(key->d, pow2_bits) > 0)) break;
  }
  // p and q are odd with the top bit set, so subtracting 1 keeps their length; that allows
  // prime_bits as the divisor length below.
  BN_CHECK(BN_num_bits(pm1) == static_cast<unsigned>(prime_bits) &&
           BN_num_bits(qm1) == static_cast<unsigned>(prime_bits));
  if (!bn_mul_fixed(key->n, key->p, key->q, pool) ||
      !bn_div_secret(nullptr, key->dmp1, key->d, pm1, prime_bits, pool) ||
      !bn_div_secret(nullptr, key->dmq1, key->d, qm1, prime_bits, pool)) {
    goto fail;
  }
  bn_trim_width(key->n);
  bn_noop_hint_const(key->n);
  if (BN_num_bits(key->n) != static_cast<unsigned>(bits)) {
    RSA_ERROR(OZM_ERR_R_INTERNAL_ERROR);
    goto fail;
  }
  // Has to come before rsa_check_key, which compares iqmp, and this call is what creates it.
  if (!rsa_ensure_cached(key, pool)) goto fail;
  bn_ctx_close_frame(pool);
  bn_ctx_release(pool);
  if (!rsa_check_key(key)) {
    RSA_ERROR(OZM_RSA_R_INTERNAL_ERROR);
    return 0;
  }
  return 1;
fail:
  RSA_ERROR(RSA_REASON_BN_LIB);
  bn_ctx_close_frame(pool);
  bn_ctx_release(pool);
  return ok;
}

// Works on a temporary key and moves the parts over at the end, so a failure leaves the caller's
// key as it was.
int rsa_generate_key_retry(RsaKey *key, int bits, const BigNum *e, BnProgressCallback *cb,
                           int fips) {
  RsaKey *tmp = nullptr;
  for (int failures = 0;;) {
    // An older entry in the queue would otherwise be taken for this attempt's error further down.
    err_queue_clear();
    tmp = rsa_alloc();
    if (tmp == nullptr) return 0;
    if (rsa_generate_key_core(tmp, bits, e, cb)) break;
    // The oldest entry is the cause: rsa_generate_prime reports the exhausted limit first, and the
    // core then adds its own general error on top.
    const uint32_t err = err_peek_oldest();
    rsa_release(tmp);
    failures++;
    if (failures >= kMaxAttempts || err_code_library(err) != OZM_ERR_LIB_RSA ||
        err_code_reason(err) != OZM_RSA_R_TOO_MANY_ITERATIONS) {
      return 0;
    }
  }
  // Tested while the key is still temporary, so one that fails does not reach the caller.
  if (fips && !rsa_check_fips(tmp)) {
    rsa_release(tmp);
    return 0;
  }
  // Whatever was cached for the old numbers must go before new ones take their place.
  rsa_clear_cached_private(key);
  rsa_replace_bn(&key->n, &tmp->n);
  rsa_replace_bn(&key->e, &tmp->e);
  rsa_replace_bn(&key->d, &tmp->d);
  rsa_replace_bn(&key->p, &tmp->p);
  rsa_replace_bn(&key->q, &tmp->q);
  rsa_replace_bn(&key->dmp1, &tmp->dmp1);
  rsa_replace_bn(&key->dmq1, &tmp->dmq1);
  rsa_replace_bn(&key->iqmp, &tmp->iqmp);
  rsa_replace_mont(&key->mont_n, &tmp->mont_n);
  rsa_replace_mont(&key->mont_p, &tmp->mont_p);
  rsa_replace_mont(&key->mont_q, &tmp->mont_q);
  rsa_replace_bn(&key->d_padded, &tmp->d_padded);
  rsa_replace_bn(&key->dmp1_padded, &tmp->dmp1_padded);
  rsa_replace_bn(&key->dmq1_padded, &tmp->dmq1_padded);
  rsa_replace_bn(&key->iqmp_in_mont, &tmp->iqmp_in_mont);
  // The cache parts were moved along with the numbers, so these two markers go too and nothing is
  // rebuilt.
  key->cache_ready = tmp->cache_ready;
  key->crt_consistent = tmp->crt_consistent;
  rsa_release(tmp);
  return 1;
}

int rsa_generate_key(RsaKey *key, int bits, const BigNum *e, BnProgressCallback *cb) {
  return rsa_generate_key_retry(key, bits, e, cb, 0);
}

// Sizes that rsa_generate_key_core would round down are refused here, so the caller gets the exact
// length asked for.
int rsa_generate_key_fips_65537(RsaKey *key, int bits, BnProgressCallback *cb) {
  if (bits < 2048 || bits % 128 != 0) {
    RSA_ERROR(OZM_RSA_R_BAD_RSA_PARAMETERS);
    return 0;
  }
  BigNum *e = bn_alloc();
  if (e == nullptr || !bn_set_word(e, 65537)) {
    bn_release(e);
    return 0;
  }
  int ok = rsa_generate_key_retry(key, bits, e, cb, 1);
  bn_release(e);
  return ok;
}

}  // namespace ozm_lc
