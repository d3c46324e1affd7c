// The variable through which tests reach the bottom layer: a host map that
// keeps every request on loopback. It is
// compiled in only when the build is configured with MORVANE_TEST_HOOKS (the
// test builds); in any other build no variable is read and every answer is
// "not set", whatever the environment holds.
//
//   if (auto map = platform::test_hooks::host_map()) use_only(*map);
//
// Each call reads its variable as it is then, so a test may change it
// between cases.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::test_hooks {

// Whether this build has the hooks at all.
bool compiled();

// MORVANE_TEST_HOST_MAP, even empty: "host=127.0.0.1:port,...".
std::optional<std::string> host_map();

// The names of this layer's hook variables that are set now.
std::vector<std::string> active();

}  // namespace platform::test_hooks

namespace platform {

// MORVANE_TEST_HOST_MAP as host (lower case) to loopback "address:port",
// other targets left out; nullopt when the variable is not set or the build
// has no test hooks.
std::optional<std::map<std::string, std::string>> test_host_map();

// An IPv4 loopback address (127/8) or a bracketed IPv6 loopback literal
// ("[::1]"): the targets a host map may name, and the hosts it lets through.
bool is_loopback_literal(const std::string& host);

}  // namespace platform
