// The connector over TLS and through proxies, against servers on 127.0.0.1
// started per test. One trust setup per process: a test CA made before the
// first test is the only root (SSL_CERT_FILE).
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <future>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "ozm_tolvek_async/body.h"
#include "ozm_tolvek_http_client/client.h"
#include "ozm_tolvek_http_client/client/tunnel.h"
#include "ozm_tolvek_types/testing/recording_sink.h"
#include "support/exchange.h"
#include "support/pieces.h"
#include "support/runtime.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "support/tls_test_server.h"

namespace {

using namespace std::chrono_literals;
namespace api = ozm_tolvek_runtime_api;
namespace hc = ozm_tolvek_http_client::client;
using ozm_tolvek_types::BoxError;

testsupport::TempDir* g_dir = nullptr;
testsupport::TestCa* g_ca = nullptr;

class Trust : public ::testing::Environment {
 public:
  void SetUp() override {
    g_dir = new testsupport::TempDir();
    g_ca = new testsupport::TestCa(g_dir->path(), {"api.example.test", "dest.example.test",
                                                   "http10.example.test", "h2.example.test"});
    ASSERT_TRUE(g_ca->ok());
    ::setenv("SSL_CERT_FILE", g_ca->ca_file().c_str(), 1);
  }
  void TearDown() override {
    delete g_ca;
    delete g_dir;
  }
};
const auto* const kTrust = ::testing::AddGlobalTestEnvironment(new Trust);

using testsupport::chain;
using testsupport::exchange;
using testsupport::Reply;

class Tls : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(server.port(), 0); }
  std::string port() const { return std::to_string(server.port()); }
  api::SharedHttpConnector connector(std::optional<hc::proxy::ProxyConfig> proxy = std::nullopt,
                                     api::HttpConnectorSettings s = {}) {
    hc::ConnectorBuilder b;
    b.connector_settings(s).connect_filter(
        api::ConnectFilter({{"api.example.test", "127.0.0.1:" + port()},
                            {"wrong.example.test", "127.0.0.1:" + port()}}));
    if (proxy) b.proxy_config(std::move(*proxy));
    return hc::build_connector_with_timeouts(std::move(b));
  }
  Reply send(const api::SharedHttpConnector& c, api::Request req) {
    auto r = rt.run(exchange(c, std::move(req)));
    return r ? std::move(*r) : Reply{};
  }
  Reply get(const api::SharedHttpConnector& c, const std::string& url,
            api::CaptureTolvekConnection* capture = nullptr) {
    auto req = api::Request::make("GET", *api::Uri::parse(url));
    if (capture) req.extensions.insert(*capture);
    return send(c, std::move(req));
  }

  test_runtime::Runtime rt;
  testsupport::ServerProcess server{{"python3", HTTP_FAULT_SERVER, "--tls",
                                     g_ca->cert_file().string(), g_ca->key_file().string()}};
};

TEST_F(Tls, HttpsKeepsItsConnectionAndFallsBackToHttp11) {
  auto c = connector();
  api::CaptureTolvekConnection capture;
  auto a = get(c, "https://api.example.test/conn", &capture);
  ASSERT_TRUE(a.response) << chain(a.response.error());
  EXPECT_EQ(a.body, "1");
  EXPECT_EQ(get(c, "https://api.example.test/conn").body, "1");
  auto m = capture.get();
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->is_proxied());
}

// Over TLS the small pieces of a chunk join one record; the server checks
// every chunk's framing and reports the sizes it found.
TEST_F(Tls, StreamedChunksArriveWithTheirBoundaries) {
  auto c = connector();
  for (bool says_end : {true, false}) {
    auto r = send(c, api::Request::make(
                         "POST", *api::Uri::parse("https://api.example.test/chunks"),
                         ozm_tolvek_types::SdkBody::from_streaming(
                             std::make_unique<pieces::Pieces>(pieces::test_pieces(), says_end))));
    ASSERT_TRUE(r.response) << chain(r.response.error());
    EXPECT_EQ(r.response->status.as_u16(), 200) << r.body;
    EXPECT_EQ(r.body, pieces::sizes_and_body(pieces::test_pieces())) << says_end;
  }
  EXPECT_EQ(get(c, "https://api.example.test/conn").body, "1");
}

