// The connector over HTTP/2 against peers that end or refuse streams, on
// 127.0.0.1: nginx with a request limit per connection and a body limit,
// and an HTTP/2 server that refuses streams past two. One trust setup per
// process: a test CA made before the first test is the only root
// (SSL_CERT_FILE).
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "ozm_tolvek_async/body.h"
#include "ozm_tolvek_http_client/client.h"
#include "support/exchange.h"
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
    g_ca = new testsupport::TestCa(g_dir->path(), {"api.example.test"});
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

class PeerTest : public ::testing::Test {
 protected:
  void start(std::vector<std::string> argv) {
    server_.emplace(std::move(argv));
    ASSERT_NE(server_->port(), 0);
    hc::ConnectorBuilder b;
    b.connect_filter(
        api::ConnectFilter({{"api.example.test", "127.0.0.1:" + std::to_string(server_->port())}}));
    connector_ = hc::build_connector_with_timeouts(std::move(b));
  }
  // `n` requests made by `make` at once; their replies.
  std::vector<Reply> at_once(int n, const std::function<api::Request()>& make) {
    std::vector<std::future<Reply>> sent;
    for (int i = 0; i < n; ++i)
      sent.push_back(
          boost::asio::co_spawn(rt_.io(), exchange(*connector_, make()), boost::asio::use_future));
    std::vector<Reply> out;
    for (auto& f : sent) {
      if (f.wait_for(20s) != std::future_status::ready) {
        ADD_FAILURE() << "no reply within 20 s";
        out.emplace_back();
        continue;
      }
      out.push_back(f.get());
    }
    return out;
  }
  static int answered(const std::vector<Reply>& replies, int status) {
    int n = 0;
    for (const auto& r : replies) {
      if (r.response && r.response->status.as_u16() == status)
        ++n;
      else if (!r.response)
        ADD_FAILURE() << chain(r.response.error());
    }
    return n;
  }
  // Output lines of the server until none comes for a moment.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (std::string l; !(l = server_->next_line(300ms)).empty();) out.push_back(l);
    return out;
  }

  static std::vector<std::string> nginx(const std::string& directives,
                                        const std::filesystem::path& root = {}) {
    std::vector<std::string> argv{
        "/usr/bin/python3",        NGINX_SERVER, g_ca->cert_file().string(),
        g_ca->key_file().string(), "--server",   directives};
    if (!root.empty()) argv.insert(argv.end(), {"--root", root.string()});
    return argv;
  }

  test_runtime::Runtime rt_;
  std::optional<testsupport::ServerProcess> server_;
  std::optional<api::SharedHttpConnector> connector_;
};

api::Request get(const std::string& path) {
  return api::Request::make("GET", *api::Uri::parse("https://api.example.test" + path));
}

// nginx ends a connection after its third request with a GOAWAY that names
// the last stream it takes; the fourth of four at once goes again on a new
// connection. Three rounds, so the race of which request is fourth varies.
TEST_F(PeerTest, RequestsPastNginxsLimitPerConnectionGoAgain) {
  start(nginx("keepalive_requests 3;"));
  std::set<std::string> connections;
  int sent = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto replies = at_once(4, [] { return get("/json"); });
    EXPECT_EQ(answered(replies, 200), 4);
    for (const auto& r : replies) EXPECT_EQ(r.body, R"({"ok":true})");
    sent += 4;
  }
  std::vector<std::string> log;
  server_->read_lines(log, sent, 5s);
  EXPECT_EQ(log.size(), static_cast<std::size_t>(sent));
  for (const auto& l : log) {
    std::istringstream in(l);
    std::string connection, nth, protocol, status;
    in >> connection >> nth >> protocol >> status;
    EXPECT_EQ(protocol, "HTTP/2.0") << l;
    EXPECT_EQ(status, "200") << l;
    EXPECT_LE(std::stoi(nth), 3) << l;
    connections.insert(connection);
  }
  EXPECT_GE(connections.size(), 4u);
}

// The body's length goes with the head, so nginx refuses a body over its
// limit before taking it; one under the limit is taken.
TEST_F(PeerTest, ABodyOverNginxsLimitIsRefusedUpFront) {
  start(nginx("client_max_body_size 1m;"));
  const struct {
    std::size_t size;
    int status;
  } cases[] = {{5'000'000, 413}, {100'000, 200}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.size) + " bytes");
    auto r = rt_.run(exchange(
        *connector_,
        api::Request::make("POST", *api::Uri::parse("https://api.example.test/json"),
                           ozm_tolvek_types::SdkBody::from_string(std::string(k.size, 'x')))));
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->response) << chain(r->response.error());
    EXPECT_EQ(r->response->status.as_u16(), k.status);
  }
}

