// The HTTPS file server of fake_files.py, run for one test on 127.0.0.1.
//
//   testsupport::TestCa ca(dir.path(), {"files.test"});
//   testsupport::FakeFiles server(ca, dir / "routes.json", {{"/a.txt", {{"body", "hi"}}}});
//   // MORVANE_TEST_HOST_MAP="files.test=127.0.0.1:<server.port()>", SSL_CERT_FILE=ca.ca_file()
//   server.requests(1, 5s)   // "GET /a.txt"
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "support/tls_test_server.h"

namespace testsupport {

class FakeFiles {
 public:
  FakeFiles(const TestCa& ca, const std::filesystem::path& routes_file, const nlohmann::json& routes) {
    write_file(routes_file, routes.dump());
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    std::string script = (std::filesystem::path(__FILE__).parent_path() / "fake_files.py").string();
    std::vector<std::string> argv = {"python3", script, ca.cert_file().string(), ca.key_file().string(),
                                     routes_file.string()};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (posix_spawnp(&pid_, "python3", &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (pid_ > 0) port_ = std::atoi(next_line(std::chrono::seconds(20)).c_str());
  }
  ~FakeFiles() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) != pid_; ++i) usleep(20000);
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, WNOHANG);
    }
    if (stdout_ >= 0) ::close(stdout_);
  }
  FakeFiles(const FakeFiles&) = delete;
  FakeFiles& operator=(const FakeFiles&) = delete;

  int port() const { return port_; }

  // The first `n` request lines; fewer when time runs out.
  std::vector<std::string> requests(size_t n, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (seen_.size() < n) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      auto line = next_line(left);
      if (line.empty()) break;
      seen_.push_back(line);
    }
    return seen_;
  }

 private:
  std::string next_line(std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (size_t nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[4096];
      ssize_t n = ::read(stdout_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
  int port_ = 0;
  std::string buf_;
  std::vector<std::string> seen_;
};

}  // namespace testsupport
