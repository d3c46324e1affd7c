/*
 * Lets a build with MORVANE_TEST_HOOKS set take a host map from the environment, while other
 * builds get stubs that report nothing. The parser below is compiled either way and returns none
 * when its hook does.
 */
#include "platform/test_hooks.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <string_view>

#include "platform/ascii.h"

namespace platform::test_hooks {

#if MORVANE_TEST_HOOKS

namespace {

// A variable has to be listed here for active() to report it.
constexpr const char* kNames[] = {"MORVANE_TEST_HOST_MAP"};

}  // namespace

bool compiled() {
  return true;
}

std::optional<std::string> host_map() {
  if (const char* v = std::getenv("MORVANE_TEST_HOST_MAP")) return std::string(v);
  return std::nullopt;
}

std::vector<std::string> active() {
  std::vector<std::string> names;
  for (const char* name : kNames)
    if (std::getenv(name) != nullptr) names.emplace_back(name);
  return names;
}

#else

bool compiled() {
  return false;
}
std::optional<std::string> host_map() {
  return std::nullopt;
}
std::vector<std::string> active() {
  return {};
}

#endif

}  // namespace platform::test_hooks

namespace platform {

bool is_loopback_literal(const std::string& host) {
  in_addr a4{};
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr a6{};
    std::string inner = host.substr(1, host.size() - 2);
    return inet_pton(AF_INET6, inner.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
  }
  return false;
}

// Parses "host=address:port,..." and drops malformed entries silently. An unset variable gives
// none, an empty one an empty map.
std::optional<std::map<std::string, std::string>> test_host_map() {
  auto text = test_hooks::host_map();
  if (!text) return std::nullopt;
  std::map<std::string, std::string> map;
  std::string_view rest(*text);
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view entry = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string host = ascii_lowered(entry.substr(0, eq));
    std::string target(entry.substr(eq + 1));
    // The last colon splits off the port, so "[::1]:8080" leaves "[::1]" for the check.
    size_t colon = target.rfind(':');
    if (host.empty() || colon == std::string::npos) continue;
    // Only loopback targets: the map must never lead a test off the machine.
    if (!is_loopback_literal(target.substr(0, colon))) continue;
    // The port is kept, and a repeated host takes its last valid target.
    map[host] = target;
  }
  return map;
}

}  // namespace platform