// A server that announces two streams at once and refuses the ones its
// announcement came too late for: each refused request goes again, and
// waits for its turn on the connection.
TEST_F(PeerTest, RefusedStreamsGoAgain) {
  start({"/usr/bin/python3", H2_SERVER_SCRIPT, g_ca->cert_file().string(),
         g_ca->key_file().string(), "--max-streams", "2"});
  const std::string body = "kept body";
  auto replies = at_once(8, [&] {
    return api::Request::make("POST", *api::Uri::parse("https://api.example.test/echo"),
                              ozm_tolvek_types::SdkBody::from_str(body));
  });
  EXPECT_EQ(answered(replies, 200), 8);
  for (const auto& r : replies) EXPECT_EQ(r.body, "POST /echo " + body);
  int refused = 0, done = 0;
  for (const auto& l : lines()) {
    refused += l.starts_with("refused ");
    done += l.starts_with("done ");
  }
  EXPECT_GT(refused, 0);  // the case this is about came
  EXPECT_EQ(done, 8);
}

// nginx answering /cookies/N with N Set-Cookie fields of 4000 bytes, and
// files from `root`: 17 of them make a head of 68 KiB.
std::string cookie_locations() {
  std::string out;
  for (int n : {15, 17}) {
    out += "location = /cookies/" + std::to_string(n) + " {";
    for (int i = 0; i < n; ++i)
      out +=
          " add_header Set-Cookie \"c" + std::to_string(i) + "=" + std::string(4000, 'v') + "\";";
    out += " return 200 'cookies'; } ";
  }
  return out;
}

void write_file(const std::filesystem::path& p, std::size_t size) {
  std::ofstream f(p, std::ios::binary);
  const std::string block(64 * 1024, 'd');
  for (std::size_t n = 0; n < size; n += block.size()) f << block;
}

// A head over 64 KiB fails its own stream, which is reset; three 10 MiB
// downloads on the same connection at the same time are answered in full.
// Three rounds, so the head comes at different points of the downloads.
TEST_F(PeerTest, AHeadOverTheLimitFailsOnlyItsStream) {
  testsupport::TempDir root;
  write_file(root.path() / "big", 10 << 20);
  start(nginx(cookie_locations(), root.path()));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::future<Reply>> sent;
    for (const char* path : {"/files/big", "/cookies/17", "/files/big", "/files/big"})
      sent.push_back(boost::asio::co_spawn(rt_.io(), exchange(*connector_, get(path)),
                                           boost::asio::use_future));
    for (std::size_t i = 0; i < sent.size(); ++i) {
      ASSERT_EQ(sent[i].wait_for(60s), std::future_status::ready);
      Reply r = sent[i].get();
      if (i == 1) {
        ASSERT_FALSE(r.response) << r.response->status.as_u16();
        EXPECT_NE(chain(r.response.error()).find("the response head is larger than 64 KiB"),
                  std::string::npos)
            << chain(r.response.error());
        continue;
      }
      ASSERT_TRUE(r.response) << chain(r.response.error());
      EXPECT_EQ(r.response->status.as_u16(), 200);
      EXPECT_EQ(r.body.size(), std::size_t(10) << 20);
    }
  }
}

// One head limit on both protocols: the same heads pass, or fail with the
// same words, over HTTP/1.1 and HTTP/2.
TEST_F(PeerTest, OneHeadLimitOnBothProtocols) {
  start(nginx(cookie_locations()));
  hc::ConnectorBuilder b;
  b.connect_filter(
      api::ConnectFilter({{"api.example.test", "127.0.0.1:" + std::to_string(server_->port())}}));
  b.http1_only(true);
  auto http1 = hc::build_connector_with_timeouts(std::move(b));
  const struct {
    const char* path;
    bool passes;
  } cases[] = {{"/cookies/15", true}, {"/cookies/17", false}};
  for (const auto& k : cases) {
    for (auto* c : {&*connector_, &http1}) {
      SCOPED_TRACE(std::string(k.path) + (c == &http1 ? " over HTTP/1.1" : " over HTTP/2"));
      auto r = rt_.run(exchange(*c, get(k.path)));
      ASSERT_TRUE(r);
      if (k.passes) {
        ASSERT_TRUE(r->response) << chain(r->response.error());
        EXPECT_EQ(r->body, "cookies");
        EXPECT_EQ(r->response->headers.get_all("set-cookie").size(), 15u);
      } else {
        ASSERT_FALSE(r->response);
        EXPECT_NE(chain(r->response.error()).find("the response head is larger than 64 KiB"),
                  std::string::npos)
            << chain(r->response.error());
      }
    }
  }
}

