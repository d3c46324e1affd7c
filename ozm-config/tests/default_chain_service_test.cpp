// The default credentials chain in-process over real files in a temporary
// home, against fake token, single-sign-on and metadata services on
// 127.0.0.1 reached through the endpoint variables. The metadata endpoint
// is always pinned: to a fake, or to the closed port 9.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "metadata_fixture.h"
#include "ozm_config/default_provider/credentials.h"
#include "ozm_tolvek_http_client/client.h"
#include "ozm_tolvek_types/testing/recording_sink.h"

namespace default_chain_probe {

using namespace ozm_config;
using namespace ozm_config::default_provider::credentials;
using namespace std::chrono_literals;
using metadata_fixture::patient_client;
using nlohmann::json;
using ozm_credential_types::CredentialsResult;
using ozm_tolvek_types::test_support::RecordingSink;
using K = ozm_credential_types::CredentialsError::Kind;

// Runs a fake service script as a child process and reads its requests back as one JSON record per
// line. The script to play goes in as a single JSON argument. Records pile up in log_ across
// calls, so an index keeps naming the same request and counts run from the start of the process,
// not from the last call.
class Logged {
 public:
  Logged(const char* script_path, const json& script)
      : process_(std::vector<std::string>{"python3", script_path, script.dump()}) {}
  std::string url() const { return "http://127.0.0.1:" + std::to_string(process_.port()); }
  // The tests compare this with 0 before they use url(), which would otherwise name port 0.
  int port() const { return process_.port(); }
  // Waits up to five seconds for at least `n` records; then takes what else came.
  const std::vector<json>& requests(std::size_t n) {
    // One deadline for the whole call: five slow lines share the five seconds rather than getting
    // five each.
    auto until = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      // Once n records are in, each further line gets a fresh 200 ms, so a surplus request still
      // lands in the log and breaks an exact size check. Before that, the wait is whatever remains
      // until the deadline.
      auto left = log_.size() >= n ? 200ms
                                   : std::chrono::duration_cast<std::chrono::milliseconds>(
                                         until - std::chrono::steady_clock::now());
      // Reached only by the deadline branch. The cast drops fractions of a millisecond, so a
      // remainder under 1 ms also counts as time up.
      if (left <= 0ms) break;
      std::string line = process_.next_line(left);
      // No line ends the call even when fewer than n records came. The result can therefore be
      // short, and tests must assert its size before indexing.
      if (line.empty()) break;
      log_.push_back(json::parse(line));
    }
    // A reference to the member: a later call may append to what the caller holds.
    return log_;
  }

 private:
  testsupport::ServerProcess process_;
  std::vector<json> log_;
};

// The session token is derived from the key id, so role_ok("AKID1", ...) hands out "token-AKID1",
// which a test can look for in the next signed request. The arguments go into the XML unescaped
// and must not contain markup characters.
std::string role_ok(const std::string& akid, const std::string& secret) {
  return "<AssumeRoleResponse><AssumeRoleResult><Credentials><AccessKeyId>" + akid +
         "</AccessKeyId><SecretAccessKey>" + secret + "</SecretAccessKey><SessionToken>token-" +
         akid +
         "</SessionToken><Expiration>2030-01-01T00:00:00Z</Expiration></Credentials>"
         "<AssumedRoleUser><Zrn>zrn:ozm:sts::111122223333:assumed-role/r/s</Zrn>"
         "<AssumedRoleId>AROA:s</AssumedRoleId></AssumedRoleUser></AssumeRoleResult>"
         "</AssumeRoleResponse>";
}

// Sent with status 403; the test looks for its Code, AccessDenied, in the error text.
const char* kDenied =
    "<ErrorResponse><Error><Type>Sender</Type><Code>AccessDenied</Code><Message>not allowed"
    "</Message></Error><RequestId>d</RequestId></ErrorResponse>";

// A GET of this path answers with a role name, and the same path with that name appended answers
// with the credentials. The trailing slash is needed for the joining.
const std::string kRoles = "/latest/meta-data/iam/security-credentials/";

// The secret is fixed, so a token service script that checks signatures made with these keys must
// list "metadata-secret" for the same key id. The document also serves as a container endpoint's
// answer.
std::string metadata_doc(const std::string& akid) {
  return R"({"Code":"Success","AccessKeyId":")" + akid +
         R"(","SecretAccessKey":"metadata-secret","Token":"metadata-token",)"
         R"("Expiration":"2030-01-02T03:04:05Z"})";
}

