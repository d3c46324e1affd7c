// How far this process's resident memory rose while a watch was alive, at
// its highest: memory freed again before the end still counts.
//
//   testsupport::ResidentGrowth growth;
//   ... send ...
//   EXPECT_LT(growth.bytes(), 32 << 20);
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace testsupport {

class ResidentGrowth {
 public:
  ResidentGrowth() : start_(resident("VmRSS:")) {
    // Starts the kernel's high-water mark afresh from the resident size now.
    std::ofstream("/proc/self/clear_refs") << "5";
  }
  std::int64_t bytes() const {
    return static_cast<std::int64_t>(resident("VmHWM:")) - static_cast<std::int64_t>(start_);
  }
  double peak_growth_mib() const {
    return static_cast<double>(std::max<std::int64_t>(0, bytes())) / (1024.0 * 1024.0);
  }

 private:
  static std::uint64_t resident(std::string_view field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with(field))
        return std::strtoull(line.c_str() + field.size(), nullptr, 10) << 10;
    return 0;
  }
  std::uint64_t start_;
};

// The test log's line for one hostile exchange: how it ended, after how
// long, and how far the resident memory rose meanwhile.
inline void print_measured(const char* mode, const std::string& text,
                           std::chrono::steady_clock::duration took, std::int64_t grew) {
  std::printf(
      "[ measured ] %s: \"%s\" after %lld ms, resident memory %+lld KiB\n", mode, text.c_str(),
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
      static_cast<long long>(grew) / 1024);
}

}  // namespace testsupport
