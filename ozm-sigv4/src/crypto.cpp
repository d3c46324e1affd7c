/*
 * Hashes and authenticates byte strings by running libcrypto's init, update and final steps
 * through the table that platform::libcrypto() hands out. A call works in its thread's own
 * contexts, so init has to come first to drop the state left by the call before. A step that
 * fails, or a result that is not 32 bytes long, ends in fail(), which does not return, so callers
 * never see a partial digest.
 */
#include "crypto.h"

#include <string>

#include <openssl/core_names.h>

#include "ozm_tolvek_types/invariant.h"
#include "platform/libcrypto.h"

namespace ozm_sigv4::crypto {
namespace {

[[noreturn]] void fail(const char* what) {
  ozm_tolvek_types::invariant(std::string("libcrypto failed: ") + what);
}

// Signing cannot go on without it; the message says which file is missing.
const platform::LibCrypto& lib() {
  const auto& c = platform::libcrypto();
  if (!c) fail(c.error().c_str());
  return *c;
}

EVP_MD* sha256_md() {
  static EVP_MD* md = [] {
    EVP_MD* m = lib().md_fetch(nullptr, "SHA256", nullptr);
    if (!m) fail("fetch SHA256");
    return m;
  }();
  return md;
}

EVP_MAC* hmac_mac() {
  static EVP_MAC* mac = [] {
    EVP_MAC* m = lib().mac_fetch(nullptr, "HMAC", nullptr);
    if (!m) fail("fetch HMAC");
    return m;
  }();
  return mac;
}

struct ThreadContexts {
  EVP_MD_CTX* md = nullptr;
  EVP_MAC_CTX* mac = nullptr;

  ThreadContexts() {
    md = lib().md_ctx_new();
    mac = lib().mac_ctx_new(hmac_mac());
    if (!md || !mac) fail("context");
    // The parameter only points at this array, so it must outlive the set_params call; size 0 lets
    // libcrypto measure the string. The choice stays in the context, which is why mac_init later
    // passes no parameters.
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {lib().param_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           lib().param_end()};
    if (lib().mac_ctx_set_params(mac, params) != 1) fail("HMAC digest");
  }
  ~ThreadContexts() {
    lib().md_ctx_free(md);
    lib().mac_ctx_free(mac);  // also clears the key material it held
  }
  ThreadContexts(const ThreadContexts&) = delete;
  ThreadContexts& operator=(const ThreadContexts&) = delete;
};

ThreadContexts& contexts() {
  thread_local ThreadContexts c;
  return c;
}

}  // namespace

Digest sha256(std::string_view data) {
  auto& c = contexts();
  Digest out{};
  unsigned int len = 0;
  if (lib().digest_init(c.md, sha256_md(), nullptr) != 1 ||
      lib().digest_update(c.md, data.data(), data.size()) != 1 ||
      lib().digest_final(c.md, out.data(), &len) != 1 || len != out.size())
    fail("SHA256");
  return out;
}

Digest hmac_sha256(std::span<const std::uint8_t> key, std::string_view data) {
  auto& c = contexts();
  Digest out{};
  std::size_t len = 0;
  // An empty key still has to replace the previous one.
  static const std::uint8_t zero = 0;
  // A null key pointer tells libcrypto to keep the key already in the context, and an empty span
  // may hold null.
  const std::uint8_t* k = key.empty() ? &zero : key.data();
  if (lib().mac_init(c.mac, k, key.size(), nullptr) != 1 ||
      lib().mac_update(c.mac, reinterpret_cast<const unsigned char*>(data.data()), data.size()) !=
          1 ||
      lib().mac_final(c.mac, out.data(), &len, out.size()) != 1 || len != out.size())
    fail("HMAC-SHA256");
  return out;
}

}  // namespace ozm_sigv4::crypto
