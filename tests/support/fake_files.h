// The HTTPS file server of fake_files.py, run for one test on 127.0.0.1.
//
//   testsupport::TestCa ca(dir.path(), {"files.test"});
//   testsupport::FakeFiles server(ca, dir / "routes.json", {{"/a.txt", {{"body", "hi"}}}});
//   // MORVANE_TEST_HOST_MAP="files.test=127.0.0.1:<server.port()>", SSL_CERT_FILE=ca.ca_file()
//   server.requests(1, 5s)   // "GET /a.txt"
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/server_process.h"
#include "support/temp_dir.h"
#include "support/tls_test_server.h"
#include "source_path.h"

namespace testsupport {

class FakeFiles {
 public:
  FakeFiles(const TestCa& ca, const std::filesystem::path& routes_file,
            const nlohmann::json& routes)
      : server_(command(ca, routes_file, routes)) {}

  int port() const { return server_.port(); }

  // The first `n` request lines; fewer when time runs out.
  std::vector<std::string> requests(size_t n, std::chrono::milliseconds timeout) {
    server_.read_lines(seen_, n, timeout);
    return seen_;
  }

 private:
  // Writes the routes the server reads at start.
  static std::vector<std::string> command(const TestCa& ca,
                                          const std::filesystem::path& routes_file,
                                          const nlohmann::json& routes) {
    write_file(routes_file, routes.dump());
    std::string script = (testsupport::source_dir(__FILE__) / "fake_files.py").string();
    return {"python3", script, ca.cert_file().string(), ca.key_file().string(),
            routes_file.string()};
  }

  ServerProcess server_;
  std::vector<std::string> seen_;
};

}  // namespace testsupport