// A peer that answers before it reads the upload and reads none of it, its
// receive buffer small: the answer arrives while TLS records still wait to
// go out, and it is what the caller gets.
TEST(TlsEarlyAnswer, AnAnswerBeforeTheUploadIsReadIsTaken) {
  testsupport::ServerProcess server{{"python3", HTTP_FAULT_SERVER, "--small-rcvbuf", "--tls",
                                     g_ca->cert_file().string(), g_ca->key_file().string()}};
  ASSERT_NE(server.port(), 0);
  hc::ConnectorBuilder b;
  b.connector_settings({.connect_timeout = 2s, .read_timeout = 5s})
      .connect_filter(
          api::ConnectFilter({{"api.example.test", "127.0.0.1:" + std::to_string(server.port())}}));
  auto c = hc::build_connector_with_timeouts(std::move(b));
  test_runtime::Runtime rt;
  auto r = rt.run(
      exchange(c, api::Request::make(
                      "POST", *api::Uri::parse("https://api.example.test/early"),
                      ozm_tolvek_types::SdkBody::from_string(std::string(16 * 1024 * 1024, 'u')))));
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->response) << chain(r->response.error());
  EXPECT_EQ(r->response->status.as_u16(), 413);
  EXPECT_EQ(r->body, "too large");
}

TEST_F(Tls, AServerWithoutTheNameIsRefused) {
  auto c = connector();
  auto r = get(c, "https://wrong.example.test/conn");
  ASSERT_FALSE(r.response);
  EXPECT_TRUE(r.response.error().is_io());
  EXPECT_NE(chain(r.response.error()).find("certificate verify failed"), std::string::npos)
      << chain(r.response.error());
}

// The name is checked against the certificate's DNS names only: a subject
// name is never taken for one, and a wildcard stands for a whole label.
TEST(TlsHostCheck, OnlyWholeLabelWildcardsAndNoSubjectNames) {
  const struct {
    const char* name;
    const char* subject;
    const char* ext;
    bool accepted;
  } cases[] = {
      {"subject-only", "/CN=api.example.test", "", false},
      {"partial-wildcard", "/CN=test server", "subjectAltName=DNS:a*.example.test", false},
      {"suffix-wildcard", "/CN=test server", "subjectAltName=DNS:*i.example.test", false},
      {"whole-label-wildcard", "/CN=test server", "subjectAltName=DNS:*.example.test", true},
      {"exact", "/CN=other.example.test", "subjectAltName=DNS:api.example.test", true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(g_ca->issue(k.name, k.subject, k.ext));
    const auto dir = g_ca->ca_file().parent_path();
    testsupport::ServerProcess server{{"python3", HTTP_FAULT_SERVER, "--tls",
                                       (dir / (std::string(k.name) + ".pem")).string(),
                                       (dir / (std::string(k.name) + ".key")).string()}};
    ASSERT_NE(server.port(), 0);
    hc::ConnectorBuilder b;
    b.connector_settings({.connect_timeout = 5s, .read_timeout = 5s})
        .connect_filter(api::ConnectFilter(
            {{"api.example.test", "127.0.0.1:" + std::to_string(server.port())}}));
    // The runtime outlives the connector, whose pooled connection holds its timers.
    test_runtime::Runtime rt;
    auto c = hc::build_connector_with_timeouts(std::move(b));
    auto r = rt.run(
        exchange(c, api::Request::make("GET", *api::Uri::parse("https://api.example.test/conn"))));
    ASSERT_TRUE(r);
    if (k.accepted) {
      ASSERT_TRUE(r->response) << chain(r->response.error());
      EXPECT_EQ(r->body, "1");
      continue;
    }
    ASSERT_FALSE(r->response);
    EXPECT_TRUE(r->response.error().is_io());
    EXPECT_NE(chain(r->response.error()).find("certificate verify failed"), std::string::npos)
        << chain(r->response.error());
  }
}

TEST_F(Tls, ASilentPeerMeetsTheConnectTimeout) {
  // Connections complete in the kernel's backlog; nobody ever answers the hello.
  int l = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(l, 8), 0);
  socklen_t len = sizeof a;
  ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  hc::ConnectorBuilder b;
  b.connector_settings({.connect_timeout = 300ms, .read_timeout = std::nullopt})
      .connect_filter(api::ConnectFilter(
          {{"api.example.test", "127.0.0.1:" + std::to_string(ntohs(a.sin_port))}}));
  auto c = hc::build_connector_with_timeouts(std::move(b));
  auto r = get(c, "https://api.example.test/");
  ::close(l);
  ASSERT_FALSE(r.response);
  EXPECT_TRUE(r.response.error().is_timeout()) << chain(r.response.error());
}

