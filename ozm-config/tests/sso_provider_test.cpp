// The single-sign-on providers over real cache files in a temporary home,
// with both services answered by an in-process script.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "ozm_config/sso/credentials.h"
#include "ozm_sdk_sso/client.h"
#include "ozm_sdk_ssooidc/client.h"
#include "ozm_tolvek_async/test_util.h"
#include "ozm_tolvek_runtime_api/testing/scripted_http.h"
#include "sso_home.h"

namespace ozm_config::sso {
namespace {

namespace api = ozm_tolvek_runtime_api;
using namespace std::chrono_literals;

using scripted_http::Script;
using scripted_http::ScriptedClient;

// Records each requested pause and ends it at once.
class RecordingSleep final : public ozm_tolvek_async::AsyncSleep {
 public:
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("RecordingSleep"); }
  ozm_tolvek_async::Future<void> sleep(ozm_tolvek_async::Duration d) const override {
    {
      std::lock_guard lock(m);
      pauses.push_back(d);
    }
    co_return;
  }
  mutable std::mutex m;
  mutable std::vector<ozm_tolvek_async::Duration> pauses;
};

using sso_home::Home;
using sso_home::run;

// Holds what a test shares with the provider it builds: the home with the cache files, the script
// that answers and records requests, and a clock that moves only when told to. The provider gets
// the same script and clock objects, so a test can change them after building it and read what was
// sent.
struct Fixture {
  Home home;
  std::shared_ptr<Script> script = std::make_shared<Script>();
  // 2024-05-01T12:00:00Z
  std::shared_ptr<ozm_tolvek_async::ManualTimeSource> clock =
      std::make_shared<ozm_tolvek_async::ManualTimeSource>(SystemTime{} + 1714564800s);

  // `HOME` points at the temporary folder while the file system is the real one, so the providers
  // read and write actual files there.
  ProviderConfig config() {
    ProviderConfig c;
    c.env = ozm_types::Env::fake({{"HOME", home.dir}});
    c.fs = ozm_types::Fs::real();
    c.time_source = ozm_tolvek_async::SharedTimeSource(clock);
    return c;
  }
  // Retries are off, so one scripted failure means one recorded request. The fixed endpoint sends
  // sign-on and token requests alike to the scripted client, and tests tell them apart by path.
  ozm_types::SdkConfig sdk() {
    return ozm_types::SdkConfigBuilder{}
        .behavior_version(ozm_types::BehaviorVersion::latest())
        .retry_config(ozm_types::RetryConfig::disabled())
        // Unwrapped bodies, so the test can read what was sent.
        .stalled_stream_protection_config(ozm_types::StalledStreamProtectionConfig::disabled())
        .http_client(api::SharedHttpClient::make<ScriptedClient>(script))
        .origin("endpoint_url", ozm_types::Origin::programmatic(ozm_types::OriginKind::Shared))
        .endpoint_url("http://127.0.0.1:9")
        .build();
  }
};

// Both secret parts are present but there is no session token. The expiration is in milliseconds
// since the epoch, so -1 lies just before it.
const char* kRoleAnswer =
    R"({"roleCredentials":{"accessKeyId":"AKID","secretAccessKey":"SECRET","expiration":-1}})";

// With no session name the cache file is looked up by start URL. The token ran out in 2020 and the
// fixture's clock says 2024, yet it is sent unchanged: on this path the expiry is not checked
// locally and the portal decides.
TEST(SsoCredentialsProvider, WithoutASessionTheStartUrlFileIsSentAsReadEvenExpired) {
  Fixture f;
  f.home.write("https://start.test/start",
               R"({"accessToken":"old-token","expiresAt":"2020-01-01T00:00:00Z"})");
  f.script->answers = {{200, kRoleAnswer}};
  auto p = build_sso_credentials_provider_from_profile(
      f.config(), f.sdk(),
      {"123456789012", "Dev", "https://start.test/start", ozm_types::Region("eu-west-1"),
       std::nullopt});
  auto r = run(std::move(p.provide_credentials()).future());
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->provider_name(), "SSO");
  EXPECT_EQ(r->account_id(), "123456789012");
  // -1 ms: one millisecond before the epoch.
  EXPECT_EQ(r->expiry(), SystemTime{} - 1ms);
  // A single request shows that no refresh was tried before asking for the role.
  ASSERT_EQ(f.script->sent.size(), 1u);
  EXPECT_EQ(f.script->sent[0].headers.get("x-ztr-sso_bearer_token"), "old-token");
  EXPECT_EQ(f.script->sent[0].uri.as_string(),
            "http://127.0.0.1:9/federation/credentials?role_name=Dev&account_id=123456789012");
}

