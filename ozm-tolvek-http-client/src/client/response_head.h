// What both engines hold a message to, whichever protocol brings it.
//
//   if (head_bytes += head_field_bytes(name.size(), value.size()); head_bytes > kMaxResponseHead)
//     fail("the response head is larger than 64 KiB");
//
// A response head may take 64 KiB at most as HTTP/1.1 writes it: the
// status line, each field as "name: value\r\n", the blank line. HTTP/2
// heads are measured the same way, so one head passes or fails on both.
#pragma once

#include <cstddef>
#include <string_view>

namespace ozm_tolvek_http_client::client {

inline constexpr std::size_t kMaxResponseHead = 64 * 1024;
// "HTTP/1.1 200 \r\n" and the blank line that ends the head.
inline constexpr std::size_t kStatusLineBytes = 15 + 2;
// "name: value\r\n".
constexpr std::size_t head_field_bytes(std::size_t name, std::size_t value) {
  return name + value + 4;
}

// Methods whose request says how long its body is even when it is empty.
inline bool expects_body(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

}  // namespace ozm_tolvek_http_client::client
