// The signer's trace events ("signing request", the canonical request, "calculated
// signing parameters"), for whoever wants to see them.
//
//   ozm_sigv4::set_trace_sink([](const ozm_sigv4::TraceEvent& e) { ... });
//
// Without a sink nothing is formatted. Events never carry a secret: the
// session token is hidden in the canonical text, the secret key in the identity.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ozm_sigv4 {

struct TraceEvent {
  std::string_view target;   // "ozm_sigv4::http_request::sign"
  std::string_view message;  // may be empty
  std::vector<std::pair<std::string_view, std::string>> fields;
};

using TraceSink = void (*)(const TraceEvent&);

// nullptr turns tracing off. Process-wide; the sink may be called from any thread.
void set_trace_sink(TraceSink sink);

}  // namespace ozm_sigv4
