#include <gtest/gtest.h>

#include "ozm_lc/cpu.h"
#include "ozm_lc/crypto.h"
#include "ozm_lc/self_check.h"

namespace ozm_lc::crypto_test {
namespace {

TEST(CryptoTest, IdentityTexts) {
  struct Case {
    int kind;
    const char *text;
  } cases[] = {{0, "OZM-LC 1.59.0"}, {1, "compiler: n/a"},   {2, "built on: n/a"},
               {3, "platform: n/a"}, {4, "OPENSSLDIR: n/a"}, {5, "not available"},
               {-1, "not available"}};
  for (const auto &c : cases) {
    EXPECT_STREQ(crypto_version_text(c.kind), c.text) << c.kind;
    EXPECT_STREQ(crypto_version_text_alias(c.kind), c.text) << c.kind;
  }
  EXPECT_EQ(crypto_version_number(), 0x1010107FUL);
  EXPECT_EQ(crypto_version_number_alias(), 0x1010107FUL);
  EXPECT_EQ(crypto_api_level(), 35);
  EXPECT_EQ(crypto_init_noop_true(), 1);
  EXPECT_EQ(crypto_is_fips_build(), 0);
  EXPECT_EQ(crypto_init_library() + crypto_load_strings() + crypto_add_all_algorithms() +
                crypto_config_noop(),
            4);
}

TEST(CryptoTest, CapabilitiesAreDetectedBeforeMain) {
  // Word 0 bit 28 is forced on by detection, so a zero record means the
  // start-up entry never ran.
  EXPECT_NE(cpu_capabilities()[0] & (1u << 28), 0u);
  EXPECT_EQ(fips_indicator_query_zero(), 0);
}

}  // namespace
}  // namespace ozm_lc::crypto_test

// No approved-only mode: the queries answer 0, and only asking for the mode
// already in force succeeds.
TEST(OzmLcModuleStatus, ConstantAnswers) {
  EXPECT_EQ(ozm_lc::fips_mode_query(), 0);
  EXPECT_EQ(ozm_lc::fips_flag_query_a(), 0);
  EXPECT_EQ(ozm_lc::fips_flag_query_b(), 0);
  struct {
    int mode, want;
  } sets[] = {{0, 1}, {1, 0}, {2, 0}, {-1, 0}};
  for (const auto &c : sets) EXPECT_EQ(ozm_lc::fips_mode_set(c.mode), c.want) << c.mode;
  EXPECT_EQ(ozm_lc::fips_mode_query(), 0);
  EXPECT_STREQ(ozm_lc::crypto_version_string(), "OZM-LC 1.59.0");
  for (const char *name : {"EC_PWCT", "RSA_PWCT", "anything"})
    EXPECT_EQ(ozm_lc::selftest_break_requested(name), 0) << name;
}
