// A helper server run as a child process for a test: its stdin is a pipe,
// the first output line is the loopback port it listens on, later
// lines are whatever it reports, and it ends when its stdin closes.
//
//   testsupport::ServerProcess server({"python3", script, ...});
//   server.port()                  // 0 when it did not start (a test failure says why)
//   server.next_line(5s)           // "" when nothing came in time
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "run_capture.h"

namespace testsupport {

class ServerProcess {
 public:
  explicit ServerProcess(std::vector<std::string> argv,
                         std::chrono::milliseconds port_timeout = std::chrono::seconds(20))
      : command_(command(argv)), child_({.argv = std::move(argv), .show_err = true}) {
    if (!child_.started()) {
      ADD_FAILURE() << "test server " << command_ << " could not start: " << child_.error();
      return;
    }
    auto line = child_.next_line(port_timeout);
    if (line && parse_port(*line)) return;
    bool ended = child_.finished();
    std::string why =
        !line ? (ended ? "ended its output"
                       : "printed nothing within " + std::to_string(port_timeout.count()) + " ms")
              : "printed \"" + line->substr(0, 80) + "\" instead of a port";
    std::string how = describe_status(child_.kill());
    ADD_FAILURE() << "test server " << command_ << " " << why << " (" << how << ")";
  }
  ~ServerProcess() { stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }

  // The next output line, or "" when none comes within `timeout`.
  std::string next_line(std::chrono::milliseconds timeout) {
    return child_.next_line(timeout).value_or("");
  }

  // Adds output lines to `into` until it holds `n` or `timeout` has passed.
  void read_lines(std::vector<std::string>& into, size_t n, std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (into.size() < n) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      auto line = child_.next_line(left);
      if (!line) break;
      into.push_back(std::move(*line));
    }
  }

  // Closes stdin, gives the child a moment to end, then kills it; always
  // reaps it. Returns its wait status, or -1 when there was no child.
  int stop() { return child_.stop(std::chrono::seconds(2)); }

 private:
  bool parse_port(const std::string& line) {
    if (line.empty() || line.size() > 5 ||
        line.find_first_not_of("0123456789") != std::string::npos)
      return false;
    int port = std::stoi(line);
    if (port < 1 || port > 65535) return false;
    port_ = port;
    return true;
  }

  // The program and its script, without the other arguments.
  static std::string command(const std::vector<std::string>& argv) {
    if (argv.empty()) return "(none)";
    if (argv.size() == 1) return argv[0];
    return argv[0] + " " + std::filesystem::path(argv[1]).filename().string();
  }

  std::string command_;
  Child child_;
  int port_ = 0;
};

}  // namespace testsupport
