// The container credentials provider: full URIs against a scripted endpoint
// on 127.0.0.1 and ::1 through the real HTTP client, the relative road on a
// recording connector (nothing may reach the link-local address).
#include "ozm_config/qbs/provider.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "metadata_fixture.h"
#include "ozm_tolvek_runtime_api/testing/scripted_http.h"
#include "ozm_tolvek_types/testing/recording_sink.h"

namespace qbs_probe {

using namespace ozm_config;
using namespace ozm_config::qbs;
using namespace metadata_fixture;
using nlohmann::json;
using ozm_credential_types::CredentialFeature;
using ozm_credential_types::CredentialFeatures;
using ozm_credential_types::CredentialsResult;
using K = ozm_credential_types::CredentialsError::Kind;
namespace api = ozm_tolvek_runtime_api;

// A complete answer of the endpoint. The tests check the key id and the account id against it, and
// reuse it wherever a load should succeed.
const std::string kDoc =
    R"({"Code":"Success","AccessKeyId":"AKID","SecretAccessKey":"SECRET","Token":"TOKEN",)"
    R"("Expiration":"2030-01-02T03:04:05Z","AccountId":"123456789012"})";

// One scripted server and one runtime per case. The destructor stops the runtime in its body,
// while the server and the other members still exist, so no running work can touch a destroyed
// member.
struct Case : Clocked {
  explicit Case(json script = json(), bool ipv6 = false) : server(script, ipv6) {}
  ~Case() { rt.stop(); }

  // The flag is not remembered from the constructor: a case on `::1` must pass it here as well, or
  // the URI names the wrong address. IPv6 hosts need brackets so that the port can be told apart.
  std::string full_uri(bool ipv6 = false) const {
    return (ipv6 ? "http://[::1]:" : "http://127.0.0.1:") + std::to_string(server.port()) +
           "/creds";
  }
  // Backoffs (under 2 s) pass at once; the connector's timeouts are real.
  const QbsCredentialsProvider& provider(std::map<std::string, std::string> env,
                                         std::map<std::string, std::string> files = {}) {
    // The environment and files are both fakes, so a token or URI set on the machine cannot leak
    // into a case. The runtime keeps the provider, and the returned reference is good as long as
    // the case is.
    auto c = config(std::move(env), 2s);
    c.fs = ozm_types::Fs::fake(std::move(files));
    return rt.keep(QbsCredentialsProviderBuilder{}.configure(c).build());
  }
  // The result has two layers: the outer optional says whether the run gave an answer at all, the
  // inner one whether that answer holds credentials or an error. Tests check the outer layer
  // before they look into the inner one.
  std::optional<CredentialsResult> load(const QbsCredentialsProvider& p,
                                        std::chrono::milliseconds limit = 20s) {
    return rt.run(std::move(p.provide_credentials()).future(), limit);
  }

  Server server;
  Runtime rt;
};

// Runs the whole road once per address family: URI and token from variables, one GET, and
// credentials parsed from the body. It also checks that the token goes out unchanged in the header
// but stays out of the provider's debug text.
TEST(QbsCredentialsProvider, FullUriOnEitherLoopback) {
  for (bool ipv6 : {false, true}) {
    Case t(json{{"GET /creds", {{{"body", kDoc}}}}}, ipv6);
    ASSERT_NE(t.server.port(), 0);
    const auto& p = t.provider(
        {{std::string(kFullUriVar), t.full_uri(ipv6)}, {std::string(kTokenVar), "Basic c2VjcmV0"}});
    auto r = t.load(p);
    ASSERT_TRUE(r && *r) << ipv6 << ": " << (r ? r->error().to_string() : "");
    EXPECT_EQ((*r)->access_key_id(), "AKID");
    EXPECT_EQ((*r)->provider_name(), "QbsContainer");
    EXPECT_EQ((*r)->account_id(), "123456789012");
    const auto* features = (*r)->property<CredentialFeatures>();
    ASSERT_TRUE(features);
    EXPECT_EQ(*features, CredentialFeatures{CredentialFeature::CredentialsHttp});
    const auto& log = t.server.requests(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].headers.at("accept"), "application/json");
    EXPECT_EQ(log[0].headers.at("authorization"), "Basic c2VjcmV0");
    EXPECT_EQ(ozm_tolvek_types::to_debug(p).find("c2VjcmV0"), std::string::npos);
  }
}

