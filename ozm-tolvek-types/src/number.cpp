/*
 * Prints numbers, converts them to 32-bit integers and words the errors of failed conversions.
 * There are two float forms: write_double marks a value as floating-point, while plain_decimal
 * never uses an exponent and serves the error messages. number_to_i32 refuses a value rather than
 * round or wrap it, and its error says whether an integer was out of range or a float did not fit.
 */
#include "ozm_tolvek_types/number.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace ozm_tolvek_types {

// Here rather than with the rest of the Debug forms: a program that shows no
// floating-point value links no floating-point formatting, nor with it the
// maths library it needs.
void write_double(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string_view s(buf, r.ptr - buf);
  out += s;
  // The shortest digits of 1.0 are "1", which would read as an integer, so it becomes "1.0";
  // "1e+100" already shows what it is.
  if (s.find_first_of(".e") == std::string_view::npos) out += ".0";
}

// Writes 3.0 as "3" and 1e21 as a 1 with 21 zeros.
std::string plain_decimal(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[400];  // the longest fixed form of a double is some 330 characters
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

void debug_fmt(DebugWriter& w, const Number& n) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        const char* name = std::is_same_v<T, Number::PosInt>   ? "PosInt"
                           : std::is_same_v<T, Number::NegInt> ? "NegInt"
                                                               : "Float";
        w.tuple(name).field(v.value).finish();
      },
      n.value);
}

void TryFromNumberError::display(std::string& out) const {
  // Called only by the kinds that show a value, so OutsideIntegerRange formats none. Doubles go
  // through plain_decimal because std::to_string would cut them to six decimals.
  auto value = [&] {
    return std::visit(
        [](auto v) {
          if constexpr (std::is_same_v<decltype(v), double>)
            return plain_decimal(v);
          else
            return std::to_string(v);
        },
        value_);
  };
  switch (kind_) {
    case Kind::OutsideIntegerRange:
      out += "integer too large";
      return;
    case Kind::U64ToFloatLossyConversion:
      // The type suffix follows the digits with no space, as in "9007199254740993u64".
      out += "cannot convert " + value() + "u64 into a floating point type without precision loss";
      return;
    case Kind::I64ToFloatLossyConversion:
      out += "cannot convert " + value() + "i64 into a floating point type without precision loss";
      return;
    case Kind::F64ToF32LossyConversion:
      out += "will not attempt to convert " + value() + "f64 into a f32";
      return;
    case Kind::FloatToIntegerLossyConversion:
      out += "cannot convert floating point number " + value() + " into an integer";
      return;
    case Kind::NegativeToUnsignedLossyConversion:
      out += "cannot convert negative integer " + value() + " into an unsigned integer type";
      return;
  }
}

void TryFromNumberError::debug(DebugWriter& w) const {
  // Indexed by the value of kind_, so the names must keep the order of Kind.
  static constexpr const char* names[] = {
      "OutsideIntegerRange",           "U64ToFloatLossyConversion",
      "I64ToFloatLossyConversion",     "F64ToF32LossyConversion",
      "FloatToIntegerLossyConversion", "NegativeToUnsignedLossyConversion"};
  w.raw("TryFromNumberError { kind: ").raw(names[static_cast<int>(kind_)]);
  // OutsideIntegerRange carries no value worth showing, so it prints its bare name.
  if (kind_ != Kind::OutsideIntegerRange)
    std::visit([&](auto v) { w.raw("(").value(v).raw(")"); }, value_);
  w.raw(" }");
}

std::expected<std::int32_t, TryFromNumberError> number_to_i32(const Number& n) {
  constexpr auto lo = std::numeric_limits<std::int32_t>::min();
  constexpr auto hi = std::numeric_limits<std::int32_t>::max();
  if (auto* p = std::get_if<Number::PosInt>(&n.value)) {
    // Compared as unsigned 64-bit before the cast, so 2147483648 is refused instead of turning
    // negative.
    if (p->value > static_cast<std::uint64_t>(hi))
      return std::unexpected(TryFromNumberError::outside_integer_range());
    return static_cast<std::int32_t>(p->value);
  }
  if (auto* i = std::get_if<Number::NegInt>(&n.value)) {
    if (i->value < lo || i->value > hi)
      return std::unexpected(TryFromNumberError::outside_integer_range());
    return static_cast<std::int32_t>(i->value);
  }
  // Both limits are exact as doubles, so the comparison loses nothing. 3.0 gives 3, while 3.5 and
  // 2147483648.0 both give the float-to-integer error, even though the second is a matter of
  // range.
  double x = std::get<Number::Float>(n.value).value;
  // NaN fails every comparison, so it lands in the error too.
  if (!(x >= lo && x <= hi) || std::trunc(x) != x)
    return std::unexpected(TryFromNumberError::float_to_integer(x));
  return static_cast<std::int32_t>(x);
}

}  // namespace ozm_tolvek_types
