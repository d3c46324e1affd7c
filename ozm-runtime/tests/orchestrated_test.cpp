// Whole operations through the orchestrator with the "sigv4" scheme and the
// request hooks registered as a service client registers them; the scripted
// HTTP client records what would go on the wire. Signatures are checked by the
// independent reference signer, run as a child process.
#include <chrono>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit.h"
#include "ozm_credential_types/credentials.h"
#include "ozm_credential_types/provider.h"
#include "ozm_runtime/auth/sigv4.h"
#include "ozm_runtime/invocation_id.h"
#include "ozm_runtime/recursion_detection.h"
#include "ozm_runtime/request_info.h"
#include "ozm_runtime/service_clock_skew.h"
#include "ozm_runtime/user_agent.h"
#include "ozm_tolvek_runtime_api/testing/scripted_http.h"
#include "ozm_types/values.h"
#include "support/filter_child.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
namespace api = ozm_tolvek_runtime_api;
namespace sv = ozm_runtime::auth::sigv4;
using json = nlohmann::json;
using ozm_tolvek_types::DocumentValue;

namespace {

// 2030-01-01T00:00:00Z
const auto kOperationTime = std::chrono::system_clock::time_point{} + 1893456000s;

// One header as sent. The sensitive mark is kept because the reference signer states it for each
// header it computes, and the two are compared.
struct SentHeader {
  std::string name, value;
  bool sensitive;
};
struct Sent {
  std::string method, uri;
  std::vector<SentHeader> headers;
  std::optional<std::string> body;  // nullopt: a stream
  std::string header(std::string_view name) const {
    for (const auto& h : headers)
      if (h.name == name) return h.value;
    return "<none>";
  }
};
// What went on the wire, as the reference signer's case reads it.
Sent sent_of(const api::Request& request) {
  // The body starts as nullopt and is filled below only when the request holds its bytes in
  // memory. A streamed body therefore stays nullopt, which reference_case turns into an unsigned
  // payload.
  Sent s{request.method, request.uri.as_string(), {}, {}};
  request.headers.for_each([&](std::string_view name, const api::HeaderValue& v) {
    s.headers.push_back({std::string(name), std::string(v.as_str()), v.is_sensitive()});
  });
  if (auto b = request.body.bytes()) s.body.emplace(*b);
  return s;
}
std::vector<Sent> on_wire(const scripted_http::Script& wire) {
  std::vector<Sent> out;
  for (const auto& r : wire.sent) out.push_back(sent_of(r));
  return out;
}

// Resolves to one fixed URL whatever the parameters. The auth schemes are the part a test varies:
// with nullopt the endpoint carries no authSchemes property at all, which is a different case from
// a list that lacks sigv4.
class EndpointWithSchemes final : public api::EndpointResolver {
 public:
  explicit EndpointWithSchemes(std::optional<DocumentValue> schemes)
      : schemes_(std::move(schemes)) {}
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("EndpointWithSchemes"); }
  ozm_tolvek_async::NowOrLater<api::Result<ozm_tolvek_types::Endpoint>> resolve_endpoint(
      const ozm_tolvek_types::EndpointResolverParams&) const override {
    ozm_tolvek_types::Endpoint e;
    // The path "/base" lets the tests see that the operation's path is appended to the endpoint's
    // path and does not replace it.
    e.url = "https://127.0.0.1:9/base";
    if (schemes_) e.properties.emplace("authSchemes", *schemes_);
    return ozm_tolvek_async::NowOrLater<api::Result<ozm_tolvek_types::Endpoint>>::ready(
        std::move(e));
  }

 private:
  std::optional<DocumentValue> schemes_;
};

