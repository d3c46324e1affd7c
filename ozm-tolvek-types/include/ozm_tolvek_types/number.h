// A number of a document, as the JSON reader produces it and the query
// writer writes it.
//
//   Number n = Number::pos_int(7);
//   std::expected<std::int32_t, TryFromNumberError> v = number_to_i32(n);
//   if (!v) return error(v.error().to_string());   // "integer too large"
//
// Writers put every signed integer into `NegInt`, whatever its sign.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "ozm_tolvek_types/error.h"

namespace ozm_tolvek_types {

struct Number {
  struct PosInt {
    std::uint64_t value;
  };
  struct NegInt {
    std::int64_t value;
  };
  struct Float {
    double value;
  };
  std::variant<PosInt, NegInt, Float> value;

  static Number pos_int(std::uint64_t v) { return Number{PosInt{v}}; }
  static Number neg_int(std::int64_t v) { return Number{NegInt{v}}; }
  static Number float_(double v) { return Number{Float{v}}; }
};
void debug_fmt(DebugWriter& w, const Number& n);  // PosInt(7), NegInt(-1), Float(2.5)

class TryFromNumberError final : public Error {
 public:
  enum class Kind {
    OutsideIntegerRange,
    U64ToFloatLossyConversion,
    I64ToFloatLossyConversion,
    F64ToF32LossyConversion,
    FloatToIntegerLossyConversion,
    NegativeToUnsignedLossyConversion,
  };

  static TryFromNumberError outside_integer_range() {
    return {Kind::OutsideIntegerRange, std::uint64_t{0}};
  }
  static TryFromNumberError u64_to_float(std::uint64_t v) {
    return {Kind::U64ToFloatLossyConversion, v};
  }
  static TryFromNumberError i64_to_float(std::int64_t v) {
    return {Kind::I64ToFloatLossyConversion, v};
  }
  static TryFromNumberError f64_to_f32(double v) { return {Kind::F64ToF32LossyConversion, v}; }
  static TryFromNumberError float_to_integer(double v) {
    return {Kind::FloatToIntegerLossyConversion, v};
  }
  static TryFromNumberError negative_to_unsigned(std::int64_t v) {
    return {Kind::NegativeToUnsignedLossyConversion, v};
  }

  Kind kind() const { return kind_; }
  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;

 private:
  TryFromNumberError(Kind k, std::variant<std::uint64_t, std::int64_t, double> v)
      : kind_(k), value_(v) {}
  Kind kind_;
  std::variant<std::uint64_t, std::int64_t, double> value_;
};

std::expected<std::int32_t, TryFromNumberError> number_to_i32(const Number& n);

// A double in plain decimal: no exponent, no ".0" when whole (2.5, 3,
// 1000000000000000000000, NaN, inf, -inf).
std::string plain_decimal(double v);

}  // namespace ozm_tolvek_types
