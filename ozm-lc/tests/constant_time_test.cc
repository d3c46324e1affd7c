/*
 * Checks the word-level helpers against fixed expected values: masks and selections, table lookup,
 * carries, rotations, byte order, and memory functions that accept empty input. The comparisons
 * yield masks of all ones or all zeros, and the selections take such masks to choose between two
 * values. The tests share only two constants and can run in any order. Inputs sit mostly at the
 * edges, such as the top bit, full-width rotations and zero lengths.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ozm_lc/constant_time.h"

namespace ozm_lc::constant_time_test {
namespace {

constexpr crypto_word_t kAll = ~crypto_word_t{0};
// The shift by 63 relies on crypto_word_t being 64 bits wide.
constexpr crypto_word_t kTop = crypto_word_t{1} << 63;

// The pairs around kTop catch a signed comparison: kTop is larger than kTop - 1 as unsigned, but
// would be negative as signed. Greater-or-equal has no column because it is the exact complement
// of |lt|.
TEST(ConstantTimeTest, ComparisonsGiveMasks) {
  struct Case {
    crypto_word_t a, b, lt, eq;
  } cases[] = {
      {0, kAll, kAll, 0},        {kAll, 0, 0, 0}, {5, 5, 0, kAll},       {kTop, kTop - 1, 0, 0},
      {kTop - 1, kTop, kAll, 0}, {0, 0, 0, kAll}, {kAll, kAll, 0, kAll}, {1, 2, kAll, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(constant_time_lt_w(c.a, c.b), c.lt) << c.a << " " << c.b;
    EXPECT_EQ(constant_time_ge_w(c.a, c.b), ~c.lt);
    EXPECT_EQ(constant_time_ge_8(c.a, c.b), static_cast<uint8_t>(~c.lt));
    EXPECT_EQ(constant_time_eq_w(c.a, c.b), c.eq);
  }
  EXPECT_EQ(constant_time_is_zero_w(0), kAll);
  EXPECT_EQ(constant_time_is_zero_w(kTop), 0u);
  EXPECT_EQ(constant_time_is_zero_w(1), 0u);
  EXPECT_EQ(constant_time_is_zero_8(0), 0xFF);
  EXPECT_EQ(constant_time_msb_w(kTop), kAll);
  EXPECT_EQ(constant_time_msb_w(kTop - 1), 0u);
  EXPECT_EQ(constant_time_eq_int(-1, -1), kAll);
  EXPECT_EQ(constant_time_eq_int(-1, 1), 0u);
}

TEST(ConstantTimeTest, Selections) {
  EXPECT_EQ(constant_time_select_w(kAll, 1, 2), 1u);
  EXPECT_EQ(constant_time_select_w(0, 1, 2), 2u);
  EXPECT_EQ(constant_time_select_8(0xFF, 0x12, 0x34), 0x12);
  EXPECT_EQ(constant_time_select_8(0x00, 0x12, 0x34), 0x34);
  EXPECT_EQ(constant_time_select_int(kAll, -7, 3), -7);
  EXPECT_EQ(constant_time_select_int(0, -7, 3), 3);
  uint8_t a[3] = {1, 2, 3}, b[3] = {7, 8, 9};
  // A zero mask picks the second source, so |a| is overwritten with |b| even though it is also an
  // input.
  constant_time_select_bytes(a, a, b, 0x00, 3);  // out aliases a
  EXPECT_EQ(std::vector<uint8_t>(a, a + 3), (std::vector<uint8_t>{7, 8, 9}));
}

TEST(ConstantTimeTest, TableLookupReadsEveryEntry) {
  uint8_t table[4][3] = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}};
  // Row i is filled with i + 1, so the output names the row chosen. Index 4 is one past the end:
  // it matches no row and the output is zero.
  for (size_t index = 0; index <= 4; index++) {
    uint8_t out[3] = {0, 0, 0};
    constant_time_table_lookup(out, &table[0][0], index, 4, 3);
    uint8_t want = index < 4 ? static_cast<uint8_t>(index + 1) : 0;
    EXPECT_EQ(out[0], want);
    EXPECT_EQ(out[2], want);
  }
  uint8_t out[3] = {9, 9, 9};
  constant_time_table_lookup(out, nullptr, 0, 0, 3);  // count 0 reads nothing
  EXPECT_EQ(out[0], 9);
}

// The third column is the incoming carry or borrow. kAll + kAll + 1 wraps to kAll with carry 1,
// and 5 - 5 - 1 wraps to kAll with borrow 1.
TEST(ConstantTimeTest, CarryAndBorrow) {
  struct Case {
    uint64_t a, b, in, want, out;
  } add[] = {{kAll, 0, 1, 0, 1},
             {kAll, kAll, 1, kAll, 1},
             {1, 2, 0, 3, 0},
             {kAll, 1, 0, 0, 1},
             {0, 0, 1, 1, 0}},
    sub[] = {{5, 5, 1, kAll, 1},       {5, 5, 0, 0, 0}, {0, 1, 0, kAll, 1},
             {kAll, kAll, 1, kAll, 1}, {7, 2, 1, 4, 0}, {kTop, 1, 0, kTop - 1, 0}};
  for (const auto &c : add) {
    // 9 is not a possible carry, so a call that leaves it unwritten fails the check.
    uint64_t carry = 9;
    EXPECT_EQ(add_with_carry_u64(c.a, c.b, c.in, &carry), c.want);
    EXPECT_EQ(carry, c.out);
  }
  for (const auto &c : sub) {
    uint64_t borrow = 9;
    EXPECT_EQ(sub_with_borrow_u64(c.a, c.b, c.in, &borrow), c.want) << c.a << "-" << c.b;
    EXPECT_EQ(borrow, c.out) << c.a << "-" << c.b;
  }
}

TEST(ConstantTimeTest, RotatesAndSwaps) {
  EXPECT_EQ(rotl_u32(0x80000001u, 0), 0x80000001u);
  // Rotating by 0 or by the full width must return the value unchanged; a plain shift by 32 would
  // be undefined in C++.
  EXPECT_EQ(rotl_u32(0x80000001u, 32), 0x80000001u);
  EXPECT_EQ(rotl_u32(0x80000001u, 1), 0x00000003u);
  EXPECT_EQ(rotl_u64(0x8000000000000001ull, 0), 0x8000000000000001ull);
  EXPECT_EQ(rotl_u64(0x8000000000000001ull, 4), 0x18ull);
  EXPECT_EQ(bswap_u32(0x01020304u), 0x04030201u);
  EXPECT_EQ(bswap_u64(0x0102030405060708ull), 0x0807060504030201ull);
}

TEST(ConstantTimeTest, LoadsAndStoresAtAnyAlignment) {
  uint8_t buf[17];
  // Each byte is its index plus one, so the bytes read from |p| start at 2 and show the order
  // directly.
  for (int i = 0; i < 17; i++) buf[i] = static_cast<uint8_t>(i + 1);
  const uint8_t *p = buf + 1;  // odd address
  EXPECT_EQ(load_u32_le(p), 0x05040302u);
  EXPECT_EQ(load_u32_be(p), 0x02030405u);
  EXPECT_EQ(load_u64_le(p), 0x0908070605040302ull);
  EXPECT_EQ(load_u64_be(p), 0x0203040506070809ull);
  // Word loads must match the 64-bit ones, as a word is 64 bits here.
  EXPECT_EQ(load_word_be(p), load_u64_be(p));
  EXPECT_EQ(load_word_le(p), load_u64_le(p));
  uint8_t out[9] = {0};
  store_u32_be(out + 1, 0xA1B2C3D4u);
  EXPECT_EQ(out[1], 0xA1);
  EXPECT_EQ(out[4], 0xD4);
  store_u32_le(out + 1, 0xA1B2C3D4u);
  EXPECT_EQ(out[1], 0xD4);
  store_u64_be(out + 1, 0x1122334455667788ull);
  EXPECT_EQ(out[1], 0x11);
  EXPECT_EQ(out[8], 0x88);
  store_u64_le(out + 1, 0x1122334455667788ull);
  EXPECT_EQ(out[1], 0x88);
  store_word_le(out + 1, 1);
  EXPECT_EQ(out[1], 1);
}

TEST(ConstantTimeTest, MemoryHelpersAcceptZeroLength) {
  // The standard functions do not promise to accept null even for zero bytes, which is what these
  // wrappers add.
  EXPECT_EQ(memcmp_safe(nullptr, nullptr, 0), 0);
  EXPECT_EQ(memcpy_safe(nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(memset_safe(nullptr, 0, 0), nullptr);
  EXPECT_EQ(memchr_safe(nullptr, 'a', 0), nullptr);
  const char text[] = "abc";
  EXPECT_EQ(memchr_safe(text, 'c', 3), text + 2);
  uint8_t buf[8];
  // Ranges that merely touch do not overlap. With length 5 the first range also covers buf[4], so
  // the two share one byte. An empty range overlaps nothing.
  EXPECT_EQ(buffers_alias(buf, 4, buf + 4, 4), 0);
  EXPECT_EQ(buffers_alias(buf, 4, buf, 4), 1);
  EXPECT_EQ(buffers_alias(buf, 5, buf + 4, 4), 1);
  EXPECT_EQ(buffers_alias(buf + 4, 4, buf, 5), 1);
  EXPECT_EQ(buffers_alias(buf, 0, buf, 4), 0);
  // The forced alignment makes the results exact: block + 1 rounds up to block + 64, while block
  // itself stays put.
  alignas(64) uint8_t block[128];
  EXPECT_EQ(align_pointer(block + 1, 64), block + 64);
  EXPECT_EQ(align_pointer(block, 64), block);
  EXPECT_EQ(align_pointer(block + 3, 1), block + 3);
}

}  // namespace
}  // namespace ozm_lc::constant_time_test
