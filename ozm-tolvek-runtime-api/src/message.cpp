#include "ozm_tolvek_runtime_api/http/message.h"

namespace ozm_tolvek_runtime_api {

std::expected<StatusCode, HttpError> status_code_try_from(std::uint16_t n) {
  if (n < 100 || n > 999) return std::unexpected(HttpError(HttpError::Kind::InvalidStatusCode));
  return StatusCode(n);
}

void StatusCode::debug(DebugWriter& w) const {
  w.tuple("StatusCode").field(code_).finish();
}

void Extensions::debug(DebugWriter& w) const {
  w.record("Extensions").field("len", items_.size()).finish();
}

void Request::debug(DebugWriter& w) const {
  w.record("Request")
      .field("body", body)
      .field("uri", uri)
      .field_raw("method", method)
      .field("extensions", extensions)
      .field("headers", headers)
      .finish();
}

std::optional<Request> request_try_clone(const Request& r) {
  auto body = r.body.try_clone();
  if (!body) return std::nullopt;
  // Made in place from its parts: a request is costly to move, and one made
  // empty first would make and drop a default of each part.
  return std::optional<Request>(std::in_place, std::move(*body), r.uri, r.method, Extensions{},
                                r.headers);
}

void Response::debug(DebugWriter& w) const {
  w.record("Response")
      .field("status", status)
      .field("headers", headers)
      .field("body", body)
      .field("extensions", extensions)
      .finish();
}

}  // namespace ozm_tolvek_runtime_api
