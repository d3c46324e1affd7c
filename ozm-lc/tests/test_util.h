// Helpers shared by the crypto library's tests.
#ifndef OZM_LC_TEST_UTIL_H
#define OZM_LC_TEST_UTIL_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>
#include <vector>

namespace ozm_lc_test {

inline std::vector<uint8_t> hex(const std::string &text) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : text) {
    if (c != ' ' && c != ':' && c != '\n') digits += c;
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

inline std::string to_hex(const uint8_t *p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}
inline std::string to_hex(const std::vector<uint8_t> &v) {
  return to_hex(v.data(), v.size());
}

// Runs a shell command, returns its standard output; *status gets the exit code.
inline std::string run_command(const std::string &cmd, int *status = nullptr) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// The system interpreter when there is one (it starts much faster than a
// version-manager shim), else whatever python3 the PATH gives.
inline std::string python() {
  FILE *f = fopen("/usr/bin/python3", "r");
  if (f != nullptr) {
    fclose(f);
    return "/usr/bin/python3";
  }
  return "python3";
}

}  // namespace ozm_lc_test

#endif  // OZM_LC_TEST_UTIL_H
