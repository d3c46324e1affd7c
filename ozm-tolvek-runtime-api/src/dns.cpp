/*
 * Turns a map of host to "address:port" into a table of loopback targets, then answers for a host
 * from that table, or with the host itself when it is a loopback literal. Map entries that fail a
 * check are skipped without an error.
 */
#include "ozm_tolvek_runtime_api/dns.h"

#include "platform/ascii.h"

namespace ozm_tolvek_runtime_api {

namespace {

std::optional<IpAddr> loopback_literal(std::string_view text) {
  if (text.size() > 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(std::string(text), ec);
  if (ec || !a.is_loopback()) return std::nullopt;
  return a;
}

}  // namespace

void ResolveDnsError::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.record("ResolveDnsError").field("source", source_).finish();
}

ConnectFilter::ConnectFilter(const std::map<std::string, std::string>& hosts) {
  for (const auto& [host, target] : hosts) {
    // The last colon is the split, so "[::1]:8080" gives "[::1]" and "8080".
    auto colon = target.rfind(':');
    if (host.empty() || colon == std::string::npos) continue;
    auto address = loopback_literal(std::string_view(target).substr(0, colon));
    if (!address) continue;
    const std::string port_text = target.substr(colon + 1);
    // Five digits at most keep std::stoul from throwing; the range check below then drops 0 and
    // 65536 to 99999.
    if (port_text.empty() || port_text.size() > 5 ||
        port_text.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const unsigned long port = std::stoul(port_text);
    if (port == 0 || port > 65535) continue;
    hosts_[platform::ascii_lowered(host)] = Target{*address, static_cast<std::uint16_t>(port)};
  }
}

std::optional<ConnectFilter::Target> ConnectFilter::route(std::string_view host) const {
  if (auto it = hosts_.find(platform::ascii_lowered(host)); it != hosts_.end()) return it->second;
  if (auto a = loopback_literal(host)) return Target{*a, std::nullopt};
  return std::nullopt;
}

}  // namespace ozm_tolvek_runtime_api
