// The HTTP/2 connection against an HTTP/2 server on 127.0.0.1 (h2_server.py,
// started per test) over TLS with a test CA and ALPN h2.
#include "ozm_tolvek_http_client/client/h2/connection.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ozm_tolvek_async/body.h"
#include "ozm_tolvek_async/race.h"
#include "ozm_tolvek_http_client/client.h"
#include "ozm_tolvek_http_client/client/tls.h"
#include "ozm_tolvek_http_client/client/tls_stream.h"
#include "ozm_tolvek_types/testing/recording_sink.h"
#include "platform/async_runtime.h"
#ifdef H2_TESTS_COUNT_HEAP
#include "support/counting_new.h"
#endif
#include "support/resident_growth.h"
#include "support/server_process.h"
#include "support/tls_test_server.h"
#include "support/source_path.h"

namespace {

namespace asio = boost::asio;
namespace h2 = ozm_tolvek_http_client::client::h2;
namespace tls = ozm_tolvek_http_client::client::tls;
using namespace std::chrono_literals;
using ozm_tolvek_http_client::client::AnyStream;
using ozm_tolvek_http_client::client::Connection;
using ozm_tolvek_http_client::client::EngineError;
using ozm_tolvek_runtime_api::ConnectorError;
using ozm_tolvek_runtime_api::Request;
using ozm_tolvek_runtime_api::Uri;
using ozm_tolvek_types::BoxError;
using ozm_tolvek_types::Bytes;
using ozm_tolvek_types::SdkBody;
using K = EngineError::Kind;
using Result = std::expected<ozm_tolvek_runtime_api::Response, EngineError>;

// Waits for a task no longer than a loaded machine needs.
template <class T>
T run(platform::Task<T> task) {
  auto r = platform::runtime().spawn(std::move(task)).wait_for(20s);
  if (!r) throw std::runtime_error("the task did not end within 20 s");
  if (!*r) throw std::runtime_error("the task failed: " + r->error().message());
  return std::move(**r);
}

Request get(const std::string& path) {
  return Request::make("GET", *Uri::parse("https://h2.test" + path));
}

std::string body_text(SdkBody body) {
  auto all = run(ozm_tolvek_async::read_to_end(std::move(body)));
  if (!all) return "body error: " + ozm_tolvek_types::error_with_sources(all.error());
  return std::string(all->view());
}

const EngineError* engine_error(const Result& r) {
  return r ? nullptr : &r.error();
}

// A request whose every part shows whether it came back whole.
Request kept(const std::string& path) {
  auto r = Request::make("POST", *Uri::parse("https://h2.test" + path), SdkBody::from_str("kept"));
  r.headers.append("x-trace", "7");
  return r;
}

// A failure that sent nothing hands the request back as it was given.
void expect_handed_back(Result& r, const std::string& path) {
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().nothing_sent());
  auto back = r.error().take_unsent();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->method, "POST");
  EXPECT_EQ(back->uri.as_string(), "https://h2.test" + path);
  EXPECT_EQ(back->headers.get("x-trace"), "7");
  EXPECT_EQ(back->body.bytes(), "kept");
  EXPECT_FALSE(r.error().take_unsent());  // once
}

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7) % 251);
  return s;
}

// A request body the test feeds by hand: pending until it is given data.
class FedBody final : public ozm_tolvek_types::StreamingBody {
 public:
  struct State {
    std::mutex m;
    std::deque<std::string> chunks;
    bool end = false;
    bool fail = false;
    ozm_tolvek_types::Waker waker;
    int polls = 0;
  };
  explicit FedBody(std::shared_ptr<State> s) : s_(std::move(s)) {}
  ozm_tolvek_types::Poll<ozm_tolvek_types::BodyData> poll_data(
      const ozm_tolvek_types::Waker& w) override {
    using P = ozm_tolvek_types::Poll<ozm_tolvek_types::BodyData>;
    std::lock_guard lock(s_->m);
    ++s_->polls;
    if (!s_->chunks.empty()) {
      auto c = std::move(s_->chunks.front());
      s_->chunks.pop_front();
      return P::ready(ozm_tolvek_types::BodyData(Bytes::from_string(std::move(c))));
    }
    if (s_->fail)
      return P::ready(ozm_tolvek_types::BodyData(std::unexpected(BoxError::text("disk gone"))));
    if (s_->end) return P::ready(std::nullopt);
    s_->waker = w;
    return P::pending();
  }
  ozm_tolvek_types::Poll<ozm_tolvek_types::BodyTrailers> poll_trailers(
      const ozm_tolvek_types::Waker&) override {
    return ozm_tolvek_types::Poll<ozm_tolvek_types::BodyTrailers>::ready(std::nullopt);
  }
  static void feed(const std::shared_ptr<State>& s, std::string chunk, bool end,
                   bool fail = false) {
    ozm_tolvek_types::Waker w;
    {
      std::lock_guard lock(s->m);
      if (!chunk.empty()) s->chunks.push_back(std::move(chunk));
      s->end = end;
      s->fail = fail;
      w = std::move(s->waker);
    }
    w.wake();
  }

