#include "ozm_config/sensitive_command.h"

#include <cstdint>

namespace ozm_config {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point at `i` and its length; a byte that starts no valid
// sequence reads as itself, one byte long, and is never white space.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) return {0xFFFFFFFF, 1};
  char32_t c = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    auto n = static_cast<unsigned char>(s[i + k]);
    if ((n & 0xC0) != 0x80) return {0xFFFFFFFF, 1};
    c = (c << 6) | (n & 0x3F);
  }
  return {c, len};
}

}  // namespace

void display_sensitive_command(std::string_view command, std::string& out) {
  for (std::size_t i = 0; i < command.size();) {
    auto [c, len] = decode_at(command, i);
    if (is_white_space(c)) {
      std::string_view word = command.substr(0, i);
      if (word.find('=') == std::string_view::npos) out += word;
      out += kArgumentsRedacted;
      return;
    }
    i += len;
  }
  // One word: a lone assignment would show its value.
  if (command.find('=') != std::string_view::npos) {
    out += kArgumentsRedacted;
    return;
  }
  out += command;
}

void SensitiveCommand::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.value(to_display());
}

}  // namespace ozm_config