class Proxied : public Tls {
 protected:
  hc::proxy::ProxyConfig via(testsupport::ServerProcess& proxy) {
    return hc::proxy::ProxyConfig::all(
        *api::Uri::parse("http://127.0.0.1:" + std::to_string(proxy.port())),
        hc::proxy::ProxyAuth{"user", "pa:ss@x"});
  }
  static constexpr const char* kBasic = "Basic dXNlcjpwYTpzc0B4";  // user:pa:ss@x
};

TEST_F(Proxied, HttpsGoesThroughATunnelWithTheCredentials) {
  testsupport::ServerProcess proxy({"python3", HTTP_PROXY_SCRIPT});
  ASSERT_NE(proxy.port(), 0);
  auto c = connector(via(proxy));
  api::CaptureTolvekConnection capture;
  auto r = get(c, "https://dest.example.test:" + port() + "/conn", &capture);
  ASSERT_TRUE(r.response) << chain(r.response.error());
  EXPECT_EQ(r.body, "1");
  EXPECT_EQ(proxy.next_line(5000ms), "connect dest.example.test:" + port() + " " + kBasic);
  auto m = capture.get();
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->is_proxied());
}

TEST_F(Proxied, PlainHttpGoesToTheProxyInAbsoluteForm) {
  testsupport::ServerProcess proxy({"python3", HTTP_PROXY_SCRIPT});
  ASSERT_NE(proxy.port(), 0);
  auto c = connector(via(proxy));
  auto r = get(c, "http://dest.example.test:81/x?y=1");
  ASSERT_TRUE(r.response) << chain(r.response.error());
  EXPECT_EQ(r.body, "proxied http://dest.example.test:81/x?y=1");
  EXPECT_EQ(proxy.next_line(5000ms),
            std::string("forward GET http://dest.example.test:81/x?y=1 ") + kBasic);
}

TEST_F(Proxied, LoopbackDestinationsNeverGoThroughTheProxy) {
  testsupport::ServerProcess proxy({"python3", HTTP_PROXY_SCRIPT});
  testsupport::ServerProcess plain({"python3", HTTP_FAULT_SERVER});
  ASSERT_NE(plain.port(), 0);
  const std::string target = "127.0.0.1:" + std::to_string(plain.port());
  hc::ConnectorBuilder b;
  b.proxy_config(via(proxy))
      .connect_filter(api::ConnectFilter({{"localhost", target}, {"app.localhost", target}}));
  auto c = hc::build_connector_with_timeouts(std::move(b));
  const std::string destinations[] = {"http://" + target + "/conn", "http://localhost/conn",
                                      "http://app.localhost/conn"};
  for (const auto& d : destinations) {
    auto r = get(c, d);
    ASSERT_TRUE(r.response) << d << ": " << chain(r.response.error());
    EXPECT_EQ(r.body.size(), 1u) << d;  // the server's connection number
  }
  EXPECT_EQ(proxy.next_line(300ms), "");
}

