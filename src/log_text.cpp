// The log's escaping of outside text, apart from the log's sinks, so that
// readers of outside input link without them.
#include <optional>
#include <utility>

#include "logging.h"
#include "utils/url.h"

namespace vorn::log {

std::string outside(std::string_view text) {
  return escape_control_characters(text);
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query name as form data decodes it: "+" is a blank, %HH a byte.
std::string form_decoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
               hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string masked_link(std::string_view text) {
  // Scheme, host and path as the URL reads them; a text that is no URL up
  // to its query. Neither user information nor a fragment is kept: either
  // may carry what a query would.
  std::string out;
  std::optional<std::string> query;
  if (auto url = Url::parse(text); url && url->has_host()) {
    out = url->scheme() + "://" + url->host() + url->path();
    query = url->query();
  } else {
    std::string_view rest = text.substr(0, text.find('#'));
    std::size_t q = rest.find('?');
    out = std::string(rest.substr(0, q));
    if (q != std::string_view::npos) query = std::string(rest.substr(q + 1));
  }
  if (query) {
    out += '?';
    bool first = true;
    std::string_view all = *query;
    for (std::size_t start = 0; start <= all.size();) {
      std::size_t amp = all.find('&', start);
      std::string_view piece = all.substr(start, amp == std::string_view::npos ? amp : amp - start);
      if (!piece.empty()) {
        if (!std::exchange(first, false)) out += '&';
        out += form_decoded(piece.substr(0, piece.find('=')));
        out += "=xxxx";
      }
      if (amp == std::string_view::npos) break;
      start = amp + 1;
    }
  }
  return outside(out);
}

}  // namespace vorn::log
