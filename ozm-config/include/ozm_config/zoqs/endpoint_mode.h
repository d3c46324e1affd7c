// Which of the metadata service's two fixed addresses to use.
//
//   auto m = parse_endpoint_mode("ipv6");   // EndpointMode::IpV6
//   default_endpoint(*m);                   // "http://[fd00:88::254]"
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "ozm_tolvek_types/error.h"

namespace ozm_config::zoqs {

using ozm_tolvek_types::DebugWriter;

// The metadata service's fixed addresses, one per address family.
inline constexpr std::string_view kDefaultEndpointIpv4 = "http://169.254.88.254";
inline constexpr std::string_view kDefaultEndpointIpv6 = "http://[fd00:88::254]";

enum class EndpointMode { IpV4, IpV6 };
void debug_fmt(DebugWriter& w, EndpointMode m);  // IpV4, IpV6
std::string_view default_endpoint(EndpointMode m);

class InvalidEndpointMode final : public ozm_tolvek_types::Error {
 public:
  explicit InvalidEndpointMode(std::string mode) : mode_(std::move(mode)) {}
  const std::string& mode() const { return mode_; }
  void display(std::string& out) const override;
  // InvalidEndpointMode { mode: "IPv7" }
  void debug(DebugWriter& w) const override;

 private:
  std::string mode_;
};

// "IPv4" or "IPv6" in any letter case, nothing around them.
std::expected<EndpointMode, InvalidEndpointMode> parse_endpoint_mode(std::string_view text);

}  // namespace ozm_config::zoqs
