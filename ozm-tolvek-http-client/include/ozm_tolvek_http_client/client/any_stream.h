// Any Asio byte stream behind one type, so a TLS session can run over a
// plain socket or over another TLS session (a tunnel through an https
// proxy) alike.
//
//   AnyStream plain(std::move(socket));
//   AnyStream inner(TlsStream<AnyStream>(std::move(plain), ssl_to_proxy));
//   TlsStream<AnyStream> tls(std::move(inner), ssl_to_destination);
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <memory>

namespace ozm_tolvek_http_client::client {

class AnyStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using Handler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;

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
        [](Handler h, Concept* impl, boost::asio::mutable_buffer b) {
          impl->read_some(b, std::move(h));
        },
        token, impl_.get(), first(buffers));
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [](Handler h, Concept* impl, boost::asio::const_buffer b) {
          impl->write_some(b, std::move(h));
        },
        token, impl_.get(), first_const(buffers));
  }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual executor_type executor() = 0;
    virtual void read_some(boost::asio::mutable_buffer b, Handler h) = 0;
    virtual void write_some(boost::asio::const_buffer b, Handler h) = 0;
    virtual void close() = 0;
  };
  template <class Stream>
  struct Model final : Concept {
    explicit Model(Stream s) : stream(std::move(s)) {}
    executor_type executor() override { return stream.get_executor(); }
    void read_some(boost::asio::mutable_buffer b, Handler h) override {
      stream.async_read_some(b, std::move(h));
    }
    void write_some(boost::asio::const_buffer b, Handler h) override {
      stream.async_write_some(b, std::move(h));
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
  template <class Buffers>
  static boost::asio::const_buffer first_const(const Buffers& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it)
      if (boost::asio::const_buffer(*it).size() != 0) return *it;
    return {};
  }

  std::unique_ptr<Concept> impl_;
};

}  // namespace ozm_tolvek_http_client::client