TEST_F(Proxied, TunnelAnswersOtherThanSuccessFailTheConnection) {
  struct Case {
    const char* host;  // its first label picks the proxy's answer
    const char* text;  // empty: the tunnel opens
    int refused = 0;   // the status of a refusal, which the chain carries typed
  };
  const Case cases[] = {
      {"407.example.test",
       "CONNECT tunnel failed: proxy authorization required (HTTP/1.1 407 Proxy Authentication "
       "Required)",
       407},
      {"503.example.test",
       "CONNECT tunnel failed: unsuccessful tunnel (HTTP/1.1 503 Service Unavailable)", 503},
      {"bighead.example.test", "CONNECT tunnel failed: proxy response headers too long"},
      {"eof.example.test", "CONNECT tunnel failed: unexpected end of file"},
      {"http10.example.test", ""},
  };
  testsupport::ServerProcess proxy({"python3", HTTP_PROXY_SCRIPT});
  ASSERT_NE(proxy.port(), 0);
  auto c = connector(via(proxy));
  for (const auto& k : cases) {
    auto r = get(c, std::string("https://") + k.host + ":" + port() + "/conn");
    if (*k.text == '\0') {
      ASSERT_TRUE(r.response) << k.host << ": " << chain(r.response.error());
      continue;
    }
    ASSERT_FALSE(r.response) << k.host;
    EXPECT_TRUE(r.response.error().is_io()) << k.host;
    EXPECT_NE(chain(r.response.error()).find(k.text), std::string::npos)
        << k.host << ": " << chain(r.response.error());
    const hc::tunnel::TunnelRefused* refused = nullptr;
    for (const ozm_tolvek_types::Error* e = &r.response.error(); e && !refused; e = e->source()) {
      refused = dynamic_cast<const hc::tunnel::TunnelRefused*>(e);
      if (auto* box = dynamic_cast<const ozm_tolvek_types::BoxError*>(e); box && !refused)
        refused = box->downcast_ref<hc::tunnel::TunnelRefused>();
    }
    EXPECT_EQ(refused ? refused->status() : 0, k.refused) << k.host;
  }
}

class Http2 : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(server.port(), 0); }
  api::SharedHttpConnector connector() {
    hc::ConnectorBuilder b;
    b.connect_filter(
        api::ConnectFilter({{"h2.example.test", "127.0.0.1:" + std::to_string(server.port())}}));
    return hc::build_connector_with_timeouts(std::move(b));
  }
  Reply get(const api::SharedHttpConnector& c, const std::string& path) {
    auto r = rt.run(
        exchange(c, api::Request::make("GET", *api::Uri::parse("https://h2.example.test" + path))));
    return r ? std::move(*r) : Reply{};
  }
  int connections() {
    int n = 0;
    for (std::string l; !(l = server.next_line(200ms)).empty();) n += l.starts_with("conn ");
    return n;
  }

  test_runtime::Runtime rt;
  testsupport::ServerProcess server{{"/usr/bin/python3", H2_SERVER_SCRIPT,
                                     g_ca->cert_file().string(), g_ca->key_file().string()}};
};

TEST_F(Http2, AConnectionWithNoStreamForTheIdleTimeoutGoesAway) {
  hc::ConnectorBuilder b;
  b.client_settings({.idle_timeout = 300ms})
      .connect_filter(
          api::ConnectFilter({{"h2.example.test", "127.0.0.1:" + std::to_string(server.port())}}));
  auto c = hc::build_connector_with_timeouts(std::move(b));
  ASSERT_TRUE(get(c, "/echo").response);
  ASSERT_TRUE(get(c, "/echo").response);
  // The client's GOAWAY, with no request to find the connection expired.
  bool went_away = false;
  for (auto until = std::chrono::steady_clock::now() + 5s;
       !went_away && std::chrono::steady_clock::now() < until;)
    went_away = server.next_line(1000ms) == "goaway-received 0";
  EXPECT_TRUE(went_away);
  auto again = get(c, "/echo");
  ASSERT_TRUE(again.response) << chain(again.response.error());
  EXPECT_EQ(connections(), 1);  // the one opened after the first went away
}