using metadata_fixture::sha1sum;

// A home with the profile files, the metadata fake (or the closed port)
// and the chain built over them.
struct World : metadata_fixture::Clocked {
  explicit World(json metadata_script = json()) : metadata(metadata_script) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/default-chain-XXXXXX";
    home = mkdtemp(tmpl);
    std::filesystem::create_directories(home + "/.ozm");
  }
  ~World() {
    // The loop stops first, so no load still under way can look for files in a home that is being
    // deleted.
    rt.stop();
    std::filesystem::remove_all(home);
  }
  // Replaces a file that is already there. The stream is a temporary, closed at the end of the
  // statement, so the text is on disk before a provider reads it.
  void write(const std::string& rel, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(home + "/" + rel).parent_path());
    std::ofstream(home + "/" + rel) << text;
  }

  ProviderConfig config(std::map<std::string, std::string> env) {
    // emplace leaves an existing key alone, so a value the test passes wins over these three
    // defaults.
    env.emplace("HOME", home);
    env.emplace("OZM_REGION", "eu-west-1");
    env.emplace("OZM_QDN_METADATA_SERVICE_ENDPOINT", metadata.url());
    // Qualified because this method hides the base class's method of the same name.
    ProviderConfig c = Clocked::config(std::move(env), 0s);
    c.fs = ozm_types::Fs::real();
    // A client of this world's own: pooled sockets must not outlive its loop.
    c.http_client = ozm_tolvek_http_client::client::new_pooled_http_client(
        std::nullopt, ozm_types::BehaviorVersion::latest());
    return c;
  }
  // Builds the chain the way a caller would, then swaps in metadata clients made from the same
  // configuration. The returned reference is to an object kept by rt, so it must not be used after
  // the World is gone.
  const DefaultCredentialsChain& chain(std::map<std::string, std::string> env,
                                       std::optional<std::string> profile = std::nullopt) {
    ProviderConfig c = config(std::move(env));
    auto b = default_chain_builder_provider_config(new_default_chain_builder(), c);
    if (profile) b = default_chain_builder_profile_name(std::move(b), *profile);
    // Metadata is asked in two places, for credentials and for the region, and each has its own
    // client to replace.
    b->zoqs->imds_client(patient_client(c));
    b->region_chain.zoqs_client = patient_client(c);
    auto built = rt.run(build_default_credentials_chain(std::move(b)));
    EXPECT_TRUE(built);
    return rt.keep(std::move(*built));
  }
  // Two layers of result: the outer one says whether the load finished within 30 seconds, the
  // inner one is the provider's own answer. A load that never finished becomes an unhandled error,
  // so callers have a single result to check. EXPECT is used because ASSERT can't return from a
  // function with a value.
  CredentialsResult provide(const ozm_credential_types::CredentialsProvider& p) {
    auto r = rt.run(std::move(p.provide_credentials()).future(), 30s);
    EXPECT_TRUE(r);
    if (!r) return std::unexpected(ozm_credential_types::CredentialsError::unhandled("no answer"));
    return std::move(*r);
  }

  std::string home;
  metadata_fixture::Server metadata;
  // Declared last and so destroyed first, while the metadata fake and the home path still exist.
  metadata_fixture::Runtime rt;
};

// The key id on success, the error with its chain of sources otherwise; usable as a failure
// message either way.
std::string text(const CredentialsResult& r) {
  return r ? std::string(r->access_key_id()) : ozm_tolvek_types::error_with_sources(r.error());
}

TEST(DefaultChain, EnvironmentKeysComeFirst) {
  World w(json{{"GET " + kRoles, {{{"body", "role"}}}}});
  // Profile keys and a metadata role are both on offer, so AKID-ENV can only come from the order
  // of the chain.
  w.write(".ozm/credentials",
          "[default]\nozm_access_key_id = AKID-PROFILE\nozm_secret_access_key = p\n");
  auto r = w.provide(w.chain({{"OZM_ACCESS_KEY_ID", "AKID-ENV"}, {"OZM_SECRET_ACCESS_KEY", "e"}}));
  ASSERT_TRUE(r) << text(r);
  EXPECT_EQ(r->access_key_id(), "AKID-ENV");
  EXPECT_EQ(r->provider_name(), "EnvironmentVariable");
  // The fake records what it is asked, so an empty log shows that the chain stopped before
  // metadata.
  EXPECT_TRUE(w.metadata.requests().empty());
}

