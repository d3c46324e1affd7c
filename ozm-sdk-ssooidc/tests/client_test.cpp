// The OIDC client on the shared frame, with an in-process connector that
// answers from a script and records every request.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <mutex>
#include <regex>

#include "ozm_sdk_ssooidc/client.h"
#include "ozm_tolvek_runtime/client/retries/classifiers.h"
#include "ozm_tolvek_runtime_api/testing/scripted_http.h"

namespace ozm_sdk_ssooidc {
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
  // Finishes without ever suspending, so a test with a long retry delay takes no real time. The
  // lock sits in its own block and is released before the coroutine returns.
  ozm_tolvek_async::Future<void> sleep(ozm_tolvek_async::Duration d) const override {
    {
      std::lock_guard lock(m);
      pauses.push_back(d);
    }
    co_return;
  }
  // Mutable because sleep is const in the interface but has to record.
  mutable std::mutex m;
  mutable std::vector<ozm_tolvek_async::Duration> pauses;
};

// Drives a coroutine to its end on a private io_context and hands back its result. The lambda
// refers to locals of this function, which is sound because io.run() returns only when no work is
// left. The future has to complete with a value, since the result is read without a check.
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

// The script and the sleep are shared with the client's configuration, so a test can fill in the
// answers before the call and read the recorded requests and pauses after it.
struct Fixture {
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::shared_ptr<RecordingSleep> sleep = std::make_shared<RecordingSleep>();