 private:
  std::shared_ptr<State> s_;
};

class Http2Connection : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir();
    ca_ = new testsupport::TestCa(dir_->path(), {"h2.test"});
  }
  static void TearDownTestSuite() {
    delete ca_;
    delete dir_;
  }

  void start_server(std::vector<std::string> extra = {}, const char* script = "h2_server.py") {
    std::vector<std::string> argv{"/usr/bin/python3",
                                  (testsupport::source_dir(__FILE__) / "support" / script).string(),
                                  ca_->cert_file().string(), ca_->key_file().string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    server_.emplace(argv);
    ASSERT_GT(server_->port(), 0);
  }

  static platform::Task<std::expected<std::shared_ptr<Connection>, std::string>> open(
      int port, h2::Settings settings, std::string ca_file) {
    // The socket and the session live on one strand.
    asio::any_io_executor strand = asio::make_strand(co_await asio::this_coro::executor);
    asio::ip::tcp::socket sock(strand);
    auto connecting =
        sock.async_connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)},
                           asio::as_tuple(asio::use_awaitable));
    auto [ec] = co_await std::move(connecting);
    if (ec) co_return std::unexpected("connect: " + ec.message());

    auto ctx = tls::make_tls_context();
    if (!ctx) co_return std::unexpected(ctx.error());
    // The test CA alone, in a store of this context only.
    X509_STORE* store = X509_STORE_new();
    X509_STORE_load_file(store, ca_file.c_str());
    SSL_CTX_set_cert_store(ctx->get(), store);
    SSL* ssl = SSL_new(ctx->get());
    if (auto r = tls::set_server_name(ssl, "h2.test"); !r) co_return std::unexpected(r.error());
    if (auto r = tls::offer_h2_and_http11(ssl); !r) co_return std::unexpected(r.error());
    tls::TlsStream<AnyStream> stream(AnyStream(std::move(sock)), ssl);
    auto hs = stream.handshake();
    auto done = co_await std::move(hs);
    if (!done) co_return std::unexpected(done.error());
    const unsigned char* alpn = nullptr;
    unsigned len = 0;
    SSL_get0_alpn_selected(stream.native_handle(), &alpn, &len);
    if (std::string(reinterpret_cast<const char*>(alpn), len) != "h2")
      co_return std::unexpected(std::string("the server did not choose h2"));
    ozm_tolvek_http_client::client::ConnectionInfo info;
    info.h2 = true;
    co_return h2::make_http2_connection(AnyStream(std::move(stream)), info, strand, settings);
  }

  std::shared_ptr<Connection> connect(h2::Settings settings = {}) {
    auto c = run(open(server_->port(), settings, ca_->ca_file().string()));
    EXPECT_TRUE(c.has_value()) << c.error();
    return c ? *c : nullptr;
  }

  Result send(const std::shared_ptr<Connection>& c, Request r) {
    return run(c->send(std::move(r)));
  }

  // Two downloads of `first` and `second` bytes on `c` at once: each comes
  // whole and in order.
  void expect_two_at_once(const std::shared_ptr<Connection>& c, std::size_t first,
                          std::size_t second) {
    auto a = platform::runtime().spawn(c->send(get("/big/" + std::to_string(first))));
    auto b = send(c, get("/big/" + std::to_string(second)));
    ASSERT_TRUE(b);
    EXPECT_EQ(body_text(std::move(b->body)), pattern(second));
    auto ar = a.wait_for(20s);
    ASSERT_TRUE(ar && *ar && **ar);
    EXPECT_EQ(body_text(std::move((**ar)->body)), pattern(first));
  }

  // The server's next line that starts with `prefix`; "" when none comes in time.
  std::string wait_line(const std::string& prefix) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      std::string line = server_->next_line(left);
      lines_.push_back(line);
      if (line.starts_with(prefix)) return line;
      if (line.empty()) break;
    }
    return "";
  }
  int connections_seen() {
    // Of the lines read so far.
    int n = 0;
    for (const auto& l : lines_) n += l.starts_with("conn ");
    return n;
  }

  static testsupport::TempDir* dir_;
  static testsupport::TestCa* ca_;
  std::optional<testsupport::ServerProcess> server_;
  std::vector<std::string> lines_;
};
testsupport::TempDir* Http2Connection::dir_ = nullptr;
testsupport::TestCa* Http2Connection::ca_ = nullptr;

