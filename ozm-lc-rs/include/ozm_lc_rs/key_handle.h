// The owner of one reference on a library key envelope: the key inside every
// key-exchange, KEM, signing and verification value.
#ifndef OZM_LC_RS_KEY_HANDLE_H
#define OZM_LC_RS_KEY_HANDLE_H

#include <cstdint>

namespace ozm_lc {
struct EVP_PKEY;
}

namespace ozm_lc_rs {

class KeyHandle {
 public:
  // Takes over the reference the caller holds; a null envelope is fatal.
  explicit KeyHandle(ozm_lc::EVP_PKEY* key);
  KeyHandle(KeyHandle&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }
  KeyHandle& operator=(KeyHandle&& other) noexcept;
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;
  ~KeyHandle();

  ozm_lc::EVP_PKEY* get() const { return key_; }
  // A second reference on the same envelope.
  KeyHandle clone() const;
  std::uint32_t key_bits() const;

 private:
  ozm_lc::EVP_PKEY* key_;
};

}  // namespace ozm_lc_rs

#endif  // OZM_LC_RS_KEY_HANDLE_H
