// The server of endless_body_server.js (endless, dripping, large and slow
// bodies over HTTP/1.1 and HTTP/2), and a watch of the test process's
// resident memory while a request runs.
//
//   testsupport::EndlessBodyServer server(ca);   // server.h1_port(), server.h2_port()
//   testsupport::ResidentGrowth rss;             // samples until destroyed
//   ... send ...
//   EXPECT_LT(rss.peak_growth_mib(), 32);
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "source_path.h"
#include "support/server_process.h"
#include "support/tls_test_server.h"

namespace testsupport {

class EndlessBodyServer {
 public:
  explicit EndlessBodyServer(const TestCa& ca)
      : server_({"node", (source_dir(__FILE__) / "endless_body_server.js").string(),
                 ca.key_file().string(), ca.cert_file().string()}) {
    const std::string line = server_.next_line(std::chrono::seconds(20));
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
      h2_port_ = std::stoi(line);
  }
  int h1_port() const { return server_.port(); }
  int h2_port() const { return h2_port_; }

 private:
  ServerProcess server_;
  int h2_port_ = 0;
};

// The resident set of this process in KiB, from /proc.
inline long resident_kib() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// The highest resident set seen, every few milliseconds, above the one at
// construction.
class ResidentGrowth {
 public:
  ResidentGrowth() : start_(resident_kib()), peak_(start_) {
    sampler_ = std::thread([this] {
      while (!stop_.load()) {
        const long now = resident_kib();
        long seen = peak_.load();
        while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~ResidentGrowth() {
    stop_ = true;
    sampler_.join();
  }
  ResidentGrowth(const ResidentGrowth&) = delete;
  ResidentGrowth& operator=(const ResidentGrowth&) = delete;
  double peak_growth_mib() const {
    return static_cast<double>(std::max(0L, std::max(peak_.load(), resident_kib()) - start_)) /
           1024.0;
  }

 private:
  long start_;
  std::atomic<long> peak_;
  std::atomic<bool> stop_{false};
  std::thread sampler_;
};

}  // namespace testsupport
