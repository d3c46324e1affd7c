#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "ozm_tolvek_types/float_math.h"

using namespace ozm_tolvek_types;

namespace {

// Read back through memory, so no call below is folded at compile time: the
// comparison is with the maths library's code, not the compiler's.
double fm_opaque(double x) {
  volatile double v = x;
  return v;
}

std::uint64_t fm_bits(double x) {
  return std::bit_cast<std::uint64_t>(x);
}

// Every value below sits on an edge of one of the roundings or of the
// decomposition; each is taken with both signs.
const std::vector<double>& fm_edges() {
  static const std::vector<double> magnitudes = {
      0.0,
      0.5,
      1.5,
      2.5,
      3.5,
      std::nextafter(0.5, 0.0),
      std::nextafter(0.5, 1.0),
      std::nextafter(1.5, 0.0),
      std::nextafter(1.5, 2.0),
      std::nextafter(2.5, 0.0),
      std::nextafter(2.5, 3.0),
      std::nextafter(1.0, 0.0),
      0.2,
      0.7,
      1.0,
      123456.789,
      0x1p51 + 0.5,  // the last binade with halves
      0x1p52 - 0.5,
      0x1p52 - 1.5,
      0x1p52,
      0x1p52 + 1,
      0x1p53 + 2,
      0x1p62,
      0x1p63 - 1024,  // the largest below 2^63
      0x1p63,
      0x1p64,
      1e300,
      std::numeric_limits<double>::max(),
      std::numeric_limits<double>::min(),
      std::numeric_limits<double>::denorm_min(),
      0x1p-1030,
      0x1.8p-1040,
      std::nextafter(std::numeric_limits<double>::min(), 0.0),  // the largest subnormal
      std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::signaling_NaN(),  // comes back quiet
  };
  static const std::vector<double> all = [] {
    std::vector<double> out;
    for (double m : magnitudes) {
      out.push_back(m);
      out.push_back(-m);
    }
    return out;
  }();
  return all;
}

TEST(TolvekFloatMath, RoundHalfAwayIsStdRound) {
  for (double x : fm_edges()) {
    EXPECT_EQ(fm_bits(round_half_away(x)), fm_bits(std::round(fm_opaque(x)))) << std::hexfloat << x;
  }
}

TEST(TolvekFloatMath, RoundHalfEvenIsNearbyintInTheDefaultMode) {
  ASSERT_EQ(std::fegetround(), FE_TONEAREST);
  for (double x : fm_edges()) {
    EXPECT_EQ(fm_bits(round_half_even(x)), fm_bits(std::nearbyint(fm_opaque(x))))
        << std::hexfloat << x;
  }
}

// The skew's rounding must not follow a mode some other code left set.
TEST(TolvekFloatMath, RoundHalfEvenIgnoresTheCurrentMode) {
  std::vector<std::uint64_t> want;
  for (double x : fm_edges()) want.push_back(fm_bits(std::nearbyint(fm_opaque(x))));
  for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    ASSERT_EQ(std::fesetround(mode), 0);
    std::vector<std::uint64_t> got;
    for (double x : fm_edges()) got.push_back(fm_bits(round_half_even(x)));
    std::fesetround(FE_TONEAREST);
    EXPECT_EQ(got, want) << "mode " << mode;
  }
}

TEST(TolvekFloatMath, LlroundHalfAwayIsStdLlround) {
  for (double x : fm_edges()) {
    // Only values that fit have a defined result; the rest get the
    // conversion's out-of-range value, as the library gives on this machine.
    bool fits = std::fabs(x) < 0x1p63;
    if (fits) {
      EXPECT_EQ(llround_half_away(x), std::llround(fm_opaque(x))) << std::hexfloat << x;
    } else {
      EXPECT_EQ(llround_half_away(x), LLONG_MIN) << std::hexfloat << x;
#if defined(__x86_64__)
      EXPECT_EQ(llround_half_away(x), std::llround(fm_opaque(x))) << std::hexfloat << x;
#endif
    }
  }
  EXPECT_EQ(llround_half_away(-0x1p63), LLONG_MIN);
  EXPECT_EQ(llround_half_away(0x1p63 - 1024), 0x7fff'ffff'ffff'fc00LL);
  EXPECT_EQ(llround_half_away(-2.5), -3);
}

TEST(TolvekFloatMath, FloatPartsAreFrexpScaledTo53Bits) {
  int checked = 0;
  for (double x : fm_edges()) {
    if (x == 0 || !std::isfinite(x)) continue;
    int exp = 0;
    double frac = std::frexp(std::fabs(fm_opaque(x)), &exp);
    auto want = static_cast<std::uint64_t>(std::ldexp(frac, 53));
    FloatParts p = float_parts(x);
    EXPECT_EQ(p.mantissa, want) << std::hexfloat << x;
    EXPECT_EQ(p.exponent, exp - 53) << std::hexfloat << x;
    EXPECT_GE(p.mantissa, std::uint64_t{1} << 52) << std::hexfloat << x;
    EXPECT_LT(p.mantissa, std::uint64_t{1} << 53) << std::hexfloat << x;
    ++checked;
  }
  EXPECT_GT(checked, 50);
  EXPECT_EQ(float_parts(std::numeric_limits<double>::denorm_min()).exponent, -1126);
}

TEST(TolvekFloatMath, SystemPowIsTheLibrarysPow) {
  struct Case {
    double x, y;
  } cases[] = {
      {0.5 * 0.7 / 0.4, 1.0 / 3.0},
      {0.875, 1.0 / 3.0},
      {2.0, 0.5},
      {10.0, -3.0},
      {1.0000001, 1e9},
      {2.0, 1024.0},
      {2.0, -1075.0},
      {0x1p-1030, 0.5},
      {-8.0, 1.0 / 3.0},
      {-2.0, 3.0},
      {0.0, -1.0},
      {-0.0, -3.0},
      {std::numeric_limits<double>::infinity(), -0.5},
      {std::numeric_limits<double>::quiet_NaN(), 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fm_bits(system_pow(c.x, c.y)), fm_bits(std::pow(fm_opaque(c.x), fm_opaque(c.y))))
        << std::hexfloat << c.x << " ^ " << c.y;
  }
}

}  // namespace
