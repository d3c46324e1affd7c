// The single-sign-on providers against a fake service on 127.0.0.1 over the
// real HTTP client, reached through the per-service endpoint variables.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "metadata_fixture.h"
#include "ozm_config/service_config.h"
#include "ozm_config/sso/credentials.h"
#include "ozm_tolvek_http_client/client.h"
#include "sso_home.h"

namespace sso_service_probe {

using namespace ozm_config;
using namespace ozm_config::sso;
using namespace std::chrono_literals;
using nlohmann::json;

// One request as the fake service reported it. An absent header reads as an empty string, so a
// test can check with empty() that none was sent; the name must match the record's JSON key
// exactly, case included.
struct Logged {
  json record;
  std::string header(const std::string& name) const {
    return record["headers"].value(name, std::string());
  }
};

// Runs the scripted service as a child process and collects the requests it reports, one JSON
// object per line. The script maps a method and path to a list of answers. Records are pulled from
// the child when requests() is called and stay in the log, so a repeated call with the same count
// returns at once.
class FakeSso {
 public:
  explicit FakeSso(const json& script)
      : process_(std::vector<std::string>{"python3", FAKE_SSO_SERVER, script.dump()}) {}
  std::string url() const { return "http://127.0.0.1:" + std::to_string(process_.port()); }
  int port() const { return process_.port(); }
  // Waits up to five seconds for at least `n` records.
  const std::vector<Logged>& requests(std::size_t n) {
    // One deadline covers the whole call: each read gets just the time still left, so several slow
    // records cannot add up to more than about five seconds.
    auto until = std::chrono::steady_clock::now() + 5s;
    while (log_.size() < n && std::chrono::steady_clock::now() < until) {
      std::string line = process_.next_line(std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now()));
      // An empty line ends the wait early, so the log can come back shorter than asked; callers
      // check its size before indexing.
      if (line.empty()) break;
      log_.push_back({json::parse(line)});
    }
    // This refers to the growing log itself: a later call that appends may move the elements and
    // leave references to them dangling.
    return log_;
  }

 private:
  testsupport::ServerProcess process_;
  std::vector<Logged> log_;
};

using sso_home::Home;

using metadata_fixture::sha1sum;

