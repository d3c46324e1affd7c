// libnghttp2, opened at the first HTTP/2 connection: paths that never
// speak HTTP/2 (and `get-credentials`) load nothing of it.
#pragma once

#include <nghttp2/nghttp2.h>

#include <expected>
#include <string>

namespace ozm_tolvek_http_client::client::h2::detail {

// Each field takes its type from the nghttp2 header through decltype, which does not evaluate its
// operand: the declarations give the exact signatures without making the program link to the
// library. A function added here also needs its bind line in the loader, or its pointer is never
// filled.
struct Nghttp2 {
  decltype(&::nghttp2_session_callbacks_new) callbacks_new;
  decltype(&::nghttp2_session_callbacks_del) callbacks_del;
  decltype(&::nghttp2_session_callbacks_set_on_frame_recv_callback) set_on_frame_recv;
  decltype(&::nghttp2_session_callbacks_set_on_data_chunk_recv_callback) set_on_data_chunk_recv;
  decltype(&::nghttp2_session_callbacks_set_on_frame_not_send_callback) set_on_frame_not_send;
  decltype(&::nghttp2_session_callbacks_set_on_frame_send_callback) set_on_frame_send;
  decltype(&::nghttp2_session_callbacks_set_on_stream_close_callback) set_on_stream_close;
  decltype(&::nghttp2_session_callbacks_set_on_header_callback) set_on_header;
  decltype(&::nghttp2_session_callbacks_set_on_begin_headers_callback) set_on_begin_headers;
  decltype(&::nghttp2_session_callbacks_set_send_callback) set_send;
  decltype(&::nghttp2_option_new) option_new;
  decltype(&::nghttp2_option_del) option_del;
  decltype(&::nghttp2_option_set_no_auto_window_update) option_set_no_auto_window_update;
  // The header used for the build must declare this function even though the library loaded at run
  // time may lack it. Test the pointer before each call.
  decltype(&::nghttp2_option_set_max_continuations) option_set_max_continuations;  // may be null
  decltype(&::nghttp2_session_client_new2) session_client_new2;
  decltype(&::nghttp2_session_del) session_del;
  decltype(&::nghttp2_session_mem_recv) mem_recv;
  decltype(&::nghttp2_session_send) send;
  decltype(&::nghttp2_session_want_read) want_read;
  decltype(&::nghttp2_session_want_write) want_write;
  // Needed after a data source has deferred: the stream sends no more of its body until it is
  // resumed.
  decltype(&::nghttp2_session_resume_data) resume_data;
  // With automatic window updates off, received bytes return to the peer's window only when
  // reported as consumed. This one credits the stream and the connection, the next the connection
  // alone.
  decltype(&::nghttp2_session_consume) consume;
  decltype(&::nghttp2_session_consume_connection) consume_connection;
  decltype(&::nghttp2_session_check_request_allowed) check_request_allowed;
  decltype(&::nghttp2_session_set_local_window_size) set_local_window_size;
  decltype(&::nghttp2_submit_settings) submit_settings;
  decltype(&::nghttp2_submit_request) submit_request;
  decltype(&::nghttp2_submit_rst_stream) submit_rst_stream;
  decltype(&::nghttp2_submit_goaway) submit_goaway;
  decltype(&::nghttp2_submit_trailer) submit_trailer;
  decltype(&::nghttp2_strerror) strerror;
};

// Opened once per process; every later call gives the same result.
const std::expected<Nghttp2, std::string>& nghttp2();

}  // namespace ozm_tolvek_http_client::client::h2::detail