// An empty body of a method that expects one says its length, as HTTP/1.1
// does; a GET says none.
TEST_F(PeerTest, AnEmptyBodyOfAMethodThatExpectsOneSaysItsLength) {
  start({"/usr/bin/python3", H2_SERVER_SCRIPT, g_ca->cert_file().string(),
         g_ca->key_file().string()});
  const struct {
    const char* method;
    const char* length;
  } cases[] = {{"POST", "0"}, {"PUT", "0"}, {"PATCH", "0"}, {"GET", "none"}, {"DELETE", "none"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.method);
    auto r = rt_.run(exchange(
        *connector_, api::Request::make(k.method, *api::Uri::parse("https://api.example.test/echo"),
                                        ozm_tolvek_types::SdkBody::empty())));
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->response) << chain(r->response.error());
    std::string seen;
    for (const auto& l : lines())
      if (l.starts_with("length ")) seen = l.substr(l.rfind(' ') + 1);
    EXPECT_EQ(seen, k.length);
  }
}

// A body that comes once: it cannot be had again once read.
class OnceBody final : public ozm_tolvek_types::StreamingBody {
 public:
  ozm_tolvek_types::Poll<ozm_tolvek_types::BodyData> poll_data(
      const ozm_tolvek_types::Waker&) override {
    using P = ozm_tolvek_types::Poll<ozm_tolvek_types::BodyData>;
    if (done_) return P::ready(std::nullopt);
    done_ = true;
    return P::ready(ozm_tolvek_types::BodyData(ozm_tolvek_types::Bytes::from_string("once")));
  }
  ozm_tolvek_types::Poll<ozm_tolvek_types::BodyTrailers> poll_trailers(
      const ozm_tolvek_types::Waker&) override {
    return ozm_tolvek_types::Poll<ozm_tolvek_types::BodyTrailers>::ready(std::nullopt);
  }

 private:
  bool done_ = false;
};

// Answers whose heads come in the most frames a head may take (a HEADERS
// and 16 CONTINUATION frames, 60 KB), one after another on one connection,
// are all taken however many: each head is progress. The bound is each
// block's: an interim head and the final one may each come in ten frames.
TEST_F(PeerTest, AnswersWhoseHeadsComeInManyFramesAreAllTakenOnOneConnection) {
  start({"/usr/bin/python3", H2_SERVER_SCRIPT, g_ca->cert_file().string(),
         g_ca->key_file().string()});
  const struct {
    const char* path;
    int exchanges;
    const char* head;  // the server's word for each head: its status and frames
    int heads;         // per exchange
  } cases[] = {
      {"/head/60000/17", 200, "200 17", 1},
      {"/head/20000/10/1", 20, "10", 2},
  };
  int connections = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    for (int i = 0; i < k.exchanges; ++i) {
      auto r = rt_.run(exchange(*connector_, get(k.path)));
      ASSERT_TRUE(r) << "exchange " << i + 1 << " did not end";
      ASSERT_TRUE(r->response) << "exchange " << i + 1 << ": " << chain(r->response.error());
      EXPECT_EQ(r->response->status.as_u16(), 200);
      EXPECT_EQ(r->body, "ok");
    }
    int heads = 0;
    for (const auto& l : lines()) {
      connections += l.starts_with("conn ");
      heads += l.starts_with("head ") && l.ends_with(std::string(" ") + k.head);
    }
    EXPECT_EQ(heads, k.exchanges * k.heads);
  }
  EXPECT_EQ(connections, 1);
}

// A request the peer did not process goes again once, whatever its method;
// refused again it fails as it did before, an Io error; one whose body was
// read and cannot be had again goes once.
TEST_F(PeerTest, AnUnprocessedRequestGoesAgainOnceAndThenFailsAsBefore) {
  start({"/usr/bin/python3", H2_SERVER_SCRIPT, g_ca->cert_file().string(),
         g_ca->key_file().string()});
  const struct {
    const char* path;
    bool once_body;
    const char* text;
    int sent, connections;  // opened for the case
  } cases[] = {
      {"/refuse", false, "REFUSED_STREAM", 2, 1},  // the first connection
      {"/goaway", false, "going away", 2, 1},      // the second send's
      {"/refuse", true, "REFUSED_STREAM", 1, 1},   // after that GOAWAY
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.path) + (k.once_body ? " with a body read once" : ""));
    auto body = k.once_body
                    ? ozm_tolvek_types::SdkBody::from_streaming(std::make_unique<OnceBody>())
                    : ozm_tolvek_types::SdkBody::from_str("kept");
    auto r = rt_.run(exchange(
        *connector_, api::Request::make(
                         "POST", *api::Uri::parse(std::string("https://api.example.test") + k.path),
                         std::move(body))));
    ASSERT_TRUE(r);
    ASSERT_FALSE(r->response);
    EXPECT_TRUE(r->response.error().is_io()) << chain(r->response.error());
    EXPECT_NE(chain(r->response.error()).find(k.text), std::string::npos)
        << chain(r->response.error());
    int sent = 0, connections = 0;
    for (const auto& l : lines()) {
      sent += l.starts_with("headers ");
      connections += l.starts_with("conn ");
    }
    EXPECT_EQ(sent, k.sent);
    EXPECT_EQ(connections, k.connections);
  }
}

}  // namespace
