// The hash primitives the SDK takes from the platform: SHA-256 and
// HMAC-SHA256 for the request signer, SHA-1 for the token cache's file
// names. No SDK library links a crypto library; the program installs one
// provider at start, before the first request, and it stays for the life
// of the process.
//
//   class MyDigests final : public ozm_tolvek_runtime_api::DigestProvider { ... };
//   static const MyDigests digests;
//   ozm_tolvek_runtime_api::install_digest_provider(digests);   // once, at start
//
//   auto d = ozm_tolvek_runtime_api::sha256("payload");
//   auto mac = ozm_tolvek_runtime_api::hmac_sha256(key, "string to sign");
//
// A provider cannot fail: digests of bytes in memory have no error a caller
// could handle, so a provider that cannot compute one ends the process on
// the SDK's fatal path (ozm_tolvek_types/invariant.h) with its reason.
// Calling a digest before a provider is installed does too.
// Providers are called from any thread at once.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace ozm_tolvek_runtime_api {

using Sha1Digest = std::array<std::uint8_t, 20>;
using Sha256Digest = std::array<std::uint8_t, 32>;

class DigestProvider {
 public:
  virtual ~DigestProvider() = default;
  virtual Sha1Digest sha1(std::span<const std::uint8_t> data) const = 0;
  virtual Sha256Digest sha256(std::span<const std::uint8_t> data) const = 0;
  virtual Sha256Digest hmac_sha256(std::span<const std::uint8_t> key,
                                   std::span<const std::uint8_t> data) const = 0;
};

// `provider` must outlive every later digest; a second call replaces the first.
void install_digest_provider(const DigestProvider& provider);
bool digest_provider_installed();

Sha1Digest sha1(std::span<const std::uint8_t> data);
Sha1Digest sha1(std::string_view data);
Sha256Digest sha256(std::span<const std::uint8_t> data);
Sha256Digest sha256(std::string_view data);
Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::string_view data);

}  // namespace ozm_tolvek_runtime_api