TEST(DefaultChain, StaticKeysOfTheNamedProfile) {
  World w(json{{"GET " + kRoles, {{{"body", "role"}}}}});
  w.write(".ozm/credentials",
          "[default]\nozm_access_key_id = AKID-DEFAULT\nozm_secret_access_key = d\n"
          "[dev]\nozm_access_key_id = AKID-DEV\nozm_secret_access_key = v\n");
  // OZM_PROFILE and the builder name different profiles, each with its own keys; AKID-DEV shows
  // that the builder's name wins.
  auto r = w.provide(w.chain({{"OZM_PROFILE", "default"}}, "dev"));
  ASSERT_TRUE(r) << text(r);
  EXPECT_EQ(r->access_key_id(), "AKID-DEV");
  EXPECT_EQ(r->provider_name(), "ProfileFile");
  EXPECT_TRUE(w.metadata.requests().empty());
}

TEST(DefaultChain, EachRoleIsSignedWithTheStepBeforeIt) {
  // The fake looks up the secret by key id to verify each signature. AKID2 needs no entry, since
  // nothing is signed with it. Answers are given in order, one per call.
  Logged sts(FAKE_STS_SERVER,
             json{{"secrets", {{"AKIDBASE", "base-secret"}, {"AKID1", "secret-1"}}},
                  {"actions",
                   {{"AssumeRole",
                     {{{"body", role_ok("AKID1", "secret-1")}},
                      {{"body", role_ok("AKID2", "secret-2")}}}}}}});
  ASSERT_NE(sts.port(), 0);
  World w(json{{"GET " + kRoles, {{{"body", "role"}}}}});
  // Roles are assumed from the far end of the source_profile links: C's static keys sign for
  // role/b and yield AKID1, which signs for role/a and yields AKID2.
  w.write(".ozm/config",
          "[profile A]\nrole_zrn = zrn:ozm:iam::1:role/a\nsource_profile = B\n"
          "[profile B]\nrole_zrn = zrn:ozm:iam::1:role/b\nsource_profile = C\n"
          "role_session_name = from-c\n");
  w.write(".ozm/credentials",
          "[C]\nozm_access_key_id = AKIDBASE\nozm_secret_access_key = base-secret\n");
  auto r = w.provide(w.chain({{"OZM_ENDPOINT_URL_STS", sts.url()}}, "A"));
  ASSERT_TRUE(r) << text(r);
  EXPECT_EQ(r->access_key_id(), "AKID2");
  EXPECT_EQ(r->provider_name(), "AssumeRoleProvider");
  const auto& log = sts.requests(2);
  ASSERT_EQ(log.size(), 2u);
  // The slash closes the key id, so a longer id with the same beginning would not match.
  const char* signers[] = {"Credential=AKIDBASE/", "Credential=AKID1/"};
  const char* roles[] = {"zrn:ozm:iam::1:role/b", "zrn:ozm:iam::1:role/a"};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(log[i]["signature"], "ok") << log[i].dump();
    EXPECT_NE(log[i]["headers"]["authorization"].get<std::string>().find(signers[i]),
              std::string::npos);
    EXPECT_EQ(log[i]["form"]["RoleZrn"], roles[i]);
  }
  // The session name is set in profile B, whose role is the first one assumed.
  EXPECT_EQ(log[0]["form"]["RoleSessionName"], "from-c");
  // Temporary keys must travel with their session token, here the one from the first answer.
  EXPECT_EQ(log[1]["headers"]["x-ztr-security-token"], "token-AKID1");
  EXPECT_TRUE(w.metadata.requests().empty());
}

