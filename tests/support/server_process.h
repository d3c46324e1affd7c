// A helper server run as a child process for a test: stdin and stdout are
// pipes, the first output line is the loopback port it listens on, later
// lines are whatever it reports, and it ends when its stdin closes.
//
//   testsupport::ServerProcess server({"python3", script, ...});
//   server.port()                  // 0 when it did not start (a test failure says why)
//   server.next_line(5s)           // "" when nothing came in time
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace testsupport {

class ServerProcess {
 public:
  explicit ServerProcess(std::vector<std::string> argv,
                         std::chrono::milliseconds port_timeout = std::chrono::seconds(20))
      : argv_(std::move(argv)) {
    if (!spawn()) return;
    auto line = read_line(port_timeout);
    if (line && parse_port(*line)) return;
    std::string why =
        !line ? (closed_ ? "ended its output"
                         : "printed nothing within " + std::to_string(port_timeout.count()) + " ms")
              : "printed \"" + line->substr(0, 80) + "\" instead of a port";
    // One that ended its output is likely exiting: wait a little to report its status.
    std::string how =
        describe(end(closed_ ? std::chrono::seconds(1) : std::chrono::milliseconds(0)));
    ADD_FAILURE() << "test server " << command() << " " << why << " (" << how << ")";
  }
  ~ServerProcess() { stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }

  // The next output line, or "" when none comes within `timeout`.
  std::string next_line(std::chrono::milliseconds timeout) {
    return read_line(timeout).value_or("");
  }

  // Adds output lines to `into` until it holds `n` or `timeout` has passed.
  void read_lines(std::vector<std::string>& into, size_t n, std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (into.size() < n) {
      auto line = read_line(left_until(until));
      if (!line) break;
      into.push_back(std::move(*line));
    }
  }

  // Closes stdin, gives the child a moment to end, then kills it; always
  // reaps it. Returns its wait status, or -1 when there was no child.
  int stop() { return end(std::chrono::seconds(2)); }

 private:
  int end(std::chrono::milliseconds grace) {
    if (stdin_ >= 0) ::close(std::exchange(stdin_, -1));
    int status = -1;
    if (pid_ > 0) {
      auto until = std::chrono::steady_clock::now() + grace;
      bool reaped = false;
      while (!(reaped = waitpid(pid_, &status, WNOHANG) == pid_) &&
             std::chrono::steady_clock::now() < until)
        usleep(20000);
      if (!reaped) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
      }
      pid_ = -1;
    }
    if (stdout_ >= 0) ::close(std::exchange(stdout_, -1));
    return status;
  }

  bool spawn() {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return fail_to_start(errno);
    if (pipe2(out, O_CLOEXEC) != 0) {
      int e = errno;
      ::close(in[0]);
      ::close(in[1]);
      return fail_to_start(e);
    }
    std::vector<char*> args;
    for (auto& a : argv_) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    int rc = posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (rc == 0) return true;
    pid_ = -1;
    end(std::chrono::milliseconds(0));
    return fail_to_start(rc);
  }

  bool fail_to_start(int error) {
    ADD_FAILURE() << "test server " << command() << " could not start: " << std::strerror(error);
    return false;
  }

  bool parse_port(const std::string& line) {
    if (line.empty() || line.size() > 5 ||
        line.find_first_not_of("0123456789") != std::string::npos)
      return false;
    int port = std::stoi(line);
    if (port < 1 || port > 65535) return false;
    port_ = port;
    return true;
  }

  std::optional<std::string> read_line(std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (size_t nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      if (stdout_ < 0 || closed_) return std::nullopt;
      auto left = left_until(until);
      if (left.count() <= 0) return std::nullopt;
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t n = ::read(stdout_, chunk, sizeof chunk);
      if (n <= 0) {
        closed_ = true;
        return std::nullopt;
      }
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

  static std::chrono::milliseconds left_until(std::chrono::steady_clock::time_point end) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(end -
                                                                 std::chrono::steady_clock::now());
  }

  // The program and its script, without the other arguments.
  std::string command() const {
    if (argv_.empty()) return "(none)";
    if (argv_.size() == 1) return argv_[0];
    return argv_[0] + " " + std::filesystem::path(argv_[1]).filename().string();
  }

  static std::string describe(int status) {
    if (status == -1) return "no child left";
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
      return WTERMSIG(status) == SIGKILL ? "killed" : "signal " + std::to_string(WTERMSIG(status));
    return "wait status " + std::to_string(status);
  }

  std::vector<std::string> argv_;
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
  int port_ = 0;
  bool closed_ = false;
  std::string buf_;
};

}  // namespace testsupport
