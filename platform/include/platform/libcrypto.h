// OpenSSL's libcrypto, opened on first use (see shared_library.h): the
// digests of the request signer, the wheel check and long channel names.
// The header gives types only; nothing links the library.
//
//   auto hex = platform::sha256_hex(bytes);
//   if (!hex) return fail(hex.error());   // "cannot load libcrypto.so.3: ..."
//
//   const auto& c = platform::libcrypto();
//   EVP_MD_CTX* ctx = c->md_ctx_new();
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/params.h>

namespace platform {

struct LibCrypto {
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
  decltype(&::EVP_Digest) digest;
  decltype(&::EVP_sha256) sha256;
};

// Loaded once per process; every later call gives the same result.
const std::expected<LibCrypto, std::string>& libcrypto();

// SHA-256 of `bytes` in lower-case hex.
std::expected<std::string, std::string> sha256_hex(std::string_view bytes);

}  // namespace platform