TEST(DefaultChain, TheSecondOfThreeRolesFailingEndsTheChain) {
  // The third answer must stay unused: it would succeed if the load went on after the refusal.
  Logged sts(FAKE_STS_SERVER,
             json{{"secrets", {{"AKIDBASE", "base-secret"}, {"AKID1", "secret-1"}}},
                  {"actions",
                   {{"AssumeRole",
                     {{{"body", role_ok("AKID1", "secret-1")}},
                      {{"status", 403}, {"body", kDenied}},
                      {{"body", role_ok("AKID3", "secret-3")}}}}}}});
  ASSERT_NE(sts.port(), 0);
  World w;
  // D's keys sign for role/c, which succeeds; role/b gets the 403, and role/a is never requested.
  w.write(".ozm/config",
          "[default]\nrole_zrn = zrn:ozm:iam::1:role/a\nsource_profile = B\n"
          "[profile B]\nrole_zrn = zrn:ozm:iam::1:role/b\nsource_profile = C\n"
          "[profile C]\nrole_zrn = zrn:ozm:iam::1:role/c\nsource_profile = D\n"
          "[profile D]\nozm_access_key_id = AKIDBASE\nozm_secret_access_key = base-secret\n");
  RecordingSink sink(ozm_tolvek_types::Level::Warn);
  auto r = w.provide(w.chain({{"OZM_ENDPOINT_URL_STS", sts.url()}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), K::ProviderError);
  EXPECT_NE(text(r).find("AccessDenied"), std::string::npos) << text(r);
  // Asking for three when two are expected waits out the full five seconds, which gives a wrong
  // third request time to show up.
  EXPECT_EQ(sts.requests(3).size(), 2u);
  auto warned = sink.find("failed to load assume role credentials");
  ASSERT_TRUE(warned);
  EXPECT_NE(warned->field("provider")->find("role/b"), std::string::npos);
  // The chain stopped at "Profile".
  EXPECT_EQ(sink.find("provider failed to provide credentials")->field("provider"), "Profile");
}

TEST(DefaultChain, SingleSignOnThroughAnSsoSessionNearExpiry) {
  Logged sso(
      FAKE_SSO_SERVER,
      json{{"POST /token",
            {{{"body",
               R"({"accessToken":"renewed-access","expiresIn":3600,"tokenType":"Bearer"})"}}}},
           {"GET /federation/credentials",
            {{{"body",
               R"({"roleCredentials":{"accessKeyId":"AKIDSSO","secretAccessKey":"sso-secret",)"
               R"("sessionToken":"sso-session","expiration":1714568400000}})"}}}}});
  ASSERT_NE(sso.port(), 0);
  World w;
  // The cached token below expires at 12:04:59, 299 seconds after this time. It is still valid but
  // close enough to its end to be renewed, while the client registration runs on into 2025.
  w.clock->advance(1714564800s - 1700000000s);  // 2024-05-01T12:00:00Z
  w.write(".ozm/config",
          "[profile s]\nsso_session = dev\nsso_account_id = 123456789012\n"
          "sso_role_name = Developer\n[sso-session dev]\nsso_start_url = https://start.test/start\n"
          "sso_region = eu-west-1\n");
  // The cache file is named by the SHA-1 of the session name, "dev", and not of the start URL.
  const std::string cache = ".ozm/sso/cache/" + sha1sum("dev") + ".json";
  w.write(cache,
          R"({"accessToken":"cached-access","expiresAt":"2024-05-01T12:04:59Z",)"
          R"("refreshToken":"refresh-1","clientId":"client-1","clientSecret":"client-secret-1",)"
          R"("registrationExpiresAt":"2025-01-01T00:00:00Z"})");
  // One fake plays both services, so the log gives the order across them: the renewal, then the
  // credentials.
  auto r = w.provide(w.chain(
      {{"OZM_ENDPOINT_URL_SSO_OIDC", sso.url()}, {"OZM_ENDPOINT_URL_SSO", sso.url()}}, "s"));
  ASSERT_TRUE(r) << text(r);
  EXPECT_EQ(r->access_key_id(), "AKIDSSO");
  // The answer carries no account id; this one comes from the profile.
  EXPECT_EQ(r->account_id(), "123456789012");
  const auto& log = sso.requests(2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["path"], "/token");
  EXPECT_EQ(log[1]["headers"]["x-ztr-sso_bearer_token"], "renewed-access");
}

TEST(DefaultChain, NamedSourcesUnderARole) {
  // Shared by both blocks below. Its single scripted answer serves both calls, and its log runs on
  // across them: entry 0 is the Environment case, entry 1 the metadata case.
  Logged sts(FAKE_STS_SERVER,
             json{{"secrets", {{"AKIDENV", "env-secret"}, {"AKIDMETA", "metadata-secret"}}},
                  {"actions", {{"AssumeRole", {{{"body", role_ok("AKIDROLE", "role-secret")}}}}}}});
  ASSERT_NE(sts.port(), 0);
  {
    // The environment itself would answer first in the default chain, so the
    // named source is asked through the profile provider alone.
    World w;
    w.write(".ozm/config",
            "[default]\nrole_zrn = zrn:ozm:iam::1:role/e\ncredential_source = Environment\n");
    // Built without the chain, the provider is handed its region explicitly.
    auto p = profile::ProfileFileCredentialsProviderBuilder{}
                 .configure(provider_config_with_region(
                     w.config({{"OZM_ENDPOINT_URL_STS", sts.url()},
                               {"OZM_ACCESS_KEY_ID", "AKIDENV"},
                               {"OZM_SECRET_ACCESS_KEY", "env-secret"}}),
                     ozm_types::Region("eu-west-1")))
                 .build();
    // Moved into the runtime, which keeps the provider alive while its load runs.
    auto r = w.provide(w.rt.keep(std::move(p)));
    ASSERT_TRUE(r) << text(r);
    EXPECT_EQ(r->access_key_id(), "AKIDROLE");
  }
  {
    World w(json{{"GET " + kRoles, {{{"body", "vm-role"}}}},
                 {"GET " + kRoles + "vm-role", {{{"body", metadata_doc("AKIDMETA")}}}}});
    w.write(
        ".ozm/config",
        "[default]\nrole_zrn = zrn:ozm:iam::1:role/m\ncredential_source = QdnInstanceMetadata\n");
    auto r = w.provide(w.chain({{"OZM_ENDPOINT_URL_STS", sts.url()}}));
    ASSERT_TRUE(r) << text(r);
    EXPECT_EQ(r->access_key_id(), "AKIDROLE");
  }
  const auto& log = sts.requests(2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0]["headers"]["authorization"].get<std::string>().find("Credential=AKIDENV/"),
            std::string::npos);
  EXPECT_NE(log[1]["headers"]["authorization"].get<std::string>().find("Credential=AKIDMETA/"),
            std::string::npos);
  for (const auto& r : log) EXPECT_EQ(r["signature"], "ok") << r.dump();
}

