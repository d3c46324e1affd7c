#include "sdk_digests.h"

#include <gtest/gtest.h>

#include <string>

#include "ozm_tolvek_runtime_api/digests.h"

namespace {

namespace api = ozm_tolvek_runtime_api;

// Every test of this executable that signs a request uses the program's own
// provider, as the program does.
const bool installed = (vorn::install_sdk_digests(), true);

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

TEST(SdkDigests, KnownAnswersOfEachPrimitive) {
  ASSERT_TRUE(installed && api::digest_provider_installed());
  EXPECT_EQ(hex(api::sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(hex(api::sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(hex(api::sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(api::sha256(std::string(1000000, 'a'))),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // RFC 4231, test case 2; then an empty key after a non-empty one.
  const std::string jefe = "Jefe";
  auto key = std::span(reinterpret_cast<const std::uint8_t*>(jefe.data()), jefe.size());
  EXPECT_EQ(hex(api::hmac_sha256(key, "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(hex(api::hmac_sha256({}, "")),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

}  // namespace
