// Overwrites memory that held a secret so no copy outlives its use.
//
//   std::string text = read_the_file();
//   use(text);
//   platform::wipe(text);   // zeros, capacity included; `text` is empty
//
// The writes are not optimised away even when the memory is freed next.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

void wipe(void* data, std::size_t size) noexcept;
// The whole buffer, capacity included; the string is left empty.
void wipe(std::string& text) noexcept;

}  // namespace platform
