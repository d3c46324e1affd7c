// The 1024-bit AVX2 exponentiation in 29-bit digits: its kernels against
// GMP (bounds, aliasing, page crossings, the register trampoline), the
// conversions and the power table, and the exponentiation against GMP.
// The path forced by the dispatch runs in the child-process test of
// rsaz_test.cc.

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <vector>

#include "abi_check.h"
#include "bn_test_util.h"
#include "fipsmodule/bn/internal.h"
#include "fipsmodule/bn/rsaz_avx2.h"
#include "guarded_pages.h"
#include "ozm_lc/cpu.h"

namespace rsaz_avx2_test {

using namespace ozm_lc;
using namespace ozm_lc_test;

namespace {

constexpr uint64_t kMask29 = (uint64_t{1} << 29) - 1;
// Exclusive bound on a digit of a product. It lies above 2^29, so results need not be exact 29-bit
// digits.
constexpr uint64_t kDigitBound = (uint64_t{1} << 29) + (uint64_t{1} << 7);

struct Rand {
  gmp_randstate_t s;
  explicit Rand(unsigned long seed) {
    gmp_randinit_mt(s);
    gmp_randseed_ui(s, seed);
  }
  ~Rand() { gmp_randclear(s); }
};

// Sums the digits from the top down, multiplying by 2^29 at each step. Digits above 2^29 carry
// correctly through the addition, and words from 36 on are not read.
Mpz value_of(const uint64_t *digits) {
  Mpz z;
  for (int k = 35; k >= 0; k--) {
    mpz_mul_2exp(z, z, 29);
    mpz_add_ui(z, z, digits[k]);
  }
  return z;
}

// Takes the low 64 bits and shifts, n times, least significant word first. A short value is padded
// with zero words, and bits from 64n up are dropped.
std::vector<uint64_t> words_of(mpz_srcptr z, size_t n) {
  std::vector<uint64_t> w(n);
  Mpz t(Mpz{});
  mpz_set(t, z);
  for (auto &x : w) {
    x = mpz_getlimbn(t, 0);
    mpz_fdiv_q_2exp(t, t, 64);
  }
  return w;
}

// |z| (below 2^1044) as exact digits.
std::vector<uint64_t> digits_of(mpz_srcptr z) {
  // The vector starts at zero, so the words past the 36 digits stay zero; several whole-vector
  // comparisons below rely on that.
  std::vector<uint64_t> d(RSAZ1024_WORDS);
  Mpz t(Mpz{});
  mpz_set(t, z);
  for (int k = 0; k < 36; k++) {
    d[k] = mpz_getlimbn(t, 0) & kMask29;
    mpz_fdiv_q_2exp(t, t, 29);
  }
  return d;
}

// Bit 1023 fixes the length at 1024 bits. Bit 0 makes the modulus odd, without which neither the
// inverse of 2^1044 nor the word inverse k0 would exist.
Mpz random_modulus(Rand &rand) {
  Mpz m;
  mpz_urandomb(m, rand.s, 1024);
  mpz_setbit(m, 1023);
  mpz_setbit(m, 0);
  return m;
}

// (2^1044)^-1 mod m.
Mpz radix_inverse(mpz_srcptr m) {
  Mpz r, inv;
  mpz_setbit(r, 1044);
  EXPECT_TRUE(mpz_invert(inv, r, m));
  return inv;
}

// Checks a Montgomery product without demanding one exact value: the kernel may leave x or x + m.
// So the digits must be within bounds, the value below 2m, and its difference from a * b * 2^-1044
// divisible by m.
void expect_almost_product(const uint64_t *ret, mpz_srcptr a, mpz_srcptr b, mpz_srcptr m,
                           const char *what) {
  Mpz got = value_of(ret), want, twice;
  for (int k = 0; k < 36; k++) EXPECT_LT(ret[k], kDigitBound) << what << " digit " << k;
  mpz_mul_2exp(twice, m, 1);
  EXPECT_LT(mpz_cmp(got, twice), 0) << what;
  mpz_mul(want, a, b);
  mpz_mul(want, want, radix_inverse(m));
  mpz_sub(want, want, got);
  EXPECT_EQ(mpz_divisible_p(want, m), 1) << what;
}

}  // namespace

TEST(Rsaz1024Kernels, ConversionsRoundTrip) {
  Rand rand(5);
  // The first value stays zero, and the last has 700 bits, so its upper words are zero too.
  std::vector<Mpz> values(4);
  mpz_setbit(values[1], 1024);
  mpz_sub_ui(values[1], values[1], 1);  // all ones
  mpz_urandomb(values[2], rand.s, 1024);
  mpz_urandomb(values[3], rand.s, 700);
  for (const Mpz &v : values) {
    // The digit buffer starts as all ones, so padding words that the conversion failed to clear
    // would show up.
    std::vector<uint64_t> norm = words_of(v, 16), back(16), red(RSAZ1024_WORDS, ~uint64_t{0});
    rsaz_avx2_to_digits(red.data(), norm.data());
    for (int k = 0; k < 36; k++) EXPECT_LE(red[k], kMask29);
    for (size_t k = 36; k < RSAZ1024_WORDS; k++) EXPECT_EQ(red[k], 0u);
    EXPECT_EQ(mpz_cmp(value_of(red.data()), v), 0);
    // The return value holds the bits from 2^1024 up, which must be zero as the input had 16
    // words.
    EXPECT_EQ(rsaz_avx2_to_words(back.data(), red.data()), 0u);
    EXPECT_EQ(back, norm);
  }
  // The largest digits a kernel leaves: exact sum and the bits above 2^1024.
  std::vector<uint64_t> red(RSAZ1024_WORDS, 0), norm(16);
  // Each digit is 2^29 + 127, so every position carries into the next. The sum is just above
  // 2^1044, which makes the returned high part 2^1044 / 2^1024 = 2^20.
  for (int k = 0; k < 36; k++) red[k] = kDigitBound - 1;
  const uint64_t high = rsaz_avx2_to_words(norm.data(), red.data());
  Mpz sum = value_of(red.data()), low, top;
  mpz_fdiv_r_2exp(low, sum, 1024);
  mpz_fdiv_q_2exp(top, sum, 1024);
  EXPECT_EQ(norm, words_of(low, 16));
  EXPECT_EQ(high, mpz_get_ui(top));
}

TEST(Rsaz1024Kernels, ProductsAgainstGmp) {
  if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2";
  Rand rand(7);
  for (int trial = 0; trial < 40; trial++) {
    Mpz m = random_modulus(rand), a, b;
    const uint64_t k0 = bn_neg_inverse_mod_word(mpz_getlimbn(m, 0));
    Mpz twice;
    // Inputs are drawn below 2m, the same range the results are held to, because products are fed
    // back without a final subtraction.
    mpz_mul_2exp(twice, m, 1);
    mpz_urandomm(a, rand.s, twice);
    mpz_urandomm(b, rand.s, twice);
    // The first two trials pin the edges: a = 2m - 1, the largest operand in range, and b = 0.
    if (trial == 0) mpz_sub_ui(a, twice, 1);
    if (trial == 1) mpz_set_ui(b, 0);
    std::vector<uint64_t> md = digits_of(m), ad = digits_of(a), bd = digits_of(b);
    // The filler shows below that the multiplication writes the 36 digits and leaves the padding
    // words alone.
    std::vector<uint64_t> ret(RSAZ1024_WORDS, 0x5a5a);
    rsaz_avx2_mont_mul(ret.data(), ad.data(), bd.data(), md.data(), k0);
    expect_almost_product(ret.data(), a, b, m, "mul");
    for (size_t k = 36; k < RSAZ1024_WORDS; k++) EXPECT_EQ(ret[k], 0x5a5au) << "word " << k;
    // A result is an input again: its digits may pass 2^29.
    std::vector<uint64_t> again(RSAZ1024_WORDS, 0);
    Mpz r = value_of(ret.data());
    rsaz_avx2_mont_mul(again.data(), ret.data(), ret.data(), md.data(), k0);
    expect_almost_product(again.data(), r, r, m, "mul of a result");
    // Output aliased with each input, and with both.
    std::vector<uint64_t> alias = ad;
    rsaz_avx2_mont_mul(alias.data(), alias.data(), bd.data(), md.data(), k0);
    // Only 36 digits are compared, since the padding differs: alias has the zeros of its input,
    // ret still has the filler.
    EXPECT_TRUE(std::equal(alias.begin(), alias.begin() + 36, ret.begin())) << "ret = a";
    alias = bd;
    rsaz_avx2_mont_mul(alias.data(), ad.data(), alias.data(), md.data(), k0);
    EXPECT_TRUE(std::equal(alias.begin(), alias.begin() + 36, ret.begin())) << "ret = b";
    alias = ret;
    rsaz_avx2_mont_mul(alias.data(), alias.data(), alias.data(), md.data(), k0);
    EXPECT_TRUE(std::equal(alias.begin(), alias.begin() + 36, again.begin())) << "ret = a = b";
    // Squaring: count 5 in one call equals five calls.
    std::vector<uint64_t> five(RSAZ1024_WORDS, 0), step = ad;
    // The last argument is the number of squarings. Running them in one call must give the same
    // digits, not merely the same residue, as single calls chained in place.
    rsaz_avx2_mont_sqr(five.data(), ad.data(), md.data(), k0, 5);
    for (int i = 0; i < 5; i++) rsaz_avx2_mont_sqr(step.data(), step.data(), md.data(), k0, 1);
    EXPECT_EQ(five, step);
    Mpz sq = a;
    for (int i = 0; i < 5; i++) {
      mpz_mul(sq, sq, sq);
      // Each Montgomery squaring also divides by 2^1044, so the GMP model multiplies by the
      // inverse in every round.
      mpz_mul(sq, sq, radix_inverse(m));
      mpz_mod(sq, sq, m);
    }
    Mpz got = value_of(five.data());
    // The kernel's value may still be m or more, so it is reduced before the comparison with the
    // fully reduced model.
    mpz_mod(got, got, m);
    EXPECT_EQ(mpz_cmp(got, sq), 0) << "five squarings";
  }
}

// Operands that cross a page (offset 3900) and operands that end where an
// unmapped page begins give the same results; the kernels run through the
// register-checking trampoline.
TEST(Rsaz1024Kernels, PageCrossingsGuardPagesAndRegisters) {
  if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2";
  Rand rand(9);
  Mpz m = random_modulus(rand), a, b;
  const uint64_t k0 = bn_neg_inverse_mod_word(mpz_getlimbn(m, 0));
  mpz_urandomm(a, rand.s, m);
  mpz_urandomm(b, rand.s, m);
  std::vector<uint64_t> md = digits_of(m), ad = digits_of(a), bd = digits_of(b);
  std::vector<uint64_t> want(RSAZ1024_WORDS, 0);
  rsaz_avx2_mont_mul(want.data(), ad.data(), bd.data(), md.data(), k0);
  const size_t bytes = RSAZ1024_WORDS * 8;
  std::vector<uint8_t> wide(3 * 4096);
  // Rounds up to a page start. At most 4095 of the three pages' bytes are lost, which leaves two
  // whole pages for the operand.
  uint8_t *page = reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(wide.data()) + 4095) &
                                              ~uintptr_t{4095});
  // The page ends 196 bytes into the operand. Digit 24 covers offsets 4092 to 4099, so the
  // boundary falls inside a digit and not between two.
  uint64_t *across = reinterpret_cast<uint64_t *>(page + 3900);
  memcpy(across, ad.data(), bytes);
  std::vector<uint64_t> got(RSAZ1024_WORDS, 0);
  rsaz_avx2_mont_mul(got.data(), across, bd.data(), md.data(), k0);
  EXPECT_EQ(got, want) << "a across a page";
  memcpy(across, md.data(), bytes);
  rsaz_avx2_mont_mul(got.data(), ad.data(), bd.data(), across, k0);
  EXPECT_EQ(got, want) << "m across a page";

  Guarded ga(bytes), gb(bytes), gm(bytes), gr(bytes), gt(RSAZ1024_TABLE_BYTES + 32);
  memcpy(ga.data, ad.data(), bytes);
  memcpy(gb.data, bd.data(), bytes);
  memcpy(gm.data, md.data(), bytes);
  // The comparison with want covers the padding words too, so these must start at zero.
  memset(gr.data, 0, bytes);
  uint64_t *ra = reinterpret_cast<uint64_t *>(ga.data), *rb = reinterpret_cast<uint64_t *>(gb.data),
           *rm = reinterpret_cast<uint64_t *>(gm.data), *rr = reinterpret_cast<uint64_t *>(gr.data);
  uint64_t broken = 0;
  abi_checked_call(rsaz_avx2_mont_mul, &broken,
                   {abi_arg(rr), abi_arg(ra), abi_arg(rb), abi_arg(rm), k0});
  EXPECT_EQ(broken, 0u);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), rr));
  abi_checked_call(rsaz_avx2_mont_sqr, &broken, {abi_arg(rr), abi_arg(ra), abi_arg(rm), k0, 3});
  EXPECT_EQ(broken, 0u);
  std::vector<uint64_t> sq(RSAZ1024_WORDS, 0);
  rsaz_avx2_mont_sqr(sq.data(), ad.data(), md.data(), k0, 3);
  EXPECT_TRUE(std::equal(sq.begin(), sq.end(), rr));
  // The table must be 32-byte aligned; the guarded block ends on a page.
  uint8_t *table = gt.data + 32;
  // Every slot receives the same entry a, so the gather of the last slot, 31, must return a. Its
  // digits are below 2^29 and survive the 32-bit storage unchanged.
  for (int power = 0; power < 32; power++) {
    abi_checked_call(rsaz_avx2_table_store5, &broken,
                     {abi_arg(table), abi_arg(ra), static_cast<uint64_t>(power)});
    EXPECT_EQ(broken, 0u);
  }
  abi_checked_call(rsaz_avx2_table_gather5, &broken, {abi_arg(rr), abi_arg(table), 31});
  EXPECT_EQ(broken, 0u);
  EXPECT_TRUE(std::equal(ad.begin(), ad.end(), rr));
  std::vector<uint64_t> norm = words_of(a, 16);
  abi_checked_call(rsaz_avx2_to_digits, &broken, {abi_arg(rr), abi_arg(norm.data())});
  EXPECT_EQ(broken, 0u);
  std::vector<uint64_t> back(16);
  abi_checked_call(rsaz_avx2_to_words, &broken, {abi_arg(back.data()), abi_arg(rr)});
  EXPECT_EQ(broken, 0u);
  EXPECT_EQ(back, norm);
}

