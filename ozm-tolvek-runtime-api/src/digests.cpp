/*
 * Forwards SHA-1, SHA-256 and HMAC-SHA-256 calls to one provider shared by the whole process
 * through an atomic pointer, so install_digest_provider must run before the first digest call;
 * without it the call ends in an invariant failure.
 */
#include "ozm_tolvek_runtime_api/digests.h"

#include <atomic>

#include "ozm_tolvek_types/invariant.h"

namespace ozm_tolvek_runtime_api {
namespace {

std::atomic<const DigestProvider*> installed{nullptr};

const DigestProvider& provider() {
  const DigestProvider* p = installed.load(std::memory_order_acquire);
  if (p == nullptr) ozm_tolvek_types::invariant("no digest provider is installed");
  return *p;
}

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

// Only the address is kept, so p must outlive each later digest call. The release store pairs with
// the acquire loads: a thread that sees the pointer also sees the provider fully set up.
void install_digest_provider(const DigestProvider& p) {
  installed.store(&p, std::memory_order_release);
}

bool digest_provider_installed() {
  return installed.load(std::memory_order_acquire) != nullptr;
}

Sha1Digest sha1(std::span<const std::uint8_t> data) {
  return provider().sha1(data);
}
Sha1Digest sha1(std::string_view data) {
  return provider().sha1(bytes(data));
}
Sha256Digest sha256(std::span<const std::uint8_t> data) {
  return provider().sha256(data);
}
Sha256Digest sha256(std::string_view data) {
  return provider().sha256(bytes(data));
}
Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::string_view data) {
  return provider().hmac_sha256(key, bytes(data));
}

}  // namespace ozm_tolvek_runtime_api
