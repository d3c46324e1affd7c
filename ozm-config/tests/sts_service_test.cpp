// The assume-role step and the web-identity call against a fake token
// service on 127.0.0.1 over the real HTTP client, reached through
// OZM_ENDPOINT_URL_STS. The fake recomputes each AssumeRole signature with
// the reference signer and the secret this test names for the step.
#include <filesystem>
#include <fstream>
#include <thread>

#include "../../ozm-tolvek-runtime/tests/pools.h"

#include "metadata_fixture.h"
#include "ozm_config/profile/assume_role.h"
#include "ozm_config/service_config.h"
#include "ozm_config/web_identity_token.h"
#include "ozm_tolvek_async/race.h"
#include "ozm_credential_types/error.h"
#include "ozm_credential_types/provider.h"
#include "ozm_sdk_sts/client.h"
#include "ozm_tolvek_http_client/client.h"

namespace sts_service_probe {

using namespace ozm_config;
using namespace std::chrono_literals;
using nlohmann::json;

// Runs the fake service as a child process and collects its record of each request, which arrives
// as one line of JSON. The log grows over the life of the object, so `n` in requests() counts from
// the start of the process and not from the previous call.
class FakeSts {
 public:
  // The whole script travels as one command-line argument. Its "secrets" map access keys to
  // signing secrets and its "actions" map an action to a list of answers.
  explicit FakeSts(const json& script)
      : process_(std::vector<std::string>{"python3", FAKE_STS_SERVER, script.dump()}) {}
  std::string url() const { return "http://127.0.0.1:" + std::to_string(process_.port()); }
  int port() const { return process_.port(); }
  // Waits up to five seconds for at least `n` records.
  const std::vector<json>& requests(std::size_t n) {
    // One deadline covers all the records. Each read below gets only what is left of it, so
    // waiting for three records takes no longer than waiting for one.
    auto until = std::chrono::steady_clock::now() + 5s;
    while (log_.size() < n && std::chrono::steady_clock::now() < until) {
      std::string line = process_.next_line(std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now()));
      // An empty line means there is no more to read for now. The caller then gets a log shorter
      // than `n`, which is why the tests assert the size before they index into it.
      if (line.empty()) break;
      log_.push_back(json::parse(line));
    }
    return log_;
  }

 private:
  testsupport::ServerProcess process_;
  // requests() hands out a reference to this vector, and a later call may append to it, so
  // references to single records should not be held across calls.
  std::vector<json> log_;
};

// Only the access key varies, so that a test can tell which answer it got. The expiration is one
// hour after the manual clock's 1700000000, and the account number is the one the first test
// expects from account_id().
std::string role_ok(const std::string& akid) {
  return "<AssumeRoleResponse><AssumeRoleResult><Credentials><AccessKeyId>" + akid +
         "</AccessKeyId><SecretAccessKey>role-secret</SecretAccessKey><SessionToken>role-token"
         "</SessionToken><Expiration>2023-11-14T23:13:20Z</Expiration></Credentials>"
         "<AssumedRoleUser><Zrn>zrn:ozm:sts::111122223333:assumed-role/r/s</Zrn>"
         "<AssumedRoleId>AROA:s</AssumedRoleId></AssumedRoleUser></AssumeRoleResult>"
         "</AssumeRoleResponse>";
}

// Sent with status 403. The text in Code is what the test searches for in the error chain.
const char* kDenied =
    "<ErrorResponse><Error><Type>Sender</Type><Code>AccessDenied</Code><Message>not allowed"
    "</Message></Error><RequestId>d</RequestId></ErrorResponse>";