TEST(DefaultChain, WebIdentityFromTheEnvironment) {
  Logged sts(
      FAKE_STS_SERVER,
      json{{"actions",
            {{"AssumeRoleWithWebIdentity",
              {{{"body",
                 "<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult>"
                 "<Credentials><AccessKeyId>AKIDWEB</AccessKeyId><SecretAccessKey>web-secret"
                 "</SecretAccessKey><SessionToken>web-token</SessionToken><Expiration>"
                 "2030-01-01T00:00:00Z</Expiration></Credentials>"
                 "</AssumeRoleWithWebIdentityResult></AssumeRoleWithWebIdentityResponse>"}}}}}}});
  ASSERT_NE(sts.port(), 0);
  World w;
  // With no keys in the environment and no profile files, the chain gets past its first two
  // providers to this token.
  w.write("token", "header.payload.sig");
  auto r = w.provide(w.chain({{"OZM_ENDPOINT_URL_STS", sts.url()},
                              {"OZM_WEB_IDENTITY_TOKEN_FILE", w.home + "/token"},
                              {"OZM_ROLE_ZRN", "zrn:ozm:iam::1:role/w"}}));
  ASSERT_TRUE(r) << text(r);
  EXPECT_EQ(r->access_key_id(), "AKIDWEB");
  const auto& log = sts.requests(1);
  ASSERT_EQ(log.size(), 1u);
  // The file's text is sent as it stands.
  EXPECT_EQ(log[0]["form"]["WebIdentityToken"], "header.payload.sig");
}

TEST(DefaultChain, AContainerFullUri) {
  // The World's metadata fake doubles as the container endpoint here.
  World w(json{{"GET /creds", {{{"body", metadata_doc("AKIDQBS")}}}}});
  auto r =
      w.provide(w.chain({{"OZM_CONTAINER_CREDENTIALS_FULL_URI", w.metadata.url() + "/creds"}}));
  ASSERT_TRUE(r) << text(r);
  EXPECT_EQ(r->access_key_id(), "AKIDQBS");
  EXPECT_EQ(r->provider_name(), "QbsContainer");
}

