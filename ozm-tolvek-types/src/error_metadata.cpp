/*
 * Gives error kinds and error metadata their text forms. ErrorMetadata has two: to_string shows
 * just what is set, under the name Error, while debug passes on all three fields, set or not.
 */
#include "ozm_tolvek_types/error_metadata.h"

namespace ozm_tolvek_types {

std::string_view error_kind_text(ErrorKind k) {
  switch (k) {
    case ErrorKind::TransientError:
      return "transient error";
    case ErrorKind::ThrottlingError:
      return "throttling error";
    case ErrorKind::ServerError:
      return "server error";
    case ErrorKind::ClientError:
      return "client error";
  }
  return "";
}

void debug_fmt(DebugWriter& w, ErrorKind k) {
  // Indexed by the enumerator's value, so the names must stay in the order of ErrorKind.
  static constexpr const char* names[] = {"TransientError", "ThrottlingError", "ServerError",
                                          "ClientError"};
  w.raw(names[static_cast<int>(k)]);
}

std::string ErrorMetadata::to_string() const {
  std::string out;
  DebugWriter w(out);
  auto r = w.record("Error");
  if (code) r.field("code", *code);
  if (message) r.field("message", *message);
  // Each extra becomes a field under its own key, beside code and message rather than nested.
  if (extras)
    for (const auto& [k, v] : *extras) r.field(k, v);
  r.finish();
  return out;
}

void ErrorMetadata::debug(DebugWriter& w) const {
  w.record("ErrorMetadata")
      .field("code", code)
      .field("message", message)
      .field("extras", extras)
      .finish();
}

}  // namespace ozm_tolvek_types
