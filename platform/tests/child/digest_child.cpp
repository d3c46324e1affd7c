// Prints what the platform's digests give for fixed inputs, and whether the
// process's default library context can still fetch SHA-256 itself: run
// under a configuration file that leaves only the null provider there.
#include <cstdio>
#include <string>

#include "platform/libcrypto.h"

namespace {

template <std::size_t N>
std::string hex(const std::array<std::uint8_t, N>& d) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : d) {
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
  return out;
}

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

template <typename R>
std::string text(const R& r) {
  return r ? hex(*r) : "error: " + r.error();
}

}  // namespace

int main() {
  const auto& lib = platform::libcrypto();
  if (!lib) {
    std::printf("libcrypto: %s\n", lib.error().c_str());
    return 1;
  }
  EVP_MD* own = lib->md_fetch(nullptr, "SHA256", nullptr);
  std::printf("default context sha256: %s\n", own ? "found" : "missing");
  std::printf("sha1: %s\n", text(platform::sha1(bytes("abc"))).c_str());
  std::printf("sha256: %s\n", text(platform::sha256(bytes("abc"))).c_str());
  std::printf(
      "hmac: %s\n",
      text(platform::hmac_sha256(bytes("Jefe"), bytes("what do ya want for nothing?"))).c_str());
  auto h = platform::sha256_hex("");
  std::printf("sha256 hex: %s\n", h ? h->c_str() : ("error: " + h.error()).c_str());
  return 0;
}