// A file that cannot be opened yields an empty string, so the comparison fails instead of
// throwing.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Python's own reading of the rewritten file: its keys in order.
std::string python_keys(const std::string& path) {
  // The path is passed as its own argument, so it needs no quoting inside the script; the newline
  // that print adds is stripped below.
  std::string out =
      testsupport::run(
          {.argv = {"python3", "-c",
                    "import json,sys; print(\",\".join(json.load(open(sys.argv[1]))))", path}})
          .out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(SsoService, RefreshThenRoleCredentialsThroughTheEndpointVariables) {
  metadata_fixture::Clocked k;
  // Before the client: its pooled sockets must go before the loop they run on.
  metadata_fixture::Runtime rt;
  k.clock->advance(1714564800s - 1700000000s);  // 2024-05-01T12:00:00Z
  Home home;
  FakeSso fake(json{
      {"POST /token",
       {{{"body", R"({"accessToken":"renewed-access","expiresIn":3600,"tokenType":"Bearer"})"},
         {"headers", {{"x-ztrn-requestid", "oidc-1"}}}}}},
      {"GET /federation/credentials",
       {{{"body",
          R"({"roleCredentials":{"accessKeyId":"AKIDSSO","secretAccessKey":"role-secret","sessionToken":"role-session","expiration":1714568400000}})"}}}}});
  ASSERT_NE(fake.port(), 0);
  // The cache file is named after the SHA-1 of the session name, the same "dev" handed to the
  // provider below.
  const std::string path = home.dir + "/.ozm/sso/cache/" + sha1sum("dev") + ".json";
  // 299 seconds from the fixture clock's now, 2024-05-01T12:00:00Z.
  std::ofstream(path) << R"({"accessToken":"cached-access","expiresAt":"2024-05-01T12:04:59Z",)"
                         R"("refreshToken":"refresh-1","clientId":"client-1",)"
                         R"("clientSecret":"client-secret-1",)"
                         R"("registrationExpiresAt":"2025-01-01T00:00:00Z"})";
  ::chmod(path.c_str(), 0644);

  // Both services point at one fake, which tells them apart by method and path.
  ProviderConfig config = k.config({{"HOME", home.dir},
                                    {"OZM_ENDPOINT_URL_SSO_OIDC", fake.url()},
                                    {"OZM_ENDPOINT_URL_SSO", fake.url()}},
                                   0s);  // every wait real: the connector's timeouts among them
  // The test writes and inspects the cache file on disk, so the provider has to work on the real
  // file system too.
  config.fs = ozm_types::Fs::real();
  config.http_client = ozm_tolvek_http_client::client::new_pooled_http_client(
      std::nullopt, ozm_types::BehaviorVersion::latest());
  auto sdk =
      sdk_config_builder_service_config(
          sdk_config_from_provider_config(config).to_builder(),
          EnvServiceConfig(config.env,
                           std::make_shared<const ozm_runtime::env_config::EnvConfigSections>()))
          .behavior_version(ozm_types::BehaviorVersion::latest())
          .build();
  // Account and role come back in the role call's query, region and start URL in the rewritten
  // cache file.
  const auto& provider = rt.keep(build_sso_credentials_provider_from_profile(
      config, sdk,
      {"123456789012", "Developer", "https://start.test/start", ozm_types::Region("eu-west-1"),
       std::string("dev")}));
  auto got = rt.run(std::move(provider.provide_credentials()).future());
  // The request count is evaluated just when the assertion fails, and may then wait for missing
  // records.
  ASSERT_TRUE(got && *got) << (got ? ozm_tolvek_types::error_with_sources(got->error()) : "")
                           << " after " << fake.requests(2).size() << " requests";
  EXPECT_EQ((*got)->provider_name(), "SSO");
  // The scripted role answer names no account, so this id comes from the profile's settings.
  EXPECT_EQ((*got)->account_id(), "123456789012");
  EXPECT_EQ(std::string(ozm_tolvek_types::to_debug(**got)).find("role-secret"), std::string::npos);

  const auto& log = fake.requests(2);
  ASSERT_EQ(log.size(), 2u);
  // The refresh has to come first: the role call carries the token it returned.
  const Logged& oidc = log[0];
  EXPECT_EQ(oidc.record["method"], "POST");
  EXPECT_EQ(oidc.record["path"], "/token");
  EXPECT_EQ(json::parse(oidc.record["body"].get<std::string>())["grantType"], "refresh_token");
  EXPECT_EQ(json::parse(oidc.record["body"].get<std::string>())["refreshToken"], "refresh-1");
  const Logged& portal = log[1];
  EXPECT_EQ(portal.record["path"],
            "/federation/credentials?role_name=Developer&account_id=123456789012");
  EXPECT_EQ(portal.header("x-ztr-sso_bearer_token"), "renewed-access");
  for (const Logged* r : {&oidc, &portal}) {
    EXPECT_TRUE(r->record["invocation_id_is_uuid4"].get<bool>()) << r->record.dump();
    EXPECT_FALSE(r->header("user-agent").empty());
    // The pointer comparison works because oidc refers to the log entry itself, not to a copy.
    EXPECT_NE(
        r->header("x-ztr-user-agent").find(r == &oidc ? "api/ssooidc/1.84.0" : "api/sso/1.83.0"),
        std::string::npos);
    // A first attempt on both requests shows that neither was a retry.
    EXPECT_NE(r->header("ztr-sdk-request").find("attempt=1"), std::string::npos)
        << r->record.dump();
    EXPECT_TRUE(r->header("authorization").empty());
  }
  // The bearer token travels in its own header only.
  json rest = portal.record;
  // The header is dropped from a copy, so the search covers the path, the body and the other
  // headers.
  rest["headers"].erase("x-ztr-sso_bearer_token");
  EXPECT_EQ(rest.dump().find("renewed-access"), std::string::npos) << rest.dump();

  // The new expiry is the clock's 12:00:00 plus the answer's 3600 seconds, 13:00:00. The answer
  // brought no refresh token, so the cached one stays, and region and start URL are added at the
  // end.
  EXPECT_EQ(read_file(path),
            R"({"accessToken":"renewed-access","expiresAt":"2024-05-01T13:00:00Z",)"
            R"("refreshToken":"refresh-1","clientId":"client-1","clientSecret":"client-secret-1",)"
            R"("registrationExpiresAt":"2025-01-01T00:00:00Z","region":"eu-west-1",)"
            R"("startUrl":"https://start.test/start"})");
  EXPECT_EQ(python_keys(path),
            "accessToken,expiresAt,refreshToken,clientId,clientSecret,registrationExpiresAt,"
            "region,startUrl");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The file was set to 0644 beforehand, so 0600 shows that the rewrite narrowed its permissions;
  // the mask removes the file type bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  rt.stop();
}

}  // namespace sso_service_probe
