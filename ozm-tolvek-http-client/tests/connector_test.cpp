// The connector against a real HTTP/1.1 server on 127.0.0.1 that shows one
// behaviour of a peer per path: reuse and closing rules, framing, timeouts
// and how each failure is reported.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "../../tests/support/http1_hostile_peer.h"
#include "../../tests/support/server_process.h"
#include "client/http1.h"
#include "support/pieces.h"
#include "ozm_tolvek_async/body.h"
#include "ozm_tolvek_http_client/client.h"
#include "support/runtime.h"

namespace {

using namespace std::chrono_literals;
namespace api = ozm_tolvek_runtime_api;
namespace hc = ozm_tolvek_http_client::client;
using ozm_tolvek_types::BoxError;
using ozm_tolvek_types::SdkBody;

struct Reply {
  std::expected<api::Response, api::ConnectorError> response =
      std::unexpected(api::ConnectorError::other(BoxError::text("not run"), std::nullopt));
  std::string body;
  std::string body_error;
};

ozm_tolvek_async::Future<Reply> exchange(api::SharedHttpConnector c, api::Request req,
                                         bool read_body) {
  auto n = c.call(std::move(req));
  auto r = co_await std::move(n).future();
  Reply out;
  if (r && read_body) {
    auto reading = ozm_tolvek_async::read_to_end(r->body.take());
    auto all = co_await std::move(reading);
    if (all)
      out.body = std::string(all->data(), all->size());
    else
      out.body_error = all.error().to_string();
  }
  out.response = std::move(r);
  co_return out;
}

class Connector : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(server.port(), 0); }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server.port()) + path;
  }
  static api::SharedHttpConnector connector(api::HttpConnectorSettings s = {}) {
    hc::ConnectorBuilder b;
    b.connector_settings(s);
    return hc::build_connector_with_timeouts(std::move(b));
  }
  Reply send(const api::SharedHttpConnector& c, api::Request req, bool read_body = true) {
    auto r = rt.run(exchange(c, std::move(req), read_body));
    return r ? std::move(*r) : Reply{};
  }
  Reply get(const api::SharedHttpConnector& c, const std::string& path, bool read_body = true) {
    return send(c, api::Request::make("GET", *api::Uri::parse(url(path))), read_body);
  }
  // Server lines until one equal to `line` (bounded).
  bool saw(const std::string& line) {
    for (auto until = std::chrono::steady_clock::now() + 5s;
         std::chrono::steady_clock::now() < until;)
      if (server.next_line(1000ms) == line) return true;
    return false;
  }

  test_runtime::Runtime rt;
  testsupport::ServerProcess server{{"python3", HTTP_FAULT_SERVER}};
};

TEST_F(Connector, ReusesAKeptAliveConnectionAndOpensANewOneAfterAClose) {
  auto c = connector();
  EXPECT_EQ(get(c, "/conn").body, "1");
  EXPECT_EQ(get(c, "/conn").body, "1");
  EXPECT_EQ(get(c, "/close").body, "1");
  EXPECT_EQ(get(c, "/conn").body, "2");
}

// Heads of different sizes one after another on one connection: each
// response has its own fields, in order, none left over from the one before.
TEST_F(Connector, EachResponseOnAReusedConnectionHasExactlyItsOwnFields) {
  auto c = connector();
  const struct {
    int fields;
    bool chunked;
  } cases[] = {{3, false}, {1, true}, {0, false}, {5, true}, {2, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.fields);
    auto r =
        get(c, "/fields?n=" + std::to_string(k.fields) + "&chunked=" + (k.chunked ? "1" : "0"));
    ASSERT_TRUE(r.response) << r.response.error().to_string();
    EXPECT_EQ(r.body, "1 " + std::to_string(k.fields));  // one connection for all
    std::vector<std::string> seen;
    r.response->headers.for_each([&](std::string_view name, const api::HeaderValue& v) {
      if (name.starts_with("x-field-"))
        seen.push_back(std::string(name) + "=" + std::string(v.as_str()));
    });
    std::vector<std::string> want;
    for (int i = 0; i < k.fields; ++i) {
      want.push_back("x-field-" + std::to_string(i) + "=value-" + std::to_string(i) + "-" +
                     std::string(20 * i, 'v'));
      if (i == k.fields - 1) want.push_back("x-field-" + std::to_string(i) + "=again");
    }
    EXPECT_EQ(seen, want);
    EXPECT_EQ(r.response->headers.contains("transfer-encoding"), k.chunked);
    EXPECT_EQ(r.response->headers.contains("content-length"), !k.chunked);
  }
}