TEST(Rsaz1024Kernels, TableStoresAndGathersEveryPower) {
  if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2";
  alignas(32) uint8_t table[RSAZ1024_TABLE_BYTES];
  memset(table, 0xee, sizeof(table));
  std::vector<std::vector<uint64_t>> entries(32, std::vector<uint64_t>(RSAZ1024_WORDS, 0));
  uint64_t x = 0x9e3779b97f4a7c15;
  for (int e = 0; e < 32; e++) {
    for (int k = 0; k < 36; k++) {
      // A fixed linear congruential sequence gives every digit of every entry its own reproducible
      // value, so a mixed-up slot or digit is noticed.
      x = x * 6364136223846793005u + 1442695040888963407u;
      // High bits above the 32 kept ones are dropped by the store.
      entries[e][k] = (x >> 33) | (uint64_t{0xabc} << 40);
    }
    rsaz_avx2_table_store5(table, entries[e].data(), e);
  }
  // The layout: digit 4r + i of entry e is the 32-bit value at 512r + 16e + 4i.
  uint32_t word;
  // Here r = 2, e = 7 and i = 3, so the offset is 1024 + 112 + 12 = 1148 and the digit is 4 * 2 +
  // 3 = 11.
  memcpy(&word, table + 512 * 2 + 16 * 7 + 4 * 3, 4);
  EXPECT_EQ(word, static_cast<uint32_t>(entries[7][11]));
  for (int e = 0; e < 32; e++) {
    std::vector<uint64_t> out(RSAZ1024_WORDS, ~uint64_t{0});
    rsaz_avx2_table_gather5(out.data(), table, e);
    for (int k = 0; k < 36; k++) EXPECT_EQ(out[k], entries[e][k] & 0xffffffffu) << e << "/" << k;
    for (size_t k = 36; k < RSAZ1024_WORDS; k++) EXPECT_EQ(out[k], 0u);
  }
  // A power outside 0 to 31 matches no entry and must gather zeros. The output starts as ones, so
  // an untouched buffer would fail.
  for (int power : {32, -1, 1000}) {
    std::vector<uint64_t> out(RSAZ1024_WORDS, 1);
    rsaz_avx2_table_gather5(out.data(), table, power);
    EXPECT_EQ(out, std::vector<uint64_t>(RSAZ1024_WORDS, 0)) << power;
  }
}

