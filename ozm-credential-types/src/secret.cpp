#include "ozm_credential_types/secret.h"

#include <cstring>

namespace ozm_credential_types {

Secret::Secret(std::string_view text) : size_(text.size()) {
  if (size_ == 0) return;
  data_ = std::make_unique_for_overwrite<char[]>(size_);
  std::memcpy(data_.get(), text.data(), size_);
}

Secret::Secret(std::string&& text) : Secret(std::string_view(text)) {
  wipe(text);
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

void Secret::release() noexcept {
  platform::wipe(data_.get(), size_);
  data_.reset();
  size_ = 0;
}

}  // namespace ozm_credential_types