// A body that came in part or in whole with its head: what is here is
// taken at once, the rest streams, and bad framing in the part already
// here fails the body, not the head, and ends the connection.
TEST_F(Connector, ABodyThatCameWithItsHeadIsReadFromWhatIsAlreadyHere) {
  const struct {
    const char* path;
    const char* body;
    bool body_fails;
    bool reused;  // by the request after it
  } cases[] = {
      {"/echo", "GET none 0 ", false, true},
      {"/fields?n=2&chunked=1", "", false, true},
      {"/split", "first-after", false, true},
      {"/badchunk", "", true, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    auto c = connector();
    const auto first = get(c, "/conn").body;
    ASSERT_FALSE(first.empty());
    auto r = get(c, k.path);
    ASSERT_TRUE(r.response) << r.response.error().to_string();
    EXPECT_EQ(r.response->status.as_u16(), 200);
    if (std::string_view(k.path).starts_with("/fields"))
      EXPECT_EQ(r.body, first + " 2");
    else
      EXPECT_EQ(r.body, k.body);
    EXPECT_EQ(!r.body_error.empty(), k.body_fails) << r.body_error;
    auto next = get(c, "/conn");
    ASSERT_TRUE(next.response) << next.response.error().to_string();
    EXPECT_EQ(next.body == first, k.reused) << next.body << " after " << first;
  }
}

TEST_F(Connector, AConnectionThePeerClosedWhileIdleIsNotReused) {
  auto c = connector();
  EXPECT_EQ(get(c, "/drop").body, "1");
  ASSERT_TRUE(saw("closed 1"));
  auto r = get(c, "/conn");
  ASSERT_TRUE(r.response) << r.response.error().to_string();
  EXPECT_EQ(r.body, "2");
}

// 100 Continue and 103 Early Hints before the real answer, in the same
// read as it or apart: the caller gets the final answer, and the request
// after it on the same connection gets its own.
TEST_F(Connector, InterimAnswersArePassedOverForTheFinalOne) {
  for (const char* apart : {"0", "1"}) {
    SCOPED_TRACE(apart);
    auto c = connector();
    auto r = get(c, std::string("/interim?apart=") + apart);
    ASSERT_TRUE(r.response) << r.response.error().to_string();
    EXPECT_EQ(r.response->status.as_u16(), 200);
    EXPECT_FALSE(r.response->headers.contains("link"));
    ASSERT_TRUE(r.body.starts_with("final ")) << r.body;
    auto next = get(c, "/conn");
    ASSERT_TRUE(next.response) << next.response.error().to_string();
    EXPECT_EQ(next.response->status.as_u16(), 200);
    EXPECT_EQ("final " + next.body, r.body);  // the same connection, kept
  }
}

// On a reused connection the answer's first bytes come in while it is idle.
// A head cut anywhere (in its status line, after it, amid its fields) is
// still read whole, and a broken one fails as it does on a new connection.
TEST_F(Connector, AHeadInPiecesOnAReusedConnectionIsReadWhole) {
  for (const char* at : {"9", "17", "30"}) {
    SCOPED_TRACE(at);
    auto c = connector();
    const auto first = get(c, "/conn").body;
    ASSERT_FALSE(first.empty());
    auto r = get(c, std::string("/halfhead?at=") + at);
    ASSERT_TRUE(r.response) << r.response.error().to_string();
    EXPECT_EQ(r.response->status.as_u16(), 200);
    EXPECT_EQ(r.response->headers.get("x-part"), std::optional<std::string_view>("two"));
    EXPECT_EQ(r.body, "half");
    EXPECT_EQ(get(c, "/conn").body, first);
  }
  auto fresh = get(connector(), "/badhead");
  ASSERT_FALSE(fresh.response);
  auto c = connector();
  ASSERT_FALSE(get(c, "/conn").body.empty());
  auto reused = get(c, "/badhead");
  ASSERT_FALSE(reused.response);
  EXPECT_EQ(ozm_tolvek_types::to_debug(reused.response.error()),
            ozm_tolvek_types::to_debug(fresh.response.error()));
}

// An answer with bytes after its end in the same read (no body, a body
// of known length, a chunked body): those bytes answer nothing, so the
// connection goes and the next request gets its own answer on a new one.
TEST_F(Connector, BytesAfterACompleteAnswerCloseTheConnection) {
  const struct {
    const char* body;
    int status;
    const char* want;
  } cases[] = {{"0", 204, ""}, {"1", 200, "ok"}, {"chunked", 200, "ok"}};
  int conns = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.body);
    auto c = connector();
    auto r = get(c, std::string("/stray?body=") + k.body);
    ++conns;
    ASSERT_TRUE(r.response) << r.response.error().to_string();
    EXPECT_EQ(r.response->status.as_u16(), k.status);
    EXPECT_EQ(r.body, k.want);
    auto next = get(c, "/conn");
    ++conns;
    ASSERT_TRUE(next.response) << next.response.error().to_string();
    EXPECT_EQ(next.body, std::to_string(conns));
  }
}

TEST_F(Connector, AConnectionIdleForTheIdleTimeoutIsClosed) {
  hc::ConnectorBuilder b;
  b.client_settings({.idle_timeout = 300ms});
  auto c = hc::build_connector_with_timeouts(std::move(b));
  EXPECT_EQ(get(c, "/conn").body, "1");
  EXPECT_EQ(get(c, "/conn").body, "1");
  // Closed by the client with no request to find it expired.
  ASSERT_TRUE(saw("closed 1"));
  EXPECT_EQ(get(c, "/conn").body, "2");
}

TEST_F(Connector, ABodyDroppedUnreadClosesItsConnection) {
  auto c = connector();
  auto r = get(c, "/trickle", false);
  ASSERT_TRUE(r.response);
  r.response->body = SdkBody::empty();
  ASSERT_TRUE(saw("closed 1"));
  EXPECT_EQ(get(c, "/conn").body, "2");
}

// The runtime runs on while connectors with idle connections go: their
// posted reads end without touching what went with them. Each first request
// also bounds its connect inside its read timeout, on two workers.
TEST_F(Connector, DroppingAConnectorWithIdleConnectionsWhileTheRuntimeRuns) {
  for (int round = 0; round < 3; ++round) {
    auto c = connector({.connect_timeout = 2s, .read_timeout = 5s});
    EXPECT_TRUE(get(c, "/conn").response);
    EXPECT_TRUE(send(c, api::Request::make("HEAD", *api::Uri::parse(url("/head")))).response);
    EXPECT_TRUE(get(c, "/conn").response);
  }
  auto last = connector();
  EXPECT_TRUE(get(last, "/conn").response);
}

TEST_F(Connector, HeadResponsesHaveNoBodyAndKeepTheConnection) {
  auto c = connector();
  auto r = send(c, api::Request::make("HEAD", *api::Uri::parse(url("/head"))));
  ASSERT_TRUE(r.response);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(get(c, "/conn").body, "1");
}

