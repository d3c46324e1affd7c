// The reading side of the HTTP/1.1 engine, apart from its socket: the
// parser of one answer, the connection's buffer of bytes read but not yet
// parsed, and the steps between reads. The engine drives it with the
// socket's reads; the fuzz target with reads of its own.
//
//   Reader reader;
//   reader.start(/*head_request=*/false);
//   auto ec = reader.parse_buffered_head();
//   while (!ec && !reader.parser().is_header_done()) {
//     auto room = reader.head_room();            // none: the head outgrew the buffer
//     std::size_t n = co_await stream.async_read_some(*room, ...);
//     ec = reader.took_head_bytes(n);
//   }
//   auto first = reader.parse_buffered_body();   // what came with the head
//   std::string& piece = reader.begin_piece();   // then a piece at a time
//   co_await http::async_read_some(stream, reader.buffer(), reader.parser(), ...);
//   reader.end_piece();
//   Bytes bytes = reader.take_piece();
//
// No part of an answer's framing (its head, a chunk's size line with its
// extensions, the trailers) may be larger than 64 KiB: the buffer holds no
// more, and a read that would need more fails with buffer_overflow, which
// `too_large` words. The interim answers of an exchange (100 Continue, 103
// Early Hints) and its final head share those 64 KiB: a peer sending interim
// heads without end fails as one whose head never ends. Each read of a body
// is offered room for a whole piece. A body that is no secret (a request's
// PlainBody) is read into one buffer of the reader's own, filled again for
// the next piece once no share of the last is left; any other body into new
// text for each piece, wiped when its last share goes. A read that fills
// less than half of its piece's block hands on a copy of its bytes and keeps
// the block (wiped of them) for the next: a piece never holds much more
// memory than bytes, however few a read brings.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/response_head.h"
#include "ozm_tolvek_types/bytes.h"

namespace ozm_tolvek_http_client::client::http1 {

// The one head limit of both engines, counted over the head's bytes.
inline constexpr std::size_t kMaxResponseHead = client::kMaxResponseHead;
// The most the connection's buffer holds.
inline constexpr std::size_t kMaxBuffered = kMaxResponseHead;
// A piece of a body, as the caller gets it: as large as the buffer, so a
// download takes a quarter of the reads, wakes and hand-overs that pieces of
// 16 KiB cost.
inline constexpr std::size_t kBodyChunk = 64 * 1024;
// A piece read straight from the socket, past the buffer, is not bounded
// by it: once a read filled a whole kBodyChunk, the next are offered this
// much, for fewer and larger reads where the peer sends fast, over TLS
// too, whose read takes the records the socket holds.
inline constexpr std::size_t kDirectPiece = 256 * 1024;

using Fields = std::vector<std::pair<std::string, std::string>>;

// A response head's status and fields go straight into the connection's
// own list, which keeps its room from one response to the next (its strings
// are handed on to the answer's header map), and the body into the buffer
// the reader names (none: need_buffer).
class Parser final : public boost::beast::http::basic_parser<false> {
 public:
  explicit Parser(Fields& fields) : fields_(fields) { fields_.clear(); }
  int status() const { return status_; }
  void body_buffer(char* data, std::size_t size) {
    data_ = data;
    size_ = size;
  }
  // The room left in the body buffer.
  std::size_t body_room() const { return size_; }

 private:
  using string_view = boost::beast::string_view;
  using error_code = boost::beast::error_code;
  void on_request_impl(boost::beast::http::verb, string_view, string_view, int,
                       error_code&) override {}
  void on_response_impl(int code, string_view, int, error_code&) override { status_ = code; }
  void on_field_impl(boost::beast::http::field, string_view name, string_view value,
                     error_code&) override;
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code& ec) override { return store(body, ec); }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) override {
    return store(body, ec);
  }
  void on_finish_impl(error_code&) override {}
  std::size_t store(string_view body, error_code& ec);

  Fields& fields_;
  int status_ = 0;
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

class Reader {
 public:
  Reader();

  // What the connection read, answers' credentials among it, goes wiped.
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // A new exchange: nothing of its answer heard yet. `plain_body`: its body
  // is no secret, and its pieces go into the reader's own buffer.
  void new_exchange(bool plain_body = false);
  // The parser of the next answer (an interim one passed over, or the
  // first), over the connection's fields.
  void start(bool head_request);
  Parser& parser() { return *parser_; }
  const Parser& parser() const { return *parser_; }
  boost::beast::flat_buffer& buffer() { return buffer_; }
  Fields& fields() { return fields_; }
  // Whether any byte of this exchange's answer came.
  bool heard() const;

  // The head as far as the buffer holds it: most often all of it, brought
  // by the read posted while the connection was idle, and then it needs no
  // read of its own. A head cut short goes on with a read.
  boost::beast::error_code parse_buffered_head();
  // Room for the next read of a head; none once the buffer is full, when the
  // head has outgrown it.
  std::optional<boost::asio::mutable_buffer> head_room();
  // The bytes a read into `head_room` brought, and the head parsed as far
  // as they take it.
  boost::beast::error_code took_head_bytes(std::size_t n);

  struct Buffered {
    std::string bytes;
    bool done = false;
    boost::beast::error_code ec;
  };
  // The part of the body that the head's reads brought along. A body of
  // known length is taken only when all of it is here; a chunked one as far
  // as it goes, the rest then streams.
  Buffered parse_buffered_body();

  // Room for the body's next piece, no larger than what is left of a body
  // of known length, handed to the parser; and room in the buffer for a
  // whole piece, so the read that follows can bring one.
  std::string& begin_piece();
  // The piece as far as the read that followed `begin_piece` filled it.
  void end_piece();
  // The piece, handed on: a share of the reader's buffer for a plain body,
  // else the text itself, wiped when its last share goes; a copy of its
  // bytes alone when they fill less than half of it.
  ozm_tolvek_types::Bytes take_piece();
  // Whether the piece that `begin_piece` gave can be read straight into:
  // a body of known length with none of its bytes in the buffer. Its read
  // then stops at the body's end and never needs the buffer.
  bool reads_into_piece() const;
  // The `n` bytes such a read put at the start of the piece, handed to the
  // parser where they are.
  boost::beast::error_code took_into_piece(std::size_t n);

  // The failure's words when a part of the answer outgrew the buffer.
  std::optional<std::string> too_large(const boost::beast::error_code& ec) const;

 private:
  // What the exchange's heads may still take.
  std::uint32_t head_allowance() const;

  boost::beast::flat_buffer buffer_;
  Fields fields_;                       // the last response head's
  std::optional<Parser> parser_;        // one answer's, in place, over fields_
  bool interim_ = false;                // an interim answer of this exchange passed over
  std::size_t head_bytes_ = 0;          // of this exchange's heads, interim ones included
  bool fast_ = false;                   // the last read into a piece filled kBodyChunk
  bool plain_body_ = false;             // this exchange's body is no secret
  std::shared_ptr<std::string> plain_;  // a plain body's pieces, shared with the last one
  std::string secret_;             // any other body's piece until it is taken; empty between reads
  std::string* piece_ = &secret_;  // the piece being read: one of the two
};

}  // namespace ozm_tolvek_http_client::client::http1
