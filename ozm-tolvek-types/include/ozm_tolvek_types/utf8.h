// UTF-8 for the SDK's text codecs.
//
//   first_invalid_utf8("ab\xFF");   // 2
//   append_utf8(out, 0x1F600);      // four bytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ozm_tolvek_types {

// Where the first byte stands that begins no valid sequence; overlong forms,
// surrogates and values past U+10FFFF are not valid.
std::optional<std::size_t> first_invalid_utf8(std::string_view s);
inline bool is_valid_utf8(std::string_view s) {
  return !first_invalid_utf8(s);
}

// A Unicode scalar value, as one to four bytes.
void append_utf8(std::string& out, std::uint32_t cp);

}  // namespace ozm_tolvek_types
