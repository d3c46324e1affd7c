// The HTTP/2 engine: many exchanges at once on one connection whose TLS
// session chose "h2", each a stream of its own.
//
//   parts->offer_h2 = h2::available();          // libnghttp2 opens: offer h2 in ALPN
//   std::shared_ptr<Connection> c = h2::make_http2_connection(std::move(stream), info, strand);
//   auto sent = c->send(std::move(request));
//   std::expected<Response, EngineError> r = co_await std::move(sent);   // head; body streams
//   c->is_reusable();                            // false after GOAWAY, poison, close, failure
//
// The session lives on `strand`, the executor of the stream's socket; every
// call may come from any thread. A request body is read as the peer's
// flow-control window allows (a body that is not ready is asked again when
// it wakes); a response body is acknowledged to the peer only as the reader
// takes it, so a slow reader slows the peer rather than filling memory. A
// body that ended in the read that brought its head is handed over in
// memory, and acknowledged then.
// Dropping a response body before its end, or giving up on a `send`, resets
// only that stream. Server push is refused in the first SETTINGS.
//
// A request body of known length goes with a content-length field, and so
// does an empty one of a method that expects a body (POST, PUT, PATCH).
//
// Failures are `EngineError`s: Http2 for a GOAWAY (the streams after its
// last one) or a reset, with the HTTP/2 code; Io with the socket's error;
// IncompleteMessage when the connection ends under an open stream;
// ChannelClosed once closed (with nothing sent when the request never went
// out); Body when the request body fails; Parse for a peer that breaks the
// protocol; Response for a header field that is not text. A stream the peer
// did not process (after a GOAWAY's last, or refused) is `unprocessed()` and
// hands its request back when its body can be had again.
//
// Bounds on what a peer may send:
// - A response head over 64 KiB, counted as HTTP/1.1 writes it (the status
//   line, "name: value\r\n" a field, informational heads included), fails
//   its stream alone, which is reset: the rest of the block is decoded, so
//   the session goes on. Trailers have 64 KiB of their own.
// - A header block in more than 17 frames (counted by the session, as the
//   frames' headers pass; a bound of the library's own is lifted), or one
//   the header compression cannot take (a field over 64 KiB), ends the
//   session.
// - 1000 frames more than progress forgives end the session. A frame that
//   brings nothing costs one (empty DATA, PRIORITY, WINDOW_UPDATE, PING,
//   SETTINGS, a frame of a head block, any frame for a closed stream, every
//   GOAWAY); a DATA frame with data costs nothing and each KiB of data
//   forgives one; a head, trailers or a reset forgive 25 (the 17 frames a
//   block may take, and eight), so an informational head is all cost and an
//   exchange's own frames never add up over a connection's life; each DATA
//   frame of ours forgives two and one a KiB. GOAWAYs are never forgiven.
// A session that ends so fails every open stream at once, with Parse; one
// none of whose answer came hands its request back as unanswered (when its
// body can be had again), for the rules of a request unanswered on a closed
// connection.
//
// Dropping the last handle ends the session once its open streams have
// ended; `poison` does the same while the handle lives.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "ozm_tolvek_http_client/client/any_stream.h"
#include "ozm_tolvek_http_client/client/connection.h"

namespace ozm_tolvek_http_client::client::h2 {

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

struct Settings {
  // What the peer may send on one stream, and on all, before the reader
  // takes some.
  std::uint32_t stream_window = 2 * 1024 * 1024;
  std::uint32_t connection_window = 5 * 1024 * 1024;
  // With no stream open this long, the session goes away.
  std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(90);
};

// Whether libnghttp2 can be opened (it is, once, at the first call); h2 is
// offered only then.
bool available();

// Starts the session over `stream` and queues the client preface; nullptr
// only when `available()` is false.
std::shared_ptr<Connection> make_http2_connection(AnyStream stream, ConnectionInfo info,
                                                  boost::asio::any_io_executor strand,
                                                  Settings settings);
// With the default windows, as a `ConnectionFactory`.
std::shared_ptr<Connection> make_http2_connection(AnyStream stream, ConnectionInfo info,
                                                  boost::asio::any_io_executor strand);

}  // namespace ozm_tolvek_http_client::client::h2