TEST_F(Http2, ThirtyTwoStreamsShareOneConnection) {
  auto c = connector();
  ASSERT_TRUE(get(c, "/echo").response);
  // Answered only once all 32 are open at once on one connection.
  std::vector<std::future<Reply>> replies;
  for (int i = 0; i < 32; ++i) {
    auto p = std::make_shared<std::promise<Reply>>();
    replies.push_back(p->get_future());
    boost::asio::co_spawn(
        rt.io(),
        exchange(c, api::Request::make("GET", *api::Uri::parse("https://h2.example.test/hold/32"))),
        [p](std::exception_ptr, Reply r) { p->set_value(std::move(r)); });
  }
  for (auto& r : replies) {
    ASSERT_EQ(r.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(r.get().response);
  }
  EXPECT_EQ(connections(), 1);
}

TEST_F(Http2, SimultaneousFirstRequestsWaitForOneConnection) {
  auto c = connector();
  std::vector<std::future<Reply>> replies;
  for (int i = 0; i < 8; ++i) {
    auto p = std::make_shared<std::promise<Reply>>();
    replies.push_back(p->get_future());
    boost::asio::co_spawn(
        rt.io(),
        exchange(c, api::Request::make("GET", *api::Uri::parse("https://h2.example.test/echo"))),
        [p](std::exception_ptr, Reply r) { p->set_value(std::move(r)); });
  }
  for (auto& r : replies) {
    ASSERT_EQ(r.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(r.get().response);
  }
  EXPECT_EQ(connections(), 1);
}

TEST_F(Http2, StreamResetsAndGoawayAreReportedByKind) {
  ozm_tolvek_types::test_support::RecordingSink sink(ozm_tolvek_types::Level::Warn);
  auto c = connector();
  auto refused = get(c, "/refuse");
  ASSERT_FALSE(refused.response);
  EXPECT_TRUE(refused.response.error().is_io()) << chain(refused.response.error());
  EXPECT_TRUE(sink.events().empty());
  auto cancel = get(c, "/cancel");
  ASSERT_FALSE(cancel.response);
  EXPECT_TRUE(cancel.response.error().is_other()) << chain(cancel.response.error());
  EXPECT_EQ(cancel.response.error().as_other(), std::nullopt);
  EXPECT_EQ(sink.events().size(), 1u);
  auto away = get(c, "/goaway");
  ASSERT_FALSE(away.response);
  EXPECT_TRUE(away.response.error().is_io()) << chain(away.response.error());
}

// nginx with one TLS port for HTTP/1.1 and h2; its access log names the
// connection of each request.
class Nginx : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(server.port(), 0); }
  api::SharedHttpConnector connector(bool http1_only = false) {
    hc::ConnectorBuilder b;
    b.http1_only(http1_only)
        .connect_filter(api::ConnectFilter(
            {{"api.example.test", "127.0.0.1:" + std::to_string(server.port())}}));
    return hc::build_connector_with_timeouts(std::move(b));
  }
  Reply get(const api::SharedHttpConnector& c, const std::string& path,
            api::CaptureTolvekConnection* capture = nullptr) {
    auto req = api::Request::make("GET", *api::Uri::parse("https://api.example.test" + path));
    if (capture) req.extensions.insert(*capture);
    auto r = rt.run(exchange(c, std::move(req)));
    return r ? std::move(*r) : Reply{};
  }
  struct Logged {
    std::string connection, protocol, status;
  };
  // The next `n` requests nginx logged (fewer when time runs out).
  std::vector<Logged> logged(size_t n) {
    std::vector<std::string> lines;
    server.read_lines(lines, n, 5s);
    std::vector<Logged> out;
    for (const auto& l : lines) {
      std::istringstream in(l);
      Logged e;
      std::string nth;
      in >> e.connection >> nth >> e.protocol >> e.status;
      out.push_back(e);
    }
    return out;
  }

  test_runtime::Runtime rt;
  testsupport::ServerProcess server{
      {"/usr/bin/python3", NGINX_SERVER, g_ca->cert_file().string(), g_ca->key_file().string()}};
};

