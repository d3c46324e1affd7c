// The few floating-point operations the SDK needs, without the maths library
// as a needed library of the program module: loading it would cost every
// start, and no start's own path computes any of these. The roundings and
// the decomposition are exact operations on the bits, equal to the standard
// functions' results bit for bit; `system_pow` is the maths library's own
// pow, opened on its first call.
#pragma once

#include <cstdint>

namespace ozm_tolvek_types {

// |x| == mantissa * 2^exponent with mantissa in [2^52, 2^53), subnormals
// normalised. For finite non-zero x only.
struct FloatParts {
  std::uint64_t mantissa;
  int exponent;
};
FloatParts float_parts(double x);

// To the nearest integer, halves away from zero (std::round).
double round_half_away(double x);

// round_half_away as an integer (std::llround); a NaN or a value outside the
// range of long long gives LLONG_MIN, as the hardware's conversion does.
long long llround_half_away(double x);

// To the nearest integer, halves to the even one (std::nearbyint in the
// default rounding mode, whatever the current one is).
double round_half_even(double x);

// The maths library's pow, opened on the first call (once, from any thread).
// A system whose maths library cannot be opened, or has no pow, ends on the
// SDK's fatal path: no other pow gives the same last bit.
double system_pow(double x, double y);

}  // namespace ozm_tolvek_types
