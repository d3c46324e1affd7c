// The variables through which tests reach the bottom layer: a host map that
// keeps every request on loopback, and another libcurl to load. They are
// compiled in only when the build is configured with MORVANE_TEST_HOOKS (the
// test builds); in any other build no variable is read and every answer is
// "not set", whatever the environment holds.
//
//   if (auto map = platform::test_hooks::host_map()) use_only(*map);
//
// Each call reads its variable as it is then, so a test may change it
// between cases.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform::test_hooks {

// Whether this build has the hooks at all.
bool compiled();

// MORVANE_TEST_HOST_MAP, even empty: "host=127.0.0.1:port,...".
std::optional<std::string> host_map();
// MORVANE_TEST_CURL_LIBRARY: the file loaded in place of libcurl.
std::optional<std::string> curl_library();

// The names of this layer's hook variables that are set now.
std::vector<std::string> active();

}  // namespace platform::test_hooks
