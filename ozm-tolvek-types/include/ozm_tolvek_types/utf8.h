// UTF-8 for the SDK's text codecs: the program's one reading of it.
//
//   first_invalid_utf8("ab\xFF");   // 2
//   append_utf8(out, 0x1F600);      // four bytes
#pragma once

#include <string_view>

#include "platform/utf8.h"

namespace ozm_tolvek_types {

// Where the first byte stands that begins no valid sequence; overlong forms,
// surrogates and values past U+10FFFF are not valid.
using platform::first_invalid_utf8;
inline bool is_valid_utf8(std::string_view s) {
  return !first_invalid_utf8(s);
}

// A Unicode scalar value, as one to four bytes.
using platform::append_utf8;

}  // namespace ozm_tolvek_types
