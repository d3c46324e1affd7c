/*
 * Plain ASCII scans, independent of the C locale, that accept or reject the whole name and change
 * nothing in it.
 */
#include "utils/validation.h"

namespace vorn {

bool is_valid_profile_name(std::string_view name) {
  if (name.empty() || name.size() > 100) return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool is_valid_region(std::string_view region) {
  size_t i = 0;
  while (i < region.size() && region[i] >= 'a' && region[i] <= 'z') ++i;
  // Stops "u-west" (one letter) and a bare "us", which lacks a group.
  if (i < 2 || i == region.size()) return false;
  while (i < region.size()) {
    if (region[i] != '-') return false;
    // Steps past the '-', so an empty group, as in "us-" or "us--west", leaves i at start.
    size_t start = ++i;
    while (i < region.size() &&
           ((region[i] >= 'a' && region[i] <= 'z') || (region[i] >= '0' && region[i] <= '9')))
      ++i;
    if (i == start) return false;
  }
  return true;
}

}  // namespace vorn