TEST_F(Http2Connection, GetThenPostOnOneConnection) {
  ASSERT_TRUE(ca_->ok());
  start_server();
  auto c = connect();
  ASSERT_TRUE(c);
  Request g = get("/echo");
  // Fields of an HTTP/1.1 connection would make the peer refuse the stream.
  g.headers.append("connection", "keep-alive");
  g.headers.append("host", "h2.test");
  g.headers.append("x-trace", "7");
  auto r = send(c, std::move(g));
  ASSERT_TRUE(r) << ozm_tolvek_types::error_with_sources(r.error());
  EXPECT_EQ(r->status.as_u16(), 200);
  EXPECT_TRUE(c->is_multiplexed());
  EXPECT_EQ(r->body.size_hint(), ozm_tolvek_types::SizeHint::exact(10));
  EXPECT_EQ(body_text(std::move(r->body)), "GET /echo ");

  Request p =
      Request::make("POST", *Uri::parse("https://h2.test/echo"), SdkBody::from_str("hello h2"));
  auto q = send(c, std::move(p));
  ASSERT_TRUE(q) << ozm_tolvek_types::error_with_sources(q.error());
  EXPECT_EQ(body_text(std::move(q->body)), "POST /echo hello h2");
  EXPECT_TRUE(c->is_reusable());
  EXPECT_NE(wait_line("done 3 /echo 8"), "");
  EXPECT_EQ(connections_seen(), 1);
}

// A body held in memory goes out in as few DATA frames as its size needs,
// the last of them ending the stream rather than an empty one after it.
TEST_F(Http2Connection, BodyInMemoryEndsTheStreamInItsLastFrame) {
  start_server();
  auto c = connect();
  ASSERT_TRUE(c);
  const struct {
    std::size_t size;
    int frames;
  } cases[] = {{8, 1}, {40000, 3}, {0, 0}};
  int id = 1;
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.size) + " bytes");
    const std::string body(k.size, 'x');
    auto r = send(
        c, Request::make("POST", *Uri::parse("https://h2.test/echo"), SdkBody::from_str(body)));
    ASSERT_TRUE(r) << ozm_tolvek_types::error_with_sources(r.error());
    EXPECT_EQ(body_text(std::move(r->body)), "POST /echo " + body);
    const std::string frames = "frames " + std::to_string(id) + " ";
    EXPECT_EQ(wait_line(frames), frames + std::to_string(k.frames));
    id += 2;
  }
}

TEST_F(Http2Connection, ThirtyTwoStreamsAtOnce) {
  start_server();
  auto c = connect();
  ASSERT_TRUE(c);
  // The server answers none before all 32 are open: sent one after another,
  // this would never end.
  std::vector<platform::JoinHandle<Result>> sends;
  for (int i = 0; i < 32; ++i) sends.push_back(platform::runtime().spawn(c->send(get("/hold/32"))));
  std::set<std::string> bodies;
  for (auto& s : sends) {
    auto r = s.wait_for(20s);
    ASSERT_TRUE(r && *r);
    ASSERT_TRUE(**r) << ozm_tolvek_types::error_with_sources((**r).error());
    EXPECT_EQ((**r)->status.as_u16(), 200);
    bodies.insert(body_text(std::move((**r)->body)));
  }
  EXPECT_EQ(bodies.size(), 32u);
  EXPECT_TRUE(bodies.contains("stream 1"));
  EXPECT_TRUE(bodies.contains("stream 63"));
  EXPECT_NE(wait_line("done 63 /hold/32"), "");
  EXPECT_EQ(connections_seen(), 1);
}

