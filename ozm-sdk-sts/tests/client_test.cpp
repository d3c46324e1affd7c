// The token-service client on the shared frame, with an in-process
// connector that answers from a script and records every request.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <mutex>
#include <regex>

#include "ozm_credential_types/provider.h"
#include "ozm_runtime/auth/sigv4.h"
#include "ozm_sdk_sts/client.h"
#include "ozm_tolvek_runtime_api/testing/scripted_http.h"

namespace ozm_sdk_sts {
namespace {

namespace api = ozm_tolvek_runtime_api;
namespace sigv4 = ozm_runtime::auth::sigv4;
using namespace std::chrono_literals;

using scripted_http::Answer;
using scripted_http::Script;
using scripted_http::ScriptedClient;

// Records each requested pause and ends it at once.
class RecordingSleep final : public ozm_tolvek_async::AsyncSleep {
 public:
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("RecordingSleep"); }
  ozm_tolvek_async::Future<void> sleep(ozm_tolvek_async::Duration d) const override {
    {
      // The lock covers only the push and is released before the coroutine finishes.
      std::lock_guard lock(m);
      pauses.push_back(d);
    }
    // Finishes without waiting, so retry tests run without real delays and check the recorded
    // durations instead.
    co_return;
  }
  // Both members are mutable because sleep() is const in the interface yet has to record.
  mutable std::mutex m;
  mutable std::vector<ozm_tolvek_async::Duration> pauses;
};

// Answers one fixed value for every key and remembers the service asked for.
class FixedSource final : public ozm_types::ServiceConfigSource {
 public:
  explicit FixedSource(std::optional<std::string> v) : v_(std::move(v)) {}
  void debug(DebugWriter& w) const override { w.raw("FixedSource"); }
  std::optional<std::string> load_config(const ozm_types::ServiceConfigKey& key) const override {
    // Kept so that a test can check which service id the configuration code looked up; a later
    // lookup overwrites it.
    last_service = std::string(key.service_id);
    return v_;
  }
  mutable std::string last_service;

 private:
  std::optional<std::string> v_;
};

// Drives one future to completion on a private io_context and returns its value. The future must
// finish through work on that context, because the result is read without checking that it was
// set.
template <typename T>
T run(ozm_tolvek_async::Future<T> f) {
  boost::asio::io_context io;
  std::optional<T> out;
  boost::asio::co_spawn(
      io, [&]() -> ozm_tolvek_async::Future<void> { out.emplace(co_await std::move(f)); },
      boost::asio::detached);
  // Blocks until the context has no work left, by which time the spawned coroutine has stored its
  // result in out.
  io.run();
  return std::move(*out);
}

// Holds the script and the sleep by shared pointer, so the client built from sdk() and the test
// body see the same objects: answers can be changed and requests inspected after the client
// exists.
struct Fixture {
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::shared_ptr<RecordingSleep> sleep = std::make_shared<RecordingSleep>();

