// The error of every fallible operation on the SDK's HTTP messages.
//
//   auto r = status_code_try_from(1000);
//   r.error().to_string();                  // "invalid HTTP status code"
//   r.error().kind() == HttpError::Kind::InvalidStatusCode;
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ozm_tolvek_types/error.h"

namespace ozm_tolvek_runtime_api {

using ozm_tolvek_types::BoxError;
using ozm_tolvek_types::DebugWriter;

// Where UTF-8 decoding failed: the valid prefix's length, and the length of
// the bad sequence when the input did not just end inside one.
struct Utf8Error {
  std::size_t valid_up_to = 0;
  std::optional<std::size_t> error_len;
  void debug(DebugWriter& w) const;
};
std::optional<Utf8Error> check_utf8(std::string_view bytes);
// Every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

struct NonUtf8Header {
  Utf8Error error;
  std::string value;
  std::optional<std::string> name;
  void debug(DebugWriter& w) const;
};

class HttpError final : public ozm_tolvek_types::Error {
 public:
  enum class Kind {
    InvalidExtensions,
    InvalidHeaderName,
    InvalidHeaderValue,
    InvalidStatusCode,
    InvalidUri,
    InvalidUriParts,
    MissingAuthority,
    MissingScheme,
    NonUtf8Header,
  };

  explicit HttpError(Kind k, std::optional<BoxError> source = std::nullopt)
      : kind_(k), source_(std::move(source)) {}
  static HttpError non_utf8_header(NonUtf8Header h) {
    HttpError e(Kind::NonUtf8Header);
    e.non_utf8_ = std::move(h);
    return e;
  }

  Kind kind() const { return kind_; }
  const NonUtf8Header* non_utf8() const { return non_utf8_ ? &*non_utf8_ : nullptr; }

  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;  // HttpError { kind: .., source: .. }
  const ozm_tolvek_types::Error* source() const override { return source_ ? &*source_ : nullptr; }

 private:
  Kind kind_;
  std::optional<BoxError> source_;
  std::optional<NonUtf8Header> non_utf8_;
};

}  // namespace ozm_tolvek_runtime_api
