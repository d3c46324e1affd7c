// The connector's error types as the HTTP/2 engine's readers need them: the
// connect path, which defines their Debug forms, would bring TLS along, and
// no target prints one.
#include "ozm_tolvek_http_client/client/connection.h"

namespace hc = ozm_tolvek_http_client::client;

void hc::EngineError::debug(DebugWriter& w) const {
  w.raw("EngineError");
}
void hc::IoError::debug(DebugWriter& w) const {
  w.raw("IoError");
}
