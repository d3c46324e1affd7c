// Hex, fatal-error capture and the OpenSSL references the tests compare with.
#ifndef OZM_LC_RS_TESTS_TEST_UTIL_H
#define OZM_LC_RS_TESTS_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ozm_lc_rs/error.h"

namespace ozm_lc_rs::test {

inline std::vector<std::uint8_t> unhex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

inline std::string hex(std::span<const std::uint8_t> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// A pattern of |len| bytes that differs per |seed|.
inline std::vector<std::uint8_t> pattern(std::size_t len, unsigned seed) {
  std::vector<std::uint8_t> out(len);
  for (std::size_t i = 0; i < len; ++i)
    out[i] = static_cast<std::uint8_t>(i * 31 + seed * 7 + (i >> 8));
  return out;
}

// What reached the fatal handler; the handler leaves the operation by throwing.
struct FatalRaised {
  std::string text;
  std::string detail;
};

// Installs a handler that throws FatalRaised for the scope's lifetime.
class CatchFatal {
 public:
  CatchFatal() : before_(set_fatal_handler(&raise)) {}
  ~CatchFatal() { set_fatal_handler(before_); }

 private:
  [[noreturn]] static void raise(std::string_view text, std::string_view detail) {
    throw FatalRaised{std::string(text), std::string(detail)};
  }
  FatalHandler before_;
};

// Runs |body| and returns the fatal text it raised ("" when none).
template <class F>
FatalRaised fatal_of(F&& body) {
  CatchFatal catching;
  try {
    body();
  } catch (const FatalRaised& raised) {
    return raised;
  }
  return {};
}

}  // namespace ozm_lc_rs::test

#endif  // OZM_LC_RS_TESTS_TEST_UTIL_H
