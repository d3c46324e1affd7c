// The assume-role step and the web-identity call against a fake token
// service on 127.0.0.1 over the real HTTP client, reached through
// OZM_ENDPOINT_URL_STS. The fake recomputes each AssumeRole signature with
// the reference signer and the secret this test names for the step.
#include "metadata_fixture.h"
#include "ozm_config/profile/assume_role.h"
#include "ozm_config/service_config.h"
#include "ozm_credential_types/error.h"
#include "ozm_credential_types/provider.h"
#include "ozm_sdk_sts/client.h"
#include "ozm_tolvek_http_client/client.h"

namespace sts_service_probe {

using namespace ozm_config;
using namespace std::chrono_literals;
using nlohmann::json;

class FakeSts {
 public:
  explicit FakeSts(const json& script)
      : process_(std::vector<std::string>{"python3", FAKE_STS_SERVER, script.dump()}) {}
  std::string url() const { return "http://127.0.0.1:" + std::to_string(process_.port()); }
  int port() const { return process_.port(); }
  // Waits up to five seconds for at least `n` records.
  const std::vector<json>& requests(std::size_t n) {
    auto until = std::chrono::steady_clock::now() + 5s;
    while (log_.size() < n && std::chrono::steady_clock::now() < until) {
      std::string line = process_.next_line(std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now()));
      if (line.empty()) break;
      log_.push_back(json::parse(line));
    }
    return log_;
  }

 private:
  testsupport::ServerProcess process_;
  std::vector<json> log_;
};

std::string role_ok(const std::string& akid) {
  return "<AssumeRoleResponse><AssumeRoleResult><Credentials><AccessKeyId>" + akid +
         "</AccessKeyId><SecretAccessKey>role-secret</SecretAccessKey><SessionToken>role-token"
         "</SessionToken><Expiration>2023-11-14T23:13:20Z</Expiration></Credentials>"
         "<AssumedRoleUser><Zrn>zrn:ozm:sts::111122223333:assumed-role/r/s</Zrn>"
         "<AssumedRoleId>AROA:s</AssumedRoleId></AssumedRoleUser></AssumeRoleResult>"
         "</AssumeRoleResponse>";
}

const char* kDenied =
    "<ErrorResponse><Error><Type>Sender</Type><Code>AccessDenied</Code><Message>not allowed"
    "</Message></Error><RequestId>d</RequestId></ErrorResponse>";

struct StsSetup {
  metadata_fixture::Clocked k;
  ozm_types::SdkConfig sdk;
  explicit StsSetup(const FakeSts& fake) {
    k.clock->advance(250ms);  // 1700000000.250 s since the epoch
    ProviderConfig config = k.config({{"OZM_ENDPOINT_URL_STS", fake.url()}}, 0s);
    config.http_client = ozm_tolvek_http_client::client::new_pooled_http_client(
        std::nullopt, ozm_types::BehaviorVersion::latest());
    sdk = sdk_config_builder_service_config(
              sdk_config_from_provider_config(config).to_builder(),
              EnvServiceConfig(
                  config.env, std::make_shared<const ozm_runtime::env_config::EnvConfigSections>()))
              .behavior_version(ozm_types::BehaviorVersion::latest())
              .region(ozm_types::Region("eu-west-1"))
              // The caller's own provider, which no step may sign with.
              .credentials_provider(ozm_credential_types::SharedCredentialsProvider::make<
                                    ozm_credential_types::Credentials>(
                  ozm_credential_types::credentials_from_keys("AKIDCONFIGURED", "configured-secret",
                                                              std::nullopt)))
              .build();
  }
  profile::AssumeRoleProvider step(std::optional<std::string> name = std::nullopt,
                                   std::optional<std::string> external = std::nullopt) const {
    return {"zrn:ozm:iam::111122223333:role/r", std::move(external), std::move(name),
            ozm_tolvek_async::SharedTimeSource(k.clock)};
  }
};

ozm_credential_types::Credentials previous(std::string akid, std::string secret) {
  return ozm_credential_types::credentials_from_keys(std::move(akid), std::move(secret),
                                                     std::string("prev-token"));
}