TEST_F(Http2Connection, ResetsAndGoawayCarryTheirReasonToTheConnectorError) {
  struct Case {
    std::string path;
    bool goaway;
    h2::Reason reason;
    bool reusable;
    ConnectorError::Kind mapped;
    std::size_t warnings;
  };
  const std::vector<Case> cases = {
      {"/refuse", false, h2::Reason::RefusedStream, true, ConnectorError::Kind::Io, 0},
      {"/cancel", false, h2::Reason::Cancel, true, ConnectorError::Kind::Other, 1},
      {"/goaway", true, h2::Reason::NoError, false, ConnectorError::Kind::Io, 0},
  };
  start_server();
  for (const auto& k : cases) {
    auto c = connect();
    ASSERT_TRUE(c);
    auto r = send(c, get(k.path));
    auto* e = engine_error(r);
    ASSERT_TRUE(e) << k.path;
    EXPECT_EQ(e->kind(), K::Http2) << k.path;
    EXPECT_EQ(e->is_goaway(), k.goaway) << k.path;
    EXPECT_EQ(e->h2_code(), static_cast<std::uint32_t>(k.reason)) << k.path;
    EXPECT_FALSE(e->nothing_sent()) << k.path;
    EXPECT_EQ(c->is_reusable(), k.reusable) << k.path;
    // The connection goes on serving after a reset, and refuses after GOAWAY.
    auto next = send(c, get("/echo"));
    EXPECT_EQ(next.has_value(), k.reusable) << k.path;

    ozm_tolvek_types::test_support::RecordingSink sink(ozm_tolvek_types::Level::Warn);
    auto mapped =
        ozm_tolvek_http_client::client::map_http_library_error(BoxError(std::move(r.error())));
    EXPECT_EQ(mapped.kind(), k.mapped) << k.path;
    EXPECT_FALSE(mapped.as_other().has_value()) << k.path;
    EXPECT_EQ(sink.events().size(), k.warnings) << k.path;
  }
  EXPECT_EQ(h2::reason_name(7), "REFUSED_STREAM");
  EXPECT_EQ(h2::reason_name(0x2a), "unknown reason 0x2a");
}

TEST_F(Http2Connection, GoawayFailsOnlyTheStreamsAfterItsLast) {
  start_server();
  auto c = connect();
  ASSERT_TRUE(c);
  auto waiting = platform::runtime().spawn(c->send(get("/never")));  // stream 1
  ASSERT_NE(wait_line("headers 1 /never"), "");
  auto r = send(c, get("/goaway"));  // stream 3; the GOAWAY names 1 as the last
  ASSERT_TRUE(engine_error(r));
  EXPECT_TRUE(engine_error(r)->is_goaway());
  // The server closed the connection with stream 1 unanswered.
  auto first = waiting.wait_for(20s);
  ASSERT_TRUE(first && *first);
  auto* e = engine_error(**first);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind(), K::IncompleteMessage);
  EXPECT_FALSE(c->is_reusable());
  // Refused before anything went out: the caller may send it elsewhere.
  auto after = send(c, kept("/echo"));
  expect_handed_back(after, "/echo");
}

TEST_F(Http2Connection, UploadWaitsForAWindowThatOpensLater) {
  start_server({"--window", "0"});
  auto c = connect();
  ASSERT_TRUE(c);
  const std::string big = pattern(100000);
  auto r =
      send(c, Request::make("POST", *Uri::parse("https://h2.test/echo"), SdkBody::from_str(big)));
  ASSERT_TRUE(r) << ozm_tolvek_types::error_with_sources(r.error());
  EXPECT_EQ(body_text(std::move(r->body)), "POST /echo " + big);
  EXPECT_NE(wait_line("done 1 /echo 100000"), "");
}