// The other half of the rule above: the expired token is sent, and it is the portal's 401 that
// turns into an error.
TEST(SsoCredentialsProvider, ThePortalsRefusalOfAnExpiredTokenIsAProviderError) {
  Fixture f;
  f.home.write("https://start.test/start",
               R"({"accessToken":"old-token","expiresAt":"2020-01-01T00:00:00Z"})");
  f.script->answers = {{401,
                        R"({"message":"Session token not found or invalid"})",
                        {{"x-ztrn-errortype", "UnauthorizedException"}}}};
  auto p = build_sso_credentials_provider_from_profile(
      f.config(), f.sdk(),
      {"123456789012", "Dev", "https://start.test/start", ozm_types::Region("eu-west-1"),
       std::nullopt});
  auto r = run(std::move(p.provide_credentials()).future());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ozm_credential_types::CredentialsError::Kind::ProviderError);
  // The service's error code and message sit in a source of the provider error, so the whole chain
  // has to be searched.
  std::string chain = ozm_tolvek_types::error_with_sources(r.error());
  EXPECT_NE(chain.find("UnauthorizedException: Session token not found or invalid"),
            std::string::npos)
      << chain;
  EXPECT_EQ(f.script->sent.size(), 1u);
  EXPECT_EQ(f.script->sent[0].headers.get("x-ztr-sso_bearer_token"), "old-token");
}

// The cache folder exists, but no file belongs to this start URL. The failure comes from the read,
// so no request may go out.
TEST(SsoCredentialsProvider, AMissingCacheFileIsAProviderErrorAndSendsNothing) {
  Fixture f;
  auto p = build_sso_credentials_provider_from_profile(
      f.config(), f.sdk(),
      {"1", "Dev", "https://start.test/none", ozm_types::Region("eu-west-1"), std::nullopt});
  auto r = run(std::move(p.provide_credentials()).future());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ozm_credential_types::CredentialsError::Kind::ProviderError);
  EXPECT_TRUE(f.script->sent.empty());
}

// The token itself is good until 2030, so the failure can only come from the answer. Its
// expiration is the largest signed 64-bit number of milliseconds, more than the system clock can
// hold, and must be refused instead of wrapping round to a wrong date.
TEST(SsoCredentialsProvider, ExpirationBeyondTheClockIsRefused) {
  Fixture f;
  f.home.write("https://start.test/start",
               R"({"accessToken":"t","expiresAt":"2030-01-01T00:00:00Z"})");
  f.script->answers = {
      {200,
       R"({"roleCredentials":{"accessKeyId":"A","secretAccessKey":"S","expiration":9223372036854775807}})"}};
  auto p = build_sso_credentials_provider_from_profile(
      f.config(), f.sdk(),
      {"1", "Dev", "https://start.test/start", ozm_types::Region("eu-west-1"), std::nullopt});
  auto r = run(std::move(p.provide_credentials()).future());
  ASSERT_FALSE(r);
  EXPECT_NE(ozm_tolvek_types::error_with_sources(r.error()).find(
                "expiration could not be converted into a system time: overflow occurred "
                "when adding duration to UNIX_EPOCH"),
            std::string::npos)
      << ozm_tolvek_types::error_with_sources(r.error());
}

