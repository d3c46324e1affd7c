#include "ozm_tolvek_runtime_api/http/http_error.h"

namespace ozm_tolvek_runtime_api {

std::optional<Utf8Error> check_utf8(std::string_view s) {
  const auto n = s.size();
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [](unsigned char c) { return c >= 0x80 && c <= 0xBF; };
  std::size_t i = 0;
  while (i < n) {
    unsigned char b = at(i);
    if (b < 0x80) {
      ++i;
      continue;
    }
    int width = b >= 0xC2 && b <= 0xDF   ? 2
                : b >= 0xE0 && b <= 0xEF ? 3
                : b >= 0xF0 && b <= 0xF4 ? 4
                                         : 0;
    if (width == 0) return Utf8Error{i, 1};
    if (i + 1 >= n) return Utf8Error{i, std::nullopt};
    unsigned char c1 = at(i + 1);
    unsigned char lo = 0x80, hi = 0xBF;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
    if (c1 < lo || c1 > hi) return Utf8Error{i, 1};
    for (int k = 2; k < width; ++k) {
      if (i + k >= n) return Utf8Error{i, std::nullopt};
      if (!cont(at(i + k))) return Utf8Error{i, static_cast<std::size_t>(k)};
    }
    i += width;
  }
  return std::nullopt;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    auto e = check_utf8(s);
    if (!e) {
      out += s;
      break;
    }
    out += s.substr(0, e->valid_up_to);
    out += "\xEF\xBF\xBD";
    std::size_t skip = e->valid_up_to + e->error_len.value_or(s.size() - e->valid_up_to);
    s.remove_prefix(skip);
  }
  return out;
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
      out += non_utf8_ && non_utf8_->name ? *non_utf8_->name : "<unknown>";
      out += "=";
      out += non_utf8_ ? utf8_lossy(non_utf8_->value) : "";
      out += "` contains non-UTF8 octet at index ";
      out += std::to_string(non_utf8_ ? non_utf8_->error.valid_up_to : 0);
      return;
  }
}

void HttpError::debug(DebugWriter& w) const {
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