TEST_F(Http2Connection, StreamingUploadResumesWhenItsBodyWakes) {
  start_server();
  auto c = connect();
  ASSERT_TRUE(c);
  auto state = std::make_shared<FedBody::State>();
  auto sending = platform::runtime().spawn(
      c->send(Request::make("PUT", *Uri::parse("https://h2.test/echo"),
                            SdkBody::from_streaming(std::make_unique<FedBody>(state)))));
  // The head goes out while the body has nothing yet.
  ASSERT_NE(wait_line("headers 1 /echo"), "");
  EXPECT_FALSE(sending.finished());
  FedBody::feed(state, "first ", false);
  FedBody::feed(state, "second", true);
  auto r = sending.wait_for(20s);
  ASSERT_TRUE(r && *r && **r);
  EXPECT_EQ(body_text(std::move((**r)->body)), "PUT /echo first second");

  // A body that fails resets its stream only.
  auto failing = std::make_shared<FedBody::State>();
  FedBody::feed(failing, "part", false, true);
  auto f = send(c, Request::make("PUT", *Uri::parse("https://h2.test/echo"),
                                 SdkBody::from_streaming(std::make_unique<FedBody>(failing))));
  auto* e = engine_error(f);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind(), K::Body);
  EXPECT_EQ(ozm_tolvek_types::error_with_sources(f.error()), "the request body failed: disk gone");
  EXPECT_TRUE(send(c, get("/echo")).has_value());
}

TEST_F(Http2Connection, DownloadBeyondTheWindowOpensItAsItIsRead) {
  start_server();
  h2::Settings small;
  small.stream_window = 16384;
  small.connection_window = 65535;
  auto c = connect(small);
  ASSERT_TRUE(c);
  auto r = send(c, get("/big/300000"));
  ASSERT_TRUE(r);
  EXPECT_EQ(body_text(std::move(r->body)), pattern(300000));
  // Two at once share the connection's window.
  expect_two_at_once(c, 200000, 200000);
}

// Two bodies at once within the default windows, so that a read may bring
// many frames of both: each arrives whole and in order.
TEST_F(Http2Connection, BodiesWhoseFramesShareReadsArriveWholeAndInOrder) {
  start_server();
  auto c = connect();
  ASSERT_TRUE(c);
  expect_two_at_once(c, 1000000, 700000);
}

// Bodies that come whole with their heads, in one frame or several: each
// is read as sent, and what they took of the connection's window is given
// back, so more of them than the window holds go through one connection.
TEST_F(Http2Connection, WholeBodiesInTheirHeadsReadGiveTheirWindowBack) {
  start_server();
  h2::Settings settings;
  settings.connection_window = 65535;
  auto c = connect(settings);
  ASSERT_TRUE(c);
  const struct { int size, frames; } cases[] = {{1000, 8}, {10, 1}, {0, 1}, {3000, 3}};
  std::size_t total = 0;
  for (int round = 0; round < 8; ++round) {
    for (const auto& k : cases) {
      SCOPED_TRACE(std::to_string(k.size) + " x " + std::to_string(k.frames));
      auto r = send(c, get("/pieces/" + std::to_string(k.size) + "/" + std::to_string(k.frames)));
      ASSERT_TRUE(r) << ozm_tolvek_types::error_with_sources(r.error());
      std::string want;
      for (int i = 0; i < k.frames; ++i) want.append(k.size, static_cast<char>('a' + i));
      EXPECT_EQ(body_text(std::move(r->body)), want);
      total += want.size();
    }
  }
  EXPECT_GT(total, 65535u * 2);
  EXPECT_TRUE(c->is_reusable());
}

TEST_F(Http2Connection, DroppedBodyResetsItsStreamAndKeepsTheConnection) {
  start_server();
  h2::Settings small;
  small.stream_window = 16384;
  small.connection_window = 65535;
  auto c = connect(small);
  ASSERT_TRUE(c);
  {
    auto r = send(c, get("/big/1000000"));
    ASSERT_TRUE(r);
    auto chunk = run(ozm_tolvek_async::next_data(r->body));
    ASSERT_TRUE(chunk && *chunk);
  }
  EXPECT_EQ(wait_line("reset 1 "), "reset 1 8");
  EXPECT_TRUE(c->is_reusable());
  // What the dropped body left unread no longer holds the connection's window.
  auto r = send(c, get("/big/100000"));
  ASSERT_TRUE(r);
  EXPECT_EQ(body_text(std::move(r->body)), pattern(100000));
}

