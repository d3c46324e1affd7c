// The dual CRT exponentiation in 52-bit digits: its kernels against GMP, the
// digit conversions, the dual entry against two single exponentiations and
// its fallbacks, and the IFMA path forced on and off in child processes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bn_test_util.h"
#include "fipsmodule/bn/rsaz_avx512.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/err.h"
#include "test_util.h"

namespace rsaz_test {

using namespace ozm_lc;
using namespace ozm_lc_test;

namespace {

// The largest normalized digit. Extraction masks with it, and the range checks compare against it.
constexpr uint64_t kMask52 = (uint64_t{1} << 52) - 1;

// One modulus size and its kernels. `digits` counts the 52-bit digits in use, while `stride` is
// the number of words one half takes in a buffer. `amm` multiplies under one modulus with k0
// passed by value; `amm2` takes two operands back to back, the second starting at word `stride`,
// and a pointer to both k0 values.
struct Size {
  int bits;
  size_t digits, stride;
  void (*amm)(uint64_t *, const uint64_t *, const uint64_t *, const uint64_t *, uint64_t);
  void (*amm2)(uint64_t *, const uint64_t *, const uint64_t *, const uint64_t *, const uint64_t *);
  void (*gather2)(uint64_t *, const uint64_t *, uint64_t, uint64_t);
};

// Only the 1536-bit row has a stride wider than its digit count: 30 digits in 32 words. The
// padding checks below therefore do real work for that row alone.
const Size kSizes[] = {
    {1024, 20, 20, rsaz_mont_mul52_20, rsaz_mont_mul52_20_x2, rsaz_gather52_20_x2},
    {1536, 30, 32, rsaz_mont_mul52_30, rsaz_mont_mul52_30_x2, rsaz_gather52_30_x2},
    {2048, 40, 40, rsaz_mont_mul52_40, rsaz_mont_mul52_40_x2, rsaz_gather52_40_x2},
};

// |z| (below 2^(52 * stride)) as |stride| digits.
std::vector<uint64_t> digits_of(mpz_srcptr z, size_t stride) {
  // Starts at the full stride, so a short value gets zero digits at the top. Bits from 52 * stride
  // upward would be dropped without notice, which is why the caller must keep |z| below that
  // bound.
  std::vector<uint64_t> out(stride);
  Mpz t(Mpz{});
  mpz_set(t, z);
  for (auto &d : out) {
    // A 64-bit limb holds a whole 52-bit digit, so the lowest limb is enough once the previous
    // digit has been shifted out.
    d = mpz_getlimbn(t, 0) & kMask52;
    mpz_fdiv_q_2exp(t, t, 52);
  }
  return out;
}

// The inverse of digits_of, by Horner's rule from the top digit down: digits {5, 1} give 1 * 2^52
// + 5. Words are added whole, not masked, so callers check the digit range separately.
Mpz value_of(const uint64_t *digits, size_t n) {
  Mpz z;
  for (size_t k = n; k-- > 0;) {
    mpz_mul_2exp(z, z, 52);
    mpz_add_ui(z, z, digits[k]);
  }
  return z;
}

// With |top_and_odd| the value has exactly |bits| bits and is odd, as a Montgomery modulus must
// be. Without it the value is uniform below 2^bits and may be shorter.
Mpz random_bits(gmp_randstate_t state, int bits, bool top_and_odd) {
  Mpz z;
  mpz_urandomb(z, state, static_cast<mp_bitcnt_t>(bits));
  if (top_and_odd) {
    mpz_setbit(z, static_cast<mp_bitcnt_t>(bits - 1));
    mpz_setbit(z, 0);
  }
  return z;
}

// Owns a GMP generator with a fixed seed, so a failing case number names the same operands on the
// next run.
struct Rand {
  gmp_randstate_t s;
  explicit Rand(unsigned long seed) {
    gmp_randinit_mt(s);
    gmp_randseed_ui(s, seed);
  }
  ~Rand() { gmp_randclear(s); }
};

// The lowest limb suffices, because an inverse modulo 2^64 depends only on m modulo 2^64. The same
// word reduced to 52 bits is the inverse modulo 2^52, which is what a 52-bit digit loop needs.
uint64_t k0_of(mpz_srcptr m) {
  return bn_neg_inverse_mod_word(mpz_getlimbn(m, 0));
}

}  // namespace

TEST(Rsaz52Kernels, ProductsAgainstGmp) {
  if (!cpu_has_avx512_ifma_set()) GTEST_SKIP() << "no AVX-512 IFMA on this processor";
  Rand rand(7);
  for (const Size &size : kSizes) {
    const size_t w = size.stride;
    Mpz m1 = random_bits(rand.s, size.bits, true), m2 = random_bits(rand.s, size.bits, true);
    Mpz two_m1, two_m2, r_inv1, r_inv2, radix;
    mpz_mul_2exp(two_m1, m1, 1);
    mpz_mul_2exp(two_m2, m2, 1);
    // The Montgomery radix follows the digits and not the stride: 2^1560 for 1536 bits, even
    // though the buffers have room for 32 digits.
    mpz_setbit(radix, 52 * size.digits);
    ASSERT_TRUE(mpz_invert(r_inv1, radix, m1));
    ASSERT_TRUE(mpz_invert(r_inv2, radix, m2));
    const uint64_t k0[2] = {k0_of(m1), k0_of(m2)};
    std::vector<uint64_t> m(2 * w);
    auto dm1 = digits_of(m1, w), dm2 = digits_of(m2, w);
    std::copy(dm1.begin(), dm1.end(), m.begin());
    std::copy(dm2.begin(), dm2.end(), m.begin() + w);
    // Edge operands beside random ones: the largest allowed (2m - 1), one,
    // and values whose digits are runs of 2^52 - 1.
    std::vector<std::pair<Mpz, Mpz>> cases;
    Mpz top1, top2, one("1"), run;
    mpz_sub_ui(top1, two_m1, 1);
    mpz_sub_ui(top2, two_m2, 1);
    // Becomes 2^(52 * digits / 2) - 1, so the lower half of the digits are all ones and the upper
    // half zero. For 1024 bits that is 2^520 - 1, well below either modulus.
    mpz_setbit(run, static_cast<mp_bitcnt_t>(52 * (size.digits / 2)));
    mpz_sub_ui(run, run, 1);
    cases.push_back({top1, top2});
    cases.push_back({one, run});
    cases.push_back({run, top2});
    for (int i = 0; i < 20; i++) {
      Mpz x, y;
      // Operands are drawn below 2m rather than m, since the kernels accept inputs that are not
      // fully reduced.
      mpz_urandomm(x, rand.s, two_m1);
      mpz_urandomm(y, rand.s, two_m2);
      cases.push_back({x, y});
    }
    // Each case is multiplied by the one after it, so 23 cases give 22 products. The first is (2m1
    // - 1) * 1 beside (2m2 - 1) * run.
    for (size_t i = 0; i + 1 < cases.size(); i++) {
      const Mpz &a1 = cases[i].first, &b1 = cases[i + 1].first;
      Mpz a2 = cases[i].second, b2 = cases[i + 1].second;
      mpz_mod(a2, a2, two_m2);
      mpz_mod(b2, b2, two_m2);
      // The output starts with a nonzero pattern, so a padding word the paired kernel failed to
      // write would fail the zero check below.
      std::vector<uint64_t> a(2 * w), b(2 * w), got(2 * w, 0x5a5a), one1(w), one2(w);
      auto da1 = digits_of(a1, w), da2 = digits_of(a2, w), db1 = digits_of(b1, w),
           db2 = digits_of(b2, w);
      std::copy(da1.begin(), da1.end(), a.begin());
      std::copy(da2.begin(), da2.end(), a.begin() + w);
      std::copy(db1.begin(), db1.end(), b.begin());
      std::copy(db2.begin(), db2.end(), b.begin() + w);
      // The paired kernel must match the single one digit for digit, not merely modulo m, so the
      // two can replace each other in the middle of a computation.
      size.amm2(got.data(), a.data(), b.data(), m.data(), k0);
      size.amm(one1.data(), a.data(), b.data(), m.data(), k0[0]);
      size.amm(one2.data(), a.data() + w, b.data() + w, m.data() + w, k0[1]);
      EXPECT_TRUE(std::equal(one1.begin(), one1.end(), got.begin())) << size.bits << " case " << i;
      EXPECT_TRUE(std::equal(one2.begin(), one2.end(), got.begin() + w))
          << size.bits << " case " << i;
      for (int h = 0; h < 2; h++) {
        const uint64_t *r = got.data() + h * w;
        for (size_t k = 0; k < w; k++) {
          EXPECT_LE(r[k], kMask52) << size.bits << " digit " << k;
          if (k >= size.digits) {
            EXPECT_EQ(r[k], 0u) << size.bits << " padding " << k;
          }
        }
        // The expected value is a * b / R mod m, computed through the inverse of the radix.
        Mpz v = value_of(r, w), want;
        const Mpz &mod = h == 0 ? m1 : m2;
        mpz_mul(want, h == 0 ? a1 : a2, h == 0 ? b1 : b2);
        mpz_mul(want, want, h == 0 ? r_inv1 : r_inv2);
        mpz_mod(want, want, mod);
        // A result below 2m is what lets it serve as an operand of the next multiplication without
        // a subtraction in between.
        EXPECT_LT(mpz_cmp(v, h == 0 ? two_m1 : two_m2), 0) << size.bits << " bound, case " << i;
        Mpz vm;
        // The kernel may return the residue or the residue plus m, so it is reduced before the
        // comparison.
        mpz_mod(vm, v, mod);
        EXPECT_EQ(mpz_cmp(vm, want), 0) << size.bits << " half " << h << " case " << i;
      }
      // Squaring in place gives what a separate output gets.
      std::vector<uint64_t> sq(a), sep(2 * w);
      size.amm2(sep.data(), a.data(), a.data(), m.data(), k0);
      // The output overlaps both inputs here; a kernel that stored a digit before it had finished
      // reading the operands would differ from `sep`.
      size.amm2(sq.data(), sq.data(), sq.data(), m.data(), k0);
      EXPECT_EQ(sq, sep) << size.bits << " in place, case " << i;
    }
  }
}

// The closing carry pass: runs of 2^52 - 1 below a carry must all turn over
// in the one pass, and what passes the top digit is dropped.
TEST(Rsaz52Kernels, CarryPassIsExact) {
  if (!cpu_has_avx512_ifma_set()) GTEST_SKIP() << "no AVX-512 IFMA on this processor";
  std::mt19937_64 gen(9);
  for (const Size &size : kSizes) {
    std::vector<std::vector<uint64_t>> cases;
    std::vector<uint64_t> run(size.stride, 0);
    run[0] = uint64_t{1} << 52;                                     // one carry out of digit 0 ...
    // The top digit stays zero to receive the carry, so the exact result is a single 1 in digit
    // digits - 1 and zeros below it.
    for (size_t k = 1; k + 1 < size.digits; k++) run[k] = kMask52;  // ... through every digit
    cases.push_back(run);
    std::vector<uint64_t> split(size.stride, 0);
    // Every third digit generates a carry of its own and the others only pass one on. Digit 0
    // becomes 0, digits 1 and 2 turn over to 0, and digit 3 becomes 2^52 + 1, leaving 1 and
    // carrying again.
    for (size_t k = 0; k < size.digits; k++) split[k] = k % 3 == 0 ? kMask52 + 1 : kMask52;
    cases.push_back(split);
    std::vector<uint64_t> over(size.stride, 0);
    // Nearly full 64-bit lanes carry up to 4095 into the next digit, so a pass that handled only
    // one-bit carries would fail.
    for (size_t k = 0; k < size.digits; k++) over[k] = ~uint64_t{0} - k;
    cases.push_back(over);
    for (int i = 0; i < 8; i++) {
      std::vector<uint64_t> lanes(size.stride, 0);
      // Shifts of 0 to 11 leave lanes of up to 53 to 64 bits, so carries of different sizes meet.
      for (size_t k = 0; k < size.digits; k++) lanes[k] = gen() >> (gen() % 12);
      cases.push_back(lanes);
    }
    for (size_t i = 0; i < cases.size(); i++) {
      std::vector<uint64_t> d = cases[i];
      Mpz want;
      for (size_t k = size.digits; k-- > 0;) {
        Mpz lane;
        mpz_import(lane, 1, -1, 8, 0, 0, &d[k]);
        // The lanes overlap because each may exceed 52 bits; adding whole lanes in GMP resolves
        // the carries independently of the code under test.
        mpz_mul_2exp(want, want, 52);
        mpz_add(want, want, lane);
      }
      // Matches the rule that a carry out of the top digit is lost.
      mpz_fdiv_r_2exp(want, want, 52 * size.digits);
      rsaz_normalize52(d.data(), size.bits);
      for (size_t k = 0; k < size.stride; k++) {
        ASSERT_LE(d[k], k < size.digits ? kMask52 : 0) << size.bits << " case " << i << " " << k;
      }
      Mpz got = value_of(d.data(), size.stride);
      EXPECT_EQ(mpz_cmp(got, want), 0) << size.bits << " case " << i;
    }
  }
}

TEST(Rsaz52Kernels, GatherReadsTheChosenHalves) {
  if (!cpu_has_avx512_ifma_set()) GTEST_SKIP() << "no AVX-512 IFMA on this processor";
  std::mt19937_64 gen(3);
  for (const Size &size : kSizes) {
    // A table entry holds both halves, the first modulus's digits and then the second's, and there
    // are 32 such entries.
    const size_t pair = 2 * size.stride;
    std::vector<uint64_t> table(32 * pair);
    for (auto &x : table) x = gen() & kMask52;
    // The two indices are independent. An index of 32 or more matches no entry and must give zeros
    // for its own half only: {7, 32} at 1024 bits reads the first half from word 7 * 40 = 280 and
    // clears the second.
    const uint64_t cases[][2] = {{0, 31}, {31, 0}, {5, 5}, {7, 32}, {32, 3}, {1u << 20, 2}};
    for (const auto &c : cases) {
      std::vector<uint64_t> out(pair, 0xffff);
      size.gather2(out.data(), table.data(), c[0], c[1]);
      for (size_t k = 0; k < size.stride; k++) {
        const uint64_t want1 = c[0] < 32 ? table[c[0] * pair + k] : 0;
        const uint64_t want2 = c[1] < 32 ? table[c[1] * pair + size.stride + k] : 0;
        ASSERT_EQ(out[k], want1) << size.bits << " first, " << c[0] << " word " << k;
        ASSERT_EQ(out[size.stride + k], want2) << size.bits << " second, " << c[1] << " " << k;
      }
    }
  }
}

TEST(Rsaz52Digits, ConversionsRoundTrip) {
  std::mt19937_64 gen(5);
  for (const Size &size : kSizes) {
    const size_t words = static_cast<size_t>(size.bits / 64);
    for (int trial = 0; trial < 4; trial++) {
      std::vector<uint64_t> in(words), back(words, 0x77), digits(size.stride, 0x77);
      // Trial 0 is 2^bits - 1, which fills every digit up to the modulus size. At 1024 bits that
      // leaves 1024 - 19 * 52 = 36 bits in the top digit.
      for (auto &x : in) x = trial == 0 ? ~uint64_t{0} : gen();
      rsaz_to_digits52(digits.data(), size.stride, in.data(), static_cast<size_t>(size.bits));
      for (size_t k = 0; k < size.stride; k++) {
        EXPECT_LE(digits[k], kMask52);
        if (k >= size.digits) {
          EXPECT_EQ(digits[k], 0u) << size.bits << " digit " << k;
        }
      }
      Bn bn = new_bn();
      bn_set_words(bn.get(), in.data(), words);
      // The value is checked before converting back, because a round trip alone would not notice
      // two conversions that share the same mistake.
      Mpz v = value_of(digits.data(), size.stride);
      EXPECT_TRUE(equals(bn.get(), v)) << size.bits;
      rsaz_from_digits52(back.data(), static_cast<size_t>(size.bits), digits.data());
      EXPECT_EQ(back, in) << size.bits;
    }
  }
  // Each size needs two bits beyond the modulus: with R above 4m, operands below 2m give a product
  // below 2m again. 1026 bits round up to 20 digits.
  EXPECT_EQ(number_of_digits(1026, 52), 20u);
  EXPECT_EQ(number_of_digits(1538, 52), 30u);
  EXPECT_EQ(number_of_digits(2050, 52), 40u);
}

namespace {

struct MontFree {
  void operator()(MontgomeryContext *m) const { bn_mont_ctx_release(m); }
};
using Mont = std::unique_ptr<MontgomeryContext, MontFree>;

Bn bn_of(mpz_srcptr z, int width) {
  return bn_from_mpz(z, width);
}

}  // namespace

// On every processor: the dual entry gives GMP's results, on its fast path
// where it applies and through the fallback otherwise.
TEST(BnModExpX2, EqualsTwoSingleExponentiations) {
  Rand rand(11);
  Pool pool = new_pool();
  // `base_width1` is the first base's width in words. The last row makes it one word narrower than
  // the modulus, and the row before it pairs moduli of different sizes.
  struct Case {
    int bits1, bits2, base_width1;
  };
  const Case cases[] = {
      {1024, 1024, 16}, {1536, 1536, 24}, {2048, 2048, 32}, {1024, 2048, 16}, {1024, 1024, 15}};
  for (const Case &c : cases) {
    Mpz m1 = random_bits(rand.s, c.bits1, true), m2 = random_bits(rand.s, c.bits2, true);
    Bn bm1 = bn_of(m1, 0), bm2 = bn_of(m2, 0);
    Mont c1(bn_mont_ctx_for_modulus_secret(bm1.get(), pool.get()));
    Mont c2(bn_mont_ctx_for_modulus_secret(bm2.get(), pool.get()));
    ASSERT_TRUE(c1 && c2);
    const int w1 = c.bits1 / 64, w2 = c.bits2 / 64;
    std::vector<std::pair<Mpz, Mpz>> exponents;
    Mpz zero, one("1"), ones1, ones2, short1;
    // Exponents of all ones are larger than the modulus and set every window to its highest value.
    mpz_setbit(ones1, static_cast<mp_bitcnt_t>(c.bits1));
    mpz_sub_ui(ones1, ones1, 1);
    mpz_setbit(ones2, static_cast<mp_bitcnt_t>(c.bits2));
    mpz_sub_ui(ones2, ones2, 1);
    // The top 24 bits are clear, yet the exponent is still passed at the modulus's full width.
    short1 = random_bits(rand.s, c.bits1 - 24, false);
    exponents.push_back({zero, one});
    exponents.push_back({ones1, ones2});
    exponents.push_back({short1, random_bits(rand.s, c.bits2, false)});
    for (auto &[p1, p2] : exponents) {
      Mpz a1, a2;
      mpz_urandomm(a1, rand.s, m1);
      mpz_urandomm(a2, rand.s, m2);
      // Keeps the low 960 bits so the value fits 15 words. Cutting high bits can only make it
      // smaller, so it stays reduced.
      if (c.base_width1 < w1) mpz_fdiv_r_2exp(a1, a1, 64 * c.base_width1);
      Bn ba1 = bn_of(a1, c.base_width1), ba2 = bn_of(a2, w2);
      Bn bp1 = bn_of(p1, w1), bp2 = bn_of(p2, w2);
      Bn r1 = new_bn(), r2 = new_bn();
      ASSERT_TRUE(bn_mod_exp_mont_secret_x2(r1.get(), ba1.get(), bp1.get(), bm1.get(), c1.get(),
                                            r2.get(), ba2.get(), bp2.get(), bm2.get(), c2.get(),
                                            pool.get()));
      Mpz want1, want2;
      mpz_powm(want1, a1, p1, m1);
      mpz_powm(want2, a2, p2, m2);
      EXPECT_TRUE(equals(r1.get(), want1)) << c.bits1 << "/" << c.bits2 << " first";
      EXPECT_TRUE(equals(r2.get(), want2)) << c.bits1 << "/" << c.bits2 << " second";
      // Where sizes match and the base is full width, results must keep the modulus's width even
      // when small: exponent 0 gives 1, still in 16 words for 1024 bits.
      if (c.bits1 == c.bits2 && c.base_width1 == w1) {
        EXPECT_EQ(r1->width, w1);
        EXPECT_EQ(r2->width, w2);
      }
    }
    // An unreduced second base fails the call, on either path.
    Mpz a1, a2;
    mpz_urandomm(a1, rand.s, m1);
    // m2 + 1 is congruent to 1, so a call that quietly reduced its input would succeed. The first
    // base is valid, which leaves the second as the reason for failure.
    mpz_add_ui(a2, m2, 1);
    Bn ba1 = bn_of(a1, w1), ba2 = bn_of(a2, w2), p = bn_of(one, w1), p2 = bn_of(one, w2);
    Bn r1 = new_bn(), r2 = new_bn();
    err_queue_clear();
    EXPECT_FALSE(bn_mod_exp_mont_secret_x2(r1.get(), ba1.get(), p.get(), bm1.get(), c1.get(),
                                           r2.get(), ba2.get(), p2.get(), bm2.get(), c2.get(),
                                           pool.get()));
    EXPECT_EQ(last_bn_reason(), OZM_BN_R_INPUT_NOT_REDUCED);
  }
}

// The IFMA path in reach and masked with the override, and with ADX cleared
// too the AVX2 1024-bit path: the same results, and OpenSSL's for the RSA
// keys.
TEST(BnModExpX2, ForcedPathsInChildProcesses) {
  // The part after the colon masks the second capability word: 0x200000 is bit 21, IFMA, and
  // 0x280000 adds bit 19, ADX. The cast gives the list a single element type.
  for (const char *cap : {static_cast<const char *>(nullptr), ":~0x200000", ":~0x280000"}) {
    // Drops any inherited override first, so the run without a mask sees the processor as it is.
    std::string cmd = std::string("env -u OPENSSL_ia32cap ") +
                      (cap ? std::string("OPENSSL_ia32cap='") + cap + "' " : "") +
                      OZM_LC_RSAZ_PROBE;
    int status = -1;
    std::string out = run_command(cmd, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find(" ok"), std::string::npos) << out;
    const bool expect_ifma = cap == nullptr && cpu_has_avx512_ifma_set();
    EXPECT_NE(out.find(expect_ifma ? "ifma=1" : "ifma=0"), std::string::npos) << out;
    const bool adx_cleared = cap != nullptr && std::string(cap) == ":~0x280000";
    // The AVX2 path is expected only when ADX, BMI1 or BMI2 is absent or masked. On a processor
    // with all of these and IFMA, the three runs report ifma 1, 0, 0 and rsaz1024 0, 0, 1.
    const bool expect_rsaz =
        cpu_has_avx2() && (adx_cleared || !cpu_has_adx() || !cpu_has_bmi1() || !cpu_has_bmi2());
    EXPECT_NE(out.find(expect_rsaz ? "rsaz1024=1" : "rsaz1024=0"), std::string::npos) << out;
  }
}

}  // namespace rsaz_test