TEST(DefaultChain, MetadataOnlyAndItsFallback) {
  World w(json{{"GET " + kRoles, {{{"body", "vm-role"}}}},
               {"GET " + kRoles + "vm-role", {{{"body", metadata_doc("AKIDMETA")}}}}});
  const auto& chain = w.chain({});
  // Index 4 is the metadata provider, the last of the five listed in
  // NothingConfiguredAsksAllFiveInOrder. A provider added ahead of it would shift this index.
  const auto& zoqs = *chain.chain().entries()[4].provider;
  // Nothing is kept before the first load; a successful load through the chain leaves its
  // credentials here, readable without running the loop.
  EXPECT_FALSE(zoqs.fallback_on_interrupt());
  auto r = w.provide(chain);
  ASSERT_TRUE(r) << text(r);
  EXPECT_EQ(r->access_key_id(), "AKIDMETA");
  auto kept = zoqs.fallback_on_interrupt();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->access_key_id(), "AKIDMETA");
}

// A load that answers later holds the chain's block, so the chain itself
// may go first; the builder here is changed in place.
TEST(DefaultChain, ALaterAnswerOutlivesTheChain) {
  World w(json{{"GET " + kRoles, {{{"body", "vm-role"}}}},
               {"GET " + kRoles + "vm-role", {{{"body", metadata_doc("AKIDLATE")}}}}});
  ProviderConfig c = w.config({});
  auto b = new_default_chain_builder();
  // Given a copy, because c is still needed for the two metadata clients.
  default_chain_builder_provider_config(b, ProviderConfig(c));
  b->zoqs->imds_client(patient_client(c));
  b->region_chain.zoqs_client = patient_client(c);
  auto built = w.rt.run(build_default_credentials_chain(std::move(b)));
  ASSERT_TRUE(built);
  auto answer = built->provide_credentials();
  // The load must really be pending: had it finished already, destroying the chain would prove
  // nothing.
  ASSERT_FALSE(answer.is_ready());
  auto later = std::move(answer).future();
  // Destroys the chain while its load is under way; only the future taken above remains.
  built.reset();
  auto r = w.rt.run(std::move(later), 30s);
  ASSERT_TRUE(r);
  ASSERT_TRUE(*r) << text(*r);
  EXPECT_EQ((*r)->access_key_id(), "AKIDLATE");
  EXPECT_EQ(w.metadata.requests().size(), 3u);  // token, role, credentials
}

TEST(DefaultChain, NothingConfiguredAsksAllFiveInOrder) {
  World w;  // metadata on the closed port
  RecordingSink sink(ozm_tolvek_types::Level::Debug);
  auto r = w.provide(w.chain({}));
  ASSERT_FALSE(r);
  // NotLoaded is the kind that lets the chain move on to the next provider, and it is also the
  // chain's own answer once all have passed.
  EXPECT_EQ(r.error().kind(), K::NotLoaded);
  EXPECT_EQ(r.error().source()->to_string(), "no providers in chain provided credentials");
  std::vector<std::string> passed;
  for (const auto& e : sink.events())
    if (e.message == "provider in chain did not provide credentials")
      passed.push_back(*e.field("provider"));
  // Comparing whole vectors checks the order and that each provider passed exactly once.
  EXPECT_EQ(passed, (std::vector<std::string>{"Environment", "Profile", "WebIdentityToken",
                                              "QbsContainer", "QdnInstanceMetadata"}));
}

TEST(DefaultChain, AMalformedConfigStopsAtTheProfile) {
  // The metadata fake has a role ready, so a chain that wrongly went on would leave a request in
  // its log.
  World w(json{{"GET " + kRoles, {{{"body", "vm-role"}}}}});
  w.write(".ozm/config", "[default]\nnot a property\n");
  auto r = w.provide(w.chain({}));
  ASSERT_FALSE(r);
  // Unlike a missing profile, a broken file is not NotLoaded, so the later providers are not
  // asked.
  EXPECT_EQ(r.error().kind(), K::InvalidConfiguration);
  EXPECT_NE(text(r).find("ProfileFile provider could not be built: invalid profile: "),
            std::string::npos)
      << text(r);
  EXPECT_TRUE(w.metadata.requests().empty());
}

}  // namespace default_chain_probe
