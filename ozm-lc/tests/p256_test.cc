// The P-256 method and its kernels: against OpenSSL and the generic method,
// through the register-checking trampoline on guard-page buffers, and under
// every kernel body forced in a child process.

#include <sstream>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/err.h>

#include "abi_check.h"
#include "fipsmodule/ec/ec_nistp.h"
#include "guarded_buffer.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/err.h"
#include "p256_check.h"
#include "test_util.h"

namespace p256_test {

namespace {

using namespace ozm_lc;
using namespace ozm_lc_test;

// Sets all four words, with word 0 the least significant.
void words_from_hex(uint64_t out[4], const char *hex) {
  BIGNUM *b = nullptr;
  BN_hex2bn(&b, hex);
  p256_bn_to_words(out, b);
  BN_free(b);
}

TEST(OzmLcP256Kernels, MatchOpensslOnRandomAndEdgeInputs) {
  // A fixed seed repeats the same inputs from run to run, so a failure can be reproduced.
  std::mt19937_64 gen(7);
  std::string why;
  EXPECT_TRUE(p256_check_arith(gen, 400, &why)) << why;
  EXPECT_TRUE(p256_check_selects(gen, &why)) << why;

  uint64_t p[4], zero[4] = {0, 0, 0, 0}, one[4] = {1, 0, 0, 0}, out[4], pm1[4];
  words_from_hex(p, kP256PHex);
  memcpy(pm1, p, 32);
  // The low word of p is all ones, so taking 1 from it needs no borrow.
  pm1[0] -= 1;
  p256_field_negate(out, zero);
  EXPECT_EQ(memcmp(out, zero, 32), 0);
  p256_field_negate(out, one);
  EXPECT_EQ(memcmp(out, pm1, 32), 0);
  // Times 1 leaves Montgomery form; the form of 1 is R mod p.
  p256_field_mul_mont(out, p256_nistz_mont_one, one);
  EXPECT_EQ(memcmp(out, one, 32), 0);
  p256_nistz_from_mont(out, p256_nistz_mont_one);
  EXPECT_EQ(memcmp(out, one, 32), 0);
  // x R^2 R^-1 = x R.
  const EcGroup *g = ec_group_prime256v1();
  // x is 0x1234 + 7 * 2^192, which is below p. The expected value comes from a plain shift by 256
  // bits and a reduction, without any Montgomery step.
  uint64_t x[4] = {0x1234, 0, 0, 7}, want[4];
  p256_field_mul_mont(out, x, g->field.r_squared.d);
  P256Oracle o;
  BIGNUM *bx = p256_words_to_bn(x);
  BN_lshift(bx, bx, 256);
  BN_mod(bx, bx, o.p, o.ctx);
  p256_bn_to_words(want, bx);
  BN_free(bx);
  EXPECT_EQ(memcmp(out, want, 32), 0);
  // One squaring equals the product with itself.
  uint64_t a[4] = {3, 1, 4, 1}, sq[4], prod[4];
  p256_scalar_sqr_mont(sq, a, 1);
  p256_scalar_mul_mont(prod, a, a);
  EXPECT_EQ(memcmp(sq, prod, 32), 0);
}

// Each kernel through the trampoline, its operands ending at a guard page.
TEST(OzmLcP256Kernels, KeepTheCallingConventionAndTheirBuffers) {
  std::mt19937_64 gen(8);
  P256Oracle o;
  // A guarded buffer ends right at an inaccessible page, so reading or writing past the 32 bytes
  // faults instead of going unnoticed.
  GuardedBuffer ga(32), gb(32), gr(32);
  uint64_t *a = ga.as<uint64_t>(), *b = gb.as<uint64_t>(), *r = gr.as<uint64_t>();
  for (int i = 0; i < 20; i++) {
    o.random_below(a, gen, false);
    o.random_below(b, gen, false);
    uint64_t want[4];
    uint64_t broken = 0;
    o.mont(want, a, b, false);
    abi_checked_call(p256_field_mul_mont, &broken, {abi_arg(r), abi_arg(a), abi_arg(b)});
    EXPECT_EQ(broken, 0u);
    EXPECT_EQ(memcmp(r, want, 32), 0);
    o.mont(want, a, a, false);
    abi_checked_call(p256_field_sqr_mont, &broken, {abi_arg(r), abi_arg(a)});
    EXPECT_EQ(broken, 0u);
    EXPECT_EQ(memcmp(r, want, 32), 0);
    // Just the registers are checked for the negation here; its values are compared in the test
    // above.
    abi_checked_call(p256_field_negate, &broken, {abi_arg(r), abi_arg(a)});
    EXPECT_EQ(broken, 0u);
    // Fresh operands, because the scalar kernels work modulo n and the ones above were drawn below
    // p.
    o.random_below(a, gen, true);
    o.random_below(b, gen, true);
    o.mont(want, a, b, true);
    abi_checked_call(p256_scalar_mul_mont, &broken, {abi_arg(r), abi_arg(a), abi_arg(b)});
    EXPECT_EQ(broken, 0u);
    EXPECT_EQ(memcmp(r, want, 32), 0);
    // Two products in a row match the squaring count of 2 passed as the third argument below.
    o.mont(want, a, a, true);
    o.mont(want, want, want, true);
    abi_checked_call(p256_scalar_sqr_mont, &broken, {abi_arg(r), abi_arg(a), 2});
    EXPECT_EQ(broken, 0u);
    EXPECT_EQ(memcmp(r, want, 32), 0);
  }
  // The table reads: tables 64-byte aligned and ending at the guard page.
  GuardedBuffer gt(16 * sizeof(P256Point)), grow(64 * sizeof(P256PointAffine));
  GuardedBuffer gout(sizeof(P256Point));
  for (size_t i = 0; i < 16 * sizeof(P256Point); i++) gt.data()[i] = static_cast<uint8_t>(gen());
  // The row takes 64 entries of 64 bytes, 4096 in all, so a buffer that ends on a page boundary
  // also starts on one.
  for (size_t i = 0; i < 64 * sizeof(P256PointAffine); i++) {
    grow.data()[i] = static_cast<uint8_t>(gen());
  }
  // The first and last valid index plus one beyond either end; 0 and 17 expect zeros.
  for (uint32_t index : {0u, 1u, 16u, 17u}) {
    uint64_t broken = 0;
    abi_checked_call(p256_select_w5, &broken, {abi_arg(gout.data()), abi_arg(gt.data()), index});
    EXPECT_EQ(broken, 0u);
    Bytes want(sizeof(P256Point), 0);
    if (index >= 1 && index <= 16) {
      want.assign(gt.data() + (index - 1) * sizeof(P256Point),
                  gt.data() + index * sizeof(P256Point));
    }
    EXPECT_EQ(gout.bytes(), want) << index;
  }
  GuardedBuffer gaout(sizeof(P256PointAffine));
  // For the wider table the last valid index is 64, so 0 and 65 expect zeros.
  for (uint32_t index : {0u, 1u, 64u, 65u}) {
    uint64_t broken = 0;
    abi_checked_call(p256_select_w7, &broken, {abi_arg(gaout.data()), abi_arg(grow.data()), index});
    EXPECT_EQ(broken, 0u);
    Bytes want(sizeof(P256PointAffine), 0);
    if (index >= 1 && index <= 64) {
      want.assign(grow.data() + (index - 1) * sizeof(P256PointAffine),
                  grow.data() + index * sizeof(P256PointAffine));
    }
    EXPECT_EQ(gaout.bytes(), want) << index;
  }
}

TEST(OzmLcP256Kernels, VariableTimeScalarInverse) {
  P256Oracle o;
  // The sentinel shows whether a failed inversion touched its output.
  uint64_t n[4], nm1[4], out[4], sentinel[4] = {9, 9, 9, 9};
  words_from_hex(n, kP256NHex);
  memcpy(nm1, n, 32);
  // The low word of n is not zero, so n - 1 needs no borrow.
  nm1[0] -= 1;
  uint64_t zero[4] = {0, 0, 0, 0}, one[4] = {1, 0, 0, 0};
  memcpy(out, sentinel, 32);
  // Zero has no inverse: the answer is 0 and the output keeps its old words.
  EXPECT_EQ(p256_scalar_inverse_vartime(out, zero, n), 0);
  EXPECT_EQ(memcmp(out, sentinel, 32), 0);
  ASSERT_EQ(p256_scalar_inverse_vartime(out, one, n), 1);
  EXPECT_EQ(memcmp(out, one, 32), 0);
  // n - 1 is -1 modulo n and therefore its own inverse.
  ASSERT_EQ(p256_scalar_inverse_vartime(out, nm1, n), 1);
  EXPECT_EQ(memcmp(out, nm1, 32), 0);
  std::mt19937_64 gen(9);
  for (int i = 0; i < 60; i++) {
    uint64_t a[4];
    o.random_below(a, gen, true);
    // 40 trailing zero bits, and a whole zero low word.
    if (i == 0) a[0] = 0, a[1] = 0x35ull << 8, a[2] = 3, a[3] = 0;
    // A lone top bit: four strips of whole words' worth.
    if (i == 1) a[0] = 0, a[1] = 0, a[2] = 0, a[3] = 1ull << 63;
    // Zero was handled above, and OpenSSL would have no inverse to compare with.
    if (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0) continue;
    BIGNUM *ba = p256_words_to_bn(a), *inv = BN_new();
    BN_mod_inverse(inv, ba, o.n, o.ctx);
    uint64_t want[4];
    p256_bn_to_words(want, inv);
    ASSERT_EQ(p256_scalar_inverse_vartime(out, a, n), 1);
    EXPECT_EQ(memcmp(out, want, 32), 0) << i;
    BN_free(ba);
    BN_free(inv);
  }
}

// Other odd moduli, some composite: an input sharing a factor with the
// modulus fails and leaves the output alone, every other one inverts. Powers
// of two and runs of zero bits make the longest strips.
TEST(OzmLcP256Kernels, VariableTimeScalarInverseOnOddModuli) {
  BN_CTX *ctx = BN_CTX_new();
  std::mt19937_64 gen(21);
  struct Modulus {
    uint64_t w[4];
  } moduli[] = {
      {{15, 0, 0, 0}},
      {{~0ull, ~0ull, ~0ull, ~0ull}},  // 2^256 - 1: 3, 5, 17, 257, ...
      {{0xffffffffffffffffull, 0x00000000ffffffffull, 0, 0xffffffff00000001ull}},  // p
      {{gen() | 1, gen(), gen(), gen() | (1ull << 63)}},
      {{(gen() | 1) * 3, gen(), gen(), 3}},
  };
  for (const Modulus &mod : moduli) {
    BIGNUM *bm = p256_words_to_bn(mod.w);
    for (int i = 0; i < 80; i++) {
      uint64_t a[4] = {gen(), gen(), gen(), gen()};
      // Single bits in each word: i = 0 gives 2^63, i = 1 gives 1, i = 2 gives 2^127, i = 3 gives
      // 2^64, and so on up to 2^255 and 2^192.
      if (i < 8) {
        memset(a, 0, sizeof(a));
        a[i / 2] = uint64_t{1} << (i % 2 == 0 ? 63 : 0);
      }
      // 3 and 5 divide both 15 and 2^256 - 1, so these two inputs take the failing path for the
      // first two moduli.
      if (i == 8) a[0] = 3, a[1] = a[2] = a[3] = 0;
      if (i == 9) a[0] = 5, a[1] = a[2] = a[3] = 0;
      BIGNUM *ba = p256_words_to_bn(a), *inv = BN_new();
      // Reduces the input first, so that the kernel gets a value below the modulus; for 15 that
      // makes nearly every random input small, and sometimes zero.
      BN_nnmod(ba, ba, bm, ctx);
      p256_bn_to_words(a, ba);
      uint64_t out[4] = {9, 9, 9, 9}, sentinel[4] = {9, 9, 9, 9};
      // A null result means that no inverse exists. OpenSSL queues an error for it, which is
      // cleared at once so it does not build up over the loop.
      const bool invertible = BN_mod_inverse(inv, ba, bm, ctx) != nullptr;
      ::ERR_clear_error();
      ASSERT_EQ(p256_scalar_inverse_vartime(out, a, mod.w), invertible ? 1 : 0)
          << i << " mod " << mod.w[0];
      uint64_t want[4];
      if (invertible) {
        p256_bn_to_words(want, inv);
      } else {
        // On failure the expected output is the sentinel, so one comparison covers both outcomes.
        memcpy(want, sentinel, sizeof(want));
      }
      EXPECT_EQ(memcmp(out, want, 32), 0) << i << " mod " << mod.w[0];
      BN_free(ba);
      BN_free(inv);
    }
    BN_free(bm);
  }
  BN_CTX_free(ctx);
}

TEST(OzmLcP256Method, BoothRecoding) {
  // The input is a window plus the top bit of the window below it. The digit is (in + 1) / 2, less
  // 32 for width 5 or 128 for width 7 when the top bit is set. For width 5, 31 gives 16, 32 gives
  // 16 - 32 = -16 and 33 gives -15; for width 7, 200 gives 100 - 128 = -28.
  struct Case {
    crypto_word_t in, magnitude, sign;
  } w5[] = {{0, 0, 0}, {1, 1, 0}, {2, 1, 0}, {31, 16, 0}, {32, 16, 1}, {63, 0, 1}, {33, 15, 1}},
    w7[] = {{0, 0, 0}, {1, 1, 0}, {127, 64, 0}, {128, 64, 1}, {255, 0, 1}, {200, 28, 1}};
  for (const Case &c : w5) {
    crypto_word_t d = p256_booth_recode_w5(c.in);
    // The result packs the magnitude above a sign in bit 0. An input of all ones gives zero with
    // the sign set, so a reader must accept a negative zero.
    EXPECT_EQ(d >> 1, c.magnitude) << c.in;
    EXPECT_EQ(d & 1, c.sign) << c.in;
  }
  for (const Case &c : w7) {
    crypto_word_t d = p256_booth_recode_w7(c.in);
    EXPECT_EQ(d >> 1, c.magnitude) << c.in;
    EXPECT_EQ(d & 1, c.sign) << c.in;
  }
}

// k G as a packed point of the built-in group.
P256Point multiple_of_g(uint64_t k) {
  // Fills the lowest word alone, so k is the whole scalar and sums formed by the callers must fit
  // 64 bits.
  EcScalar s{};
  s.words[0] = k;
  EcJacobianPoint j;
  ec_point_mul_scalar_base(ec_group_prime256v1(), &j, &s);
  P256Point out;
  // Copies the four words in use, as the packed point has no room for the wider field elements of
  // the general type.
  memcpy(out.X, j.X.words, 32);
  memcpy(out.Y, j.Y.words, 32);
  memcpy(out.Z, j.Z.words, 32);
  return out;
}

// One point has many Jacobian forms, so a bytewise comparison would reject equal points with
// different Z. The wider elements start zeroed because the copies fill just their first four
// words.
bool same_affine(const P256Point &a, const P256Point &b) {
  const EcGroup *g = ec_group_prime256v1();
  EcJacobianPoint ja{}, jb{};
  memcpy(ja.X.words, a.X, 32);
  memcpy(ja.Y.words, a.Y, 32);
  memcpy(ja.Z.words, a.Z, 32);
  memcpy(jb.X.words, b.X, 32);
  memcpy(jb.Y.words, b.Y, 32);
  memcpy(jb.Z.words, b.Z, 32);
  return ec_jacobian_equal(g, &ja, &jb) != 0;
}

TEST(OzmLcP256Kernels, PointAdditionCases) {
  // Negating a point changes the sign of Y and nothing else, so neg starts as a copy of a.
  P256Point a = multiple_of_g(5), b = multiple_of_g(11), inf, r, d, neg = a;
  memset(&inf, 0, sizeof(inf));
  p256_field_negate(neg.Y, a.Y);
  // a + a is the doubling, bit for bit.
  p256_point_add(&r, &a, &a);
  p256_point_double(&d, &a);
  EXPECT_EQ(memcmp(&r, &d, sizeof(r)), 0);
  EXPECT_TRUE(same_affine(d, multiple_of_g(10)));
  // a + (-a) is the all-zero point.
  p256_point_add(&r, &a, &neg);
  EXPECT_EQ(memcmp(&r, &inf, sizeof(r)), 0);
  // Infinity on either side gives the other input unchanged.
  p256_point_add(&r, &inf, &b);
  EXPECT_EQ(memcmp(&r, &b, sizeof(r)), 0);
  p256_point_add(&r, &a, &inf);
  EXPECT_EQ(memcmp(&r, &a, sizeof(r)), 0);
  p256_point_add(&r, &inf, &inf);
  // Z = 0 alone marks infinity, so X and Y are not compared here.
  EXPECT_EQ(memcmp(r.Z, inf.Z, 32), 0);
  p256_point_double(&r, &inf);
  EXPECT_EQ(memcmp(r.Z, inf.Z, 32), 0);
  // Output into an input.
  r = a;
  // 5 G + 11 G = 16 G, with the output over the first operand; b doubled in place then gives 22 G.
  p256_point_add(&r, &r, &b);
  EXPECT_TRUE(same_affine(r, multiple_of_g(16)));
  r = b;
  p256_point_double(&r, &r);
  EXPECT_TRUE(same_affine(r, multiple_of_g(22)));

  // Mixed addition: (0, 0) leaves a; a at infinity gives (X2, Y2, one).
  P256PointAffine zero_affine, ab;
  memset(&zero_affine, 0, sizeof(zero_affine));
  p256_point_add_affine(&r, &a, &zero_affine);
  EXPECT_EQ(memcmp(&r, &a, sizeof(r)), 0);
  ab = p256_nistz_base_table[0][2];  // 3 G
  p256_point_add_affine(&r, &inf, &ab);
  EXPECT_EQ(memcmp(r.X, ab.X, 32), 0);
  EXPECT_EQ(memcmp(r.Y, ab.Y, 32), 0);
  EXPECT_EQ(memcmp(r.Z, p256_nistz_mont_one, 32), 0);
  r = b;
  // 11 G + 3 G = 14 G, again written over the input.
  p256_point_add_affine(&r, &r, &ab);
  EXPECT_TRUE(same_affine(r, multiple_of_g(14)));
}

// Entry j of row i is (j + 1) 2^(7 i) G, in affine Montgomery form.
// The doubling kernel through the trampoline on guard-page buffers, into a
// buffer of its own and in place, against the comb's multiples of G (which
// take no doubling); infinity stays infinity.
TEST(OzmLcP256Kernels, DoublingKeepsTheCallingConventionAndItsBuffers) {
  std::mt19937_64 gen(9);
  GuardedBuffer ga(sizeof(P256Point)), gr(sizeof(P256Point));
  P256Point *a = ga.as<P256Point>(), *r = gr.as<P256Point>();
  for (int i = 0; i < 12; i++) {
    // Shifting by 2 keeps k below 2^62, so the factor 4 k used further down still fits 64 bits.
    // The first round doubles G itself.
    uint64_t k = i == 0 ? 1 : gen() >> 2;
    *a = multiple_of_g(k);
    uint64_t broken = 0;
    abi_checked_call(p256_point_double, &broken, {abi_arg(r), abi_arg(a)});
    EXPECT_EQ(broken, 0u);
    EXPECT_TRUE(same_affine(*r, multiple_of_g(2 * k))) << k;
    // In place, from a point whose Z is not one.
    abi_checked_call(p256_point_double, &broken, {abi_arg(r), abi_arg(r)});
    EXPECT_EQ(broken, 0u);
    EXPECT_TRUE(same_affine(*r, multiple_of_g(4 * k))) << k;
  }
  memset(a, 0, sizeof(*a));
  uint64_t broken = 0;
  abi_checked_call(p256_point_double, &broken, {abi_arg(r), abi_arg(a)});
  EXPECT_EQ(broken, 0u);
  const uint64_t zero[4] = {0};
  // As above, infinity is recognised by Z alone.
  EXPECT_EQ(memcmp(r->Z, zero, 32), 0);
}

// The mixed addition the same way: a Jacobian multiple of G plus an entry
// of the generator table, into a buffer of its own and in place; (0, 0)
// gives the input back and an input at infinity gives the entry with Z one.
TEST(OzmLcP256Kernels, MixedAdditionKeepsTheCallingConventionAndItsBuffers) {
  std::mt19937_64 gen(10);
  GuardedBuffer ga(sizeof(P256Point)), gr(sizeof(P256Point)), gb(sizeof(P256PointAffine));
  P256Point *a = ga.as<P256Point>(), *r = gr.as<P256Point>();
  P256PointAffine *b = gb.as<P256PointAffine>();
  uint64_t broken = 0;
  for (int i = 0; i < 12; i++) {
    // k stays below 2^62 so that 2 k + 2 j + 2 fits 64 bits; j picks one of the 64 entries in row
    // 0.
    uint64_t k = gen() >> 2, j = gen() % 64;
    *a = multiple_of_g(k);
    p256_point_double(a, a);  // Z is not one
    *b = p256_nistz_base_table[0][j];
    abi_checked_call(p256_point_add_affine, &broken, {abi_arg(r), abi_arg(a), abi_arg(b)});
    EXPECT_EQ(broken, 0u);
    // a holds 2 k G and entry j holds (j + 1) G, so the sum is (2 k + j + 1) G.
    EXPECT_TRUE(same_affine(*r, multiple_of_g(2 * k + j + 1))) << k << " " << j;
    // Adds the same entry once more in place, which raises the factor to 2 k + 2 j + 2.
    abi_checked_call(p256_point_add_affine, &broken, {abi_arg(r), abi_arg(r), abi_arg(b)});
    EXPECT_EQ(broken, 0u);
    EXPECT_TRUE(same_affine(*r, multiple_of_g(2 * k + 2 * j + 2))) << k << " " << j;
  }
  // The affine pair (0, 0) plays the part of infinity, so a must come back byte for byte.
  memset(b, 0, sizeof(*b));
  abi_checked_call(p256_point_add_affine, &broken, {abi_arg(r), abi_arg(a), abi_arg(b)});
  EXPECT_EQ(broken, 0u);
  EXPECT_EQ(memcmp(r, a, sizeof(*r)), 0);
  memset(a, 0, sizeof(*a));
  *b = p256_nistz_base_table[0][4];
  abi_checked_call(p256_point_add_affine, &broken, {abi_arg(r), abi_arg(a), abi_arg(b)});
  EXPECT_EQ(broken, 0u);
  EXPECT_EQ(memcmp(r->X, b->X, 32), 0);
  EXPECT_EQ(memcmp(r->Y, b->Y, 32), 0);
  EXPECT_EQ(memcmp(r->Z, p256_nistz_mont_one, 32), 0);
}

// The full addition kernel the same way, with its answer for equal x: 1
// for a = b, 2 for a = -b, 0 otherwise (infinity included).
TEST(OzmLcP256Kernels, AdditionKernelKeepsTheCallingConventionAndItsBuffers) {
  std::mt19937_64 gen(11);
  GuardedBuffer ga(sizeof(P256Point)), gb(sizeof(P256Point)), gr(sizeof(P256Point));
  P256Point *a = ga.as<P256Point>(), *b = gb.as<P256Point>(), *r = gr.as<P256Point>();
  uint64_t broken = 0;
  for (int i = 0; i < 12; i++) {
    // Shifting by 3 keeps k + 2 j below 2^63.
    uint64_t k = gen() >> 3, j = gen() >> 3;
    *a = multiple_of_g(k);
    *b = multiple_of_g(j);
    // Doubling b makes it 2 j G and gives the addition a second operand that has been through the
    // doubling kernel.
    p256_point_double(b, b);
    uint64_t same =
        abi_checked_call(p256_point_add_body, &broken, {abi_arg(r), abi_arg(a), abi_arg(b)});
    EXPECT_EQ(broken, 0u);
    EXPECT_EQ(same, 0u);
    EXPECT_TRUE(same_affine(*r, multiple_of_g(k + 2 * j))) << k << " " << j;
    // This time the output lies over the second operand.
    same = abi_checked_call(p256_point_add_body, &broken, {abi_arg(b), abi_arg(a), abi_arg(b)});
    EXPECT_EQ(same, 0u);
    EXPECT_TRUE(same_affine(*b, multiple_of_g(k + 2 * j))) << k << " " << j;
  }
  *b = *a;
  // For equal x just the answer is checked, not what the kernel leaves in r; the whole result of
  // these cases is covered through p256_point_add above.
  EXPECT_EQ(abi_checked_call(p256_point_add_body, &broken, {abi_arg(r), abi_arg(a), abi_arg(b)}),
            1u);
  p256_field_negate(b->Y, a->Y);
  EXPECT_EQ(abi_checked_call(p256_point_add_body, &broken, {abi_arg(r), abi_arg(a), abi_arg(b)}),
            2u);
  // Infinity is tried on either side; the answer stays 0 and the other point comes back unchanged.
  memset(b, 0, sizeof(*b));
  EXPECT_EQ(abi_checked_call(p256_point_add_body, &broken, {abi_arg(r), abi_arg(a), abi_arg(b)}),
            0u);
  EXPECT_EQ(memcmp(r, a, sizeof(*r)), 0);
  EXPECT_EQ(abi_checked_call(p256_point_add_body, &broken, {abi_arg(r), abi_arg(b), abi_arg(a)}),
            0u);
  EXPECT_EQ(memcmp(r, a, sizeof(*r)), 0);
  EXPECT_EQ(broken, 0u);
}

TEST(OzmLcP256Method, GeneratorTableFollowsItsRule) {
  const EcGroup *g = ec_group_prime256v1();
  // Requires the table to start on a 4096-byte boundary; with entries of 64 bytes, each row of 64
  // then fills exactly one such block.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p256_nistz_base_table) % 4096, 0u);
  // 37 rows of 64 entries of 64 bytes: 37 * 64 * 64 = 151552.
  EXPECT_EQ(sizeof(p256_nistz_base_table), 151552u);
  EXPECT_EQ(memcmp(p256_nistz_base_table[0][0].X, g->generator.jacobian.X.words, 32), 0);
  EXPECT_EQ(memcmp(p256_nistz_base_table[0][0].Y, g->generator.jacobian.Y.words, 32), 0);
  std::mt19937_64 gen(10);
  // 37 windows of 7 bits span 259 bits, enough for a 256-bit scalar. The first, the last and one
  // random column are sampled per row.
  for (int i = 0; i < 37; i++) {
    for (int j : {0, 63, static_cast<int>(gen() % 64)}) {
      // (j + 1) 2^(7 i) below 2^259 fits the words of a scalar; reduce it.
      BIGNUM *k = BN_new(), *n = nullptr;
      BN_set_word(k, static_cast<BN_ULONG>(j + 1));
      // Builds (j + 1) 2^(7 i); for i = 36 and j = 63 that is 2^258, which is why the reduction by
      // n follows.
      BN_lshift(k, k, 7 * i);
      BN_hex2bn(&n, kP256NHex);
      BN_CTX *ctx = BN_CTX_new();
      BN_mod(k, k, n, ctx);
      EcScalar s{};
      p256_bn_to_words(s.words, k);
      EcJacobianPoint want;
      ec_point_mul_scalar_base(g, &want, &s);
      EcFieldElement x, y;
      // Dividing out Z gives coordinates still in Montgomery form, the form the table stores, so
      // the words can be compared directly.
      ASSERT_EQ(g->method->to_affine(g, &want, &x, &y), 1);
      EXPECT_EQ(memcmp(p256_nistz_base_table[i][j].X, x.words, 32), 0) << i << " " << j;
      EXPECT_EQ(memcmp(p256_nistz_base_table[i][j].Y, y.words, 32), 0) << i << " " << j;
      BN_free(k);
      BN_free(n);
      BN_CTX_free(ctx);
    }
  }
}

TEST(OzmLcP256Method, MultiplicationsMatchOpensslAndTheGenericMethod) {
  std::mt19937_64 gen(11);
  std::string why;
  EXPECT_TRUE(p256_check_multiplications(gen, 40, &why)) << why;

  // Against the generic method on an explicit copy of the curve, with the
  // edge scalars 0, 1, n - 1 and one whose low seven bits are zero.
  const EcGroup *g = ec_group_prime256v1();
  EcGroup *copy = ec_group_copy_by_nid(EC_CURVE_P256);
  ASSERT_NE(copy, nullptr);
  // The copy has the same curve and representation but computes by another method. It belongs to
  // this test, unlike the built-in group.
  copy->method = ec_method_generic_mont();
  EXPECT_NE(g->method, copy->method);
  // scalars[0] is left at zero and serves as the first edge value.
  EcScalar n_minus_1{}, scalars[6] = {};
  words_from_hex(n_minus_1.words, kP256NHex);
  n_minus_1.words[0] -= 1;
  scalars[1].words[0] = 1;
  scalars[2] = n_minus_1;
  // 0x80 has its low seven bits clear, so the lowest 7-bit window is zero while higher ones are
  // not.
  scalars[3].words[0] = 0x80;
  scalars[3].words[3] = 0x1234;
  for (int i = 4; i < 6; i++) {
    // Filling three of the four words keeps these values below 2^192 and so below n without a
    // reduction.
    for (int w = 0; w < 3; w++) scalars[i].words[w] = gen();
  }
  EcJacobianPoint p, want, got;
  EcScalar seven{};
  seven.words[0] = 7;
  ec_point_mul_scalar_base(g, &p, &seven);
  for (const EcScalar &k : scalars) {
    ASSERT_EQ(ec_point_mul_scalar_base(g, &got, &k), 1);
    ASSERT_EQ(ec_point_mul_scalar_base(copy, &want, &k), 1);
    EXPECT_TRUE(ec_jacobian_equal(copy, &want, &got));
    ASSERT_EQ(ec_point_mul_scalar(g, &got, &p, &k), 1);
    ASSERT_EQ(ec_point_mul_scalar(copy, &want, &p, &k), 1);
    EXPECT_TRUE(ec_jacobian_equal(copy, &want, &got));
    // Pairs the point scalar with a zero, a random and an equal generator scalar, so terms that
    // vanish and terms that match are both tried.
    for (const EcScalar &gk : {scalars[0], scalars[4], k}) {
      ASSERT_EQ(ec_point_mul_public(g, &got, &gk, &p, &k), 1);
      ASSERT_EQ(ec_point_mul_public(copy, &want, &gk, &p, &k), 1);
      EXPECT_TRUE(ec_jacobian_equal(copy, &want, &got));
    }
  }
  // Scalar 0 gives Z = 0; n - 1 gives -G; g G + p P = infinity when the
  // terms cancel (g = n - 7 with P = 7 G).
  ec_point_mul_scalar_base(g, &got, &scalars[0]);
  EXPECT_TRUE(ec_jacobian_is_infinity(g, &got));
  ec_point_mul_scalar(g, &got, &p, &scalars[0]);
  EXPECT_TRUE(ec_jacobian_is_infinity(g, &got));
  // n - 1 less 6 is n - 7. With scalar 1 on P the sum is (n - 7) G + 7 G = n G, which is infinity.
  EcScalar cancel = n_minus_1;
  cancel.words[0] -= 6;
  ec_point_mul_public(g, &got, &cancel, &p, &scalars[1]);
  EXPECT_TRUE(ec_jacobian_is_infinity(g, &got));
  ec_group_free(copy);
}

TEST(OzmLcP256Method, InversionsAndAffineForm) {
  const EcGroup *g = ec_group_prime256v1();
  uint64_t zero[4] = {0, 0, 0, 0}, out[4], t[4];
  // Zero has no inverse but maps to zero here, with no failure reported.
  p256_nistz_inv(out, zero);
  EXPECT_EQ(memcmp(out, zero, 32), 0);
  p256_nistz_inv(out, p256_nistz_mont_one);
  EXPECT_EQ(memcmp(out, p256_nistz_mont_one, 32), 0);
  std::mt19937_64 gen(12);
  P256Oracle o;
  for (int i = 0; i < 20; i++) {
    uint64_t x[4];
    o.random_below(x, gen, false);
    if ((x[0] | x[1] | x[2] | x[3]) == 0) continue;
    // The function yields x^-2, not x^-1: multiplying its result by the square of x has to give
    // one. That is the factor that turns a Jacobian X into the affine x.
    p256_field_sqr_mont(t, x);
    p256_nistz_inv(out, x);
    p256_field_mul_mont(t, t, out);
    EXPECT_EQ(memcmp(t, p256_nistz_mont_one, 32), 0);
  }
  // Both scalar inversions agree, each in the form its slot takes.
  for (int i = 0; i < 20; i++) {
    EcScalar a{}, mont{}, ct{}, vt{};
    o.random_below(a.words, gen, true);
    // The first round uses zero, where the two inversions differ: the constant-time slot gives
    // zero, the variable-time slot reports failure. Later zeros become 3.
    if (i == 0) memset(&a, 0, sizeof(a));
    if (i != 0 && ec_scalar_is_zero(g, &a)) a.words[0] = 3;
    // scalar_inv_mont takes its input in Montgomery form while the variable-time slot takes the
    // plain scalar; their outputs are compared word for word, so both use the same form.
    ec_scalar_to_mont(g, &mont, &a);
    g->method->scalar_inv_mont(g, &ct, &mont);
    int ok = g->method->scalar_inv_mont_vartime(g, &vt, &a);
    if (i == 0) {
      EXPECT_EQ(ok, 0);
      EXPECT_TRUE(ec_scalar_is_zero(g, &ct));
      continue;
    }
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(memcmp(ct.words, vt.words, 32), 0);
  }
  // To affine: infinity refused with outputs untouched; Z = one passes.
  EcJacobianPoint inf{}, p = g->generator.jacobian;
  EcFieldElement x, y, x0;
  // The pattern lets the test see whether to_affine writes to x when it refuses, and which words
  // it writes when it succeeds.
  memset(&x, 0x5a, sizeof(x));
  x0 = x;
  err_queue_clear();
  EXPECT_EQ(g->method->to_affine(g, &inf, &x, &y), 0);
  EXPECT_EQ(err_code_reason_low12(err_peek_newest()), OZM_EC_R_POINT_AT_INFINITY);
  EXPECT_EQ(memcmp(&x, &x0, sizeof(x)), 0);
  err_queue_clear();
  ASSERT_EQ(g->method->to_affine(g, &p, &x, &y), 1);
  EXPECT_EQ(memcmp(x.words, p.X.words, 32), 0);
  EXPECT_EQ(memcmp(y.words, p.Y.words, 32), 0);
  // Words above the fourth keep what they held.
  EXPECT_EQ(x.words[4], x0.words[4]);
  // Either output may be null; with both null the call still reports that the point is finite.
  EXPECT_EQ(g->method->to_affine(g, &p, nullptr, nullptr), 1);
}

TEST(OzmLcP256Method, XCoordinateComparison) {
  const EcGroup *g = ec_group_prime256v1();
  EcJacobianPoint inf{}, p;
  EcScalar r{}, k{};
  // r is zero too, so this shows that infinity matches no scalar, not even 0.
  EXPECT_EQ(g->method->cmp_x_mod_order(g, &inf, &r), 0);
  k.words[0] = 99;
  ec_point_mul_scalar_base(g, &p, &k);
  EcFieldElement x;
  ASSERT_EQ(g->method->to_affine(g, &p, &x, nullptr), 1);
  uint64_t plain[4];
  // The comparison takes a plain scalar, so x leaves Montgomery form first. It is copied without
  // reduction, which fits as long as this x is below n.
  p256_nistz_from_mont(plain, x.words);
  memcpy(r.words, plain, 32);
  // The multiplication leaves Z != 1.
  EXPECT_EQ(g->method->cmp_x_mod_order(g, &p, &r), 1);
  r.words[0] ^= 1;
  EXPECT_EQ(g->method->cmp_x_mod_order(g, &p, &r), 0);

  // A point whose affine x lies in [n, p): found by OpenSSL from x = n + i.
  EC_GROUP *sg = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  BN_CTX *ctx = BN_CTX_new();
  EC_POINT *sp = EC_POINT_new(sg);
  BIGNUM *n = nullptr, *bx = BN_new(), *by = BN_new();
  BN_hex2bn(&n, kP256NHex);
  bool found = false;
  // The order lies below the field prime, so x can reach n or more. Not each x has a point on the
  // curve; the loop steps from n upwards until OpenSSL accepts one.
  for (int i = 0; i < 64 && !found; i++) {
    BN_copy(bx, n);
    BN_add_word(bx, static_cast<BN_ULONG>(i));
    found = EC_POINT_set_compressed_coordinates(sg, sp, bx, 0, ctx) == 1;
  }
  ASSERT_TRUE(found);
  EC_POINT_get_affine_coordinates(sg, sp, bx, by, ctx);
  uint8_t buf[32];
  BN_bn2binpad(bx, buf, 32);
  BigNum *ox = bn_from_be_bytes(buf, 32, nullptr);
  BN_bn2binpad(by, buf, 32);
  BigNum *oy = bn_from_be_bytes(buf, 32, nullptr);
  EcPoint *point = ec_point_new(g);
  ASSERT_EQ(ec_point_set_affine(g, point, ox, oy, nullptr), 1);
  // Copied out before the point object is released.
  EcJacobianPoint big = point->jacobian;
  ec_point_free(point);
  // The same point as (X t^2, Y t^3, Z t), Z != 1.
  uint64_t tz[4], t2[4], t3[4];
  // Takes a table coordinate as a nonzero field element that is not one. Multiplying X, Y and Z by
  // its square, cube and itself keeps the affine point.
  memcpy(tz, p256_nistz_base_table[3][5].X, 32);
  p256_field_sqr_mont(t2, tz);
  p256_field_mul_mont(t3, t2, tz);
  p256_field_mul_mont(big.X.words, big.X.words, t2);
  p256_field_mul_mont(big.Y.words, big.Y.words, t3);
  p256_field_mul_mont(big.Z.words, big.Z.words, tz);
  BIGNUM *rx = BN_new();
  // x - n is the loop offset, below 64. The comparison must accept it although the affine x is n
  // larger, so testing r against x alone would fail here.
  BN_sub(rx, bx, n);
  EcScalar small{};
  p256_bn_to_words(small.words, rx);
  EXPECT_EQ(g->method->cmp_x_mod_order(g, &big, &small), 1);
  small.words[0] ^= 2;
  EXPECT_EQ(g->method->cmp_x_mod_order(g, &big, &small), 0);
  bn_release(ox);
  bn_release(oy);
  BN_free(rx);
  BN_free(n);
  BN_free(bx);
  BN_free(by);
  EC_POINT_free(sp);
  BN_CTX_free(ctx);
  EC_GROUP_free(sg);
}

// The built-in group with another method on the same representation.
struct MethodCopy {
  // Owns its group copy, so a test that stops early still frees it. The group is null when the
  // copy failed, which the test has to check.
  EcGroup *group;
  explicit MethodCopy(const EcMethod *method) : group(ec_group_copy_by_nid(EC_CURVE_P256)) {
    if (group != nullptr) group->method = method;
  }
  ~MethodCopy() { ec_group_free(group); }
};

TEST(OzmLcP256Portable, MatchesTheAssemblyMethod) {
  const EcGroup *g = ec_group_prime256v1();
  MethodCopy portable(ec_method_p256_portable());
  ASSERT_NE(portable.group, nullptr);
  const EcGroup *q = portable.group;
  std::mt19937_64 gen(13);
  P256Oracle o;
  // The four leading scalars are 0, 1, n - 1 and 2; random ones follow from index 4.
  std::vector<EcScalar> scalars(4);
  words_from_hex(scalars[2].words, kP256NHex);
  scalars[1].words[0] = 1;
  scalars[2].words[0] -= 1;
  scalars[3].words[0] = 2;  // even: the correction path
  for (int i = 0; i < 24; i++) {
    EcScalar k{};
    o.random_below(k.words, gen, true);
    scalars.push_back(k);
  }
  EcJacobianPoint p, want, got;
  EcScalar seven{};
  seven.words[0] = 7;
  ec_point_mul_scalar_base(g, &p, &seven);
  for (const EcScalar &k : scalars) {
    ASSERT_EQ(ec_point_mul_scalar_base(g, &want, &k), 1);
    ASSERT_EQ(ec_point_mul_scalar_base(q, &got, &k), 1);
    EXPECT_TRUE(ec_jacobian_equal(g, &want, &got));
    ASSERT_EQ(ec_point_mul_scalar(g, &want, &p, &k), 1);
    ASSERT_EQ(ec_point_mul_scalar(q, &got, &p, &k), 1);
    EXPECT_TRUE(ec_jacobian_equal(g, &want, &got));
    // The generator scalar is zero, random, or the same as the point scalar.
    for (const EcScalar &gk : {scalars[0], scalars[5], k}) {
      ASSERT_EQ(ec_point_mul_public(g, &want, &gk, &p, &k), 1);
      ASSERT_EQ(ec_point_mul_public(q, &got, &gk, &p, &k), 1);
      EXPECT_TRUE(ec_jacobian_equal(g, &want, &got));
    }
  }
  // Both scalars zero: the point at infinity.
  memset(&got, 0x77, sizeof(got));
  // Calls the method slot directly with both terms zero; the output was filled with a pattern
  // beforehand, so infinity has to be written, not inherited.
  q->method->scalar_mul_public(q, &got, &scalars[0], &p, &scalars[0]);
  EXPECT_TRUE(ec_jacobian_is_infinity(g, &got));
  // The point at infinity times anything stays there.
  EcJacobianPoint inf{};
  ASSERT_EQ(ec_point_mul_scalar(q, &got, &inf, &scalars[5]), 1);
  EXPECT_TRUE(ec_jacobian_is_infinity(g, &got));

  // Addition: the doubling case, opposite points, infinity either side,
  // output into an input.
  EcJacobianPoint a, b, neg, r, d;
  ec_point_mul_scalar_base(g, &a, &scalars[5]);
  ec_point_mul_scalar_base(g, &b, &scalars[6]);
  neg = a;
  ec_point_negate_jacobian(g, &neg);
  // The two results are compared over their whole size, so words a method does not write must
  // start out equal.
  memset(&r, 0, sizeof(r));
  memset(&d, 0, sizeof(d));
  q->method->point_add(q, &r, &a, &a);
  q->method->point_double(q, &d, &a);
  EXPECT_EQ(memcmp(&r, &d, sizeof(r)), 0);
  // The bytewise match above shows that the two portable paths agree with each other; this
  // compares the doubled point with the other method.
  g->method->point_double(g, &want, &a);
  EXPECT_TRUE(ec_jacobian_equal(g, &want, &d));
  q->method->point_add(q, &r, &a, &neg);
  EXPECT_TRUE(ec_jacobian_is_infinity(g, &r));
  q->method->point_add(q, &r, &inf, &b);
  EXPECT_TRUE(ec_jacobian_equal(g, &r, &b));
  q->method->point_add(q, &r, &a, &inf);
  EXPECT_TRUE(ec_jacobian_equal(g, &r, &a));
  q->method->point_add(q, &r, &inf, &inf);
  EXPECT_TRUE(ec_jacobian_is_infinity(g, &r));
  g->method->point_add(g, &want, &a, &b);
  // The sum is written over its first operand and has to match the other method's a + b.
  r = a;
  q->method->point_add(q, &r, &r, &b);
  EXPECT_TRUE(ec_jacobian_equal(g, &want, &r));
  // To affine agrees and keeps the words above the fourth.
  EcFieldElement x1, y1, x2, y2;
  memset(&x2, 0x3c, sizeof(x2));
  ASSERT_EQ(g->method->to_affine(g, &want, &x1, &y1), 1);
  ASSERT_EQ(q->method->to_affine(q, &want, &x2, &y2), 1);
  EXPECT_EQ(memcmp(x1.words, x2.words, 32), 0);
  EXPECT_EQ(memcmp(y1.words, y2.words, 32), 0);
  // Four words hold the coordinate, so the fifth must still show the fill pattern.
  EXPECT_EQ(x2.words[4], 0x3c3c3c3c3c3c3c3cull);
  EXPECT_EQ(q->method->to_affine(q, &inf, &x2, &y2), 0);
  err_queue_clear();
  EXPECT_EQ(q->method->cmp_x_mod_order(q, &inf, &scalars[1]), 0);
}

TEST(OzmLcP256Portable, SignedWindowDigitsAndCombTable) {
  std::mt19937_64 gen(14);
  for (size_t bits : {256u, 384u, 521u}) {
    for (int trial = 0; trial < 30; trial++) {
      EcScalar k{};
      // 521 bits take nine words, 256 take four and 384 take six. For 521 the next line keeps the
      // low 9 bits of the last word, since 521 = 8 * 64 + 9.
      for (size_t w = 0; w < (bits + 63) / 64; w++) k.words[w] = gen();
      if (bits % 64) k.words[bits / 64] &= (1ull << (bits % 64)) - 1;
      if (trial == 0) memset(&k, 0, sizeof(k));
      // Bits at or above |bits| must not be read.
      EcScalar noisy = k;
      // For 256 and 384 bits the next word up is filled with ones, and both recodings must still
      // agree. 521 is left out of this part.
      if (bits < 512) noisy.words[bits / 64] |= ~0ull << (bits % 64);
      int16_t digits[106], again[106];
      ec_nistp_signed_window(digits, 5, &k, bits);
      ec_nistp_signed_window(again, 5, &noisy, bits);
      // Rounds up to 52, 77 or 105 digits for the three sizes, which fits the arrays of 106.
      size_t num = (bits + 4) / 5;
      EXPECT_EQ(memcmp(digits, again, num * sizeof(int16_t)), 0);
      BIGNUM *sum = BN_new(), *t = BN_new();
      // Rebuilds the scalar from the top digit down, multiplying by 32 before each digit is added
      // or taken away.
      for (size_t i = num; i-- > 0;) {
        // Odd digits are never zero, so a multiplication using them has no window to skip.
        EXPECT_NE(digits[i] & 1, 0);
        if (i + 1 < num) {
          EXPECT_LE(std::abs(digits[i]), 31);
        }
        BN_lshift(sum, sum, 5);
        BN_set_word(t, static_cast<BN_ULONG>(std::abs(digits[i])));
        if (digits[i] < 0) BN_sub(sum, sum, t);
        if (digits[i] > 0) BN_add(sum, sum, t);
      }
      EXPECT_GT(digits[num - 1], 0);
      // 51 digits of 5 bits cover 255 of 256 bits and 104 cover 520 of 521, which leaves a single
      // bit for the top digit. For 384, 76 digits cover 380 and leave four bits, hence the bound
      // of 15.
      if (bits != 384) {
        EXPECT_EQ(digits[num - 1], 1);
      }
      if (bits == 384) {
        EXPECT_LE(digits[num - 1], 15);
      }
      uint64_t odd[9];
      memcpy(odd, k.words, sizeof(odd));
      // The digits stand for the scalar with bit 0 set. An even scalar is thus recoded as k + 1,
      // and the multiplication has to correct for it.
      odd[0] |= 1;
      uint8_t be[72];
      for (int i = 0; i < 72; i++) be[71 - i] = static_cast<uint8_t>(odd[i / 8] >> (8 * (i % 8)));
      BIGNUM *want = BN_bin2bn(be, 72, nullptr);
      EXPECT_EQ(BN_cmp(sum, want), 0) << bits;
      BN_free(sum);
      BN_free(t);
      BN_free(want);
    }
  }
  // Comb entry k of sub-table j is (2 k + 1) 2^(20 j) G.
  const EcGroup *g = ec_group_prime256v1();
  const NistpFieldOps *ops = ec_nistp_meth_p256();
  // Eight limbs of 32 bits here, against the four 64-bit words of the other kernels.
  EXPECT_EQ(ops->felem_num_limbs, 8u);
  EXPECT_EQ(ops->felem_bit_count, 256u);
  for (int j : {0, 1, 7, 12}) {
    for (int k : {0, 5, 15}) {
      BIGNUM *m = BN_new(), *n = nullptr;
      BN_hex2bn(&n, kP256NHex);
      // Builds the odd factor shifted by 20 j bits: j = 12 and k = 15 give 31 * 2^240.
      BN_set_word(m, static_cast<BN_ULONG>(2 * k + 1));
      BN_lshift(m, m, 20 * j);
      BN_CTX *ctx = BN_CTX_new();
      BN_mod(m, m, n, ctx);
      EcScalar s{};
      p256_bn_to_words(s.words, m);
      EcJacobianPoint pt;
      ec_point_mul_scalar_base(g, &pt, &s);
      EcFieldElement x, y;
      ASSERT_EQ(g->method->to_affine(g, &pt, &x, &y), 1);
      // An entry is 16 limbs, eight for x and eight for y, and a sub-table has 16 entries. For j =
      // 1 and k = 5 the offset is (16 + 5) * 16 = 336 limbs.
      const uint32_t *e = ops->base_comb_table + (16 * j + k) * 16;
      EXPECT_EQ(memcmp(e, x.words, 32), 0) << j << " " << k;
      EXPECT_EQ(memcmp(e + 8, y.words, 32), 0) << j << " " << k;
      BN_free(m);
      BN_free(n);
      BN_CTX_free(ctx);
    }
  }
}

// Every kernel body in a child process of its own.
TEST(OzmLcP256Kernels, EveryBodyAgreesWithOpensslInItsOwnProcess) {
  struct Case {
    const char *cap;
    // Tells which features the mask takes away and so which values the probe must report as 0.
    bool no_mulx, no_avx2;
  } cases[] = {
      {nullptr, false, false},
      {"~0:~0x80100", true, false},  // no BMI2 and ADX: MUL/ADC bodies
      {"~0:~0x20", false, true},     // no AVX2: SSE2 selects
      {"~0:~0x80120", true, true},   // neither
  };
  const uint32_t *here = cpu_capabilities();
  // An unmasked probe should report what this machine offers. The MULX bodies need both BMI2 and
  // ADX, so having one of the two counts as no.
  bool mulx_here = cpu_has_bmi2_in(here) && cpu_has_adx_in(here);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cap ? c.cap : "(as detected)");
    // Removes an inherited mask first, so that the first case really runs with the features as
    // detected.
    std::string cmd = std::string("env -u OPENSSL_ia32cap ") +
                      (c.cap ? std::string("OPENSSL_ia32cap='") + c.cap + "' " : "") +
                      OZM_LC_EC_PROBE;
    int status = -1;
    std::string out = run_command(cmd, &status);
    EXPECT_EQ(status, 0) << out;
    // The probe prints the two feature flags and then its verdict, separated by white space.
    // Checking the flags as well proves that the mask took effect, since ok alone could come from
    // the default bodies.
    std::istringstream in(out);
    std::string mulx, avx2, verdict;
    in >> mulx >> avx2 >> verdict;
    EXPECT_EQ(verdict, "ok") << out;
    if (c.no_mulx) {
      EXPECT_EQ(mulx, "mulx=0");
    }
    if (!c.no_mulx) {
      EXPECT_EQ(mulx, mulx_here ? "mulx=1" : "mulx=0");
    }
    // When AVX2 is not masked its flag is not checked, as it depends on the machine.
    if (c.no_avx2) {
      EXPECT_EQ(avx2, "avx2=0");
    }
  }
}

}  // namespace

}  // namespace p256_test