// A body with no data and no trailers. Both polls are ready at once, so the waker is not needed.
// It matters only that the body is a stream, whose bytes the signer cannot hash beforehand.
class EmptyStream final : public ozm_tolvek_types::StreamingBody {
 public:
  ozm_tolvek_types::Poll<ozm_tolvek_types::BodyData> poll_data(
      const ozm_tolvek_types::Waker&) override {
    return ozm_tolvek_types::Poll<ozm_tolvek_types::BodyData>::ready(std::nullopt);
  }
  ozm_tolvek_types::Poll<ozm_tolvek_types::BodyTrailers> poll_trailers(
      const ozm_tolvek_types::Waker&) override {
    return ozm_tolvek_types::Poll<ozm_tolvek_types::BodyTrailers>::ready(std::nullopt);
  }
};

// Ignores the input and makes a request with a streamed body. The path holds an escaped blank, so
// it exercises the double percent encoding named in the reference settings: the percent sign of
// "%20" is itself encoded again for the signature.
class StreamingSerializer final : public api::RequestSerializer {
 public:
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("StreamingSerializer"); }
  api::Result<api::Request> serialize_input(api::Input, api::ConfigBag&) const override {
    return api::Request::make(
        "PUT", *api::Uri::parse("/upload/a%20b"),
        ozm_tolvek_types::SdkBody::from_streaming(std::make_unique<EmptyStream>()));
  }
};

// Used both by the client's identity resolver and by reference_case, so the two signers work from
// the same keys. Changing them also means changing the access key id expected in the authorization
// header.
ozm_credential_types::Credentials test_creds() {
  return ozm_credential_types::credentials_from_keys("AKIDEXAMPLE", "wJiejBTlvKCXP/J8GAMUQ",
                                                     std::string("session+token/="));
}

// What a test varies about the client. The script is held by shared_ptr because the HTTP client in
// the harness and the test use the same one: the client records requests in it and the test reads
// them after the run. By default it holds a single 200 answer, so a test that expects a retry has
// to replace the answers.
struct ClientSetup {
  std::shared_ptr<scripted_http::Script> wire = [] {
    auto w = std::make_shared<scripted_http::Script>();
    w->answers = {{200, "{}"}};
    return w;
  }();
  bool streaming = false;
  bool decoration = false;
  std::optional<DocumentValue> endpoint_schemes;
};

// What a service client with signed operations registers, as one plugin.
api::SharedRuntimePlugin client_plugin(const ClientSetup& s) {
  ozm_tolvek_types::Layer layer("signed client");
  // Defaults for the signing scope. They apply when the endpoint gives no entry of its own, as the
  // first signing case shows; an endpoint entry for sigv4 takes their place.
  layer.store_put(sv::SigningName{"morvane"});
  layer.store_put(sv::SigningRegion{"eu-west-1"});
  layer.store_put(sv::SigV4OperationSigningConfig{});
  layer.store_put(ozm_runtime::user_agent::ApiMetadata{"sts", "0.4.2"});
  layer.store_put(ozm_types::RetryConfig::standard());
  if (s.streaming) layer.store_put(api::SharedRequestSerializer::make<StreamingSerializer>());
  api::RuntimeComponentsBuilder b("signed client");
  // The scheme id has to be the same in the option resolver and the identity resolver: the first
  // offers the scheme, the second supplies the credentials for it. The time source is fixed at
  // kOperationTime and is not moved by the harness, so the signing date can be stated in advance.
  b.set_auth_scheme_option_resolver(
       api::SharedAuthSchemeOptionResolver::make<api::StaticAuthSchemeOptionResolver>(
           std::vector<api::AuthSchemeId>{sv::kSchemeId}))
      .set_identity_resolver(
          sv::kSchemeId,
          ozm_credential_types::SharedCredentialsProvider::make<ozm_credential_types::Credentials>(
              test_creds())
              .identity_resolver())
      .push_auth_scheme(api::SharedAuthScheme::make<sv::SigV4AuthScheme>())
      .set_endpoint_resolver(
          api::SharedEndpointResolver::make<EndpointWithSchemes>(s.endpoint_schemes))
      .set_http_client(api::SharedHttpClient::make<scripted_http::ScriptedClient>(s.wire))
      .set_time_source(api::SharedTimeSource(
          std::make_shared<ozm_tolvek_async::ManualTimeSource>(kOperationTime)));
  if (s.decoration) {
    namespace rt = ozm_runtime;
    // An empty fake environment keeps variables of the machine running the tests out of the user
    // agent and recursion detection hooks.
    auto env = ozm_types::Env::fake({});
    b.push_interceptor(
         api::SharedInterceptor(rt::service_clock_skew::ServiceClockSkewInterceptor{}))
        .push_interceptor(api::SharedInterceptor(rt::request_info::RequestInfoInterceptor{}))
        .push_interceptor(api::SharedInterceptor(rt::user_agent::UserAgentInterceptor(env)))
        .push_interceptor(api::SharedInterceptor(rt::invocation_id::InvocationIdInterceptor{}))
        .push_interceptor(
            api::SharedInterceptor(rt::recursion_detection::RecursionDetectionInterceptor(env)));
  }
  return api::SharedRuntimePlugin(api::StaticRuntimePlugin{}
                                      .with_config(ozm_tolvek_types::freeze(std::move(layer)))
                                      .with_runtime_components(std::move(b)));
}

