// A request's extension that says its answer's body is no secret, as a body
// on its way to a file, whose bytes the file keeps anyway: the HTTP/1.1
// engine then reads the body into buffers of the connection's own that it
// fills again from piece to piece, not into new ones that are wiped when
// they go.
//
//   request.extensions.insert(ozm_tolvek_http_client::client::PlainBody{});
#pragma once

#include "ozm_tolvek_types/debug.h"

namespace ozm_tolvek_http_client::client {

struct PlainBody {
  void debug(ozm_tolvek_types::DebugWriter& w) const { w.raw("PlainBody"); }
};

}  // namespace ozm_tolvek_http_client::client