TEST_F(Nginx, RequestsInTurnShareOneH2Connection) {
  auto c = connector();
  for (int i = 0; i < 3; ++i) {
    auto r = get(c, "/json");
    ASSERT_TRUE(r.response) << chain(r.response.error());
    EXPECT_EQ(r.body, R"({"ok":true})");
  }
  auto log = logged(3);
  ASSERT_EQ(log.size(), 3u);
  for (const auto& e : log) {
    EXPECT_EQ(e.connection, log[0].connection);
    EXPECT_EQ(e.protocol, "HTTP/2.0");
  }
}

TEST_F(Nginx, OfferingOnlyHttp11RequestsInTurnShareOneHttp11Connection) {
  auto c = connector(true);
  for (int i = 0; i < 3; ++i) {
    auto r = get(c, "/json");
    ASSERT_TRUE(r.response) << chain(r.response.error());
    EXPECT_EQ(r.body, R"({"ok":true})");
  }
  auto log = logged(3);
  ASSERT_EQ(log.size(), 3u);
  for (const auto& e : log) {
    EXPECT_EQ(e.connection, log[0].connection);
    EXPECT_EQ(e.protocol, "HTTP/1.1");
  }
}

TEST_F(Nginx, ThirtyTwoStreamsAtOnceShareOneConnection) {
  auto c = connector();
  std::vector<std::future<Reply>> replies;
  for (int i = 0; i < 32; ++i)
    replies.push_back(boost::asio::co_spawn(
        rt.io(),
        exchange(c, api::Request::make("GET", *api::Uri::parse("https://api.example.test/json"))),
        boost::asio::use_future));
  for (auto& r : replies) {
    ASSERT_EQ(r.wait_for(10s), std::future_status::ready);
    auto reply = r.get();
    EXPECT_TRUE(reply.response);
    EXPECT_EQ(reply.body, R"({"ok":true})");
  }
  auto log = logged(32);
  ASSERT_EQ(log.size(), 32u);
  for (const auto& e : log) {
    EXPECT_EQ(e.connection, log[0].connection);
    EXPECT_EQ(e.protocol, "HTTP/2.0");
    EXPECT_EQ(e.status, "200");
  }
}

// A 503 is a transient failure: the retry path poisons the connection it
// came on, and the next request opens another.
TEST_F(Nginx, AConnectionPoisonedAfterA503IsNotUsedAgain) {
  for (const bool http1_only : {false, true}) {
    const char* protocol = http1_only ? "HTTP/1.1" : "HTTP/2.0";
    auto c = connector(http1_only);
    api::CaptureTolvekConnection capture;
    auto busy = get(c, "/unavailable", &capture);
    ASSERT_TRUE(busy.response) << chain(busy.response.error());
    EXPECT_EQ(busy.response->status.as_u16(), 503);
    auto m = capture.get();
    ASSERT_TRUE(m);
    m->poison();
    auto after = get(c, "/json");
    ASSERT_TRUE(after.response) << chain(after.response.error());
    auto log = logged(2);
    ASSERT_EQ(log.size(), 2u) << protocol;
    EXPECT_EQ(log[0].status, "503") << protocol;
    EXPECT_EQ(log[1].status, "200") << protocol;
    EXPECT_EQ(log[0].protocol, protocol);
    EXPECT_EQ(log[1].protocol, protocol);
    EXPECT_NE(log[0].connection, log[1].connection) << protocol;
  }
}

