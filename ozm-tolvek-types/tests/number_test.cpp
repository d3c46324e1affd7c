/*
 * Checks the narrowing of a Number to a 32-bit integer and the exact wording of conversion errors.
 * A table pairs inputs from both sides of the limits with either a value or an error text, and
 * further errors are made directly through their factory functions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ozm_tolvek_types/number.h"

using namespace ozm_tolvek_types;

TEST(TolvekNumber, ToI32) {
  struct Case {
    Number n;
    // Empty when the conversion must fail; error is then the text to expect and is otherwise not
    // read.
    std::optional<std::int32_t> want;
    const char* error;
  } cases[] = {
      {Number::pos_int(2147483647), 2147483647, ""},
      {Number::pos_int(2147483648u), std::nullopt, "integer too large"},
      {Number::neg_int(-2147483648LL), -2147483647 - 1, ""},
      {Number::neg_int(-2147483649LL), std::nullopt, "integer too large"},
      {Number::neg_int(5), 5, ""},
      {Number::float_(3.0), 3, ""},
      {Number::float_(-2147483648.0), -2147483647 - 1, ""},
      {Number::float_(2.5), std::nullopt,
       "cannot convert floating point number 2.5 into an integer"},
      {Number::float_(2147483648.0), std::nullopt,
       "cannot convert floating point number 2147483648 into an integer"},
      {Number::float_(std::nan("")), std::nullopt,
       "cannot convert floating point number NaN into an integer"},
      {Number::float_(-std::numeric_limits<double>::infinity()), std::nullopt,
       "cannot convert floating point number -inf into an integer"},
  };
  for (const auto& c : cases) {
    // The value decides, not the kind: neg_int(5) gives 5 and float 3.0 gives 3, while 2.5 fails
    // for its fraction and 2147483648.0 for being one past the largest int32.
    auto r = number_to_i32(c.n);
    if (c.want) {
      ASSERT_TRUE(r) << to_debug(c.n);
      EXPECT_EQ(*r, *c.want);
    } else {
      ASSERT_FALSE(r) << to_debug(c.n);
      EXPECT_EQ(r.error().to_string(), c.error);
    }
  }
}

TEST(TolvekNumber, ErrorTexts) {
  // 9007199254740993 is 2^53 + 1, the smallest positive integer a double cannot hold.
  EXPECT_EQ(TryFromNumberError::u64_to_float(9007199254740993u).to_string(),
            "cannot convert 9007199254740993u64 into a floating point type without precision loss");
  EXPECT_EQ(
      TryFromNumberError::i64_to_float(-9007199254740993).to_string(),
      "cannot convert -9007199254740993i64 into a floating point type without precision loss");
  // A large double is written out in full digits here, not as 1e21.
  EXPECT_EQ(TryFromNumberError::f64_to_f32(1e21).to_string(),
            "will not attempt to convert 1000000000000000000000f64 into a f32");
  EXPECT_EQ(TryFromNumberError::negative_to_unsigned(-1).to_string(),
            "cannot convert negative integer -1 into an unsigned integer type");
  EXPECT_EQ(
      TryFromNumberError::float_to_integer(std::numeric_limits<double>::infinity()).to_string(),
      "cannot convert floating point number inf into an integer");
  EXPECT_EQ(to_debug(Number::neg_int(-1)), "NegInt(-1)");
  EXPECT_EQ(to_debug(Number::float_(0.1)), "Float(0.1)");
}
