// Key consistency checks, the stricter public-key validation with its
// pairwise test, and the checked constructors.

#include <array>

#include "fipsmodule/rsa/internal.h"
#include "ozm_lc/digest.h"
#include "ozm_lc/evp.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/self_check.h"

namespace ozm_lc {

namespace {

// Decides whether the numbers of an RSA key fit together, and hands out new keys only once they
// do. The constructors go through new_checked, which duplicates the given components into a fresh
// key and runs rsa_check_key. That function classifies the key, checks its public part and, for
// the kinds that carry e and the factors, leaves the arithmetic between them to check_components.
// rsa_check_fips begins with the same check, then tests the modulus further and makes a private
// key sign and verify once. The small-prime product it needs is computed at compile time and
// wrapped in one shared number on first use.
constexpr size_t kGcdWords = 17;

// Trial division up to the square root; 0 and 1 skip the loop and fail the final test. For 9, d =
// 3 still runs because 3 * 3 <= 9, and that finds the divisor.
constexpr bool is_small_prime(unsigned v) {
  for (unsigned d = 2; d * d <= v; d++) {
    if (v % d == 0) return false;
  }
  return v >= 2;
}

// The product of the odd primes 3 to 751.
constexpr std::array<BN_ULONG, kGcdWords> odd_prime_product() {
  std::array<BN_ULONG, kGcdWords> w{};
  w[0] = 1;
  for (unsigned v = 3; v <= 751; v += 2) {
    if (!is_small_prime(v)) continue;
    unsigned __int128 carry = 0;
    for (size_t i = 0; i < kGcdWords; i++) {
      // Multiplies word by word: the low 64 bits stay, the high part moves on to the next word. A
      // carry out of the last word is dropped, so the array must be large enough: 17 words give
      // 1,088 bits.
      unsigned __int128 t = static_cast<unsigned __int128>(w[i]) * v + carry;
      w[i] = static_cast<BN_ULONG>(t);
      carry = t >> 64;
    }
  }
  return w;
}

constexpr std::array<BN_ULONG, kGcdWords> kGcdCheckWords = odd_prime_product();
// 1,037 bits: the top word holds 13.
static_assert(kGcdCheckWords[kGcdWords - 1] >> 13 == 0 && kGcdCheckWords[kGcdWords - 1] >> 12 != 0);

BigNum g_gcd_check;
CryptoOnce g_gcd_check_once = CRYPTO_ONCE_INIT;

void build_gcd_check(void) {
  bn_attach_static_words(&g_gcd_check, kGcdCheckWords.data(), kGcdWords);
}

// The values compared stay secret, but the yes-or-no outcome is made public so that a branch may
// depend on it.
bool declassify(bool secret) {
  return constant_time_declassify_int(secret ? 1 : 0) != 0;
}

// Temporaries come from the frame that rsa_check_key opened and closes, so the early returns
// release nothing. The comments below use a toy key: p = 11, q = 17, n = 187, e = 3, d = 27.
int check_components(const RsaKey *key, int kind, BnScratchPool *pool) {
  BigNum *t[6];
  for (BigNum *&b : t) {
    b = bn_ctx_take(pool);
    if (b == nullptr) {
      RSA_ERROR(RSA_REASON_BN_LIB);
      return 0;
    }
  }
  BigNum *pq = t[0], *pm1 = t[1], *qm1 = t[2], *de = t[3], *r = t[4], *r2 = t[5];
  // BN_ucmp ignores the sign, hence the separate tests of neg. With both factors below n, p * q =
  // n then rules out a factor of 1, so p - 1 and q - 1 cannot be zero when they become divisors.
  if (key->p->neg || key->q->neg || declassify(BN_ucmp(key->p, key->n) >= 0) ||
      declassify(BN_ucmp(key->q, key->n) >= 0)) {
    RSA_ERROR(OZM_RSA_R_BAD_RSA_PARAMETERS);
    return 0;
  }
  if (!bn_mul_fixed(pq, key->p, key->q, pool)) {
    RSA_ERROR(RSA_REASON_BN_LIB);
    return 0;
  }
  if (!declassify(BN_ucmp(pq, key->n) == 0)) {
    RSA_ERROR(OZM_RSA_R_N_NOT_EQUAL_P_Q);
    return 0;
  }
  if (bn_copy_value(pm1, key->p) == nullptr || bn_copy_value(qm1, key->q) == nullptr ||
      !bn_sub_magnitudes_fixed(pm1, pm1, bn_constant_one()) ||
      !bn_sub_magnitudes_fixed(qm1, qm1, bn_constant_one())) {
    RSA_ERROR(RSA_REASON_BN_LIB);
    return 0;
  }
  const unsigned pm1_bits = BN_num_bits(pm1), qm1_bits = BN_num_bits(qm1);
  // d has to invert e modulo p - 1 and modulo q - 1. Testing the two separately accepts a d
  // reduced by (p - 1)(q - 1) as well as by their lcm. Toy key: d * e = 81, and both 81 mod 10 and
  // 81 mod 16 are 1.
  if (!bn_mul_fixed(de, key->d, key->e, pool) ||
      !bn_div_secret(nullptr, r, de, pm1, pm1_bits, pool) ||
      !bn_div_secret(nullptr, r2, de, qm1, qm1_bits, pool)) {
    RSA_ERROR(RSA_REASON_BN_LIB);
    return 0;
  }
  if (!declassify(bn_is_one(r) && bn_is_one(r2))) {
    RSA_ERROR(OZM_RSA_R_D_E_NOT_CONGRUENT_TO_1);
    return 0;
  }
  if (kind == RSA_KIND_PRIVATE_NO_CRT) return 1;
  // The stored exponents must be the fully reduced ones: 27 mod 10 = 7 and 27 mod 16 = 11. A dmp1
  // of 17 is congruent to 7 but is refused.
  if (!bn_div_secret(nullptr, r, key->d, pm1, pm1_bits, pool) ||
      !bn_div_secret(nullptr, r2, key->d, qm1, qm1_bits, pool)) {
    RSA_ERROR(RSA_REASON_BN_LIB);
    return 0;
  }
  if (!declassify(BN_ucmp(r, key->dmp1) == 0 && BN_ucmp(r2, key->dmq1) == 0) || key->dmp1->neg ||
      key->dmq1->neg) {
    RSA_ERROR(OZM_RSA_R_CRT_VALUES_INCORRECT);
    return 0;
  }
  if (key->iqmp->neg || declassify(BN_ucmp(key->iqmp, key->p) >= 0)) {
    RSA_ERROR(OZM_RSA_R_CRT_VALUES_INCORRECT);
    return 0;
  }
  // iqmp is known to be below p here, so one product and one division show whether it inverts q:
  // 17 * 2 = 34, and 34 mod 11 = 1.
  if (!bn_mul_fixed(r, key->q, key->iqmp, pool) ||
      !bn_div_secret(nullptr, r2, r, key->p, BN_num_bits(key->p), pool)) {
    RSA_ERROR(RSA_REASON_BN_LIB);
    return 0;
  }
  if (!declassify(bn_is_one(r2))) {
    RSA_ERROR(OZM_RSA_R_CRT_VALUES_INCORRECT);
    return 0;
  }
  return 1;
}

// Components in argument order: n, e, d, p, q, dmp1, dmq1, iqmp (any may be
// left out by the constructor, never given as null).
RsaKey *new_checked(int flags, const BigNum *n, const BigNum *e, const BigNum *d, const BigNum *p,
                    const BigNum *q, const BigNum *dmp1, const BigNum *dmq1, const BigNum *iqmp,
                    unsigned present) {
  RsaKey *key = rsa_alloc();
  if (key == nullptr) return nullptr;
  // Set before rsa_check_key runs below, so that the check sees the key with its flags.
  key->flags |= flags;
  BigNum **fields[8] = {&key->n, &key->e,    &key->d,    &key->p,
                        &key->q, &key->dmp1, &key->dmq1, &key->iqmp};
  const BigNum *values[8] = {n, e, d, p, q, dmp1, dmq1, iqmp};
  for (int i = 0; i < 8; i++) {
    // Bit i of present stands for entry i of both arrays. The mask 0x05 sets entries 0 and 2, n
    // and d, and leaves e as rsa_alloc made it.
    if ((present >> i & 1) && !rsa_set_bn_dup(fields[i], values[i])) {
      rsa_release(key);
      return nullptr;
    }
  }
  if (!rsa_check_key(key)) {
    rsa_release(key);
    return nullptr;
  }
  return key;
}

constexpr unsigned kNE = 0x03, kNED = 0x07, kAll = 0xff, kND = 0x05;

}  // namespace

// The result is shared by all callers, so it must be neither changed nor released.
const BigNum *rsa_gcd_check_constant(void) {
  thread_run_once(&g_gcd_check_once, build_gcd_check);
  return &g_gcd_check;
}

int rsa_check_key(const RsaKey *key) {
  const int kind = rsa_key_kind(key);
  if (kind == RSA_KIND_INVALID) {
    RSA_ERROR(OZM_RSA_R_BAD_RSA_PARAMETERS);
    return 0;
  }
  if (!rsa_check_public_key(key)) return 0;
  // These kinds lack something check_components reads, e or the factors, so the public check is
  // the whole test.
  if (kind == RSA_KIND_PUBLIC || kind == RSA_KIND_PRIVATE_NO_FACTORS ||
      kind == RSA_KIND_PRIVATE_NO_E) {
    return 1;
  }
  BnScratchPool *pool = bn_ctx_alloc();
  if (pool == nullptr) {
    RSA_ERROR(RSA_REASON_BN_LIB);
    return 0;
  }
  bn_ctx_open_frame(pool);
  int ok = check_components(key, kind, pool);
  bn_ctx_close_frame(pool);
  bn_ctx_release(pool);
  return ok;
}

// Signs one zero byte with SHA-256 through an envelope and verifies it; a
// forced failure of the self-checks flips the message in between.
int rsa_pairwise_test(RsaKey *key) {
  uint8_t message = 0;
  EVP_PKEY *envelope = evp_pkey_create();
  DigestCtx *md = digest_ctx_new();
  uint8_t *sig = nullptr;
  size_t sig_len = 0;
  int ok = 0;
  // The first sign call has no buffer and yields the length; the second fills the buffer allocated
  // from it. The order of the conditions matters, since each one uses what the one before it set
  // up.
  if (envelope == nullptr || md == nullptr || !evp_pkey_set1_rsa(envelope, key) ||
      !evp_digest_sign_init(md, nullptr, digest_sha256(), nullptr, envelope) ||
      !evp_digest_sign(md, nullptr, &sig_len, &message, 1) ||
      (sig = static_cast<uint8_t *>(mem_alloc(sig_len))) == nullptr ||
      !evp_digest_sign(md, sig, &sig_len, &message, 1)) {
    RSA_ERROR(OZM_ERR_R_INTERNAL_ERROR);
  } else {
    if (selftest_break_requested("RSA_PWCT")) message = static_cast<uint8_t>(~message);
    digest_ctx_reset(md);
    ok = evp_digest_verify_init(md, nullptr, digest_sha256(), nullptr, envelope) &&
         evp_digest_verify(md, sig, sig_len, &message, 1);
  }
  evp_pkey_release(envelope);
  digest_ctx_free(md);
  mem_free(sig);
  return ok;
}

int rsa_check_fips(RsaKey *key) {
  const int kind = rsa_key_kind(key);
  // A key without e is refused at once: the tests below read e, and so does the verifying half of
  // the pairwise test.
  if (kind == RSA_KIND_INVALID || kind == RSA_KIND_PRIVATE_NO_E) {
    RSA_ERROR(OZM_RSA_R_BAD_RSA_PARAMETERS);
    return 0;
  }
  if (!rsa_check_key(key)) return 0;
  BnScratchPool *pool = bn_ctx_alloc();
  if (pool == nullptr) return 0;
  bn_ctx_open_frame(pool);
  BigNum *g = bn_ctx_take(pool);
  const unsigned e_bits = BN_num_bits(key->e);
  // Starts at an outcome that fails the test below, so the key passes only if the primality test
  // itself reports a composite that is no prime power, as a product of two different primes should
  // be.
  PrimalityResult primality = PRIME_PROBABLE;
  // More than 16 bits and odd means e is at least 65,537. The gcd must be 1, so no odd prime up to
  // 751 divides n. The null test of g has to stay first, because bn_gcd writes to it.
  bool valid = g != nullptr && e_bits > 16 && e_bits <= 256 && BN_is_odd(key->n) &&
               BN_is_odd(key->e) && bn_gcd(g, key->n, rsa_gcd_check_constant(), pool) &&
               bn_is_one(g) && bn_enhanced_miller_rabin(&primality, key->n, 0, pool, nullptr) &&
               primality == PRIME_COMPOSITE_NOT_POWER;
  bn_ctx_close_frame(pool);
  bn_ctx_release(pool);
  if (!valid) {
    RSA_ERROR(OZM_RSA_R_PUBLIC_KEY_VALIDATION_FAILED);
    return 0;
  }
  // A public key cannot sign, so the pairwise test applies to private keys alone.
  if (kind == RSA_KIND_PUBLIC) return 1;
  if (!rsa_pairwise_test(key)) {
    RSA_ERROR(OZM_RSA_R_PUBLIC_KEY_VALIDATION_FAILED);
    return 0;
  }
  return 1;
}

RsaKey *rsa_new_public_key(const BigNum *n, const BigNum *e) {
  return new_checked(0, n, e, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, kNE);
}

RsaKey *rsa_new_private_key(const BigNum *n, const BigNum *e, const BigNum *d) {
  return new_checked(0, n, e, d, nullptr, nullptr, nullptr, nullptr, nullptr, kNED);
}

RsaKey *rsa_new_private_key_crt(const BigNum *n, const BigNum *e, const BigNum *d, const BigNum *p,
                                const BigNum *q, const BigNum *dmp1, const BigNum *dmq1,
                                const BigNum *iqmp) {
  return new_checked(0, n, e, d, p, q, dmp1, dmq1, iqmp, kAll);
}

// The flag makes the private operation skip blinding, which needs e; its final comparison with the
// input is skipped as well, since e is null.
RsaKey *rsa_new_private_key_no_e(const BigNum *n, const BigNum *d) {
  return new_checked(RSA_KEY_NO_PUBLIC_EXPONENT, n, nullptr, d, nullptr, nullptr, nullptr, nullptr,
                     nullptr, kND);
}

RsaKey *rsa_new_public_key_large_e(const BigNum *n, const BigNum *e) {
  return new_checked(RSA_KEY_LARGE_PUBLIC_EXPONENT, n, e, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, kNE);
}

RsaKey *rsa_new_private_key_large_e(const BigNum *n, const BigNum *e, const BigNum *d,
                                    const BigNum *p, const BigNum *q, const BigNum *dmp1,
                                    const BigNum *dmq1, const BigNum *iqmp) {
  return new_checked(RSA_KEY_LARGE_PUBLIC_EXPONENT, n, e, d, p, q, dmp1, dmq1, iqmp, kAll);
}

}  // namespace ozm_lc
