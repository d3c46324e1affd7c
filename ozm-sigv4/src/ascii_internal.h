// ASCII case-insensitive equality, for header names and URI schemes.
#pragma once

#include <cstddef>
#include <string_view>

namespace ozm_sigv4::detail {

inline bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace ozm_sigv4::detail
