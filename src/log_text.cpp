// The log's escaping of outside text, apart from the log's sinks, so that
// readers of outside input link without them.
#include "logging.h"

namespace vorn::log {

std::string outside(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string masked_link(std::string_view text) {
  std::size_t q = text.find('?');
  if (q == std::string_view::npos) return outside(text);
  std::size_t hash = text.find('#', q);
  std::string_view query = text.substr(q + 1, hash == std::string_view::npos ? hash : hash - q - 1);
  std::string out(text.substr(0, q + 1));
  bool first = true;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    std::string_view piece = query.substr(start, amp == std::string_view::npos ? amp : amp - start);
    if (!piece.empty()) {
      if (!first) out += '&';
      first = false;
      out += piece.substr(0, piece.find('='));
      out += "=xxxx";
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  if (hash != std::string_view::npos) out += text.substr(hash);
  return outside(out);
}

}  // namespace vorn::log
