// The UTF-8 sequence at the front of a text, read strictly: no overlong
// form, no surrogate, nothing above U+10FFFF. Every checker, repairer and
// decoder of the program walks text with this one reading.
//
//   auto seq = platform::decode_utf8("\xC3\xA9!");  // valid, U+00E9, 2 bytes
//   auto bad = platform::decode_utf8("\xE2\x82z");  // not valid, 2 bytes
//   for (std::string_view s = text; !s.empty(); s.remove_prefix(seq.length)) ...
//   platform::first_invalid_utf8("ab\xFF");            // 2
//   platform::to_utf8_lossy("a\xE2\x82z");              // "a\uFFFD\uFFFDz": each byte
//   platform::utf8_replace_invalid("a\xE2\x82z");       // "a\uFFFDz": each maximal subpart
//
// A sequence that is not valid is as long as its maximal start: the bytes
// that begin some valid sequence (at least one), so a repair that puts one
// U+FFFD for it replaces each maximal invalid subpart once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct Utf8Sequence {
  char32_t code_point = 0;  // 0 when not valid
  std::size_t length = 0;
  bool valid = false;
  // Not valid only because the text ends inside it.
  bool cut_short = false;
};

// `text` must not be empty.
constexpr Utf8Sequence decode_utf8(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true, false};
  std::size_t width = 0;
  char32_t cp = 0;
  // The second byte's range is what rules out overlong forms, surrogates
  // and values past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    width = 2, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    width = 3, cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    width = 4, cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {0, 1, false, false};
  }
  for (std::size_t k = 1; k < width; ++k) {
    if (k == text.size()) return {0, k, false, true};
    const unsigned char b = byte(k);
    if (b < lo || b > hi) return {0, k, false, false};
    lo = 0x80, hi = 0xBF;
    cp = cp << 6 | (b & 0x3F);
  }
  return {cp, width, true, false};
}

namespace detail {

// Where the run of ASCII bytes from `i` ends. Most texts are ASCII but for
// a rare character, so the run is taken 64 bytes at a time, then 8.
inline std::size_t ascii_run_end(std::string_view s, std::size_t i) {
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

}  // namespace detail

// Where the first sequence that is not valid begins; nothing when the whole
// text is UTF-8.
inline std::optional<std::size_t> first_invalid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    i = detail::ascii_run_end(s, i);
    if (i == s.size()) break;
    const Utf8Sequence seq = decode_utf8(s.substr(i));
    if (!seq.valid) return i;
    i += seq.length;
  }
  return std::nullopt;
}

inline bool is_utf8(std::string_view s) {
  return !first_invalid_utf8(s);
}

namespace detail {
// `per_byte`: one U+FFFD for each byte of a sequence that is not valid;
// else one for its maximal start.
inline std::string repair_utf8(std::string_view s, bool per_byte) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const Utf8Sequence seq = decode_utf8(s);
    const std::size_t taken = seq.valid || !per_byte ? seq.length : 1;
    out += seq.valid ? s.substr(0, taken) : std::string_view("\xEF\xBF\xBD");
    s.remove_prefix(taken);
  }
  return out;
}
}  // namespace detail

// Each byte that does not begin a complete, valid sequence becomes U+FFFD.
inline std::string to_utf8_lossy(std::string_view s) {
  return detail::repair_utf8(s, true);
}
// Each maximal invalid subpart becomes one U+FFFD, as the Encoding Standard
// decodes.
inline std::string utf8_replace_invalid(std::string_view s) {
  if (is_utf8(s)) return std::string(s);
  return detail::repair_utf8(s, false);
}

// Appends the code point's UTF-8 form; `cp` must be a scalar value.
inline void append_utf8(std::string& out, char32_t cp) {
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

}  // namespace platform
