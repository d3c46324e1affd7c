// The TLS stream against TLS servers on 127.0.0.1 in this process: one that
// asks for a renegotiation in the middle of an upload (the client's pending
// read answers with a refusal, an alert, while a write is in flight, and the
// peer must still see every record whole and in order), and one whose
// session runs over memory buffers so that the test decides how its
// ciphertext goes out: in pieces, cut in the middle of a record, or not read
// at all.
#include "ozm_tolvek_http_client/client/tls_stream.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ozm_tolvek_http_client/client/any_stream.h"
#include "platform/async_runtime.h"
#include "support/temp_dir.h"
#include "support/tls_test_server.h"

namespace {

namespace asio = boost::asio;
namespace tls = ozm_tolvek_http_client::client::tls;
using namespace std::chrono_literals;
using ozm_tolvek_http_client::client::AnyStream;

constexpr std::size_t kUpload = 1 << 20;
constexpr std::size_t kRenegotiateAfter = 64 * 1024;

char upload_byte(std::size_t i) {
  return static_cast<char>('a' + (i * 7 + i / 251) % 26);
}

// A TLS server's listening socket on 127.0.0.1 and its context; what it
// accepts gets a receive buffer of `receive_buffer` bytes when that is not 0.
class ServerSocket {
 public:
  ServerSocket(const testsupport::TestCa& ca, int receive_buffer, bool tls12_only) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0)
      ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 1);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (tls12_only) SSL_CTX_set_max_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_use_certificate_chain_file(ctx_, ca.cert_file().c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, ca.key_file().c_str(), SSL_FILETYPE_PEM);
  }
  ~ServerSocket() {
    SSL_CTX_free(ctx_);
    ::close(listener_);
  }
  unsigned short port() const { return port_; }
  SSL_CTX* context() const { return ctx_; }
  // The one connection, waited for at most 20 s, its reads bounded to 20 s;
  // -1 without one.
  int accept_one() {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 20000) != 1) return -1;
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return -1;
    timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
  }

 private:
  int listener_ = -1;
  unsigned short port_ = 0;
  SSL_CTX* ctx_ = nullptr;
};

// Accepts one connection, reads until the session fails or ends, and asks
// for a renegotiation once `kRenegotiateAfter` bytes are in.
class RenegotiatingServer {
 public:
  RenegotiatingServer(const testsupport::TestCa& ca) : socket_(ca, 4096, true) {
    thread_ = std::thread([this] { serve(); });
  }
  ~RenegotiatingServer() {
    if (thread_.joinable()) thread_.join();
  }
  unsigned short port() const { return socket_.port(); }
  // After the thread ended.
  const std::string& received() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }
  unsigned long failure() const { return failure_; }
  bool renegotiation_asked() const { return asked_; }

 private:
  void serve() {
    const int fd = socket_.accept_one();
    if (fd < 0) return;
    SSL* ssl = SSL_new(socket_.context());
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      char buf[4096];
      for (;;) {
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) {
          failure_ = ERR_peek_last_error();
          break;
        }
        received_.append(buf, static_cast<std::size_t>(n));
        if (!asked_ && received_.size() >= kRenegotiateAfter) {
          asked_ = SSL_renegotiate(ssl) == 1 && SSL_do_handshake(ssl) == 1;
          if (!asked_) break;
        }
      }
    }
    ERR_clear_error();
    SSL_free(ssl);
    ::close(fd);
  }

  ServerSocket socket_;
  std::thread thread_;
  std::string received_;
  unsigned long failure_ = 0;
  bool asked_ = false;
};

