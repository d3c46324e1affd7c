// SHA-256 and HMAC-SHA256 over libcrypto: the algorithms are fetched once per
// process and each thread reuses its own contexts.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace ozm_sigv4::crypto {

using Digest = std::array<std::uint8_t, 32>;

Digest sha256(std::string_view data);
Digest hmac_sha256(std::span<const std::uint8_t> key, std::string_view data);

}  // namespace ozm_sigv4::crypto
