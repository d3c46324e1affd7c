// The portal client on the shared frame, with an in-process connector that
// answers from a script and records every request.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <mutex>
#include <regex>

#include "ozm_sdk_sso/client.h"
#include "ozm_tolvek_runtime/client/retries/classifiers.h"
#include "ozm_tolvek_runtime_api/testing/scripted_http.h"

namespace ozm_sdk_sso {
namespace {

namespace api = ozm_tolvek_runtime_api;
using namespace std::chrono_literals;

using scripted_http::Answer;
using scripted_http::Script;
using scripted_http::ScriptedClient;

// Records each requested pause and ends it at once.
class RecordingSleep final : public ozm_tolvek_async::AsyncSleep {
 public:
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("RecordingSleep"); }
  // Finishes without suspending, so a retry pause of any length costs the test no real time.
  ozm_tolvek_async::Future<void> sleep(ozm_tolvek_async::Duration d) const override {
    {
      std::lock_guard lock(m);
      pauses.push_back(d);
    }
    co_return;
  }
  // Both members are mutable because the sleep interface is const, yet each call has to record its
  // pause.
  mutable std::mutex m;
  mutable std::vector<ozm_tolvek_async::Duration> pauses;
};

// Drives a future to its end on a private event loop and returns its value. The optional lets T
// lack a default constructor. The lambda may capture f and out by reference because io.run() works
// through the coroutine before this function returns.
template <typename T>
T run(ozm_tolvek_async::Future<T> f) {
  boost::asio::io_context io;
  std::optional<T> out;
  boost::asio::co_spawn(
      io, [&]() -> ozm_tolvek_async::Future<void> { out.emplace(co_await std::move(f)); },
      boost::asio::detached);
  io.run();
  return std::move(*out);
}

// The script and the sleep are shared with the client under test: a test fills in the answers
// before the call, then reads the sent requests or recorded pauses afterwards.
struct Fixture {
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::shared_ptr<RecordingSleep> sleep = std::make_shared<RecordingSleep>();

  // Returns the builder unbuilt, so a test can change settings before calling build(). The
  // endpoint is set explicitly, so requests go to that address instead of one worked out from the
  // region; the region still shows in the retry partition name.
  ozm_types::SdkConfigBuilder sdk() {
    ozm_types::SdkConfigBuilder b;
    b.behavior_version(ozm_types::BehaviorVersion::latest())
        .region(ozm_types::Region("eu-west-1"))
        .retry_config(ozm_types::RetryConfig::standard())
        // The stall checks tick on the sleep too; only the retry pause is wanted here.
        .stalled_stream_protection_config(ozm_types::StalledStreamProtectionConfig::disabled())
        .sleep_impl(ozm_tolvek_async::SharedAsyncSleep(sleep))
        .http_client(api::SharedHttpClient::make<ScriptedClient>(script))
        .origin("endpoint_url", ozm_types::Origin::programmatic(ozm_types::OriginKind::Shared))
        .endpoint_url("http://127.0.0.1:9");
    return b;
  }
};

// The space in the role name is deliberate input for the URI check, which expects it
// percent-encoded.
GetRoleCredentialsInput input() {
  return GetRoleCredentialsInput{.role_name = "Dev Role",
                                 .account_id = "123456789012",
                                 .access_token = ozm_credential_types::Secret("bearer-secret")};
}

TEST(PortalClient, TwelvePluginsAndItsOwnNames) {
  Fixture f;
  Client c = sso_client_new(f.sdk().build());
  const auto& list = c.runtime_plugins().client_plugins();
  ASSERT_EQ(list.size(), 12u);
  // Index 7 is the eighth plugin. The test pins the position as well as the name, so adding or
  // reordering client plugins breaks it.
  std::string eighth = ozm_tolvek_types::to_debug(list[7]);
  EXPECT_NE(eighth.find("QHBPortalService"), std::string::npos) << eighth;
  const auto& l = c.config().config;
  EXPECT_EQ(l->name(), "ozm_sdk_sso::config::Config");
  EXPECT_EQ(l->load<ozm_runtime::user_agent::ApiMetadata>()->service_id, "sso");
  EXPECT_EQ(l->load<ozm_runtime::user_agent::ApiMetadata>()->version, "1.83.0");
  EXPECT_EQ(l->load<ozm_runtime::auth::sigv4::SigningName>()->inner, "ozmssoportal");
  // The configured prefix "sso" and the fixture's region "eu-west-1" are joined with a hyphen.
  EXPECT_EQ(ozm_sdk_common::retry_partition_name(l, kClientConstants), "sso-eu-west-1");
}

TEST(PortalClient, AuthOptionTable) {
  ozm_sdk_common::DefaultAuthSchemeResolver r(kClientConstants.no_auth_operations);
  struct Case {
    const char* op;
    const char* want;
  };
  // The last two rows cover the fallback: CreateToken is not in the table, and "logout" differs
  // from the listed "Logout" only in case, so both get sigv4.
  const Case cases[] = {{"GetRoleCredentials", "noAuth"}, {"ListAccountRoles", "noAuth"},
                        {"ListAccounts", "noAuth"},       {"Logout", "noAuth"},
                        {"CreateToken", "sigv4"},         {"logout", "sigv4"}};
  for (const auto& c : cases) {
    auto got = r.options_for_operation({c.op});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].scheme_id.as_str(), c.want) << c.op;
  }
}

