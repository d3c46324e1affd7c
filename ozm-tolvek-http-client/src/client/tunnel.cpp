#include "ozm_tolvek_http_client/client/tunnel.h"

#include <array>

namespace ozm_tolvek_http_client::client::tunnel {

std::expected<std::string, std::string> connect_request(
    const ozm_tolvek_runtime_api::Uri& destination, const std::optional<std::string>& basic_auth) {
  auto authority = destination.authority();
  if (!authority) return std::unexpected(std::string("missing destination host"));
  std::string_view a = *authority;
  if (auto at = a.rfind('@'); at != std::string_view::npos) a.remove_prefix(at + 1);
  // The host as written, brackets of an IPv6 literal included: the proxy
  // must see one address, not a host and a stray colon.
  std::string_view host = a, port;
  if (a.starts_with('[')) {
    auto close = a.find(']');
    if (close == std::string_view::npos) return std::unexpected(std::string("invalid destination"));
    host = a.substr(0, close + 1);
    if (close + 1 < a.size()) {
      if (a[close + 1] != ':') return std::unexpected(std::string("invalid destination"));
      port = a.substr(close + 2);
    }
  } else if (auto colon = a.rfind(':'); colon != std::string_view::npos) {
    host = a.substr(0, colon);
    port = a.substr(colon + 1);
  }
  if (host.empty() || host == "[]") return std::unexpected(std::string("missing destination host"));
  const std::string target = std::string(host) + ":" + (port.empty() ? "443" : std::string(port));
  std::string out = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  if (basic_auth) out += "Proxy-Authorization: " + *basic_auth + "\r\n";
  out += "\r\n";
  return out;
}

ConnectAnswer judge_connect_answer(std::string_view data) {
  using S = ConnectAnswer::State;
  static constexpr std::array<std::string_view, 2> kOpen = {"HTTP/1.1 200", "HTTP/1.0 200"};
  static constexpr std::string_view kAuth = "HTTP/1.1 407";
  bool could_open = false, could_be_auth = false;
  for (auto s : kOpen)
    could_open = could_open || (data.size() < s.size() ? s.starts_with(data) : data.starts_with(s));
  could_be_auth = data.size() < kAuth.size() ? kAuth.starts_with(data) : data.starts_with(kAuth);
  const bool complete = data.size() >= kOpen[0].size();
  if (could_open) {
    if (auto end = data.find("\r\n\r\n"); end != std::string_view::npos && complete)
      return {S::Open, end + 4, {}};
    if (data.size() >= kMaxConnectAnswer) return {S::Failed, 0, "proxy response headers too long"};
    return {S::NeedMore, 0, {}};
  }
  if (could_be_auth) {
    if (data.size() < kAuth.size()) return {S::NeedMore, 0, {}};
    return {S::Failed, 0, "proxy authorization required"};
  }
  return {S::Failed, 0, "unsuccessful tunnel"};
}

std::string tunnel_error(std::string_view reason) {
  return "CONNECT tunnel failed: " + std::string(reason);
}

}  // namespace ozm_tolvek_http_client::client::tunnel
