// A profile name no other test, in this process or another, uses at the same
// time: the prefix, the process id and a count.
//
//   std::string name = testsupport::unique_profile("lp");   // "lp4711-0", then "lp4711-1"
//
// Profile names pick the per-profile channel and files, so tests that run at
// once must not share one.
#pragma once

#include <unistd.h>

#include <atomic>
#include <string>
#include <string_view>

namespace testsupport {

inline std::string unique_profile(std::string_view prefix) {
  static std::atomic<int> n{0};
  return std::string(prefix) + std::to_string(::getpid()) + "-" + std::to_string(n++);
}

}  // namespace testsupport
