// The threads this process runs now, as the system lists them.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <thread>

namespace testsupport {

inline std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

// The count once no thread has come or gone for 50 ms (at most 5 s on): a
// thread joined a moment ago may still be listed.
inline std::size_t settled_thread_count() {
  using namespace std::chrono_literals;
  const auto end = std::chrono::steady_clock::now() + 5s;
  std::size_t n = thread_count();
  for (auto still_since = std::chrono::steady_clock::now();
       std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(5ms);
    const std::size_t now = thread_count();
    if (now != n) {
      n = now;
      still_since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - still_since >= 50ms) {
      break;
    }
  }
  return n;
}

}  // namespace testsupport
