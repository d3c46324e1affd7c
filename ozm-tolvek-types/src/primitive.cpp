/*
 * Turns bools, integers and floats into text and reads doubles and 32-bit integers back.
 * primitive_encode writes straight into the buffer of the PrimitiveText it returns; floats pass
 * through encode_float, which settles NaN, infinities and zeros, and then layout_float, which
 * arranges the digits. The two parsers check the grammar themselves before they call the standard
 * readers, which would accept or stop at other forms. Their errors name the wanted type, not the
 * cause.
 */
#include "ozm_tolvek_types/primitive.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "platform/ascii.h"

namespace ozm_tolvek_types {
namespace {

// Writes a finite, non-zero float from its shortest round-trip digits;
// `max_point` and `min_point` bound where a plain decimal layout is used.
template <typename T>
std::size_t layout_float(char* out, T v, int max_point, int min_point) {
  char sci[40];
  // Only the digits and exponent are taken from this text; the layout is built anew below. 1234.5
  // arrives as "1.2345e+03".
  auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  std::string_view s(sci, static_cast<std::size_t>(r.ptr - sci));
  std::size_t n = 0;
  if (s.front() == '-') {
    out[n++] = '-';
    s.remove_prefix(1);
  }
  const std::size_t e_at = s.find('e');
  char digits[24];
  std::size_t len = 0;
  for (char c : s.substr(0, e_at))
    if (c != '.') digits[len++] = c;
  int exp10 = 0;
  std::string_view e = s.substr(e_at + 1);
  // std::from_chars takes a minus sign but not a plus.
  if (e.front() == '+') e.remove_prefix(1);
  std::from_chars(e.data(), e.data() + e.size(), exp10);
  const int L = static_cast<int>(len);
  const int p = exp10 + 1;  // where the point falls after the digits
  // The zeros needed between the last digit and the point; negative when some digits fall after
  // the point. 1234.5 has L = 5 and p = 4, so k is -1.
  const int k = p - L;
  auto put = [&](std::string_view t) {
    std::memcpy(out + n, t.data(), t.size());
    n += t.size();
  };
  const std::string_view d(digits, len);
  // A whole number: 1500 has digits "15", p = 4 and k = 2, which gives "1500.0".
  if (k >= 0 && p <= max_point) {
    put(d);
    for (int i = 0; i < k; ++i) out[n++] = '0';
    put(".0");
  } else if (p >= 1 && p <= max_point) {
    // Here k is negative, so p < L and at least one digit is left for the fraction: "1234.5".
    put(d.substr(0, static_cast<std::size_t>(p)));
    out[n++] = '.';
    put(d.substr(static_cast<std::size_t>(p)));
  } else if (p >= min_point && p <= 0) {
    // 0.00125 has digits "125" and p = -2, so two zeros follow the point.
    put("0.");
    for (int i = 0; i < -p; ++i) out[n++] = '0';
    put(d);
  } else {
    // Scientific form without a plus sign or padded exponent: "1e21", "1.5e-9".
    out[n++] = d[0];
    if (len > 1) {
      out[n++] = '.';
      put(d.substr(1));
    }
    out[n++] = 'e';
    // The limit is counted from the start of out, so the buffer must have room for 40 characters.
    auto er = std::to_chars(out + n, out + 40, p - 1);
    n = static_cast<std::size_t>(er.ptr - out);
  }
  return n;
}

template <typename T>
std::size_t encode_float(char* out, T v, int max_point, int min_point) {
  auto put = [&](std::string_view t) {
    std::memcpy(out, t.data(), t.size());
    return t.size();
  };
  if (std::isnan(v)) return put("NaN");
  if (std::isinf(v)) return put(v > 0 ? "Infinity" : "-Infinity");
  // Both zeros equal 0, so only the sign bit tells them apart.
  if (v == 0) return put(std::signbit(v) ? "-0.0" : "0.0");
  return layout_float(out, v, max_point, min_point);
}

// The whole text as a double, correctly rounded. libc++ before 17 (the fuzz
// build's) has no floating-point from_chars; strtod serves there, in the "C"
// locale that build never leaves.
std::errc read_decimal(std::string_view s, double& v) {
#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 170000
  // strtod needs a terminated string, which a view does not promise.
  const std::string copy(s);
  char* end = nullptr;
  errno = 0;
  v = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return std::errc::invalid_argument;
  // ERANGE may also come with a subnormal result, which is a usable value; only infinity or zero
  // counts as out of range.
  if (errno == ERANGE && (std::isinf(v) || v == 0.0)) return std::errc::result_out_of_range;
  return {};
#else
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // A number followed by other text is an error, not a shorter match.
  if (r.ec == std::errc{} && r.ptr != s.data() + s.size()) return std::errc::invalid_argument;
  return r.ec;
#endif
}

}  // namespace

PrimitiveText primitive_encode(PrimitiveValue value) {
  PrimitiveText t;
  t.size_ = std::visit(
      [&](auto v) -> std::size_t {
        using T = decltype(v);
        // Bools need their own branch, as std::to_chars has no overload for them.
        if constexpr (std::is_same_v<T, bool>) {
          const std::string_view s = v ? "true" : "false";
          std::memcpy(t.data_, s.data(), s.size());
          return s.size();
        } else if constexpr (std::is_same_v<T, float>) {
          // The float is not widened first, so 0.1f gives "0.1" and not the digits of its double.
          // With these bounds 1e12 is written out in full and 1e13 as "1e13".
          return encode_float(t.data_, v, 13, -5);
        } else if constexpr (std::is_same_v<T, double>) {
          // For doubles the switch comes later: 1e15 is written out in full and 1e16 as "1e16";
          // 0.00001 stays plain and 0.000001 becomes "1e-6".
          return encode_float(t.data_, v, 16, -4);
        } else {
          auto r = std::to_chars(t.data_, t.data_ + sizeof t.data_, v);
          return static_cast<std::size_t>(r.ptr - t.data_);
        }
      },
      value);
  return t;
}

std::expected<double, PrimitiveParseError> parse_tolvek_f64(std::string_view text) {
  constexpr PrimitiveParseError kError{"f64"};
  if (text == "Infinity") return std::numeric_limits<double>::infinity();
  if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
  if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
  std::string_view body = text;
  bool negative = false;
  // The sign comes off here and returns at the end, since std::from_chars refuses a plus. A second
  // sign then fails the digit check.
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (platform::ascii_iequals(body, "inf") || platform::ascii_iequals(body, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  if (platform::ascii_iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // The decimal grammar is checked here: the standard reader would also take
  // forms such as "nan(...)" and stop early without saying so.
  std::size_t i = 0;
  int int_digits = 0;          // integer digits from the first non-zero one
  int leading_frac_zeros = 0;  // fraction zeros before the first non-zero digit
  bool nonzero = false, any = false;
  for (; i < body.size() && platform::is_ascii_digit(body[i]); ++i) {
    any = true;
    if (body[i] != '0') nonzero = true;
    if (nonzero) ++int_digits;
  }
  if (i < body.size() && body[i] == '.') {
    for (++i; i < body.size() && platform::is_ascii_digit(body[i]); ++i) {
      any = true;
      if (!nonzero && body[i] == '0') ++leading_frac_zeros;
      if (body[i] != '0') nonzero = true;
    }
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." and "e5" do not.
  if (!any) return std::unexpected(kError);
  long long exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) exp_negative = body[i++] == '-';
    if (i >= body.size() || !platform::is_ascii_digit(body[i])) return std::unexpected(kError);
    // Further digits are read but no longer counted once the exponent reaches 1'000'000'000, so it
    // cannot overflow however long the text.
    for (; i < body.size() && platform::is_ascii_digit(body[i]); ++i)
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (body[i] - '0');
    if (exp_negative) exponent = -exponent;
  }
  if (i != body.size()) return std::unexpected(kError);

  double v = 0;
  const std::errc ec = read_decimal(body, v);
  if (ec == std::errc::result_out_of_range) {
    // No value comes back: tell overflow from underflow by the magnitude.
    const long long magnitude = (int_digits > 0 ? int_digits : -leading_frac_zeros) + exponent;
    // "1e400" has a magnitude of 1 + 400 and becomes infinity; "0.001e-400" has -2 - 400 and
    // becomes zero. Neither is an error.
    v = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc{}) {
    return std::unexpected(kError);
  }
  // Negating, rather than subtracting from zero, keeps the sign of "-0".
  return negative ? -v : v;
}

std::expected<std::int32_t, PrimitiveParseError> parse_tolvek_i32(std::string_view text) {
  constexpr PrimitiveParseError kError{"i32"};
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected(kError);
  // This also refuses a second sign: "+-5" leaves "-5" here, which std::from_chars would accept.
  for (char c : digits)
    if (!platform::is_ascii_digit(c)) return std::unexpected(kError);
  // Read with the sign so -2147483648 fits.
  std::string_view signed_text = text.front() == '+' ? digits : text;
  std::int32_t v = 0;
  auto r = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), v);
  // The form is already checked, so what fails here is a value out of range, such as 2147483648.
  if (r.ec != std::errc{}) return std::unexpected(kError);
  return v;
}

}  // namespace ozm_tolvek_types