// The headers the signer itself adds, and the one a hook adds after it.
bool added_after_the_request_was_made(std::string_view name) {
  // These are taken out again before the reference signer sees the request, because it must sign
  // what the scheme was given and then add its own headers. A new hook that runs after signing
  // needs its header listed here if reference_case is to be used with it. The x-ztr-user-agent
  // header is not listed, since it is set before signing and is part of the signature.
  return name == "authorization" || name == "x-ztr-date" || name == "x-ztr-security-token" ||
         name == "x-attempt";
}

// Two lower-case digits for each byte, high half first: the text "{}" gives "7b7d". The loop
// variable is unsigned so that bytes from 0x80 up do not become negative indexes into the digit
// table.
std::string hex(std::string_view bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// The reference signer's case for what was sent, signed as the scheme must
// have signed it: the request as it was before signing, the region and name
// read back from the scope are checked apart.
json reference_case(const Sent& s, std::string_view region, std::string_view service) {
  // An array of pairs instead of a JSON object, so that the order of the headers and repeated
  // names survive.
  json headers = json::array();
  for (const auto& h : s.headers)
    if (!added_after_the_request_was_made(h.name)) headers.push_back({h.name, h.value});
  json body = s.body ? json{{"kind", "bytes"}, {"hex", hex(*s.body)}} : json{{"kind", "unsigned"}};
  auto creds = test_creds();
  // The settings state how the scheme is expected to sign: in headers, with a normalized and
  // doubly encoded path and with the session token included in the signature. The time is
  // kOperationTime in whole seconds, the same instant the client's clock gives. If the scheme's
  // defaults change, this block has to change with them.
  return {
      {"method", s.method},
      {"uri", s.uri},
      {"headers", headers},
      {"body", body},
      {"access_key_id", std::string(creds.access_key_id())},
      {"secret_access_key", std::string(creds.secret_access_key())},
      {"session_token", std::string(*creds.session_token())},
      {"region", region},
      {"service", service},
      {"time",
       std::chrono::duration_cast<std::chrono::seconds>(kOperationTime.time_since_epoch()).count()},
      {"settings",
       {{"location", "headers"},
        {"normalize", true},
        {"percent_encoding", "double"},
        {"checksum", false},
        {"excluded", {"authorization", "user-agent", "x-ztrn-trace-id", "transfer-encoding"}},
        {"token_mode", "include"},
        {"token_name", nullptr},
        {"expires_in", nullptr}}}};
}

// Passes all cases to the Python script in one run, through files in a temporary folder. The
// results are matched to the cases by position, so the caller must keep its own list in the same
// order.
json run_reference(const json& cases) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "in.json", json{{"cases", cases}}.dump());
  testsupport::run_filter({PYTHON3_EXECUTABLE, SIGV4_REFERENCE_SCRIPT}, dir / "in.json",
                          dir / "out.json");
  return json::parse(testsupport::read_file(dir / "out.json"))["results"];
}

