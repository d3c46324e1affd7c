// Overwrites memory that held a secret so no copy outlives its use.
//
//   std::string text = read_the_file();
//   use(text);
//   platform::wipe(text);   // zeros, capacity included; `text` is empty
//
// The writes are not optimised away even when the memory is freed next.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

void wipe(void* data, std::size_t size) noexcept;
// The whole buffer, capacity included; the string is left empty.
void wipe(std::string& text) noexcept;

// Room for `size` bytes in text that holds a secret: a buffer it outgrows
// is wiped before it goes back to the heap, as a plain reserve would not.
void reserve_wiping(std::string& text, std::size_t size);
// Appends the same way; `more` must not lie within `text`.
inline void append_wiping(std::string& text, std::string_view more) {
  if (more.size() > text.capacity() - text.size())
    reserve_wiping(text, std::max(text.size() + more.size(), 2 * text.capacity()));
  text.append(more);
}

}  // namespace platform
