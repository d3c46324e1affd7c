// The SDK's tests take their digests from OpenSSL's libcrypto linked
// directly, apart from the program's own provider; linked as an object, it
// installs itself before any test runs.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>

#include "ozm_tolvek_runtime_api/digests.h"

namespace {

using namespace ozm_tolvek_runtime_api;

template <typename Digest>
Digest one_shot(const EVP_MD* md, std::span<const std::uint8_t> data) {
  Digest out{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1 || len != out.size())
    std::abort();
  return out;
}

class OpensslDigests final : public DigestProvider {
 public:
  Sha1Digest sha1(std::span<const std::uint8_t> data) const override {
    return one_shot<Sha1Digest>(EVP_sha1(), data);
  }
  Sha256Digest sha256(std::span<const std::uint8_t> data) const override {
    return one_shot<Sha256Digest>(EVP_sha256(), data);
  }
  Sha256Digest hmac_sha256(std::span<const std::uint8_t> key,
                           std::span<const std::uint8_t> data) const override {
    Sha256Digest out{};
    unsigned int len = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(),
             out.data(), &len) == nullptr ||
        len != out.size())
      std::abort();
    return out;
  }
};

const bool installed = [] {
  static const OpensslDigests digests;
  install_digest_provider(digests);
  return true;
}();

}  // namespace