// Runs one operation to its end; the retry sleeps pass on the harness clock.
void run_operation(orch_kit::Harness& h) {
  h.start();
  // Each step moves the harness clock by 30 s, well past the 1 s retry delay used here. The limit
  // of ten steps makes an operation that never finishes fail the check below instead of hanging
  // the test.
  for (int i = 0; i < 10 && !h.done(); ++i) h.advance(30s);
  ASSERT_TRUE(h.done());
}

// The harness's own HTTP client is switched off because client_plugin brings the scripted one. The
// 10 s read timeout is not there to expire: it is one of the terms of the ttl checked in the retry
// test.
orch_kit::Options options_for(const ClientSetup& s) {
  orch_kit::Options o;
  o.with_http_client = false;
  o.extra_plugins = {client_plugin(s)};
  o.timeouts.read_timeout = ozm_tolvek_types::TimeoutSetting::set(10s);
  return o;
}

}  // namespace

// Runs each case through its own harness and checks the sent request directly, then hands all of
// them to the reference signer together and compares header by header.
TEST(SigV4Orchestrated, SignedRequestsAgreeWithTheReferenceSigner) {
  struct Case {
    std::string name;
    bool streaming;
    std::optional<DocumentValue> schemes;
    std::string region, service;
    std::string payload_hash;  // the canonical request's last line
  };
  // In the second case the bag still says eu-west-1 and morvane, but the endpoint's sigv4 entry
  // says us-east-1 and sts, and those must appear in the scope. The sigv4a entry before it has to
  // be passed over. The first two cases share a payload hash because they send the same body.
  const Case cases[] = {
      {"header signing with the bag's name and region", false, std::nullopt, "eu-west-1", "morvane",
       "8f434346648f6b96df89dda901c5176b10a6d83961dd3c1ac88b59b2dc327aa4"},
      {"the endpoint's entry beats the bag", false,
       DocumentValue::array(
           {DocumentValue::object({{"name", DocumentValue::string("sigv4a")}}),
            DocumentValue::object({{"name", DocumentValue::string("sigv4")},
                                   {"signingName", DocumentValue::string("sts")},
                                   {"signingRegion", DocumentValue::string("us-east-1")}})}),
       "us-east-1", "sts", "8f434346648f6b96df89dda901c5176b10a6d83961dd3c1ac88b59b2dc327aa4"},
      {"a streamed body", true, std::nullopt, "eu-west-1", "morvane", "UNSIGNED-PAYLOAD"},
  };
  json ref_cases = json::array();
  std::vector<Sent> sent;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientSetup setup;
    setup.streaming = c.streaming;
    setup.endpoint_schemes = c.schemes;
    orch_kit::Harness h(options_for(setup));
    run_operation(h);
    ASSERT_TRUE(*h.result) << orch_kit::variant_name(h.result->error());
    // Exactly one request: this also guards the access to the first element below.
    ASSERT_EQ(setup.wire->sent.size(), 1u);
    const Sent s = sent_of(setup.wire->sent[0]);
    EXPECT_EQ(s.header("x-ztr-date"), "20300101T000000Z");
    // The scope is date, region, service and a fixed ending. Checking it here matters because the
    // reference signer is told the expected region and service and does not read them from the
    // request.
    EXPECT_NE(s.header("authorization")
                  .find("Credential=AKIDEXAMPLE/20300101/" + c.region + "/" + c.service +
                        "/ozm4_request, "),
              std::string::npos)
        << s.header("authorization");
    EXPECT_TRUE(s.uri.starts_with("https://127.0.0.1:9/base/")) << s.uri;
    EXPECT_EQ(s.body.has_value(), !c.streaming);
    ref_cases.push_back(reference_case(s, c.region, c.service));
    sent.push_back(s);
  }
  json results = run_reference(ref_cases);
  // The loop below indexes results, cases and sent with the same i, so a missing result must stop
  // the test here.
  ASSERT_EQ(results.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const json& r = results[i];
    ASSERT_FALSE(r.contains("error")) << r.dump();
    const std::string canonical = r["canonical_request"];
    EXPECT_TRUE(canonical.ends_with("\n" + cases[i].payload_hash)) << canonical;
    // Every signing header the reference computes is on the wire, with its mark.
    ASSERT_FALSE(r["headers"].empty());
    // Each entry is an array of name, value and sensitive mark. The authorization value is
    // compared like the others, so a difference anywhere in the signed content shows up as a
    // different signature.
    for (const auto& h : r["headers"]) {
      const std::string name = h[0];
      EXPECT_EQ(sent[i].header(name), h[1].get<std::string>()) << name;
      bool sensitive = false;
      for (const auto& sh : sent[i].headers)
        if (sh.name == name) sensitive = sh.sensitive;
      EXPECT_EQ(sensitive, h[2].get<bool>()) << name;
    }
  }
}