// An SDK configuration with a manual clock, the real HTTP client and the fake's address. The clock
// is shared with each step(), so session names made from the time can be predicted.
struct StsSetup {
  metadata_fixture::Clocked k;
  ozm_types::SdkConfig sdk;
  explicit StsSetup(const FakeSts& fake) {
    k.clock->advance(250ms);  // 1700000000.250 s since the epoch
    ProviderConfig config = k.config({{"OZM_ENDPOINT_URL_STS", fake.url()}}, 0s);
    config.http_client = ozm_tolvek_http_client::client::new_pooled_http_client(
        std::nullopt, ozm_types::BehaviorVersion::latest());
    // The endpoint variable reaches the STS client through this service configuration. The profile
    // sections are default-constructed, which leaves the environment as the source of the fake's
    // address.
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
  // Without a name the provider makes one from the clock, and without an external id the request
  // leaves that field out.
  profile::AssumeRoleProvider step(std::optional<std::string> name = std::nullopt,
                                   std::optional<std::string> external = std::nullopt) const {
    // The external id comes before the session name here, the reverse of this method's own
    // parameters. Both are optional strings, so swapping them would still compile.
    return {"zrn:ozm:iam::111122223333:role/r", std::move(external), std::move(name),
            ozm_tolvek_async::SharedTimeSource(k.clock)};
  }
};

// The credentials a step signs with, as if an earlier step in a chain had returned them. The
// session token is fixed, so a test can look for "prev-token" in the request.
ozm_credential_types::Credentials previous(std::string akid, std::string secret) {
  return ozm_credential_types::credentials_from_keys(std::move(akid), std::move(secret),
                                                     std::string("prev-token"));
}

// The secret listed for AKIDCONFIGURED is deliberately not the one StsSetup configures. A step
// that signed with the client's own provider would therefore fail the signature check as well as
// the credential check below.
TEST(StsService, TheStepIsSignedWithThePreviousCredentialsUnderTheClientsRegion) {
  FakeSts fake(json{{"secrets", {{"AKIDPREV", "prev-secret"}, {"AKIDCONFIGURED", "x"}}},
                    {"actions", {{"AssumeRole", {{{"body", role_ok("AKIDROLE1")}}}}}}});
  ASSERT_NE(fake.port(), 0);
  // Before the client: its pooled sockets must go before the loop they run on.
  metadata_fixture::Runtime rt;
  StsSetup s(fake);
  // The result has two layers: the outer one belongs to the run and the inner one to the step.
  // Both are checked before the credentials are touched.
  auto got = rt.run(profile::assume_role_provider_credentials(
      s.step(), previous("AKIDPREV", "prev-secret"), s.sdk));
  ASSERT_TRUE(got && *got) << (got ? ozm_tolvek_types::error_with_sources(got->error()) : "")
                           << " after " << fake.requests(1).size() << " requests";
  EXPECT_EQ((*got)->access_key_id(), "AKIDROLE1");
  EXPECT_EQ((*got)->provider_name(), "AssumeRoleProvider");
  EXPECT_EQ((*got)->account_id(), "111122223333");
  // The secret from the answer must not appear in the debug text of the credentials.
  EXPECT_EQ(ozm_tolvek_types::to_debug(**got).find("role-secret"), std::string::npos);

  const auto& log = fake.requests(1);
  ASSERT_EQ(log.size(), 1u);
  const json& r = log[0];
  EXPECT_EQ(r["signature"], "ok") << r.dump();
  // The scope is predictable because the signing date follows the manual clock, where 1700000000
  // falls on 2023-11-14 in UTC. The region comes from the SDK configuration, since the step names
  // none.
  const std::string auth = r["headers"]["authorization"];
  EXPECT_NE(auth.find("Credential=AKIDPREV/20231114/eu-west-1/sts/ozm4_request"), std::string::npos)
      << auth;
  EXPECT_EQ(r["headers"]["x-ztr-security-token"], "prev-token");
  // The default name ends in milliseconds since the epoch: 1700000000.250 s becomes 1700000000250.
  // The 250 ms added in StsSetup would be lost if the name were built from whole seconds.
  EXPECT_EQ(r["form"]["RoleSessionName"], "assume-role-from-profile-1700000000250");
  EXPECT_EQ(r["form"]["RoleZrn"], "zrn:ozm:iam::111122223333:role/r");
  // An unset external id must be missing from the form, not sent as an empty value.
  EXPECT_FALSE(r["form"].contains("ExternalId")) << r.dump();
  rt.stop();
}

// Three calls share a script of two answers. The first call takes the success, the second is
// turned away for its signature and uses up no answer, and the third takes the 403. Reordering the
// calls changes which answer each one gets.
TEST(StsService, NamedSessionExternalIdAndRefusals) {
  FakeSts fake(
      json{{"secrets", {{"AKIDPREV", "prev-secret"}}},
           {"actions",
            {{"AssumeRole",
              {{{"body", role_ok("AKIDROLE2")}}, {{"status", 403}, {"body", kDenied}}}}}}});
  ASSERT_NE(fake.port(), 0);
  // Before the client: its pooled sockets must go before the loop they run on.
  metadata_fixture::Runtime rt;
  StsSetup s(fake);
  // The space in the session name also exercises the form encoding, since the fake records the
  // decoded value.
  auto named = rt.run(profile::assume_role_provider_credentials(
      s.step("my session", "ext-1"), previous("AKIDPREV", "prev-secret"), s.sdk));
  ASSERT_TRUE(named && *named) << (named ? ozm_tolvek_types::error_with_sources(named->error())
                                         : "");
  // Signed with a secret the service does not hold: refused before any script runs.
  auto wrong = rt.run(profile::assume_role_provider_credentials(
      s.step(), previous("AKIDPREV", "not-the-secret"), s.sdk));
  ASSERT_TRUE(wrong && !*wrong);
  // A bad signature and a denied role both arrive as ProviderError. The service's own code is
  // found only by walking the error's sources, hence error_with_sources below.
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
  // A good signature in third place also shows that the badly signed request was not sent a second
  // time, as a repeat would have landed here.
  EXPECT_EQ(log[2]["signature"], "ok");
  rt.stop();
}

// Calls the STS client directly, without the token provider. The configuration still holds
// credentials, so a signature of "none" shows that this operation leaves them unused. The script
// lists no secrets because there is nothing to verify.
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
  // Before the client: its pooled sockets must go before the loop they run on.
  metadata_fixture::Runtime rt;
  StsSetup s(fake);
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
  // The trailing line feed must survive: the token is sent byte for byte and not trimmed.
  EXPECT_EQ(log[0]["form"]["WebIdentityToken"], "header.payload.sig\n");
  rt.stop();
}

