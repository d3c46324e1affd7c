// The assembly kernels through the register-checking trampoline, against
// the portable kernels they stand in for, on guard-page buffers.

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "abi_check.h"
#include "fipsmodule/bn/internal.h"
#include "guarded_buffer.h"

namespace asm_kernel_test {

namespace {

using namespace ozm_lc;
using namespace ozm_lc_test;

// The trampoline itself: a clean callee passes, and each broken rule shows
// as its own bit, so a kernel that slips past it is not hidden.
TEST(OzmLcAbiCheck, CatchesEachBrokenRule) {
  // The number which tells the breaker which rule to violate, and want is the mask the trampoline
  // should then report. A which of -1 stands for the well-behaved call, so its mask is 0.
  struct Case {
    int which;
    uint64_t want;
  } cases[] = {
      {-1, 0},      {0, kAbiRbx}, {1, kAbiRbp}, {2, kAbiR12},   {3, kAbiR13},
      {4, kAbiR14}, {5, kAbiR15}, {6, kAbiRsp}, {7, kAbiMxcsr}, {8, kAbiX87},
  };
  for (const Case &c : cases) {
    // Starts at a value that is neither zero nor a single bit (12345 is 0x3039, six bits set), so
    // a trampoline that never wrote its report would fail every case here, the clean one included.
    uint64_t broken = 12345;
    // The inner cast makes -1 travel as 0x00000000ffffffff. Widening the int straight to 64 bits
    // would sign-extend it and fill the upper half with ones. The breaker hands its argument back,
    // which shows that the return value survives the trampoline, and only the low 32 bits are
    // compared.
    uint64_t ret = abi_checked_call(ozm_lc_abi_check_breaker, &broken,
                                    {static_cast<uint64_t>(static_cast<uint32_t>(c.which))});
    EXPECT_EQ(broken, c.want) << "rule " << c.which;
    EXPECT_EQ(static_cast<uint32_t>(ret), static_cast<uint32_t>(c.which));
  }
}

// The stack arguments reach the callee in order.
uint64_t sum_of_eight(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t e, uint64_t f,
                      uint64_t g, uint64_t h) {
  // The weights differ, so dropping or swapping arguments changes the sum. In the System V x86-64
  // convention the first six integers travel in registers, and g and h are the two that go through
  // the stack.
  return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h;
}

TEST(OzmLcAbiCheck, PassesAllEightArguments) {
  uint64_t broken = 1;
  // With powers of ten as arguments each weighted term fills its own decimal digit, and the sum is
  // 87654321. Swapping the last two arguments would give 78654321 instead, so a wrong digit points
  // at the misplaced argument.
  EXPECT_EQ(
      abi_checked_call(sum_of_eight, &broken, {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000}),
      1 + 20 + 300 + 4000 + 50000 + 600000 + 7000000 + 80000000u);
  EXPECT_EQ(broken, 0u);
}

// Word counts shared by the Montgomery tests. The run from 2 to 40 includes odd counts and every
// remainder modulo 4 and 8, so loop tails get exercised as well as full blocks. Tests of kernels
// that take only some sizes filter this list with the matching _ok predicate.
std::vector<size_t> mont_sizes() {
  std::vector<size_t> nums;
  for (size_t num = 2; num <= 40; num++) nums.push_back(num);
  // 3072, 4096 and 8192-bit moduli.
  for (size_t num : {48, 64, 128}) nums.push_back(num);
  return nums;
}

// Random odd modulus of |num| words with operands below R, some of them
// above N (the almost-reduced inputs the window code hands on).
struct MontCase {
  std::vector<BN_ULONG> n, a, b;
  BN_ULONG n0[2];
  // Draws from the caller's generator, so the operands depend on how many cases were built before
  // this one. Adding a size or a trial shifts the values of the cases that follow it.
  MontCase(std::mt19937_64 &gen, size_t num, bool top_bit) : n(num), a(num), b(num) {
    for (auto &w : n) w = gen();
    // Montgomery reduction needs an odd modulus: an even low word has no inverse modulo 2^64, and
    // n0 could not be computed.
    n[0] |= 1;
    // With the top bit set N is at least R/2, so any operand of num words is below 2N. Without it
    // the modulus may be much smaller than R, which is why a gets special treatment further down.
    if (top_bit) n[num - 1] |= 1ull << 63;
    for (size_t i = 0; i < num; i++) {
      a[i] = gen();
      b[i] = gen();
    }
    // Keeps a close to N when N may be small. The top word is either equal to that of N, leaving
    // the lower words to decide which side of N a falls on, or one more, which normally puts a
    // above N. The operand b stays an arbitrary value below R.
    if (!top_bit) a[num - 1] = n[num - 1] + (gen() & 1);
    // The factor that makes the low word vanish in each reduction step: n0[0] * n[0] is -1 modulo
    // 2^64. For a low word of 1 it is 2^64 - 1, and for a low word of all ones it is 1.
    n0[0] = bn_neg_inverse_mod_word(n[0]);
    n0[1] = 0;
  }
};

// The kernel without MULX runs on every x86-64 processor.
TEST(OzmLcAsmKernels, Mont4xMatchesGeneric) {
  // A fixed seed makes a failure repeatable, since the C++ standard fixes the sequence this engine
  // produces.
  std::mt19937_64 gen(4343);
  for (size_t num : mont_sizes()) {
    if (!bn_mont_4x_ok(num)) continue;
    for (int trial = 0; trial < 3; trial++) {
      // Trial 1 leaves the top bit of the modulus to chance and takes an a near N. Trials 0 and 2
      // force the bit and use an unrestricted a.
      MontCase c(gen, num, trial != 1);
      std::vector<BN_ULONG> want(num), want_sq(num);
      // The expected values come from the vectors in c, which no kernel under the trampoline
      // writes to. They stay valid as the source for refilling the guarded copies after an
      // in-place call.
      bn_mont_mul_generic(want.data(), c.a.data(), c.b.data(), c.n.data(), c.n0, num);
      bn_mont_mul_generic(want_sq.data(), c.a.data(), c.a.data(), c.n.data(), c.n0, num);

      // Sizes are in bytes, eight to a word, and leave no slack, so a kernel that runs over the
      // end of an operand touches the guard page. The scratch is num + 2 words. Only n0[0] gets
      // room, so this kernel must not read a second word of n0.
      GuardedBuffer gr(num * 8), ga(num * 8), gb(num * 8), gn(num * 8), gt((num + 2) * 8), gn0(8);
      memcpy(ga.data(), c.a.data(), num * 8);
      memcpy(gb.data(), c.b.data(), num * 8);
      memcpy(gn.data(), c.n.data(), num * 8);
      memcpy(gn0.data(), c.n0, 8);
      BN_ULONG *r = gr.as<BN_ULONG>(), *a = ga.as<BN_ULONG>(), *b = gb.as<BN_ULONG>();
      BN_ULONG *t = gt.as<BN_ULONG>();
      const BN_ULONG *n = gn.as<BN_ULONG>(), *n0 = gn0.as<BN_ULONG>();

      // Nonzero beforehand, so the check for 0 also proves that the trampoline wrote its report.
      uint64_t broken = 1;
      abi_checked_call(
          bn_mont_mul4x_kernel, &broken,
          {abi_arg(r), abi_arg(a), abi_arg(b), abi_arg(n), abi_arg(n0), num, abi_arg(t)});
      EXPECT_EQ(broken, 0u) << num;
      EXPECT_EQ(std::vector<BN_ULONG>(r, r + num), want) << "product " << num;
      // The order of these calls matters. This one replaces b with the product but leaves a intact
      // for the square below, which in turn overwrites a. Anything added after them has to refill
      // the operand it needs from c.
      abi_checked_call(
          bn_mont_mul4x_kernel, &broken,
          {abi_arg(b), abi_arg(a), abi_arg(b), abi_arg(n), abi_arg(n0), num, abi_arg(t)});
      EXPECT_EQ(broken, 0u);
      EXPECT_EQ(std::vector<BN_ULONG>(b, b + num), want) << "output on b " << num;
      abi_checked_call(
          bn_mont_mul4x_kernel, &broken,
          {abi_arg(a), abi_arg(a), abi_arg(a), abi_arg(n), abi_arg(n0), num, abi_arg(t)});
      EXPECT_EQ(broken, 0u);
      EXPECT_EQ(std::vector<BN_ULONG>(a, a + num), want_sq) << "aliased square " << num;

      // All-ones words carry through every column.
      std::vector<BN_ULONG> ones(num, ~static_cast<BN_ULONG>(0)), want_ones(num);
      // The generic product supplies the expected words here too, because operands of R - 1 can
      // lie far above a modulus whose top bit is clear, and the comparison is with the same words
      // rather than the same residue.
      bn_mont_mul_generic(want_ones.data(), ones.data(), ones.data(), c.n.data(), c.n0, num);
      memcpy(a, ones.data(), num * 8);
      abi_checked_call(
          bn_mont_mul4x_kernel, &broken,
          {abi_arg(r), abi_arg(a), abi_arg(a), abi_arg(n), abi_arg(n0), num, abi_arg(t)});
      EXPECT_EQ(std::vector<BN_ULONG>(r, r + num), want_ones) << "ones " << num;

      std::vector<BN_ULONG> got(num);
      // The wrapper gets no scratch from the caller and reports whether it did the work. The size
      // already passed bn_mont_4x_ok, so a refusal is an error here, and the assertion keeps got
      // from being compared unfilled.
      ASSERT_TRUE(bn_mont_mul_4x(got.data(), c.a.data(), c.b.data(), c.n.data(), c.n0, num));
      EXPECT_EQ(got, want) << "4x " << num;
    }
  }
}

// The power table: word j of entry k at 32j + k, both names of each body,
// the table ending at a guard page, and powers outside 0..31 (among them
// ones equal to an entry in their low 32 bits) giving zeros.
TEST(OzmLcAsmKernels, PowerTableStoreAndGather) {
  std::mt19937_64 gen(4444);
  // The table code is not tied to the Montgomery sizes, so a single word and odd counts such as 5
  // and 17 are included.
  for (size_t num : {1, 2, 5, 8, 16, 17, 32, 40, 64}) {
    std::vector<std::vector<BN_ULONG>> entries(32, std::vector<BN_ULONG>(num));
    GuardedBuffer gtable(32 * num * 8), gin(num * 8), gout(num * 8);
    BN_ULONG *table = gtable.as<BN_ULONG>(), *in = gin.as<BN_ULONG>(), *out = gout.as<BN_ULONG>();
    uint64_t broken = 1;
    for (size_t k = 0; k < 32; k++) {
      for (auto &w : entries[k]) w = gen();
      memcpy(in, entries[k].data(), num * 8);
      // Even entries are stored through one name and odd ones through the other. The gather loop
      // below uses the opposite parity, so with two names on each side both stores and both
      // gathers are run against the same table.
      abi_checked_call(k % 2 ? bn_scatter5 : bn_power_table_store5, &broken,
                       {abi_arg(in), num, abi_arg(table), k});
      EXPECT_EQ(broken, 0u);
    }
    for (size_t j = 0; j < num; j++) {
      // Checks the layout directly, before any gather. A store and a gather that agreed on a wrong
      // layout would otherwise pass together. Word 2 of entry 3, for example, has to sit at
      // table[67]. The assertion stops the test, as gathers from a wrong table would tell nothing.
      for (size_t k = 0; k < 32; k++) ASSERT_EQ(table[32 * j + k], entries[k][j]) << num;
    }
    for (size_t k = 0; k < 32; k++) {
      abi_checked_call(k % 2 ? bn_power_table_gather5 : bn_gather5, &broken,
                       {abi_arg(out), num, abi_arg(table), k});
      EXPECT_EQ(broken, 0u);
      EXPECT_EQ(std::vector<BN_ULONG>(out, out + num), entries[k]) << num << " power " << k;
    }
    // Each value would hit a real entry if part of the index were ignored. Masked to five bits, 32
    // becomes 0 and 33 becomes 1. Compared in 32 bits, (1 << 32) + 3 becomes 3. The gather has to
    // compare the full 64-bit power.
    for (uint64_t power : {32ull, 33ull, 1ull << 32, (1ull << 32) + 3, ~0ull, 1ull << 63}) {
      // The fill makes sure that the zeros expected below were written by the gather and were not
      // already in the buffer.
      memset(out, 0xa5, num * 8);
      abi_checked_call(bn_gather5, &broken, {abi_arg(out), num, abi_arg(table), power});
      EXPECT_EQ(broken, 0u);
      EXPECT_EQ(std::vector<BN_ULONG>(out, out + num), std::vector<BN_ULONG>(num, 0))
          << num << " power " << power;
    }
  }
}

// The gathered product: every entry against the generic product with that
// entry, output on the input, and a power outside 0..31 multiplying by zero.
TEST(OzmLcAsmKernels, MulGather5MatchesGeneric) {
  std::mt19937_64 gen(4545);
  for (size_t num : mont_sizes()) {
    // The four-word kernel where it applies, the word kernel everywhere.
    auto *kernel =
        bn_mont_4x_ok(num) ? bn_mont_mul_gather5_kernel : bn_mont_mul_gather5_word_kernel;
    // The loop's step switches to the word kernel, so a size that suits the four-word kernel is
    // tested with both. For the other sizes both passes run the word kernel, each on a fresh
    // random case.
    for (int pass = 0; pass < 2; pass++, kernel = bn_mont_mul_gather5_word_kernel) {
      MontCase c(gen, num, true);
      GuardedBuffer gtable(32 * num * 8), gr(num * 8), ga(num * 8), gn(num * 8), gt((num + 2) * 8),
          gn0(8);
      std::vector<std::vector<BN_ULONG>> entries(32, std::vector<BN_ULONG>(num));
      BN_ULONG *table = gtable.as<BN_ULONG>();
      for (size_t k = 0; k < 32; k++) {
        for (auto &w : entries[k]) w = gen();
        // Puts the entry below N by its top word alone. The modulus has its top bit set, so
        // subtracting 1 and at most 255 more cannot wrap below zero.
        entries[k][num - 1] = c.n[num - 1] - 1 - (gen() & 0xff);
        // The table is filled by a direct call, without the register check, because here it is
        // only input. The power table test covers the store itself.
        bn_scatter5(entries[k].data(), num, table, k);
      }
      memcpy(ga.data(), c.a.data(), num * 8);
      memcpy(gn.data(), c.n.data(), num * 8);
      memcpy(gn0.data(), c.n0, 8);
      BN_ULONG *r = gr.as<BN_ULONG>(), *a = ga.as<BN_ULONG>(), *t = gt.as<BN_ULONG>();
      const BN_ULONG *n = gn.as<BN_ULONG>(), *n0 = gn0.as<BN_ULONG>();
      uint64_t broken = 1;
      for (size_t k = 0; k < 32; k++) {
        std::vector<BN_ULONG> want(num);
        bn_mont_mul_generic(want.data(), c.a.data(), entries[k].data(), c.n.data(), c.n0, num);
        abi_checked_call(
            kernel, &broken,
            {abi_arg(r), abi_arg(a), abi_arg(table), abi_arg(n), abi_arg(n0), num, abi_arg(t), k});
        EXPECT_EQ(broken, 0u) << num;
        EXPECT_EQ(std::vector<BN_ULONG>(r, r + num), want) << num << " power " << k;
        // One index is enough for the aliasing check. The call destroys a, which the remaining
        // indices still multiply, so it is refilled straight afterwards.
        if (k == 7) {
          abi_checked_call(kernel, &broken,
                           {abi_arg(a), abi_arg(a), abi_arg(table), abi_arg(n), abi_arg(n0), num,
                            abi_arg(t), k});
          EXPECT_EQ(std::vector<BN_ULONG>(a, a + num), want) << "in place " << num;
          memcpy(a, c.a.data(), num * 8);
        }
      }
      // An index without an entry gathers zeros, and the product has to be exactly zero, not N,
      // which is the same residue. With b = 0 no multiple of N is added in the reduction. The
      // value (1 << 32) + 5 would select entry 5 if only its low half were compared.
      for (uint64_t power : {32ull, (1ull << 32) + 5, ~0ull}) {
        abi_checked_call(kernel, &broken,
                         {abi_arg(r), abi_arg(a), abi_arg(table), abi_arg(n), abi_arg(n0), num,
                          abi_arg(t), power});
        EXPECT_EQ(std::vector<BN_ULONG>(r, r + num), std::vector<BN_ULONG>(num, 0)) << power;
      }
    }
  }
}

// The squaring kernel without MULX, apart and in place, on all-ones words
// and on inputs above N.
TEST(OzmLcAsmKernels, Sqr8xMatchesGeneric) {
  std::mt19937_64 gen(4646);
  for (size_t num : mont_sizes()) {
    if (!bn_mont_sqr8x_ok(num)) continue;
    for (int trial = 0; trial < 4; trial++) {
      MontCase c(gen, num, trial != 1);
      // Replaces a with R - 1 after the case is built. Trial 3 has the top bit of the modulus set,
      // so this operand is still below 2N.
      if (trial == 3) std::fill(c.a.begin(), c.a.end(), ~static_cast<BN_ULONG>(0));
      std::vector<BN_ULONG> want(num);
      bn_mont_mul_generic(want.data(), c.a.data(), c.a.data(), c.n.data(), c.n0, num);
      // The squaring scratch is larger than that of the products: 3 * num + 8 words, which is 32
      // words for num = 8.
      GuardedBuffer gr(num * 8), ga(num * 8), gn(num * 8), gt((3 * num + 8) * 8), gn0(8);
      memcpy(ga.data(), c.a.data(), num * 8);
      memcpy(gn.data(), c.n.data(), num * 8);
      memcpy(gn0.data(), c.n0, 8);
      BN_ULONG *r = gr.as<BN_ULONG>(), *a = ga.as<BN_ULONG>(), *t = gt.as<BN_ULONG>();
      const BN_ULONG *n = gn.as<BN_ULONG>(), *n0 = gn0.as<BN_ULONG>();
      uint64_t broken = 1;
      // A square has no second operand, so there are six arguments and all of them travel in
      // registers. Writing to r must leave a unchanged, as the in-place call that follows reads it
      // without a refill.
      abi_checked_call(bn_mont_sqr8x_kernel, &broken,
                       {abi_arg(r), abi_arg(a), abi_arg(n), abi_arg(n0), num, abi_arg(t)});
      EXPECT_EQ(broken, 0u) << num;
      EXPECT_EQ(std::vector<BN_ULONG>(r, r + num), want) << "square " << num << " trial " << trial;
      abi_checked_call(bn_mont_sqr8x_kernel, &broken,
                       {abi_arg(a), abi_arg(a), abi_arg(n), abi_arg(n0), num, abi_arg(t)});
      EXPECT_EQ(broken, 0u);
      EXPECT_EQ(std::vector<BN_ULONG>(a, a + num), want) << "in place " << num;
      std::vector<BN_ULONG> got(num);
      ASSERT_TRUE(bn_mont_sqr_8x(got.data(), c.a.data(), 0, c.n.data(), c.n0, num));
      EXPECT_EQ(got, want) << "sqr_8x " << num;
    }
  }
}

// The window step: five generic squarings and the generic product with the
// entry, from a separate input and in place.
TEST(OzmLcAsmKernels, Power5MatchesGeneric) {
  std::mt19937_64 gen(4747);
  for (size_t num : mont_sizes()) {
    if (!bn_mont_sqr8x_ok(num)) continue;
    MontCase c(gen, num, true);
    GuardedBuffer gtable(32 * num * 8), gr(num * 8), ga(num * 8), gn(num * 8),
        gt((3 * num + 8) * 8), gn0(8);
    std::vector<std::vector<BN_ULONG>> entries(32, std::vector<BN_ULONG>(num));
    BN_ULONG *table = gtable.as<BN_ULONG>();
    for (size_t k = 0; k < 32; k++) {
      for (auto &w : entries[k]) w = gen();
      // A top word one below that of N keeps the entry under N whatever the lower words are. The
      // modulus has its top bit set, so the subtraction cannot wrap.
      entries[k][num - 1] = c.n[num - 1] - 1;
      bn_scatter5(entries[k].data(), num, table, k);
    }
    memcpy(gn.data(), c.n.data(), num * 8);
    memcpy(gn0.data(), c.n0, 8);
    BN_ULONG *r = gr.as<BN_ULONG>(), *a = ga.as<BN_ULONG>(), *t = gt.as<BN_ULONG>();
    const BN_ULONG *n = gn.as<BN_ULONG>(), *n0 = gn0.as<BN_ULONG>();
    for (size_t power : {0, 13, 31}) {
      // Builds the fixed-window step by hand: five squarings shift the exponent so far by five
      // bits, and the product with the entry adds the next five. An exponent of 3 followed by the
      // window 13 becomes 3 * 32 + 13 = 109.
      std::vector<BN_ULONG> want(c.a);
      for (int s = 0; s < 5; s++)
        bn_mont_mul_generic(want.data(), want.data(), want.data(), c.n.data(), c.n0, num);
      bn_mont_mul_generic(want.data(), want.data(), entries[power].data(), c.n.data(), c.n0, num);
      memcpy(a, c.a.data(), num * 8);
      uint64_t broken = 1;
      // Eight arguments, so the scratch pointer and the power go through the stack. The input a
      // has to survive this call, because the in-place run below starts from it without a refill.
      abi_checked_call(bn_mont_power5_kernel, &broken,
                       {abi_arg(r), abi_arg(a), abi_arg(table), abi_arg(n), abi_arg(n0), num,
                        abi_arg(t), power});
      EXPECT_EQ(broken, 0u) << num;
      EXPECT_EQ(std::vector<BN_ULONG>(r, r + num), want) << num << " power " << power;
      abi_checked_call(bn_mont_power5_kernel, &broken,
                       {abi_arg(a), abi_arg(a), abi_arg(table), abi_arg(n), abi_arg(n0), num,
                        abi_arg(t), power});
      EXPECT_EQ(broken, 0u);
      EXPECT_EQ(std::vector<BN_ULONG>(a, a + num), want) << "in place " << num;
    }
  }
}

// Runs the word-by-word MULX kernel at each size, then the unrolled product, the square and the
// wrapper where bn_mont_4x_ok allows them. The blocks share a, b and r, so each relies on the
// refills from c left by the one before.
TEST(OzmLcAsmKernels, MulxMontgomeryMatchesGeneric) {
  // Without these extensions the MULX, ADCX and ADOX instructions raise an illegal-instruction
  // fault, which would end the whole test program instead of failing one test.
  if (!cpu_has_bmi2_adx()) GTEST_SKIP() << "no BMI2 and ADX on this processor";
  std::mt19937_64 gen(4242);
  for (size_t num : mont_sizes()) {
    for (int trial = 0; trial < 3; trial++) {
      MontCase c(gen, num, trial != 1);
      std::vector<BN_ULONG> want(num), want_sq(num);
      bn_mont_mul_generic(want.data(), c.a.data(), c.b.data(), c.n.data(), c.n0, num);
      bn_mont_mul_generic(want_sq.data(), c.a.data(), c.a.data(), c.n.data(), c.n0, num);

      // This kernel gets num + 1 words of scratch, one less than the kernel without MULX. The
      // buffer has exactly that size, so needing one more word would show as a fault.
      GuardedBuffer gr(num * 8), ga(num * 8), gb(num * 8), gn(num * 8), gt((num + 1) * 8), gn0(8);
      memcpy(ga.data(), c.a.data(), num * 8);
      memcpy(gb.data(), c.b.data(), num * 8);
      memcpy(gn.data(), c.n.data(), num * 8);
      memcpy(gn0.data(), c.n0, 8);
      BN_ULONG *r = gr.as<BN_ULONG>(), *a = ga.as<BN_ULONG>(), *b = gb.as<BN_ULONG>();
      BN_ULONG *t = gt.as<BN_ULONG>();
      const BN_ULONG *n = gn.as<BN_ULONG>(), *n0 = gn0.as<BN_ULONG>();

      uint64_t broken = 1;
      abi_checked_call(
          bn_mont_mul_mulx_kernel, &broken,
          {abi_arg(r), abi_arg(a), abi_arg(b), abi_arg(n), abi_arg(n0), num, abi_arg(t)});
      EXPECT_EQ(broken, 0u) << num;
      EXPECT_EQ(std::vector<BN_ULONG>(r, r + num), want) << "product " << num;

      // Output on the first input, then a square with all three the same.
      abi_checked_call(
          bn_mont_mul_mulx_kernel, &broken,
          {abi_arg(a), abi_arg(a), abi_arg(b), abi_arg(n), abi_arg(n0), num, abi_arg(t)});
      EXPECT_EQ(broken, 0u);
      EXPECT_EQ(std::vector<BN_ULONG>(a, a + num), want) << "aliased product " << num;
      // The aliased product has just overwritten a, and the square needs the original operand.
      memcpy(a, c.a.data(), num * 8);
      abi_checked_call(
          bn_mont_mul_mulx_kernel, &broken,
          {abi_arg(a), abi_arg(a), abi_arg(a), abi_arg(n), abi_arg(n0), num, abi_arg(t)});
      EXPECT_EQ(broken, 0u);
      EXPECT_EQ(std::vector<BN_ULONG>(a, a + num), want_sq) << "aliased square " << num;

      if (bn_mont_4x_ok(num)) {
        // The unrolled kernel, with its whole product (or the sink word in
        // front of t) in its scratch.
        GuardedBuffer gt4((2 * num + 2) * 8);
        BN_ULONG *t4 = gt4.as<BN_ULONG>();
        // The square above left its result in a, while b has only been read so far and needs no
        // refill.
        memcpy(a, c.a.data(), num * 8);
        abi_checked_call(
            bn_mont_mul4x_mulx_kernel, &broken,
            {abi_arg(r), abi_arg(a), abi_arg(b), abi_arg(n), abi_arg(n0), num, abi_arg(t4)});
        EXPECT_EQ(broken, 0u) << num;
        EXPECT_EQ(std::vector<BN_ULONG>(r, r + num), want) << "unrolled product " << num;
        abi_checked_call(
            bn_mont_mul4x_mulx_kernel, &broken,
            {abi_arg(b), abi_arg(a), abi_arg(b), abi_arg(n), abi_arg(n0), num, abi_arg(t4)});
        EXPECT_EQ(std::vector<BN_ULONG>(b, b + num), want) << "unrolled, output on b " << num;
        // Still uses the original a, since the two calls before it wrote to r and b. Afterwards
        // both operands are spoiled, hence the two refills that follow.
        abi_checked_call(
            bn_mont_mul4x_mulx_kernel, &broken,
            {abi_arg(a), abi_arg(a), abi_arg(a), abi_arg(n), abi_arg(n0), num, abi_arg(t4)});
        EXPECT_EQ(broken, 0u);
        EXPECT_EQ(std::vector<BN_ULONG>(a, a + num), want_sq) << "unrolled square " << num;
        memcpy(a, c.a.data(), num * 8);
        memcpy(b, c.b.data(), num * 8);

        // The squaring kernel, apart and in place.
        GuardedBuffer gts((3 * num + 8) * 8);
        BN_ULONG *ts = gts.as<BN_ULONG>();
        abi_checked_call(bn_mont_sqr_mulx_kernel, &broken,
                         {abi_arg(r), abi_arg(a), abi_arg(n), abi_arg(n0), num, abi_arg(ts)});
        EXPECT_EQ(broken, 0u) << num;
        EXPECT_EQ(std::vector<BN_ULONG>(r, r + num), want_sq) << "square " << num;
        abi_checked_call(bn_mont_sqr_mulx_kernel, &broken,
                         {abi_arg(a), abi_arg(a), abi_arg(n), abi_arg(n0), num, abi_arg(ts)});
        EXPECT_EQ(broken, 0u);
        EXPECT_EQ(std::vector<BN_ULONG>(a, a + num), want_sq) << "square in place " << num;
        // All-ones words carry through every column of the square.
        std::vector<BN_ULONG> ones(num, ~static_cast<BN_ULONG>(0)), want_ones(num);
        bn_mont_mul_generic(want_ones.data(), ones.data(), ones.data(), c.n.data(), c.n0, num);
        memcpy(a, ones.data(), num * 8);
        abi_checked_call(bn_mont_sqr_mulx_kernel, &broken,
                         {abi_arg(r), abi_arg(a), abi_arg(n), abi_arg(n0), num, abi_arg(ts)});
        EXPECT_EQ(std::vector<BN_ULONG>(r, r + num), want_ones) << "square of ones " << num;
        memcpy(a, c.a.data(), num * 8);
        std::vector<BN_ULONG> got(num);
        ASSERT_TRUE(bn_mont_mul_4x_mulx(got.data(), c.a.data(), c.b.data(), c.n.data(), c.n0, num));
        EXPECT_EQ(got, want) << "4x_mulx " << num;
      }
    }
  }
}

// The moduli where the blocked kernels' carry rules are tightest: all ones,
// one just above a word boundary, and a random one with its top bit set.
std::vector<std::vector<BN_ULONG>> edge_moduli(std::mt19937_64 &gen, size_t num) {
  std::vector<std::vector<BN_ULONG>> moduli(3, std::vector<BN_ULONG>(num));
  // This modulus is R - 1, the largest of its length. Its low word is -1 modulo 2^64, so the n0
  // derived from it is 1.
  std::fill(moduli[0].begin(), moduli[0].end(), ~static_cast<BN_ULONG>(0));
  // Sets only the lowest and highest words, giving 2^(64 * (num - 1)) + 1, or 2^448 + 1 for eight
  // words. The words between are zero, and n0 comes out as 2^64 - 1, the other extreme.
  moduli[1][0] = 1;
  moduli[1][num - 1] = 1;
  for (auto &w : moduli[2]) w = gen();
  moduli[2][0] |= 1;
  moduli[2][num - 1] |= 1ull << 63;
  return moduli;
}

// The blocked MULX paths (word counts of 8k) on the values where their carry
// rules are tightest: the all-ones modulus, one just above a word boundary,
// and operands 0, 1, N - 1, N and R - 1 (the last two above N, as the window
// code may hand on), each pair against the generic product word for word.
TEST(OzmLcAsmKernels, MulxBlockedKernelsOnEdgeValues) {
  if (!cpu_has_bmi2_adx()) GTEST_SKIP() << "no BMI2 and ADX on this processor";
  std::mt19937_64 gen(4848);
  const BN_ULONG ones = ~static_cast<BN_ULONG>(0);
  for (size_t num : {8, 16, 24, 32, 48, 64}) {
    const std::vector<std::vector<BN_ULONG>> moduli = edge_moduli(gen, num);
    for (const auto &n : moduli) {
      BN_ULONG n0[2] = {bn_neg_inverse_mod_word(n[0]), 0};
      std::vector<BN_ULONG> n_minus_1(n), zero(num, 0), one(num, 0), all(num, ones);
      // Cannot borrow, because the modulus is odd and its low word is at least 1.
      n_minus_1[0] -= 1;
      one[0] = 1;
      const std::vector<BN_ULONG> values[] = {zero, one, n_minus_1, n, all};
      // One scratch buffer serves the product and both squaring kernels, so it has the size that
      // the squares are given. It is not cleared between calls, and no kernel may count on finding
      // zeros in it.
      GuardedBuffer gr(num * 8), ga(num * 8), gb(num * 8), gn(num * 8), gn0(16),
          gt((3 * num + 8) * 8);
      memcpy(gn.data(), n.data(), num * 8);
      memcpy(gn0.data(), n0, 16);
      BN_ULONG *r = gr.as<BN_ULONG>(), *a = ga.as<BN_ULONG>(), *b = gb.as<BN_ULONG>();
      BN_ULONG *t = gt.as<BN_ULONG>();
      const BN_ULONG *np = gn.as<BN_ULONG>(), *n0p = gn0.as<BN_ULONG>();
      for (size_t i = 0; i < std::size(values); i++) {
        // Starting at i gives the 15 unordered pairs of the five values. For the all-ones modulus
        // N and R - 1 are the same number, so some of its pairs repeat.
        for (size_t j = i; j < std::size(values); j++) {
          std::vector<BN_ULONG> want(num), want_sq(num);
          bn_mont_mul_generic(want.data(), values[i].data(), values[j].data(), n.data(), n0, num);
          bn_mont_mul_generic(want_sq.data(), values[i].data(), values[i].data(), n.data(), n0,
                              num);
          memcpy(a, values[i].data(), num * 8);
          memcpy(b, values[j].data(), num * 8);
          uint64_t broken = 1;
          abi_checked_call(
              bn_mont_mul4x_mulx_kernel, &broken,
              {abi_arg(r), abi_arg(a), abi_arg(b), abi_arg(np), abi_arg(n0p), num, abi_arg(t)});
          EXPECT_EQ(broken, 0u);
          EXPECT_EQ(std::vector<BN_ULONG>(r, r + num), want)
              << "product " << num << " values " << i << "," << j << " modulus "
              << (&n - &moduli[0]);
          abi_checked_call(bn_mont_sqr_mulx_kernel, &broken,
                           {abi_arg(r), abi_arg(a), abi_arg(np), abi_arg(n0p), num, abi_arg(t)});
          EXPECT_EQ(broken, 0u);
          EXPECT_EQ(std::vector<BN_ULONG>(r, r + num), want_sq)
              << "square " << num << " value " << i << " modulus " << (&n - &moduli[0]);
          // The window's squaring may leave N more than the reduced square.
          abi_checked_call(bn_mont_sqr_almost_mulx_kernel, &broken,
                           {abi_arg(r), abi_arg(a), abi_arg(np), abi_arg(n0p), num, abi_arg(t), 1});
          EXPECT_EQ(broken, 0u);
          std::vector<BN_ULONG> plus_n(num);
          // The second value allowed for the almost-reduced result. With N = R - 1 and operand 0,
          // for instance, both 0 and N itself are accepted.
          bn_add_words(plus_n.data(), want_sq.data(), n.data(), num);
          std::vector<BN_ULONG> got(r, r + num);
          EXPECT_TRUE(got == want_sq || got == plus_n)
              << "almost square " << num << " value " << i << " modulus " << (&n - &moduli[0]);
          // Compared with got and not with want_sq: which of the two allowed values comes out may
          // not depend on whether the output overlaps the input.
          abi_checked_call(bn_mont_sqr_almost_mulx_kernel, &broken,
                           {abi_arg(a), abi_arg(a), abi_arg(np), abi_arg(n0p), num, abi_arg(t), 1});
          EXPECT_EQ(std::vector<BN_ULONG>(a, a + num), got) << "almost square in place " << num;
          // Five in one call are five in a row, in place, word for word.
          for (int k = 1; k < 5; k++) {
            abi_checked_call(
                bn_mont_sqr_almost_mulx_kernel, &broken,
                {abi_arg(a), abi_arg(a), abi_arg(np), abi_arg(n0p), num, abi_arg(t), 1});
          }
          // Holds five squarings: the in-place one checked above and four from the loop, each fed
          // with the almost-reduced output of the one before.
          std::vector<BN_ULONG> five(a, a + num);
          // The chain of squarings consumed a, and the single call with a count of 5 has to start
          // from the same value.
          memcpy(a, values[i].data(), num * 8);
          abi_checked_call(bn_mont_sqr_almost_mulx_kernel, &broken,
                           {abi_arg(r), abi_arg(a), abi_arg(np), abi_arg(n0p), num, abi_arg(t), 5});
          EXPECT_EQ(broken, 0u);
          EXPECT_EQ(std::vector<BN_ULONG>(r, r + num), five) << "five squares " << num;
        }
      }
    }
  }
}

// The window step with MULX against five generic squarings and the generic
// product with the entry, on the blocked kernels' edge moduli, with bases
// and table entries 0, 1, N - 1, N, R - 1 and random ones, apart and in
// place. Its squarings end with the almost test, so results are compared
// once brought below N (a generic product by 1). The scratch ends at a
// guard page and must come back wiped.
TEST(OzmLcAsmKernels, MulxPower5MatchesGeneric) {
  if (!cpu_has_bmi2_adx()) GTEST_SKIP() << "no BMI2 and ADX on this processor";
  std::mt19937_64 gen(4949);
  const BN_ULONG ones = ~static_cast<BN_ULONG>(0);
  for (size_t num : {8, 16, 24, 32, 64}) {
    const std::vector<std::vector<BN_ULONG>> moduli = edge_moduli(gen, num);
    for (const auto &n : moduli) {
      const size_t which = &n - &moduli[0];
      BN_ULONG n0[2] = {bn_neg_inverse_mod_word(n[0]), 0};
      std::vector<BN_ULONG> n_minus_1(n), zero(num, 0), one(num, 0), all(num, ones);
      n_minus_1[0] -= 1;
      one[0] = 1;
      std::vector<std::vector<BN_ULONG>> values = {zero, one, n_minus_1, n, all};
      // Fills the list up to 32 values, 5 edge values and 27 random ones, because it is also the
      // complete power table. Index k therefore names the same number as a base and as an entry.
      while (values.size() < 32) {
        std::vector<BN_ULONG> v(num);
        for (auto &w : v) w = gen();
        values.push_back(v);
      }
      // Maps values that differ by N to the same words, at the cost of a factor 1/R, so both sides
      // of a comparison have to go through it. Both 0 and N give 0: for x = N the reduction adds
      // (R - 1) * N, the quotient is N, and the final subtraction leaves 0.
      auto below_n = [&](const BN_ULONG *x) {
        std::vector<BN_ULONG> out(num);
        bn_mont_mul_generic(out.data(), x, one.data(), n.data(), n0, num);
        return out;
      };
      // The scratch here is exactly 3 * num words, without the 8 extra words that the squaring
      // kernels are given in the other tests.
      GuardedBuffer gtable(32 * num * 8), gr(num * 8), ga(num * 8), gn(num * 8), gn0(16),
          gt(3 * num * 8);
      BN_ULONG *table = gtable.as<BN_ULONG>();
      for (size_t k = 0; k < 32; k++) bn_scatter5(values[k].data(), num, table, k);
      memcpy(gn.data(), n.data(), num * 8);
      memcpy(gn0.data(), n0, 16);
      BN_ULONG *r = gr.as<BN_ULONG>(), *a = ga.as<BN_ULONG>(), *t = gt.as<BN_ULONG>();
      const BN_ULONG *np = gn.as<BN_ULONG>(), *n0p = gn0.as<BN_ULONG>();
      // Covers the five edge values and the first two random ones as bases.
      for (size_t i = 0; i < 7; i++) {
        // Pairs each base with its own entry, then with R - 1 (index 4), N - 1 (index 2) and two
        // random entries, of which 31 is the last in the table.
        for (size_t power : {i, size_t{4}, size_t{2}, size_t{19}, size_t{31}}) {
          std::vector<BN_ULONG> want(values[i]);
          for (int s = 0; s < 5; s++)
            bn_mont_mul_generic(want.data(), want.data(), want.data(), n.data(), n0, num);
          bn_mont_mul_generic(want.data(), want.data(), values[power].data(), n.data(), n0, num);
          want = below_n(want.data());
          for (bool in_place : {false, true}) {
            memcpy(a, values[i].data(), num * 8);
            // A nonzero fill over the whole scratch, repeated for each call, so the zeros checked
            // afterwards must come from the kernel's own wiping, including words it had no other
            // need to touch.
            memset(t, 0xa5, 3 * num * 8);
            BN_ULONG *out = in_place ? a : r;
            uint64_t broken = 1;
            abi_checked_call(bn_mont_power5_mulx_kernel, &broken,
                             {abi_arg(out), abi_arg(a), abi_arg(table), abi_arg(np), abi_arg(n0p),
                              num, abi_arg(t), power});
            EXPECT_EQ(broken, 0u);
            EXPECT_EQ(below_n(out), want) << num << " modulus " << which << " base " << i
                                          << " power " << power << " in place " << in_place;
            EXPECT_EQ(std::vector<BN_ULONG>(t, t + 3 * num), std::vector<BN_ULONG>(3 * num, 0))
                << "scratch " << num;
          }
        }
      }
    }
  }
}

// The six-word product and square keep their sums in registers: the
// generic product's words on moduli at both ends of the range and a random one, for
// operands 0, 1, N - 1, N, R - 1 and random ones below R, with rp apart
// from and equal to an operand.
TEST(OzmLcAsmKernels, Mulx6MatchesGeneric) {
  if (!cpu_has_bmi2_adx()) GTEST_SKIP() << "no BMI2 and ADX on this processor";
  constexpr size_t num = 6;
  std::mt19937_64 gen(6060);
  const BN_ULONG ones = ~static_cast<BN_ULONG>(0);
  std::vector<std::vector<BN_ULONG>> moduli(4, std::vector<BN_ULONG>(num));
  std::fill(moduli[0].begin(), moduli[0].end(), ones);
  moduli[1][0] = 1;
  // Together with the low word this gives 2^320 + 1, the smallest odd modulus above 1 that still
  // needs all six words.
  moduli[1][num - 1] = 1;
  for (auto &w : moduli[2]) w = gen();
  moduli[2][0] |= 1;
  moduli[2][num - 1] |= 1ull << 63;
  // The P-384 group order.
  moduli[3] = {0xecec196accc52973, 0x581a0db248b0a77a, 0xc7634d81f4372ddf,
               0xffffffffffffffff, 0xffffffffffffffff, 0xffffffffffffffff};
  for (const auto &n : moduli) {
    BN_ULONG n0[2] = {bn_neg_inverse_mod_word(n[0]), 0};
    std::vector<BN_ULONG> n_minus_1(n), zero(num, 0), one(num, 0), all(num, ones);
    n_minus_1[0] -= 1;
    one[0] = 1;
    std::vector<std::vector<BN_ULONG>> values = {zero, one, n_minus_1, n, all};
    // Six random values join the five edge values, which makes 11 operands and 121 ordered pairs
    // for each modulus.
    for (int k = 0; k < 6; k++) {
      std::vector<BN_ULONG> v(num);
      for (auto &w : v) w = gen();
      values.push_back(v);
    }
    // There are no buffers for n0 or scratch: these kernels take n0 as a plain word in a register
    // and get no scratch pointer at all.
    GuardedBuffer gr(num * 8), ga(num * 8), gb(num * 8), gn(num * 8);
    memcpy(gn.data(), n.data(), num * 8);
    BN_ULONG *r = gr.as<BN_ULONG>(), *a = ga.as<BN_ULONG>(), *b = gb.as<BN_ULONG>();
    const BN_ULONG *np = gn.as<BN_ULONG>();
    for (size_t i = 0; i < values.size(); i++) {
      // Runs over ordered pairs, unlike the blocked test, so the two operands also trade places.
      // That matters for a kernel that treats them differently inside, and for the in-place call,
      // which overwrites only the first.
      for (size_t j = 0; j < values.size(); j++) {
        std::vector<BN_ULONG> want(num);
        bn_mont_mul_generic(want.data(), values[i].data(), values[j].data(), n.data(), n0, num);
        memcpy(a, values[i].data(), num * 8);
        memcpy(b, values[j].data(), num * 8);
        uint64_t broken = 1;
        abi_checked_call(bn_mont_mul6_mulx_kernel, &broken,
                         {abi_arg(r), abi_arg(a), abi_arg(b), abi_arg(np), n0[0]});
        EXPECT_EQ(broken, 0u);
        EXPECT_EQ(std::vector<BN_ULONG>(r, r + num), want)
            << "values " << i << "," << j << " modulus " << (&n - &moduli[0]);
        abi_checked_call(bn_mont_mul6_mulx_kernel, &broken,
                         {abi_arg(a), abi_arg(a), abi_arg(b), abi_arg(np), n0[0]});
        EXPECT_EQ(std::vector<BN_ULONG>(a, a + num), want) << "in place " << i << "," << j;
        // On the diagonal want is already the square of values[i], so it also serves the product
        // with three equal pointers and the squaring kernel.
        if (i == j) {
          memcpy(a, values[i].data(), num * 8);
          abi_checked_call(bn_mont_mul6_mulx_kernel, &broken,
                           {abi_arg(a), abi_arg(a), abi_arg(a), abi_arg(np), n0[0]});
          EXPECT_EQ(std::vector<BN_ULONG>(a, a + num), want) << "product in place " << i;
          // The product in place has overwritten a. One refill is enough for both squares, as the
          // first writes to r and only the second writes to a.
          memcpy(a, values[i].data(), num * 8);
          abi_checked_call(bn_mont_sqr6_mulx_kernel, &broken,
                           {abi_arg(r), abi_arg(a), abi_arg(np), n0[0]});
          EXPECT_EQ(broken, 0u);
          EXPECT_EQ(std::vector<BN_ULONG>(r, r + num), want)
              << "square " << i << " modulus " << (&n - &moduli[0]);
          abi_checked_call(bn_mont_sqr6_mulx_kernel, &broken,
                           {abi_arg(a), abi_arg(a), abi_arg(np), n0[0]});
          EXPECT_EQ(std::vector<BN_ULONG>(a, a + num), want) << "square in place " << i;
        }
      }
    }
  }
}

}  // namespace

}  // namespace asm_kernel_test