TEST_F(Http2Connection, GivingUpOnARequestResetsItsStream) {
  start_server();
  auto c = connect();
  ASSERT_TRUE(c);
  auto sleep = ozm_tolvek_async::default_async_sleep();
  auto r = run(ozm_tolvek_async::race(c->send(get("/never")), sleep.sleep(200ms)));
  EXPECT_FALSE(r.has_value());
  EXPECT_EQ(wait_line("reset 1 "), "reset 1 8");
  EXPECT_TRUE(c->is_reusable());
  EXPECT_TRUE(send(c, get("/echo")).has_value());
}

TEST_F(Http2Connection, FieldThatIsNotTextFailsOnlyItsResponse) {
  start_server();
  auto c = connect();
  ASSERT_TRUE(c);
  auto r = send(c, get("/bad-field"));
  ASSERT_TRUE(engine_error(r));
  EXPECT_EQ(engine_error(r)->kind(), K::Response);
  EXPECT_EQ(wait_line("reset 1 "), "reset 1 8");
  EXPECT_TRUE(send(c, get("/echo")).has_value());
}

TEST_F(Http2Connection, InformationalHeadSkippedAndTrailersRead) {
  start_server();
  auto c = connect();
  ASSERT_TRUE(c);
  auto r = send(c, get("/headers"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status.as_u16(), 201);
  EXPECT_EQ(r->headers.get("x-first"), "1");
  EXPECT_EQ(r->headers.size(), 1u);
  auto data = run(ozm_tolvek_async::next_data(r->body));
  ASSERT_TRUE(data && *data);
  EXPECT_EQ((*data)->view(), "body");
  auto end = run(ozm_tolvek_async::next_data(r->body));
  EXPECT_FALSE(end.has_value());
  auto t = r->body.poll_trailers(ozm_tolvek_types::Waker());
  ASSERT_TRUE(t.is_ready());
  ASSERT_TRUE(t.value() && *t.value());
  const ozm_tolvek_types::Trailers trailers = {{"x-checksum", "abc"}};
  EXPECT_EQ(**t.value(), trailers);
}

TEST_F(Http2Connection, CloseEndsOpenRequestsAndTellsThePeer) {
  start_server();
  auto c = connect();
  ASSERT_TRUE(c);
  auto waiting = platform::runtime().spawn(c->send(get("/never")));
  ASSERT_NE(wait_line("headers 1 /never"), "");
  c->close();
  auto r = waiting.wait_for(20s);
  ASSERT_TRUE(r && *r);
  auto* e = engine_error(**r);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind(), K::ChannelClosed);
  EXPECT_FALSE(e->nothing_sent());
  EXPECT_FALSE((**r).error().take_unsent());  // it went out
  EXPECT_FALSE(c->is_reusable());
  EXPECT_EQ(wait_line("goaway-received"), "goaway-received 0");
  auto after = send(c, kept("/echo"));
  ASSERT_TRUE(engine_error(after));
  EXPECT_EQ(engine_error(after)->kind(), K::ChannelClosed);
  expect_handed_back(after, "/echo");
}

// Frames that each bring a little are progress, however many: the bound on
// frames that bring nothing leaves them be.
TEST_F(Http2Connection, ManySmallFramesOfAnAnswerAreTakenWhole) {
  start_server();
  auto c = connect();
  ASSERT_TRUE(c);
  auto r = send(c, get("/pieces/1/5000"));
  ASSERT_TRUE(r) << ozm_tolvek_types::error_with_sources(r.error());
  const std::string body = body_text(std::move(r->body));
  EXPECT_EQ(body.size(), 5000u) << body.substr(0, 200);
  EXPECT_TRUE(c->is_reusable());
}

