// Library initialisation, the approved-mode query, the random generator and
// the owned secret buffer that the derivations hand out.
#ifndef OZM_LC_RS_LIB_H
#define OZM_LC_RS_LIB_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ozm_lc_rs/error.h"

namespace ozm_lc_rs {

// Runs the library's initialisation entry once per process.
void library_init_once();

// Fails on every call with this text: the library never runs in approved mode.
struct ApprovedModeUnavailable {
  std::string_view text() const { return "FIPS mode not enabled!"; }
};
Result<void, ApprovedModeUnavailable> approved_mode_check();

// Overwrites |bytes| with zeros in a way the compiler keeps.
void wipe(std::span<std::uint8_t> bytes);

// The process's generator; it has no state of its own.
class SystemRandom {
 public:
  Result<void> fill(std::span<std::uint8_t> out) const;
};

// Secret bytes that are wiped before their memory goes.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t len) : bytes_(len, 0) {}
  explicit SecretBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
    other.bytes_.clear();
  }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      clear();
      bytes_ = std::move(other.bytes_);
      other.bytes_.clear();
    }
    return *this;
  }
  ~SecretBytes() { clear(); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::span<std::uint8_t> span() { return bytes_; }
  std::span<const std::uint8_t> span() const { return bytes_; }
  // Wipes and frees the bytes now.
  void clear() {
    wipe(bytes_);
    bytes_.clear();
    bytes_.shrink_to_fit();
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace ozm_lc_rs

#endif  // OZM_LC_RS_LIB_H
