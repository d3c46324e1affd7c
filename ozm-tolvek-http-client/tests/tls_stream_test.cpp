// The TLS stream against a TLS 1.2 server on 127.0.0.1 in this process that
// asks for a renegotiation in the middle of an upload: the client's pending
// read answers with a refusal (an alert) while a write is in flight, and the
// peer must still see every record whole and in order.
#include "ozm_tolvek_http_client/client/tls_stream.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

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

// Accepts one connection, reads until the session fails or ends, and asks
// for a renegotiation once `kRenegotiateAfter` bytes are in.
class RenegotiatingServer {
 public:
  RenegotiatingServer(const testsupport::TestCa& ca) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 1);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_max_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_use_certificate_chain_file(ctx_, ca.cert_file().c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, ca.key_file().c_str(), SSL_FILETYPE_PEM);
    thread_ = std::thread([this] { serve(); });
  }
  ~RenegotiatingServer() {
    if (thread_.joinable()) thread_.join();
    SSL_CTX_free(ctx_);
    ::close(listener_);
  }
  unsigned short port() const { return port_; }
  // After the thread ended.
  const std::string& received() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }
  unsigned long failure() const { return failure_; }
  bool renegotiation_asked() const { return asked_; }

 private:
  void serve() {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 20000) != 1) return;
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(ctx_);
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

  int listener_ = -1;
  unsigned short port_ = 0;
  SSL_CTX* ctx_ = nullptr;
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

}  // namespace
