#include "platform/test_hooks.h"

#include <cstdlib>

namespace platform::test_hooks {

#if MORVANE_TEST_HOOKS

namespace {

constexpr const char* kNames[] = {"MORVANE_TEST_HOST_MAP", "MORVANE_TEST_CURL_LIBRARY"};

}  // namespace

bool compiled() {
  return true;
}

std::optional<std::string> host_map() {
  if (const char* v = std::getenv("MORVANE_TEST_HOST_MAP")) return std::string(v);
  return std::nullopt;
}

std::optional<std::string> curl_library() {
  const char* v = std::getenv("MORVANE_TEST_CURL_LIBRARY");
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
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
std::optional<std::string> curl_library() {
  return std::nullopt;
}
std::vector<std::string> active() {
  return {};
}

#endif

}  // namespace platform::test_hooks
