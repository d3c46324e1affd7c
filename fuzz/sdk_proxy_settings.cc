// Proxy URLs and NO_PROXY lists from outside: parsing never stops, a parsed
// proxy has a host and a port, and its URI text parses again to the same
// proxy; a destination that parses is routed without stopping, and loopback
// destinations are never sent to a proxy.
//
// Input: the proxy URL, a newline, the NO_PROXY text, and optionally a
// newline and a destination URI.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ozm_tolvek_http_client/client/proxy.h"

namespace proxy = ozm_tolvek_http_client::client::proxy;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto nl = in.find('\n');
  std::string_view url = in.substr(0, nl);
  std::string_view rest = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  auto nl2 = rest.find('\n');
  std::string_view no = rest.substr(0, nl2);
  std::string_view destination =
      nl2 == std::string_view::npos ? std::string_view() : rest.substr(nl2 + 1);

  if (auto p = proxy::ProxyUrl::parse(url)) {
    if (p->host().empty() || p->port() == 0) std::abort();
    auto again = proxy::ProxyUrl::parse(p->uri());
    if (!again || again->uri() != p->uri() || again->port() != p->port()) std::abort();
  }
  auto entries = proxy::parse_no_proxy(no);
  for (const auto& e : entries)
    if (e.kind == proxy::NoProxyEntry::Kind::Range && e.prefix > (e.v6 ? 128u : 32u)) std::abort();

  proxy::MatcherSettings s;
  s.all = std::string(url);
  s.no = std::string(no);
  auto m = proxy::ProxyMatcher::build(s);
  if (auto d = proxy::Uri::parse(destination)) {
    auto via = m.intercept(*d);
    auto host = proxy::uri_host(*d);
    if (via && host && (*host == "127.0.0.1" || *host == "::1" || *host == "localhost"))
      std::abort();
  }
  return 0;
}