// A body whose length is not known ahead: `count` copies of one chunk.
class Chunks final : public ozm_tolvek_types::StreamingBody {
 public:
  Chunks(int count, std::string chunk) : left_(count), chunk_(std::move(chunk)) {}
  ozm_tolvek_types::Poll<ozm_tolvek_types::BodyData> poll_data(
      const ozm_tolvek_types::Waker&) override {
    using P = ozm_tolvek_types::Poll<ozm_tolvek_types::BodyData>;
    if (left_ == 0) return P::ready(std::nullopt);
    --left_;
    return P::ready(ozm_tolvek_types::BodyData(ozm_tolvek_types::Bytes::copy_from(chunk_)));
  }
  ozm_tolvek_types::Poll<ozm_tolvek_types::BodyTrailers> poll_trailers(
      const ozm_tolvek_types::Waker&) override {
    return ozm_tolvek_types::Poll<ozm_tolvek_types::BodyTrailers>::ready(std::nullopt);
  }

 private:
  int left_;
  std::string chunk_;
};

TEST_F(Connector, RequestBodiesGoWithTheirLengthWhenKnownElseChunked) {
  struct Case {
    const char* method;
    std::function<SdkBody()> body;
    const char* echoed;
  };
  const Case cases[] = {
      {"POST", [] { return SdkBody::from_str("abc"); }, "POST length 3 abc"},
      {"PUT", [] { return SdkBody::empty(); }, "PUT length 0 "},
      {"GET", [] { return SdkBody::empty(); }, "GET none 0 "},
      {"POST", [] { return SdkBody::from_streaming(std::make_unique<Chunks>(2, "hello")); },
       "POST chunked 10 hellohello"},
      // Large enough to go out alongside the read of the answer.
      {"PUT", [] { return SdkBody::from_string(std::string(100000, 'u')); }, "PUT length 100000 "},
      {"POST", [] { return SdkBody::from_streaming(std::make_unique<Chunks>(40, "0123456789")); },
       "POST chunked 400 "},
  };
  auto c = connector();
  for (const auto& k : cases) {
    auto r = send(c, api::Request::make(k.method, *api::Uri::parse(url("/echo")), k.body()));
    ASSERT_TRUE(r.response) << k.echoed;
    EXPECT_EQ(r.body.substr(0, std::string_view(k.echoed).size()), k.echoed);
  }
  // Every exchange went out whole, so one connection carried them all.
  EXPECT_EQ(get(c, "/conn").body, "1");
}

// The server checks each chunk's framing and answers with the sizes it
// found, then the body.
TEST_F(Connector, StreamedChunksArriveWithTheirBoundaries) {
  auto c = connector();
  for (bool says_end : {true, false}) {
    auto r = send(c, api::Request::make("POST", *api::Uri::parse(url("/chunks")),
                                        SdkBody::from_streaming(std::make_unique<pieces::Pieces>(
                                            pieces::test_pieces(), says_end))));
    ASSERT_TRUE(r.response) << says_end;
    EXPECT_EQ(r.response->status.as_u16(), 200) << r.body;
    EXPECT_EQ(r.body, pieces::sizes_and_body(pieces::test_pieces())) << says_end;
  }
  EXPECT_EQ(get(c, "/conn").body, "1");
}

// A socket that keeps what each write offered it, whatever the kernel took,
// and how much room each read was offered.
struct RecordingSocket {
  using executor_type = boost::asio::ip::tcp::socket::executor_type;
  boost::asio::ip::tcp::socket socket;
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> writes = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::vector<std::size_t>> reads = std::make_shared<std::vector<std::size_t>>();

  executor_type get_executor() { return socket.get_executor(); }
  template <class Buffers, class Token>
  auto async_read_some(const Buffers& b, Token&& t) {
    {
      std::lock_guard lock(*mutex);
      reads->push_back(boost::asio::buffer_size(b));
    }
    return socket.async_read_some(b, std::forward<Token>(t));
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& b, Token&& t) {
    std::string offered;
    for (auto it = boost::asio::buffer_sequence_begin(b); it != boost::asio::buffer_sequence_end(b);
         ++it) {
      boost::asio::const_buffer one(*it);
      offered.append(static_cast<const char*>(one.data()), one.size());
    }
    {
      std::lock_guard lock(*mutex);
      writes->push_back(std::move(offered));
    }
    return socket.async_write_some(b, std::forward<Token>(t));
  }
  void close(boost::system::error_code& ec) { socket.close(ec); }
};

// An HTTP/1.1 connection to 127.0.0.1:`port` over a recording socket, and
// what the socket records.
struct Recorded {
  std::shared_ptr<hc::Connection> conn;
  std::shared_ptr<std::mutex> mutex;
  std::shared_ptr<std::vector<std::string>> writes;
  std::shared_ptr<std::vector<std::size_t>> reads;
};
Recorded recorded_connection(test_runtime::Runtime& rt, int port) {
  boost::asio::any_io_executor strand = boost::asio::make_strand(rt.io());
  RecordingSocket rec{boost::asio::ip::tcp::socket(strand)};
  rec.socket.connect(
      {boost::asio::ip::address_v4::loopback(), static_cast<boost::asio::ip::port_type>(port)});
  Recorded out{nullptr, rec.mutex, rec.writes, rec.reads};
  const int fd = rec.socket.native_handle();
  out.conn = hc::make_http1_connection(
      hc::Established{hc::AnyStream(std::move(rec)), hc::ConnectionInfo{}, fd}, strand, 90s);
  return out;
}

