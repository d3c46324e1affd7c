// ASCII classes and case that read the same in every locale. Header names,
// schemes, hosts and profile names are compared with these, never with the
// C library's character functions, which follow whatever locale the window
// toolkit sets at start.
//
//   platform::ascii_lower('Q')                        // 'q'
//   platform::ascii_lowered("Content-Type")           // "content-type"
//   platform::ascii_iequals("HTTPS", "https")         // true
//   platform::ascii_istarts_with("HTTP://a", "http:") // true
//   platform::is_http_token("X-Date")                 // true
//
// A byte of 0x80 or above is in no class and has no case: it compares only
// with itself and is never lower- or upper-cased.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace platform {

constexpr bool is_ascii_upper(char c) {
  return c >= 'A' && c <= 'Z';
}
constexpr bool is_ascii_lower(char c) {
  return c >= 'a' && c <= 'z';
}
constexpr bool is_ascii_alpha(char c) {
  return is_ascii_upper(c) || is_ascii_lower(c);
}
constexpr bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_ascii_alnum(char c) {
  return is_ascii_alpha(c) || is_ascii_digit(c);
}
constexpr bool is_ascii_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr char ascii_lower(char c) {
  return is_ascii_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char ascii_upper(char c) {
  return is_ascii_lower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}

inline void ascii_lower_in_place(std::string& s) {
  for (char& c : s) c = ascii_lower(c);
}
inline void ascii_upper_in_place(std::string& s) {
  for (char& c : s) c = ascii_upper(c);
}
inline std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  ascii_lower_in_place(out);
  return out;
}

constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}
constexpr bool ascii_istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ascii_iequals(s.substr(0, prefix.size()), prefix);
}
constexpr bool ascii_iends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && ascii_iequals(s.substr(s.size() - suffix.size()), suffix);
}

namespace detail {
// A table, since header names of every request pass through it byte by byte.
inline constexpr std::array<bool, 256> kHttpTokenChars = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 128; ++c) t[c] = is_ascii_alnum(static_cast<char>(c));
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) t[static_cast<unsigned char>(c)] = true;
  return t;
}();
}  // namespace detail

// A character that may stand in an HTTP token (a method or a header name).
constexpr bool is_http_token_char(char c) {
  return detail::kHttpTokenChars[static_cast<unsigned char>(c)];
}
// One or more token characters.
constexpr bool is_http_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_http_token_char(c)) return false;
  return true;
}

}  // namespace platform
