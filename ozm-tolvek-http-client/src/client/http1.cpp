#include "client/http1.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <poll.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>

#include "client/http1_reader.h"
#include "ozm_tolvek_http_client/client/head_heard.h"
#include "ozm_tolvek_http_client/client/plain_body.h"
#include "ozm_tolvek_async/body.h"
#include "ozm_tolvek_async/run_on.h"
#include "ozm_tolvek_async/waiters.h"
#include "platform/wipe.h"

namespace ozm_tolvek_http_client::client {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using K = EngineError::Kind;
using ozm_tolvek_async::Duration;
using ozm_tolvek_types::Bytes;
using ozm_tolvek_types::SdkBody;

namespace {

constexpr auto kAwaitTuple = asio::as_tuple(asio::use_awaitable);
using http1::kBodyChunk;
// A body this small goes out whole into any socket's send buffer.
constexpr std::size_t kSmallBody = 4 * 1024;

EngineError io(std::string what, const boost::system::error_code& ec) {
  return EngineError(K::Io, std::move(what), BoxError(IoError(ec.value(), ec.message())));
}

// Why reading a response failed, in the engine's terms.
EngineError read_error(const boost::system::error_code& ec, bool closed_by_us,
                       const http1::Reader& reader) {
  if (closed_by_us || ec == asio::error::operation_aborted)
    return EngineError(K::ChannelClosed, "the connection was closed");
  if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
      ec == asio::error::eof)
    return EngineError(K::IncompleteMessage, "connection closed before message completed");
  if (auto text = reader.too_large(ec)) return EngineError(K::Parse, std::move(*text));
  if (ec.category() == http::make_error_code(http::error::bad_version).category())
    return EngineError(K::Parse, "invalid HTTP response: " + ec.message());
  if (ec.category() == boost::system::system_category()) return io("error reading a response", ec);
  return EngineError(K::Io, "error reading a response: " + ec.message());
}

// The peer ended the connection (a close or a reset), as a read or a write
// of ours found.
bool peer_ended(const boost::system::error_code& ec) {
  return ec == asio::error::eof || ec == http::error::end_of_stream ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
         ec == asio::error::connection_aborted;
}

// One scan a byte (find_first_of looks each byte up in the set apart).
bool valid_field(std::string_view s) {
  return !std::memchr(s.data(), '\n', s.size()) && !std::memchr(s.data(), '\r', s.size());
}

// Wipes a text that holds a request's credentials when its scope ends, on
// every way out of it.
struct WipedAtExit {
  std::string& text;
  ~WipedAtExit() { platform::wipe(text); }
};

class Http1Connection;

// A request body going out while the answer is read; on the strand.
struct Upload {
  SdkBody body = SdkBody::empty();  // kept whole to the end, so it can be rebuilt
  bool done = false;
  std::optional<EngineError> error;
  bool peer_ended = false;  // the error is the peer's close or reset
};

// The response body, read one chunk per poll from the connection's strand.
struct BodyState {
  std::mutex mutex;
  std::optional<Bytes> ready;
  std::optional<EngineError> error;
  bool end = false;
  bool reading = false;
  ozm_tolvek_types::Waker waker;
  std::optional<std::uint64_t> length;
};

class Http1Connection final : public Connection,
                              public std::enable_shared_from_this<Http1Connection> {
 public:
  Http1Connection(AnyStream stream, ConnectionInfo info, int fd, asio::any_io_executor strand,
                  Duration idle_timeout)
      : Connection(std::move(info)),
        strand_(std::move(strand)),
        stream_(std::move(stream)),
        fd_(fd),
        idle_timeout_(idle_timeout),
        idle_timer_(strand_) {}
  // The head carries the request's credentials, and often its small body.
  ~Http1Connection() override { explicit_bzero(head_.data(), head_.capacity()); }

  Sent send(Request&& request) override {
    return ozm_tolvek_async::run_on(strand_, exchange(shared_from_this(), std::move(request)));
  }
  bool is_reusable() const override {
    std::lock_guard lock(mutex_);
    return state_ == State::Idle && !poisoned_ && !probe_done_;
  }
  bool try_claim() override {
    std::lock_guard lock(mutex_);
    if (state_ != State::Idle || poisoned_ || probe_done_) return false;
    // A close (or stray bytes) already here but not yet seen by the posted
    // read; the lock keeps the socket from closing under the check.
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) != 0) return false;
    state_ = State::Busy;
    return true;
  }
  bool is_multiplexed() const override { return false; }
  void poison() override {
    bool idle;
    {
      std::lock_guard lock(mutex_);
      poisoned_ = true;
      idle = state_ == State::Idle;
    }
    if (idle) close();
  }
  void close() override {
    asio::post(strand_, [self = shared_from_this()] { self->close_now(); });
  }

  void read_body(std::shared_ptr<BodyState> body) {
    asio::co_spawn(strand_, read_chunk(shared_from_this(), std::move(body)), asio::detached);
  }
  // The body went before its end: what is left of it cannot be skipped.
  void abandon() { close(); }

 private:
  enum class State { Busy, Idle, Closed };

  void close_now() {
    {
      std::lock_guard lock(mutex_);
      state_ = State::Closed;
    }
    idle_timer_.cancel();
    stream_.close();
  }

  // Closes the connection once it has been idle for the idle timeout. One
  // timer for its whole life, armed once and moved on when it finds the
  // connection was used meanwhile: no timer work on each request.
  void sweep_when_idle() {
    idle_since_ = std::chrono::steady_clock::now();
    if (idle_timer_armed_) return;
    idle_timer_armed_ = true;
    wait_idle(idle_since_ + idle_timeout_);
  }
  void wait_idle(std::chrono::steady_clock::time_point at) {
    idle_timer_.expires_at(at);
    idle_timer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
      auto self = weak.lock();
      if (ec || !self) return;
      const auto now = std::chrono::steady_clock::now();
      State state;
      {
        std::lock_guard lock(self->mutex_);
        state = self->state_;
      }
      if (state == State::Closed) return;
      if (state == State::Idle && now - self->idle_since_ >= self->idle_timeout_) {
        self->close_now();
        return;
      }
      self->wait_idle((state == State::Idle ? self->idle_since_ : now) + self->idle_timeout_);
    });
  }

  // The exchange's steps that do not suspend are plain functions, so their
  // values stay out of the exchange's coroutine frame.

  // The connection taken for the exchange and the request's head written
  // out: whether its body goes chunked, or the failure.
  std::expected<bool, EngineError> begin_exchange(Request& request) {
    bool closed_before = false;
    {
      std::lock_guard lock(mutex_);
      closed_before = state_ == State::Closed || (probing_ && probe_done_);
      if (!closed_before) state_ = State::Busy;
    }
    if (closed_before)
      return fail(EngineError(K::ChannelClosed, "the connection closed before the request was sent")
                      .with_nothing_sent()
                      .with_unsent(std::move(request)));
    reader_.new_exchange(request.extensions.get<PlainBody>() != nullptr);
    auto head = request_head(request, head_);
    if (!head) return fail(std::move(head.error()));
    return head;
  }

  std::unexpected<EngineError> write_failed(const boost::system::error_code& ec, std::size_t n,
                                            Request& request) {
    auto e = io("error writing a request", ec);
    if (n == 0) return fail(std::move(e).with_nothing_sent().with_unsent(std::move(request)));
    return answer_failed(std::move(e), request, peer_ended(ec));
  }

  // How the read posted while idle ended, taken under the lock.
  struct ProbeEnd {
    boost::system::error_code ec;
    bool closed = false;
    bool canceled = false;
  };
  std::unexpected<EngineError> probe_failed(const ProbeEnd& probe, Request& request) {
    if (probe.canceled)
      return answer_failed(EngineError(K::Canceled, "the request was canceled"), request);
    return answer_failed(read_error(probe.ec, probe.closed, reader_), request,
                         !probe.closed && peer_ended(probe.ec));
  }

  // One exchange in one coroutine frame: the request and the head of its
  // answer. Any failure ends the connection.
  ozm_tolvek_async::Future<std::expected<Response, EngineError>> exchange(
      std::shared_ptr<Http1Connection> keep, Request request) {
    (void)keep;  // holds the connection for the whole exchange
    const bool head_request = request.method == "HEAD";
    auto head = begin_exchange(request);
    if (!head) co_return std::unexpected(std::move(head.error()));
    const bool chunked = *head;
    // A peer may answer before it has read the whole body (413, or a 401 to
    // an upload) and then read no more. A body that can outgrow the socket's
    // buffers goes out alongside the read of the answer, so that answer is
    // taken instead of a write that blocks or fails.
    upload_.reset();
    auto in_memory = request.body.bytes();
    if (in_memory && in_memory->size() <= kSmallBody) {
      // One write, so one segment: a body sent apart from its head would
      // wait for the peer's delayed acknowledgement of the head.
      platform::WipingString::append_to(head_, *in_memory);
      // Most go out whole at once, with no handler and no turn of the event
      // loop; the rest of one the socket did not take goes as usual.
      auto now = stream_.write_now(asio::buffer(head_));
      if (now && now->ec) co_return write_failed(now->ec, 0, request);
      const std::size_t taken = now ? now->taken : 0;
      if (!now || now->pending || taken < head_.size()) {
        auto writing = asio::async_write(stream_, asio::buffer(head_) + taken, kAwaitTuple);
        auto [ec, n] = co_await std::move(writing);
        if (ec) co_return write_failed(ec, taken + n, request);
      }
    } else {
      upload_ = std::make_shared<Upload>();
      upload_->body = std::move(request.body);
      asio::co_spawn(strand_, upload(shared_from_this(), upload_, head_, chunked), asio::detached);
    }
    // A read posted while the connection was idle is the first read of the
    // answer. A failure is taken once the lock is given up: failing closes.
    ProbeEnd probe;
    for (;;) {
      std::unique_lock lock(mutex_);
      if (!probing_) break;
      if (probe_done_) {
        probing_ = false;
        probe = {probe_ec, state_ == State::Closed, false};
        break;
      }
      if (!co_await wait_probe(lock)) {
        probe.canceled = true;
        break;
      }
    }
    if (probe.ec || probe.canceled) co_return probe_failed(probe, request);

    // Interim answers (100 Continue, 103 Early Hints) come before the real
    // one and are passed over; 101 ends HTTP/1.1 here and is the answer.
    // Each read of a head is told to a caller that watches it.
    const auto* heard = request.extensions.get<HeadHeard>();
    if (heard && reader_.buffer().size() != 0) heard->stamp();
    for (;;) {
      reader_.start(head_request);
      auto ec = reader_.parse_buffered_head();
      while (!ec && !reader_.parser().is_header_done()) {
        auto room = reader_.head_room();
        if (!room) {
          ec = http::error::buffer_overflow;
          break;
        }
        auto reading = stream_.async_read_some(*room, kAwaitTuple);
        auto [read_ec, n] = co_await std::move(reading);
        if (read_ec) co_return head_read_failed(read_ec, request);
        if (heard) heard->stamp();
        ec = reader_.took_head_bytes(n);
      }
      if (ec) co_return answer_failed(read_error(ec, closed(), reader_), request);
      const int code = reader_.parser().status();
      if (code < 100 || code > 199 || code == 101) break;
    }

    co_return answer(request);
  }

  // The answer whose head is parsed: its status, headers and, when it is
  // here already, its body. Apart from the exchange so its values stay out
  // of the exchange's coroutine frame.
  std::expected<Response, EngineError> answer(Request& request) {
    auto status = ozm_tolvek_runtime_api::status_code_try_from(
        static_cast<std::uint16_t>(reader_.parser().status()));
    if (!status)
      return answer_failed(
          EngineError(K::Parse, "invalid status code", BoxError(std::move(status.error()))),
          request);
    // The strings go into the map; their places stay for the next head.
    auto headers = ozm_tolvek_runtime_api::Headers::from_wire(std::move(reader_.fields()));
    if (!headers)
      return answer_failed(EngineError(K::Response, "the response has a header that is not text",
                                       BoxError(std::move(headers.error()))),
                           request);
    keep_alive_ = reader_.parser().keep_alive();
    Response response;
    response.status = *status;
    response.headers = std::move(*headers);
    if (reader_.parser().is_done()) {
      finish();
      response.body = SdkBody::empty();
      return response;
    }
    // Most answers are small and their body came in with the head: it is
    // handed over in memory, with no stream of its own, and the connection
    // is free again at once.
    auto first = reader_.parse_buffered_body();
    if (first.done) {
      finish();
      response.body = first.bytes.empty()
                          ? SdkBody::empty()
                          : SdkBody::from_bytes(Bytes::from_secret_string(std::move(first.bytes)));
      return response;
    }
    auto state = std::make_shared<BodyState>();
    if (auto len = reader_.parser().content_length()) state->length = *len;
    if (!first.bytes.empty()) state->ready = Bytes::from_secret_string(std::move(first.bytes));
    if (first.ec) {
      state->error = read_error(first.ec, closed(), reader_);
      close_now();
    }
    response.body = SdkBody::from_streaming(std::make_unique<Body>(shared_from_this(), state));
    return response;
  }

  std::unexpected<EngineError> fail(EngineError e) {
    close_now();
    return std::unexpected(std::move(e));
  }

  // The answer failed: when the upload failed too, that went wrong first.
  // `peer_ended`: the failure is the peer's close or reset.
  std::unexpected<EngineError> answer_failed(EngineError e, Request& request,
                                             bool peer_ended = false) {
    if (upload_ && upload_->error) {
      // Ended: its body is there again to hand back when none of it went.
      if (upload_->error->nothing_sent()) {
        request.body = std::move(upload_->body);
        return fail(unsent(std::move(*upload_->error), request));
      }
      e = std::move(*upload_->error);
      peer_ended = peer_ended || upload_->peer_ended;
    }
    if (peer_ended && kept_ && !reader_.heard()) return fail(unanswered(std::move(e), request));
    return fail(std::move(e));
  }

  std::unexpected<EngineError> head_read_failed(const boost::system::error_code& ec,
                                                Request& request) {
    const bool by_us = closed();
    return answer_failed(read_error(ec, by_us, reader_), request, !by_us && peer_ended(ec));
  }

  // The peer ended a kept connection before any byte of the answer came:
  // its keep-alive time may have run out as the request went, and whether
  // it took the request is not known. The request goes back with a
  // fresh copy of its body, when the body can be rebuilt, for the caller to
  // send again where that does no harm.
  EngineError unanswered(EngineError e, Request& request) {
    const SdkBody& body = upload_ ? upload_->body : request.body;
    auto again = body.try_clone();
    if (!again) return e;
    request.body = std::move(*again);
    return std::move(e).with_unanswered().with_unsent(std::move(request));
  }

  // The head text into `out` (the connection's, so its room is reused),
  // and whether the body goes chunked. The head carries the request's
  // credentials: its room, with that of a small body sent with it, is made
  // before the first byte goes in, and a buffer it outgrows even so is
  // wiped, so none is left behind holding them.
  std::expected<bool, EngineError> request_head(const Request& r, std::string& out) const {
    using namespace std::string_view_literals;  // sized, with no length to find
    const auto& uri = r.uri;
    // The fields that decide the framing, found in one look (names are
    // stored in lower case) rather than a lookup each.
    bool has_host = false, has_length = false;
    std::optional<std::string_view> te;
    std::size_t room = 0;
    r.headers.for_each([&](std::string_view name, const ozm_tolvek_runtime_api::HeaderValue& v) {
      room += name.size() + v.as_str().size() + 4;
      if (name == "host")
        has_host = true;
      else if (name == "content-length")
        has_length = true;
      else if (name == "transfer-encoding" && !te)
        te = v.as_str();
    });
    // The request line and Host hold the URI at most twice over; the framing
    // line and the line ends fit in the rest.
    room += r.method.size() + 2 * uri.as_string().size() + 96;
    if (info().proxy_authority) room += info().proxy_authority->size();
    if (auto body = r.body.bytes(); body && body->size() <= kSmallBody) room += body->size();
    out.clear();
    platform::WipingString::reserve_in(out, room);
    const auto put = [&out](std::string_view text) {
      platform::WipingString::append_to(out, text);
    };
    put(r.method);
    put(" "sv);
    if (info().absolute_form && info().proxy_authority) {
      put("http://"sv);
      put(*info().proxy_authority);
      put(uri.path_and_query().value_or("/"));
    } else if (info().absolute_form) {
      put(uri.as_string());
    } else
      put(uri.path_and_query().value_or("/"));
    put(" HTTP/1.1\r\n"sv);
    if (!has_host) {
      auto a = uri.authority();
      if (!a) return std::unexpected(EngineError(K::User, "the request URI has no authority"));
      std::string_view host = *a;
      if (auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
      put("Host: "sv);
      put(host);
      put("\r\n"sv);
    }
    // Names in the map are tokens already; a value may hold any text.
    bool bad = false;
    r.headers.for_each([&](std::string_view name, const ozm_tolvek_runtime_api::HeaderValue& v) {
      const std::string_view value = v.as_str();
      bad = bad || !valid_field(value);
      put(name);
      put(": "sv);
      put(value);
      put("\r\n"sv);
    });
    if (bad) return std::unexpected(EngineError(K::User, "a header holds a line break"));
    bool chunked = false;
    if (!has_length && !te) {
      auto length = r.body.content_length();
      if (!length) {
        put("Transfer-Encoding: chunked\r\n"sv);
        chunked = true;
      } else if (*length > 0 || client::expects_body(r.method)) {
        char digits[24];
        const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, *length);
        put("Content-Length: "sv);
        put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
        put("\r\n"sv);
      }
    } else if (te) {
      chunked = te->find("chunked") != std::string_view::npos;
    }
    put("\r\n"sv);
    return chunked;
  }

  // The head, then the body: in one write when it is in memory. A write
  // the peer's close or reset ended says so in `state`.
  ozm_tolvek_async::Future<std::expected<void, EngineError>> write_request(const std::string& head,
                                                                           Upload& state,
                                                                           bool chunked) {
    SdkBody& body = state.body;
    auto in_memory = body.bytes();
    std::array<asio::const_buffer, 2> parts{asio::buffer(head),
                                            asio::buffer(in_memory.value_or(""))};
    auto writing = asio::async_write(stream_, parts, kAwaitTuple);
    auto [ec, n] = co_await std::move(writing);
    if (ec) {
      auto e = io("error writing a request", ec);
      if (n == 0) co_return std::unexpected(std::move(e).with_nothing_sent());
      state.peer_ended = peer_ended(ec);
      co_return std::unexpected(std::move(e));
    }
    if (in_memory) co_return std::expected<void, EngineError>{};
    auto streaming = write_streaming_body(state, chunked);
    co_return co_await std::move(streaming);
  }

  // The request goes back with an error that says none of it went out.
  static EngineError unsent(EngineError e, Request& request) {
    if (!e.nothing_sent()) return e;
    return std::move(e).with_unsent(std::move(request));
  }

  // `head` is a copy of the connection's own: it goes with this frame.
  static ozm_tolvek_async::Future<void> upload(std::shared_ptr<Http1Connection> self,
                                               std::shared_ptr<Upload> state, std::string head,
                                               bool chunked) {
    const WipedAtExit wiped{head};
    auto writing = self->write_request(head, *state, chunked);
    auto written = co_await std::move(writing);
    state->done = true;
    if (!written) state->error = std::move(written.error());
  }

  // Each chunk in one write, its size line and line end with it, and the
  // last one with the end of the body when the body knows it has ended: a
  // piece written on its own would wait for the peer's acknowledgement of
  // the one before (Nagle), about 40 ms a chunk.
  ozm_tolvek_async::Future<std::expected<void, EngineError>> write_streaming_body(Upload& state,
                                                                                  bool chunked) {
    SdkBody& body = state.body;
    static constexpr std::string_view kLineEnd = "\r\n";
    static constexpr std::string_view kLastLineEnd = "\r\n0\r\n\r\n";
    bool ended = false;
    while (!ended) {
      auto next = ozm_tolvek_async::next_data(body);
      auto d = co_await std::move(next);
      if (!d) break;
      if (!*d)
        co_return std::unexpected(
            EngineError(K::Body, "the request body failed", BoxError(std::move(d->error()))));
      const Bytes& chunk = **d;
      if (chunk.size() == 0) continue;
      ended = chunked && body.is_end_stream();
      char size_line[24];
      const int len = std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
      const std::string_view end = ended ? kLastLineEnd : kLineEnd;
      std::array<asio::const_buffer, 3> parts{
          asio::buffer(size_line, chunked ? static_cast<std::size_t>(len) : 0),
          asio::buffer(chunk.data(), chunk.size()),
          asio::buffer(end.data(), chunked ? end.size() : 0)};
      auto writing = asio::async_write(stream_, parts, kAwaitTuple);
      auto [ec, n] = co_await std::move(writing);
      if (ec) co_return body_write_failed(state, ec);
    }
    if (chunked && !ended) {
      auto writing = asio::async_write(stream_, asio::buffer("0\r\n\r\n", 5), kAwaitTuple);
      auto [ec, n] = co_await std::move(writing);
      if (ec) co_return body_write_failed(state, ec);
    }
    co_return std::expected<void, EngineError>{};
  }

  static std::unexpected<EngineError> body_write_failed(Upload& state,
                                                        const boost::system::error_code& ec) {
    state.peer_ended = peer_ended(ec);
    return std::unexpected(io("error writing a request body", ec));
  }

  static ozm_tolvek_async::Future<void> read_chunk(std::shared_ptr<Http1Connection> self,
                                                   std::shared_ptr<BodyState> body) {
    auto& reader = self->reader_;
    std::string& chunk = reader.begin_piece();
    boost::system::error_code ec;
    if (reader.reads_into_piece()) {
      // Past the parser's copy: the socket's bytes land in the piece.
      auto reading = self->stream_.async_read_some(asio::buffer(chunk), kAwaitTuple);
      auto [read_ec, n] = co_await std::move(reading);
      ec = read_ec ? read_ec : reader.took_into_piece(n);
    } else {
      auto reading =
          http::async_read_some(self->stream_, reader.buffer(), reader.parser(), kAwaitTuple);
      auto [read_ec, n] = co_await std::move(reading);
      ec = read_ec;
    }
    if (ec == http::error::need_buffer) ec = {};
    reader.end_piece();
    // Taken before the connection is free for another exchange's pieces.
    Bytes piece = reader.take_piece();
    const std::size_t got = piece.size();
    const bool done = !ec && reader.parser().is_done();
    std::optional<EngineError> failed;
    if (ec) failed = read_error(ec, self->closed(), reader);
    if (done) self->finish();
    if (failed) self->close_now();
    ozm_tolvek_types::Waker wake;
    {
      std::lock_guard lock(body->mutex);
      body->reading = false;
      if (got > 0) body->ready = std::move(piece);
      if (done) body->end = true;
      if (failed) body->error = std::move(failed);
      wake = std::move(body->waker);
    }
    wake.wake();
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return state_ == State::Closed;
  }

  // The exchange ended with the whole response read.
  void finish() {
    bool reuse;
    {
      std::lock_guard lock(mutex_);
      // An answer that came before the whole request went out ends the
      // connection: the peer stopped reading it.
      const bool sent = !upload_ || (upload_->done && !upload_->error);
      // Bytes past the end of the answer belong to no request: kept, they
      // would be read as the next one's answer.
      const bool drained = reader_.buffer().size() == 0;
      reuse = keep_alive_ && sent && drained && !poisoned_ && state_ == State::Busy;
      if (reuse) {
        kept_ = true;
        state_ = State::Idle;
        probing_ = true;
        probe_done_ = false;
        probe_ec = {};
      }
    }
    // Answered whole: the body kept for a send elsewhere is needed no more.
    upload_.reset();
    if (!reuse) {
      close_now();
      return;
    }
    stream_.async_read_some(
        reader_.buffer().prepare(kBodyChunk),
        [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
          self->probe_finished(ec, n);
        });
    sweep_when_idle();
    became_idle();
  }

  void probe_finished(boost::system::error_code ec, std::size_t n) {
    bool drop;
    ozm_tolvek_async::Handler<bool> waiter;
    {
      std::unique_lock lock(mutex_);
      probe_done_ = true;
      probe_ec = ec;
      reader_.buffer().commit(n);
      // Anything the peer says while no request is out ends the connection.
      drop = state_ == State::Idle;
      if (drop) state_ = State::Closed;
      waiter = std::move(probe_waiter_);
    }
    if (drop) stream_.close();
    // The exchange runs on this strand too: it goes on from here, with no
    // post of its own. Nothing of the connection is touched after it.
    if (waiter) asio::dispatch(strand_, [w = std::move(waiter)]() mutable { std::move(w)(true); });
  }

  // Parks the exchange until the read posted while idle ends (true) or its
  // operation is cancelled (false), and releases `lock`. One exchange at a
  // time waits, so one slot holds it, under the lock: a cancellation may
  // come from any thread.
  ozm_tolvek_async::Future<bool> wait_probe(std::unique_lock<std::mutex>& lock) {
    std::unique_lock<std::mutex>* held = &lock;
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(bool)>(
        [this, held](auto h) {
          ozm_tolvek_async::Handler<bool> waiter(std::move(h));
          const std::uint64_t id = ++probe_wait_id_;
          if (auto slot = waiter.get_cancellation_slot(); slot.is_connected())
            slot.assign([weak = weak_from_this(), id](asio::cancellation_type) {
              if (auto self = weak.lock()) self->cancel_probe_wait(id);
            });
          probe_waiter_ = std::move(waiter);
          ozm_tolvek_async::release_parked(*held);
        },
        asio::use_awaitable);
  }

  // A late cancellation, after its wait ended, finds another id or none.
  void cancel_probe_wait(std::uint64_t id) {
    ozm_tolvek_async::Handler<bool> waiter;
    {
      std::lock_guard lock(mutex_);
      if (!probe_waiter_ || probe_wait_id_ != id) return;
      waiter = std::move(probe_waiter_);
    }
    // Never inline: the canceller may hold a lock the exchange needs.
    auto ex = asio::prefer(waiter.get_executor(), asio::execution::blocking.never);
    ex.execute([w = std::move(waiter)]() mutable { std::move(w)(false); });
  }

  class Body final : public ozm_tolvek_types::StreamingBody {
   public:
    Body(std::shared_ptr<Http1Connection> c, std::shared_ptr<BodyState> s)
        : conn_(std::move(c)), state_(std::move(s)) {}
    ~Body() override {
      std::lock_guard lock(state_->mutex);
      if (!state_->end && !state_->error) conn_->abandon();
    }
    ozm_tolvek_types::Poll<ozm_tolvek_types::BodyData> poll_data(
        const ozm_tolvek_types::Waker& w) override {
      using P = ozm_tolvek_types::Poll<ozm_tolvek_types::BodyData>;
      std::unique_lock lock(state_->mutex);
      if (state_->ready) {
        Bytes b = std::move(*state_->ready);
        state_->ready.reset();
        return P::ready(ozm_tolvek_types::BodyData(std::move(b)));
      }
      if (state_->error)
        return P::ready(ozm_tolvek_types::BodyData(std::unexpected(BoxError(*copy_error()))));
      if (state_->end) return P::ready(std::nullopt);
      state_->waker = w;
      if (!state_->reading) {
        state_->reading = true;
        lock.unlock();
        conn_->read_body(state_);
      }
      return P::pending();
    }
    ozm_tolvek_types::Poll<ozm_tolvek_types::BodyTrailers> poll_trailers(
        const ozm_tolvek_types::Waker&) override {
      return ozm_tolvek_types::Poll<ozm_tolvek_types::BodyTrailers>::ready(std::nullopt);
    }
    bool is_end_stream() const override {
      std::lock_guard lock(state_->mutex);
      return state_->end && !state_->ready;
    }
    ozm_tolvek_types::SizeHint size_hint() const override {
      if (state_->length) return ozm_tolvek_types::SizeHint::exact(*state_->length);
      return {};
    }

   private:
    // The error stays for later polls; each poll gets its own copy.
    std::optional<EngineError> copy_error() const {
      const auto& e = *state_->error;
      return EngineError(e.kind(), e.to_string());
    }
    std::shared_ptr<Http1Connection> conn_;
    std::shared_ptr<BodyState> state_;
  };

  asio::any_io_executor strand_;
  AnyStream stream_;
  int fd_;
  Duration idle_timeout_;
  asio::steady_timer idle_timer_;  // strand only, like the two below
  bool idle_timer_armed_ = false;
  std::chrono::steady_clock::time_point idle_since_;
  std::string head_;      // the request head being sent; strand only
  http1::Reader reader_;  // strand only
  bool keep_alive_ = false;
  bool kept_ = false;  // kept for another exchange after one
  std::shared_ptr<Upload> upload_;

  mutable std::mutex mutex_;
  State state_ = State::Busy;
  bool poisoned_ = false;
  bool probing_ = false;
  bool probe_done_ = false;
  boost::system::error_code probe_ec;
  ozm_tolvek_async::Handler<bool> probe_waiter_;
  std::uint64_t probe_wait_id_ = 0;
};

}  // namespace

std::shared_ptr<Connection> make_http1_connection(Established established,
                                                  asio::any_io_executor strand,
                                                  Duration idle_timeout) {
  return std::make_shared<Http1Connection>(std::move(established.stream),
                                           std::move(established.info), established.fd,
                                           std::move(strand), idle_timeout);
}

}  // namespace ozm_tolvek_http_client::client