// Uploads with a read pending all along; the number of bytes the writes
// took before the peer closed. Runs on the socket's strand, as the engines do.
platform::Task<std::size_t> upload_on(asio::any_io_executor strand, unsigned short port) {
  asio::ip::tcp::socket sock(strand);
  auto connecting = sock.async_connect({asio::ip::address_v4::loopback(), port},
                                       asio::as_tuple(asio::use_awaitable));
  auto [cec] = co_await std::move(connecting);
  if (cec) co_return 0;
  sock.set_option(asio::socket_base::send_buffer_size(4096));

  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  SSL* ssl = SSL_new(ctx);
  SSL_CTX_free(ctx);  // the SSL keeps its own reference
  auto stream = std::make_shared<tls::TlsStream<AnyStream>>(AnyStream(std::move(sock)), ssl);
  auto hs = stream->handshake();
  auto shaken = co_await std::move(hs);
  if (!shaken) co_return 0;

  auto read_buf = std::make_shared<std::array<char, 4096>>();
  stream->async_read_some(asio::buffer(*read_buf),
                          [stream, read_buf](boost::system::error_code, std::size_t) {});
  std::string chunk(16 * 1024, '\0');
  std::size_t sent = 0;
  while (sent < kUpload) {
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = upload_byte(sent + i);
    auto writing =
        asio::async_write(*stream, asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    auto [ec, n] = co_await std::move(writing);
    if (ec) break;
    sent += n;
  }
  stream->close();
  co_return sent;
}

platform::Task<std::size_t> upload(unsigned short port) {
  asio::any_io_executor strand = asio::make_strand(co_await asio::this_coro::executor);
  auto running = asio::co_spawn(strand, upload_on(strand, port), asio::use_awaitable);
  co_return co_await std::move(running);
}

TEST(TlsStream, BytesAReadWritesGoOutBetweenTheRecordsOfAWriteInFlight) {
  testsupport::TempDir dir;
  testsupport::TestCa ca(dir.path(), {"tls.test"});
  ASSERT_TRUE(ca.ok());
  RenegotiatingServer server(ca);
  auto r = platform::runtime().spawn(upload(server.port())).wait_for(30s);
  ASSERT_TRUE(r) << "the upload did not end within 30 s";
  ASSERT_TRUE(*r);
  const std::string& got = server.received();
  ASSERT_TRUE(server.renegotiation_asked());
  ASSERT_GE(got.size(), kRenegotiateAfter);
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], upload_byte(i)) << "byte " << i;
  // The refusal arrived as an alert of its own, not as a broken record.
  EXPECT_EQ(ERR_GET_REASON(server.failure()), SSL_R_NO_RENEGOTIATION)
      << ERR_reason_error_string(server.failure());
}

