// Gcd, lcm, the inverse forms, the Jacobi symbol and the integer square root,
// against GMP and the edge cases as tables.

#include <gtest/gtest.h>

#include "bn_test_util.h"
#include "ozm_lc/err.h"

namespace bn_gcd_test {

using namespace ozm_lc;
using namespace ozm_lc_test;

namespace {

TEST(BnGcd, EdgeCases) {
  Pool pool = new_pool();
  struct Case {
    // The last row shares exactly 2^64, as a larger power of two against 3 * 2^64, so the answer
    // needs a second word.
    const char *a, *b, *gcd;
  } cases[] = {{"0", "0", "0"},
               {"0", "12", "12"},
               {"12", "18", "6"},
               {"0x10000000000000000000000000", "0x30000000000000000", "0x10000000000000000"}};
  for (const Case &c : cases) {
    Bn r = new_bn();
    // The operands are temporaries that live until the end of the full expression, so their raw
    // pointers hold for the whole call.
    ASSERT_TRUE(bn_gcd(r.get(), bn_from_text(c.a).get(), bn_from_text(c.b).get(), pool.get()));
    EXPECT_TRUE(equals(r.get(), Mpz(c.gcd))) << c.a << ", " << c.b;
  }
  struct Coprime {
    const char *a, *b;
    // Coprime means the gcd is exactly 1: zero and 1 qualify, while two zeros have gcd 0 and do
    // not.
    int want;
  } coprimes[] = {{"4", "6", 0}, {"35", "64", 1}, {"0", "1", 1}, {"0", "0", 0}};
  for (const Coprime &c : coprimes) {
    int out = -1;
    ASSERT_TRUE(
        bn_is_relatively_prime(&out, bn_from_text(c.a).get(), bn_from_text(c.b).get(), pool.get()));
    EXPECT_EQ(out, c.want) << c.a << ", " << c.b;
  }
  Bn r = new_bn();
  // 4 * 6 / gcd 2 = 12.
  ASSERT_TRUE(bn_lcm_secret(r.get(), bn_from_text("4").get(), bn_from_text("6").get(), pool.get()));
  EXPECT_TRUE(bn_is_word(r.get(), 12));
  struct Tz {
    uint64_t w;
    // 0x50 is 5 * 16, hence 4 zeros. A zero word has no set bit and is expected to give 63, the
    // same as 1 << 63, so a caller must tell the two apart itself.
    int zeros;
  } tzs[] = {{1, 0}, {1ull << 63, 63}, {0x50, 4}, {0, 63}};
  for (const Tz &t : tzs) EXPECT_EQ(bn_word_trailing_zeros(t.w), t.zeros) << t.w;
}

TEST(BnGcd, MatchesGmp) {
  Operands ops(20);
  Pool pool = new_pool();
  for (int i = 0; i < 200; i++) {
    Bn a = ops.next(i < 150 ? 12 : 40, false), b = ops.next(i < 150 ? 12 : 40, false);
    if (i % 3 == 0) {  // a shared factor of two powers
      // The two shifts differ, each from 0 to 99 bits, so the gcd gains at least the smaller one:
      // shifts of 70 and 30 leave a factor of 2^30.
      bn_lshift(a.get(), a.get(), static_cast<int>(ops.word() % 100));
      bn_lshift(b.get(), b.get(), static_cast<int>(ops.word() % 100));
    }
    Mpz za = to_mpz(a.get()), zb = to_mpz(b.get()), want;
    mpz_gcd(want, za, zb);
    Bn r = new_bn();
    ASSERT_TRUE(bn_gcd(r.get(), a.get(), b.get(), pool.get()));
    EXPECT_TRUE(equals(r.get(), want)) << mpz_text(za) << ", " << mpz_text(zb);
    unsigned shift = 0;
    ASSERT_TRUE(bn_gcd_secret(r.get(), &shift, a.get(), b.get(), pool.get()));
    // The shift is the power of two in the gcd, which is the index of its lowest set bit: 12 gives
    // 2. A zero gcd has no such bit, so there is nothing to compare.
    if (mpz_sgn(want.v) != 0) {
      EXPECT_EQ(shift, static_cast<unsigned>(mpz_scan1(want, 0)));
    }
    int coprime = -1;
    ASSERT_TRUE(bn_is_relatively_prime(&coprime, a.get(), b.get(), pool.get()));
    EXPECT_EQ(coprime, mpz_cmp_ui(want.v, 1) == 0);
    // Only two zeros make the gcd 0. With a single zero the gcd is the other operand, and the lcm
    // is checked below like any other.
    if (BN_is_zero(a.get()) && BN_is_zero(b.get())) {
      err_queue_clear();
      EXPECT_EQ(bn_lcm_secret(r.get(), a.get(), b.get(), pool.get()), 0);  // divides by gcd 0
      EXPECT_EQ(last_bn_reason(), OZM_BN_R_DIV_BY_ZERO);
      continue;
    }
    ASSERT_TRUE(bn_lcm_secret(r.get(), a.get(), b.get(), pool.get()));
    // This overwrites the gcd held in want, so the checks that use the gcd have to come before it.
    mpz_lcm(want, za, zb);
    EXPECT_TRUE(equals(r.get(), want)) << "lcm";
  }
}

TEST(BnInverse, EdgeCases) {
  Pool pool = new_pool();
  struct Case {
    // 3 * 5 = 15 is 1 mod 7, and 3 * 3 = 9 is 1 mod 8. The rows with -1 and 10 show that this form
    // takes inputs outside 0 to n - 1: -1 counts as 6, and 10 as 3.
    const char *a, *n, *want;  // null: no inverse
  } cases[] = {
      {"3", "7", "5"}, {"3", "8", "3"}, {"-1", "7", "6"}, {"2", "8", nullptr}, {"10", "7", "5"}};
  for (const Case &c : cases) {
    err_queue_clear();
    // With a null output the call returns a new number, which r then owns; a null return means
    // failure.
    Bn r(bn_mod_inverse(nullptr, bn_from_text(c.a).get(), bn_from_text(c.n).get(), pool.get()));
    if (c.want == nullptr) {
      EXPECT_EQ(r, nullptr);
      EXPECT_EQ(last_bn_reason(), OZM_BN_R_NO_INVERSE);
    } else {
      ASSERT_NE(r, nullptr) << c.a;
      EXPECT_TRUE(equals(r.get(), Mpz(c.want))) << c.a << " mod " << c.n;
    }
  }
  struct Refusal {
    bool secret;
    const char *a, *n;
    // The flag separates "no inverse exists" from a refused argument. 3 does have an inverse mod
    // 8, but the odd form turns the even modulus away, so the flag is 0; 6 and 9 share the factor
    // 3, so it is 1. For the secret form 4 mod 6 fails on the shared factor 2, not on the even
    // modulus.
    int reason, no_inverse;
  } refusals[] = {
      {false, "7", "7", OZM_BN_R_INPUT_NOT_REDUCED, 0},
      {false, "3", "8", OZM_BN_R_CALLED_WITH_EVEN_MODULUS, 0},
      {false, "6", "9", OZM_BN_R_NO_INVERSE, 1},
      {true, "0", "5", OZM_BN_R_NO_INVERSE, 1},
      {true, "4", "6", OZM_BN_R_NO_INVERSE, 1},
      {true, "-1", "6", OZM_BN_R_INPUT_NOT_REDUCED, 0},
      {true, "3", "9", OZM_BN_R_NO_INVERSE, 1},
  };
  for (const Refusal &c : refusals) {
    Bn r = new_bn();
    // Starting at -1 proves that the flag is written on the failing paths too.
    int no_inverse = -1;
    err_queue_clear();
    auto f = c.secret ? bn_mod_inverse_secret : bn_mod_inverse_odd;
    EXPECT_EQ(f(r.get(), &no_inverse, bn_from_text(c.a).get(), bn_from_text(c.n).get(), pool.get()),
              0);
    EXPECT_EQ(last_bn_reason(), c.reason) << c.a << " mod " << c.n;
    EXPECT_EQ(no_inverse, c.no_inverse) << c.a << " mod " << c.n;
  }
  Bn r = new_bn();
  int no_inverse = -1;
  // Modulo 1 every number is 0, so zero is its own inverse and the call succeeds, unlike 0 mod 5
  // in the table above.
  ASSERT_TRUE(bn_mod_inverse_secret(r.get(), &no_inverse, new_bn().get(), bn_from_text("1").get(),
                                    pool.get()));
  EXPECT_TRUE(BN_is_zero(r.get()));
  EXPECT_EQ(no_inverse, 0);
  for (auto f : {bn_mod_inverse_prime, bn_mod_inverse_prime_secret}) {
    // 3 * 4 = 12, which is 1 mod 11.
    ASSERT_TRUE(f(r.get(), bn_from_text("3").get(), bn_from_text("11").get(), pool.get(), nullptr));
    EXPECT_TRUE(bn_is_word(r.get(), 4));
  }
}

TEST(BnInverse, MatchesGmp) {
  Operands ops(21);
  Pool pool = new_pool();
  for (int i = 0; i < 200; i++) {
    int w = 1 + static_cast<int>(ops.word() % (i < 150 ? 8 : 33));
    Bn n = ops.odd(w);
    if (i % 2) n->d[0] &= ~1ull;  // even moduli go to the constant-time form
    // Clearing the low bit turns a modulus of 1 into 0, which has no residues to draw from.
    // Modulus 1 is left to the edge cases.
    if (BN_is_zero(n.get()) || bn_is_one(n.get())) continue;
    Bn a = ops.below(n.get());
    Mpz za = to_mpz(a.get()), zn = to_mpz(n.get()), want;
    // mpz_invert returns 0 when there is no inverse and leaves want without a usable value, so
    // want is compared only when exists is true.
    bool exists = mpz_invert(want, za, zn) != 0;
    err_queue_clear();
    Bn r(bn_mod_inverse(nullptr, a.get(), n.get(), pool.get()));
    EXPECT_EQ(r != nullptr, exists) << mpz_text(za) << " mod " << mpz_text(zn);
    if (r && exists) {
      EXPECT_TRUE(equals(r.get(), want));
    }
    Bn s = new_bn();
    int no_inverse = -1;
    EXPECT_EQ(bn_mod_inverse_secret(s.get(), &no_inverse, a.get(), n.get(), pool.get()),
              exists ? 1 : 0);
    EXPECT_EQ(no_inverse, exists ? 0 : 1);
    if (exists) {
      EXPECT_TRUE(equals(s.get(), want)) << "secret form";
    }
    if (!exists) {
      EXPECT_EQ(last_bn_reason(), OZM_BN_R_NO_INVERSE);
    }
  }
}

TEST(BnJacobi, MatchesGmpAndRefusesBadModuli) {
  Pool pool = new_pool();
  struct Case {
    const char *a, *b;
    // -2 marks an error because -1, 0 and 1 are all real symbols. 7/15 is (7/3)(7/5) = 1 * -1 =
    // -1, and 5/15 is 0 for the shared factor 5. Reason 0 stands for an empty error queue.
    int want, reason;
  } cases[] = {{"2", "15", 1, 0},
               {"7", "15", -1, 0},
               {"5", "15", 0, 0},
               {"-1", "7", -1, 0},
               {"3", "8", -2, OZM_BN_R_CALLED_WITH_EVEN_MODULUS},
               {"3", "-7", -2, OZM_BN_R_NEGATIVE_NUMBER}};
  for (const Case &c : cases) {
    err_queue_clear();
    EXPECT_EQ(bn_jacobi(bn_from_text(c.a).get(), bn_from_text(c.b).get(), pool.get()), c.want)
        << c.a << "/" << c.b;
    EXPECT_EQ(last_bn_reason(), c.reason);
  }
  Operands ops(22);
  for (int i = 0; i < 300; i++) {
    Bn a = ops.next(10), b = ops.odd(1 + static_cast<int>(ops.word() % 10));
    int want = mpz_jacobi(to_mpz(a.get()), to_mpz(b.get()));
    EXPECT_EQ(bn_jacobi(a.get(), b.get(), pool.get()), want)
        << mpz_text(to_mpz(a.get())) << " / " << mpz_text(to_mpz(b.get()));
  }
}

TEST(BnIsqrt, SquaresAndNonSquares) {
  Pool pool = new_pool();
  struct Case {
    const char *a, *root;  // null: not a square
  } cases[] = {
      {"0", "0"},
      {"1", "1"},
      {"144", "12"},
      {"145", nullptr},
      {"0x10000000000000000000000000000000000000000000000000", "0x4000000000000000000000000"}};
  for (const Case &c : cases) {
    for (bool in_place : {false, true}) {
      Bn a = bn_from_text(c.a), r = new_bn();
      // In place, the root overwrites the operand, so the expected value is built from the table
      // text and not from a.
      BigNum *out = in_place ? a.get() : r.get();
      err_queue_clear();
      int ok = bn_isqrt(out, a.get(), pool.get());
      EXPECT_EQ(ok, c.root != nullptr) << c.a;
      if (c.root) {
        EXPECT_TRUE(equals(out, Mpz(c.root))) << c.a << (in_place ? " in place" : "");
      }
      if (!c.root) {
        EXPECT_EQ(last_bn_reason(), OZM_BN_R_NOT_A_SQUARE);
      }
    }
  }
  Operands ops(23);
  for (int i = 0; i < 100; i++) {
    Bn x = ops.next(20, false), sq = new_bn(), r = new_bn();
    ASSERT_TRUE(bn_sqr(sq.get(), x.get(), pool.get()));
    ASSERT_TRUE(bn_isqrt(r.get(), sq.get(), pool.get()));
    EXPECT_EQ(BN_ucmp(r.get(), x.get()), 0);
    // For x > 0 the next square after x^2 is x^2 + 2x + 1, so x^2 + 1 is never a square. For x = 0
    // it would be 1, which is one.
    if (!BN_is_zero(x.get())) {
      bn_add_word(sq.get(), 1);
      EXPECT_EQ(bn_isqrt(r.get(), sq.get(), pool.get()), 0);
    }
  }
  err_queue_clear();
  Bn r = new_bn();
  // A negative input is reported by its sign, not as a missing square root.
  EXPECT_EQ(bn_isqrt(r.get(), bn_from_text("-4").get(), pool.get()), 0);
  EXPECT_EQ(last_bn_reason(), OZM_BN_R_NEGATIVE_NUMBER);
}

}  // namespace

}  // namespace bn_gcd_test
