// The HTTP/2 client's frame path: a session with a GET and a POST open
// reads the input as everything the peer sends, then the peer's end. Every
// request ends (an answer read to its end, or a failure), no answer holds
// more body than the input brought, and the session never takes the
// connection again.
//
// Input: the peer's bytes, from its SETTINGS on.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "check.h"
#include "ozm_tolvek_async/body.h"
#include "ozm_tolvek_http_client/client/h2/connection.h"

namespace asio = boost::asio;
namespace hc = ozm_tolvek_http_client::client;

namespace {

struct Outcome {
  bool ended = false;
  std::size_t body = 0;
};

ozm_tolvek_async::Future<void> exchange(std::shared_ptr<hc::Connection> c, hc::Request r,
                                        Outcome* out) {
  auto sending = c->send(std::move(r));
  auto answer = co_await std::move(sending);
  if (answer) {
    auto reading = ozm_tolvek_async::read_to_end(std::move(answer->body));
    auto all = co_await std::move(reading);
    if (all) out->body = all->size();
  }
  out->ended = true;
}

void drain(asio::local::stream_protocol::socket& s, std::shared_ptr<std::array<char, 4096>> buf) {
  s.async_read_some(asio::buffer(*buf), [&s, buf](boost::system::error_code ec, std::size_t) {
    if (!ec) drain(s, buf);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  asio::io_context io;
  asio::local::stream_protocol::socket ours(io), peer(io);
  asio::local::connect_pair(ours, peer);
  hc::ConnectionInfo info;
  info.h2 = true;
  auto conn =
      hc::h2::make_http2_connection(hc::AnyStream(std::move(ours)), info, io.get_executor());
  check(conn != nullptr, "libnghttp2 opens");

  Outcome outcomes[2];
  asio::co_spawn(
      io,
      exchange(conn,
               hc::Request::make("GET", *ozm_tolvek_runtime_api::Uri::parse("https://h2.test/a")),
               &outcomes[0]),
      asio::detached);
  asio::co_spawn(
      io,
      exchange(conn,
               hc::Request::make("POST", *ozm_tolvek_runtime_api::Uri::parse("https://h2.test/b"),
                                 ozm_tolvek_types::SdkBody::from_str("upload")),
               &outcomes[1]),
      asio::detached);
  drain(peer, std::make_shared<std::array<char, 4096>>());
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  asio::async_write(peer, asio::buffer(bytes), [&peer](boost::system::error_code, std::size_t) {
    boost::system::error_code ignored;
    peer.shutdown(asio::socket_base::shutdown_send, ignored);
  });
  // Nothing here waits on a timer: once the peer's end is read, all is done.
  io.run_for(std::chrono::seconds(3));
  for (const Outcome& o : outcomes) {
    check(o.ended, "every request ends once the peer's bytes end");
    check(o.body <= size, "no answer holds more body than came in");
  }
  check(!conn->is_reusable(), "the session ends with its connection");
  return 0;
}