// A session name selects the "dev" file and the path that can refresh. 12:04:59 is 299 s after the
// fixture's 12:00:00, just inside the five-minute window, so the token is renewed although it is
// still valid.
TEST(SsoTokenProvider, RefreshesAt299SecondsAndRewritesTheFile) {
  Fixture f;
  // Expires 299 s after the fixture's now; the registration lives on.
  f.home.write("dev", R"({"accessToken":"old","expiresAt":"2024-05-01T12:04:59Z",)"
                      R"("refreshToken":"r1","clientId":"cid","clientSecret":"cs",)"
                      R"("registrationExpiresAt":"2025-01-01T00:00:00Z"})");
  // Answers are used in the order of the requests: the refresh comes first, then the role request
  // that carries the new token.
  f.script->answers = {{200, R"({"accessToken":"new","expiresIn":3600,"refreshToken":"r2"})"},
                       {200, kRoleAnswer}};
  auto p = build_sso_credentials_provider_from_profile(
      f.config(), f.sdk(),
      {"123456789012", "Dev", "https://start.test/start", ozm_types::Region("eu-west-1"),
       std::string("dev")});
  auto r = run(std::move(p.provide_credentials()).future());
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(f.script->sent.size(), 2u);
  EXPECT_EQ(f.script->sent[0].uri.as_string(), "http://127.0.0.1:9/token");
  EXPECT_NE(f.script->sent[0].body.bytes().value_or("").find(R"("grantType":"refresh_token")"),
            std::string_view::npos);
  EXPECT_EQ(f.script->sent[1].headers.get("x-ztr-sso_bearer_token"), "new");
  // The new expiry is now plus `expiresIn`: 12:00:00 + 3600 s = 13:00:00. The client id, secret
  // and registration expiry are carried over from the old file, while region and start URL, absent
  // there, come from the provider's settings.
  EXPECT_EQ(
      f.home.read("dev"),
      R"({"accessToken":"new","expiresAt":"2024-05-01T13:00:00Z","refreshToken":"r2",)"
      R"("clientId":"cid","clientSecret":"cs","registrationExpiresAt":"2025-01-01T00:00:00Z",)"
      R"("region":"eu-west-1","startUrl":"https://start.test/start"})");
  struct stat st {};
  ASSERT_EQ(stat(sso_token_cache_path("dev", f.home.dir).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The renewed token now comes from memory: no second refresh, no file read.
  std::filesystem::remove(sso_token_cache_path("dev", f.home.dir));
  // The deleted file proves that nothing is read from disk here, as a read would fail. The script
  // lists two answers, so this third request relies on the role answer being served again.
  auto again = run(std::move(p.provide_credentials()).future());
  ASSERT_TRUE(again) << again.error().to_string();
  // Refresh, role, role: three requests in all, and the last one still carries the renewed token.
  EXPECT_EQ(f.script->sent.size(), 3u);
  EXPECT_EQ(f.script->sent[2].headers.get("x-ztr-sso_bearer_token"), "new");
}

// The token ran out an hour before the fixture's now. Refresh token, client id and secret are all
// there, but without `registrationExpiresAt` the client registration isn't taken as usable, so the
// result is `ExpiredToken` and nothing is sent.
TEST(SsoTokenProvider, WithoutRegistrationExpiryAnExpiredTokenCannotBeRefreshed) {
  Fixture f;
  f.home.write("dev", R"({"accessToken":"old","expiresAt":"2024-05-01T11:00:00Z",)"
                      R"("refreshToken":"r1","clientId":"cid","clientSecret":"cs"})");
  auto t = sso_token_provider_builder_build(
      {std::string("dev"), std::string("https://start.test/start"), ozm_types::Region("eu-west-1"),
       f.sdk()},
      f.config().env, f.config().fs, ozm_tolvek_async::SharedTimeSource(f.clock));
  auto r = run(t.resolve_sso_token(f.clock->now()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), SsoTokenProviderError::Kind::ExpiredToken);
  EXPECT_TRUE(f.script->sent.empty());
}

// A token 299 s from expiry with everything a refresh needs.
const char* kRefreshable = R"({"accessToken":"old","expiresAt":"2024-05-01T12:04:59Z",)"
                           R"("refreshToken":"r1","clientId":"cid","clientSecret":"cs",)"
                           R"("registrationExpiresAt":"2025-01-01T00:00:00Z"})";

// Builds a provider for the "dev" session directly, without the role request on top. It shares the
// fixture's clock, so `f.clock->advance` moves the provider's time as well. The cache file can be
// written before or after this call, as long as it is there when a token is resolved.
SsoTokenProvider token_provider(Fixture& f) {
  return sso_token_provider_builder_build(
      {std::string("dev"), std::string("https://start.test/start"), ozm_types::Region("eu-west-1"),
       f.sdk()},
      f.config().env, f.config().fs, ozm_tolvek_async::SharedTimeSource(f.clock));
}

// Gives the access token or "error: " with the message, so one comparison covers both outcomes.
std::string access(const SsoTokenProvider::Result& r) {
  if (!r) return "error: " + r.error().to_string();
  return std::string(r->access_token.expose_secret());
}

// Counts the refresh attempts that really went out, by the end of the request path; role requests
// have a different one.
std::size_t token_calls(const Script& s) {
  std::size_t n = 0;
  for (const auto& r : s.sent)
    if (r.uri.as_string().ends_with("/token")) ++n;
  return n;
}

// A refused refresh is no error while the loaded token is still valid: at 12:00:00 it has 299 s
// left, so the caller gets "old". The attempt is remembered, and the next one has to wait 30 s.
TEST(SsoTokenProvider, AFailedRefreshGivesTheLoadedTokenAndWaitsThirtySeconds) {
  Fixture f;
  f.home.write("dev", kRefreshable);
  f.script->answers = {
      {400, R"({"error":"invalid_grant"})", {{"x-ztrn-errortype", "InvalidGrantException"}}}};
  auto t = token_provider(f);
  EXPECT_EQ(access(run(t.resolve_sso_token(f.clock->now()))), "old");
  EXPECT_EQ(token_calls(*f.script), 1u);
  // Inside the five-minute window the file is read again, but no refresh for 30 s.
  f.clock->advance(29s);
  EXPECT_EQ(access(run(t.resolve_sso_token(f.clock->now()))), "old");
  EXPECT_EQ(token_calls(*f.script), 1u);
  // 29 s + 1 s makes exactly 30 s, which is already enough for a new attempt. The token still has
  // 269 s left, so "old" is returned again after the second refusal.
  f.clock->advance(1s);
  EXPECT_EQ(access(run(t.resolve_sso_token(f.clock->now()))), "old");
  EXPECT_EQ(token_calls(*f.script), 2u);
}

// A lifetime of zero is accepted: the expiry becomes 12:00:00, the same as now. The caller that
// triggered the refresh still receives the token, and the file is rewritten with it.
TEST(SsoTokenProvider, ExpiresInZeroIsSavedAndTheNextResolutionReadsTheFileAgain) {
  Fixture f;
  f.home.write("dev", kRefreshable);
  f.script->answers = {{200, R"({"accessToken":"zero","expiresIn":0})"}};
  auto t = token_provider(f);
  EXPECT_EQ(access(run(t.resolve_sso_token(f.clock->now()))), "zero");
  EXPECT_NE(f.home.read("dev").find(R"("expiresAt":"2024-05-01T12:00:00Z")"), std::string::npos)
      << f.home.read("dev");
  // Expired now and the last attempt is fresh: the file's token cannot be renewed.
  EXPECT_EQ(access(run(t.resolve_sso_token(f.clock->now()))),
            "error: the SSO token has expired and cannot be refreshed");
  // The second resolution sent nothing. The attempt before it was 0 s ago, which is less than 30
  // s, and an expired token can't be handed out in the meantime.
  EXPECT_EQ(token_calls(*f.script), 1u);
}

// Unlike zero, a negative lifetime makes the resolution fail, even though the loaded token would
// still be valid for 299 s.
TEST(SsoTokenProvider, NegativeExpiresInLeavesFileAndSpacingAlone) {
  Fixture f;
  f.home.write("dev", kRefreshable);
  f.script->answers = {{200, R"({"accessToken":"bad","expiresIn":-1})"}};
  auto t = token_provider(f);
  EXPECT_EQ(access(run(t.resolve_sso_token(f.clock->now()))),
            "error: SSO OIDC responded with a negative expiration duration");
  // The text must be unchanged to the byte, so the bad answer is rejected before anything is
  // saved.
  EXPECT_EQ(f.home.read("dev"), kRefreshable);
  // No attempt was recorded, so the next load refreshes at once.
  (void)run(t.resolve_sso_token(f.clock->now()));
  // Two calls with no time between them: the 30 s spacing does not apply after this kind of
  // failure.
  EXPECT_EQ(token_calls(*f.script), 2u);
}

TEST(SsoTokenProvider, ClockSetBackCountsAsLongPast) {
  // With the usual 299 s the step back would give 309 s, outside the 300 s window, and no refresh
  // would be tried at all. From 240 s it gives 250 s, so only the spacing rule can hold the second
  // attempt back.
  Fixture f;
  // 240 s to expiry, so ten seconds back it is still inside the window.
  f.home.write("dev", R"({"accessToken":"old","expiresAt":"2024-05-01T12:04:00Z",)"
                      R"("refreshToken":"r1","clientId":"cid","clientSecret":"cs",)"
                      R"("registrationExpiresAt":"2025-01-01T00:00:00Z"})");
  f.script->answers = {{200, R"({"expiresIn":60})"}};  // no access token: nothing new
  auto t = token_provider(f);
  // An answer without an access token is treated like a refused refresh: the loaded token is
  // returned and the attempt is recorded.
  EXPECT_EQ(access(run(t.resolve_sso_token(f.clock->now()))), "old");
  EXPECT_EQ(token_calls(*f.script), 1u);
  // The last attempt now lies in the future: it does not hold the next one back.
  f.clock->advance(-10s);
  EXPECT_EQ(access(run(t.resolve_sso_token(f.clock->now()))), "old");
  EXPECT_EQ(token_calls(*f.script), 2u);
}

// The real file system, counting reads.
class CountingFs final : public ozm_types::FsSource {
 public:
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("CountingFs"); }
  ozm_tolvek_async::Future<ozm_types::FsRead> read_to_end(std::string path) const override {
    // Counted when the call is made, since this function is no coroutine itself and just hands on
    // the future of the real read.
    ++reads;
    return real_.read_to_end(std::move(path));
  }
  // Writes are passed through without being counted, so saving the renewed token does not disturb
  // the read count.
  ozm_tolvek_async::Future<ozm_types::FsWrite> write_secret_file(
      std::string path, std::string contents) const override {
    return real_.write_secret_file(std::move(path), std::move(contents));
  }
  mutable std::atomic<int> reads{0};

 private:
  ozm_types::Fs real_ = ozm_types::Fs::real();
};

// Two resolutions are started on one provider before either has a result. They must share the
// work: one file read, one refresh, and the same new token for both.
TEST(SsoTokenProvider, TwoTasksShareOneLoadAndOneRefresh) {
  Fixture f;
  f.home.write("dev", kRefreshable);
  f.script->answers = {{200, R"({"accessToken":"new","expiresIn":3600})"}};
  auto fs = std::make_shared<CountingFs>();
  auto t = sso_token_provider_builder_build(
      {std::string("dev"), std::string("https://start.test/start"), ozm_types::Region("eu-west-1"),
       f.sdk()},
      f.config().env, ozm_types::Fs::custom(fs), ozm_tolvek_async::SharedTimeSource(f.clock));
  boost::asio::io_context io;
  std::vector<std::string> got;
  // The coroutines hold references to `t`, `got` and `f`, which is fine because `io.run()` returns
  // only after both have finished. One thread runs the loop, so `got` needs no lock.
  for (int i = 0; i < 2; ++i)
    boost::asio::co_spawn(
        io,
        [&]() -> ozm_tolvek_async::Future<void> {
          auto r = co_await t.resolve_sso_token(f.clock->now());
          got.push_back(access(r));
        },
        boost::asio::detached);
  io.run();
  EXPECT_EQ(got, (std::vector<std::string>{"new", "new"}));
  EXPECT_EQ(token_calls(*f.script), 1u);
  // A count of two would mean that the second task loaded the file for itself instead of using the
  // first one's result.
  EXPECT_EQ(fs->reads.load(), 1);
}

TEST(SsoDebugForms, ShowNoTokenOrSecret) {
  auto token = parse_cached_sso_token(kRefreshable);
  ASSERT_TRUE(token);
  std::string d = ozm_tolvek_types::to_debug(*token);
  // The client secret is searched for together with its quotes, the way a plain string appears in
  // a debug form.
  for (const char* secret : {"old", "r1", "\"cs\""})
    EXPECT_EQ(d.find(secret), std::string::npos) << secret << " in " << d;
  // Requests and answers carry the same secrets as the cache file, so their debug forms are held
  // to the same rule. Distinct values for each field show in a failure which one leaked.
  ozm_sdk_ssooidc::CreateTokenInput in;
  in.client_secret.emplace("client-secret-x");
  in.refresh_token.emplace("refresh-x");
  std::string di = ozm_tolvek_types::to_debug(in);
  EXPECT_EQ(di.find("client-secret-x"), std::string::npos) << di;
  EXPECT_EQ(di.find("refresh-x"), std::string::npos) << di;
  ozm_sdk_ssooidc::CreateTokenOutput out;
  out.access_token.emplace("access-x");
  out.refresh_token.emplace("refresh-y");
  std::string dout = ozm_tolvek_types::to_debug(out);
  EXPECT_EQ(dout.find("access-x"), std::string::npos) << dout;
  EXPECT_EQ(dout.find("refresh-y"), std::string::npos) << dout;
  ozm_sdk_sso::GetRoleCredentialsOutput roles;
  // The secret key and the session token must stay hidden; the access key id is not checked here.
  roles.role_credentials = ozm_sdk_sso::RoleCredentials{"AKID", "role-secret", "role-session", 1};
  std::string dr = ozm_tolvek_types::to_debug(roles);
  EXPECT_EQ(dr.find("role-secret"), std::string::npos) << dr;
  EXPECT_EQ(dr.find("role-session"), std::string::npos) << dr;
}

}  // namespace
}  // namespace ozm_config::sso
