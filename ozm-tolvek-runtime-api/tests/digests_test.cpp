/*
 * Checks that the free digest functions pass their bytes unchanged to whichever provider is
 * installed. The provider is process-wide state, so the case with none installed runs in a fresh
 * process, and installing a second provider redirects later calls.
 */
#include "ozm_tolvek_runtime_api/digests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace ozm_tolvek_runtime_api;

// Answers with the call's name in the first byte and the input's length in
// the second, and keeps what it was given.
class RecordingDigests final : public DigestProvider {
 public:
  explicit RecordingDigests(std::uint8_t tag) : tag_(tag) {}
  // Mutable because the digest methods are const but still have to record each call.
  mutable std::vector<std::string> calls;

  Sha1Digest sha1(std::span<const std::uint8_t> data) const override {
    calls.push_back("sha1:" + text(data));
    // The cast keeps the low eight bits of the length, so inputs must stay below 256 bytes for
    // this byte to equal their size.
    return {tag_, static_cast<std::uint8_t>(data.size())};
  }
  Sha256Digest sha256(std::span<const std::uint8_t> data) const override {
    calls.push_back("sha256:" + text(data));
    return {tag_, static_cast<std::uint8_t>(data.size())};
  }
  Sha256Digest hmac_sha256(std::span<const std::uint8_t> key,
                           std::span<const std::uint8_t> data) const override {
    calls.push_back("hmac:" + text(key) + "|" + text(data));
    return {tag_, static_cast<std::uint8_t>(data.size())};
  }

 private:
  // Copies by range rather than as a C string, so zero bytes are kept.
  static std::string text(std::span<const std::uint8_t> b) { return {b.begin(), b.end()}; }
  std::uint8_t tag_;
};

TEST(DigestsDeathTest, ADigestBeforeAnyProviderEndsTheProcessWithItsReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: nothing installed
  EXPECT_DEATH((void)sha256("x"), "no digest provider is installed");
}

TEST(Digests, EveryCallReachesTheInstalledProviderWithItsBytes) {
  // Static, because the provider stays installed by reference after this call and must outlive the
  // test.
  static const RecordingDigests first(1);
  install_digest_provider(first);
  ASSERT_TRUE(digest_provider_installed());

  const std::uint8_t raw[] = {'k', 'e', 'y'};
  EXPECT_EQ(sha1("abc")[1], 3);
  EXPECT_EQ(sha256(std::span<const std::uint8_t>(raw))[1], 3);
  // The explicit length 8 carries the zero byte and "nul" through; the recorded entry is 7 prefix
  // characters plus 8, hence 15 below.
  EXPECT_EQ(sha256(std::string_view("with\0nul", 8))[1], 8);
  EXPECT_EQ(hmac_sha256(raw, "data")[0], 1);
  EXPECT_EQ(first.calls,
            (std::vector<std::string>{"sha1:abc", "sha256:key", std::string("sha256:with\0nul", 15),
                                      "hmac:key|data"}));

  static const RecordingDigests second(2);
  install_digest_provider(second);
  EXPECT_EQ(sha1("")[0], 2);
  // Still four calls, so the replaced provider did not see the last one.
  EXPECT_EQ(first.calls.size(), 4u);
}

}  // namespace
