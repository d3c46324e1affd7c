/*
 * Owns one reference to a library key, releasing it on destruction or when another handle is moved
 * in.
 */
#include "ozm_lc_rs/key_handle.h"

#include "ozm_lc/evp.h"
#include "ozm_lc_rs/error.h"

namespace ozm_lc_rs {

KeyHandle::KeyHandle(ozm_lc::EVP_PKEY* key) : key_(key) {
  if (key_ == nullptr) fatal("non-null OZM-LC EVP_PKEY pointer");
}

KeyHandle& KeyHandle::operator=(KeyHandle&& other) noexcept {
  if (this != &other) {
    if (key_ != nullptr) ozm_lc::evp_pkey_release(key_);
    key_ = other.key_;
    other.key_ = nullptr;
  }
  return *this;
}

KeyHandle::~KeyHandle() {
  if (key_ != nullptr) ozm_lc::evp_pkey_release(key_);
}

KeyHandle KeyHandle::clone() const {
  if (key_ == nullptr) fatal("non-null OZM-LC EVP_PKEY pointer");
  // The reference is added before the second handle exists, because both destructors will release
  // one.
  if (ozm_lc::evp_pkey_add_ref(key_) != 1) fatal("infallible OZM-LC function");
  return KeyHandle(key_);
}

std::uint32_t KeyHandle::key_bits() const {
  if (key_ == nullptr) fatal("non-null OZM-LC EVP_PKEY pointer");
  int bits = ozm_lc::evp_pkey_key_bits(key_);
  // Checked before the cast, which would turn -1 into 4294967295.
  if (bits < 0) fatal("negative OZM-LC key size");
  return static_cast<std::uint32_t>(bits);
}

}  // namespace ozm_lc_rs
