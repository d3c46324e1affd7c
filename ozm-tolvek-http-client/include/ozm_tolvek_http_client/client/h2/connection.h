// One HTTP/2 client connection over a byte stream whose TLS session chose
// "h2": many requests at once, each a stream of its own.
//
//   auto conn = h2::Connection::start(std::move(tls_stream), close_socket);
//   if (!conn) fail(conn.error());                  // libnghttp2 could not be loaded
//   auto sending = (*conn)->send(std::move(request));
//   std::expected<h2::ResponseHead, BoxError> r = co_await std::move(sending);
//   if (r) read(std::move(r->body));                // the body streams as it arrives
//   (*conn)->is_reusable();                         // false after GOAWAY, poison, close, failure
//
// The session runs on a strand of the stream's executor: every call may come
// from any thread. A request body is read as the peer's flow-control window
// allows; a response body is acknowledged to the peer only as the reader takes
// it, so a slow reader slows the peer rather than filling memory. Dropping a
// response body before its end, or cancelling a `send`, resets only that
// stream. Server push is refused in the first SETTINGS.
//
// Failures are `RequestError`s whose cause tells what happened; an HTTP/2
// reason (a GOAWAY, a reset) is an `Http2Error` in its chain.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/system/error_code.hpp>

#include "ozm_tolvek_async/time.h"
#include "ozm_tolvek_http_client/client/any_stream.h"
#include "ozm_tolvek_runtime_api/http/message.h"
#include "ozm_tolvek_types/body.h"
#include "ozm_tolvek_types/error.h"

namespace ozm_tolvek_http_client::client::h2 {

using ozm_tolvek_types::BoxError;
using ozm_tolvek_types::DebugWriter;
using ozm_tolvek_types::Error;

// The HTTP/2 error codes of RFC 9113, section 7.
enum class Reason : std::uint32_t {
  NoError = 0x0,
  ProtocolError = 0x1,
  InternalError = 0x2,
  FlowControlError = 0x3,
  SettingsTimeout = 0x4,
  StreamClosed = 0x5,
  FrameSizeError = 0x6,
  RefusedStream = 0x7,
  Cancel = 0x8,
  CompressionError = 0x9,
  ConnectError = 0xa,
  EnhanceYourCalm = 0xb,
  InadequateSecurity = 0xc,
  Http11Required = 0xd,
};
// "REFUSED_STREAM", or "unknown reason 0x2a".
std::string reason_name(std::uint32_t code);

// A GOAWAY or a stream reset, from the peer or from this side, or a
// protocol failure the session detected.
class Http2Error final : public Error {
 public:
  enum class Kind { GoAway, Reset, Protocol };
  static Http2Error go_away(std::uint32_t code) { return {Kind::GoAway, code, true, {}}; }
  static Http2Error reset(std::uint32_t code, bool remote) {
    return {Kind::Reset, code, remote, {}};
  }
  // `detail` is the session library's own text.
  static Http2Error protocol(std::string detail) {
    return {Kind::Protocol, static_cast<std::uint32_t>(Reason::ProtocolError), false,
            std::move(detail)};
  }

  Kind kind() const { return kind_; }
  bool is_go_away() const { return kind_ == Kind::GoAway; }
  bool is_reset() const { return kind_ == Kind::Reset; }
  std::uint32_t code() const { return code_; }
  bool is_remote() const { return remote_; }

  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;

 private:
  Http2Error(Kind k, std::uint32_t c, bool r, std::string d)
      : kind_(k), code_(c), remote_(r), detail_(std::move(d)) {}
  Kind kind_;
  std::uint32_t code_;
  bool remote_;
  std::string detail_;
};

// An error of the operating system or of the stream under the session.
class IoError final : public Error {
 public:
  explicit IoError(boost::system::error_code ec) : ec_(ec) {}
  boost::system::error_code code() const { return ec_; }
  void display(std::string& out) const override { out += ec_.message(); }
  void debug(DebugWriter& w) const override;

 private:
  boost::system::error_code ec_;
};

// The failure of one request, or of the body of its response.
class RequestError final : public Error {
 public:
  enum class Cause {
    Canceled,           // given up before an answer came (a reset of ours)
    ChannelClosed,      // the connection was closed or had failed before the request went out
    User,               // the request could not be sent as it is (its body failed, bad headers)
    Io,                 // the stream under the session failed; the source is an IoError
    IncompleteMessage,  // the connection ended before the answer was complete
    Http2,              // a GOAWAY, a reset or a protocol failure; the source is an Http2Error
  };
  RequestError(Cause c, std::optional<BoxError> source = std::nullopt)
      : cause_(c), source_(std::move(source)) {}
  Cause cause() const { return cause_; }
  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;
  const Error* source() const override { return source_ ? &*source_ : nullptr; }

 private:
  Cause cause_;
  std::optional<BoxError> source_;
};

// The answer to a request: status, header fields as they came (bytes, in
// order; a value need not be UTF-8) and the streaming body.
struct ResponseHead {
  std::uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  ozm_tolvek_types::SdkBody body = ozm_tolvek_types::SdkBody::empty();
};

struct Settings {
  // What the peer may send on one stream, and on all, before the reader takes some.
  std::uint32_t stream_window = 2 * 1024 * 1024;
  std::uint32_t connection_window = 5 * 1024 * 1024;
};

namespace detail {
class Session;
}

class Connection {
 public:
  // Starts the session over `stream` and queues the client preface.
  // `close_transport` ends the stream's transport (its socket), so a pending
  // read completes; it is called once, on the session's strand.
  static std::expected<std::shared_ptr<Connection>, std::string> start(
      AnyStream stream, std::function<void()> close_transport, Settings settings = {});
  // The session ends once the streams still open have ended.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends the request as a new stream and waits for the final response head
  // (informational answers are skipped). Pseudo-header fields come from the
  // method and the URI (authority, else the host header); fields that name a
  // connection of HTTP/1.1 are not sent.
  ozm_tolvek_async::Future<std::expected<ResponseHead, BoxError>> send(
      ozm_tolvek_runtime_api::Request request);

  // False once the peer sent GOAWAY, the connection was poisoned or closed,
  // or the session failed, and when no stream id is left.
  bool is_reusable() const;
  // Keeps the streams in flight but takes no new request.
  void poison();
  // Tells the peer GOAWAY and ends the transport; requests and bodies still
  // open fail with ChannelClosed.
  void close();

 private:
  explicit Connection(std::shared_ptr<detail::Session> s) : session_(std::move(s)) {}
  std::shared_ptr<detail::Session> session_;
};

}  // namespace ozm_tolvek_http_client::client::h2