  // Passing no region or endpoint = false leaves that setting out entirely, which is how the
  // missing-region cases are made.
  ozm_types::SdkConfigBuilder sdk(std::optional<std::string> region = "us-east-1",
                                  bool endpoint = true) {
    ozm_types::SdkConfigBuilder b;
    // The endpoint URL is marked as set in code; EndpointUrlPrecedence depends on this default and
    // replaces the origin to get the environment case. The session token given here is what signed
    // requests are expected to carry.
    b.behavior_version(ozm_types::BehaviorVersion::latest())
        .retry_config(ozm_types::RetryConfig::standard())
        .stalled_stream_protection_config(ozm_types::StalledStreamProtectionConfig::disabled())
        .sleep_impl(ozm_tolvek_async::SharedAsyncSleep(sleep))
        .http_client(api::SharedHttpClient::make<ScriptedClient>(script))
        .credentials_provider(
            ozm_credential_types::SharedCredentialsProvider::make<
                ozm_credential_types::Credentials>(ozm_credential_types::credentials_from_keys(
                "AKIDBASE", "base-secret", std::string("base-token"))))
        .origin("endpoint_url", ozm_types::Origin::programmatic(ozm_types::OriginKind::Shared));
    if (region) b.region(ozm_types::Region(*region));
    // Requests are answered by ScriptedClient, so nothing has to listen here; the address matters
    // only for the URI the tests compare.
    if (endpoint) b.endpoint_url("http://127.0.0.1:9");
    return b;
  }
};

// Holds just the credentials, without a role user or packed size, so calls that succeed with it
// also show that those elements may be missing.
const std::string kOk =
    "<AssumeRoleResponse><AssumeRoleResult><Credentials><AccessKeyId>AKIDNEW</AccessKeyId>"
    "<SecretAccessKey>new-secret</SecretAccessKey><SessionToken>new-token</SessionToken>"
    "<Expiration>2030-01-02T03:04:05Z</Expiration></Credentials></AssumeRoleResult>"
    "</AssumeRoleResponse>";
// The web identity call has its own root and result names, so kOk would not be accepted in its
// place.
const std::string kWebOk =
    "<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult><Credentials>"
    "<AccessKeyId>AKIDWEB</AccessKeyId><SecretAccessKey>web-secret</SecretAccessKey>"
    "<SessionToken>web-token</SessionToken><Expiration>2030-01-02T03:04:05Z</Expiration>"
    "</Credentials></AssumeRoleWithWebIdentityResult></AssumeRoleWithWebIdentityResponse>";

// Only the code varies between documents, so tests with the same status and headers differ in
// outcome through the code alone.
std::string error_doc(std::string_view code) {
  return "<ErrorResponse><Error><Type>Sender</Type><Code>" + std::string(code) +
         "</Code><Message>no</Message></Error><RequestId>r</RequestId></ErrorResponse>";
}

AssumeRoleInput role_input() {
  return *AssumeRoleInputBuilder{}
              .role_zrn("zrn:ozm:iam::111122223333:role/r")
              .role_session_name("s")
              .build();
}

// The token ends in a newline on purpose: the body test checks that it is sent percent-encoded
// rather than trimmed.
AssumeRoleWithWebIdentityInput web_input() {
  return *AssumeRoleWithWebIdentityInputBuilder{}
              .role_zrn("zrn:ozm:iam::111122223333:role/w")
              .role_session_name("w")
              .web_identity_token(std::string("tok.en\n"))
              .build();
}

std::string debug_of(const api::SharedRuntimePlugin& p) {
  return ozm_tolvek_types::to_debug(p);
}

// Pins the positions in the client's plugin list. The service plugin at index 7 is the last of the
// eight checked for Defaults order, and the caller's configuration follows at 9, so inserting a
// plugin anywhere earlier shifts these indexes and fails the test.
TEST(StsClient, PluginOrderWithTheServicePluginBeforeTheCallersConfiguration) {
  Fixture f;
  Client c = sts_client_new(f.sdk().build());
  const auto& list = c.runtime_plugins().client_plugins();
  ASSERT_EQ(list.size(), 12u);
  EXPECT_NE(debug_of(list[7]).find("ServiceRuntimePlugin { config: "), std::string::npos)
      << debug_of(list[7]);
  EXPECT_NE(debug_of(list[9]).find("ozm_sdk_sts::config::Config"), std::string::npos)
      << debug_of(list[9]);
  EXPECT_NE(debug_of(list[10]).find("NoAuthRuntimePlugin"), std::string::npos);
  EXPECT_NE(debug_of(list[11]).find("ozm-sdk-sts"), std::string::npos) << debug_of(list[11]);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(list[i].order(), api::Order::Defaults) << i;
}

// Checks the values stored in the client's configuration layer, with and without a region. The
// retry partition is the service name joined to the region, so eu-west-1 gives "sts-eu-west-1",
// and just "sts" when there is none.
TEST(StsClient, ConfigurationValuesAndRetryPartition) {
  Fixture f;
  struct Case {
    std::optional<std::string> region;
    std::string partition;
  };
  const Case cases[] = {
      {"us-east-1", "sts-us-east-1"}, {"eu-west-1", "sts-eu-west-1"}, {std::nullopt, "sts"}};
  for (const auto& k : cases) {
    ozm_types::SdkConfigBuilder b = f.sdk(k.region);
    Client c = sts_client_new(b.build());
    const auto& l = c.config().config;
    EXPECT_EQ(l->name(), "ozm_sdk_sts::config::Config");
    EXPECT_EQ(l->load<ozm_runtime::user_agent::ApiMetadata>()->service_id, "sts");
    EXPECT_EQ(l->load<ozm_runtime::user_agent::ApiMetadata>()->version, "1.85.0");
    EXPECT_EQ(l->load<sigv4::SigningName>()->inner, "sts");
    EXPECT_EQ(ozm_sdk_common::retry_partition_name(l, kClientConstants), k.partition);
    const auto* sr = l->load<sigv4::SigningRegion>();
    if (k.region) {
      ASSERT_NE(sr, nullptr);
      EXPECT_EQ(sr->inner, *k.region);
    } else {
      // Without a region neither the signing region nor the region itself is stored; no default
      // fills the gap.
      EXPECT_EQ(sr, nullptr);
      EXPECT_EQ(l->load<ozm_types::Region>(), nullptr);
    }
  }
}

TEST(StsClient, EndpointUrlPrecedence) {
  Fixture f;
  // A loader asked for "STS" beats an endpoint URL that came from the environment.
  auto src = std::make_shared<FixedSource>(std::string("https://sts-only.example"));
  // These calls come after the fixture's own and replace its endpoint and origin, turning a URL
  // set in code into one from the environment.
  auto from_env =
      f.sdk()
          .origin("endpoint_url",
                  ozm_types::Origin::environment_variable(ozm_types::OriginKind::Shared))
          .endpoint_url("https://shared.example")
          .service_config(src)
          .build();
  // Builds the configuration directly, without a client, since only the stored URL is of interest.
  auto a = ConfigBuilder::from_sdk_config(from_env, kClientConstants).build(kClientConstants);
  EXPECT_EQ(src->last_service, "STS");
  EXPECT_EQ(a.config->load<ozm_types::endpoint_config::EndpointUrl>()->url,
            "https://sts-only.example");
  // One set in code wins over the loader.
  auto in_code = f.sdk().endpoint_url("https://code.example").service_config(src).build();
  auto b = ConfigBuilder::from_sdk_config(in_code, kClientConstants).build(kClientConstants);
  EXPECT_EQ(b.config->load<ozm_types::endpoint_config::EndpointUrl>()->url, "https://code.example");
}

// Operation names are matched exactly: the lower-case "assumerolewithwebidentity" falls back to
// sigv4 like any name not in the no-auth list.
TEST(StsClient, AuthOptionTable) {
  ozm_sdk_common::DefaultAuthSchemeResolver r(kClientConstants.no_auth_operations);
  const std::pair<const char*, const char*> cases[] = {{"AssumeRole", "sigv4"},
                                                       {"AssumeRoleWithWebIdentity", "noAuth"},
                                                       {"AssumeRoleWithSAML", "noAuth"},
                                                       {"assumerolewithwebidentity", "sigv4"},
                                                       {"GetCallerIdentity", "sigv4"}};
  for (const auto& [op, want] : cases) {
    auto got = r.options_for_operation({op});
    // Exactly one scheme is offered, so an operation in the no-auth list has no signed alternative
    // to fall back on.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].scheme_id.as_str(), want) << op;
  }
}

// Follows one call from input to wire: the reply is parsed into typed credentials and the request
// id taken from its header, then the recorded request is checked for address, encoding and
// signature.
TEST(StsClient, AssumeRoleIsAFormPostSignedForStsInTheClientsRegion) {
  Fixture f;
  f.script->answers = {{200, kOk, {{"x-ztrn-requestid", "req-1"}}}};
  Client c = sts_client_new(f.sdk("eu-west-1").build());
  auto out = run(assume_role(c, role_input()));
  ASSERT_TRUE(out) << out.error().to_string();
  ASSERT_TRUE(out->credentials);
  EXPECT_EQ(out->credentials->access_key_id, "AKIDNEW");
  EXPECT_EQ(out->credentials->secret_access_key.expose_secret(), "new-secret");
  EXPECT_EQ(out->_request_id, "req-1");
  ASSERT_EQ(f.script->sent.size(), 1u);
  const api::Request& r = f.script->sent[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.uri.as_string(), "http://127.0.0.1:9/");
  EXPECT_EQ(r.headers.get("content-type"), "application/x-www-form-urlencoded");
  const std::string body(r.body.bytes().value_or(""));
  // The comparison is exact, so parameter order counts too. In the role name each ":" becomes %3A
  // and "/" becomes %2F; the empty segment in "iam::1111" shows up as %3A%3A.
  EXPECT_EQ(body,
            "Action=AssumeRole&Version=2011-06-15&RoleZrn=zrn%3Aozm%3Aiam%3A%3A111122223333%"
            "3Arole%2Fr&RoleSessionName=s");
  EXPECT_EQ(r.headers.get("content-length"), std::to_string(body.size()));
  auto auth = r.headers.get("authorization");
  ASSERT_TRUE(auth);
  // A pattern is used because the eight-digit date in the credential scope changes with the day of
  // the run; region and service are fixed parts of it.
  EXPECT_TRUE(std::regex_search(std::string(*auth),
                                std::regex(R"(^OZM4-HMAC-SHA256 Credential=AKIDBASE/\d{8}/)"
                                           R"(eu-west-1/sts/ozm4_request, SignedHeaders=)")))
      << *auth;
  // Temporary credentials need their session token sent along with the signature; this is the
  // fixture's base token, not the new one from the reply.
  EXPECT_EQ(r.headers.get("x-ztr-security-token"), "base-token");
  auto ua = r.headers.get("x-ztr-user-agent");
  ASSERT_TRUE(ua);
  EXPECT_NE(ua->find("api/sts/1.85.0"), std::string::npos) << *ua;
}

// The client is built for eu-west-1 and the first call overrides it with eu-central-1. The second
// call, on the same client without an override, must sign for eu-west-1 again, proving the
// override doesn't stick to the client.
TEST(StsClient, AnOverridesRegionSignsThatCallOnly) {
  Fixture f;
  // One scripted answer serves both calls below.
  f.script->answers = {{200, kOk}};
  Client c = sts_client_new(f.sdk("eu-west-1").build());
  ConfigBuilder o;
  // The region goes straight into the override's own layer, leaving the client's configuration
  // untouched.
  o.layer().store_put(ozm_types::Region("eu-central-1"));
  ASSERT_TRUE(run(assume_role(c, role_input(), std::move(o))));
  ASSERT_TRUE(run(assume_role(c, role_input())));
  ASSERT_EQ(f.script->sent.size(), 2u);
  EXPECT_NE(f.script->sent[0].headers.get("authorization")->find("/eu-central-1/sts/"),
            std::string::npos);
  EXPECT_NE(f.script->sent[1].headers.get("authorization")->find("/eu-west-1/sts/"),
            std::string::npos);
}

// The fixture still supplies credentials, so the missing headers show that the operation's no-auth
// choice, not a lack of keys, keeps the request unsigned.
TEST(StsClient, WebIdentityGoesOutUnsignedWithTheTokenInTheBody) {
  Fixture f;
  f.script->answers = {{200, kWebOk}};
  Client c = sts_client_new(f.sdk().build());
  auto out = run(assume_role_with_web_identity(c, web_input()));
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(out->credentials->access_key_id, "AKIDWEB");
  ASSERT_EQ(f.script->sent.size(), 1u);
  const api::Request& r = f.script->sent[0];
  EXPECT_FALSE(r.headers.contains("authorization"));
  EXPECT_FALSE(r.headers.contains("x-ztr-security-token"));
  // The token "tok.en\n" must arrive as "tok.en%0A": the dot stays as it is and the newline is
  // escaped.
  EXPECT_EQ(r.body.bytes().value_or(""),
            "Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleZrn=zrn%3Aozm%3Aiam%3A%"
            "3A111122223333%3Arole%2Fw&RoleSessionName=w&WebIdentityToken=tok.en%0A");
}

// The first answer is a throttling error with a delay header, the second a success. The header
// counts in milliseconds, so 1500 has to give a single pause of exactly 1500ms and not a computed
// backoff.
TEST(StsClient, ThrottlingIsRetriedAfterTheServersDelay) {
  Fixture f;
  f.script->answers = {{400, error_doc("Throttling"), {{"x-ztr-retry-after", "1500"}}}, {200, kOk}};
  Client c = sts_client_new(f.sdk().build());
  auto out = run(assume_role(c, role_input()));
  ASSERT_TRUE(out) << out.error().to_string();
  ASSERT_EQ(f.sleep->pauses.size(), 1u) << ozm_tolvek_types::to_debug(f.sleep->pauses);
  EXPECT_EQ(f.sleep->pauses[0], 1500ms);
  ASSERT_EQ(f.script->sent.size(), 2u);
  // Both attempts belong to one call, so they share the invocation id; a fresh id per attempt
  // would break this.
  EXPECT_EQ(f.script->sent[0].headers.get("ztr-sdk-invocation-id"),
            f.script->sent[1].headers.get("ztr-sdk-invocation-id"));
}

// The status is 400, so a retry here comes from the error code, which the web identity operation
// treats as retryable.
TEST(StsClient, IdpCommunicationErrorGetsAServerErrorRetry) {
  Fixture f;
  f.script->answers = {{400, error_doc("IDPCommunicationError")}, {200, kWebOk}};
  Client c = sts_client_new(f.sdk().build());
  auto out = run(assume_role_with_web_identity(c, web_input()));
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(f.script->sent.size(), 2u);
  // Only the number of pauses is checked, since no delay header fixes their length.
  EXPECT_EQ(f.sleep->pauses.size(), 1u);

  // The same code on AssumeRole is not one of its exceptions: no retry.
  Fixture g;
  g.script->answers = {{400, error_doc("IDPCommunicationError")}, {200, kOk}};
  Client d = sts_client_new(g.sdk().build());
  EXPECT_FALSE(run(assume_role(d, role_input())));
  EXPECT_EQ(g.script->sent.size(), 1u);
}

// An error code the operation models can be fetched as its own type, while AccessDenied is checked
// through code() on the same service error.
TEST(StsClient, ServiceErrorsComeBackTyped) {
  Fixture f;
  f.script->answers = {{400, error_doc("ExpiredTokenException")}};
  Client c = sts_client_new(f.sdk().build());
  auto out = run(assume_role(c, role_input()));
  ASSERT_FALSE(out);
  const AssumeRoleError* e = out.error().as_service_error();
  ASSERT_NE(e, nullptr);
  EXPECT_NE(e->as<ExpiredTokenException>(), nullptr);

  // The client shares this script, so new answers take effect without rebuilding it. Clearing the
  // sent requests makes the final count cover the second call only, showing that the denial isn't
  // retried.
  f.script->answers = {{403, error_doc("AccessDenied")}};
  f.script->sent.clear();
  auto denied = run(assume_role(c, role_input()));
  ASSERT_FALSE(denied);
  ASSERT_NE(denied.error().as_service_error(), nullptr);
  EXPECT_EQ(denied.error().as_service_error()->code(), "AccessDenied");
  EXPECT_EQ(f.script->sent.size(), 1u);
}

// The endpoint is left out as well as the region, because a custom endpoint resolves without a
// region and would hide the failure.
TEST(StsClient, NoRegionFailsBeforeAnyRequest) {
  Fixture f;
  auto b = f.sdk(std::nullopt, false);
  Client c = sts_client_new(b.build());
  auto out = run(assume_role(c, role_input()));
  ASSERT_FALSE(out);
  // The text is searched in the whole source chain, since the endpoint error sits beneath the
  // outer error. The empty request list then shows that the call stopped before sending.
  EXPECT_NE(ozm_tolvek_types::error_with_sources(out.error()).find("Missing Region"),
            std::string::npos)
      << ozm_tolvek_types::error_with_sources(out.error());
  EXPECT_TRUE(f.script->sent.empty());
}

}  // namespace
}  // namespace ozm_sdk_sts
