/*
 * Builds debug text: durations with a unit that suits their size, and strings in quotes with
 * control characters escaped. Both public functions are stateless; duration_text leaves the
 * fraction to a shared helper.
 */
#include "ozm_tolvek_types/debug.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace ozm_tolvek_types {

namespace {

// `whole` then, when `frac` is not zero, "." and its `digits` digits without
// trailing zeros.
void write_decimal(std::string& out, std::uint64_t whole, std::uint64_t frac, int digits) {
  // The fraction must be below ten to the power of digits. Leading zeros are kept: 5,000,000 with
  // nine digits becomes "005", so 1,005,000,000 ns reads "1.005s".
  out += std::to_string(whole);
  if (frac == 0) return;
  std::string f(digits, '0');
  for (int i = digits - 1; i >= 0; --i, frac /= 10) f[i] = static_cast<char>('0' + frac % 10);
  while (!f.empty() && f.back() == '0') f.pop_back();
  out += '.';
  out += f;
}

}  // namespace

std::string duration_text(std::chrono::nanoseconds d) {
  std::string out;
  auto count = d.count();
  std::uint64_t ns;
  if (count < 0) {
    out += '-';
    // Negating the smallest 64-bit value would overflow, so one is added before negating and again
    // after the conversion to unsigned.
    ns = static_cast<std::uint64_t>(-(count + 1)) + 1;
  } else {
    ns = static_cast<std::uint64_t>(count);
  }
  if (ns >= 1'000'000'000) {
    write_decimal(out, ns / 1'000'000'000, ns % 1'000'000'000, 9);
    out += "s";
  } else if (ns >= 1'000'000) {
    write_decimal(out, ns / 1'000'000, ns % 1'000'000, 6);
    out += "ms";
  } else if (ns >= 1'000) {
    write_decimal(out, ns / 1'000, ns % 1'000, 3);
    out += "µs";
  } else {
    out += std::to_string(ns);
    out += "ns";
  }
  return out;
}

void write_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (char ch : text) {
    // As unsigned, bytes from 0x80 up are not mistaken for control characters, and UTF-8 text
    // passes through unchanged.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

}  // namespace ozm_tolvek_types
