#include "ozm_tolvek_types/utf8.h"

#include <cstdint>
#include <cstring>

namespace ozm_tolvek_types {

namespace {

// Where the run of ASCII bytes from `i` ends. Most texts are ASCII but for
// a rare character, so the run is taken 64 bytes at a time, then 8.
std::size_t ascii_run_end(std::string_view s, std::size_t i) {
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  const auto word = [&](std::size_t at) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + at, sizeof w);
    return w;
  };
  for (; s.size() - i >= 64; i += 64) {
    const std::uint64_t any = word(i) | word(i + 8) | word(i + 16) | word(i + 24) | word(i + 32) |
                              word(i + 40) | word(i + 48) | word(i + 56);
    if (any & kHigh) break;
  }
  for (; s.size() - i >= 8; i += 8)
    if (word(i) & kHigh) break;
  // The last few bytes as the word that ends the text, when it is that long.
  if (s.size() - i < 8 && s.size() >= 8 && !(word(s.size() - 8) & kHigh)) return s.size();
  return i;
}

}  // namespace

std::optional<std::size_t> first_invalid_utf8(std::string_view s) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  std::size_t i = 0;
  while (i < s.size()) {
    i = ascii_run_end(s, i);
    if (i == s.size()) break;
    const unsigned char b = at(i);
    if (b < 0x80) {
      ++i;
      continue;
    }
    const std::size_t width = b >= 0xC2 && b <= 0xDF   ? 2
                              : b >= 0xE0 && b <= 0xEF ? 3
                              : b >= 0xF0 && b <= 0xF4 ? 4
                                                       : 0;
    if (width == 0 || s.size() - i < width) return i;
    // The second byte's range rules out overlong forms, surrogates and
    // values past U+10FFFF.
    const unsigned char lo = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
    if (at(i + 1) < lo || at(i + 1) > hi) return i;
    for (std::size_t k = 2; k < width; ++k)
      if ((at(i + k) & 0xC0) != 0x80) return i;
    i += width;
  }
  return std::nullopt;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace ozm_tolvek_types
