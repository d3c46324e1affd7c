// The HTTP/1.1 engine: one exchange at a time on a connection.
//
//   auto c = make_http1_connection(std::move(established), strand, idle_timeout);
//   auto r = co_await c->send(std::move(request));   // the head; the body streams
//
// Requests carry Content-Length when their size is known, chunked framing
// otherwise. Responses are read with no body limit, in pieces of 16 KiB,
// and at most 64 KiB of head, of any chunk's size line and of trailers; a
// HEAD response has no body; interim answers (1xx but 101) are passed over.
// A body too large to fit the socket's buffers goes out while the answer is
// read: an answer that comes before the peer has read it all is taken, and
// the connection closes after it.
// A body that came in whole with its head is handed over in memory. While
// idle, the connection keeps a read posted, so a close by the peer is
// seen before the next request. It is closed when poisoned, when either side
// asks for `Connection: close`, when a response body is dropped before its
// end, when bytes follow the end of an answer, and when it has been idle for
// the idle timeout.
// When the peer ends the connection before any byte of the answer came, the
// failure says so (`unanswered`) and hands the request back with a fresh
// copy of its body, when the body can be rebuilt: the caller decides
// whether sending it again is safe.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <memory>

#include "client/connect.h"

namespace ozm_tolvek_http_client::client {

// `strand` is the executor the stream's socket was made on; a connection
// idle for `idle_timeout` closes.
std::shared_ptr<Connection> make_http1_connection(Established established,
                                                  boost::asio::any_io_executor strand,
                                                  ozm_tolvek_async::Duration idle_timeout);

}  // namespace ozm_tolvek_http_client::client