using ozm_credential_types::CredentialsError;

// The token file is looked at first, then the role, then the session name. Without a token file
// the result is NotLoaded even when a role is set, as the second row shows. With a token file but
// no role it is InvalidConfiguration.
TEST(WebIdentityEnv, SettingsAreCheckedInOrder) {
  metadata_fixture::Clocked k;
  k.clock->advance(250ms);
  ozm_tolvek_async::SharedTimeSource clock(k.clock);
  struct Case {
    std::map<std::string, std::string> env;
    // Empty for a row that should succeed, which also changes what `text` is compared with.
    std::optional<CredentialsError::Kind> kind;
    std::string text;  // the error's source, or the session name
  };
  const Case cases[] = {
      {{}, CredentialsError::Kind::NotLoaded, "$OZM_WEB_IDENTITY_TOKEN_FILE was not set"},
      {{{"OZM_ROLE_ZRN", "zrn:r"}},
       CredentialsError::Kind::NotLoaded,
       "$OZM_WEB_IDENTITY_TOKEN_FILE was not set"},
      {{{"OZM_WEB_IDENTITY_TOKEN_FILE", "/t"}},
       CredentialsError::Kind::InvalidConfiguration,
       "OZM_ROLE_ZRN environment variable must be set"},
      {{{"OZM_WEB_IDENTITY_TOKEN_FILE", "/t"}, {"OZM_ROLE_ZRN", "zrn:r"}},
       std::nullopt,
       "web-identity-token-1700000000250"},
      {{{"OZM_WEB_IDENTITY_TOKEN_FILE", "/t"},
        {"OZM_ROLE_ZRN", "zrn:r"},
        {"OZM_ROLE_SESSION_NAME", "mine"}},
       std::nullopt,
       "mine"},
  };
  for (const auto& c : cases) {
    // The function receives only an environment and a clock, so "/t" need not exist. It is carried
    // through as text and opened later by a load.
    auto got = web_identity_static_config_from_env(ozm_types::Env::fake(c.env), clock);
    if (c.kind) {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().kind(), *c.kind) << c.text;
      // The wording sits in the error's source, so the source must be there before it is
      // dereferenced.
      ASSERT_NE(got.error().source(), nullptr);
      EXPECT_EQ(got.error().source()->to_string(), c.text);
    } else {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(got->web_identity_token_file, "/t");
      EXPECT_EQ(got->role_zrn, "zrn:r");
      EXPECT_EQ(got->session_name, c.text);
    }
  }
}

