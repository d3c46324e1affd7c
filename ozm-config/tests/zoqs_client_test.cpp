// The instance-metadata client against a scripted service on 127.0.0.1,
// reached through the endpoint variable, with the real HTTP client.
#include "ozm_config/zoqs/client.h"

#include "metadata_fixture.h"
#include "ozm_tolvek_runtime_api/testing/scripted_http.h"
#include "ozm_config/zoqs/token.h"
#include "ozm_tolvek_types/testing/recording_sink.h"

namespace zoqs_client_probe {

using namespace ozm_config;
using namespace ozm_config::zoqs;
using namespace metadata_fixture;
using nlohmann::json;
using Got = std::expected<SensitiveString, ZoqsError>;

// One server, one runtime and a manual clock for a single test. A script that does not mention the
// token path leaves the server to hand out its own token, as "token-1" in the first test shows.
struct Case : Clocked {
  explicit Case(json script = json()) : server(script) {}
  // Stops the runtime before any member is destroyed, while the server and the clock are still
  // there.
  ~Case() { rt.stop(); }

  const ZoqsClient& client(std::map<std::string, std::string> env = {}) {
    // emplace() keeps an endpoint that the caller has already put in the map.
    env.emplace("OZM_QDN_METADATA_SERVICE_ENDPOINT", server.url());
    return rt.keep(patient_client(config(std::move(env))));
  }
  // The outer optional belongs to the run and the inner result to the read, so tests check `r &&
  // *r` before they use the text.
  std::optional<Got> get(const ZoqsClient& c, std::string path) {
    return rt.run(c.get(std::move(path)));
  }

