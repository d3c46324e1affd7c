/*
 * Logs a response with its body at trace level, or a redacted marker in its place when the
 * operation's output is flagged as sensitive and the environment doesn't allow showing it.
 */
#include "ozm_tolvek_runtime/client/orchestrator/http.h"

#include <cstdlib>

#include "ozm_tolvek_runtime_api/operation_items.h"
#include "ozm_tolvek_types/event.h"
#include "platform/ascii.h"
#include "platform/utf8.h"

namespace ozm_tolvek_runtime::client::orchestrator::http {

namespace ev = ozm_tolvek_types;

namespace {

// The variable is read anew on each call. Case doesn't matter, but only the word "true" counts;
// "1" does not.
bool sensitive_bodies_allowed() {
  const char* v = std::getenv("LOG_SENSITIVE_BODIES");
  return v && platform::ascii_iequals(v, "true");
}

struct BodyText {
  const ozm_tolvek_runtime_api::Response& r;
  void debug(ev::DebugWriter& w) const {
    // A body that has no bytes to offer is printed as an empty string.
    auto bytes = r.body.bytes();
    w.quoted(utf8_lossy(bytes.value_or("")));
  }
};

}  // namespace

std::string utf8_lossy(std::string_view s) {
  return platform::to_utf8_lossy(s);
}

void log_response_body(const ozm_tolvek_runtime_api::Response& response,
                       const ozm_tolvek_types::ConfigBag& bag) {
  // Returns early so that the bag and the environment are not consulted when nothing would be
  // logged.
  if (!ev::event_enabled(ev::Level::Trace, kTarget)) return;
  const bool sensitive =
      bag.load<ozm_tolvek_runtime_api::SensitiveOutput>() != nullptr && !sensitive_bodies_allowed();
  // The whole response is withheld here, not just its body.
  if (sensitive) {
    ev::event(ev::Level::Trace, kTarget, "read HTTP response body",
              ev::field("response", ev::Verbatim{kRedacted}));
    return;
  }
  ev::event(ev::Level::Trace, kTarget, "read HTTP response body", ev::field("response", response),
            ev::field("body", BodyText{response}));
}

}  // namespace ozm_tolvek_runtime::client::orchestrator::http
