// For differential tests: runs a reference script as a child process and
// returns what it printed. The script holds no single quote, so that it
// can be pasted into a shell to be run by hand.
//
//   for (const auto& c : reference_cases(run_reference_script(kScript)))
//     EXPECT_EQ(decode(c.input), c.want);
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "../../../../tests/support/run_capture.h"

namespace ozm_tolvek_types::test_support {

inline std::string run_reference_script(std::string_view script) {
  EXPECT_EQ(script.find('\''), std::string_view::npos) << "the script holds a single quote";
  auto r = testsupport::run({.argv = {"python3", "-c", std::string(script)}, .show_err = true});
  EXPECT_TRUE(r.exited(0)) << "the reference script failed: " << r.describe();
  return r.out;
}

// Two hexadecimal digits a byte, as the scripts print binary data.
inline std::string from_hex(std::string_view hex) {
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1]));
  return out;
}

// A line of a script's output: hexadecimal input, a space, what the code
// under test must make of it.
struct ReferenceCase {
  std::string input;  // decoded
  std::string want;
};
inline std::vector<ReferenceCase> reference_cases(std::string_view out) {
  std::vector<ReferenceCase> cases;
  while (!out.empty()) {
    std::size_t eol = out.find('\n');
    if (eol == std::string_view::npos) eol = out.size();
    const std::string_view line = out.substr(0, eol);
    out.remove_prefix(eol == out.size() ? eol : eol + 1);
    const std::size_t space = line.find(' ');
    EXPECT_NE(space, std::string_view::npos) << line;
    if (space == std::string_view::npos) continue;
    cases.push_back({from_hex(line.substr(0, space)), std::string(line.substr(space + 1))});
  }
  return cases;
}

}  // namespace ozm_tolvek_types::test_support
