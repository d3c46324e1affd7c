/*
 * Checks the text form of booleans, integers and floats and the two parsers that read f64 and i32
 * text. Encoding and parsing are first held against tables of edge cases, then joined in a loop
 * that encodes pseudo-random doubles and needs the same bits back. The parsers must use up the
 * whole text: a blank, a second sign or a missing exponent digit makes them fail with an error
 * that names the wanted type.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "ozm_tolvek_types/primitive.h"

using namespace ozm_tolvek_types;

// The table sits on both sides of the switch to exponent form, which differs by type: as powers of
// ten go, a double is plain up to 1e15 and down to 0.00001, a float up to 1e12 and down to
// 0.000001. So 0.000001 gives 1e-6 as a double but stays plain as a float.
TEST(TolvekPrimitive, Encode) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    PrimitiveValue v;
    std::string_view want;
  } cases[] = {
      {true, "true"},
      {false, "false"},
      {std::int8_t{-128}, "-128"},
      {std::int16_t{0}, "0"},
      {std::int32_t{42}, "42"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {std::nan(""), "NaN"},
      {inf, "Infinity"},
      {-inf, "-Infinity"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {123000.0, "123000.0"},
      {123.456, "123.456"},
      {-123.456, "-123.456"},
      {0.1, "0.1"},
      {0.5, "0.5"},
      {100.0, "100.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1.2345e20, "1.2345e20"},
      {123456789012345680000.0, "1.2345678901234568e20"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {1.0f, "1.0"},
      {0.1f, "0.1"},
      {-std::numeric_limits<float>::infinity(), "-Infinity"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},
      {0.00001f, "0.00001"},
      {0.000001f, "0.000001"},
      {0.0000001f, "1e-7"},
      {16777216.0f, "16777216.0"},
      {3.4028235e38f, "3.4028235e38"},
  };
  for (const auto& c : cases) EXPECT_EQ(primitive_encode(c.v).view(), c.want);
}

// Numbers out of range are not errors: 1e999 becomes infinity, and 1000e-330, which is 1e-327,
// lies below half the smallest subnormal and becomes 0.
TEST(TolvekPrimitive, ParseF64) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string_view text;
    double want;  // NaN: a NaN is wanted
    bool ok;
  } cases[] = {
      {"Infinity", inf, true},
      {"-Infinity", -inf, true},
      {"NaN", std::nan(""), true},
      {"inf", inf, true},
      {"+INFinity", inf, true},
      {"-iNf", -inf, true},
      {"-NaN", std::nan(""), true},
      {"nan", std::nan(""), true},
      {"1e999", inf, true},
      {"-1e999", -inf, true},
      {"0.0001e-99999999999999999999", 0.0, true},
      {"1000e-330", 0.0, true},
      {"+1.5", 1.5, true},
      {"-.5", -0.5, true},
      {"5.", 5.0, true},
      {"1E+3", 1000.0, true},
      {"0.1", 0.1, true},
      {"2.2250738585072011e-308", 2.2250738585072011e-308, true},
      {"", 0, false},
      {" 1", 0, false},
      {"1 ", 0, false},
      {".", 0, false},
      {"+", 0, false},
      {"+-1", 0, false},
      {"1e", 0, false},
      {"1e+", 0, false},
      {"0x10", 0, false},
      {"nan(1)", 0, false},
      {"infin", 0, false},
      {"1.5.6", 0, false},
  };
  for (const auto& c : cases) {
    auto r = parse_tolvek_f64(c.text);
    if (!c.ok) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().type, "f64");
      continue;
    }
    ASSERT_TRUE(r) << c.text;
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(*r)) << c.text;
    } else {
      EXPECT_EQ(*r, c.want) << c.text;
      // -0.0 equals 0.0, so the sign needs a check of its own.
      EXPECT_EQ(std::signbit(*r), std::signbit(c.want)) << c.text;
    }
  }
  auto tiny = parse_tolvek_f64("-1e-400");
  ASSERT_TRUE(tiny);
  EXPECT_TRUE(*tiny == 0 && std::signbit(*tiny));
}

TEST(TolvekPrimitive, ParseI32) {
  struct Case {
    std::string_view text;
    // Read only when ok is true.
    std::int32_t want;
    bool ok;
  } cases[] = {
      {"+7", 7, true},
      {"-2147483648", -2147483647 - 1, true},
      {"2147483647", 2147483647, true},
      {"007", 7, true},
      {"2147483648", 0, false},
      {"-2147483649", 0, false},
      {"7.0", 0, false},
      {"-", 0, false},
      {"+", 0, false},
      {"", 0, false},
      {"1 2", 0, false},
      {" 12", 0, false},
      {"+-1", 0, false},
  };
  for (const auto& c : cases) {
    auto r = parse_tolvek_i32(c.text);
    if (c.ok) {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().type, "i32");
    }
  }
}

TEST(TolvekPrimitive, EncodedDoublesReadBack) {
  // Walk the bit patterns across the whole range: every text reads back exactly.
  std::uint64_t bits = 1;
  for (int i = 0; i < 20000; ++i) {
    // Unsigned arithmetic wraps modulo 2^64, so the sequence is well defined and the same on each
    // run.
    bits = bits * 6364136223846793005ULL + 1442695040888963407ULL;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    // Infinities and NaNs are left out, as a NaN's text does not carry its payload bits.
    if (!std::isfinite(d)) continue;
    auto text = primitive_encode(d);
    auto back = parse_tolvek_f64(text.view());
    ASSERT_TRUE(back) << text.view();
    // Bytes are compared, since == would take -0.0 for 0.0.
    EXPECT_EQ(std::memcmp(&*back, &d, sizeof d), 0) << text.view();
  }
}