// A peer that answers with frames that never bring the answer further, or
// with a header block over the limit: the request fails at once with a
// clear error, and memory stays put. A stream beside it is answered in full
// when only the hostile stream fails (a head over the limit, read to its
// end in up to 17 frames); else the session ends, and that stream fails
// with the session's reason, in its head or its body.
struct Hostile {
  const char* mode;
  const char* text;             // of the session's end, as the other request sees it
  const char* first = nullptr;  // of the request answered so, when it is another
  bool beside_answered = false;
};
class HostilePeer : public Http2Connection, public ::testing::WithParamInterface<Hostile> {};

TEST_P(HostilePeer, EndsTheRequestWithAClearError) {
  const Hostile& k = GetParam();
  start_server({k.mode}, "h2_hostile_server.py");
  auto c = connect();
  ASSERT_TRUE(c);
  testsupport::ResidentGrowth growth;
  const auto start = std::chrono::steady_clock::now();
  auto hostile = platform::runtime().spawn(c->send(get("/hostile")));
  ASSERT_EQ(wait_line("request "), "request 1");
  auto other = platform::runtime().spawn(c->send(get("/healthy")));
  auto answer = hostile.wait_for(20s);
  ASSERT_TRUE(answer && *answer) << "the request did not end";
  Result& r = **answer;
  // The empty DATA frames come after a head: there the body fails.
  std::string text =
      r ? body_text(std::move(r->body)) : ozm_tolvek_types::error_with_sources(r.error());
  const auto took = std::chrono::steady_clock::now() - start;
  if (!r && !k.first) {
    EXPECT_EQ(r.error().kind(), K::Parse);
  }
  EXPECT_NE(text.find(k.first ? k.first : k.text), std::string::npos) << text;
  auto second = other.wait_for(20s);
  ASSERT_TRUE(second && *second) << "the other stream did not end";
  Result& o = **second;
  if (k.beside_answered) {
    ASSERT_TRUE(o) << ozm_tolvek_types::error_with_sources(o.error());
    EXPECT_EQ(body_text(std::move(o->body)).size(), 256u * 1024);
    EXPECT_TRUE(c->is_reusable());
  } else {
    const std::string other_text =
        o ? body_text(std::move(o->body)) : ozm_tolvek_types::error_with_sources(o.error());
    // It went out before the end, and fails with its reason, or after it,
    // or after a GOAWAY that named the hostile stream as the last.
    EXPECT_TRUE(other_text.find(k.text) != std::string::npos ||
                (!o && (o.error().nothing_sent() || o.error().unprocessed())))
        << other_text;
    EXPECT_FALSE(c->is_reusable());
  }
  const std::int64_t grew = growth.bytes();
  EXPECT_LT(grew, 32 << 20);
  testsupport::print_measured(k.mode, text, took, grew);
}

constexpr const char* kNoProgress = "frames that made no progress";
constexpr const char* kTooLarge = "the response head is larger than 64 KiB";
constexpr const char* kTooManyFrames = "a response head came in more than 17 frames";
INSTANTIATE_TEST_SUITE_P(
    Frames, HostilePeer,
    ::testing::Values(
        Hostile{"empty-data", kNoProgress}, Hostile{"priority", kNoProgress},
        Hostile{"window-update", kNoProgress}, Hostile{"informational", kNoProgress},
        Hostile{"closed-stream", kNoProgress, "stream reset by the peer (CANCEL)"},
        Hostile{"mix-empty-data", kNoProgress}, Hostile{"mix-priority", kNoProgress},
        Hostile{"mix-window-update", kNoProgress}, Hostile{"mix-goaway", kNoProgress},
        // One frame that brings nothing per 512 that bring a byte each.
        Hostile{"sparse-empty-data", kNoProgress}, Hostile{"sparse-goaway", kNoProgress},
        // Interim heads in as many frames as a head may take, and in one more.
        Hostile{"informational-17", kNoProgress}, Hostile{"informational-18", kTooManyFrames},
        Hostile{"headers-1048576", kTooManyFrames, kTooLarge},
        Hostile{"headers-100000-5600", kTooManyFrames, kTooLarge},  // 18 frames
        Hostile{"headers-100000-6000", kTooLarge, nullptr, true},   // 17 frames
        Hostile{"headers-204800", kTooLarge, nullptr, true},
        Hostile{"headers-120000", kTooLarge, nullptr, true},
        Hostile{"field-150000", "the peer broke the protocol (COMPRESSION_ERROR)",
                "a field of it is larger than 64 KiB"},
        Hostile{"short-field-70000", "the peer broke the protocol (COMPRESSION_ERROR)",
                "a field of it is larger than 64 KiB"}),
    [](const auto& info) {
      std::string name = info.param.mode;
      std::erase(name, '-');
      return name;
    });