// A named token file decides alone, even when it is empty, and the variable counts only when no
// file is named. The content is used as it stands: the line feed at the end of `from-file\n` is
// not trimmed, so it makes an invalid header value.
TEST(QbsCredentialsProvider, TheTokenComesFromTheFileBeforeTheVariable) {
  struct Row {
    const char* name;
    std::optional<std::string> file;  // content of the token file, if any is named
    std::optional<std::string> var;
    std::optional<std::string> sent;  // the authorization header, when the load succeeds
    std::optional<K> error;
  } rows[] = {
      {"file", "from-file", "from-var", "from-file", {}},
      {"an empty file", "", "from-var", "", {}},
      {"a trailing line feed", "from-file\n", "from-var", {}, K::InvalidConfiguration},
      {"variable", {}, "from-var", "from-var", {}},
      {"an empty variable", {}, "", "", {}},
      {"a DEL byte", {}, "a\x7f", {}, K::InvalidConfiguration},
      {"none", {}, {}, {}, {}},
  };
  for (const auto& row : rows) {
    Case t(json{{"GET /creds", {{{"body", kDoc}}}}});
    std::map<std::string, std::string> env{{std::string(kFullUriVar), t.full_uri()}};
    std::map<std::string, std::string> files;
    // Names the file and creates it together. A row without a file leaves the variable unset,
    // which differs from a file with empty content.
    if (row.file) {
      env[std::string(kTokenFileVar)] = "/run/token";
      files["/run/token"] = *row.file;
    }
    if (row.var) env[std::string(kTokenVar)] = *row.var;
    ozm_tolvek_types::test_support::RecordingSink sink(ozm_tolvek_types::Level::Warn);
    auto r = t.load(t.provider(env, files));
    ASSERT_TRUE(r) << row.name;
    if (row.error) {
      ASSERT_FALSE(*r) << row.name;
      EXPECT_EQ(r->error().kind(), *row.error) << row.name;
      EXPECT_EQ(ozm_tolvek_types::error_with_sources(r->error()),
                "the credentials provider was not properly configured: `** redacted **` could "
                "not be used as a header value for the auth token. invalid header value")
          << row.name;
      EXPECT_TRUE(sink.find("invalid auth token")) << row.name;
      // The token is checked before anything is sent, so an unusable one costs no request.
      EXPECT_TRUE(t.server.requests().empty()) << row.name;
      continue;
    }
    ASSERT_TRUE(*r) << row.name << ": " << r->error().to_string();
    const auto& log = t.server.requests(1);
    ASSERT_EQ(log.size(), 1u) << row.name;
    // A set but empty token still sends the header, with an empty value; `at` would throw if it
    // were absent. Only when neither source is set is the header left out.
    if (row.var || row.file)
      EXPECT_EQ(log[0].headers.at("authorization"), *row.sent) << row.name;
    else
      EXPECT_EQ(log[0].headers.count("authorization"), 0u) << row.name;
  }
}

// The variable holds a usable token, yet the load fails: a file that is named but cannot be read
// does not fall back to the variable.
TEST(QbsCredentialsProvider, AMissingTokenFileIsAProviderError) {
  Case t;
  auto r = t.load(t.provider({{std::string(kFullUriVar), t.full_uri()},
                              {std::string(kTokenFileVar), "/run/missing"},
                              {std::string(kTokenVar), "valid"}}));
  ASSERT_TRUE(r && !*r);
  EXPECT_EQ(r->error().kind(), K::ProviderError);
}

// A load makes at most three attempts. A 500 and a body that cannot be parsed are tried again,
// while a 404 ends the load at once. In the first row two failures use up two attempts and the
// third succeeds.
TEST(QbsCredentialsProvider, AttemptsByAnswer) {
  struct Row {
    const char* name;
    json answers;
    std::size_t attempts;
    std::optional<K> error;
  } rows[] = {
      {"500, 500, 200",
       json::array({{{"status", 500}}, {{"status", 500}}, {{"body", kDoc}}}),
       3,
       {}},
      {"404", json::array({{{"status", 404}}}), 1, K::ProviderError},
      {"garbled then good", json::array({{{"body", "{garbled"}}, {{"body", kDoc}}}), 2, {}},
      {"garbled every time", json::array({{{"body", "{garbled"}}}), 3, K::Unhandled},
  };
  for (const auto& row : rows) {
    Case t(json{{"GET /creds", row.answers}});
    auto r = t.load(t.provider({{std::string(kFullUriVar), t.full_uri()}}));
    ASSERT_TRUE(r) << row.name;
    EXPECT_EQ(r->has_value(), !row.error) << row.name;
    // The check above does not stop the test, so this one makes sure there is an error before
    // reading it.
    if (row.error && !*r) {
      EXPECT_EQ(r->error().kind(), *row.error) << row.name;
    }
    EXPECT_EQ(t.server.requests(row.attempts).size(), row.attempts) << row.name;
  }
}

