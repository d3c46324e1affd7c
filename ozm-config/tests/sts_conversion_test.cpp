// The token service's answer as SDK credentials, and default session names.
#include "ozm_config/sts.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

ozm_sdk_sts::Credentials creds() {
  ozm_sdk_sts::Credentials c;
  c.access_key_id = "AKID";
  c.secret_access_key = ozm_credential_types::Secret("SECRET");
  c.session_token = ozm_credential_types::Secret("TOKEN");
  // Seconds, then nanoseconds: 250000000 ns is the 250 ms expected in the expiry below.
  c.expiration = {1700000000, 250000000};
  return c;
}

TEST(StsConversion, AccountIdFromTheAssumedRoleUser) {
  // The account is the fifth component. Splitting stops after five colons, so colons in the
  // resource do no harm: "r:with:colons" still gives 111122223333. "zrn:ozm:sts:::" has five
  // colons, hence six components with an empty account, while "zrn:ozm:sts::111122223333" has four
  // colons and is refused.
  struct Case {
    std::optional<std::string> zrn;
    // An empty string and nullopt differ: the first is a user whose account component is empty,
    // the second no user at all or a failed conversion.
    std::optional<std::string> account;  // nullopt: no account id
    std::string error;                   // "" when it converts
  } cases[] = {
      {"zrn:ozm:sts::111122223333:assumed-role/r/s", "111122223333", ""},
      {"zrn:ozm:sts::111122223333:assumed-role/r:with:colons", "111122223333", ""},
      {"zrn:ozm:sts:::assumed-role/r/s", "", ""},
      {"zrn:ozm:sts:::", "", ""},
      {"zrn:ozm:sts::111122223333", std::nullopt, "ZRN must have 6 components delimited by `:`"},
      {"no-colons", std::nullopt, "ZRN must have 6 components delimited by `:`"},
      {"", std::nullopt, "ZRN must have 6 components delimited by `:`"},
      {std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    std::optional<ozm_sdk_sts::AssumedRoleUser> user;
    if (c.zrn) user = ozm_sdk_sts::AssumedRoleUser{"AROA:s", *c.zrn};
    auto r = ozm_config::sts_credentials_into_credentials(creds(), std::move(user),
                                                          "AssumeRoleProvider");
    if (!c.error.empty()) {
      // Dereferencing is valid because each row that expects an error also sets a zrn; a new row
      // must keep to that.
      ASSERT_FALSE(r) << *c.zrn;
      EXPECT_EQ(r.error().kind(), ozm_credential_types::CredentialsError::Kind::Unhandled);
      // The kind is the general one; the precise reason is found in the error's source.
      EXPECT_EQ(r.error().source()->to_string(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << c.zrn.value_or("<none>");
    EXPECT_EQ(r->account_id(), c.account);
    EXPECT_EQ(r->access_key_id(), "AKID");
    EXPECT_EQ(r->secret_access_key(), "SECRET");
    EXPECT_EQ(r->session_token(), "TOKEN");
    EXPECT_EQ(r->expiry(), std::chrono::system_clock::time_point(1700000000s + 250ms));
    EXPECT_EQ(r->provider_name(), "AssumeRoleProvider");
    EXPECT_EQ(r->property_count(), 0u);
  }
}

TEST(StsConversion, WithoutCredentials) {
  // The user's zrn has its six components, so the missing credentials alone cause the failure.
  auto r = ozm_config::sts_credentials_into_credentials(
      std::nullopt, ozm_sdk_sts::AssumedRoleUser{"id", "zrn:ozm:sts::1:r"}, "WebIdentityToken");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ozm_credential_types::CredentialsError::Kind::Unhandled);
  EXPECT_EQ(r.error().source()->to_string(), "STS credentials must be defined");
}

TEST(StsSessionName, MillisecondsSinceTheEpoch) {
  using T = std::chrono::system_clock::time_point;
  // Fractions of a millisecond are cut, not rounded: 250999999 ns gives 250 and 999999 ns gives 0.
  // A time before the epoch gives 0 instead of a negative number.
  struct Case {
    T at;
    std::string name;
  } cases[] = {
      {T(1700000000s + 250ms), "assume-role-from-profile-1700000000250"},
      {T(1700000000s + 250999999ns), "assume-role-from-profile-1700000000250"},
      {T(0s), "assume-role-from-profile-0"},
      {T(999999ns), "assume-role-from-profile-0"},
      {T(-5s), "assume-role-from-profile-0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ozm_config::sts_default_session_name("assume-role-from-profile", c.at), c.name);
  EXPECT_EQ(ozm_config::sts_default_session_name("web-identity-token", T(1s)),
            "web-identity-token-1000");
}

}  // namespace