// The answer's body read whole, or what failed.
ozm_tolvek_async::Future<std::string> body_of(std::shared_ptr<hc::Connection> conn,
                                              api::Request req) {
  auto sending = conn->send(std::move(req));
  auto r = co_await std::move(sending);
  if (!r) co_return "failed: " + r.error().to_string();
  auto reading = ozm_tolvek_async::read_to_end(r->body.take());
  auto all = co_await std::move(reading);
  if (!all) co_return "body failed";
  co_return std::string(all->data(), all->size());
}

// A request the engine could not send at all comes back with its failure,
// whole, its body in memory or streaming; one that went out does not.
TEST_F(Connector, AnUnsentRequestIsHandedBackWithItsFailure) {
  for (bool streaming : {false, true}) {
    SCOPED_TRACE(streaming);
    boost::asio::any_io_executor strand = boost::asio::make_strand(rt.io());
    boost::asio::ip::tcp::socket socket(strand);
    socket.connect({boost::asio::ip::address_v4::loopback(),
                    static_cast<boost::asio::ip::port_type>(server.port())});
    const int fd = socket.native_handle();
    auto conn = hc::make_http1_connection(
        hc::Established{hc::AnyStream(std::move(socket)), hc::ConnectionInfo{}, fd}, strand, 90s);
    auto exchanged = [](std::shared_ptr<hc::Connection> conn, api::Request req)
        -> ozm_tolvek_async::Future<std::expected<api::Response, hc::EngineError>> {
      auto sending = conn->send(std::move(req));
      co_return co_await std::move(sending);
    };
    // Sent, and answered by a reset: nothing to hand back.
    auto reset = rt.run(exchanged(conn, api::Request::make("GET", *api::Uri::parse(url("/rst")))));
    ASSERT_TRUE(reset && !*reset);
    EXPECT_FALSE(reset->error().nothing_sent());
    EXPECT_FALSE(reset->error().take_unsent());

    auto req = api::Request::make(
        "POST", *api::Uri::parse(url("/echo")),
        streaming
            ? SdkBody::from_streaming(std::make_unique<pieces::Pieces>(pieces::test_pieces(), true))
            : SdkBody::from_str("kept"));
    req.headers.append("x-trace", "7");
    auto r = rt.run(exchanged(conn, std::move(req)));
    ASSERT_TRUE(r && !*r);
    EXPECT_EQ(r->error().kind(), hc::EngineError::Kind::ChannelClosed);
    EXPECT_TRUE(r->error().nothing_sent());
    auto back = r->error().take_unsent();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->method, "POST");
    EXPECT_EQ(back->uri.as_string(), url("/echo"));
    EXPECT_EQ(back->headers.get("x-trace"), "7");
    auto body = rt.run(ozm_tolvek_async::read_to_end(back->body.take()));
    ASSERT_TRUE(body && *body);
    std::string want = "kept";
    if (streaming) {
      want.clear();
      for (const auto& p : pieces::test_pieces()) want += p;
    }
    EXPECT_EQ((**body).view(), want);
  }
}

// Each chunk goes out in one write with its size line and line end, the
// last one with the end of the body when the body says it has ended: a
// piece written alone would wait for the peer's acknowledgement.
TEST_F(Connector, EachStreamedChunkGoesOutInOneWrite) {
  for (bool says_end : {true, false}) {
    auto [conn, mutex, writes, reads] = recorded_connection(rt, server.port());
    auto req = api::Request::make(
        "POST", *api::Uri::parse(url("/chunks")),
        SdkBody::from_streaming(std::make_unique<pieces::Pieces>(pieces::test_pieces(), says_end)));
    auto body = rt.run(body_of(conn, std::move(req)));
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, pieces::sizes_and_body(pieces::test_pieces()));

    std::vector<std::string> frames;
    char size_line[24];
    for (const auto& p : pieces::test_pieces()) {
      std::snprintf(size_line, sizeof size_line, "%zx\r\n", p.size());
      frames.push_back(size_line + p + "\r\n");
    }
    if (says_end)
      frames.back() += "0\r\n\r\n";
    else
      frames.push_back("0\r\n\r\n");
    std::lock_guard lock(*mutex);
    ASSERT_GE(writes->size(), 1u);
    EXPECT_TRUE(writes->front().starts_with("POST /chunks HTTP/1.1\r\n")) << writes->front();
    // What the kernel did not take at once is offered again: each write
    // after the head begins a chunk, and the chunk is all there.
    std::vector<std::string> began;
    for (std::size_t i = 1; i < writes->size(); ++i) {
      const auto& w = (*writes)[i];
      const auto& before = (*writes)[i - 1];
      if (w.size() < before.size() && before.ends_with(w)) continue;
      began.push_back(w);
    }
    ASSERT_EQ(began.size(), frames.size()) << says_end;
    for (std::size_t i = 0; i < frames.size(); ++i)
      EXPECT_EQ(began[i], frames[i]) << "chunk " << i << ", says_end " << says_end;
    conn->close();
  }
}

// Every read on a new connection, the head's and each of the body's, is
// offered room for a whole piece, so a body comes in pieces of 16 KiB from
// its first byte rather than in the few hundred bytes that a buffer sized
// for the head has room for. The body's last read of a body of known length
// is offered what is left of it, which may be less: how much that is depends
// on how the kernel split the reads before it.
TEST_F(Connector, EveryReadOnANewConnectionIsOfferedAWholePiece) {
  constexpr std::size_t kSize = 1 << 20;
  for (const char* chunked : {"0", "1"}) {
    SCOPED_TRACE(chunked);
    auto [conn, mutex, writes, reads] = recorded_connection(rt, server.port());
    auto body = rt.run(body_of(
        conn, api::Request::make("GET", *api::Uri::parse(url("/big?n=" + std::to_string(kSize) +
                                                             "&chunked=" + chunked)))));
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, std::string(kSize, 'b'));
    std::lock_guard lock(*mutex);
    ASSERT_GE(reads->size(), 2u);
    std::string short_reads;
    for (std::size_t size : *reads)
      if (size < 16 * 1024) short_reads += std::to_string(size) + " ";
    const bool known_length = std::string_view(chunked) == "0";
    EXPECT_LE(std::count(short_reads.begin(), short_reads.end(), ' '), known_length ? 1 : 0)
        << "reads offered less than a piece: " << short_reads << "of " << reads->size();
    conn->close();
  }
}