// A temporary directory of token files that is deleted with the object. The paths write() returns
// are good only while it lives.
struct TokenDir {
  TokenDir() {
    // mkdtemp replaces the X characters in place, so it needs a writable array and not a string
    // literal.
    char tmpl[] = "/tmp/web-identity-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~TokenDir() { std::filesystem::remove_all(dir); }
  std::string write(const std::string& name, const std::string& bytes) const {
    std::string path = dir + "/" + name;
    // Binary mode keeps bytes such as 0xff and line feeds as given. The temporary stream closes at
    // the end of the statement, so the file is complete before its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string dir;
};

const char* kWebOk =
    "<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult><Credentials>"
    "<AccessKeyId>AKIDWEB</AccessKeyId><SecretAccessKey>web-secret</SecretAccessKey>"
    "<SessionToken>web-token</SessionToken><Expiration>2023-11-14T23:13:20Z</Expiration>"
    "</Credentials><AssumedRoleUser><Zrn>zrn:ozm:sts::444455556666:assumed-role/w/s</Zrn>"
    "<AssumedRoleId>AROA:s</AssumedRoleId></AssumedRoleUser>"
    "</AssumeRoleWithWebIdentityResult></AssumeRoleWithWebIdentityResponse>";

// Loads twice from one provider, then once each with an empty, a malformed and a missing file. The
// script holds a single answer, which the fake gives again for each of the three requests that get
// through.
TEST(WebIdentityProvider, EachLoadReadsTheFileAndSendsItsBytesUnsigned) {
  FakeSts fake(json{{"actions", {{"AssumeRoleWithWebIdentity", {{{"body", kWebOk}}}}}}});
  ASSERT_NE(fake.port(), 0);
  TokenDir files;
  const std::string token = files.write("token", "header.payload.sig\n");
  const std::string empty = files.write("empty", "");
  const std::string bad = files.write("bad", "ab\xff\xfe");
  metadata_fixture::Clocked k;
  k.clock->advance(250ms);
  // Builds a provider that differs from the others only in its token path. No session name is set,
  // so each load has to make its own.
  auto provider_for = [&](const std::string& path) {
    ProviderConfig config = k.config({{"OZM_ENDPOINT_URL_STS", fake.url()},
                                      {"OZM_WEB_IDENTITY_TOKEN_FILE", path},
                                      {"OZM_ROLE_ZRN", "zrn:ozm:iam::444455556666:role/w"}},
                                     0s);
    // The token files are on disk, so the configuration needs the real file system.
    config.fs = ozm_types::Fs::real();
    config = provider_config_with_region(std::move(config), ozm_types::Region("eu-west-1"));
    config.http_client = ozm_tolvek_http_client::client::new_pooled_http_client(
        std::nullopt, ozm_types::BehaviorVersion::latest());
    WebIdentityTokenProviderBuilder b;
    b.configure(config);
    return std::move(b).build();
  };
  metadata_fixture::Runtime rt;
  const auto& p = rt.keep(provider_for(token));
  auto first = rt.run(std::move(p.provide_credentials()).future());
  ASSERT_TRUE(first && *first) << (first ? ozm_tolvek_types::error_with_sources(first->error())
                                         : "");
  EXPECT_EQ((*first)->provider_name(), "WebIdentityToken");
  EXPECT_EQ((*first)->account_id(), "444455556666");
  const auto* marks = (*first)->property<ozm_credential_types::CredentialFeatures>();
  ASSERT_NE(marks, nullptr);
  // The whole set is compared, so an extra mark would fail the test as a missing one would.
  EXPECT_EQ(*marks, ozm_credential_types::CredentialFeatures{
                        ozm_credential_types::CredentialFeature::CredentialsProfileStsWebIdToken});
  // Moves the default session name from ...250 to ...253. The second load uses the same provider,
  // so a name fixed when the provider was built would show up as a repeat.
  k.clock->advance(3ms);
  auto second = rt.run(std::move(p.provide_credentials()).future());
  ASSERT_TRUE(second && *second);

  const auto& ep = rt.keep(provider_for(empty));
  // An empty file is not an error on this side. The load sends an empty token and leaves the
  // verdict to the service.
  auto sent_empty = rt.run(std::move(ep.provide_credentials()).future());
  ASSERT_TRUE(sent_empty && *sent_empty);

  const auto& bp = rt.keep(provider_for(bad));
  // The bytes are checked as UTF-8 before a request is built. This failure is Unhandled, while the
  // missing file below gives ProviderError.
  auto refused = rt.run(std::move(bp.provide_credentials()).future());
  ASSERT_TRUE(refused && !*refused);
  EXPECT_EQ(refused->error().kind(), CredentialsError::Kind::Unhandled);
  EXPECT_EQ(refused->error().source()->to_string(), "WebIdentityToken was not valid UTF-8");

  const auto& missing = rt.keep(provider_for(files.dir + "/none"));
  auto gone = rt.run(std::move(missing.provide_credentials()).future());
  ASSERT_TRUE(gone && !*gone);
  EXPECT_EQ(gone->error().kind(), CredentialsError::Kind::ProviderError);

  // Three requests reached the service; the bad and the missing file sent nothing.
  const auto& log = fake.requests(4);
  // Asking for a fourth record makes the wait run on after the third, so a request wrongly sent
  // for the bad or missing file has time to appear.
  ASSERT_EQ(log.size(), 3u);
  for (const auto& r : log) {
    EXPECT_EQ(r["signature"], "none");
    EXPECT_EQ(r["form"]["RoleZrn"], "zrn:ozm:iam::444455556666:role/w");
  }
  EXPECT_EQ(log[0]["form"]["WebIdentityToken"], "header.payload.sig\n");
  EXPECT_EQ(log[0]["form"]["RoleSessionName"], "web-identity-token-1700000000250");
  EXPECT_EQ(log[1]["form"]["RoleSessionName"], "web-identity-token-1700000000253");
  EXPECT_EQ(log[2]["form"]["WebIdentityToken"], "");
  EXPECT_EQ(ozm_tolvek_types::to_debug(p).find("header.payload"), std::string::npos);
  rt.stop();
}

// Counts its reads and notes the thread of the last one.
class WatchedFs final : public ozm_types::FsSource {
 public:
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("WatchedFs"); }
  ozm_tolvek_async::Future<ozm_types::FsRead> read_to_end(std::string) const override {
    // The read may run on a different thread from the one asking for the counts. Nothing suspends
    // while the lock is held, so it is released on the thread that took it.
    std::lock_guard lock(mu_);
    ++reads_;
    reader_ = std::this_thread::get_id();
    // Not valid UTF-8, so a load that gets these bytes ends in an error and needs no token
    // service.
    co_return std::string("ab\xff");
  }
  int reads() const {
    std::lock_guard lock(mu_);
    return reads_;
  }
  std::thread::id reader() const {
    std::lock_guard lock(mu_);
    return reader_;
  }

 private:
  // Mutable, like the two fields it guards, because read_to_end() is const.
  mutable std::mutex mu_;
  mutable int reads_ = 0;
  // Matches no running thread until the first read.
  mutable std::thread::id reader_;
};

// A provider whose token file reads are held in a pool until the test runs them.
struct HeldRead {
  std::shared_ptr<const test_pools::HeldPool> pool = std::make_shared<const test_pools::HeldPool>();
  std::shared_ptr<const WatchedFs> watched = std::make_shared<const WatchedFs>();
  metadata_fixture::Clocked k;
  // The settings are passed in directly, so the environment can stay empty. The path "/token" need
  // not exist, since WatchedFs answers for any path.
  WebIdentityTokenCredentialsProvider provider() {
    ProviderConfig config = k.config({}, 0s);
    config.fs = ozm_types::Fs::custom(watched);
    config = provider_config_with_region(std::move(config), ozm_types::Region("eu-west-1"));
    WebIdentityTokenProviderBuilder b;
    b.configure(config)
        .static_configuration({"/token", "zrn:ozm:iam::444455556666:role/w", "s"})
        .blocking_pool(pool);
    return std::move(b).build();
  }
};

// The load runs on a second thread because rt.run() blocks until it ends, and it cannot end until
// this thread runs the held job.
TEST(WebIdentityProvider, TheTokenFileIsReadOnThePoolForBlockingWork) {
  HeldRead held;
  metadata_fixture::Runtime rt;
  const auto& p = rt.keep(held.provider());
  const auto& pool = held.pool;
  const auto& watched = held.watched;
  // From the outside in: whether the thread stored anything, whether the run finished, and the
  // load's own result. It is read only after join(), so it needs no lock.
  std::optional<std::optional<ozm_credential_types::CredentialsResult>> got;
  std::thread load([&] { got = rt.run(std::move(p.provide_credentials()).future()); });

  // The load waits for its job; nothing is read on the runtime meanwhile.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (pool->submitted() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  // These checks are EXPECT and not ASSERT on purpose. Returning early would destroy a thread that
  // is still joinable, which ends the process.
  EXPECT_EQ(pool->submitted(), 1u);
  // One job submitted and no read yet shows that the load handed the work over and did not read
  // the file itself.
  EXPECT_EQ(watched->reads(), 0);
  EXPECT_EQ(pool->run_all(), 1u);
  load.join();
  EXPECT_EQ(watched->reads(), 1);
  // run_all() ran the job on this thread, so the read must carry this thread's id and not that of
  // the loading thread.
  EXPECT_EQ(watched->reader(), std::this_thread::get_id());
  ASSERT_TRUE(got && *got && !**got);
  EXPECT_EQ((**got).error().kind(), CredentialsError::Kind::Unhandled);
  EXPECT_EQ((**got).error().source()->to_string(), "WebIdentityToken was not valid UTF-8");
}

TEST(WebIdentityProvider, AnAbandonedReadEndsTheLoadAndItsJobFinishesAlone) {
  HeldRead held;
  metadata_fixture::Runtime rt;
  const auto& p = rt.keep(held.provider());
  const auto& pool = held.pool;
  const auto& watched = held.watched;
  // The held job cannot finish by itself, so the sleep wins after 50 ms and the race drops the
  // load. The sleep runs in real time and does not depend on the fixture's manual clock.
  auto limited = ozm_tolvek_async::race(std::move(p.provide_credentials()).future(),
                                        ozm_tolvek_async::default_async_sleep().sleep(50ms));
  auto r = rt.run(std::move(limited));
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r) << "the held read should have been cut short";
  EXPECT_EQ(watched->reads(), 0);
  // The job outlives its load.
  EXPECT_EQ(pool->run_all(), 1u);
  // The job runs after its load is gone, so whatever it uses must be owned by the job or shared
  // with it and must not refer to the load's state.
  EXPECT_EQ(watched->reads(), 1);
}

}  // namespace sts_service_probe
