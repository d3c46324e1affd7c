// The server of endless_body_server.js (endless, dripping, large and slow
// bodies over HTTP/1.1 and HTTP/2), and a watch of the test process's
// resident memory while a request runs.
//
//   testsupport::EndlessBodyServer server(ca);   // server.h1_port(), server.h2_port()
//   testsupport::ResidentGrowth rss;             // support/resident_growth.h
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
#include "resident_growth.h"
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

}  // namespace testsupport
