// An HTTP/1.1 answer read as the connection's engine reads it, fed in
// pieces as reads would bring it: its head (interim answers passed over,
// all its heads within one bound),
// what of the body came with the head, then the body a piece at a time. The
// buffer never holds or keeps room for more than its cap, each read of the
// body is offered room for a whole piece, no piece is larger than one, and a
// part that outgrew the buffer fails in words that say so. The pieces are
// held to the body's end, as the SDK reads an answer.
//
// Input: a byte for the size of each read (0: as much as offered), a byte of
// flags (1: a HEAD request; 2: the bytes after the first 0x01 of the rest
// repeat until 96 KiB have been sent), then the bytes the peer sends.
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "client/http1_reader.h"
#include "ozm_tolvek_types/body.h"

namespace {

namespace http = boost::beast::http;
namespace http1 = ozm_tolvek_http_client::client::http1;

constexpr std::size_t kRepeatedTo = 96 * 1024;

// The peer's bytes, `step` at the most a read: the first ones, then the
// repeated unit until kRepeatedTo bytes of it have gone.
class Peer {
 public:
  Peer(std::string_view first, std::string_view unit, std::size_t step)
      : first_(first), unit_(unit), step_(step) {}

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    const std::size_t room = std::min(step_, boost::asio::buffer_size(buffers));
    std::string out;
    const std::size_t from_first = std::min(room, first_.size());
    out.append(first_.substr(0, from_first));
    first_.remove_prefix(from_first);
    while (out.size() < room && !unit_.empty() && repeated_ < kRepeatedTo) {
      out += unit_[repeated_ % unit_.size()];
      ++repeated_;
    }
    ec = out.empty() ? boost::asio::error::eof : boost::system::error_code();
    return boost::asio::buffer_copy(buffers, boost::asio::buffer(out));
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  std::string_view first_;
  std::string_view unit_;
  std::size_t step_;
  std::size_t repeated_ = 0;
};

void holds_its_cap(http1::Reader& reader) {
  auto& b = reader.buffer();
  check(b.max_size() == http1::kMaxBuffered, "the buffer's cap is its own");
  check(b.size() <= http1::kMaxBuffered && b.capacity() <= http1::kMaxBuffered,
        "the buffer stays under its cap");
}

// How a failed read is worded: a part too large says so, nothing else does.
void failed(http1::Reader& reader, const boost::system::error_code& ec) {
  holds_its_cap(reader);
  const auto text = reader.too_large(ec);
  const bool outgrew = ec == http::error::buffer_overflow || ec == http::error::header_limit;
  check(text.has_value() == outgrew, "only a part that outgrew the buffer is too large");
  if (text) check(text->ends_with("larger than 64 KiB"), "a part too large says its bound");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t step = data[0] == 0 ? SIZE_MAX : data[0];
  const bool head_request = data[1] & 1;
  std::string_view in(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::string_view unit;
  if (data[1] & 2) {
    if (auto at = in.find('\x01'); at != std::string_view::npos) {
      unit = in.substr(at + 1);
      in = in.substr(0, at);
    }
  }
  Peer peer(in, unit, step);
  http1::Reader reader;
  reader.new_exchange();
  boost::system::error_code ec;
  std::size_t read = 0;
  // The head, interim answers passed over, as the engine reads it.
  for (;;) {
    reader.start(head_request);
    ec = reader.parse_buffered_head();
    while (!ec && !reader.parser().is_header_done()) {
      auto room = reader.head_room();
      if (!room) {
        ec = http::error::buffer_overflow;
        break;
      }
      const std::size_t n = peer.read_some(*room, ec);
      if (ec) break;
      read += n;
      ec = reader.took_head_bytes(n);
    }
    holds_its_cap(reader);
    if (ec) {
      failed(reader, ec);
      return 0;
    }
    const int code = reader.parser().status();
    if (code < 100 || code > 199 || code == 101) break;
  }
  check(reader.heard(), "an answer's head was heard");
  check(read - reader.buffer().size() <= http1::kMaxResponseHead,
        "the heads of an answer, interim ones with them, stay within the head's bound");
  if (reader.parser().is_done()) return 0;
  // What came with the head, then a piece a read.
  auto first = reader.parse_buffered_body();
  holds_its_cap(reader);
  if (first.ec) {
    failed(reader, first.ec);
    return 0;
  }
  ozm_tolvek_types::AggregatedBytes all;
  all.push(ozm_tolvek_types::Bytes::from_secret_string(std::move(first.bytes)));
  const auto length = reader.parser().content_length();
  for (bool done = first.done; !done;) {
    const std::string& piece = reader.begin_piece();
    auto& b = reader.buffer();
    check(piece.size() <= http1::kBodyChunk, "a piece is no larger than a whole one");
    check(b.capacity() - b.size() >= std::min(http1::kBodyChunk, http1::kMaxBuffered - b.size()),
          "a read of the body is offered room for a whole piece");
    http::read_some(peer, b, reader.parser(), ec);
    if (ec == http::error::need_buffer) ec = {};
    reader.end_piece();
    holds_its_cap(reader);
    if (ec) {
      failed(reader, ec);
      return 0;
    }
    all.push(reader.take_piece());
    done = reader.parser().is_done();
  }
  if (length) check(all.remaining() == *length, "a body of known length comes whole");
  return 0;
}
