/*
 * Turns endpoint mode text into one of two modes and a mode into its default address.
 */
#include "ozm_config/zoqs/endpoint_mode.h"

#include "platform/ascii.h"

namespace ozm_config::zoqs {

void debug_fmt(DebugWriter& w, EndpointMode m) {
  w.raw(m == EndpointMode::IpV4 ? "IpV4" : "IpV6");
}

std::string_view default_endpoint(EndpointMode m) {
  return m == EndpointMode::IpV4 ? kDefaultEndpointIpv4 : kDefaultEndpointIpv6;
}

void InvalidEndpointMode::display(std::string& out) const {
  out += "`" + mode_ + "` is not a valid endpoint mode. Valid values are [`IPv4`, `IPv6`]";
}

void InvalidEndpointMode::debug(DebugWriter& w) const {
  w.record("InvalidEndpointMode").field("mode", mode_).finish();
}

// Case is ignored but nothing is trimmed: "ipv6" gives IpV6, while " IPv6" fails. The error keeps
// its own copy of the text, since the view may not outlive the call.
std::expected<EndpointMode, InvalidEndpointMode> parse_endpoint_mode(std::string_view text) {
  auto is = [&](std::string_view word) { return platform::ascii_iequals(text, word); };
  if (is("IPv4")) return EndpointMode::IpV4;
  if (is("IPv6")) return EndpointMode::IpV6;
  return std::unexpected(InvalidEndpointMode(std::string(text)));
}

}  // namespace ozm_config::zoqs
