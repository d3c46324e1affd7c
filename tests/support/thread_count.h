// The threads this process runs now, as the system lists them.
#pragma once

#include <cstddef>
#include <filesystem>

namespace testsupport {

inline std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

}  // namespace testsupport