// The exponentiation against GMP, with its storage at both page placements.
TEST(Rsaz1024Exp, MatchesGmp) {
  if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2";
  Rand rand(13);
  // Room for the storage at page offset 3840 whatever the vector's alignment.
  std::vector<uint8_t> wide(4 * 4096);
  uint8_t *page = reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(wide.data()) + 4095) &
                                              ~uintptr_t{4095});
  for (int trial = 0; trial < 6; trial++) {
    Mpz m = random_modulus(rand), base, e, rr, want;
    if (trial == 1) {  // the largest odd modulus
      mpz_set_ui(m, 0);
      mpz_setbit(m, 1024);
      mpz_sub_ui(m, m, 1);
    }
    mpz_urandomm(base, rand.s, m);
    mpz_urandomb(e, rand.s, 1024);
    // Exponent 0 must give 1 and exponent 1 must give the base back, fully reduced.
    if (trial == 2) mpz_set_ui(e, 0);
    if (trial == 3) mpz_set_ui(e, 1);
    if (trial == 4) {
      mpz_setbit(e, 1024);
      mpz_sub_ui(e, e, 1);
      mpz_sub_ui(base, m, 1);
    }
    if (trial == 5) mpz_set_ui(base, 0);
    // The conversion factor passed in is 2^2048 mod m, the square of 2^1024, and not a power of
    // the kernels' own radix 2^1044.
    mpz_setbit(rr, 2048);
    mpz_mod(rr, rr, m);
    mpz_powm(want, base, e, m);
    std::vector<uint64_t> mw = words_of(m, 16), bw = words_of(base, 16), ew = words_of(e, 16),
                          rw = words_of(rr, 16), out(16, 0);
    const uint64_t k0 = bn_neg_inverse_mod_word(mw[0]);
    for (size_t offset : {size_t{0}, size_t{3840}}) {
      uint8_t *storage = page + offset;
      // Nonzero filler makes the wipe check below meaningful: every one of the 5568 bytes must
      // have been cleared by the call.
      memset(storage, 0x77, 5568);
      bn_rsaz_1024_mod_exp(out.data(), bw.data(), ew.data(), mw.data(), rw.data(), k0, storage);
      EXPECT_EQ(out, words_of(want, 16)) << "trial " << trial << " offset " << offset;
      EXPECT_EQ(std::count(storage, storage + 5568, 0), 5568) << "storage wiped";
    }
  }
}

// Through the constant-time exponentiation's dispatch where it applies.
TEST(Rsaz1024Exp, DispatchGivesTheGenericResults) {
  // There is no AVX2 skip here, since the result must equal GMP's whichever path the machine
  // takes.
  Rand rand(17);
  Pool pool = new_pool();
  for (int trial = 0; trial < 3; trial++) {
    Mpz m = random_modulus(rand), base, e, want;
    mpz_urandomm(base, rand.s, m);
    mpz_urandomb(e, rand.s, 1024);
    mpz_powm(want, base, e, m);
    Bn bm = bn_from_mpz(m), ba = bn_from_mpz(base, 16), be = bn_from_mpz(e, 16), r = new_bn();
    ASSERT_TRUE(bn_mod_exp_mont_secret(r.get(), ba.get(), be.get(), bm.get(), pool.get(), nullptr));
    EXPECT_TRUE(equals(r.get(), want));
    // The result must keep the modulus's full 16 words, even if its top words happen to be zero.
    EXPECT_EQ(r->width, 16);
  }
}

}  // namespace rsaz_avx2_test