// The endpoint does list schemes, but sigv4 is not among them. This must not fall back to the name
// and region in the bag, as happens when the property is absent: the operation fails and nothing
// reaches the wire.
TEST(SigV4Orchestrated, AnEndpointWithoutTheSchemeEndsTheAttempt) {
  ClientSetup setup;
  setup.endpoint_schemes =
      DocumentValue::array({DocumentValue::object({{"name", DocumentValue::string("other")}})});
  orch_kit::Harness h(options_for(setup));
  run_operation(h);
  ASSERT_FALSE(*h.result);
  EXPECT_TRUE(setup.wire->sent.empty());
}

TEST(RequestDecoration, RetriedOperationKeepsItsInvocationIdAndGetsATtl) {
  ClientSetup setup;
  setup.decoration = true;
  // 15 s ahead of our clock on the first answer.
  setup.wire->answers = {{500, "{}", {{"date", "Tue, 01 Jan 2030 00:00:15 GMT"}}},
                         {200, "{}", {{"date", "Tue, 01 Jan 2030 00:00:15 GMT"}}}};
  orch_kit::Harness h(options_for(setup));
  // The retry decision comes from this list and not from the status, so the 500 answer is followed
  // by exactly the second attempt the test needs.
  h.retry->retries = {api::AttemptDecision::proceed_after_delay(1s)};
  run_operation(h);
  ASSERT_TRUE(*h.result) << orch_kit::variant_name(h.result->error());
  const auto sent = on_wire(*setup.wire);
  ASSERT_EQ(sent.size(), 2u);

  // The id must belong to the operation, not to the attempt: a hook that made a new one for each
  // attempt would fail the comparison below. The first attempt carries no ttl because no answer
  // has come yet from which to learn the service's clock.
  const std::string id = sent[0].header("ztr-sdk-invocation-id");
  EXPECT_EQ(id.size(), 36u) << id;
  EXPECT_EQ(sent[1].header("ztr-sdk-invocation-id"), id);
  EXPECT_EQ(sent[0].header("ztr-sdk-request"), "attempt=1; max=3");
  // Our clock + the 10 s read timeout + the 15 s the service runs ahead.
  EXPECT_EQ(sent[1].header("ztr-sdk-request"), "ttl=20300101T000025Z; attempt=2; max=3");

  // The expected list of signed headers ends in a comma, so no further name may follow
  // x-ztr-user-agent. That header is signed and therefore has to be set before the signer runs,
  // while the invocation id and the attempt count come later.
  for (const auto& s : sent) {
    EXPECT_TRUE(s.header("user-agent").starts_with("ozm-sdk-cpp/")) << s.header("user-agent");
    EXPECT_NE(s.header("x-ztr-user-agent").find(" api/sts/0.4.2 "), std::string::npos);
    // Added after signing, so outside the signature; the user agent is excluded.
    const std::string auth = s.header("authorization");
    EXPECT_EQ(auth.find("ztr-sdk-invocation-id"), std::string::npos) << auth;
    EXPECT_EQ(auth.find("ztr-sdk-request"), std::string::npos) << auth;
    EXPECT_NE(auth.find("SignedHeaders=host;x-ztr-date;x-ztr-security-token;x-ztr-user-agent,"),
              std::string::npos)
        << auth;
  }
}
