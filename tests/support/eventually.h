// A bounded wait for a condition another thread or process brings about:
// it ends as soon as the condition holds.
//
//   EXPECT_TRUE(testsupport::eventually([&] { return server.requests() == 1; }));
#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

// Whether `holds` came true within `bound` (a loaded two-core machine's
// worst case by default), polled every few milliseconds.
template <typename F>
bool eventually(F holds, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace testsupport
