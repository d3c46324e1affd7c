/*
 * Splits and rounds doubles by working on their IEEE 754 bits, and reaches pow through a library
 * loaded at run time. The rounding functions share one scheme: the unbiased exponent e tells how
 * many fraction bits lie below the units place, namely 52 - e, and very large or small values are
 * settled before any shift. Only system_pow keeps state, the function pointer it resolves once.
 */
#include "ozm_tolvek_types/float_math.h"

#include <dlfcn.h>

#include <bit>
#include <limits>
#include <string>

#include "ozm_tolvek_types/invariant.h"

namespace ozm_tolvek_types {

namespace {

constexpr std::uint64_t kSign = 0x8000'0000'0000'0000u;
constexpr std::uint64_t kFraction = 0x000f'ffff'ffff'ffffu;
constexpr std::uint64_t kImplicit = kFraction + 1;
constexpr std::uint64_t kOne = 0x3ff0'0000'0000'0000u;

std::uint64_t bits_of(double x) {
  return std::bit_cast<std::uint64_t>(x);
}
double of_bits(std::uint64_t b) {
  return std::bit_cast<double>(b);
}
// -1023 for zeros and subnormals, 1024 for infinities and NaNs.
int exponent_of(std::uint64_t b) {
  return static_cast<int>((b >> 52) & 0x7ff) - 1023;
}

using PowFn = double (*)(double, double);

PowFn resolve_pow() {
  constexpr const char* kFile = "libm.so.6";
  // The handle is never closed, so the pow pointer stays valid for the life of the process.
  void* lib = ::dlopen(kFile, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* err = ::dlerror();
    invariant(std::string("cannot load ") + kFile + ": " +
              (err != nullptr ? err : "unknown loader error"));
  }
  void* sym = ::dlsym(lib, "pow");
  if (sym == nullptr) invariant(std::string("cannot use ") + kFile + ": it has no pow");
  return reinterpret_cast<PowFn>(sym);
}

}  // namespace

// Gives a mantissa and exponent whose product m * 2^e is the magnitude of a finite x; the sign is
// dropped. 1.0 gives 2^52 and -52.
FloatParts float_parts(double x) {
  std::uint64_t b = bits_of(x);
  std::uint64_t f = b & kFraction;
  int biased = static_cast<int>((b >> 52) & 0x7ff);
  if (biased == 0) {
    // A subnormal is shifted up until bit 52 is set, as in a normal number: the smallest has f =
    // 1, so shift is 52 and the exponent -1126. Zero has a shift of 53 and keeps a mantissa of 0.
    int shift = std::countl_zero(f) - 11;  // the top set bit to bit 52
    return {f << shift, -1074 - shift};
  }
  return {f | kImplicit, biased - 1075};
}

double round_half_away(double x) {
  std::uint64_t b = bits_of(x);
  int e = exponent_of(b);
  if (e >= 52) return e == 1024 ? x + x : x;  // integral already; a NaN comes back quiet
  // Below one half the result is a zero with the sign of x; from one half up to 1 it is 1 with
  // that sign.
  if (e < 0) return of_bits((b & kSign) | (e == -1 ? kOne : 0));
  // The mask of the fraction bits below the units place. For 2.5, e is 1 and half a unit is 2^50;
  // adding it gives 3. For 3.5 the same sum carries into the exponent and gives 4.
  std::uint64_t below = kFraction >> e;
  if ((b & below) == 0) return x;
  // Adding half a unit carries into the whole part (and the exponent) exactly.
  return of_bits((b + (kImplicit >> (e + 1))) & ~below);
}

long long llround_half_away(double x) {
  std::uint64_t b = bits_of(x);
  int e = exponent_of(b);
  // NaN, the infinities and magnitudes from 2^63 up all give the least long long, which is also
  // the exact answer for -2^63.
  if (e >= 63) return std::numeric_limits<long long>::min();
  if (e < 0) return e < -1 ? 0 : (b & kSign) != 0 ? -1 : 1;
  std::uint64_t m = (b & kFraction) | kImplicit;
  // From e = 52 up there is no fraction, and the shift left is at most 10. Below that, half a unit
  // is added before the fraction is shifted out, so 2.5 gives 3; the sign goes on last, so -2.5
  // gives -3.
  std::uint64_t mag = e >= 52 ? m << (e - 52) : (m + (kImplicit >> (e + 1))) >> (52 - e);
  auto v = static_cast<long long>(mag);  // below 2^63
  return (b & kSign) != 0 ? -v : v;
}

double round_half_even(double x) {
  std::uint64_t b = bits_of(x);
  int e = exponent_of(b);
  if (e >= 52) return e == 1024 ? x + x : x;
  std::uint64_t sign = b & kSign;
  if (e < -1) return of_bits(sign);
  if (e == -1) return of_bits(sign | ((b & kFraction) != 0 ? kOne : 0));  // a half goes to zero
  std::uint64_t unit = kImplicit >> e;
  std::uint64_t below = unit - 1;
  std::uint64_t rest = b & below;
  std::uint64_t whole = b & ~below;
  // With e == 0 the whole part is 1, held by the implicit bit, not the fraction.
  bool odd = e == 0 || (whole & unit) != 0;
  std::uint64_t half = unit >> 1;
  // 2.5 is a tie with an even whole part and stays 2; 3.5 is a tie with an odd one and goes up to
  // 4, the carry running into the exponent.
  if (rest > half || (rest == half && odd)) whole += unit;
  return of_bits(whole);
}

double system_pow(double x, double y) {
  // Resolved on the first call, under the language's lock for static locals; if that fails, the
  // process ends.
  static const PowFn pow = resolve_pow();
  return pow(x, y);
}

}  // namespace ozm_tolvek_types
