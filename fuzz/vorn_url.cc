// Fuzzes the URL wrapper. An accepted URL must print as a text that parses
// to the same parts, and the host written in that text must be the host the
// parts report: the trust check looks at the parts, the browser at the text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "utils/url.h"

namespace {

// The host as a reader of the text alone finds it.
std::string written_host(std::string_view text) {
  std::size_t sep = text.find("://");
  if (sep == std::string_view::npos) return {};
  std::string_view rest = text.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#\\"));
  if (std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (!rest.empty() && rest.front() == '[') return std::string(rest.substr(0, rest.find(']') + 1));
  return std::string(rest.substr(0, rest.find(':')));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto first = vorn::Url::parse(input);
  if (!first) return 0;
  std::string text = first->str();
  auto second = vorn::Url::parse(text);
  if (!second) std::abort();
  if (second->str() != text || second->host() != first->host() || second->port() != first->port() ||
      second->path() != first->path() || second->query() != first->query() ||
      second->fragment() != first->fragment())
    std::abort();
  if (first->has_host() && first->is_special() && written_host(text) != first->host()) std::abort();
  return 0;
}
