// The number record, the scratch pool and the arithmetic below modular
// exponentiation, against GMP over random operands of 0 to 130 words with
// edge values, and the edge cases as tables.

#include <gtest/gtest.h>

#include "bn_test_util.h"
#include "fipsmodule/bn/internal.h"
#include "ozm_lc/err.h"

namespace bn_arith_test {

using namespace ozm_lc;
using namespace ozm_lc_test;

namespace {

// Rounds in the randomised tests that loop on it. A round that draws a zero divisor or modulus is
// skipped, so those tests check somewhat fewer.
constexpr int kCases = 300;

TEST(BnRecord, LengthsAndSmallValues) {
  struct Case {
    const char *value;
    unsigned bits;
    // bn_get_word ignores the sign, so -5 gives 5, and answers all ones when the value needs more
    // than one word.
    uint64_t word;
    int u64_ok;
  } cases[] = {
      {"0", 0, 0, 1},     {"1", 1, 1, 1},  {"255", 8, 255, 1},
      {"256", 9, 256, 1}, {"-5", 3, 5, 1}, {"0x10000000000000000", 65, ~0ull, 0},
  };
  for (const Case &c : cases) {
    Bn bn = bn_from_text(c.value);
    EXPECT_EQ(BN_num_bits(bn.get()), c.bits) << c.value;
    EXPECT_EQ(BN_num_bytes(bn.get()), (c.bits + 7) / 8) << c.value;
    EXPECT_EQ(bn_get_word(bn.get()), c.word) << c.value;
    // A marker value: when the number does not fit 64 bits, bn_get_u64 must fail and leave the
    // output as it was.
    uint64_t out = 77;
    EXPECT_EQ(bn_get_u64(bn.get(), &out), c.u64_ok) << c.value;
    EXPECT_EQ(out, c.u64_ok ? c.word : 77) << c.value;
  }
  // Zero words on top do not count.
  Bn wide = bn_from_text("255");
  // Widening adds zero words, so width says how many words are in use and not how large the value
  // is. Code that needs the size has to ask for the bit length.
  ASSERT_TRUE(bn_resize_words(wide.get(), 3));
  EXPECT_EQ(wide->width, 3);
  EXPECT_EQ(BN_num_bits(wide.get()), 8u);
  for (auto [w, bits] : {std::pair<uint64_t, unsigned>{0, 0}, {1, 1}, {2, 2}, {1ull << 63, 64}}) {
    EXPECT_EQ(bn_word_bit_length(w), bits);
  }
}

TEST(BnRecord, SignBitsAndTests) {
  Bn zero = new_bn();
  // Zero has no negative form: the request to set its sign is ignored.
  bn_set_negative(zero.get(), 1);
  EXPECT_EQ(zero->neg, 0);
  Bn z = bn_from_text("-5");
  // Clearing the words by hand leaves a zero that still has its sign set. Trimming must drop the
  // sign along with the empty words, or comparisons with a normal zero would go wrong.
  std::fill(z->d, z->d + z->width, 0);
  bn_trim_width(z.get());
  EXPECT_EQ(z->neg, 0);

  struct Pow2 {
    const char *v;
    int pow2;
  } pow2[] = {{"0", 0}, {"-4", 0}, {"6", 0}, {"1", 1}, {"0x10000000000000000000000000", 1}};
  for (const Pow2 &c : pow2) EXPECT_EQ(BN_is_pow2(bn_from_text(c.v).get()), c.pow2) << c.v;

  Bn one = bn_from_text("1");
  // Clearing a bit above the stored words fails and does not grow the number, whereas setting one
  // grows it.
  EXPECT_EQ(bn_clear_bit(one.get(), 200), 0);
  EXPECT_TRUE(bn_set_bit(one.get(), 200));
  // Bit 200 lies in word 200 / 64 = 3, counting from 0, so four words are needed.
  EXPECT_EQ(one->width, 4);
  EXPECT_TRUE(BN_is_bit_set(one.get(), 200));
  EXPECT_TRUE(BN_is_bit_set(one.get(), 0));
  EXPECT_EQ(bn_set_bit(one.get(), -1), 0);
  EXPECT_EQ(BN_is_bit_set(one.get(), -1), 0);

  // The lowest bit of the middle word is 1, so a 65-bit mask leaves a value one bit longer than a
  // 64-bit mask does. The 64-bit case must also come back trimmed to one word.
  Mpz three_words("0x123456789abcdef0fedcba98765432110f0f0f0f0f0f0f0f");
  Bn m = bn_from_mpz(three_words);
  ASSERT_TRUE(bn_mask_bits(m.get(), 64));
  EXPECT_EQ(m->width, 1);
  m = bn_from_mpz(three_words);
  ASSERT_TRUE(bn_mask_bits(m.get(), 65));
  Mpz want("0x10f0f0f0f0f0f0f0f");
  EXPECT_TRUE(equals(m.get(), want));

  Bn five = bn_from_text("5"), five_wide = bn_from_mpz(Mpz("5"), 4),
     minus_five = bn_from_text("-5");
  // Equality looks at value and sign: three extra zero words make no difference, a minus sign
  // does.
  EXPECT_EQ(bn_equal_consttime(five.get(), five_wide.get()), 1);
  EXPECT_EQ(bn_equal_consttime(five.get(), minus_five.get()), 0);
  // Copying a number onto itself is allowed and returns the destination unchanged.
  EXPECT_EQ(bn_copy_value(five.get(), five.get()), five.get());
  EXPECT_TRUE(bn_is_word(five.get(), 5));
  EXPECT_FALSE(bn_is_word(minus_five.get(), 5));
  EXPECT_TRUE(bn_abs_is_word(minus_five.get(), 5));
  EXPECT_TRUE(bn_is_one(bn_constant_one()));
}

TEST(BnRecord, StorageLimitsAndStaticWords) {
  Bn bn = new_bn();
  err_queue_clear();
  EXPECT_EQ(bn_grow_words(bn.get(), BN_MAX_WORDS + 1u), 0);
  EXPECT_EQ(last_bn_reason(), OZM_BN_R_BIGNUM_TOO_LONG);
  // Rounding this bit count up to words would wrap: adding 63 to 2^64 - 11 leaves 52, which is
  // zero words. The size must be refused before that sum is trusted.
  EXPECT_EQ(bn_grow_bits(bn.get(), ~static_cast<size_t>(0) - 10), 0);
  EXPECT_EQ(last_bn_reason(), OZM_BN_R_BIGNUM_TOO_LONG);

  BN_ULONG words[2] = {7, 0};
  BigNum st;
  bn_init_record(&st);
  bn_attach_static_words(&st, words, 2);
  // A record on static words can change its value in place, 7 to 8 here, as long as the result
  // fits the words it was given.
  EXPECT_TRUE(bn_add_word(&st, 1));  // fits two words
  EXPECT_EQ(words[0], 8u);
  // The size test comes before the static-storage test.
  EXPECT_EQ(bn_grow_words(&st, BN_MAX_WORDS + 1u), 0);
  EXPECT_EQ(last_bn_reason(), OZM_BN_R_BIGNUM_TOO_LONG);
  // Bit 128 would need a third word, and storage the record does not own cannot be enlarged.
  EXPECT_EQ(bn_set_bit(&st, 128), 0);
  EXPECT_EQ(last_bn_reason(), OZM_BN_R_EXPAND_ON_STATIC_BIGNUM_DATA);
  bn_release(&st);
  EXPECT_EQ(words[0], 8u);  // never freed or wiped

  Bn r = bn_from_mpz(Mpz("0x10000000000000000"));
  // Shrinking is allowed when the dropped words are zero. Here the upper word holds the 1 of 2^64,
  // so the call fails and the width stays 2.
  EXPECT_EQ(bn_resize_words(r.get(), 1), 0);
  EXPECT_EQ(last_bn_reason(), OZM_BN_R_BIGNUM_TOO_LONG);
  EXPECT_EQ(r->width, 2);
}

TEST(BnPool, FramesReuseRecordsAndNest) {
  Pool pool = new_pool();
  bn_ctx_open_frame(pool.get());
  // Records are handed out in a fixed order and stay taken until their frame closes, so a pointer
  // from bn_ctx_take must not be used after that.
  BigNum *a = bn_ctx_take(pool.get()), *b = bn_ctx_take(pool.get()), *c = bn_ctx_take(pool.get());
  ASSERT_TRUE(c != nullptr);
  bn_set_word(a, 5);
  bn_set_word(c, 9);
  bn_ctx_open_frame(pool.get());
  BigNum *inner = bn_ctx_take(pool.get());
  EXPECT_NE(inner, a);
  // The inner frame holds the fourth record. Closing it gives back that one and leaves the outer
  // three in use.
  EXPECT_EQ(pool->used, 4u);
  bn_ctx_close_frame(pool.get());
  EXPECT_EQ(pool->used, 3u);
  bn_ctx_close_frame(pool.get());
  EXPECT_EQ(pool->used, 0u);
  bn_ctx_open_frame(pool.get());
  // With the count back at 0 the same records come out again in the same order. Taking one sets
  // its value to zero, so the 5 and 9 stored earlier are gone while the memory remains.
  EXPECT_EQ(bn_ctx_take(pool.get()), a);
  EXPECT_EQ(bn_ctx_take(pool.get()), b);
  EXPECT_EQ(bn_ctx_take(pool.get()), c);
  EXPECT_TRUE(BN_is_zero(a) && BN_is_zero(c));
  EXPECT_GE(a->dmax, 1);  // storage kept
  bn_ctx_close_frame(pool.get());

  // 33 nested frames grow the frame stack from 32 to 48 slots.
  for (int i = 0; i < 33; i++) bn_ctx_open_frame(pool.get());
  // The stack grows by half when full: 32 + 16 = 48.
  EXPECT_EQ(pool->frames.capacity, 48u);
  for (int i = 0; i < 33; i++) bn_ctx_close_frame(pool.get());
  EXPECT_EQ(pool->frames.depth, 0u);

  Pool unused = new_pool();  // never handed out a number
}

TEST(BnPool, FailureIsStickyAndReportedOnce) {
  Pool pool = new_pool();
  err_queue_clear();
  bn_ctx_open_frame(pool.get());
  ASSERT_TRUE(bn_ctx_take(pool.get()) != nullptr);
  // The state a failed frame push leaves.
  pool->error = 1;
  // The deferred flag makes the next take queue the error. That take clears the flag, so later
  // takes return null without adding more entries.
  pool->defer_error = 1;
  size_t used = pool->used;
  EXPECT_EQ(bn_ctx_take(pool.get()), nullptr);
  EXPECT_EQ(err_code_reason(err_peek_newest()), (uint32_t)OZM_BN_R_TOO_MANY_TEMPORARY_VARIABLES);
  err_queue_clear();
  EXPECT_EQ(bn_ctx_take(pool.get()), nullptr);
  EXPECT_EQ(err_peek_newest(), 0u);
  bn_ctx_close_frame(pool.get());
  // Closing a frame on a failed pool gives nothing back, so the record taken before the failure
  // still counts as used.
  EXPECT_EQ(pool->used, used);
  // An operation on the failed pool fails instead of using a temporary.
  Bn r = new_bn(), a = bn_from_text("123456789"), d = bn_from_text("1000");
  // Callers see the failure as an ordinary 0 from the operation, which has to pass on the null it
  // got from the pool.
  EXPECT_EQ(bn_div(r.get(), nullptr, a.get(), d.get(), pool.get()), 0);
  bn_ctx_open_frame(pool.get());
  EXPECT_EQ(pool->frames.depth, 1u);  // opening does nothing once failed
}

TEST(BnBytes, RoundTripsAndFixedLengths) {
  Operands ops(1);
  for (int i = 0; i < kCases; i++) {
    Bn a = ops.next(20, false);
    size_t n = BN_num_bytes(a.get());
    // The nine spare bytes make the fixed-length forms pad across more than one whole word.
    std::vector<uint8_t> be(n + 9), le(n + 9);
    ASSERT_EQ(bn_to_be_bytes_min(a.get(), be.data()), n);
    Bn back(bn_from_be_bytes(be.data(), n, nullptr));
    // The width follows the byte count, rounded up to words: 9 bytes give 2 words.
    EXPECT_EQ(back->width, static_cast<int>((n + 7) / 8));
    EXPECT_EQ(BN_ucmp(a.get(), back.get()), 0);
    ASSERT_TRUE(bn_to_be_bytes_padded(be.data(), n + 9, a.get()));
    ASSERT_TRUE(bn_to_le_bytes_padded(le.data(), n + 9, a.get()));
    // Both fixed-length forms must hold the same digits, so the little-endian bytes read backwards
    // equal the big-endian ones, padding included.
    std::vector<uint8_t> rev(le.rbegin(), le.rend());
    EXPECT_EQ(rev, be);
    Bn from_le(bn_from_le_bytes(le.data(), le.size(), nullptr));
    EXPECT_EQ(BN_ucmp(a.get(), from_le.get()), 0);
    // A zero value has no shorter length to try, and n - 1 would wrap around.
    if (n > 0) {
      // The fill shows a partial write: a buffer one byte too short must be refused before
      // anything is stored in it.
      std::vector<uint8_t> keep(n - 1, 0xAA);
      EXPECT_EQ(bn_to_be_bytes_padded(keep.data(), n - 1, a.get()), 0);
      EXPECT_EQ(keep, std::vector<uint8_t>(n - 1, 0xAA));  // untouched
    }
  }
  Bn zero(bn_from_be_bytes(nullptr, 0, nullptr));
  EXPECT_EQ(zero->width, 0);
  Bn neg = bn_from_text("-3");
  BN_ULONG w[2];
  err_queue_clear();
  // Plain words have no place for a sign, so a negative number is refused even though its size
  // would fit.
  EXPECT_EQ(bn_export_words(w, 2, neg.get()), 0);
  EXPECT_EQ(last_bn_reason(), OZM_BN_R_NEGATIVE_NUMBER);
  Bn big = bn_from_text("0x100000000000000000000000000000000");
  EXPECT_EQ(bn_export_words(w, 2, big.get()), 0);
  EXPECT_EQ(last_bn_reason(), OZM_BN_R_BIGNUM_TOO_LONG);
}

TEST(BnLinear, EdgeCases) {
  Pool pool = new_pool();
  struct Cmp {
    const char *a, *b;
    int want;
  } cmps[] = {{"-3", "2", -1}, {"-3", "-2", -1}, {"3", "3", 0}, {"2", "-3", 1}, {"0", "-0", 0}};
  for (const Cmp &c : cmps)
    EXPECT_EQ(BN_cmp(bn_from_text(c.a).get(), bn_from_text(c.b).get()), c.want);
  Bn zero = new_bn();
  // A null pointer sorts after a number, and two nulls are equal.
  EXPECT_EQ(BN_cmp(nullptr, zero.get()), 1);
  EXPECT_EQ(BN_cmp(zero.get(), nullptr), -1);
  EXPECT_EQ(ozm_lc::BN_cmp(nullptr, nullptr), 0);
  BN_ULONG five[1] = {5}, five_then[3] = {5, 0, 0}, five_high[3] = {5, 0, 1};
  // Arrays of different lengths compare as if the shorter had zero words on top: {5} equals {5, 0,
  // 0} but is below {5, 0, 1}.
  EXPECT_EQ(bn_cmp_words_consttime(five, 1, five_then, 3), 0);
  EXPECT_EQ(bn_cmp_words_consttime(five, 1, five_high, 3), -1);
  EXPECT_EQ(bn_words_below_word_mask(five, 1, 0), 0u);
  // An empty array counts as 0, which is below 1, so the mask is all ones.
  EXPECT_EQ(bn_words_below_word_mask(nullptr, 0, 1), ~0ull);

  Bn r = new_bn();
  Bn three = bn_from_text("3"), five_bn = bn_from_text("5");
  err_queue_clear();
  EXPECT_EQ(bn_sub_magnitudes(r.get(), three.get(), five_bn.get()), 0);
  EXPECT_EQ(last_bn_reason(), OZM_BN_R_ARG2_LT_ARG3);
  Bn three_wide = bn_from_mpz(Mpz("3"), 4);
  // The subtrahend has more words but the same value. Its zero words on top must not make it count
  // as the larger one.
  EXPECT_TRUE(bn_sub_magnitudes(r.get(), three.get(), three_wide.get()));
  EXPECT_TRUE(BN_is_zero(r.get()));
  EXPECT_EQ(bn_lshift(r.get(), three.get(), -1), 0);
  EXPECT_EQ(last_bn_reason(), OZM_BN_R_NEGATIVE_NUMBER);
  EXPECT_EQ(bn_rshift(r.get(), three.get(), -1), 0);
  EXPECT_EQ(last_bn_reason(), OZM_BN_R_NEGATIVE_NUMBER);

  struct Word {
    const char *a;
    bool add;
    uint64_t w;
    const char *want;
  } words[] = {{"0xffffffffffffffff", true, 1, "0x10000000000000000"},
               {"-1", true, 1, "0"},
               {"-1", true, 2, "1"},
               {"0", false, 5, "-5"},
               {"5", false, 7, "-2"},
               {"0x10000000000000000", false, 1, "0xffffffffffffffff"}};
  for (const Word &c : words) {
    Bn a = bn_from_text(c.a);
    ASSERT_TRUE(c.add ? bn_add_word(a.get(), c.w) : bn_sub_word(a.get(), c.w));
    EXPECT_TRUE(equals(a.get(), Mpz(c.want))) << c.a << (c.add ? " + " : " - ") << c.w;
    EXPECT_EQ(a->width, bn_minimal_width(a.get())) << c.a;
  }
  struct Low {
    const char *a;
    // Zero has no lowest set bit, and the answer for it is defined as 0.
    int zeros;
  } lows[] = {{"0", 0}, {"3", 0}, {"-8", 3}, {"0x10000000000000000", 64}};
  for (const Low &c : lows) EXPECT_EQ(bn_count_low_zero_bits(bn_from_text(c.a).get()), c.zeros);

  Bn two_words = bn_from_text("0x123456789abcdef0123456789abcdef");
  // A shift by the full 128 bits is within range and gives zero, still two words wide: a width
  // that followed the value would reveal the secret amount.
  ASSERT_TRUE(bn_rshift_secret_amount(r.get(), two_words.get(), 128, pool.get()));
  EXPECT_EQ(r->width, 2);
  EXPECT_TRUE(BN_is_zero(r.get()));
  ASSERT_TRUE(bn_rshift_secret_amount(r.get(), two_words.get(), 0, pool.get()));
  EXPECT_EQ(BN_cmp(r.get(), two_words.get()), 0);
}

// Every signed linear operation and shift against GMP, aliasing included.
TEST(BnLinear, MatchesGmp) {
  Operands ops(2);
  Pool pool = new_pool();
  for (int i = 0; i < kCases; i++) {
    Bn a = ops.next(130), b = ops.next(130);
    Mpz za = to_mpz(a.get()), zb = to_mpz(b.get()), want;
    Bn r = new_bn();
    ASSERT_TRUE(bn_add(r.get(), a.get(), b.get()));
    mpz_add(want, za, zb);
    EXPECT_TRUE(equals(r.get(), want)) << "add";
    EXPECT_EQ(r->width, bn_minimal_width(r.get()));
    ASSERT_TRUE(bn_sub(r.get(), a.get(), b.get()));
    mpz_sub(want, za, zb);
    EXPECT_TRUE(equals(r.get(), want)) << "sub";
    // GMP promises just the sign of its comparison, so it is reduced to -1, 0 or 1 before
    // comparing.
    EXPECT_EQ(BN_cmp(a.get(), b.get()), (mpz_cmp(za, zb) > 0) - (mpz_cmp(za, zb) < 0));
    EXPECT_EQ(BN_ucmp(a.get(), b.get()), (mpz_cmpabs(za, zb) > 0) - (mpz_cmpabs(za, zb) < 0));

    // Amounts from 0 to 299 mix shifts by whole words, by part of a word and by both.
    int shift = static_cast<int>(ops.word() % 300);
    Bn s(bn_clone(a.get()));
    ASSERT_TRUE(bn_lshift(s.get(), s.get(), shift));  // in place
    mpz_mul_2exp(want, za, static_cast<mp_bitcnt_t>(shift));
    EXPECT_TRUE(equals(s.get(), want)) << "lshift " << shift;
    ASSERT_TRUE(bn_rshift(r.get(), a.get(), shift));
    // Right shifts work on the magnitude and so round toward zero: -5 shifted by 1 is -2, not -3.
    mpz_tdiv_q_2exp(want, za, static_cast<mp_bitcnt_t>(shift));
    EXPECT_TRUE(equals(r.get(), want)) << "rshift " << shift;
    ASSERT_TRUE(bn_rshift1(r.get(), a.get()));
    mpz_tdiv_q_2exp(want, za, 1);
    EXPECT_TRUE(equals(r.get(), want)) << "rshift1";
    ASSERT_TRUE(bn_lshift1(r.get(), a.get()));
    mpz_mul_2exp(want, za, 1);
    EXPECT_TRUE(equals(r.get(), want)) << "lshift1";

    // Fixed-width forms keep their widths.
    ASSERT_TRUE(bn_add_magnitudes_fixed(r.get(), a.get(), b.get()));
    // The word for the carry is there even if no carry occurs, so the width depends on the operand
    // widths alone.
    EXPECT_EQ(r->width, std::max(a->width, b->width) + 1);
    mpz_abs(want, za);
    Mpz abs_b;
    mpz_abs(abs_b, zb);
    mpz_add(want, want, abs_b);
    // The last use of r held a shifted copy of a and may have left a minus sign, while the sum
    // checked here is one of magnitudes.
    r->neg = 0;
    EXPECT_TRUE(equals(r.get(), want)) << "add_magnitudes_fixed";
    Bn ua(bn_clone(a.get())), ub(bn_clone(b.get()));
    ua->neg = ub->neg = 0;
    Bn diff = new_bn();
    ASSERT_TRUE(bn_abs_sub_consttime(diff.get(), ua.get(), ub.get(), pool.get()));
    EXPECT_EQ(diff->width, std::max(a->width, b->width));
    mpz_sub(want, za, zb);
    mpz_abs(want, want);
    Mpz za_abs, zb_abs;
    mpz_abs(za_abs, za);
    mpz_abs(zb_abs, zb);
    mpz_sub(want, za_abs, zb_abs);
    mpz_abs(want, want);
    EXPECT_TRUE(equals(diff.get(), want)) << "abs_sub_consttime";

    unsigned secret_shift =
        static_cast<unsigned>(ops.word() % (64 * static_cast<unsigned>(a->width) + 1));
    ASSERT_TRUE(bn_rshift_secret_amount(r.get(), ua.get(), secret_shift, pool.get()));
    EXPECT_EQ(r->width, a->width);
    mpz_tdiv_q_2exp(want, za_abs, secret_shift);
    EXPECT_TRUE(equals(r.get(), want)) << "rshift_secret_amount " << secret_shift;
    // GMP has no bit position to report for zero, so that case is left to the table of edge cases.
    if (mpz_sgn(za.v) != 0) {
      EXPECT_EQ(bn_count_low_zero_bits(a.get()), static_cast<int>(mpz_scan1(za_abs, 0)));
    }

    // Shifting by a random amount gives words of many different lengths, including small ones; the
    // amount stays below 64 because a full-word shift is undefined in C++.
    uint64_t w = ops.word() >> (ops.word() % 64);
    Bn x(bn_clone(a.get()));
    ASSERT_TRUE(bn_add_word(x.get(), w));
    mpz_add_ui(want, za, w);
    EXPECT_TRUE(equals(x.get(), want)) << "add_word";
    x.reset(bn_clone(a.get()));
    ASSERT_TRUE(bn_sub_word(x.get(), w));
    mpz_sub_ui(want, za, w);
    EXPECT_TRUE(equals(x.get(), want)) << "sub_word";
    x.reset(bn_clone(a.get()));
    ASSERT_TRUE(bn_mul_word(x.get(), w));
    mpz_mul_ui(want, za, w);
    EXPECT_TRUE(equals(x.get(), want)) << "mul_word";
  }
}

// Widths that sit on the comba, schoolbook and Karatsuba thresholds, and
// random pairs, with r equal to a or b and a equal to b.
TEST(BnMul, MatchesGmpAcrossThresholds) {
  Operands ops(3);
  Pool pool = new_pool();
  std::vector<std::pair<int, int>> widths = {
      {1, 1},   {4, 4},   {8, 8},     {8, 7},     {15, 16},   {16, 16}, {17, 16}, {16, 17},
      {30, 32}, {31, 32}, {32, 31},   {32, 32},   {33, 32},   {33, 34}, {63, 64}, {64, 64},
      {65, 64}, {70, 70}, {100, 101}, {128, 128}, {130, 129}, {0, 5},
  };
  for (int i = 0; i < 80; i++) {
    widths.push_back({static_cast<int>(ops.word() % 131), static_cast<int>(ops.word() % 131)});
  }
  for (auto [wa, wb] : widths) {
    // A width of 0 is raised to 1 to draw a number, and the zero case is then made by clearing a.
    Bn a = ops.odd(std::max(wa, 1)), b = ops.odd(std::max(wb, 1));
    if (wa == 0) bn_set_zero(a.get());
    if (ops.word() % 2) bn_set_negative(a.get(), 1);
    Mpz za = to_mpz(a.get()), zb = to_mpz(b.get()), want;
    mpz_mul(want, za, zb);
    Bn r = new_bn();
    ASSERT_TRUE(bn_mul(r.get(), a.get(), b.get(), pool.get()));
    EXPECT_TRUE(equals(r.get(), want)) << wa << "x" << wb;
    // With the result in the same record as an operand, writing output words too early would
    // destroy input still to be read. Both positions are tried because the two operands are not
    // handled alike at unequal widths.
    Bn alias(bn_clone(a.get()));
    ASSERT_TRUE(bn_mul(alias.get(), alias.get(), b.get(), pool.get()));
    EXPECT_TRUE(equals(alias.get(), want)) << "r = a, " << wa << "x" << wb;
    alias.reset(bn_clone(b.get()));
    ASSERT_TRUE(bn_mul(alias.get(), a.get(), alias.get(), pool.get()));
    EXPECT_TRUE(equals(alias.get(), want)) << "r = b, " << wa << "x" << wb;
    ASSERT_TRUE(bn_mul_dispatch(r.get(), a.get(), b.get(), pool.get()));
    // The dispatch form does not trim: it gives the sum of the operand widths, so 3 words by 5
    // words is 8 even when the top ones are zero. A zero-width operand gives width 0.
    EXPECT_EQ(r->width, wa == 0 ? 0 : a->width + b->width);

    mpz_mul(want, za, za);
    ASSERT_TRUE(bn_sqr(r.get(), a.get(), pool.get()));
    EXPECT_TRUE(equals(r.get(), want)) << "sqr " << wa;
    ASSERT_TRUE(bn_mul(r.get(), a.get(), a.get(), pool.get()));
    EXPECT_TRUE(equals(r.get(), want)) << "a*a " << wa;
    alias.reset(bn_clone(a.get()));
    ASSERT_TRUE(bn_sqr_dispatch(alias.get(), alias.get(), pool.get()));
    EXPECT_EQ(alias->width, 2 * a->width);
    EXPECT_TRUE(equals(alias.get(), want)) << "sqr in place " << wa;
  }
  Bn neg = bn_from_text("-3"), r = new_bn();
  err_queue_clear();
  // The fixed-width product refuses negative operands even where the signs would cancel. Squaring
  // takes the same -3 and gives 9.
  EXPECT_EQ(bn_mul_fixed(r.get(), neg.get(), neg.get(), pool.get()), 0);
  EXPECT_EQ(last_bn_reason(), OZM_BN_R_NEGATIVE_NUMBER);
  ASSERT_TRUE(bn_sqr(r.get(), neg.get(), pool.get()));
  EXPECT_TRUE(bn_is_word(r.get(), 9));
  // Both factors are 1, stored in 3 and 5 words, so the width of 8 comes from the storage and not
  // from the value.
  Bn a3 = bn_from_mpz(Mpz("1"), 3), b5 = bn_from_mpz(Mpz("1"), 5);
  ASSERT_TRUE(bn_mul_fixed(r.get(), a3.get(), b5.get(), pool.get()));
  EXPECT_EQ(r->width, 8);
  // A zero-width operand opens no frame (it works on a failed pool).
  Pool failed = new_pool();
  // Marking the pool as failed makes any attempt to take a temporary visible as a failed
  // multiplication.
  failed->error = 1;
  Bn zero = new_bn();
  EXPECT_TRUE(bn_mul_dispatch(r.get(), zero.get(), a3.get(), failed.get()));
  EXPECT_TRUE(BN_is_zero(r.get()));
}

TEST(BnDiv, EdgeCases) {
  Pool pool = new_pool();
  struct Case {
    // Quotients round toward zero and the remainder takes the sign of the dividend, so -7 / 2 is
    // -3 with remainder -1, and 7 / -2 is -3 with remainder 1.
    const char *n, *d, *q, *r;
  } cases[] = {
      {"7", "-2", "-3", "1"},
      {"-7", "2", "-3", "-1"},
      {"-7", "-2", "3", "-1"},
      {"6", "-3", "-2", "0"},
      {"5", "0x10000000000000000", "0", "5"},
      {"0x100000000000000000000000000000000", "0x10000000000000000", "0x10000000000000000", "0"},
  };
  for (const Case &c : cases) {
    Bn q = new_bn(), r = new_bn();
    ASSERT_TRUE(
        bn_div(q.get(), r.get(), bn_from_text(c.n).get(), bn_from_text(c.d).get(), pool.get()));
    EXPECT_TRUE(equals(q.get(), Mpz(c.q))) << c.n << " / " << c.d;
    EXPECT_TRUE(equals(r.get(), Mpz(c.r))) << c.n << " % " << c.d;
  }
  Bn r = new_bn(), zero = new_bn(), seven = bn_from_text("7");
  err_queue_clear();
  EXPECT_EQ(bn_div(nullptr, r.get(), seven.get(), zero.get(), pool.get()), 0);
  EXPECT_EQ(last_bn_reason(), OZM_BN_R_DIV_BY_ZERO);
  EXPECT_EQ(bn_div_secret(nullptr, r.get(), seven.get(), zero.get(), 0, pool.get()), 0);
  EXPECT_EQ(last_bn_reason(), OZM_BN_R_DIV_BY_ZERO);
  Bn minus = bn_from_text("-7");
  EXPECT_EQ(bn_div_secret(nullptr, r.get(), minus.get(), seven.get(), 0, pool.get()), 0);
  EXPECT_EQ(last_bn_reason(), OZM_BN_R_NEGATIVE_NUMBER);
  // The remainder of -7 by 3 is -1, and adding the modulus gives 2. With -3 the magnitude of the
  // modulus is added, so the answer is the same.
  ASSERT_TRUE(bn_nnmod(r.get(), minus.get(), bn_from_text("3").get(), pool.get()));
  EXPECT_TRUE(bn_is_word(r.get(), 2));
  ASSERT_TRUE(bn_nnmod(r.get(), minus.get(), bn_from_text("-3").get(), pool.get()));
  EXPECT_TRUE(bn_is_word(r.get(), 2));

  Bn a = bn_from_text("0x10000000000000005");
  // 2^64 + 5 = 2 * (2^63 + 1) + 3. The call returns the remainder and leaves the quotient in a.
  EXPECT_EQ(bn_div_word(a.get(), 0x8000000000000001ull), 3u);
  EXPECT_TRUE(bn_is_word(a.get(), 2));
  a = bn_from_text("10");
  // All ones is the failure answer for a zero divisor, and the number is left as it was.
  EXPECT_EQ(bn_div_word(a.get(), 0), ~0ull);
  EXPECT_TRUE(bn_is_word(a.get(), 10));
  // The remainder is that of the magnitude: 7 mod 3 = 1, with the minus sign ignored.
  EXPECT_EQ(bn_mod_word(minus.get(), 3), 1u);
  struct Pow2 {
    const char *a;
    size_t e;
    // For -5 and 2 bits the truncated form keeps the sign and gives -1, while the other form gives
    // 4 - 1 = 3. With 0 bits both give zero.
    const char *trunc, *nn;
  } pows[] = {{"-5", 2, "-1", "3"},
              {"-5", 0, "0", "0"},
              {"0x1ffffffffffffffff", 64, "0xffffffffffffffff", "0xffffffffffffffff"}};
  for (const Pow2 &c : pows) {
    ASSERT_TRUE(bn_mod_pow2(r.get(), bn_from_text(c.a).get(), c.e));
    EXPECT_TRUE(equals(r.get(), Mpz(c.trunc))) << c.a;
    ASSERT_TRUE(bn_nnmod_pow2(r.get(), bn_from_text(c.a).get(), c.e));
    EXPECT_TRUE(equals(r.get(), Mpz(c.nn))) << c.a;
  }
  // Bit-serial division with a known divisor size keeps its widths.
  Bn n = bn_from_text("0x400000000000000000000000000000003"),
     d = bn_from_text("0x20000000000000001");
  Bn q = new_bn();
  // The divisor is 2^65 + 1, which has 66 bits, so the stated size is exact. The quotient keeps
  // the width of n and the remainder that of d.
  ASSERT_TRUE(bn_div_secret(q.get(), r.get(), n.get(), d.get(), 66, pool.get()));
  EXPECT_EQ(q->width, 3);
  EXPECT_EQ(r->width, 2);
  Mpz want_q, want_r;
  mpz_tdiv_qr(want_q, want_r, to_mpz(n.get()), to_mpz(d.get()));
  EXPECT_TRUE(equals(q.get(), want_q));
  EXPECT_TRUE(equals(r.get(), want_r));
  BN_ULONG m[1] = {10}, av[1] = {3}, out[1];
  // The third argument is a carry word above av, which makes the input 2^64 + 3. That is not below
  // 10, so the subtraction is kept, and its wrapped low word is the right result.
  EXPECT_EQ(bn_words_reduce_once(out, av, 1, m, 1), 0u);  // 2^64 + 3 - 10
  EXPECT_EQ(out[0], 3ull - 10);
}

TEST(BnDiv, MatchesGmp) {
  Operands ops(4);
  Pool pool = new_pool();
  for (int i = 0; i < kCases; i++) {
    // Every third round asks for a much shorter divisor, which leads to long quotients; the others
    // use sizes closer to the dividend.
    Bn n = ops.next(130), d = ops.next(i % 3 == 0 ? 3 : 70);
    if (BN_is_zero(d.get())) continue;
    Mpz zn = to_mpz(n.get()), zd = to_mpz(d.get()), wq, wr;
    mpz_tdiv_qr(wq, wr, zn, zd);
    Bn q = new_bn(), r = new_bn();
    ASSERT_TRUE(bn_div(q.get(), r.get(), n.get(), d.get(), pool.get()));
    EXPECT_TRUE(equals(q.get(), wq)) << mpz_text(zn) << " / " << mpz_text(zd);
    EXPECT_TRUE(equals(r.get(), wr)) << mpz_text(zn) << " % " << mpz_text(zd);
    // Outputs aliasing the inputs.
    Bn nn(bn_clone(n.get())), dd(bn_clone(d.get()));
    // The outputs are crossed over: the quotient lands in the divisor's record and the remainder
    // in the dividend's. Both inputs must be fully used before either is overwritten.
    ASSERT_TRUE(bn_div(dd.get(), nn.get(), nn.get(), dd.get(), pool.get()));
    EXPECT_TRUE(equals(dd.get(), wq));
    EXPECT_TRUE(equals(nn.get(), wr));
    Bn m = new_bn();
    ASSERT_TRUE(bn_nnmod(m.get(), n.get(), d.get(), pool.get()));
    Mpz want;
    // mpz_mod ignores the sign of the modulus and gives a result that is not negative, which is
    // the rule bn_nnmod follows.
    mpz_mod(want, zn, zd);
    EXPECT_TRUE(equals(m.get(), want));

    Bn un(bn_clone(n.get())), ud(bn_clone(d.get()));
    // bn_div_secret refuses negative numbers, so the signs are removed and the expected values
    // worked out again.
    un->neg = ud->neg = 0;
    Mpz zun = to_mpz(un.get()), zud = to_mpz(ud.get());
    mpz_tdiv_qr(wq, wr, zun, zud);
    // The size passed in is a lower bound on the bits of the divisor. It ranges from 0, meaning
    // nothing is known, up to the exact length, and must not go above it.
    unsigned min_bits = static_cast<unsigned>(ops.word() % (BN_num_bits(ud.get()) + 1));
    ASSERT_TRUE(bn_div_secret(q.get(), r.get(), un.get(), ud.get(), min_bits, pool.get()));
    EXPECT_EQ(q->width, un->width);
    EXPECT_EQ(r->width, ud->width);
    EXPECT_TRUE(equals(q.get(), wq)) << "div_secret";
    EXPECT_TRUE(equals(r.get(), wr)) << "div_secret";

    uint64_t w = ops.word() >> (ops.word() % 64);
    // The shift can reduce the word to zero, which bn_div_word would report as an error.
    if (w == 0) w = 3;
    Bn x(bn_clone(n.get()));
    uint64_t rem = bn_div_word(x.get(), w);
    mpz_tdiv_qr_ui(wq, wr, zn, w);
    EXPECT_TRUE(equals(x.get(), wq)) << "div_word";
    // mpz_get_ui drops the sign, which matches the word functions: they return the magnitude of
    // the remainder for a negative n.
    EXPECT_EQ(rem, mpz_get_ui(wr));
    EXPECT_EQ(bn_mod_word(n.get(), w), mpz_get_ui(wr));
    size_t e = ops.word() % 200;
    ASSERT_TRUE(bn_nnmod_pow2(x.get(), n.get(), e));
    mpz_fdiv_r_2exp(want, zn, e);
    EXPECT_TRUE(equals(x.get(), want)) << "nnmod_pow2";
  }
}

TEST(BnModular, EdgeCasesAndWidths) {
  Pool pool = new_pool();
  Bn r = new_bn();
  // -1 + -1 = -2, which becomes 3 modulo 5. The subtraction below also reaches -2 and gives 3 with
  // the modulus -5.
  ASSERT_TRUE(bn_mod_add(r.get(), bn_from_text("-1").get(), bn_from_text("-1").get(),
                         bn_from_text("5").get(), pool.get()));
  EXPECT_TRUE(bn_is_word(r.get(), 3));
  ASSERT_TRUE(bn_mod_sub(r.get(), bn_from_text("1").get(), bn_from_text("3").get(),
                         bn_from_text("-5").get(), pool.get()));
  EXPECT_TRUE(bn_is_word(r.get(), 3));
  ASSERT_TRUE(bn_mod_sqr(r.get(), bn_from_text("-4").get(), bn_from_text("7").get(), pool.get()));
  EXPECT_TRUE(bn_is_word(r.get(), 2));
  Bn m = bn_from_text("-7");
  // 3 * 16 = 48, and 48 - 42 = 6. The modulus is used by magnitude, yet the caller's record must
  // keep its minus sign.
  ASSERT_TRUE(bn_mod_lshift(r.get(), bn_from_text("3").get(), 4, m.get(), pool.get()));
  EXPECT_TRUE(bn_is_word(r.get(), 6));
  EXPECT_EQ(m->neg, 1);

  Bn m4 = bn_from_text("0xf000000000000000000000000000000000000000000000000000000000000001");
  Bn mm1(bn_clone(m4.get()));
  bn_sub_word(mm1.get(), 1);
  // The modulus has the top bit of its fourth word set, so doubling m - 1 carries out of four
  // words. The reduction must take that carry into account to arrive at m - 2.
  ASSERT_TRUE(bn_mod_add_reduced_ctx(r.get(), mm1.get(), mm1.get(), m4.get(), pool.get()));
  Mpz want;
  mpz_sub_ui(want, to_mpz(m4.get()), 2);
  EXPECT_TRUE(equals(r.get(), want));
  EXPECT_EQ(r->width, 4);
  // Operands narrower than the modulus are accepted, and the result still has the modulus's width.
  ASSERT_TRUE(bn_mod_add_reduced_ctx(r.get(), bn_from_text("1").get(), bn_from_text("2").get(),
                                     m4.get(), pool.get()));
  EXPECT_EQ(r->width, 4);
  ASSERT_TRUE(
      bn_mod_sub_reduced(r.get(), bn_from_text("0").get(), bn_from_text("1").get(), m4.get()));
  EXPECT_TRUE(equals(r.get(), to_mpz(mm1.get())));
  ASSERT_TRUE(bn_mod_lshift_reduced_ctx(r.get(), bn_from_text("9").get(), 0, m4.get(), pool.get()));
  EXPECT_EQ(r->width, 4);
  EXPECT_TRUE(bn_abs_is_word(r.get(), 9));
  Bn wide = bn_from_text("0x100000000000000000000000000000000000000000000000000000000000000000");
  err_queue_clear();
  // An operand that needs more words than the modulus cannot be reduced already, so it is refused
  // and not cut short.
  EXPECT_EQ(bn_mod_lshift_reduced_ctx(r.get(), wide.get(), 1, m4.get(), pool.get()), 0);
  EXPECT_EQ(last_bn_reason(), OZM_BN_R_BIGNUM_TOO_LONG);
  EXPECT_EQ(bn_neg_inverse_mod_word(1), ~0ull);
  // The result r satisfies n * r = -1 modulo 2^64: 3 * 6148914691236517205 is 2^64 - 1.
  EXPECT_EQ(bn_neg_inverse_mod_word(3), 6148914691236517205ull);
}

TEST(BnModular, MatchesGmp) {
  Operands ops(5);
  Pool pool = new_pool();
  for (int i = 0; i < kCases; i++) {
    Bn m = ops.next(40);
    if (BN_is_zero(m.get())) continue;
    Bn a = ops.next(40), b = ops.next(40), r = new_bn();
    Mpz za = to_mpz(a.get()), zb = to_mpz(b.get()), zm = to_mpz(m.get()), want;
    mpz_add(want, za, zb);
    // The modulus may be negative here; GMP and the functions under test both reduce by its
    // magnitude.
    mpz_mod(want, want, zm);
    ASSERT_TRUE(bn_mod_add(r.get(), a.get(), b.get(), m.get(), pool.get()));
    EXPECT_TRUE(equals(r.get(), want)) << "mod_add";
    mpz_sub(want, za, zb);
    mpz_mod(want, want, zm);
    ASSERT_TRUE(bn_mod_sub(r.get(), a.get(), b.get(), m.get(), pool.get()));
    EXPECT_TRUE(equals(r.get(), want)) << "mod_sub";
    mpz_mul(want, za, zb);
    mpz_mod(want, want, zm);
    ASSERT_TRUE(bn_mod_mul(r.get(), a.get(), b.get(), m.get(), pool.get()));
    EXPECT_TRUE(equals(r.get(), want)) << "mod_mul";
    int n = static_cast<int>(ops.word() % 130);
    mpz_mul_2exp(want, za, static_cast<mp_bitcnt_t>(n));
    mpz_mod(want, want, zm);
    ASSERT_TRUE(bn_mod_lshift(r.get(), a.get(), n, m.get(), pool.get()));
    EXPECT_TRUE(equals(r.get(), want)) << "mod_lshift";

    // The reduced forms at the modulus's width.
    Bn pm(bn_clone(m.get()));
    // The reduced forms work at the width of the modulus, so it is made positive and trimmed
    // before operands below it are drawn.
    pm->neg = 0;
    bn_trim_width(pm.get());
    Bn ra = ops.below(pm.get()), rb = ops.below(pm.get());
    Mpz zra = to_mpz(ra.get()), zrb = to_mpz(rb.get()), zpm = to_mpz(pm.get());
    ASSERT_TRUE(bn_mod_add_reduced_ctx(r.get(), ra.get(), rb.get(), pm.get(), pool.get()));
    mpz_add(want, zra, zrb);
    mpz_mod(want, want, zpm);
    EXPECT_TRUE(equals(r.get(), want)) << "add_reduced";
    EXPECT_EQ(r->width, pm->width);
    // The first operand is overwritten by the result. The expected value stays valid because zra
    // was taken from it beforehand.
    ASSERT_TRUE(bn_mod_sub_reduced_ctx(ra.get(), ra.get(), rb.get(), pm.get(), pool.get()));
    mpz_sub(want, zra, zrb);
    mpz_mod(want, want, zpm);
    EXPECT_TRUE(equals(ra.get(), want)) << "sub_reduced in place";
  }
}

}  // namespace

}  // namespace bn_arith_test