// A large body, of known length (read straight into its pieces) or
// chunked, comes whole and ends at its last byte: the connection goes on to
// the next answer.
TEST_F(Connector, ALargeBodyEndsAtItsLastByteAndTheConnectionGoesOn) {
  constexpr std::size_t kSize = (3 << 20) + 7;
  for (const char* chunked : {"0", "1"}) {
    SCOPED_TRACE(chunked);
    auto [conn, mutex, writes, reads] = recorded_connection(rt, server.port());
    auto body = rt.run(body_of(
        conn, api::Request::make("GET", *api::Uri::parse(url("/big?n=" + std::to_string(kSize) +
                                                             "&chunked=" + chunked)))));
    ASSERT_TRUE(body);
    EXPECT_EQ(body->size(), kSize);
    EXPECT_EQ(*body, std::string(kSize, 'b'));
    auto next = rt.run(body_of(conn, api::Request::make("GET", *api::Uri::parse(url("/conn")))));
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->empty());
    EXPECT_FALSE(next->starts_with("failed")) << *next;
    EXPECT_FALSE(next->starts_with("body failed")) << *next;
    conn->close();
  }
}

// A peer that answers before it reads the upload, then reads none of it and
// closes a second later; its receive buffer is small, so most of the body
// cannot go out. The answer is what the caller gets.
TEST(ConnectorEarlyAnswer, AnAnswerBeforeTheUploadIsReadIsTaken) {
  constexpr std::size_t kBig = 16 * 1024 * 1024;
  struct Case {
    const char* name;
    std::function<SdkBody()> body;
  };
  const Case cases[] = {
      {"in memory", [] { return SdkBody::from_string(std::string(kBig, 'u')); }},
      {"streamed",
       [] {
         return SdkBody::from_streaming(
             std::make_unique<Chunks>(kBig / 16384, std::string(16384, 's')));
       }},
  };
  test_runtime::Runtime rt;
  for (const auto& k : cases) {
    testsupport::ServerProcess server{{"python3", HTTP_FAULT_SERVER, "--small-rcvbuf"}};
    ASSERT_NE(server.port(), 0);
    hc::ConnectorBuilder b;
    b.connector_settings({.connect_timeout = 2s, .read_timeout = 5s});
    auto c = hc::build_connector_with_timeouts(std::move(b));
    auto url = "http://127.0.0.1:" + std::to_string(server.port()) + "/early";
    auto r = rt.run(exchange(c, api::Request::make("POST", *api::Uri::parse(url), k.body()), true));
    ASSERT_TRUE(r) << k.name;
    ASSERT_TRUE(r->response) << k.name << ": "
                             << ozm_tolvek_types::error_with_sources(r->response.error());
    EXPECT_EQ(r->response->status.as_u16(), 413) << k.name;
    EXPECT_EQ(r->body, "too large") << k.name;
  }
}

// One connector, destinations in turn: each request reaches its own
// destination over that destination's one kept connection, and one that
// cannot be reached as written fails on its own.
TEST_F(Connector, DestinationsInTurnEachKeepTheirOwnConnection) {
  testsupport::ServerProcess other{{"python3", HTTP_FAULT_SERVER}};
  ASSERT_NE(other.port(), 0);
  const std::string there = "http://127.0.0.1:" + std::to_string(other.port());
  auto c = connector();
  auto to = [&](const std::string& base) {
    return send(c, api::Request::make("GET", *api::Uri::parse(base + "/conn")));
  };
  const std::string here = url("");
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(to(here).body, "1");
    EXPECT_EQ(to(there).body, "1");
  }
  auto bad = to("http://127.0.0.1:99999");
  ASSERT_FALSE(bad.response);
  EXPECT_TRUE(bad.response.error().is_user()) << bad.response.error().to_string();
  EXPECT_EQ(to(here).body, "1");
  // Each server saw one connection and every request of its own on it.
  auto requests_on = [](testsupport::ServerProcess& p, std::size_t n) {
    std::vector<std::string> seen;
    while (seen.size() < n) {
      auto line = p.next_line(5s);
      if (line.empty()) break;
      seen.push_back(line);
    }
    return seen;
  };
  const std::vector<std::string> here_saw = {
      "conn 1", "request 1 GET /conn none 0", "request 1 GET /conn none 0",
      "request 1 GET /conn none 0", "request 1 GET /conn none 0"};
  const std::vector<std::string> there_saw(here_saw.begin(), here_saw.end() - 1);
  EXPECT_EQ(requests_on(server, here_saw.size()), here_saw);
  EXPECT_EQ(requests_on(other, there_saw.size()), there_saw);
}

TEST_F(Connector, FailuresAreReportedByKind) {
  auto c = connector();
  auto rst = get(c, "/rst");
  ASSERT_FALSE(rst.response);
  EXPECT_TRUE(rst.response.error().is_io()) << ozm_tolvek_types::to_debug(rst.response.error());
  auto bad = get(c, "/nonutf8");
  ASSERT_FALSE(bad.response);
  EXPECT_TRUE(bad.response.error().is_other());
  EXPECT_EQ(bad.response.error().as_other(), std::nullopt);
  auto cut = get(c, "/midbody");
  ASSERT_TRUE(cut.response);
  EXPECT_EQ(cut.body_error, "connection closed before message completed");
}