// tinyproxy, which is given loopback literals alone to connect to: the
// connect filter maps each name to its loopback target, and the proxy is
// asked for that target.
class Tinyproxy : public Nginx {
 protected:
  void SetUp() override {
    Nginx::SetUp();
    ASSERT_NE(proxy.port(), 0);
  }
  api::SharedHttpConnector via_proxy(const std::map<std::string, std::string>& hosts,
                                     const char* password = "s3cret") {
    hc::ConnectorBuilder b;
    b.connect_filter(api::ConnectFilter(hosts))
        .proxy_config(hc::proxy::ProxyConfig::all(
            *api::Uri::parse("http://127.0.0.1:" + std::to_string(proxy.port())),
            hc::proxy::ProxyAuth{"tester", password}));
    return hc::build_connector_with_timeouts(std::move(b));
  }
  Reply fetch(const api::SharedHttpConnector& c, const std::string& url) {
    auto r = rt.run(exchange(c, api::Request::make("GET", *api::Uri::parse(url))));
    return r ? std::move(*r) : Reply{};
  }

  testsupport::ServerProcess proxy{{"/usr/bin/python3", TINYPROXY_SERVER, "tester", "s3cret"}};
};

TEST_F(Tinyproxy, HttpsGoesThroughOneTunnelToTheLoopbackTarget) {
  const std::string nginx = "127.0.0.1:" + std::to_string(server.port());
  auto c = via_proxy({{"api.example.test", nginx}});
  for (int i = 0; i < 2; ++i) {
    auto r = fetch(c, "https://api.example.test/json");
    ASSERT_TRUE(r.response) << chain(r.response.error());
    EXPECT_EQ(r.body, R"({"ok":true})");
  }
  EXPECT_EQ(proxy.next_line(5000ms), "request CONNECT " + nginx + " HTTP/1.1");
  // Both went through that tunnel, in HTTP/1.1: nothing else is offered
  // inside a tunnel.
  auto log = logged(2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].connection, log[1].connection);
  EXPECT_EQ(log[0].protocol, "HTTP/1.1");
  EXPECT_EQ(log[1].protocol, "HTTP/1.1");
  EXPECT_EQ(proxy.next_line(300ms), "");
}

TEST_F(Tinyproxy, PlainHttpGoesInAbsoluteFormToTheLoopbackTarget) {
  testsupport::ServerProcess plain({"python3", HTTP_FAULT_SERVER});
  ASSERT_NE(plain.port(), 0);
  const std::string target = "127.0.0.1:" + std::to_string(plain.port());
  auto c = via_proxy({{"plain.example.test", target}});
  auto r = fetch(c, "http://plain.example.test/conn?n=1");
  ASSERT_TRUE(r.response) << chain(r.response.error());
  EXPECT_EQ(r.response->status.as_u16(), 200);
  EXPECT_EQ(r.body, "1");
  EXPECT_EQ(proxy.next_line(5000ms), "request GET http://" + target + "/conn?n=1 HTTP/1.1");
}

TEST_F(Tinyproxy, WrongCredentialsAreRefusedByTheProxy) {
  const std::string nginx = "127.0.0.1:" + std::to_string(server.port());
  auto c = via_proxy({{"api.example.test", nginx}}, "wrong");
  auto tunnel = fetch(c, "https://api.example.test/json");
  ASSERT_FALSE(tunnel.response);
  EXPECT_TRUE(tunnel.response.error().is_io());
  EXPECT_NE(chain(tunnel.response.error()).find("CONNECT tunnel failed"), std::string::npos)
      << chain(tunnel.response.error());
  // The proxy's own refusal, not the destination's answer.
  auto plain = fetch(c, "http://api.example.test/json");
  ASSERT_TRUE(plain.response) << chain(plain.response.error());
  EXPECT_GE(plain.response->status.as_u16(), 400);
  EXPECT_EQ(proxy.next_line(5000ms), "request CONNECT " + nginx + " HTTP/1.1");
}

}  // namespace
