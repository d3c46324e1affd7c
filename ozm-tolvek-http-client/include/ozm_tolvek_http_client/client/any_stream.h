// Any Asio byte stream behind one type, so a TLS session can run over a
// plain socket or over another TLS session (a tunnel through an https
// proxy) alike. A write hands the stream up to `kMaxWriteBuffers` buffers
// at once (one gathered write on a socket, one record where TLS can join
// them); a read fills the first buffer that is not empty.
//
//   AnyStream plain(std::move(socket));
//   AnyStream inner(TlsStream<AnyStream>(std::move(plain), ssl_to_proxy));
//   TlsStream<AnyStream> tls(std::move(inner), ssl_to_destination);
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <array>
#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <memory>
#include <optional>

#include "ozm_tolvek_async/handler.h"

namespace ozm_tolvek_http_client::client {

// The leading non-empty buffers of a write, as a buffer sequence.
class WriteBuffers {
 public:
  static constexpr std::size_t kMax = 8;
  template <class Buffers>
  explicit WriteBuffers(const Buffers& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && n_ < kMax; ++it) {
      boost::asio::const_buffer b(*it);
      if (b.size() != 0) b_[n_++] = b;
    }
  }
  const boost::asio::const_buffer* begin() const { return b_.data(); }
  const boost::asio::const_buffer* end() const { return b_.data() + n_; }

 private:
  std::array<boost::asio::const_buffer, kMax> b_{};
  std::size_t n_ = 0;
};

// A write done at once, in the caller's own turn (`write_now`): the bytes
// taken, whether some of what they became still waits for the socket (a
// write of no bytes sends it), and the socket's error.
struct WrittenNow {
  std::size_t taken = 0;
  bool pending = false;
  boost::system::error_code ec;
};

class AnyStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using Handler = ozm_tolvek_async::Handler<boost::system::error_code, std::size_t>;

  template <class Stream>
  explicit AnyStream(Stream s) : impl_(std::make_unique<Model<Stream>>(std::move(s))) {}

  executor_type get_executor() { return impl_->executor(); }
  // Closes the socket underneath; pending operations end with an error,
  // the stream itself stays until it is destroyed.
  void close() { impl_->close(); }

  // One buffer at a time: the first that is not empty.
  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [](auto h, Concept* impl, boost::asio::mutable_buffer b) {
          impl->read_some(b, Handler(std::move(h), impl->executor()));
        },
        token, impl_.get(), first(buffers));
  }
  // Writes without waiting and without a handler, when the stream can take
  // the bytes at once; nothing when the caller must write as usual. A
  // completion handler would cost another turn of the event loop.
  template <class Buffers>
  std::optional<WrittenNow> write_now(const Buffers& buffers) {
    return impl_->write_now(WriteBuffers(buffers));
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [](auto h, Concept* impl, const WriteBuffers& b) {
          impl->write_some(b, Handler(std::move(h), impl->executor()));
        },
        token, impl_.get(), WriteBuffers(buffers));
  }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual executor_type executor() = 0;
    virtual void read_some(boost::asio::mutable_buffer b, Handler h) = 0;
    virtual void write_some(const WriteBuffers& b, Handler h) = 0;
    virtual std::optional<WrittenNow> write_now(const WriteBuffers& b) = 0;
    virtual void close() = 0;
  };
  template <class Stream>
  struct Model final : Concept {
    explicit Model(Stream s) : stream(std::move(s)) {}
    executor_type executor() override { return stream.get_executor(); }
    void read_some(boost::asio::mutable_buffer b, Handler h) override {
      stream.async_read_some(b, std::move(h));
    }
    void write_some(const WriteBuffers& b, Handler h) override {
      stream.async_write_some(b, std::move(h));
    }
    std::optional<WrittenNow> write_now(const WriteBuffers& b) override {
      if constexpr (requires { stream.write_now(b); })
        return stream.write_now(b);
      else
        return std::nullopt;
    }
    void close() override {
      if constexpr (requires(Stream & s, boost::system::error_code & e) { s.close(e); }) {
        boost::system::error_code ignored;
        stream.close(ignored);
      } else {
        stream.close();
      }
    }
    Stream stream;
  };
  template <class Buffers>
  static boost::asio::mutable_buffer first(const Buffers& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it)
      if (boost::asio::mutable_buffer(*it).size() != 0) return *it;
    return {};
  }

  std::unique_ptr<Concept> impl_;
};

}  // namespace ozm_tolvek_http_client::client
