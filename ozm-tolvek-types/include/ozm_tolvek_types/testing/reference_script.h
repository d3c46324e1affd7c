// For differential tests: runs a Python 3 script as a child process and
// returns what it printed. The script goes to the shell inside single
// quotes, so it must hold none.
//
//   const std::string out = ozm_tolvek_types::test_support::run_reference_script(kScript);
//   ASSERT_FALSE(out.empty());
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace ozm_tolvek_types::test_support {

inline std::string run_reference_script(std::string_view script) {
  EXPECT_EQ(script.find('\''), std::string_view::npos) << "the script holds a single quote";
  const std::string cmd = "python3 -c '" + std::string(script) + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {};
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << "the reference script failed";
  return out;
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

}  // namespace ozm_tolvek_types::test_support