#ifdef H2_TESTS_COUNT_HEAP
// Every piece of a body as it came, none joined, as a caller that keeps
// them holds them.
platform::Task<std::expected<std::vector<Bytes>, std::string>> read_pieces(SdkBody body) {
  std::vector<Bytes> pieces;
  for (;;) {
    auto data = co_await ozm_tolvek_async::next_data(body);
    if (!data) co_return pieces;
    if (!*data) co_return std::unexpected(ozm_tolvek_types::error_with_sources(data->error()));
    pieces.push_back(std::move(**data));
  }
}
#endif

// A body of one-byte DATA frames, read to its end as the SDK reads an answer:
// it takes about its length (the pieces as they come, then the whole), not
// a piece's buffer and bookkeeping for every read. Each frame written on its
// own, most reads bring one or a few; also when the reader comes only once
// the peer sent it all, and the connection holds what came. All written at
// once, a read brings thousands, and the tail sized for the rest of the read
// holds a tenth of its room when it is taken. A caller that keeps the pieces
// as they came, with nothing behind it that copies them, holds about their
// bytes and a share count each.
TEST_F(Http2Connection, ABodyOfOneByteFramesTakesAboutItsLength) {
#ifndef H2_TESTS_COUNT_HEAP
  GTEST_SKIP() << "the heap is counted only without the address checker";
#else
  constexpr long kBlock = 64 * 1024;
  // A piece of a few bytes: its share count with its text, and its place in
  // the caller's list, twice over while the list grows.
  constexpr long kPerPiece = 160;
  struct Case {
    const char* name;
    const char* path;  // of a body of `length` one-byte frames
    std::size_t length;
    bool late;  // read once all of it was sent
  };
  for (const Case& k : {
           Case{"dripped, read as it comes", "/drip/", 70000, false},
           Case{"dripped, read once all of it was sent", "/drip/", 70000, true},
           Case{"sent at once", "/pieces/1/", 160000, false},
       }) {
    std::string expected(k.length, '\0');
    for (std::size_t i = 0; i < k.length; ++i) expected[i] = static_cast<char>('a' + i % 26);
    // The whole, in the SDK's aggregate, or the pieces as they came.
    for (const bool whole : {true, false}) {
      SCOPED_TRACE(std::string(k.name) + (whole ? ", held whole" : ", held as pieces"));
      start_server();
      auto c = connect();
      ASSERT_TRUE(c);
      testsupport::HeldBytes held;
      auto r = send(c, get(k.path + std::to_string(k.length)));
      ASSERT_TRUE(r) << ozm_tolvek_types::error_with_sources(r.error());
      if (k.late) {
        ASSERT_NE(wait_line("dripped "), "");
      }
      if (whole) {
        auto all = run(ozm_tolvek_async::read_to_end(std::move(r->body)));
        const long peak = held.peak();
        ASSERT_TRUE(all) << ozm_tolvek_types::error_with_sources(all.error());
        EXPECT_TRUE(all->view() == expected);
        EXPECT_LT(peak, static_cast<long>(2 * k.length) + 4 * kBlock);
        continue;
      }
      auto pieces = run(read_pieces(std::move(r->body)));
      const long peak = held.peak();
      ASSERT_TRUE(pieces) << pieces.error();
      std::string joined;
      for (const Bytes& b : *pieces) joined += b.view();
      EXPECT_TRUE(joined == expected);
      const long bound = static_cast<long>(2 * k.length) +
                         kPerPiece * static_cast<long>(pieces->size()) + 4 * kBlock;
      EXPECT_LT(peak, bound) << "held for " << k.length << " bytes in " << pieces->size()
                             << " pieces";
      std::printf("[ measured ] %s: %ld bytes held for %zu bytes in %zu pieces, bound %ld\n",
                  k.name, peak, k.length, pieces->size(), bound);
    }
  }
#endif
}

}  // namespace
