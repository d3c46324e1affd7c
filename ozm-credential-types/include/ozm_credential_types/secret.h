// A secret text (access key, secret key, session token) that leaves no copy
// behind: its buffer is overwritten with zeros when it is released or
// replaced, and it has no printable form of its own.
//
//   ozm_credential_types::Secret key{std::move(text)};   // `text` is wiped
//   sign_with(key.expose_secret());
//
// Move-only; a moved-from Secret is empty. Use `expose_secret()` only where the
// bytes are needed (hashing, a request header), never for diagnostics.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/wipe.h"

namespace ozm_credential_types {

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string_view text);
  explicit Secret(const char* text) : Secret(std::string_view(text)) {}
  // Takes the text and wipes the caller's string, capacity included.
  explicit Secret(std::string&& text);
  // Inline: a secret moves through several owners on its way to its record.
  Secret(Secret&& other) noexcept
      : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() {
    if (data_) release();
  }

  std::string_view expose_secret() const { return {data_.get(), size_}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  void release() noexcept;
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
};

// Overwrites a string's whole buffer with zeros and empties it.
using platform::wipe;

// What diagnostics show in place of a secret.
inline constexpr std::string_view kRedacted = "** redacted **";

}  // namespace ozm_credential_types
