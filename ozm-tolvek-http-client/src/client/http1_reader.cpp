#include "client/http1_reader.h"

#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/ascii.h"

namespace ozm_tolvek_http_client::client::http1 {

namespace http = boost::beast::http;

void Parser::on_field_impl(http::field, string_view name, string_view value, error_code&) {
  fields_.emplace_back(std::piecewise_construct, std::forward_as_tuple(name.data(), name.size()),
                       std::forward_as_tuple(value.data(), value.size()));
}

std::size_t Parser::store(string_view body, error_code& ec) {
  if (!data_) {
    ec = http::error::need_buffer;
    return 0;
  }
  const std::size_t n = std::min(size_, body.size());
  // Read straight into the piece, the bytes are in place already.
  if (body.data() != data_) std::memcpy(data_, body.data(), n);
  data_ += n;
  size_ -= n;
  if (n != body.size()) ec = http::error::need_buffer;
  return n;
}

// Room for a whole piece from the first read on, the head's included.
Reader::Reader() : buffer_(kMaxBuffered) {
  buffer_.reserve(kBodyChunk);
}

void Reader::new_exchange(bool plain_body) {
  parser_.reset();
  interim_ = false;
  head_bytes_ = 0;
  plain_body_ = plain_body;
  piece_ = &secret_;
  // Held only while the connection serves plain bodies.
  if (!plain_body) plain_.reset();
}

std::uint32_t Reader::head_allowance() const {
  return static_cast<std::uint32_t>(kMaxResponseHead - std::min(head_bytes_, kMaxResponseHead));
}

void Reader::start(bool head_request) {
  if (parser_) interim_ = true;
  parser_.emplace(fields_);
  parser_->header_limit(head_allowance());
  parser_->body_limit(boost::none);
  if (head_request) parser_->skip(true);
}

bool Reader::heard() const {
  return buffer_.size() != 0 || interim_ || (parser_ && parser_->got_some());
}

boost::beast::error_code Reader::parse_buffered_head() {
  boost::beast::error_code ec;
  if (buffer_.size() == 0) return ec;
  // What is left of the exchange's allowance: the parser may take the
  // status line apart from the fields, and counts its limit afresh after.
  parser_->header_limit(head_allowance());
  const std::size_t used = parser_->put(buffer_.data(), ec);
  head_bytes_ += used;
  buffer_.consume(used);
  if (ec == http::error::need_more) ec = {};
  // Taken in one piece, the status line and the fields are each held to
  // the allowance, not both together. What waits unparsed is of the head
  // too: the parser, held to a small allowance, can ask for more without
  // end once the rest of the head is here.
  if (!ec && (head_bytes_ > kMaxResponseHead ||
              (!parser_->is_header_done() && head_bytes_ + buffer_.size() >= kMaxResponseHead)))
    ec = http::error::header_limit;
  return ec;
}

std::optional<boost::asio::mutable_buffer> Reader::head_room() {
  const std::size_t left = buffer_.max_size() - buffer_.size();
  if (left == 0) return std::nullopt;
  return buffer_.prepare(std::min(left, std::max(kBodyChunk, buffer_.capacity() - buffer_.size())));
}

boost::beast::error_code Reader::took_head_bytes(std::size_t n) {
  buffer_.commit(n);
  return parse_buffered_head();
}

Reader::~Reader() {
  explicit_bzero(secret_.data(), secret_.capacity());
  // Emptied, the buffer offers its whole allocation in place.
  buffer_.consume(buffer_.size());
  auto all = buffer_.prepare(buffer_.capacity());
  explicit_bzero(all.data(), all.size());
}

Reader::Buffered Reader::parse_buffered_body() {
  Buffered out;
  auto& p = *parser_;
  const std::size_t have = buffer_.size();
  if (have == 0) return out;
  // Chunked, the body is shorter than the bytes that frame it.
  std::size_t room = have;
  if (auto left = p.content_length_remaining()) {
    if (*left > have) return out;
    room = static_cast<std::size_t>(*left);
  } else if (!p.chunked()) {
    return out;  // it ends when the peer closes
  }
  out.bytes.resize_and_overwrite(room, [](char*, std::size_t n) { return n; });
  p.body_buffer(out.bytes.data(), room);
  boost::beast::error_code ec;
  while (!p.is_done() && buffer_.size() != 0) {
    const std::size_t used = p.put(buffer_.data(), ec);
    buffer_.consume(used);
    if (ec || used == 0) break;
  }
  out.bytes.resize(room - p.body_room());
  p.body_buffer(nullptr, 0);
  if (ec == http::error::need_more || ec == http::error::need_buffer) ec = {};
  out.ec = ec;
  out.done = !ec && p.is_done();
  return out;
}

std::string& Reader::begin_piece() {
  auto& p = *parser_;
  // No larger than what is left of a body of known length, and not
  // cleared first: the parser writes what it reads.
  const bool direct = reads_into_piece();
  const std::size_t most = direct && fast_ ? kDirectPiece : kBodyChunk;
  std::size_t room = most;
  if (auto left = p.content_length_remaining(); left && *left > 0)
    room = static_cast<std::size_t>(std::min<std::uint64_t>(*left, most));
  if (!plain_body_) {
    piece_ = &secret_;
  } else {
    // The last piece's block again, once every share of it is gone: the
    // system would fault a new one in page by page. The fence orders this
    // after the reads of that last share.
    if (plain_ && plain_.use_count() == 1)
      std::atomic_thread_fence(std::memory_order_acquire);
    else
      plain_ = std::make_shared<std::string>();
    piece_ = plain_.get();
  }
  std::string& piece = *piece_;
  piece.clear();  // a larger piece then copies nothing into its new block
  piece.resize_and_overwrite(room, [](char*, std::size_t n) { return n; });
  p.body_buffer(piece.data(), piece.size());
  // A read is offered what the buffer has room for past what it holds.
  if (!direct) buffer_.reserve(std::min(buffer_.max_size(), buffer_.size() + kBodyChunk));
  return piece;
}

ozm_tolvek_types::Bytes Reader::take_piece() {
  using ozm_tolvek_types::Bytes;
  std::string& piece = *piece_;
  if (piece.empty()) return Bytes();
  // A read that filled less than half its block goes out in a copy of its
  // own size, and the block stays for the next read: a body held whole
  // then takes the bytes that came, however few each read brought.
  const bool short_read = piece.size() < piece.capacity() / 2;
  if (piece_ == plain_.get())
    return short_read ? Bytes::copy_from(piece) : Bytes::from_shared(plain_);
  if (!short_read) return Bytes::from_secret_string(std::exchange(secret_, std::string()));
  Bytes out = Bytes::from_secret_string(std::string(piece));
  explicit_bzero(piece.data(), piece.size());
  piece.clear();
  return out;
}

bool Reader::reads_into_piece() const {
  const auto& p = *parser_;
  return buffer_.size() == 0 && p.is_header_done() && !p.is_done() && !p.chunked() &&
         p.content_length_remaining().value_or(0) > 0;
}

boost::beast::error_code Reader::took_into_piece(std::size_t n) {
  fast_ = n >= kBodyChunk;
  boost::beast::error_code ec;
  parser_->put(boost::asio::buffer(piece_->data(), n), ec);
  return ec;
}

void Reader::end_piece() {
  piece_->resize(piece_->size() - parser_->body_room());
  parser_->body_buffer(nullptr, 0);
}

std::optional<std::string> Reader::too_large(const boost::beast::error_code& ec) const {
  if (ec == http::error::header_limit ||
      (ec == http::error::buffer_overflow && !(parser_ && parser_->is_header_done())))
    return "the response head is larger than 64 KiB";
  if (ec != http::error::buffer_overflow) return std::nullopt;
  // What is left in the buffer starts at the part being read: a chunk's
  // size line (after the line end of the chunk before), or the last
  // chunk's line whole and the trailers after it.
  std::string_view rest(static_cast<const char*>(buffer_.data().data()), buffer_.size());
  if (rest.starts_with("\r\n")) rest.remove_prefix(2);
  const std::size_t zeros = std::min(rest.find_first_not_of('0'), rest.size());
  const bool last_chunk =
      zeros > 0 && (zeros == rest.size() || !platform::is_ascii_hex_digit(rest[zeros]));
  if (last_chunk && rest.find("\r\n") != std::string_view::npos)
    return "the response trailers are larger than 64 KiB";
  return "a chunk header of the response is larger than 64 KiB";
}

}  // namespace ozm_tolvek_http_client::client::http1
