#include "ozm_config/sensitive_command.h"

#include <cstdint>

#include "platform/utf8.h"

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
  const platform::Utf8Sequence seq = platform::decode_utf8(s.substr(i));
  if (!seq.valid) return {0xFFFFFFFF, 1};
  return {seq.code_point, seq.length};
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
