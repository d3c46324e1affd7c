/*
 * Resolves the libnghttp2 functions by name at run time and gathers their addresses in one table,
 * so callers go through its pointers rather than linked symbols. The first call to the accessor
 * runs the loader, whose lambda fills the table field by field. What comes back is either the
 * filled table or an error text, and callers must check which before they use a pointer.
 */
#include "client/h2/nghttp2_library.h"

#include "platform/shared_library.h"

namespace ozm_tolvek_http_client::client::h2::detail {

// The static's initializer runs once even when several threads make the first call together; the
// others wait for it. A failed load is stored like a successful one, so later calls return the
// same error and do not try the library again.
const std::expected<Nghttp2, std::string>& nghttp2() {
  // Never destroyed: sessions may still call in while the process exits.
  static const auto& lib = *new std::expected<Nghttp2, std::string>(platform::load_library<Nghttp2>(
      "libnghttp2.so.14", [](platform::SymbolBinder& bind, Nghttp2& f) {
        // The compiler cannot check a symbol's text against the field beside it. A name paired
        // with the wrong field still builds, and the call would then go through a pointer of the
        // wrong signature, so change both together.
        bind(f.callbacks_new, "nghttp2_session_callbacks_new");
        bind(f.callbacks_del, "nghttp2_session_callbacks_del");
        bind(f.set_on_frame_recv, "nghttp2_session_callbacks_set_on_frame_recv_callback");
        bind(f.set_on_data_chunk_recv, "nghttp2_session_callbacks_set_on_data_chunk_recv_callback");
        bind(f.set_on_frame_not_send, "nghttp2_session_callbacks_set_on_frame_not_send_callback");
        bind(f.set_on_frame_send, "nghttp2_session_callbacks_set_on_frame_send_callback");
        bind(f.set_on_stream_close, "nghttp2_session_callbacks_set_on_stream_close_callback");
        bind(f.set_on_header, "nghttp2_session_callbacks_set_on_header_callback");
        bind(f.set_on_begin_headers, "nghttp2_session_callbacks_set_on_begin_headers_callback");
        bind(f.set_send, "nghttp2_session_callbacks_set_send_callback");
        bind(f.option_new, "nghttp2_option_new");
        bind(f.option_del, "nghttp2_option_del");
        bind(f.option_set_no_auto_window_update, "nghttp2_option_set_no_auto_window_update");
        // Not in every release; where it is, its default bound must be lifted.
        bind.optional(f.option_set_max_continuations, "nghttp2_option_set_max_continuations");
        bind(f.session_client_new2, "nghttp2_session_client_new2");
        bind(f.session_del, "nghttp2_session_del");
        bind(f.mem_recv, "nghttp2_session_mem_recv");
        bind(f.send, "nghttp2_session_send");
        bind(f.want_read, "nghttp2_session_want_read");
        bind(f.want_write, "nghttp2_session_want_write");
        bind(f.resume_data, "nghttp2_session_resume_data");
        bind(f.consume, "nghttp2_session_consume");
        bind(f.consume_connection, "nghttp2_session_consume_connection");
        bind(f.check_request_allowed, "nghttp2_session_check_request_allowed");
        bind(f.set_local_window_size, "nghttp2_session_set_local_window_size");
        bind(f.submit_settings, "nghttp2_submit_settings");
        bind(f.submit_request, "nghttp2_submit_request");
        bind(f.submit_rst_stream, "nghttp2_submit_rst_stream");
        bind(f.submit_goaway, "nghttp2_submit_goaway");
        bind(f.submit_trailer, "nghttp2_submit_trailer");
        bind(f.strerror, "nghttp2_strerror");
      }));
  return lib;
}

}  // namespace ozm_tolvek_http_client::client::h2::detail
