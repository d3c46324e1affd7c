// Any bytes as the metadata endpoint mode: only "IPv4" and "IPv6" in any
// letter case pass, each to its own fixed endpoint; anything else is refused
// with a text that names it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "ozm_config/zoqs/endpoint_mode.h"
#include "platform/ascii.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ozm_config::zoqs;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto mode = parse_endpoint_mode(text);
  const std::string l = platform::ascii_lowered(text);
  if (l == "ipv4") {
    check(mode && *mode == EndpointMode::IpV4, "IPv4 in any case is accepted");
    check(default_endpoint(*mode) == kDefaultEndpointIpv4, "IPv4 gives its endpoint");
  } else if (l == "ipv6") {
    check(mode && *mode == EndpointMode::IpV6, "IPv6 in any case is accepted");
    check(default_endpoint(*mode) == kDefaultEndpointIpv6, "IPv6 gives its endpoint");
  } else {
    check(!mode, "anything else is refused");
    check(mode.error().mode() == text, "the refusal keeps the text");
    std::string shown;
    mode.error().display(shown);
    check(shown.find(mode.error().mode()) != std::string::npos, "the refusal names the text");
  }
  return 0;
}
