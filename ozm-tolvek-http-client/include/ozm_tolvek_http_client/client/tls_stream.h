// TLS over any Asio byte stream: an SSL session over a BIO of our own that
// reads the ciphertext where the inner stream's read left it and writes
// into the buffer of the next inner write, which this stream carries. It is
// an Asio stream itself, so HTTP code and a second TlsStream (TLS inside a
// tunnel through an https proxy) run over it.
//
//   TlsStream<tcp::socket> tls(std::move(socket), ssl);   // takes the SSL
//   if (auto r = co_await tls.handshake(); !r) fail(r.error());
//   co_await boost::asio::async_write(tls, request, use_awaitable);
//
// The inner stream is reached only from the stream's own operations, one
// read and one write at a time, as for any Asio stream. A read may make the
// session write too (an alert, a refused renegotiation): such bytes queue
// behind the write in flight, which sends them before it lets another
// write begin, so records reach the peer whole and in order. A read takes
// every record already in that fits, over a socket those it holds too, read
// without waiting; a write's records go out in one non-blocking send when
// the socket has room.
#pragma once

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/associated_allocator.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/handler_continuation_hook.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <algorithm>
#include <expected>
#include <type_traits>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ozm_tolvek_async/time.h"
#include "ozm_tolvek_http_client/client/any_stream.h"
#include "ozm_tolvek_http_client/client/tls.h"

namespace ozm_tolvek_http_client::client::tls {

// Errors of the TLS session itself; the value is the library's SSL_ERROR_*.
const boost::system::error_category& tls_category();

namespace detail {

// The SSL and the buffers its BIO reads and writes; moves with the stream.
struct Session {
  SSL* ssl = nullptr;
  // Room for a few records: a read of the socket brings what it holds, not
  // one record a call.
  std::array<unsigned char, 4 * (16 * 1024 + 512)> in{};
  std::size_t in_at = 0, in_end = 0;  // read from the inner stream, not yet taken
  std::vector<unsigned char> out;     // what the inner write in flight carries
  std::vector<unsigned char> queued;  // written by the session since, not yet sent
  std::vector<unsigned char> joined;  // the small pieces of one write, as one
  bool writing = false;
  bool failed = false;  // the session ended in an error of its own
  int deferred = 0;     // an error met after bytes a read delivered
  // A socket's end or error met while reading ahead, after bytes a read
  // delivered: the next read reports it.
  boost::system::error_code deferred_io;
  // The last `read_more` stopped for want of bytes from the peer.
  bool wants_input = false;
  // The last inner read filled the room it was given: the socket may
  // hold more.
  std::size_t offered = 0;
  bool filled = false;
  // Writes waiting for the inner write of another operation to end.
  std::vector<std::move_only_function<void()>> parked;
  explicit Session(SSL* s);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // Whether the session wrote something that waits in `queued`.
  bool take_output() const { return !queued.empty(); }
  // Hands `queued` to `out` for the next inner write.
  void start_sending();
  // Where the next inner read goes: after what the session has not taken.
  boost::asio::mutable_buffer read_room();
  // Whether a read could only ask the peer for more: every byte taken,
  // nothing decrypted or half-read inside the session, no close or error
  // it would report first.
  bool starved() const;
  // After a read put `have` bytes into `into`: the bytes of the records
  // that are already in, as many as fit; an error on the way waits in
  // `deferred` for the next read.
  std::size_t read_more(boost::asio::mutable_buffer into, std::size_t have);
  // The inner read put `n` bytes there.
  void feed(std::size_t n) {
    in_end += n;
    filled = n == offered;
  }
};

enum class Step { Done, Write, Read, Failed };

// The most plaintext one record carries.
inline constexpr std::size_t kRecord = 16 * 1024;

}  // namespace detail

template <class Inner>
class TlsStream {
 public:
  using executor_type = typename Inner::executor_type;

  TlsStream(Inner inner, SSL* ssl)
      : inner_(std::move(inner)), s_(std::make_unique<detail::Session>(ssl)) {
    if constexpr (kSendsAtOnce) {
      boost::system::error_code ec;
      inner_.non_blocking(true, ec);
    }
  }

  executor_type get_executor() { return inner_.get_executor(); }
  Inner& next_layer() { return inner_; }
  SSL* native_handle() { return s_->ssl; }
  void close() {
    if constexpr (requires(Inner & i, boost::system::error_code & e) { i.close(e); }) {
      boost::system::error_code ignored;
      inner_.close(ignored);
    } else {
      inner_.close();
    }
  }