// A TLS 1.3 server for one connection whose session writes into memory: what
// it says goes out whole through `say`, or comes back as ciphertext through
// `seal` for the test to send as it likes. `script` runs after the handshake.
class PumpedServer {
 public:
  using Script = std::function<void(PumpedServer&)>;
  PumpedServer(const testsupport::TestCa& ca, Script script, int receive_buffer = 0)
      : socket_(ca, receive_buffer, false), script_(std::move(script)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~PumpedServer() {
    release();
    if (thread_.joinable()) thread_.join();
  }
  unsigned short port() const { return socket_.port(); }

  // Reads until `n` bytes of plaintext are in `got`; false when the peer
  // ended first.
  bool hear(std::size_t n) {
    char buf[4096];
    while (got.size() < n) {
      const int r = SSL_read(ssl_, buf, sizeof buf);
      if (r > 0) {
        got.append(buf, static_cast<std::size_t>(r));
        continue;
      }
      if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ || !pull()) return false;
    }
    return true;
  }
  // The records of `text`, as the session would send them.
  std::string seal(std::string_view text) {
    SSL_write(ssl_, text.data(), static_cast<int>(text.size()));
    return drain();
  }
  void say(std::string_view text) { send(seal(text)); }
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void close_notify() {
    SSL_shutdown(ssl_);
    send(drain());
  }
  // Waits, at most 20 s, for the test to let the script go on.
  void wait_for_release() {
    std::unique_lock lock(mutex_);
    released_cv_.wait_for(lock, 20s, [&] { return released_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    released_cv_.notify_all();
  }
  // After the script ended.
  bool handshake_done() {
    if (thread_.joinable()) thread_.join();
    return shaken_;
  }

  std::string got;

 private:
  void serve() {
    fd_ = socket_.accept_one();
    if (fd_ < 0) return;
    ssl_ = SSL_new(socket_.context());
    SSL_set_bio(ssl_, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    SSL_set_accept_state(ssl_);
    for (;;) {
      const int r = SSL_do_handshake(ssl_);
      send(drain());
      if (r == 1) {
        shaken_ = true;
        break;
      }
      if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ || !pull()) break;
    }
    if (shaken_) script_(*this);
    ERR_clear_error();
    SSL_free(ssl_);
    ::close(fd_);
  }
  bool pull() {
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    BIO_write(SSL_get_rbio(ssl_), buf, static_cast<int>(n));
    return true;
  }
  std::string drain() {
    std::string out;
    char buf[4096];
    int n;
    while ((n = BIO_read(SSL_get_wbio(ssl_), buf, sizeof buf)) > 0)
      out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

  ServerSocket socket_;
  Script script_;
  int fd_ = -1;
  SSL* ssl_ = nullptr;
  bool shaken_ = false;
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::thread thread_;
};

// A socket whose reads take at most `cap` bytes each, and count.
struct Trickle {
  asio::ip::tcp::socket socket;
  std::size_t cap;
  std::shared_ptr<std::size_t> reads = std::make_shared<std::size_t>(0);

  using executor_type = asio::ip::tcp::socket::executor_type;
  executor_type get_executor() { return socket.get_executor(); }
  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    ++*reads;
    const asio::mutable_buffer b(*asio::buffer_sequence_begin(buffers));
    return socket.async_read_some(asio::buffer(b.data(), std::min(b.size(), cap)),
                                  std::forward<Token>(token));
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return socket.async_write_some(buffers, std::forward<Token>(token));
  }
  void close(boost::system::error_code& ec) { socket.close(ec); }
};

SSL* client_session() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  SSL_CTX_free(ctx);  // the SSL keeps its own reference
  return ssl;
}

platform::Task<asio::ip::tcp::socket> connected(unsigned short port) {
  asio::ip::tcp::socket sock(co_await asio::this_coro::executor);
  auto connecting = sock.async_connect({asio::ip::address_v4::loopback(), port},
                                       asio::as_tuple(asio::use_awaitable));
  auto [ec] = co_await std::move(connecting);
  if (ec) throw boost::system::system_error(ec);
  co_return sock;
}

// Runs `body` on a strand of the runtime, as the engines run; nothing when
// it failed or took more than 60 s.
template <class T>
std::optional<T> on_strand(std::function<platform::Task<T>()> body) {
  auto outer = [body]() -> platform::Task<T> {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto running = asio::co_spawn(strand, body(), asio::use_awaitable);
    co_return co_await std::move(running);
  };
  auto r = platform::runtime().spawn(outer()).wait_for(60s);
  if (!r || !*r) return std::nullopt;
  return std::move(**r);
}

struct Heard {
  std::string text;
  boost::system::error_code last;
};

// Sends "ping", reads 1000 bytes at a time until `expect` bytes are in,
// sends "done" and reads on until the stream ends.
template <class Stream>
platform::Task<Heard> ping_and_listen(Stream& tls, std::size_t expect) {
  Heard h;
  auto hs = tls.handshake();
  if (auto shaken = co_await std::move(hs); !shaken) {
    h.text = "handshake: " + shaken.error();
    co_return h;
  }
  bool told = false;
  for (const char* word = "ping"; word;) {
    auto writing =
        asio::async_write(tls, asio::buffer(word, 4), asio::as_tuple(asio::use_awaitable));
    if (auto [ec, n] = co_await std::move(writing); ec) {
      h.last = ec;
      co_return h;
    }
    word = nullptr;
    char buf[1000];
    for (;;) {
      if (!told && h.text.size() >= expect) {
        told = true;
        word = "done";
        break;
      }
      auto reading = tls.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
      auto [ec, n] = co_await std::move(reading);
      h.text.append(buf, n);
      if (ec) {
        h.last = ec;
        co_return h;
      }
    }
  }
  co_return h;
}

std::string pattern(std::size_t n, std::size_t seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = upload_byte(i + seed);
  return s;
}

TEST(TlsStream, RecordsSplitAcrossInnerReadsOrReadTogetherArriveWhole) {
  testsupport::TempDir dir;
  testsupport::TestCa ca(dir.path(), {"tls.test"});
  ASSERT_TRUE(ca.ok());
  // Three records, a small one and then two sent in one piece, and the
  // close only once the client has read them all: the session takes them a
  // byte at a time, in odd pieces, or several at once with more left inside
  // it than a read asks for, which it must give without more from the peer.
  const std::string first = pattern(100, 0), rest = pattern(40000, 100);
  for (const std::size_t cap :
       {std::size_t{1}, std::size_t{7}, std::size_t{1000}, std::size_t{1} << 20}) {
    SCOPED_TRACE("inner reads of at most " + std::to_string(cap) + " bytes");
    PumpedServer server(ca, [&](PumpedServer& s) {
      if (!s.hear(4)) return;
      s.say(first);
      s.say(rest);
      if (s.hear(8)) s.close_notify();
    });
    std::size_t reads = 0;
    auto heard = on_strand<Heard>([&]() -> platform::Task<Heard> {
      auto sock = co_await connected(server.port());
      Trickle inner{std::move(sock), cap};
      auto counted = inner.reads;
      tls::TlsStream<AnyStream> stream(AnyStream(std::move(inner)), client_session());
      auto h = co_await ping_and_listen(stream, first.size() + rest.size());
      reads = *counted;
      co_return h;
    });
    ASSERT_TRUE(heard) << "the exchange did not end within 60 s";
    EXPECT_EQ(server.got, "pingdone");
    EXPECT_EQ(heard->last, asio::error::eof) << heard->last.message();
    ASSERT_EQ(heard->text.size(), first.size() + rest.size());
    EXPECT_TRUE(heard->text == first + rest) << "the plaintext differs";
    // Every inner read took at most `cap` bytes: the records were read in
    // that many pieces.
    if (cap < 1000) {
      EXPECT_GT(reads, rest.size() / cap);
    }
  }
}

TEST(TlsStream, AWholeRecordArrivesAndThenACutOrBrokenOneEndsTheReadsWithAnError) {
  testsupport::TempDir dir;
  testsupport::TestCa ca(dir.path(), {"tls.test"});
  ASSERT_TRUE(ca.ok());
  // The second record cut in the middle by the peer's close, or whole with
  // a byte changed; the two sent in one piece, so that the read delivering
  // the first already meets the second, or in pieces, the second met later.
  for (const bool broken : {false, true}) {
    for (const std::size_t cap : {std::size_t{3}, std::size_t{1} << 20}) {
      SCOPED_TRACE(std::string(broken ? "broken" : "cut") + ", inner reads of at most " +
                   std::to_string(cap) + " bytes");
      PumpedServer server(ca, [&](PumpedServer& s) {
        if (!s.hear(4)) return;
        const std::string whole = s.seal("whole record");
        std::string second = s.seal(pattern(3000, 0));
        if (broken)
          second[second.size() / 2] ^= 1;
        else
          second.resize(second.size() / 2);
        s.send(whole + second);
        if (broken) s.hear(5);  // until the client goes
      });
      auto heard = on_strand<Heard>([&]() -> platform::Task<Heard> {
        auto sock = co_await connected(server.port());
        tls::TlsStream<AnyStream> stream(AnyStream(Trickle{std::move(sock), cap}),
                                         client_session());
        co_return co_await ping_and_listen(stream, SIZE_MAX);
      });
      ASSERT_TRUE(heard) << "the read did not end within 60 s";
      EXPECT_EQ(heard->text, "whole record");
      if (broken)
        EXPECT_EQ(heard->last, boost::system::error_code(SSL_ERROR_SSL, tls::tls_category()))
            << heard->last.message();
      else
        EXPECT_TRUE(heard->last) << "the cut record read as a clean end";
    }
  }
}

// Records already in the socket are read together, as many as a read has
// room for, and the end that follows them comes with the next read, not
// lost and not earlier: the session's close, the peer's hang-up, a record
// cut by it, or a broken one.
TEST(TlsStream, RecordsAlreadyInAreReadTogetherAndTheEndAfterThemComesNext) {
  testsupport::TempDir dir;
  testsupport::TestCa ca(dir.path(), {"tls.test"});
  ASSERT_TRUE(ca.ok());
  enum class End { Close, HangUp, Cut, Broken };
  const std::string text = pattern(100000, 3);
  for (const End end : {End::Close, End::HangUp, End::Cut, End::Broken}) {
    SCOPED_TRACE("end " + std::to_string(static_cast<int>(end)));
    std::atomic<bool> sent{false};
    PumpedServer server(ca, [&](PumpedServer& s) {
      if (!s.hear(4)) return;
      std::string bytes = s.seal(text);
      if (end == End::Cut || end == End::Broken) {
        std::string last = s.seal(pattern(3000, 0));
        if (end == End::Cut) last.resize(last.size() / 2);
        if (end == End::Broken) last[last.size() / 2] ^= 1;
        bytes += last;
      }
      s.send(bytes);
      if (end == End::Close) s.close_notify();
      sent = true;
      if (end == End::Broken) s.hear(5);  // until the client goes
    });
    std::vector<std::size_t> reads;
    auto heard = on_strand<Heard>([&]() -> platform::Task<Heard> {
      Heard h;
      auto sock = co_await connected(server.port());
      tls::TlsStream<asio::ip::tcp::socket> stream(std::move(sock), client_session());
      auto hs = stream.handshake();
      if (auto shaken = co_await std::move(hs); !shaken) co_return h;
      auto writing =
          asio::async_write(stream, asio::buffer("ping", 4), asio::as_tuple(asio::use_awaitable));
      if (auto [ec, n] = co_await std::move(writing); ec) co_return h;
      asio::steady_timer timer(co_await asio::this_coro::executor);
      for (int i = 0; i < 20000 && !sent; ++i) {
        timer.expires_after(1ms);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      std::vector<char> buf(256 * 1024);
      for (;;) {
        auto reading =
            stream.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        auto [ec, n] = co_await std::move(reading);
        if (ec) {
          EXPECT_EQ(n, 0u);
          h.last = ec;
          co_return h;
        }
        reads.push_back(n);
        h.text.append(buf.data(), n);
      }
    });
    ASSERT_TRUE(heard) << "the reads did not end within 60 s";
    ASSERT_TRUE(sent);
    EXPECT_EQ(server.got, "ping");
    ASSERT_EQ(heard->text.size(), text.size());
    EXPECT_TRUE(heard->text == text) << "the plaintext differs";
    ASSERT_FALSE(reads.empty());
    EXPECT_GT(reads.front(), tls::detail::kRecord) << "one record a read";
    if (end == End::Broken)
      EXPECT_EQ(heard->last, boost::system::error_code(SSL_ERROR_SSL, tls::tls_category()))
          << heard->last.message();
    else
      EXPECT_EQ(heard->last, asio::error::eof) << heard->last.message();
  }
}

// A socket whose reads take at most 7 bytes each and, before each, leave an
// error on the thread's queue of the library, as other work on the thread
// may (a context made under a system configuration it cannot follow
// wholly leaves one there).
struct Littered {
  asio::ip::tcp::socket socket;

  using executor_type = asio::ip::tcp::socket::executor_type;
  executor_type get_executor() { return socket.get_executor(); }
  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    ERR_raise_data(ERR_LIB_SSL, ERR_R_PASSED_INVALID_ARGUMENT, "left by other work");
    const asio::mutable_buffer b(*asio::buffer_sequence_begin(buffers));
    return socket.async_read_some(asio::buffer(b.data(), std::min<std::size_t>(b.size(), 7)),
                                  std::forward<Token>(token));
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return socket.async_write_some(buffers, std::forward<Token>(token));
  }
  void close(boost::system::error_code& ec) { socket.close(ec); }
};

// An error that other work left on the thread's queue is not the session's:
// the handshake, the reads and the writes on that thread go on, and the
// stream ends as the peer ends it. All on one thread, so the error is there
// whenever the session is asked to go on.
TEST(TlsStream, AnErrorOtherWorkLeftOnTheThreadFailsNeitherHandshakeNorReads) {
  testsupport::TempDir dir;
  testsupport::TestCa ca(dir.path(), {"tls.test"});
  ASSERT_TRUE(ca.ok());
  const std::string text = pattern(40000, 0);
  PumpedServer server(ca, [&](PumpedServer& s) {
    if (!s.hear(4)) return;
    s.say(text);
    if (s.hear(8)) s.close_notify();
  });
  asio::io_context io;
  std::optional<Heard> heard;
  asio::co_spawn(
      io,
      [&]() -> platform::Task<void> {
        auto sock = co_await connected(server.port());
        tls::TlsStream<AnyStream> stream(AnyStream(Littered{std::move(sock)}), client_session());
        heard = co_await ping_and_listen(stream, text.size());
      },
      asio::detached);
  io.run_for(60s);
  ERR_clear_error();
  ASSERT_TRUE(heard) << "the exchange did not end within 60 s";
  EXPECT_EQ(heard->last, asio::error::eof)
      << heard->text.substr(0, 200) << ": " << heard->last.message();
  EXPECT_TRUE(heard->text == text) << "the plaintext differs";
  EXPECT_EQ(server.got, "pingdone");
}

// Uploads `total` bytes in writes of `piece` bytes straight over a socket
// with a small send buffer; the bytes each write reported, summed.
// How an upload went: the bytes the writes took, and with `at_once` how
// many of them went out whole at once and how many left bytes waiting.
struct Uploaded {
  std::size_t sent = 0;
  int whole = 0;
  int pending = 0;
};

platform::Task<Uploaded> upload_over_socket(unsigned short port, std::size_t total,
                                            std::size_t piece, bool at_once) {
  Uploaded u;
  auto sock = co_await connected(port);
  sock.set_option(asio::socket_base::send_buffer_size(4096));
  tls::TlsStream<asio::ip::tcp::socket> stream(std::move(sock), client_session());
  auto hs = stream.handshake();
  if (auto shaken = co_await std::move(hs); !shaken) co_return u;
  const std::string all = pattern(total, 0);
  while (u.sent < total) {
    const auto part = asio::buffer(all.data() + u.sent, std::min(piece, total - u.sent));
    if (at_once) {
      if (auto now = stream.write_now(part)) {
        if (now->ec) break;
        u.sent += now->taken;
        if (!now->pending) {
          ++u.whole;
          continue;
        }
        ++u.pending;
        // A write of no bytes sends what waits.
        auto flushing =
            stream.async_write_some(asio::const_buffer(), asio::as_tuple(asio::use_awaitable));
        if (auto [ec, n] = co_await std::move(flushing); ec || n != 0) break;
        continue;
      }
    }
    auto writing = asio::async_write(stream, part, asio::as_tuple(asio::use_awaitable));
    auto [ec, n] = co_await std::move(writing);
    if (ec) break;
    u.sent += n;
  }
  // Until the peer, having read it all, closes: a socket closed with bytes
  // unread (the session's tickets) would be reset, and what it still held
  // lost.
  char buf[256];
  for (;;) {
    auto reading = stream.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    if (auto [ec, n] = co_await std::move(reading); ec) break;
  }
  co_return u;
}

TEST(TlsStream, AnUploadLargerThanTheSocketHoldsArrivesWholeAndInOrder) {
  testsupport::TempDir dir;
  testsupport::TestCa ca(dir.path(), {"tls.test"});
  ASSERT_TRUE(ca.ok());
  constexpr std::size_t kTotal = 2 << 20;
  // One write of every record at once, whole records, and small pieces; as
  // handlers' writes, and as writes at once whose rest the socket could not
  // take goes out with the next write.
  for (const bool at_once : {false, true}) {
    for (const std::size_t piece : {kTotal, std::size_t{16} * 1024, std::size_t{1000}}) {
      SCOPED_TRACE("writes of " + std::to_string(piece) + " bytes" + (at_once ? " at once" : ""));
      PumpedServer server(
          ca, [&](PumpedServer& s) { s.hear(kTotal); }, 4096);
      auto u = on_strand<Uploaded>([&]() -> platform::Task<Uploaded> {
        co_return co_await upload_over_socket(server.port(), kTotal, piece, at_once);
      });
      ASSERT_TRUE(u) << "the upload did not end within 60 s";
      EXPECT_EQ(u->sent, kTotal);
      ASSERT_TRUE(server.handshake_done());
      ASSERT_EQ(server.got.size(), kTotal);
      EXPECT_TRUE(server.got == pattern(kTotal, 0)) << "the peer got other bytes";
      if (at_once) {
        EXPECT_GT(u->pending, 0) << "the socket always took every write whole";
      }
    }
  }
}

struct Abandoned {
  boost::system::error_code ec;
  std::size_t n = 0;
  bool queued = false;
};

TEST(TlsStream, ClosingWhileBytesWaitToGoOutEndsTheWriteWithAnError) {
  testsupport::TempDir dir;
  testsupport::TestCa ca(dir.path(), {"tls.test"});
  ASSERT_TRUE(ca.ok());
  constexpr std::size_t kTotal = 8 << 20;
  // The peer never reads what the client writes.
  PumpedServer server(
      ca, [](PumpedServer& s) { s.wait_for_release(); }, 4096);
  auto r = on_strand<Abandoned>([&]() -> platform::Task<Abandoned> {
    Abandoned a;
    auto sock = co_await connected(server.port());
    sock.set_option(asio::socket_base::send_buffer_size(4096));
    const int fd = sock.native_handle();
    auto stream =
        std::make_shared<tls::TlsStream<asio::ip::tcp::socket>>(std::move(sock), client_session());
    auto hs = stream->handshake();
    if (auto shaken = co_await std::move(hs); !shaken) co_return a;
    auto all = std::make_shared<std::string>(pattern(kTotal, 0));
    auto ended =
        std::make_shared<std::optional<std::pair<boost::system::error_code, std::size_t>>>();
    asio::async_write(*stream, asio::buffer(*all),
                      [stream, all, ended](boost::system::error_code ec, std::size_t n) {
                        ended->emplace(ec, n);
                      });
    // Until the kernel holds bytes it could not send, at most 20 s.
    asio::steady_timer tick(co_await asio::this_coro::executor);
    for (int i = 0; i < 10000 && !ended->has_value(); ++i) {
      int unsent = 0;
      if (::ioctl(fd, SIOCOUTQ, &unsent) == 0 && unsent > 0) {
        a.queued = true;
        break;
      }
      tick.expires_after(2ms);
      co_await tick.async_wait(asio::use_awaitable);
    }
    stream->close();
    for (int i = 0; i < 10000 && !ended->has_value(); ++i) {
      tick.expires_after(2ms);
      co_await tick.async_wait(asio::use_awaitable);
    }
    if (*ended) std::tie(a.ec, a.n) = **ended;
    co_return a;
  });
  server.release();
  ASSERT_TRUE(r) << "the exchange did not end within 60 s";
  ASSERT_TRUE(r->queued) << "the write never waited on the socket";
  EXPECT_TRUE(r->ec) << "the abandoned write reported success";
  EXPECT_LT(r->n, kTotal);
}

}  // namespace