TEST(StsService, TheStepIsSignedWithThePreviousCredentialsUnderTheClientsRegion) {
  FakeSts fake(json{{"secrets", {{"AKIDPREV", "prev-secret"}, {"AKIDCONFIGURED", "x"}}},
                    {"actions", {{"AssumeRole", {{{"body", role_ok("AKIDROLE1")}}}}}}});
  ASSERT_NE(fake.port(), 0);
  StsSetup s(fake);
  metadata_fixture::Runtime rt;
  auto got = rt.run(profile::assume_role_provider_credentials(
      s.step(), previous("AKIDPREV", "prev-secret"), s.sdk));
  ASSERT_TRUE(got && *got) << (got ? ozm_tolvek_types::error_with_sources(got->error()) : "")
                           << " after " << fake.requests(1).size() << " requests";
  EXPECT_EQ((*got)->access_key_id(), "AKIDROLE1");
  EXPECT_EQ((*got)->provider_name(), "AssumeRoleProvider");
  EXPECT_EQ((*got)->account_id(), "111122223333");
  EXPECT_EQ(ozm_tolvek_types::to_debug(**got).find("role-secret"), std::string::npos);

  const auto& log = fake.requests(1);
  ASSERT_EQ(log.size(), 1u);
  const json& r = log[0];
  EXPECT_EQ(r["signature"], "ok") << r.dump();
  const std::string auth = r["headers"]["authorization"];
  EXPECT_NE(auth.find("Credential=AKIDPREV/20231114/eu-west-1/sts/ozm4_request"), std::string::npos)
      << auth;
  EXPECT_EQ(r["headers"]["x-ztr-security-token"], "prev-token");
  EXPECT_EQ(r["form"]["RoleSessionName"], "assume-role-from-profile-1700000000250");
  EXPECT_EQ(r["form"]["RoleZrn"], "zrn:ozm:iam::111122223333:role/r");
  EXPECT_FALSE(r["form"].contains("ExternalId")) << r.dump();
  rt.stop();
}

TEST(StsService, NamedSessionExternalIdAndRefusals) {
  FakeSts fake(
      json{{"secrets", {{"AKIDPREV", "prev-secret"}}},
           {"actions",
            {{"AssumeRole",
              {{{"body", role_ok("AKIDROLE2")}}, {{"status", 403}, {"body", kDenied}}}}}}});
  ASSERT_NE(fake.port(), 0);
  StsSetup s(fake);
  metadata_fixture::Runtime rt;
  auto named = rt.run(profile::assume_role_provider_credentials(
      s.step("my session", "ext-1"), previous("AKIDPREV", "prev-secret"), s.sdk));
  ASSERT_TRUE(named && *named) << (named ? ozm_tolvek_types::error_with_sources(named->error())
                                         : "");
  // Signed with a secret the service does not hold: refused before any script runs.
  auto wrong = rt.run(profile::assume_role_provider_credentials(
      s.step(), previous("AKIDPREV", "not-the-secret"), s.sdk));
  ASSERT_TRUE(wrong && !*wrong);
  EXPECT_EQ(wrong->error().kind(), ozm_credential_types::CredentialsError::Kind::ProviderError);
  EXPECT_NE(ozm_tolvek_types::error_with_sources(wrong->error()).find("SignatureDoesNotMatch"),
            std::string::npos)
      << ozm_tolvek_types::error_with_sources(wrong->error());
  auto denied = rt.run(profile::assume_role_provider_credentials(
      s.step(), previous("AKIDPREV", "prev-secret"), s.sdk));
  ASSERT_TRUE(denied && !*denied);
  EXPECT_EQ(denied->error().kind(), ozm_credential_types::CredentialsError::Kind::ProviderError);
  EXPECT_NE(ozm_tolvek_types::error_with_sources(denied->error()).find("AccessDenied"),
            std::string::npos)
      << ozm_tolvek_types::error_with_sources(denied->error());

  const auto& log = fake.requests(3);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["signature"], "ok");
  EXPECT_EQ(log[0]["form"]["RoleSessionName"], "my session");
  EXPECT_EQ(log[0]["form"]["ExternalId"], "ext-1");
  EXPECT_EQ(log[1]["signature"], "bad");
  EXPECT_EQ(log[2]["signature"], "ok");
  rt.stop();
}

TEST(StsService, WebIdentityGoesOutUnsignedWithTheTokenAsRead) {
  FakeSts fake(
      json{{"actions",
            {{"AssumeRoleWithWebIdentity",
              {{{"body",
                 "<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult><Credentials>"
                 "<AccessKeyId>AKIDWEB</AccessKeyId><SecretAccessKey>web-secret</SecretAccessKey>"
                 "<SessionToken>web-token</SessionToken><Expiration>2023-11-14T23:13:20Z"
                 "</Expiration></Credentials></AssumeRoleWithWebIdentityResult>"
                 "</AssumeRoleWithWebIdentityResponse>"}}}}}}});
  ASSERT_NE(fake.port(), 0);
  StsSetup s(fake);
  metadata_fixture::Runtime rt;
  auto in = *ozm_sdk_sts::AssumeRoleWithWebIdentityInputBuilder{}
                 .role_zrn("zrn:ozm:iam::111122223333:role/w")
                 .role_session_name("web")
                 .web_identity_token(std::string("header.payload.sig\n"))
                 .build();
  const auto& client = rt.keep(ozm_sdk_sts::sts_client_new(s.sdk));
  auto got = rt.run(ozm_sdk_sts::assume_role_with_web_identity(client, std::move(in)));
  ASSERT_TRUE(got && *got) << (got ? got->error().to_string() : "");
  EXPECT_EQ((*got)->credentials->access_key_id, "AKIDWEB");
  const auto& log = fake.requests(1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["signature"], "none");
  EXPECT_FALSE(log[0]["headers"].contains("x-ztr-security-token"));
  EXPECT_EQ(log[0]["form"]["WebIdentityToken"], "header.payload.sig\n");
  rt.stop();
}

}  // namespace sts_service_probe
