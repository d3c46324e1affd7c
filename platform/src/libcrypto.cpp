#include "platform/libcrypto.h"

#include "platform/shared_library.h"

namespace platform {

const std::expected<LibCrypto, std::string>& libcrypto() {
  // The OpenSSL 3 ABI the header describes.
  // Never destroyed: threads may still call in while the process exits.
  static const auto& lib = *new std::expected<LibCrypto, std::string>(
      load_library<LibCrypto>("libcrypto.so.3", [](SymbolBinder& bind, LibCrypto& f) {
        bind(f.md_fetch, "EVP_MD_fetch");
        bind(f.md_ctx_new, "EVP_MD_CTX_new");
        bind(f.md_ctx_free, "EVP_MD_CTX_free");
        bind(f.digest_init, "EVP_DigestInit_ex2");
        bind(f.digest_update, "EVP_DigestUpdate");
        bind(f.digest_final, "EVP_DigestFinal_ex");
        bind(f.mac_fetch, "EVP_MAC_fetch");
        bind(f.mac_ctx_new, "EVP_MAC_CTX_new");
        bind(f.mac_ctx_free, "EVP_MAC_CTX_free");
        bind(f.mac_ctx_set_params, "EVP_MAC_CTX_set_params");
        bind(f.mac_init, "EVP_MAC_init");
        bind(f.mac_update, "EVP_MAC_update");
        bind(f.mac_final, "EVP_MAC_final");
        bind(f.param_utf8_string, "OSSL_PARAM_construct_utf8_string");
        bind(f.param_end, "OSSL_PARAM_construct_end");
        bind(f.digest, "EVP_Digest");
        bind(f.sha256, "EVP_sha256");
      }));
  return lib;
}

std::expected<std::string, std::string> sha256_hex(std::string_view bytes) {
  const auto& c = libcrypto();
  if (!c) return std::unexpected(c.error());
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (c->digest(bytes.data(), bytes.size(), md, &len, c->sha256(), nullptr) != 1)
    return std::unexpected(std::string("SHA-256 failed in libcrypto"));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 0xf];
  }
  return out;
}

}  // namespace platform