  // Declared before the runtime, so it is destroyed after it.
  Server server;
  Runtime rt;
};

// One read makes two requests in a fixed order: a PUT that fetches the token, then a GET that
// carries it.
TEST(ZoqsClient, ReadsAPathBehindASessionToken) {
  Case t(json{{"GET /latest/meta-data/placement/region", {{{"body", "eu-north-7"}}}}});
  ASSERT_NE(t.server.port(), 0);
  const auto& c = t.client();
  auto r = t.get(c, "/latest/meta-data/placement/region");
  ASSERT_TRUE(r && *r) << (r ? r->error().to_string() : "");
  EXPECT_EQ((*r)->as_str(), "eu-north-7");
  // The text read is also treated as sensitive, since a path may return secrets. It must be asked
  // for with as_str().
  EXPECT_EQ(ozm_tolvek_types::to_debug(**r), "SensitiveString(\"** redacted **\")");
  const auto& log = t.server.requests(2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "PUT");
  EXPECT_EQ(log[0].path, "/latest/api/token");
  EXPECT_EQ(log[0].headers.at("x-ozm-qdn-metadata-token-ttl-seconds"), "21600");
  // The token request states the lifetime it wants but cannot carry a token itself.
  EXPECT_EQ(log[0].headers.count("x-ozm-qdn-metadata-token"), 0u);
  EXPECT_EQ(log[1].method, "GET");
  EXPECT_EQ(log[1].headers.at("x-ozm-qdn-metadata-token"), "token-1");
  EXPECT_NE(log[1].headers.at("x-ztr-user-agent").find("api/zoqs/1.8.6"), std::string::npos);
}

// On a scripted connector: two reads at once over the pooled client can
// crash in a connection's read. The slow token answer keeps both waiting.
TEST(ZoqsClient, TwoConcurrentReadsShareOneToken) {
  Clocked k;
  Runtime rt;
  auto script = std::make_shared<scripted_http::Script>();
  // Answers are taken in order and the last one is used again, so these two serve the PUT and both
  // GETs.
  script->answers = {{200,
                      "tok",
                      {{"x-ozm-qdn-metadata-token-ttl-seconds", "600"}},
                      std::chrono::milliseconds(300)},
                     {200, "body"}};
  auto cfg = k.config({{"OZM_QDN_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:9"}});
  cfg.http_client =
      ozm_tolvek_runtime_api::SharedHttpClient::make<scripted_http::ScriptedClient>(script);
  const auto& c = rt.keep(ZoqsClientBuilder{}.configure(cfg).build());
  std::vector<ozm_tolvek_async::Future<Got>> calls;
  calls.push_back(c.get("/a"));
  calls.push_back(c.get("/b"));
  // Both reads are started together. While the first waits 300 ms for its token, the second must
  // join that wait and not send a PUT of its own.
  auto r = rt.run_all(std::move(calls));
  ASSERT_TRUE(r[0] && *r[0] && r[1] && *r[1]);
  rt.stop();
  // The script is shared with the client, so its request list is read under its lock.
  std::lock_guard lock(script->m);
  ASSERT_EQ(script->requests.size(), 3u);
  // Counts the PUTs instead of relying on the order of the log, and checks that each of the other
  // requests carries the shared token.
  std::size_t puts = 0;
  for (const auto& q : script->requests) {
    if (q.starts_with("PUT "))
      ++puts;
    else
      EXPECT_NE(q.find("x-ozm-qdn-metadata-token=tok"), std::string::npos) << q;
  }
  EXPECT_EQ(puts, 1u);
}

// The token lasts 21600 s and is replaced 120 s early, so the limit is 21480 s. At 21479 the
// cached token still serves, at 21480 a second PUT goes out, and at 21481 the new token is in use.
TEST(ZoqsClient, TokenServedUntilTwoMinutesBeforeItsExpiry) {
  Case t(json{{"GET /x", {{{"body", "x"}}}}});
  const auto& c = t.client();
  struct Step {
    std::chrono::seconds at;
    std::size_t puts;
  } steps[] = {{0s, 1}, {21479s, 1}, {21480s, 2}, {21481s, 2}};
  const auto start = t.clock->now();
  for (const auto& s : steps) {
    // The steps give times from the start, while advance() takes a difference. From 21479 to 21480
    // this moves the clock by one second.
    t.clock->advance(start + s.at - t.clock->now());
    auto r = t.get(c, "/x");
    ASSERT_TRUE(r && *r) << s.at.count();
    EXPECT_EQ(t.server.count("PUT", "/latest/api/token"), s.puts) << s.at.count();
  }
}

// Two manual clocks start at the same instant and are then moved separately, which shows which of
// them the token cache follows.
TEST(ZoqsClient, TheBuildersClockDecidesTheTokensExpiry) {
  Case t(json{{"GET /x", {{{"body", "x"}}}}});
  auto own = std::make_shared<ozm_tolvek_async::ManualTimeSource>(t.clock->now());
  auto cfg = t.config({{"OZM_QDN_METADATA_SERVICE_ENDPOINT", t.server.url()}});
  const auto& c = t.rt.keep(ZoqsClientBuilder{}
                                .configure(cfg)
                                .with_time_source(ozm_tolvek_async::SharedTimeSource(own))
                                .connect_timeout(5s)
                                .read_timeout(5s)
                                .build());
  ASSERT_TRUE(t.get(c, "/x").value());
  // The configuration's clock passing the expiry changes nothing...
  t.clock->advance(21480s);
  ASSERT_TRUE(t.get(c, "/x").value());
  EXPECT_EQ(t.server.count("PUT", "/latest/api/token"), 1u);
  // ...the builder's does.
  own->advance(21480s);
  ASSERT_TRUE(t.get(c, "/x").value());
  EXPECT_EQ(t.server.count("PUT", "/latest/api/token"), 2u);
}

// A 90 s token is already inside the 120 s refresh margin when it arrives. It serves the read that
// fetched it and is then replaced, although the clock has not moved.
TEST(ZoqsClient, ShortTtlFetchesATokenPerRead) {
  Case t(json{{"GET /x", {{{"body", "x"}}}}});
  auto cfg = t.config({{"OZM_QDN_METADATA_SERVICE_ENDPOINT", t.server.url()}});
  const auto& c = t.rt.keep(ZoqsClientBuilder{}
                                .configure(cfg)
                                .connect_timeout(5s)
                                .read_timeout(5s)
                                .token_ttl(std::chrono::milliseconds(90500))
                                .build());
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(t.get(c, "/x").value());
  EXPECT_EQ(t.server.count("PUT", "/latest/api/token"), 2u);
  // The 90.5 s asked for goes out as 90 whole seconds.
  EXPECT_EQ(t.server.requests()[0].headers.at("x-ozm-qdn-metadata-token-ttl-seconds"), "90");
}

// Each row scripts the answers for one path and counts the GETs they lead to. A 500 is tried four
// times, the first attempt plus three retries, while a 404 or an unreadable body ends the read
// after one.
TEST(ZoqsClient, StatusesAndBodies) {
  struct Row {
    const char* name;
    json answers;
    std::size_t gets;
    // Either this or `error` is set, and the loop picks its checks by this one. An empty string
    // here still means success.
    std::optional<std::string> body;       // success with this text
    std::optional<ZoqsError::Kind> error;  // or this failure
    std::string text;                      // start of the error chain
  } rows[] = {
      {"401 is retried", json::array({{{"status", 401}}, {{"body", "ok"}}}), 2, "ok", {}, ""},
      {"500 until the budget ends",
       json::array({{{"status", 500}}}),
       4,
       {},
       ZoqsError::Kind::ErrorResponse,
       "error response from ZOQS (code: 500). Response {"},
      {"404 once",
       json::array({{{"status", 404}}}),
       1,
       {},
       ZoqsError::Kind::ErrorResponse,
       "error response from ZOQS (code: 404). Response {"},
      {"an empty body", json::array({{{"body", ""}}}), 1, "", {}, ""},
      {"not UTF-8, not retried",
       json::array({{{"body", {{"hex", "c328"}}}}}),
       1,
       {},
       ZoqsError::Kind::Unexpected,
       "an unexpected error occurred communicating with ZOQS: ZOQS returned invalid UTF-8"},
  };
  for (const auto& row : rows) {
    // A new server for each row, so the counts start from zero and no token is carried over.
    Case t(json{{"GET /p", row.answers}});
    const auto& c = t.client();
    auto r = t.get(c, "/p");
    ASSERT_TRUE(r) << row.name;
    if (row.body) {
      ASSERT_TRUE(*r) << row.name << ": " << r->error().to_string();
      EXPECT_EQ((*r)->as_str(), *row.body) << row.name;
    } else {
      ASSERT_FALSE(*r) << row.name;
      EXPECT_EQ(r->error().kind(), *row.error) << row.name;
      // Only the start is compared, because the error text goes on with a dump of the response.
      EXPECT_TRUE(ozm_tolvek_types::error_with_sources(r->error()).starts_with(row.text))
          << row.name << ": " << ozm_tolvek_types::error_with_sources(r->error());
    }
    EXPECT_EQ(t.server.count("GET", "/p"), row.gets) << row.name;
  }
}

// Retries run on a scripted connector: over the pooled client a retried
// attempt can still crash in its connection's read.
TEST(ZoqsClient, RetriesFiveHundredsAndUnauthorized) {
  // The 600 s lifetime is well outside the 120 s margin and the clock stands still, so one token
  // covers all the attempts of a row.
  const scripted_http::Answer token{200, "tok", {{"x-ozm-qdn-metadata-token-ttl-seconds", "600"}}};
  struct Row {
    const char* name;
    std::vector<scripted_http::Answer> answers;  // after the token's
    // Attempts at the path itself, without the token's PUT.
    std::size_t gets;
    bool ok;
  } rows[] = {
      {"401 then 200", {{401, ""}, {200, "ok"}}, 2, true},
      {"500 until the budget ends", {{500, ""}}, 4, false},
      {"503, 502, 200", {{503, ""}, {502, ""}, {200, "ok"}}, 3, true},
      {"a reset is not retried", {{0, ""}}, 1, false},
  };
  for (const auto& row : rows) {
    Clocked k;
    Runtime rt;
    auto script = std::make_shared<scripted_http::Script>();
    script->answers = {token};
    // The token's answer must stay first because the PUT is the first request. A row with one
    // answer has it repeated for each retry.
    script->answers.insert(script->answers.end(), row.answers.begin(), row.answers.end());
    auto cfg = k.config({{"OZM_QDN_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:9"}});
    cfg.http_client =
        ozm_tolvek_runtime_api::SharedHttpClient::make<scripted_http::ScriptedClient>(script);
    const auto& c = rt.keep(ZoqsClientBuilder{}.configure(cfg).build());
    auto r = rt.run(c.get("/p"));
    ASSERT_TRUE(r) << row.name;
    EXPECT_EQ(r->has_value(), row.ok) << row.name;
    // The reset row fails without any response, so this text applies only to the row that starts
    // with 500.
    if (!row.ok && row.answers[0].status == 500) {
      EXPECT_TRUE(ozm_tolvek_types::error_with_sources(r->error())
                      .starts_with("error response from ZOQS (code: 500). Response {"))
          << row.name;
    }
    rt.stop();
    std::lock_guard lock(script->m);
    // One PUT plus the GETs. The fixed total also shows that a 401 is retried with the token
    // already held, since a second PUT would raise it.
    ASSERT_EQ(script->requests.size(), 1 + row.gets) << row.name;
    EXPECT_TRUE(script->requests[0].starts_with("PUT http://127.0.0.1:9/latest/api/token"))
        << row.name;
    for (std::size_t i = 1; i < script->requests.size(); ++i)
      EXPECT_NE(script->requests[i].find("x-ozm-qdn-metadata-token=tok"), std::string::npos)
          << row.name << ": " << script->requests[i];
  }
}

// When the token request fails, the read stops there and the path is not requested. The same
// status means different things in the two places: a 404 on the path gives ErrorResponse, while a
// 404 here gives FailedToLoadToken.
TEST(ZoqsClient, TokenFailuresComeBackAsTheirOwnError) {
  struct Row {
    const char* name;
    json answer;
    std::string text;
  } rows[] = {
      {"403",
       {{"status", 403}},
       "failed to load ZOQS session token: service error: request forbidden: ZOQS is disabled"},
      {"404 without a TTL",
       {{"status", 404}},
       "failed to load ZOQS session token: service error: unexpected status 404 from the ZOQS "
       "token endpoint"},
      {"200 without a TTL",
       {{"body", "t"}},
       "failed to load ZOQS session token: service error: token response did not contain a TTL "
       "header"},
      {"a line feed in the token",
       {{"body", "a\nb"}, {"headers", {{"x-ozm-qdn-metadata-token-ttl-seconds", "60"}}}},
       "failed to load ZOQS session token: service error: invalid token"},
  };
  for (const auto& row : rows) {
    // Scripting the token path replaces the server's own token answer.
    Case t(json{{"PUT /latest/api/token", json::array({row.answer})}});
    const auto& c = t.client();
    auto r = t.get(c, "/never");
    ASSERT_TRUE(r && !*r) << row.name;
    EXPECT_EQ(r->error().kind(), ZoqsError::Kind::FailedToLoadToken) << row.name;
    EXPECT_TRUE(ozm_tolvek_types::error_with_sources(r->error()).starts_with(row.text))
        << row.name << ": " << ozm_tolvek_types::error_with_sources(r->error());
    EXPECT_EQ(t.server.count("GET", "/never"), 0u) << row.name;
  }
}

// build() does not report the bad mode. The client keeps the error and returns it from each read,
// and the second pass through the loop checks that the first did not use it up.
TEST(ZoqsClient, AnUnusableEndpointSettingFailsEachRead) {
  Case t;
  auto cfg = t.config({{"OZM_QDN_METADATA_SERVICE_ENDPOINT_MODE", "IPv7"}});
  const auto& c = t.rt.keep(ZoqsClientBuilder{}.configure(cfg).build());
  for (int i = 0; i < 2; ++i) {
    auto r = t.get(c, "/x");
    ASSERT_TRUE(r && !*r);
    EXPECT_EQ(r->error().kind(), ZoqsError::Kind::Unexpected);
    EXPECT_EQ(ozm_tolvek_types::error_with_sources(r->error()),
              "an unexpected error occurred communicating with ZOQS: failed to build ZOQS client: "
              "invalid endpoint mode: `IPv7` is not a valid endpoint mode. Valid values are "
              "[`IPv4`, `IPv6`]");
  }
}

// The environment holds only HOME, which leads to the profile file and its endpoint.
TEST(ZoqsClient, TheProfileNamesTheEndpointWhenTheEnvironmentDoesNot) {
  Case t(json{{"GET /x", {{{"body", "from profile"}}}}});
  auto cfg = t.config({});
  // The mode here is the one the previous test sees refused, yet the read succeeds: with an
  // endpoint given outright, the mode is not needed to choose one.
  cfg.fs = ozm_types::Fs::fake(
      {{"/home/u/.ozm/config", "[default]\nqdn_metadata_service_endpoint = " + t.server.url() +
                                   "\nqdn_metadata_service_endpoint_mode = IPv7\n"}});
  cfg.env = ozm_types::Env::fake({{"HOME", "/home/u"}});
  const auto& c = t.rt.keep(patient_client(cfg));
  auto r = t.get(c, "/x");
  ASSERT_TRUE(r && *r) << (r ? r->error().to_string() : "");
  EXPECT_EQ((*r)->as_str(), "from profile");
}

// The token's PUT is the first request to meet the refused connection, so the failure is reported
// as a token failure with "dispatch failure" further down its chain.
TEST(ZoqsClient, NothingListeningFailsTheTokenAtOnce) {
  Case t;
  auto cfg = t.config({{"OZM_QDN_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:9"}});
  const auto& c = t.rt.keep(ZoqsClientBuilder{}.configure(cfg).build());
  auto r = t.get(c, "/x");
  ASSERT_TRUE(r && !*r);
  EXPECT_EQ(r->error().kind(), ZoqsError::Kind::FailedToLoadToken);
  EXPECT_NE(ozm_tolvek_types::error_with_sources(r->error()).find("dispatch failure"),
            std::string::npos)
      << ozm_tolvek_types::error_with_sources(r->error());
}

}  // namespace zoqs_client_probe