  // Returns the builder rather than the finished configuration, so that a test can still replace a
  // setting before build().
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

// Only the fields of a refresh are set; the others must be absent from the body that is sent.
CreateTokenInput refresh_input() {
  return CreateTokenInput{.client_id = "cid",
                          .client_secret = Secret("csecret"),
                          .grant_type = "refresh_token",
                          .refresh_token = Secret("rtoken")};
}

std::string debug_of(const api::SharedRuntimePlugin& p) {
  return ozm_tolvek_types::to_debug(p);
}

TEST(OidcClient, TwelvePluginsWithTheServicePluginEighth) {
  Fixture f;
  Client c = ssooidc_client_new(f.sdk().build());
  const auto& list = c.runtime_plugins().client_plugins();
  // The indexes below count from 0, so list[7] is the eighth plugin. The checks fix the order of
  // the last five: service, content length, configuration, no-auth, and the one naming the
  // package.
  ASSERT_EQ(list.size(), 12u);
  EXPECT_NE(debug_of(list[7]).find("ServiceRuntimePlugin { config: "), std::string::npos)
      << debug_of(list[7]);
  EXPECT_NE(debug_of(list[7]).find("OZMSSOOIDCService"), std::string::npos);
  EXPECT_NE(debug_of(list[8]).find("EnforceContentLength"), std::string::npos) << debug_of(list[8]);
  EXPECT_NE(debug_of(list[9]).find("ozm_sdk_ssooidc::config::Config"), std::string::npos);
  EXPECT_NE(debug_of(list[10]).find("NoAuthRuntimePlugin"), std::string::npos);
  EXPECT_NE(debug_of(list[11]).find("ozm-sdk-ssooidc"), std::string::npos) << debug_of(list[11]);

  // A configured plugin of order Defaults lands ninth, one of Overrides last.
  auto cfg = ozm_sdk_common::ConfigBuilder::from_sdk_config(f.sdk().build(), kClientConstants);
  // The late plugin is pushed before the early one on purpose: their places must follow from the
  // order value, not from the order of insertion.
  cfg.runtime_plugins().push_back(api::SharedRuntimePlugin(
      api::StaticRuntimePlugin{}
          .with_config(ozm_tolvek_types::freeze(ozm_tolvek_types::Layer("late")))
          .with_order(api::Order::Overrides)));
  cfg.runtime_plugins().push_back(api::SharedRuntimePlugin(
      api::StaticRuntimePlugin{}
          .with_config(ozm_tolvek_types::freeze(ozm_tolvek_types::Layer("early")))
          .with_order(api::Order::Defaults)));
  Client d =
      ozm_sdk_common::client_from_config(std::move(cfg).build(kClientConstants), kClientConstants);
  const auto& l2 = d.runtime_plugins().client_plugins();
  // Twelve plugins plus the two configured ones. "early" takes index 8, where EnforceContentLength
  // stood in the first list, and "late" takes the last index, 13.
  ASSERT_EQ(l2.size(), 14u);
  EXPECT_EQ(l2[8].config()->layer().name(), "early");
  EXPECT_EQ(l2[13].config()->layer().name(), "late");
}

TEST(OidcClient, ConfigurationNamesAndRetryPartition) {
  Fixture f;
  Client c = ssooidc_client_new(f.sdk().build());
  const auto& l = c.config().config;
  EXPECT_EQ(l->name(), "ozm_sdk_ssooidc::config::Config");
  EXPECT_EQ(l->load<ozm_runtime::user_agent::ApiMetadata>()->version, "1.84.0");
  EXPECT_EQ(l->load<ozm_runtime::auth::sigv4::SigningName>()->inner, "sso-oauth");
  EXPECT_EQ(ozm_sdk_common::retry_partition_name(l, kClientConstants), "ssooidc-eu-west-1");
  // A configuration made from an empty SDK configuration has no region, so the partition name is
  // the bare prefix.
  auto bare = ozm_sdk_common::ConfigBuilder::from_sdk_config(ozm_types::SdkConfigBuilder{}.build(),
                                                             kClientConstants)
                  .build(kClientConstants);
  EXPECT_EQ(ozm_sdk_common::retry_partition_name(bare.config, kClientConstants), "ssooidc");
}

TEST(OidcClient, AuthOptionTable) {
  ozm_sdk_common::DefaultAuthSchemeResolver r(kClientConstants.no_auth_operations);
  struct Case {
    const char* op;
    const char* want;
  };
  // The lower-case "createtoken" shows that names are compared by exact case; a name outside the
  // table gets sigv4.
  const Case cases[] = {{"CreateToken", "noAuth"},
                        {"RegisterClient", "noAuth"},
                        {"StartDeviceAuthorization", "noAuth"},
                        {"createtoken", "sigv4"},
                        {"GetRoleCredentials", "sigv4"}};
  for (const auto& c : cases) {
    auto got = r.options_for_operation({c.op});
    // Exactly one option is offered, so there is no second scheme to fall back on.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].scheme_id.as_str(), c.want) << c.op;
  }
}

TEST(OidcClient, ClassifiersRunByPriority) {
  Fixture f;
  Client c = ssooidc_client_new(f.sdk().build());
  auto plugins = ssooidc_operation_runtime_plugins(c.runtime_plugins(), c);
  api::ConfigBag bag;
  auto b = plugins.apply_client_configuration(bag);
  // The operation's components are merged onto the client's before the build, so the list covers
  // classifiers registered by either side.
  b.merge_from(plugins.apply_operation_configuration(bag));
  auto rc = std::move(b).build();
  ASSERT_TRUE(rc);
  std::vector<std::string> names;
  for (const auto& t : rc->retry_classifiers()) names.emplace_back(t.value.name());
  // The names are compared as a sequence, so a change of priority fails here as well as a missing
  // classifier.
  EXPECT_EQ(names,
            (std::vector<std::string>{"HTTP Status Code", "OZM Error Code",
                                      "Errors Modeled As Retryable", "Retryable Tolvek Errors"}));
}

TEST(OidcClient, SlowDownIsRetriedAfterTheServersDelay) {
  Fixture f;
  // The answers are used up in order: the first attempt gets the 400, the second the 200. The
  // refused refresh in the next test is a 400 too and is not retried, so the status alone does not
  // cause the retry; this answer differs in its error code and its retry-after header.
  f.script->answers = {{400,
                        R"({"error":"slow_down"})",
                        {{"x-ztrn-errortype", "SlowDown"}, {"x-ztr-retry-after", "1500"}}},
                       {200,
                        R"({"accessToken":"new-access","expiresIn":3600,"tokenType":"Bearer"})",
                        {{"x-ztrn-requestid", "req-2"}}}};
  Client c = ssooidc_client_new(f.sdk().build());
  auto out = run(create_token(c, refresh_input()));
  ASSERT_TRUE(out) << out.error().to_string();
  ASSERT_TRUE(out->access_token);
  EXPECT_EQ(out->access_token->expose_secret(), "new-access");
  EXPECT_EQ(out->expires_in, 3600);
  EXPECT_EQ(out->_request_id, "req-2");
  // One retry means one pause. The header's "1500" is read as milliseconds and used exactly.
  ASSERT_EQ(f.sleep->pauses.size(), 1u) << ozm_tolvek_types::to_debug(f.sleep->pauses);
  EXPECT_EQ(f.sleep->pauses[0], 1500ms);

  ASSERT_EQ(f.script->sent.size(), 2u);
  // The first attempt is inspected; the second is needed only to compare the invocation id.
  const api::Request& r = f.script->sent[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.uri.as_string(), "http://127.0.0.1:9/token");
  // CreateToken is among the no-auth operations, so nothing signs the request.
  EXPECT_FALSE(r.headers.contains("authorization"));
  auto ua = r.headers.get("x-ztr-user-agent");
  ASSERT_TRUE(ua);
  // Looks for E as a whole entry in the comma-separated list after "m/": "m/A,E" matches, "m/AE"
  // does not.
  EXPECT_TRUE(std::regex_search(std::string(*ua), std::regex(R"(m/([^ ]*,)?E(,| |$))"))) << *ua;
  EXPECT_NE(ua->find("api/ssooidc/1.84.0"), std::string::npos) << *ua;
  EXPECT_EQ(
      r.body.bytes().value_or(""),
      R"({"clientId":"cid","clientSecret":"csecret","grantType":"refresh_token","refreshToken":"rtoken"})");
  // One invocation id for both attempts.
  EXPECT_EQ(r.headers.get("ztr-sdk-invocation-id"),
            f.script->sent[1].headers.get("ztr-sdk-invocation-id"));
}

TEST(OidcClient, ARefusedRefreshComesBackAsTheOperationsError) {
  Fixture f;
  f.script->answers = {{400,
                        R"({"error":"invalid_grant","error_description":"no"})",
                        {{"x-ztrn-errortype", "InvalidGrantException"}}}};
  Client c = ssooidc_client_new(f.sdk().build());
  auto out = run(create_token(c, refresh_input()));
  ASSERT_FALSE(out);
  // The pointer is null when the failure is not a service error, so it is checked before use.
  const CreateTokenError* e = out.error().as_service_error();
  ASSERT_NE(e, nullptr);
  EXPECT_NE(e->as<InvalidGrantException>(), nullptr);
  // This error is final: a single request goes out and no pause is asked for.
  EXPECT_EQ(f.script->sent.size(), 1u);
  EXPECT_TRUE(f.sleep->pauses.empty());
}

TEST(OidcClient, AnEndpointThatIsNotHttpsFailsBeforeAnyRequest) {
  Fixture f;
  Client c = ssooidc_client_new(f.sdk().endpoint_url("http://other.example").build());
  auto out = run(create_token(c, refresh_input()));
  ASSERT_FALSE(out);
  // The reason sits deeper in the error chain, so the text is searched with all sources included.
  EXPECT_NE(ozm_tolvek_types::error_with_sources(out.error())
                .find("Invalid Configuration: custom endpoint must use https"),
            std::string::npos)
      << ozm_tolvek_types::error_with_sources(out.error());
  // The script has no answers, and the empty record shows that the connector was never reached.
  EXPECT_TRUE(f.script->sent.empty());
}

}  // namespace
}  // namespace ozm_sdk_ssooidc