TEST(QbsCredentialsProvider, AStalledAnswerMeetsTheReadTimeout) {
  // The answer comes long after the 5 s read timeout, so even a loaded
  // machine sees the timeout first. No sleep: one attempt.
  Case t(json{{"GET /creds", {{{"body", kDoc}, {"delay", 30}}}}});
  auto c = t.config({{std::string(kFullUriVar), t.full_uri()}});
  // Without a sleep the provider cannot back off, so it does not retry and the time measured below
  // belongs to a single attempt.
  c.sleep_impl = std::nullopt;
  const auto& p = t.rt.keep(QbsCredentialsProviderBuilder{}.configure(c).build());
  const auto start = std::chrono::steady_clock::now();
  auto r = t.load(p);
  ASSERT_TRUE(r && !*r);
  // The bound lies below the 30 s delay of the answer, so an end before it shows that the load did
  // not wait for the server.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 25s);
  EXPECT_NE(ozm_tolvek_types::error_with_sources(r->error()).find("timeout"), std::string::npos)
      << ozm_tolvek_types::error_with_sources(r->error());
}

// A listener on 127.0.0.1 that never accepts, its queue filled by
// connections of our own: a further connection waits for an answer that never
// comes, which is a connect timeout without any address off this machine.
class FullBacklog {
 public:
  // Any failed step returns early and leaves `full_` false, so the test must ask `full()` before
  // relying on the port. Port 0 lets the system choose a free one, and `getsockname` writes the
  // choice back into `a`, which the connections below then use.
  FullBacklog() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    // Each connection that completes takes a place in the queue; the first
    // that does not complete in 500 ms shows the queue is full.
    for (int i = 0; i < 64 && !full_; ++i) {
      // Nonblocking, because a blocking connect to a full queue would hang here instead of giving
      // way to `poll` with its limit.
      int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      if (s < 0) return;
      // Stored before the connect, so the destructor closes the socket whichever way the loop
      // ends.
      fillers_.push_back(s);
      if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) continue;
      if (errno != EINPROGRESS) return;
      pollfd p{s, POLLOUT, 0};
      // `poll` returns 0 only when the time runs out without an event, which means the connection
      // is still pending. A connection that completes makes it return 1, and the loop goes on to
      // the next socket, up to 64.
      full_ = ::poll(&p, 1, 500) == 0;
    }
  }
  ~FullBacklog() {
    for (int s : fillers_) ::close(s);
    if (listener_ >= 0) ::close(listener_);
  }
  bool full() const { return full_; }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  bool full_ = false;
  std::vector<int> fillers_;
};

TEST(QbsCredentialsProvider, AListenerThatNeverAnswersMeetsTheConnectTimeout) {
  // Declared before the case, so it is destroyed after it and the queue stays full for the whole
  // load.
  FullBacklog backlog;
  ASSERT_TRUE(backlog.full()) << "the listener's queue did not fill";
  Case t;
  // No sleep: one attempt, bounded by the 2 s connect timeout.
  auto c = t.config({{std::string(kFullUriVar),
                      "http://127.0.0.1:" + std::to_string(backlog.port()) + "/creds"}});
  c.sleep_impl = std::nullopt;
  const auto& p = t.rt.keep(QbsCredentialsProviderBuilder{}.configure(c).build());
  auto r = t.load(p);
  ASSERT_TRUE(r && !*r);
  const std::string text = ozm_tolvek_types::error_with_sources(r->error());
  // The text tells the two timeouts apart: a connection that was accepted but left without an
  // answer would meet the read timeout instead.
  EXPECT_NE(text.find("HTTP connect timeout occurred after 2s"), std::string::npos) << text;
}

// Each row is a setting the provider must refuse, with the kind and text of its error. A bad token
// is reported even when no URI is set, and a relative URI that is set but empty counts as set, so
// the good full one beside it does not help.
TEST(QbsCredentialsProvider, UnusableSettings) {
  struct Row {
    const char* name;
    std::map<std::string, std::string> env;
    K kind;
    // Only the start of the full error text. The part after it may come from the URI parser, as in
    // the row for the empty relative URI, which ends right before that reason.
    std::string text;
  } rows[] = {
      {"nothing set",
       {},
       K::NotLoaded,
       "the credential provider was not enabled: QBS provider not configured"},
      {"nothing set and a bad token",
       {{std::string(kTokenVar), "a\nb"}},
       K::InvalidConfiguration,
       "the credentials provider was not properly configured: `** redacted **`"},
      {"an empty relative URI beside a good full one",
       {{std::string(kRelativeUriVar), ""}, {std::string(kFullUriVar), "http://127.0.0.1:9/c"}},
       K::InvalidConfiguration,
       "the credentials provider was not properly configured: invalid relative URI for QBS "
       "provider (): "},
      {"a disallowed address",
       {{std::string(kFullUriVar), "http://10.0.0.5/creds"}},
       K::InvalidConfiguration,
       "the credentials provider was not properly configured: invalid full URI for QBS provider "
       "(http://10.0.0.5/creds): URI did not refer to an allowed IP address"},
      {"host and port only",
       {{std::string(kFullUriVar), "127.0.0.1:8080"}},
       K::InvalidConfiguration,
       "the credentials provider was not properly configured: invalid full URI for QBS provider "
       "(127.0.0.1:8080): URI was invalid"},
      {"another scheme",
       {{std::string(kFullUriVar), "ftp://127.0.0.1/x"}},
       K::InvalidConfiguration,
       "the credentials provider was not properly configured: invalid full URI for QBS provider "
       "(ftp://127.0.0.1/x): URI was invalid"},
  };
  for (const auto& row : rows) {
    Case t;
    const auto& p = t.provider(row.env);
    // Asks twice, since the second load must give the same kind and text as the first.
    for (int i = 0; i < 2; ++i) {
      auto r = t.load(p);
      ASSERT_TRUE(r && !*r) << row.name;
      EXPECT_EQ(r->error().kind(), row.kind) << row.name;
      EXPECT_TRUE(ozm_tolvek_types::error_with_sources(r->error()).starts_with(row.text))
          << row.name << ": " << ozm_tolvek_types::error_with_sources(r->error());
    }
  }
}

