#include "ozm_credential_types/credentials.h"

#include <gtest/gtest.h>

using namespace ozm_credential_types;
using namespace std::chrono;

namespace {
Credentials make(std::optional<Instant> expiry, std::optional<std::string> account = std::nullopt) {
  return credentials_new(Secret(std::string_view("AKID")), Secret(std::string_view("S3CR3T-value")),
                         Secret(std::string_view("T0KEN-value")), expiry, "Static",
                         std::move(account));
}
}  // namespace

TEST(Credentials, FromKeysIsStaticAndNeverExpires) {
  std::string akid = "AKID", secret = "SECRET";
  std::optional<std::string> token = std::string("TOKEN");
  auto c = credentials_from_keys(std::move(akid), std::move(secret), std::move(token));
  EXPECT_EQ(c.access_key_id(), "AKID");
  EXPECT_EQ(c.secret_access_key(), "SECRET");
  EXPECT_EQ(c.session_token(), "TOKEN");
  EXPECT_EQ(c.provider_name(), "Static");
  EXPECT_FALSE(c.expiry());
  EXPECT_FALSE(c.account_id());
  EXPECT_TRUE(akid.empty());
  EXPECT_TRUE(secret.empty());
  EXPECT_FALSE(token);
}

TEST(Credentials, CopiesShareTheRecord) {
  auto a = make(std::nullopt);
  auto b = a;
  EXPECT_EQ(a.secret_access_key().data(), b.secret_access_key().data());
}

struct DebugCase {
  std::optional<Instant> expiry;
  std::optional<std::string> account;
  std::string expected;
};

TEST(Credentials, DebugFormHidesTheSecretAndToken) {
  const Instant whole = sys_days{year{2024} / 1 / 2} + hours{3} + minutes{4} + seconds{5};
  const DebugCase cases[] = {
      {std::nullopt, std::nullopt,
       "Credentials { provider_name: \"Static\", access_key_id: \"AKID\", secret_access_key: \"** "
       "redacted **\", "
       "expires_after: \"never\" }"},
      {whole + milliseconds{1900}, std::string("123456789012"),
       "Credentials { provider_name: \"Static\", access_key_id: \"AKID\", secret_access_key: \"** "
       "redacted **\", "
       "expires_after: \"2024-01-02T03:04:06Z\", account_id: \"123456789012\" }"},
      {Instant{} - seconds{5}, std::nullopt,
       "Credentials { provider_name: \"Static\", access_key_id: \"AKID\", secret_access_key: \"** "
       "redacted **\", "
       "expires_after: SystemTime { tv_sec: -5, tv_nsec: 0 } }"},
  };
  for (const auto& c : cases) {
    auto text = debug_string(make(c.expiry, c.account));
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(text.find("S3CR3T"), std::string::npos);
    EXPECT_EQ(text.find("T0KEN"), std::string::npos);
  }
}

TEST(Credentials, IdentityCarriesDataExpiryAndAccount) {
  const Instant exp = sys_days{year{2030} / 1 / 1};
  auto id = identity_from_credentials(make(exp, "42"));
  ASSERT_NE(id.data<Credentials>(), nullptr);
  EXPECT_EQ(id.data<Credentials>()->access_key_id(), "AKID");
  EXPECT_EQ(id.data<int>(), nullptr);
  EXPECT_EQ(id.expiration(), exp);
  ASSERT_NE(id.property<ozm_tolvek_runtime_api::AccountId>(), nullptr);
  EXPECT_EQ(id.property<ozm_tolvek_runtime_api::AccountId>()->inner, "42");
  auto text = debug_string(id);
  EXPECT_NE(text.find("** redacted **"), std::string::npos);
  EXPECT_EQ(text.find("S3CR3T"), std::string::npos);
  EXPECT_NE(text.find("property_0: TypeErasedBox[!Clone]:AccountId { inner: \"42\" }"),
            std::string::npos);

  auto plain = identity_from_credentials(make(std::nullopt));
  EXPECT_EQ(plain.property_count(), 0u);
  EXPECT_FALSE(plain.expiration());
}
