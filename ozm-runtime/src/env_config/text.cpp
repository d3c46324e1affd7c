/*
 * Matches Unicode white space directly on UTF-8 bytes, without decoding code points, and trims by
 * moving only the bounds of the view, so the result points into the caller's text.
 */
#include "text.h"

#include "platform/ascii.h"

namespace ozm_runtime::env_config::text {

// Needs `i` below the size of `s`: the first byte is read before any length check.
std::size_t unicode_space_at(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) -> unsigned { return static_cast<unsigned char>(s[i + k]); };
  unsigned c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && i + 1 < s.size() && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (i + 2 >= s.size()) return 0;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && b(1) == 0x80 && (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF) &&
      b(2) >= 0x80)
    return 3;                                               // U+2000..200A, 2028, 2029, 202F
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

std::string_view trim_unicode(std::string_view s) {
  for (;;) {
    std::size_t n = s.empty() ? 0 : unicode_space_at(s, 0);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  for (;;) {
    bool cut = false;
    // A space character is at most three bytes long.
    for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
      // The match must end exactly at the end of the text: in "x ab" the last three bytes start
      // with a space, but its length 1 is not 3, so nothing is cut.
      if (unicode_space_at(s, s.size() - len) == len) {
        s.remove_suffix(len);
        cut = true;
        break;
      }
    }
    if (!cut) break;
  }
  return s;
}

bool has_ascii_upper(std::string_view s) {
  for (char c : s)
    if (platform::is_ascii_upper(c)) return true;
  return false;
}

}  // namespace ozm_runtime::env_config::text