// A relative URI is appended to the fixed platform address, query included. The scripted client
// records the request in place of sending it, so the address can be checked without any traffic to
// it.
TEST(QbsCredentialsProvider, RelativeUrisGoUnderThePlatformAddress) {
  struct Row {
    std::map<std::string, std::string> env;
    std::string uri;
  } rows[] = {
      {{{std::string(kRelativeUriVar), "/v2/credentials/abc?x=1"}},
       "http://169.254.77.10/v2/credentials/abc?x=1"},
      // Relative wins; the full one is neither checked nor used.
      {{{std::string(kRelativeUriVar), "/v2/c"}, {std::string(kFullUriVar), "http://10.0.0.5/"}},
       "http://169.254.77.10/v2/c"},
  };
  for (const auto& row : rows) {
    Clocked k;
    Runtime rt;
    auto rec = std::make_shared<scripted_http::Script>();
    rec->answers = {{200, kDoc}};
    auto c = k.config(row.env);
    c.http_client = api::SharedHttpClient::make<scripted_http::ScriptedClient>(rec);
    auto p = QbsCredentialsProviderBuilder{}.configure(c).build();
    auto r = rt.run(std::move(p.provide_credentials()).future());
    ASSERT_TRUE(r && *r) << (r ? ozm_tolvek_types::error_with_sources(r->error()) : "");
    // Stopped before the recorded requests are read, so no work of the runtime can still be adding
    // to them.
    rt.stop();
    ASSERT_EQ(rec->requests.size(), 1u);
    // The space after the URI ends the match, so a longer path such as `/v2/c2` would not pass for
    // `/v2/c`.
    EXPECT_TRUE(rec->requests[0].starts_with("GET " + row.uri + " ")) << rec->requests[0];
  }
}

// The settings are read at the first load and the outcome is kept. Setting the variable afterwards
// does not wake a provider that has already answered `NotLoaded`, but one built later sees it.
TEST(QbsCredentialsProvider, TheFirstLoadDecidesForGood) {
  // The process environment, so a variable can change under one provider.
  ::unsetenv(std::string(kRelativeUriVar).c_str());
  Clocked k;
  Runtime rt;
  auto rec = std::make_shared<scripted_http::Script>();
  rec->answers = {{200, kDoc}};
  auto c = k.config({});
  c.env = ozm_types::Env::real();
  c.http_client = api::SharedHttpClient::make<scripted_http::ScriptedClient>(rec);
  auto p = QbsCredentialsProviderBuilder{}.configure(c).build();
  auto first = rt.run(std::move(p.provide_credentials()).future());
  ASSERT_TRUE(first && !*first);
  EXPECT_EQ(first->error().kind(), K::NotLoaded);
  ::setenv(std::string(kRelativeUriVar).c_str(), "/v2/c", 1);
  auto again = rt.run(std::move(p.provide_credentials()).future());
  // The provider is a temporary, which lives until the end of the full expression and so until
  // `run` has returned.
  auto fresh =
      rt.run(std::move(QbsCredentialsProviderBuilder{}.configure(c).build().provide_credentials())
                 .future());
  ::unsetenv(std::string(kRelativeUriVar).c_str());
  // Both results are collected and the variable is removed before the first assertion, because a
  // failed `ASSERT` leaves the test at once and would otherwise leave the variable set for later
  // tests.
  ASSERT_TRUE(again && !*again);
  EXPECT_EQ(again->error().kind(), K::NotLoaded);
  ASSERT_TRUE(fresh && *fresh);
  rt.stop();
  // The one request belongs to the fresh provider; neither load of the first one got as far as
  // sending.
  EXPECT_EQ(rec->requests.size(), 1u);
}

}  // namespace qbs_probe