  // Drives the handshake to its end; the error names the peer's or the
  // library's reason, "tls handshake eof" when the stream ended first.
  ozm_tolvek_async::Future<std::expected<void, std::string>> handshake() {
    for (;;) {
      libssl()->err_clear_error();  // what the result is judged by must be this call's
      const int r = libssl()->ssl_do_handshake(s_->ssl);
      if (r == 1) {
        if (s_->take_output()) {
          auto [ec, n] = co_await write_out();
          if (ec) co_return std::unexpected("tls handshake: " + ec.message());
        }
        co_return std::expected<void, std::string>{};
      }
      const int e = libssl()->ssl_get_error(s_->ssl, r);
      if (s_->take_output()) {
        auto [ec, n] = co_await write_out();
        if (ec) co_return std::unexpected("tls handshake: " + ec.message());
        continue;
      }
      if (e == SSL_ERROR_WANT_READ) {
        auto [ec, n] = co_await read_in();
        if (ec == boost::asio::error::eof)
          co_return std::unexpected(std::string("tls handshake eof"));
        if (ec) co_return std::unexpected("tls handshake: " + ec.message());
        s_->feed(n);
        continue;
      }
      const long verify = libssl()->ssl_get_verify_result(s_->ssl);
      std::string why = take_errors();
      if (verify != X509_V_OK)
        why = std::string("certificate verify failed: ") + libssl()->verify_error_string(verify);
      co_return std::unexpected(why.empty() ? std::string("tls handshake failed") : why);
    }
  }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& b) {
          Op<Buffers, true, decltype(handler)>{this, b, std::move(handler)}();
        },
        token, buffers);
  }
  // Over a socket, with no write in flight and nothing queued: the first
  // record's worth of `buffers` sealed and sent in one non-blocking send.
  // What the socket did not take stays queued for the next write, which
  // sends it first (a write of no bytes sends only that). Nothing is done
  // when the session does not seal the bytes at once.
  template <class Buffers>
  std::optional<WrittenNow> write_now(const Buffers& buffers) {
    if constexpr (!kSendsAtOnce) {
      return std::nullopt;
    } else {
      auto& s = *s_;
      if (s.writing || s.failed || s.take_output()) return std::nullopt;
      const auto one = unit(buffers, std::false_type());
      if (one.size() == 0) return std::nullopt;
      libssl()->err_clear_error();
      std::size_t moved = 0;
      // A failed seal is the usual write's to retry or report, with the
      // same bytes, as the library asks.
      if (libssl()->ssl_write_ex(s.ssl, one.data(), one.size(), &moved) != 1) {
        libssl()->err_clear_error();
        return std::nullopt;
      }
      s.start_sending();
      WrittenNow w{moved, false, {}};
      std::size_t sent = inner_.write_some(boost::asio::buffer(s.out), w.ec);
      if (w.ec == boost::asio::error::would_block || w.ec == boost::asio::error::try_again) {
        w.ec = {};
        sent = 0;
      }
      if (w.ec || sent == s.out.size()) return w;
      s.queued.assign(s.out.begin() + static_cast<std::ptrdiff_t>(sent), s.out.end());
      w.pending = true;
      return w;
    }
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& b) {
          Op<Buffers, false, decltype(handler)>{this, b, std::move(handler)}();
        },
        token, buffers);
  }

 private:
  using Result = std::tuple<boost::system::error_code, std::size_t>;
  ozm_tolvek_async::Future<Result> write_out() {
    s_->start_sending();
    auto w = boost::asio::async_write(inner_, boost::asio::buffer(s_->out),
                                      boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return co_await std::move(w);
  }
  ozm_tolvek_async::Future<Result> read_in() {
    auto r =
        inner_.async_read_some(s_->read_room(), boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return co_await std::move(r);
  }

  // One read or write of application data; ciphertext the session writes
  // on the way (a key update, a ticket answer) goes out before a write
  // completes. A read never waits for another operation's inner write.
  //
  // It is itself the handler of the inner operations it starts, with the
  // caller's executor, allocator and cancellation slot, so the inner
  // operations keep the work and deliver on the caller's executor and no
  // second layer of work or cancellation state is carried.
  template <class Buffers, bool IsRead, class Handler>
  struct Op {
    TlsStream* t;
    Buffers buffers;
    Handler handler;
    enum class State { Start, Sending, Receiving, Parked } state = State::Start;
    std::size_t done = 0;
    bool finished = false;
    int failure = 0;  // the session's error, reported once its alert is out

    using executor_type =
        boost::asio::associated_executor_t<Handler, typename Inner::executor_type>;
    executor_type get_executor() const noexcept {
      // Without asking the inner stream for a fallback it would not use.
      if constexpr (requires { typename Handler::executor_type; })
        return handler.get_executor();
      else
        return boost::asio::get_associated_executor(handler, t->inner_.get_executor());
    }
    using allocator_type = boost::asio::associated_allocator_t<Handler>;
    allocator_type get_allocator() const noexcept {
      return boost::asio::get_associated_allocator(handler);
    }
    using cancellation_slot_type = boost::asio::associated_cancellation_slot_t<Handler>;
    cancellation_slot_type get_cancellation_slot() const noexcept {
      return boost::asio::get_associated_cancellation_slot(handler);
    }
    // An inner operation started from one of this operation's own steps
    // continues it.
    friend bool asio_handler_is_continuation(Op* op) {
      return op->state != State::Start ||
             boost_asio_handler_cont_helpers::is_continuation(op->handler);
    }

    void operator()(boost::system::error_code ec = {}, std::size_t n = 0) {
      auto& s = *t->s_;
      switch (state) {
        case State::Receiving:
          if (ec) return complete(ec, 0);
          s.feed(n);
          break;
        case State::Sending:
          s.writing = false;
          if (!ec && !s.queued.empty()) return send();
          t->resume_parked();
          if (ec) return complete(ec, 0);
          if (finished) return complete({}, done);
          if (failure) return fail();
          break;
        case State::Parked:
          if (!s.queued.empty()) return s.writing ? park() : send();
          if (finished) return complete({}, done);
          if (failure) return fail();
          break;
        case State::Start:
          // What an earlier `write_now` left for the socket goes first.
          if constexpr (!IsRead)
            if (s.take_output() && !s.writing) return send();
          if constexpr (IsRead) {
            if (s.deferred) {
              failure = std::exchange(s.deferred, 0);
              return fail();
            }
            if (s.deferred_io) return complete(std::exchange(s.deferred_io, {}), 0);
            if (s.starved()) {
              if (t->unit(buffers, std::true_type()).size() == 0) return complete({}, 0);
              return receive();
            }
          }
          break;
      }
      for (;;) {
        const auto one = t->unit(buffers, std::bool_constant<IsRead>());
        if (one.size() == 0) return complete({}, 0);
        std::size_t moved = 0;
        int r;
        // The error queue is the thread's, and other work on it may have
        // left an error there: judged by it, a read that only waits for
        // more would fail as the session's own error.
        libssl()->err_clear_error();
        if constexpr (IsRead)
          r = libssl()->ssl_read_ex(s.ssl, const_cast<void*>(static_cast<const void*>(one.data())),
                                    one.size(), &moved);
        else
          r = libssl()->ssl_write_ex(s.ssl, one.data(), one.size(), &moved);
        const int e = r == 1 ? SSL_ERROR_NONE : libssl()->ssl_get_error(s.ssl, r);
        if (r == 1) {
          done = moved;
          finished = true;
          if constexpr (IsRead) {
            done += s.read_more(one, moved);
            if constexpr (kSendsAtOnce) done += t->read_ready(one, done);
          }
        } else if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_ZERO_RETURN) {
          // The error queue is this thread's: emptied here, not by whichever
          // thread ends the operation.
          failure = e;
          libssl()->err_clear_error();
        }
        if (s.take_output()) {
          if (!s.writing) return send();
          // Another operation's inner write sends these bytes when it ends.
          if constexpr (!IsRead) return park();
        }
        if (finished) return complete({}, done);
        if (failure) return fail();
        if (e == SSL_ERROR_WANT_READ) return receive();
        return complete(boost::asio::error::eof, 0);
      }
    }

    void complete(boost::system::error_code ec, std::size_t n) { std::move(handler)(ec, n); }
    void fail() {
      t->s_->failed = true;
      complete(boost::system::error_code(failure, tls_category()), 0);
    }
    void receive() {
      auto& s = *t->s_;
      state = State::Receiving;
      t->inner_.async_read_some(s.read_room(), std::move(*this));
    }
    void send() {
      auto& s = *t->s_;
      s.writing = true;
      s.start_sending();
      state = State::Sending;
      std::size_t sent = 0;
      if constexpr (kSendsAtOnce) {
        // Most records fit in the socket's buffer: sent here, the step that
        // follows only needs to run as a handler of its own.
        boost::system::error_code ec;
        sent = t->inner_.write_some(boost::asio::buffer(s.out), ec);
        if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) {
          ec = {};
          sent = 0;
        }
        if (ec || sent == s.out.size()) {
          auto ex = get_executor();
          boost::asio::post(ex, [op = std::move(*this), ec]() mutable { op(ec, 0); });
          return;
        }
      }
      boost::asio::async_write(t->inner_, boost::asio::buffer(s.out) + sent, std::move(*this));
    }
    // Resumed on its own executor once the write in flight has ended.
    void park() {
      state = State::Parked;
      t->s_->parked.emplace_back([op = std::move(*this)]() mutable {
        auto ex = op.get_executor();
        boost::asio::post(ex, std::move(op));
      });
    }
  };

  // What one read fills: the first buffer that is not empty.
  template <class Buffers>
  static boost::asio::mutable_buffer unit(const Buffers& buffers, std::true_type) {
    for (auto b = boost::asio::buffer_sequence_begin(buffers);
         b != boost::asio::buffer_sequence_end(buffers); ++b)
      if (boost::asio::mutable_buffer(*b).size() != 0) return *b;
    return {};
  }
  // What one write sends: the first buffer when it stands alone or fills a
  // record, else the leading buffers joined up to a record, so that small
  // pieces (a chunk's size line, its data and its line end) go out as one
  // record and one write. A retried write joins the same bytes into the
  // same place, as the library asks of a retry.
  template <class Buffers>
  boost::asio::const_buffer unit(const Buffers& buffers, std::false_type) {
    auto b = boost::asio::buffer_sequence_begin(buffers);
    const auto end = boost::asio::buffer_sequence_end(buffers);
    auto skip = [&] {
      while (b != end && boost::asio::const_buffer(*b).size() == 0) ++b;
    };
    skip();
    if (b == end) return {};
    const boost::asio::const_buffer first(*b);
    ++b;
    skip();
    if (b == end || first.size() >= detail::kRecord) return first;
    auto& joined = s_->joined;
    joined.clear();
    auto add = [&](boost::asio::const_buffer piece) {
      const auto* p = static_cast<const unsigned char*>(piece.data());
      joined.insert(joined.end(), p, p + std::min(piece.size(), detail::kRecord - joined.size()));
    };
    add(first);
    for (; b != end && joined.size() < detail::kRecord; ++b) add(boost::asio::const_buffer(*b));
    return boost::asio::buffer(joined);
  }

  // After a read put `have` bytes into `into`: more records from what the
  // socket holds already, read without waiting, as many as fit. The end of
  // the stream or an error waits for the next read.
  std::size_t read_ready(boost::asio::mutable_buffer into, std::size_t have) {
    auto& s = *s_;
    std::size_t more = 0;
    // Only after a read that filled its room: a socket that gave less has
    // no more, and asking would cost a call for nothing.
    while (have + more < into.size() && s.filled && s.wants_input && !s.deferred &&
           !s.take_output()) {
      boost::system::error_code ec;
      const std::size_t n = inner_.read_some(s.read_room(), ec);
      if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) break;
      if (ec) {
        s.deferred_io = ec;
        break;
      }
      s.feed(n);
      more += s.read_more(into, have + more);
    }
    return more;
  }

  // Resumes, each in its own handler, the writes that waited.
  void resume_parked() {
    if (s_->parked.empty()) return;
    auto waiting = std::move(s_->parked);
    s_->parked.clear();
    for (auto& w : waiting) w();
  }

  // A socket, which can be written to without waiting.
  static constexpr bool kSendsAtOnce = requires(Inner & i, boost::system::error_code& ec) {
    i.non_blocking(true, ec);
    i.write_some(boost::asio::const_buffer(), ec);
  };

  Inner inner_;
  std::unique_ptr<detail::Session> s_;
};

}  // namespace ozm_tolvek_http_client::client::tls