// Follows one successful call from end to end, checking both the parsed output and the exact
// request that was sent.
TEST(PortalClient, SendsTheTokenInItsHeaderOnlyAndReadsTheCredentials) {
  Fixture f;
  f.script->answers = {
      {200,
       R"({"roleCredentials":{"accessKeyId":"AKID","secretAccessKey":"SECRET","sessionToken":"ST","expiration":1700000000000}})"}};
  Client c = sso_client_new(f.sdk().build());
  auto out = run(get_role_credentials(c, input()));
  ASSERT_TRUE(out) << out.error().to_string();
  ASSERT_TRUE(out->role_credentials);
  EXPECT_EQ(out->role_credentials->access_key_id, "AKID");
  EXPECT_EQ(out->role_credentials->expiration, 1700000000000);
  ASSERT_EQ(f.script->sent.size(), 1u);
  const api::Request& r = f.script->sent[0];
  EXPECT_EQ(r.method, "GET");
  // The space in "Dev Role" must come out as %20, not as a plus sign, and role_name must precede
  // account_id.
  EXPECT_EQ(
      r.uri.as_string(),
      "http://127.0.0.1:9/federation/credentials?role_name=Dev%20Role&account_id=123456789012");
  EXPECT_EQ(r.headers.get("x-ztr-sso_bearer_token"), "bearer-secret");
  // The operation resolves to noAuth, so no signature is added and the token travels in its own
  // header alone.
  EXPECT_FALSE(r.headers.contains("authorization"));
  EXPECT_EQ(ozm_tolvek_types::to_debug(input()).find("bearer-secret"), std::string::npos);
}

TEST(PortalClient, UnauthorizedIsTheOperationsErrorAndNotRetried) {
  Fixture f;
  // The error type comes from the header, while the body supplies just the message.
  f.script->answers = {
      {401, R"({"message":"token expired"})", {{"x-ztrn-errortype", "UnauthorizedException"}}}};
  Client c = sso_client_new(f.sdk().build());
  auto out = run(get_role_credentials(c, input()));
  ASSERT_FALSE(out);
  // Null would mean the call failed in some other way than with an error the service returned, so
  // it is checked before use.
  const GetRoleCredentialsError* e = out.error().as_service_error();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code(), "UnauthorizedException");
  // Standard retries are switched on in the fixture, so a single recorded request shows that this
  // error was judged not worth repeating.
  EXPECT_EQ(f.script->sent.size(), 1u);
}

TEST(PortalClient, TooManyRequestsIsRetriedAsThrottling) {
  Fixture f;
  // The first answer throttles and the second succeeds, so the call passes only if exactly this
  // error leads to another attempt. The second body leaves out sessionToken, which is optional.
  f.script->answers = {
      {429, "{}", {{"x-ztrn-errortype", "TooManyRequestsException"}, {"x-ztr-retry-after", "+20"}}},
      {200, R"({"roleCredentials":{"accessKeyId":"A","secretAccessKey":"S","expiration":1}})"}};
  Client c = sso_client_new(f.sdk().build());
  auto out = run(get_role_credentials(c, input()));
  ASSERT_TRUE(out) << out.error().to_string();
  ASSERT_EQ(f.sleep->pauses.size(), 1u);
  // The pause equals the retry-after header: "+20" is read as 20 milliseconds, with the plus sign
  // accepted, and it is used as the delay before the second attempt.
  EXPECT_EQ(f.sleep->pauses[0], 20ms);
}

}  // namespace
}  // namespace ozm_sdk_sso
