#include "platform/wipe.h"

#include <string.h>  // explicit_bzero

namespace platform {

void wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size > 0) explicit_bzero(data, size);
}

void wipe(std::string& text) noexcept {
  // The short-string buffer lives inside the object, so the capacity covers it too.
  wipe(text.data(), text.capacity());
  text.clear();
}

void reserve_wiping(std::string& text, std::size_t size) {
  if (size <= text.capacity()) return;
  std::string larger;
  larger.reserve(size);
  larger.append(text);
  wipe(text);
  text.swap(larger);
}

}  // namespace platform