// A value taken as bytes may hold a line break, which would end the field
// early and start a field of the peer's choosing: the request is refused as
// the caller's fault wherever the break stands, and the next one goes out.
TEST_F(Connector, AHeaderValueWithALineBreakIsRefused) {
  auto c = connector();
  for (const char* value : {"a\rb", "a\nb", "a\r\n", "\r\nx-injected: 1", "\n"}) {
    SCOPED_TRACE(ozm_tolvek_types::to_debug(std::string(value)));
    auto req = api::Request::make("GET", *api::Uri::parse(url("/conn")));
    req.headers.append("x-a", "plain");
    req.headers.append("x-b", *api::HeaderValue::from_bytes(value));
    auto r = send(c, std::move(req));
    ASSERT_FALSE(r.response);
    EXPECT_TRUE(r.response.error().is_user()) << r.response.error().to_string();
    auto next = get(c, "/conn");
    ASSERT_TRUE(next.response) << next.response.error().to_string();
    EXPECT_FALSE(next.body.empty());
  }
}

TEST_F(Connector, TheReadTimeoutBoundsTheHeadNotTheBody) {
  auto c = connector({.connect_timeout = std::nullopt, .read_timeout = 500ms});
  auto late = get(c, "/late?ms=1500");
  ASSERT_FALSE(late.response);
  EXPECT_TRUE(late.response.error().is_timeout());
  EXPECT_EQ(ozm_tolvek_types::error_with_sources(late.response.error()),
            "timeout: HTTP read timeout occurred after 500ms: timed out");
  auto slow = get(c, "/trickle");
  ASSERT_TRUE(slow.response);
  EXPECT_EQ(slow.body, std::string(15, 'x'));
}

// On a reused connection the head is awaited from the read posted while it
// was idle: the read timeout ends that wait too, and the connection with it.
TEST_F(Connector, TheReadTimeoutEndsTheWaitForAHeadOnAReusedConnection) {
  auto c = connector({.connect_timeout = std::nullopt, .read_timeout = 300ms});
  EXPECT_EQ(get(c, "/conn").body, "1");
  auto late = get(c, "/late?ms=1500");
  ASSERT_FALSE(late.response);
  EXPECT_TRUE(late.response.error().is_timeout())
      << ozm_tolvek_types::error_with_sources(late.response.error());
  ASSERT_TRUE(saw("closed 1"));
  EXPECT_EQ(get(c, "/conn").body, "2");
}

// A head, then silence: the read timeout ended with the head, so the body
// just waits (stalled-stream protection above the connector is what ends
// it); once it is dropped the next request goes out on a new connection.
TEST_F(Connector, ABodyThatStallsAfterItsHeadWaitsUntilDropped) {
  auto c = connector({.connect_timeout = std::nullopt, .read_timeout = 300ms});
  auto r = get(c, "/stall", false);
  ASSERT_TRUE(r.response) << ozm_tolvek_types::error_with_sources(r.response.error());
  auto wakes = std::make_shared<std::atomic<int>>(0);
  ozm_tolvek_types::Waker waker([wakes] { ++*wakes; });
  auto body = r.response->body.take();
  EXPECT_TRUE(body.poll_data(waker).is_pending());
  std::this_thread::sleep_for(700ms);  // well past the read timeout
  EXPECT_EQ(wakes->load(), 0);
  EXPECT_TRUE(body.poll_data(waker).is_pending());
  body = SdkBody::empty();
  EXPECT_EQ(get(c, "/conn").body, "2");
}

TEST_F(Connector, ARefusedConnectionIsIo) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::address_v4::loopback(), 0});
  const auto port = a.local_endpoint().port();
  a.close();
  auto c = connector();
  auto r = send(c, api::Request::make(
                       "GET", *api::Uri::parse("http://127.0.0.1:" + std::to_string(port) + "/")));
  ASSERT_FALSE(r.response);
  EXPECT_TRUE(r.response.error().is_io()) << r.response.error().to_string();
}

TEST_F(Connector, TheConnectTimeoutFiresAgainstAFullBacklog) {
  // A listener that never accepts, its queue filled: further connects hang.
  int l = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(l, 0), 0);
  socklen_t len = sizeof a;
  ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(f);
  }
  auto c = connector({.connect_timeout = 300ms, .read_timeout = std::nullopt});
  auto r =
      send(c, api::Request::make("GET", *api::Uri::parse("http://127.0.0.1:" +
                                                         std::to_string(ntohs(a.sin_port)) + "/")));
  for (int f : fillers) ::close(f);
  ::close(l);
  ASSERT_FALSE(r.response);
  EXPECT_TRUE(r.response.error().is_timeout()) << r.response.error().to_string();
  EXPECT_NE(ozm_tolvek_types::error_with_sources(r.response.error())
                .find("HTTP connect timeout occurred after 300ms"),
            std::string::npos);
}

TEST_F(Connector, TheCaptureSlotNamesTheConnectionAndPoisonClosesIt) {
  auto c = connector();
  api::CaptureTolvekConnection capture;
  auto req = api::Request::make("GET", *api::Uri::parse(url("/conn")));
  req.extensions.insert(capture);
  auto r = send(c, std::move(req));
  ASSERT_TRUE(r.response);
  auto m = capture.get();
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->is_proxied());
  ASSERT_TRUE(m->remote_addr());
  EXPECT_EQ(m->remote_addr()->ip, "127.0.0.1");
  EXPECT_EQ(m->remote_addr()->port, server.port());
  m->poison();
  EXPECT_EQ(get(c, "/conn").body, "2");
}

// Counts lookups; answers none.
class CountingResolver final : public api::DnsResolver {
 public:
  explicit CountingResolver(std::atomic<int>* n) : n_(n) {}
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("CountingResolver"); }
  ozm_tolvek_async::Future<api::DnsResult> resolve(std::string) const override {
    ++*n_;
    co_return std::unexpected(api::ResolveDnsError(BoxError::text("no")));
  }

 private:
  std::atomic<int>* n_;
};

