// Random numbers in bit lengths and ranges, primality tests and prime
// generation, square roots modulo primes and the blinded inverse, against
// GMP and OpenSSL.

// The finite-field group primes come from the oracle's older interface.
#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/dh.h>
#include <openssl/objects.h>

#include "bn_test_util.h"
#include "fipsmodule/bn/internal.h"
#include "ozm_lc/err.h"

namespace bn_prime_test {

using namespace ozm_lc;
using namespace ozm_lc_test;

namespace {

// A passing draw must also have the exact word width, not just a value in range. Width is bits
// rounded up to 64-bit words: 64 bits give 1, 65 give 2 and 130 give 3. The 200-bit row must
// report 4 words even when its leading bits happen to come out zero. Twenty draws a row make a
// missing forced bit very likely to show.
TEST(BnRandom, BitsWithForcedTopAndBottom) {
  struct Case {
    int bits, top, bottom;
    int width;
  } cases[] = {{1, RAND_TOP_TWO, RAND_BOTTOM_ANY, 1},
               {64, RAND_TOP_ONE, RAND_BOTTOM_ANY, 1},
               {65, RAND_TOP_TWO, RAND_BOTTOM_ODD, 2},
               {130, RAND_TOP_TWO, RAND_BOTTOM_ANY, 3},
               {200, RAND_TOP_ANY, RAND_BOTTOM_ODD, 4}};
  for (const Case &c : cases) {
    for (int i = 0; i < 20; i++) {
      Bn r = new_bn();
      ASSERT_TRUE(bn_rand_bits(r.get(), c.bits, c.top, c.bottom));
      EXPECT_EQ(r->width, c.width);
      EXPECT_LE(BN_num_bits(r.get()), static_cast<unsigned>(c.bits));
      // With RAND_TOP_ANY the leading bits are random and the number may be shorter, so only the
      // upper bound above applies.
      if (c.top != RAND_TOP_ANY) {
        EXPECT_EQ(BN_num_bits(r.get()), static_cast<unsigned>(c.bits));
      }
      // The one-bit row has no second bit: bits - 2 would be -1.
      if (c.top == RAND_TOP_TWO && c.bits > 1) {
        EXPECT_TRUE(BN_is_bit_set(r.get(), c.bits - 2));
      }
      if (c.bottom == RAND_BOTTOM_ODD) {
        EXPECT_TRUE(BN_is_odd(r.get()));
      }
    }
  }
  // Zero bits succeeds and yields zero, although the flags ask for a set top bit and an odd value.
  Bn r = new_bn();
  ASSERT_TRUE(bn_rand_bits(r.get(), 0, RAND_TOP_ONE, RAND_BOTTOM_ODD));
  EXPECT_EQ(r->width, 0);
  // The first two rows have a bad top or bottom flag, the others a bad length. In the last,
  // 2147483585 + 63 is 2^31, one past the largest int, so rounding up to words in int arithmetic
  // would overflow.
  struct Bad {
    int bits, top, bottom, reason;
  } bads[] = {{10, 2, 0, OZM_ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED},
              {10, 0, 2, OZM_ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED},
              {-1, 0, 0, OZM_BN_R_INVALID_INPUT},
              {2147483585, 0, 0, OZM_BN_R_BIGNUM_TOO_LONG}};
  for (const Bad &b : bads) {
    // Each row needs a fresh number: dmax still being 0 afterwards then shows that the arguments
    // were refused before any storage was obtained.
    Bn fresh = new_bn();
    err_queue_clear();
    EXPECT_EQ(bn_rand_bits(fresh.get(), b.bits, b.top, b.bottom), 0);
    EXPECT_EQ(last_bn_reason(), b.reason) << b.bits;
    EXPECT_EQ(fresh->dmax, 0) << "no memory touched for " << b.bits;
  }
  EXPECT_EQ(bn_rand_bits(nullptr, 10, 0, 0), 0);
}

// Bounds are half-open: the minimum can be drawn, the maximum cannot. The ranges holding a single
// value, [0, 1) and [5, 6), pin both ends exactly, and the empty ones, [0, 0) and [5, 5), must be
// refused.
TEST(BnRandom, Ranges) {
  Bn r = new_bn();
  Bn one = bn_from_text("1");
  for (int i = 0; i < 20; i++) {
    ASSERT_TRUE(bn_rand_below(r.get(), one.get()));
    EXPECT_TRUE(BN_is_zero(r.get()));
  }
  err_queue_clear();
  EXPECT_EQ(bn_rand_below(r.get(), new_bn().get()), 0);
  EXPECT_EQ(last_bn_reason(), OZM_BN_R_INVALID_RANGE);
  EXPECT_EQ(bn_rand_range_min(r.get(), 5, bn_from_text("5").get()), 0);
  EXPECT_EQ(last_bn_reason(), OZM_BN_R_INVALID_RANGE);
  for (int i = 0; i < 20; i++) {
    ASSERT_TRUE(bn_rand_range_min(r.get(), 5, bn_from_text("6").get()));
    EXPECT_TRUE(bn_is_word(r.get(), 5));
  }
  // A two-word bound whose top word is zero acts as one word; the width stays.
  Bn two = bn_from_mpz(Mpz("1000"), 2);
  // 3000 draws over the 997 values from 3 to 999 leave a given value unseen with a chance of about
  // e^-3, or 5%. Roughly 948 distinct values are expected, so the limit of 900 below leaves room
  // for chance.
  std::vector<int> seen(1000);
  for (int i = 0; i < 3000; i++) {
    ASSERT_TRUE(bn_rand_range_min(r.get(), 3, two.get()));
    EXPECT_EQ(r->width, 2);
    ASSERT_EQ(r->d[1], 0u);
    ASSERT_GE(r->d[0], 3u);
    // These have to be ASSERTs, because the word is used as an index into seen next and a larger
    // one would write past its end.
    ASSERT_LT(r->d[0], 1000u);
    seen[r->d[0]]++;
  }
  int hit = 0;
  for (int v : seen) hit += v > 0;
  EXPECT_GT(hit, 900);  // spread over the range, not stuck
  int uniform = -1;
  Bn four = bn_from_text("4");
  // The secret range has a stricter precondition than min < max. With min 2, a bound of 4 is
  // accepted, but 3 is refused although [2, 3) still holds the value 2.
  ASSERT_TRUE(bn_rand_secret_range(r.get(), &uniform, 2, four.get()));
  EXPECT_EQ(bn_rand_secret_range(r.get(), &uniform, 2, bn_from_text("3").get()), 0);
  EXPECT_EQ(last_bn_reason(), OZM_BN_R_INVALID_RANGE);
  Operands ops(40);
  for (int i = 0; i < 300; i++) {
    Bn max = ops.next(5, false);
    // A zero bound leaves nothing to draw. The minimal width is used because the operand may carry
    // zero words on top.
    if (bn_minimal_width(max.get()) == 0) continue;
    uint64_t min = ops.word() % 4;
    // Skips the one-word bounds that are too close to min. For max 3, (3 | 1) / 2 is 1, so min 2
    // is skipped; for max 4, (4 | 2) / 2 is 3, so min 2 stays, matching the two calls before the
    // loop.
    if (bn_minimal_width(max.get()) == 1 && min > (max->d[0] | max->d[0] >> 1) / 2) continue;
    if (bn_minimal_width(max.get()) == 1 && min >= max->d[0]) continue;
    ASSERT_TRUE(bn_rand_secret_range(r.get(), &uniform, min, max.get()));
    // Either flag value is acceptable, and the result must lie in the range in both cases.
    EXPECT_TRUE(uniform == 0 || uniform == 1);
    EXPECT_LT(BN_ucmp(r.get(), max.get()), 0);
    EXPECT_GE(bn_cmp_word(r.get(), min), 0);
  }
}

// GMP answers 0 for composite, 1 for probably prime and 2 for certainly prime. The comparison
// folds the last two into 1, so the result can be compared directly with the flag of the function
// under test.
int probab_prime(mpz_srcptr z) {
  return mpz_probab_prime_p(z, 40) > 0;
}

// Many of the composites are chosen to fool weaker tests. 561 = 3 * 11 * 17 passes the Fermat test
// for every base coprime to it, and 2047 = 23 * 89 passes a Miller-Rabin round with base 2, since
// 2^11 = 2048 is 1 modulo 2047. Random bases have to catch them.
TEST(BnPrime, SmallCasesAndPseudoprimes) {
  Pool pool = new_pool();
  struct Case {
    const char *w;
    int prime;
  } cases[] = {{"0", 0},
               {"1", 0},
               {"-7", 0},
               {"2", 1},
               {"4", 0},
               {"3", 1},
               {"9", 0},
               {"3671", 1},
               {"3673", 1},
               {"8161", 1},
               {"561", 0},
               {"1105", 0},
               {"1729", 0},
               {"41041", 0},
               {"2047", 0},
               {"3277", 0},
               {"1373653", 0},
               {"25326001", 0},
               {"3215031751", 0},
               {"3825123056546413051", 0},
               {"318665857834031151167461", 0},
               {"0xfffffffffffffffffffffffffffffffeffffffffffffffff", 1}};
  for (const Case &c : cases) {
    // The loop variable is itself the trial division flag. With 0, small factors must be found
    // without the help of the divisor pass.
    for (int trial = 0; trial < 2; trial++) {
      int prime = -1;
      ASSERT_TRUE(
          bn_primality_test(&prime, bn_from_text(c.w).get(), 0, pool.get(), trial, nullptr));
      EXPECT_EQ(prime, c.prime) << c.w << (trial ? " with trial division" : "");
    }
    Bn w = bn_from_text(c.w);
    // The enhanced test takes only odd numbers above 3, so the other rows are left out here; the
    // loop after this one checks that 3 and 4 are refused.
    if (BN_is_odd(w.get()) && bn_cmp_word(w.get(), 3) > 0) {
      PrimalityResult result;
      ASSERT_TRUE(bn_enhanced_miller_rabin(&result, w.get(), 0, pool.get(), nullptr));
      EXPECT_EQ(result == PRIME_PROBABLE, c.prime == 1) << c.w;
    }
  }
  PrimalityResult result;
  for (const char *w : {"3", "4"}) {
    err_queue_clear();
    EXPECT_EQ(bn_enhanced_miller_rabin(&result, bn_from_text(w).get(), 0, pool.get(), nullptr), 0);
    EXPECT_EQ(last_bn_reason(), OZM_BN_R_INVALID_INPUT);
  }
  // 5 is the smallest input that the enhanced test accepts.
  ASSERT_TRUE(bn_enhanced_miller_rabin(&result, bn_from_text("5").get(), 0, pool.get(), nullptr));
  EXPECT_EQ(result, PRIME_PROBABLE);
  // The rows sit on both sides of steps in the table: from 54 to 55 bits the count falls from 34
  // to 27, and from 307 to 308 bits from 27 to 8. An off-by-one comparison at either step would
  // fail here.
  struct Rounds {
    int bits, rounds;
  } rounds[] = {{54, 34}, {55, 27}, {307, 27}, {308, 8}, {400, 6}, {1345, 4}, {2048, 4}, {3747, 3}};
  for (const Rounds &r : rounds) EXPECT_EQ(bn_miller_rabin_rounds_for_bits(r.bits), r.rounds);
  Operands ops(41);
  for (int i = 0; i < 50; i++) {
    Bn w = ops.odd(3);
    // The divisors run from very small to nearly the top of uint16_t, so the remainder is checked
    // across the range of its type.
    for (uint16_t d : {3, 8161, 65521}) {
      Mpz zw = to_mpz(w.get());
      EXPECT_EQ(bn_mod_u16_secret(w.get(), d), mpz_fdiv_ui(zw, d));
    }
  }
}

// Counts the progress events; with |stop_at_candidate| set, refuses the first.
struct Recorder {
  std::vector<std::pair<int, int>> events;
  bool stop_at_candidate = false;
};
// A nonzero return lets the caller go on and zero stops it. The event is stored before that
// decision, so a refused candidate still appears in the list.
int record(int event, int n, BnProgressCallback *cb) {
  auto *rec = static_cast<Recorder *>(bn_gencb_get_arg(cb));
  rec->events.push_back({event, n});
  return !(rec->stop_at_candidate && event == PROGRESS_CANDIDATE);
}

// Each verdict is compared with GMP's on the same number, first for random sizes of 1 to 8 words
// and then for large known primes.
TEST(BnPrime, AgreesWithGmpOnRandomCandidates) {
  Operands ops(42);
  Pool pool = new_pool();
  for (int i = 0; i < 60; i++) {
    Bn w = ops.odd(1 + static_cast<int>(ops.word() % 8));
    Mpz zw = to_mpz(w.get());
    // Random odd numbers of this size are mostly composite, so every second one is moved up to the
    // next prime. As trial division is on for every third, six passes cover each mix of the two
    // choices.
    if (i % 2) {
      mpz_nextprime(zw, zw);
      w = bn_from_mpz(zw);
    }
    int want = probab_prime(zw);
    int prime = -1;
    ASSERT_TRUE(bn_primality_test(&prime, w.get(), 0, pool.get(), i % 3 == 0, nullptr));
    EXPECT_EQ(prime, want) << mpz_text(zw);
    EXPECT_EQ(bn_is_prime_simple(w.get(), 0, nullptr, nullptr), want);
  }
  // The RFC 7919 group primes.
  for (int nid : {NID_ffdhe2048, NID_ffdhe3072}) {
    DH *dh = DH_new_by_nid(nid);
    ASSERT_NE(dh, nullptr);
    // The DH object owns p, so the value must be copied into w before DH_free.
    Bn w = from_openssl(DH_get0_p(dh));
    DH_free(dh);
    int prime = -1;
    Recorder rec;
    BnProgressCallback cb;
    bn_gencb_set_notify(&cb, record, &rec);
    ASSERT_TRUE(bn_primality_test(&prime, w.get(), 0, pool.get(), 1, &cb));
    EXPECT_EQ(prime, 1);
    // Trial division first, then at least 16 iterations.
    ASSERT_GE(rec.events.size(), 17u);
    // The event number -1 marks the trial division pass, and the rounds count from 0. That makes 1
    // + 16 = 17 events the least allowed, and the ASSERT on the size protects this indexing.
    EXPECT_EQ(rec.events[0], std::make_pair(static_cast<int>(PROGRESS_ITERATION), -1));
    EXPECT_EQ(rec.events[1], std::make_pair(static_cast<int>(PROGRESS_ITERATION), 0));
    PrimalityResult result;
    ASSERT_TRUE(bn_enhanced_miller_rabin(&result, w.get(), 2, pool.get(), nullptr));
    EXPECT_EQ(result, PRIME_PROBABLE);
    bn_sub_word(w.get(), 2);  // an odd composite of the same size
    // With trial division off, the verdict on this number has to come from the Miller-Rabin
    // rounds.
    ASSERT_TRUE(bn_primality_test(&prime, w.get(), 0, pool.get(), 0, nullptr));
    EXPECT_EQ(prime, probab_prime(to_mpz(w.get())));
  }
  PrimalityResult result;
  ASSERT_TRUE(bn_enhanced_miller_rabin(&result, bn_from_text("561").get(), 0, pool.get(), nullptr));
  EXPECT_NE(result, PRIME_PROBABLE);
  ASSERT_TRUE(bn_enhanced_miller_rabin(&result, bn_from_text("9").get(), 0, pool.get(), nullptr));
  EXPECT_NE(result, PRIME_PROBABLE);
}

TEST(BnPrime, GenerationGivesTheAskedSizeAndForm) {
  Bn r = new_bn();
  // The two highest bits are forced, which leaves one answer for each tiny size. For 2 bits it is
  // 3. For 3 bits it is 7, since 5 is binary 101 and lacks the second bit; 7 is also a safe prime,
  // as (7 - 1) / 2 = 3.
  ASSERT_TRUE(bn_generate_prime(r.get(), 2, 0, nullptr, nullptr, nullptr));
  EXPECT_TRUE(bn_is_word(r.get(), 3));
  ASSERT_TRUE(bn_generate_prime(r.get(), 3, 1, nullptr, nullptr, nullptr));
  EXPECT_TRUE(bn_is_word(r.get(), 7));
  err_queue_clear();
  // No 2-bit safe prime can exist here, because (3 - 1) / 2 = 1 is not prime, and no 1-bit number
  // is prime at all. Both must fail at once instead of searching forever.
  EXPECT_EQ(bn_generate_prime(r.get(), 2, 1, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(last_bn_reason(), OZM_BN_R_BITS_TOO_SMALL);
  EXPECT_EQ(bn_generate_prime(r.get(), 1, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(last_bn_reason(), OZM_BN_R_BITS_TOO_SMALL);

  for (int bits : {64, 100, 256}) {
    Recorder rec;
    BnProgressCallback cb;
    bn_gencb_set(&cb, record, &rec);
    ASSERT_TRUE(bn_generate_prime(r.get(), bits, 0, nullptr, nullptr, &cb));
    EXPECT_EQ(BN_num_bits(r.get()), static_cast<unsigned>(bits));
    // Both top bits set puts the prime at 3/4 of 2^bits or more. A product of two such primes has
    // exactly twice the bits, as 3/4 * 3/4 = 9/16 is above one half.
    EXPECT_TRUE(BN_is_bit_set(r.get(), bits - 2));
    EXPECT_TRUE(probab_prime(to_mpz(r.get())));
    // Candidates numbered from 0, each followed by its test iterations.
    int candidates = 0;
    for (auto [event, n] : rec.events) {
      if (event == PROGRESS_CANDIDATE) {
        EXPECT_EQ(n, candidates++);
      }
    }
    EXPECT_GE(candidates, 1);
    // A prime is accepted only after its rounds have run, so the record cannot end with a
    // candidate event.
    EXPECT_EQ(rec.events.back().first, PROGRESS_ITERATION);
  }
  // The result must be rem modulo add. 11 and 12 share no factor, so this class does contain
  // primes.
  Bn add = bn_from_text("12"), rem = bn_from_text("11");
  ASSERT_TRUE(bn_generate_prime(r.get(), 80, 0, add.get(), rem.get(), nullptr));
  EXPECT_EQ(bn_mod_word(r.get(), 12), 11u);
  EXPECT_TRUE(probab_prime(to_mpz(r.get())));
  // For a safe prime the class must suit the half as well: r = 24k + 23 gives (r - 1) / 2 = 12k +
  // 11, which is odd and not divisible by 3.
  Bn add24 = bn_from_text("24"), rem23 = bn_from_text("23");
  ASSERT_TRUE(bn_generate_prime(r.get(), 64, 1, add24.get(), rem23.get(), nullptr));
  EXPECT_EQ(bn_mod_word(r.get(), 24), 23u);
  Mpz q = to_mpz(r.get());
  EXPECT_TRUE(probab_prime(q));
  // r is odd, so dropping its lowest bit gives (r - 1) / 2.
  mpz_tdiv_q_2exp(q, q, 1);
  EXPECT_TRUE(probab_prime(q)) << "safe prime";

  Recorder stop;
  stop.stop_at_candidate = true;
  BnProgressCallback cb;
  bn_gencb_set(&cb, record, &stop);
  EXPECT_EQ(bn_generate_prime(r.get(), 128, 0, nullptr, nullptr, &cb), 0);
  // Generation has to stop at the first refusal: a second event would mean that it carried on
  // after the callback returned 0.
  EXPECT_EQ(stop.events.size(), 1u);
  // A zero-initialised callback object counts as a refusal, while a null pointer means that nobody
  // is listening and the work goes on.
  BnProgressCallback unset{};
  EXPECT_EQ(bn_gencb_invoke(&unset, PROGRESS_CANDIDATE, 0), 0);
  EXPECT_EQ(bn_gencb_invoke(nullptr, PROGRESS_CANDIDATE, 0), 1);
}

// A square root modulo a prime is unique only up to sign, so results are judged by squaring them
// or by comparing them with both x and p - x, and never with one fixed root.
TEST(BnModSqrt, AllPrimeShapes) {
  Pool pool = new_pool();
  struct Case {
    // The loop only looks at whether root is null. For 4 modulo 13 both 2 and 11 pass, since 11 *
    // 11 = 121 = 9 * 13 + 4.
    const char *a, *p, *root;  // null root: refused
    int reason;
  } cases[] = {{"4", "7", "2", 0},
               {"4", "13", "11", 0},
               {"2", "17", "6", 0},
               {"3", "7", nullptr, OZM_BN_R_NOT_A_SQUARE},
               {"5", "2", "1", 0},
               {"5", "1", nullptr, OZM_BN_R_P_IS_NOT_PRIME},
               {"5", "4", nullptr, OZM_BN_R_P_IS_NOT_PRIME},
               {"0", "17", "0", 0},
               {"1", "17", "1", 0},
               {"34", "17", "0", 0},
               {"19", "17", "6", 0}};
  for (const Case &c : cases) {
    err_queue_clear();
    // With a null destination the function allocates the result, which the handle then owns. A
    // refusal returns null.
    Bn r(bn_mod_sqrt(nullptr, bn_from_text(c.a).get(), bn_from_text(c.p).get(), pool.get()));
    if (c.root == nullptr) {
      EXPECT_EQ(r, nullptr) << c.a << " mod " << c.p;
      EXPECT_EQ(last_bn_reason(), c.reason);
      continue;
    }
    ASSERT_NE(r, nullptr) << c.a << " mod " << c.p;
    Mpz got = to_mpz(r.get()), sq, zp(c.p), za(c.a);
    mpz_mul(sq, got, got);
    mpz_mod(sq, sq, zp);
    // Rows such as 19 modulo 17 have a above p, so a is reduced to 2 before it is compared with 6
    // * 6 = 36 = 2 modulo 17.
    mpz_mod(za, za, zp);
    EXPECT_EQ(mpz_cmp(sq, za), 0) << c.a << " mod " << c.p;
  }
  // Primes = 3 mod 4, 5 mod 8 and 1 mod 16, with OpenSSL's root beside ours.
  Operands ops(43);
  int shapes[3] = {0, 0, 0};
  BN_CTX *octx = BN_CTX_new();
  while (shapes[0] < 6 || shapes[1] < 6 || shapes[2] < 6) {
    Bn start = ops.odd(1 + static_cast<int>(ops.word() % 4));
    Mpz p = to_mpz(start.get());
    mpz_nextprime(p, p);
    unsigned long m16 = mpz_fdiv_ui(p, 16);
    // A prime that is 7 modulo 16 gets index 0, 13 gets 1 and 1 gets 2. Primes that are 9 modulo
    // 16 get -1 and are passed over, and the loop draws on until each shape has had six.
    int shape = m16 % 4 == 3 ? 0 : m16 % 8 == 5 ? 1 : m16 == 1 ? 2 : -1;
    if (shape < 0 || shapes[shape] >= 6) continue;
    shapes[shape]++;
    Bn bp = bn_from_mpz(p), x = ops.below(bp.get()), a = new_bn();
    // Squaring a known x guarantees that a root exists, and x and p - x are then the only possible
    // ones.
    ASSERT_TRUE(bn_mod_sqr(a.get(), x.get(), bp.get(), pool.get()));
    Bn r(bn_mod_sqrt(nullptr, a.get(), bp.get(), pool.get()));
    ASSERT_NE(r, nullptr) << mpz_text(p);
    Mpz zr = to_mpz(r.get()), zx = to_mpz(x.get()), neg;
    mpz_sub(neg, p, zx);
    // Needed for x = 0, where p - x is p itself and must become 0.
    mpz_mod(neg, neg, p);
    EXPECT_TRUE(mpz_cmp(zr, zx) == 0 || mpz_cmp(zr, neg) == 0) << mpz_text(p);
    BIGNUM *oa = to_openssl(a.get()), *op = to_openssl(bp.get());
    BIGNUM *oroot = BN_mod_sqrt(nullptr, oa, op, octx);
    ASSERT_NE(oroot, nullptr);
    // OpenSSL may return the other root, so its answer is checked against x and its negative, not
    // against ours.
    Mpz zo = to_mpz(from_openssl(oroot).get());
    EXPECT_TRUE(mpz_cmp(zo, zx) == 0 || mpz_cmp(zo, neg) == 0);
    BN_free(oa);
    BN_free(op);
    BN_free(oroot);
  }
  BN_CTX_free(octx);
}

TEST(BnInverse, BlindedMatchesTheOddForm) {
  Operands ops(44);
  Pool pool = new_pool();
  for (int i = 0; i < 40; i++) {
    // A product of two primes, as RSA moduli are: a blinding factor that
    // shares a factor with the modulus is then out of reach.
    Mpz p = to_mpz(ops.odd(1 + static_cast<int>(ops.word() % 4)).get()), q = p;
    mpz_nextprime(p, p);
    mpz_add_ui(q, q, ops.word() % 100000);
    mpz_nextprime(q, q);
    mpz_mul(p, p, q);
    Bn n = bn_from_mpz(p);
    MontgomeryContext *mont = bn_mont_ctx_for_modulus(n.get(), pool.get());
    Bn a = ops.below(n.get());
    Mpz want;
    // GMP returns 0 when a shares a factor with n, which includes a = 0. The blinded inverse has
    // to fail in exactly those cases.
    bool exists = mpz_invert(want, to_mpz(a.get()), to_mpz(n.get())) != 0;
    for (int again = 0; again < 2; again++) {  // two blinding factors
      Bn r = new_bn();
      int no_inverse = -1;
      err_queue_clear();
      EXPECT_EQ(bn_mod_inverse_blinded(r.get(), &no_inverse, a.get(), mont, pool.get()), exists);
      if (exists) {
        EXPECT_TRUE(equals(r.get(), want));
      }
    }
    bn_mont_ctx_release(mont);
  }
  // The modulus itself is the smallest input that is not reduced, so it tests the bound exactly.
  Bn n = bn_from_text("101");
  MontgomeryContext *mont = bn_mont_ctx_for_modulus(n.get(), pool.get());
  Bn r = new_bn();
  int no_inverse;
  err_queue_clear();
  EXPECT_EQ(bn_mod_inverse_blinded(r.get(), &no_inverse, n.get(), mont, pool.get()), 0);
  EXPECT_EQ(last_bn_reason(), OZM_BN_R_INPUT_NOT_REDUCED);
  bn_mont_ctx_release(mont);
}

}  // namespace

}  // namespace bn_prime_test
