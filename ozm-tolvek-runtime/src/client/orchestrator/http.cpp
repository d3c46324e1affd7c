#include "ozm_tolvek_runtime/client/orchestrator/http.h"

#include <cstdlib>
#include <strings.h>

#include "ozm_tolvek_runtime_api/operation_items.h"
#include "ozm_tolvek_types/event.h"

namespace ozm_tolvek_runtime::client::orchestrator::http {

namespace ev = ozm_tolvek_types;

namespace {

bool sensitive_bodies_allowed() {
  const char* v = std::getenv("LOG_SENSITIVE_BODIES");
  return v && ::strcasecmp(v, "true") == 0;
}

// Length of the valid UTF-8 sequence at `s[i]`, or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  return n;
}

struct BodyText {
  const ozm_tolvek_runtime_api::Response& r;
  void debug(ev::DebugWriter& w) const {
    auto bytes = r.body.bytes();
    w.quoted(utf8_lossy(bytes.value_or("")));
  }
};

}  // namespace

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_sequence(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

void log_response_body(const ozm_tolvek_runtime_api::Response& response,
                       const ozm_tolvek_types::ConfigBag& bag) {
  if (!ev::event_enabled(ev::Level::Trace, kTarget)) return;
  const bool sensitive =
      bag.load<ozm_tolvek_runtime_api::SensitiveOutput>() != nullptr && !sensitive_bodies_allowed();
  if (sensitive) {
    ev::event(ev::Level::Trace, kTarget, "read HTTP response body",
              ev::field("response", ev::Verbatim{kRedacted}));
    return;
  }
  ev::event(ev::Level::Trace, kTarget, "read HTTP response body", ev::field("response", response),
            ev::field("body", BodyText{response}));
}

}  // namespace ozm_tolvek_runtime::client::orchestrator::http