TEST_F(Connector, TheConnectFilterMapsHostsAndRefusesOthersBeforeALookup) {
  std::atomic<int> lookups{0};
  hc::ConnectorBuilder b;
  b.resolver(api::SharedDnsResolver::make<CountingResolver>(&lookups))
      .connect_filter(
          api::ConnectFilter({{"api.example.test", "127.0.0.1:" + std::to_string(server.port())}}));
  auto c = hc::build_connector_with_timeouts(std::move(b));
  auto mapped =
      send(c, api::Request::make("GET", *api::Uri::parse("http://API.example.test/conn")));
  ASSERT_TRUE(mapped.response) << mapped.response.error().to_string();
  EXPECT_EQ(mapped.body, "1");
  auto other = send(c, api::Request::make("GET", *api::Uri::parse("http://elsewhere.example/")));
  ASSERT_FALSE(other.response);
  EXPECT_TRUE(other.response.error().is_io());
  EXPECT_NE(ozm_tolvek_types::error_with_sources(other.response.error())
                .find("is not mapped to this machine"),
            std::string::npos);
  EXPECT_EQ(lookups.load(), 0);
}

using Peer = testsupport::Http1HostilePeer;

api::SharedHttpConnector plain_connector() {
  hc::ConnectorBuilder b;
  b.connector_settings({.connect_timeout = 5s, .read_timeout = 10s});
  return hc::build_connector_with_timeouts(std::move(b));
}

api::Request request_to(const Peer& peer, const std::string& method, SdkBody body) {
  return api::Request::make(method, *api::Uri::parse(peer.url("/again")), std::move(body));
}

// The peer's keep-alive time runs out just as the next request comes: it
// reads the request and closes (or resets) the connection unanswered. A
// request that may go twice goes once more, on a new connection, whole; a
// POST, or a body that cannot be rebuilt, fails as it did.
TEST(ConnectorOnAKeptConnection, ARequestThePeerClosedUnansweredGoesAgainWhenThatIsSafe) {
  const std::string big(100000, 'u');  // goes out alongside the read of the answer
  struct Case {
    const char* method;
    std::function<SdkBody()> body;
    std::string sent;
    bool again;
  };
  const Case cases[] = {
      {"GET", [] { return SdkBody::empty(); }, "", true},
      {"PUT", [] { return SdkBody::from_str("put body"); }, "put body", true},
      {"PUT", [&] { return SdkBody::from_string(big); }, big, true},
      {"DELETE", [] { return SdkBody::empty(); }, "", true},
      {"POST", [] { return SdkBody::from_str("post body"); }, "post body", false},
      {"PUT", [] { return SdkBody::from_streaming(std::make_unique<Chunks>(2, "hello")); },
       "hellohello", false},
  };
  test_runtime::Runtime rt;
  for (bool reset : {false, true}) {
    for (const auto& k : cases) {
      SCOPED_TRACE(std::string(k.method) + " " + std::to_string(k.sent.size()) +
                   (reset ? " reset" : " closed"));
      Peer peer(Peer::Behaviour::DropSecond, reset);
      auto c = plain_connector();
      auto first = rt.run(exchange(c, request_to(peer, "GET", SdkBody::empty()), true));
      ASSERT_TRUE(first && first->response);
      ASSERT_EQ(first->body, "answer 1");
      auto r = rt.run(exchange(c, request_to(peer, k.method, k.body()), true));
      ASSERT_TRUE(r);
      std::vector<std::string> want = {"1 GET /again ",
                                       std::string("1 ") + k.method + " /again " + k.sent};
      if (k.again) {
        ASSERT_TRUE(r->response) << ozm_tolvek_types::error_with_sources(r->response.error());
        EXPECT_EQ(r->response->status.as_u16(), 200);
        EXPECT_EQ(r->body, "answer 2");
        want.push_back(std::string("2 ") + k.method + " /again " + k.sent);
      } else {
        ASSERT_FALSE(r->response);
        // As the table has it for the peer's close and its reset.
        const auto& e = r->response.error();
        if (reset) {
          EXPECT_TRUE(e.is_io()) << ozm_tolvek_types::to_debug(e);
        } else {
          EXPECT_TRUE(e.is_other()) << ozm_tolvek_types::to_debug(e);
          EXPECT_EQ(e.as_other(), ozm_tolvek_types::ErrorKind::TransientError);
        }
      }
      std::vector<std::string> seen;
      for (const auto& q : peer.requests())
        seen.push_back(std::to_string(q.connection) + " " + q.line + " " + q.body);
      EXPECT_EQ(seen, want);
      EXPECT_EQ(peer.connections(), k.again ? 2 : 1);
    }
  }
}

// Sent once more, at most: a request whose new connection is closed
// unanswered too fails as a request sent once would.
TEST(ConnectorOnAKeptConnection, ARequestGoesAgainOnceAndThenFailsAsItWouldHave) {
  test_runtime::Runtime rt;
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset);
    Peer peer(Peer::Behaviour::DropAfterFirst, reset);
    auto c = plain_connector();
    auto first = rt.run(exchange(c, request_to(peer, "GET", SdkBody::empty()), true));
    ASSERT_TRUE(first && first->response);
    auto r = rt.run(exchange(c, request_to(peer, "GET", SdkBody::empty()), true));
    ASSERT_TRUE(r);
    ASSERT_FALSE(r->response);
    const auto& e = r->response.error();
    if (reset) {
      EXPECT_TRUE(e.is_io()) << ozm_tolvek_types::to_debug(e);
    } else {
      EXPECT_EQ(ozm_tolvek_types::error_with_sources(e),
                "other: connection closed before message completed");
      EXPECT_EQ(e.as_other(), ozm_tolvek_types::ErrorKind::TransientError);
    }
    EXPECT_EQ(peer.requests().size(), 3u);
    EXPECT_EQ(peer.connections(), 2);
  }
}

