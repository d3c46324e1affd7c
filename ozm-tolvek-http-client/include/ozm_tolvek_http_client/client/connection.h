// One pooled connection, whatever protocol it speaks, and the errors of the
// engines that drive it.
//
//   std::shared_ptr<Connection> c = ...;            // from the pool or a new one
//   auto sent = c->send(std::move(request));        // on any executor
//   std::expected<Response, EngineError> r = co_await std::move(sent);
//   if (!r && r.error().nothing_sent())              // safe to send again elsewhere:
//     if (auto back = r.error().take_unsent()) ...   // the request, as it was given
//   r.error().unanswered()                           // the peer closed before answering
//   c->poison();                                     // never handed out again
//
// An HTTP/1.1 connection carries one exchange at a time: the pool hands it
// to one caller and takes it back once the response body has been read to
// its end. A multiplexed connection (HTTP/2) stays in the pool and takes
// requests while `is_reusable` holds. `send` may be called from any thread;
// each engine keeps its own state on its own strand.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "ozm_tolvek_async/time.h"
#include "ozm_tolvek_http_client/client/any_stream.h"
#include "ozm_tolvek_runtime_api/client/connection.h"
#include "ozm_tolvek_runtime_api/http/message.h"
#include "ozm_tolvek_types/error.h"

namespace ozm_tolvek_http_client::client {

using ozm_tolvek_runtime_api::Request;
using ozm_tolvek_runtime_api::Response;
using ozm_tolvek_runtime_api::SocketAddr;
using ozm_tolvek_types::BoxError;
using ozm_tolvek_types::DebugWriter;

// What the connect path learnt of a connection.
struct ConnectionInfo {
  bool proxied = false;
  std::optional<SocketAddr> remote;
  std::optional<SocketAddr> local;
  bool h2 = false;             // ALPN chose h2
  bool absolute_form = false;  // plain http through a proxy: absolute request targets
  // What the proxy is asked for in place of the destination's authority
  // (a loopback target under the test seam).
  std::optional<std::string> proxy_authority;
};

// The failure of one exchange on a connection.
class EngineError final : public ozm_tolvek_types::Error {
 public:
  enum class Kind {
    Canceled,           // dropped before it could be sent
    ChannelClosed,      // the connection closed under the request
    User,               // the request cannot be sent as it is
    Io,                 // the source is an operating-system error
    IncompleteMessage,  // the peer ended the message early
    Parse,              // the peer sent something that is not HTTP
    Http2,              // a GOAWAY or a stream reset, with its code
    Body,               // the request body failed
    Timeout,
    Response,  // the response cannot be taken as it is (the source says why)
  };
  EngineError(Kind kind, std::string message, std::optional<BoxError> source = std::nullopt)
      : kind_(kind), message_(std::move(message)), source_(std::move(source)) {}
  static EngineError goaway(std::uint32_t code, std::string message) {
    EngineError e(Kind::Http2, std::move(message));
    e.h2_code_ = code;
    e.goaway_ = true;
    return e;
  }
  static EngineError reset(std::uint32_t code, std::string message) {
    EngineError e(Kind::Http2, std::move(message));
    e.h2_code_ = code;
    return e;
  }
  // Set by the engine when none of the request's bytes reached the peer.
  EngineError&& with_nothing_sent() && {
    nothing_sent_ = true;
    return std::move(*this);
  }
  // Set by the engine when the peer ended the connection before any byte of
  // the answer came; whether it took the request is not known.
  EngineError&& with_unanswered() && {
    unanswered_ = true;
    return std::move(*this);
  }
  // The request handed back so that it can be sent elsewhere without a copy
  // kept for that case: none of its bytes went out, or it was unanswered
  // and its body is a fresh copy. Its extensions stay behind.
  EngineError&& with_unsent(Request r) && {
    r.extensions = {};
    unsent_ = std::make_shared<Request>(std::move(r));
    return std::move(*this);
  }
  // Set by the HTTP/2 engine when the peer said it did not process the
  // request (its stream was above a GOAWAY's last, or refused): it may go
  // again whatever its method, with the request handed back when it can be.
  EngineError&& with_unprocessed() && {
    unprocessed_ = true;
    return std::move(*this);
  }
  std::optional<Request> take_unsent() {
    if (!unsent_) return std::nullopt;
    std::optional<Request> r(std::move(*unsent_));
    unsent_.reset();
    return r;
  }

  Kind kind() const { return kind_; }
  bool nothing_sent() const { return nothing_sent_; }
  bool unprocessed() const { return unprocessed_; }
  bool unanswered() const { return unanswered_; }
  bool is_goaway() const { return goaway_; }
  std::optional<std::uint32_t> h2_code() const { return h2_code_; }
  void display(std::string& out) const override { out += message_; }
  // EngineError { kind: Io, message: "..", source: .. }
  void debug(DebugWriter& w) const override;
  const ozm_tolvek_types::Error* source() const override { return source_ ? &*source_ : nullptr; }

 private:
  Kind kind_;
  std::string message_;
  std::optional<BoxError> source_;
  std::optional<std::uint32_t> h2_code_;
  bool goaway_ = false;
  bool nothing_sent_ = false;
  bool unprocessed_ = false;
  bool unanswered_ = false;
  std::shared_ptr<Request> unsent_;
};

// An operating-system error (a socket's), as a link of an error chain.
class IoError final : public ozm_tolvek_types::Error {
 public:
  IoError(int code, std::string what) : code_(code), what_(std::move(what)) {}
  int code() const { return code_; }
  void display(std::string& out) const override { out += what_; }
  void debug(DebugWriter& w) const override;  // IoError { code: 111, message: ".." }

 private:
  int code_;
  std::string what_;
};

class Connection {
 public:
  using Sent = ozm_tolvek_async::Future<std::expected<Response, EngineError>>;
  explicit Connection(ConnectionInfo info) : info_(std::move(info)) {}
  virtual ~Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // One request, taken before this returns; completes with the response
  // head, the body streaming.
  virtual Sent send(Request&& request) = 0;
  // Whether another request may be sent now.
  virtual bool is_reusable() const = 0;
  // Reserves the connection for one exchange; false when it cannot take
  // one (closed meanwhile). Connections that multiplex need no reservation.
  virtual bool try_claim() { return is_reusable(); }
  // Whether requests may be in flight at once, so the pool keeps sharing it.
  virtual bool is_multiplexed() const = 0;
  // Never reused: closed as soon as its exchange (if any) ends.
  virtual void poison() = 0;
  // Closed now; an exchange in flight fails.
  virtual void close() = 0;

  const ConnectionInfo& info() const { return info_; }
  // Called (once per exchange, from any thread) when a connection that
  // carries one exchange at a time is free again; set by the pool.
  void on_idle(std::function<void()> f) { idle_ = std::move(f); }

 protected:
  void became_idle() const {
    if (idle_) idle_();
  }

 private:
  ConnectionInfo info_;
  std::function<void()> idle_;
};

// An engine over a freshly opened stream: the stream's socket lives on
// `strand`, and so must every operation on it.
using ConnectionFactory = std::shared_ptr<Connection> (*)(AnyStream stream, ConnectionInfo info,
                                                          boost::asio::any_io_executor strand);

}  // namespace ozm_tolvek_http_client::client
