/*
 * Finds where text stops being UTF-8 and renders the HTTP error types. The Utf8Error made by
 * check_utf8 is carried inside a NonUtf8Header, and HttpError takes its offset and value from
 * there when it builds a message.
 */
#include "ozm_tolvek_runtime_api/http/http_error.h"

#include "platform/utf8.h"

namespace ozm_tolvek_runtime_api {

// valid_up_to is the offset of the first bad byte, so "ab" followed by 0xFF gives 2. error_len
// stays empty when the decoder reports the sequence as cut short by the end of the input.
std::optional<Utf8Error> check_utf8(std::string_view s) {
  const std::optional<std::size_t> at = platform::first_invalid_utf8(s);
  if (!at) return std::nullopt;
  const platform::Utf8Sequence seq = platform::decode_utf8(s.substr(*at));
  return Utf8Error{*at, seq.cut_short ? std::nullopt : std::optional<std::size_t>(seq.length)};
}

std::string utf8_lossy(std::string_view s) {
  return platform::utf8_replace_invalid(s);
}

void Utf8Error::debug(DebugWriter& w) const {
  w.record("Utf8Error").field("valid_up_to", valid_up_to).field("error_len", error_len).finish();
}

void NonUtf8Header::debug(DebugWriter& w) const {
  w.record("NonUtf8Header")
      .field("error", error)
      .field("value", utf8_lossy(value))
      .field("name", name)
      .finish();
}

void HttpError::display(std::string& out) const {
  switch (kind_) {
    case Kind::InvalidExtensions:
      out +=
          "Extensions were provided during initialization. This prevents the request format from "
          "being converted.";
      return;
    case Kind::InvalidHeaderName:
      out += "invalid header name";
      return;
    case Kind::InvalidHeaderValue:
      out += "invalid header value";
      return;
    case Kind::InvalidStatusCode:
      out += "invalid HTTP status code";
      return;
    case Kind::InvalidUri:
      out += "endpoint is not a valid URI";
      return;
    case Kind::InvalidUriParts:
      out += "endpoint parts are not valid";
      return;
    case Kind::MissingAuthority:
      out += "endpoint must contain authority";
      return;
    case Kind::MissingScheme:
      out += "endpoint must contain scheme";
      return;
    case Kind::NonUtf8Header:
      out += "header `";
      // A value checked on its own, as in HeaderValue::from_bytes, has no name to report. When the
      // detail is absent altogether, the value prints empty and the index as 0.
      out += non_utf8_ && non_utf8_->name ? *non_utf8_->name : "<unknown>";
      out += "=";
      out += non_utf8_ ? utf8_lossy(non_utf8_->value) : "";
      out += "` contains non-UTF8 octet at index ";
      out += std::to_string(non_utf8_ ? non_utf8_->error.valid_up_to : 0);
      return;
  }
}

void HttpError::debug(DebugWriter& w) const {
  // Indexed by kind_, so the order must follow Kind. The last entry is used only when a
  // NonUtf8Header error has no detail attached.
  static constexpr const char* names[] = {
      "InvalidExtensions", "InvalidHeaderName", "InvalidHeaderValue",
      "InvalidStatusCode", "InvalidUri",        "InvalidUriParts",
      "MissingAuthority",  "MissingScheme",     "NonUtf8Header"};
  w.raw("HttpError { kind: ");
  if (kind_ == Kind::NonUtf8Header && non_utf8_)
    w.tuple("NonUtf8Header").field(*non_utf8_).finish();
  else
    w.raw(names[static_cast<int>(kind_)]);
  w.raw(", source: ").value(source_).raw(" }");
}

}  // namespace ozm_tolvek_runtime_api
