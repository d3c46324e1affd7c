#include "sdk_digests.h"

#include <expected>
#include <string>

#include "ozm_tolvek_runtime_api/digests.h"
#include "panic.h"
#include "platform/libcrypto.h"

namespace vorn {
namespace {

using namespace ozm_tolvek_runtime_api;

template <typename T>
T or_panic(std::expected<T, std::string> r) {
  if (!r) panic(r.error());
  return *r;
}

class LibcryptoDigests final : public DigestProvider {
 public:
  Sha1Digest sha1(std::span<const std::uint8_t> data) const override {
    return or_panic(platform::sha1(data));
  }
  Sha256Digest sha256(std::span<const std::uint8_t> data) const override {
    return or_panic(platform::sha256(data));
  }
  Sha256Digest hmac_sha256(std::span<const std::uint8_t> key,
                           std::span<const std::uint8_t> data) const override {
    return or_panic(platform::hmac_sha256(key, data));
  }
};

}  // namespace

void install_sdk_digests() {
  static const LibcryptoDigests digests;
  install_digest_provider(digests);
}

}  // namespace vorn
