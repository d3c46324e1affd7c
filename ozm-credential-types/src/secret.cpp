#include "ozm_credential_types/secret.h"

#include <cstring>

#include <string.h>  // explicit_bzero

namespace ozm_credential_types {

Secret::Secret(std::string_view text) : size_(text.size()) {
  if (size_ == 0) return;
  data_ = std::make_unique_for_overwrite<char[]>(size_);
  std::memcpy(data_.get(), text.data(), size_);
}

Secret::Secret(std::string&& text) : Secret(std::string_view(text)) {
  wipe(text);
}

Secret::Secret(Secret&& other) noexcept : data_(std::move(other.data_)), size_(other.size_) {
  other.size_ = 0;
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::move(other.data_);
    size_ = other.size_;
    other.size_ = 0;
  }
  return *this;
}

Secret::~Secret() {
  release();
}

void Secret::release() noexcept {
  if (data_) explicit_bzero(data_.get(), size_);
  data_.reset();
  size_ = 0;
}

void wipe(std::string& text) noexcept {
  // The short-string buffer lives inside the object, so the capacity covers it too.
  if (text.capacity() > 0) explicit_bzero(text.data(), text.capacity());
  text.clear();
}

}  // namespace ozm_credential_types
