// OpenSSL's libcrypto, opened on first use (see shared_library.h): the
// digests the program hands the SDK (the signer's SHA-256 and HMAC-SHA256,
// the token cache's SHA-1), the wheel check and long channel names. The
// header gives types only; nothing links the library. The algorithms come
// from a library context of the program's own with OpenSSL's default
// provider loaded in it, so whatever a configuration file leaves in the
// process's default context (only the null provider, say) changes nothing.
//
//   auto hex = platform::sha256_hex(bytes);
//   if (!hex) return fail(hex.error());   // "cannot load libcrypto.so.3: ..."
//   auto mac = platform::hmac_sha256(key, data);   // std::array<uint8_t, 32>
//
//   const auto& c = platform::libcrypto();
//   EVP_MD_CTX* ctx = c->md_ctx_new();
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>

namespace platform {

struct LibCrypto {
  decltype(&::OSSL_LIB_CTX_new) lib_ctx_new;
  decltype(&::OSSL_LIB_CTX_free) lib_ctx_free;
  decltype(&::OSSL_PROVIDER_load) provider_load;
  decltype(&::EVP_MD_fetch) md_fetch;
  decltype(&::EVP_MD_CTX_new) md_ctx_new;
  decltype(&::EVP_MD_CTX_free) md_ctx_free;
  decltype(&::EVP_DigestInit_ex2) digest_init;
  decltype(&::EVP_DigestUpdate) digest_update;
  decltype(&::EVP_DigestFinal_ex) digest_final;
  decltype(&::EVP_MAC_fetch) mac_fetch;
  decltype(&::EVP_MAC_CTX_new) mac_ctx_new;
  decltype(&::EVP_MAC_CTX_free) mac_ctx_free;
  decltype(&::EVP_MAC_CTX_set_params) mac_ctx_set_params;
  decltype(&::EVP_MAC_init) mac_init;
  decltype(&::EVP_MAC_update) mac_update;
  decltype(&::EVP_MAC_final) mac_final;
  decltype(&::OSSL_PARAM_construct_utf8_string) param_utf8_string;
  decltype(&::OSSL_PARAM_construct_end) param_end;
};

// Loaded once per process; every later call gives the same result.
const std::expected<LibCrypto, std::string>& libcrypto();

// The library context the digests below fetch from, made once; why not,
// when the library or its default provider cannot be loaded.
const std::expected<OSSL_LIB_CTX*, std::string>& digest_library_context();

// The algorithms are fetched once per process and each thread reuses its
// own contexts. Errors name the file that could not be loaded or the step
// that failed.
std::expected<std::array<std::uint8_t, 20>, std::string> sha1(std::span<const std::uint8_t> data);
std::expected<std::array<std::uint8_t, 32>, std::string> sha256(std::span<const std::uint8_t> data);
std::expected<std::array<std::uint8_t, 32>, std::string> hmac_sha256(
    std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// SHA-256 of `bytes` in lower-case hex.
std::expected<std::string, std::string> sha256_hex(std::string_view bytes);

}  // namespace platform
