// The retry classification of an error, and the code, message and extras
// that a modeled service error carries.
//
//   ErrorMetadata m = ErrorMetadataBuilder{}.code("Throttled").custom("request_id", id).build();
//   m.to_string();   // Error { code: "Throttled", request_id: "..." }
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ozm_tolvek_types/debug.h"

namespace ozm_tolvek_types {

enum class ErrorKind { TransientError, ThrottlingError, ServerError, ClientError };
// "transient error", "throttling error", "server error", "client error".
std::string_view error_kind_text(ErrorKind k);
void debug_fmt(DebugWriter& w, ErrorKind k);  // the variant's name

struct ErrorMetadata {
  std::optional<std::string> code;
  std::optional<std::string> message;
  // Keys are static texts of the caller.
  std::optional<std::map<std::string_view, std::string>> extras;

  // A record named "Error" with only the fields that are present.
  std::string to_string() const;
  // ErrorMetadata { code: .., message: .., extras: .. }
  void debug(DebugWriter& w) const;
};

class ErrorMetadataBuilder {
 public:
  ErrorMetadataBuilder& code(std::string c) {
    m_.code = std::move(c);
    return *this;
  }
  ErrorMetadataBuilder& message(std::string m) {
    m_.message = std::move(m);
    return *this;
  }
  // Replaces an earlier text under the same key.
  ErrorMetadataBuilder& custom(std::string_view key, std::string value) {
    if (!m_.extras) m_.extras.emplace();
    (*m_.extras)[key] = std::move(value);
    return *this;
  }
  ErrorMetadata build() { return std::move(m_); }

 private:
  ErrorMetadata m_;
};

}  // namespace ozm_tolvek_types
