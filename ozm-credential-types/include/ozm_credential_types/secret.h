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
#include <string>
#include <string_view>
#include <utility>

#include "platform/wipe.h"

namespace ozm_credential_types {

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string_view text) : text_(text) {}
  explicit Secret(const char* text) : Secret(std::string_view(text)) {}
  // Takes the text and wipes the caller's string, capacity included.
  explicit Secret(std::string&& text);
  Secret(Secret&&) noexcept = default;
  Secret& operator=(Secret&&) noexcept = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  std::string_view expose_secret() const { return text_.view(); }
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }

 private:
  // Wiped when it is released or replaced; a moved-from one is empty.
  platform::WipingString text_;
};

// Overwrites a string's whole buffer with zeros and empties it.
using platform::wipe;

// What diagnostics show in place of a secret.
inline constexpr std::string_view kRedacted = "** redacted **";

}  // namespace ozm_credential_types