// Chunked framing that never ends, sent as fast as it is read: the body
// fails with the part named, long before the peer's own cap, and the
// process's memory stays where it was.
TEST(ConnectorAgainstEndlessFraming, EachEndlessPartFailsTheBodyWithinItsBound) {
  const struct {
    Peer::Behaviour behaviour;
    const char* error;
  } cases[] = {
      {Peer::Behaviour::EndlessSizeLine, "a chunk header of the response is larger than 64 KiB"},
      {Peer::Behaviour::EndlessExtension, "a chunk header of the response is larger than 64 KiB"},
      {Peer::Behaviour::EndlessTrailers, "the response trailers are larger than 64 KiB"},
  };
  test_runtime::Runtime rt;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.error);
    Peer peer(k.behaviour);
    auto c = plain_connector();
    testsupport::ResidentGrowth growth;
    const auto start = std::chrono::steady_clock::now();
    auto r = rt.run(exchange(c, request_to(peer, "GET", SdkBody::empty()), true), 30s);
    const auto took = std::chrono::steady_clock::now() - start;
    const auto grew = growth.bytes();
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->response) << ozm_tolvek_types::error_with_sources(r->response.error());
    EXPECT_EQ(r->body_error, k.error);
    EXPECT_LT(grew, 32 << 20);
    // The client hung up on the peer; the peer's cap did not end it.
    for (auto until = std::chrono::steady_clock::now() + 5s;
         !peer.client_hung_up() && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(peer.client_hung_up()) << peer.sent() << " bytes sent";
    std::printf(
        "  %s after %lld ms, %llu KiB sent, resident memory %+lld KiB\n", k.error,
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
        static_cast<unsigned long long>(peer.sent() >> 10), static_cast<long long>(grew >> 10));
  }
}

// The interim heads of an answer and its final head share one 64 KiB:
// within it the final answer is taken, past it the answer fails.
TEST(ConnectorAgainstEndlessFraming, InterimHeadsAndTheFinalOneShareTheHeadsBound) {
  test_runtime::Runtime rt;
  Peer peer(Peer::Behaviour::InterimThenFinal);
  auto c = plain_connector();
  for (int kib : {1, 60, 66}) {
    SCOPED_TRACE(kib);
    auto r =
        rt.run(exchange(c,
                        api::Request::make(
                            "GET", *api::Uri::parse(peer.url("/interim/" + std::to_string(kib)))),
                        true),
               30s);
    ASSERT_TRUE(r);
    if (kib < 64) {
      ASSERT_TRUE(r->response) << ozm_tolvek_types::error_with_sources(r->response.error());
      EXPECT_EQ(r->response->status.as_u16(), 200);
      EXPECT_EQ(r->body, "final");
    } else {
      ASSERT_FALSE(r->response) << "status " << r->response->status.as_u16();
      EXPECT_EQ(ozm_tolvek_types::error_with_sources(r->response.error()),
                "other: the response head is larger than 64 KiB");
    }
  }
}

// A final head over 64 KiB fails as too large however its bytes are read,
// whole fields parsed before the rest came included; one within it passes.
TEST(ConnectorAgainstEndlessFraming, AHeadOverTheBoundFailsEvenWhenItsEndIsIn) {
  test_runtime::Runtime rt;
  Peer peer(Peer::Behaviour::InterimThenFinal);
  auto c = plain_connector();
  for (int kib : {60, 67, 70, 100}) {
    SCOPED_TRACE(kib);
    auto r = rt.run(
        exchange(
            c,
            api::Request::make("GET", *api::Uri::parse(peer.url("/fields/" + std::to_string(kib)))),
            true),
        30s);
    ASSERT_TRUE(r);
    if (kib < 64) {
      ASSERT_TRUE(r->response) << ozm_tolvek_types::error_with_sources(r->response.error());
      EXPECT_EQ(r->body, "final");
    } else {
      ASSERT_FALSE(r->response) << "status " << r->response->status.as_u16();
      EXPECT_EQ(ozm_tolvek_types::error_with_sources(r->response.error()),
                "other: the response head is larger than 64 KiB");
    }
  }
}

// Interim heads without end, as fast as they are read: they share the
// head's 64 KiB, so the answer fails at once as a head too large, with the
// connector's read timeout far off and little memory taken.
TEST(ConnectorAgainstEndlessFraming, InterimHeadsWithoutEndFailTheAnswerAsAHeadTooLarge) {
  test_runtime::Runtime rt;
  Peer peer(Peer::Behaviour::EndlessInterim);
  auto c = plain_connector();
  testsupport::ResidentGrowth growth;
  const auto start = std::chrono::steady_clock::now();
  auto r = rt.run(exchange(c, request_to(peer, "GET", SdkBody::empty()), true), 30s);
  const auto took = std::chrono::steady_clock::now() - start;
  const auto grew = growth.bytes();
  ASSERT_TRUE(r);
  ASSERT_FALSE(r->response) << "status " << r->response->status.as_u16();
  const std::string text = ozm_tolvek_types::error_with_sources(r->response.error());
  testsupport::print_measured("endless interim heads", text, took, grew);
  EXPECT_NE(text.find("the response head is larger than 64 KiB"), std::string::npos) << text;
  EXPECT_FALSE(r->response.error().is_timeout()) << text;
  EXPECT_LT(grew, 32 << 20);
  for (auto until = std::chrono::steady_clock::now() + 5s;
       !peer.client_hung_up() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(peer.client_hung_up()) << peer.sent() << " bytes sent";
}

}  // namespace
