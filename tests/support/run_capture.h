// Starts programs for tests, with no shell between: an argument vector, an
// environment, a working folder, standard input, its output kept, and a
// bounded wait that kills a child which overruns it.
//
//   auto r = testsupport::run({.argv = {program, "--flag"},
//                              .env = testsupport::child_environment({{"HOME", home}}),
//                              .input = "read from its stdin"});
//   EXPECT_TRUE(r.exited(0)) << r.describe() << r.err;   // r.out: its stdout
//
// A child that runs beside the test, such as a server:
//
//   testsupport::Child server({.argv = {"python3", script}, .show_err = true});
//   auto line = server.next_line(std::chrono::seconds(5));   // none when nothing came in time
//   int status = server.stop();   // closes its stdin, waits a moment, then kills
//
// This test program's own code in a forked copy of its process:
//
//   auto other = testsupport::Child::fork([&] { return work() ? 0 : 1; });
//   std::optional<int> status = other.wait(std::chrono::seconds(20));   // none: still running
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "child_env.h"

namespace testsupport {

struct Command {
  std::vector<std::string> argv;                // argv[0] is looked up on PATH when it has no slash
  std::optional<std::vector<std::string>> env;  // "NAME=value" each; none: this process's own
  std::filesystem::path dir;                    // working folder; empty: this process's
  std::optional<std::string> input;             // all of its stdin; none: a pipe open until stop()
  bool show_err = false;      // its stderr goes to this process's instead of err()
  std::optional<int> out_fd;  // its stdout instead of what out() reads; -1: closed
  std::chrono::milliseconds timeout = std::chrono::seconds(60);  // for run()
  std::function<bool()> until;  // for run(): once it holds, the child is stopped
};

// "exit status 3", "killed", "signal 6"; -1 (no status) is "no child left".
inline std::string describe_status(int status) {
  if (status == -1) return "no child left";
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return WTERMSIG(status) == SIGKILL ? "killed" : "signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

// The exit status, or 128 and the signal's number for a child a signal ended.
inline int exit_code(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class Child {
 public:
  explicit Child(Command c) {
    if (c.argv.empty()) {
      error_ = "no program";
      return;
    }
    out_ = ::memfd_create("child-stdout", MFD_CLOEXEC);
    if (!c.show_err) err_ = ::memfd_create("child-stderr", MFD_CLOEXEC);
    int in[2] = {-1, -1};
    if (c.input) {
      in[0] = ::memfd_create("child-stdin", MFD_CLOEXEC);
      if (in[0] >= 0 && (!write_all(in[0], *c.input) || ::lseek(in[0], 0, SEEK_SET) != 0))
        close_fd(in[0]);
    } else if (::pipe2(in, O_CLOEXEC) != 0) {
      in[0] = -1;
    }
    if (out_ < 0 || (!c.show_err && err_ < 0) || in[0] < 0) {
      error_ = std::strerror(errno);
      close_fd(in[1]);
      return;
    }
    in_ = in[1];
    CStrings args(c.argv);
    std::optional<CStrings> envp;
    if (c.env) envp.emplace(*c.env);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    if (!c.out_fd)
      posix_spawn_file_actions_adddup2(&fa, out_, 1);
    else if (*c.out_fd < 0)
      posix_spawn_file_actions_addclose(&fa, 1);
    else
      posix_spawn_file_actions_adddup2(&fa, *c.out_fd, 1);
    if (!c.show_err) posix_spawn_file_actions_adddup2(&fa, err_, 2);
    if (!c.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, c.dir.c_str());
    int rc = ::posix_spawnp(&pid_, args.data()[0], &fa, nullptr, args.data(),
                            envp ? envp->data() : environ);
    posix_spawn_file_actions_destroy(&fa);
    close_fd(in[0]);
    if (rc != 0) {
      pid_ = -1;
      error_ = std::strerror(rc);
      close_fd(in_);
    }
  }

  // Runs `body` in a copy of this process, which ends with what it returns;
  // its output stays this process's.
  static Child fork(const std::function<int()>& body) {
    Child c;
    c.pid_ = ::fork();
    if (c.pid_ == 0) {
      int code = 125;
      try {
        code = body();
      } catch (...) {
      }
      ::_exit(code);
    }
    if (c.pid_ < 0) c.error_ = std::strerror(errno);
    return c;
  }

  Child(Child&& o) noexcept { *this = std::move(o); }
  Child& operator=(Child&& o) noexcept {
    if (this != &o) {
      kill();
      release();
      pid_ = std::exchange(o.pid_, -1);
      status_ = std::exchange(o.status_, std::nullopt);
      in_ = std::exchange(o.in_, -1);
      out_ = std::exchange(o.out_, -1);
      err_ = std::exchange(o.err_, -1);
      read_ = std::exchange(o.read_, 0);
      line_ = std::move(o.line_);
      error_ = std::move(o.error_);
    }
    return *this;
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    kill();
    release();
  }

  bool started() const { return pid_ > 0 || status_.has_value(); }
  // Why it did not start.
  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }

  // Its end of input, for a child that reads to it.
  void close_input() { close_fd(in_); }

  // All it has written so far.
  std::string out() const { return read_from(out_, 0); }
  std::string err() const { return read_from(err_, 0); }

  // Its next line of output, or none when none is complete within `timeout`
  // or it ended without one.
  std::optional<std::string> next_line(std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      bool ended = finished();  // before reading: what it wrote by its end is there
      std::string more = read_from(out_, read_);
      read_ += more.size();
      line_ += more;
      if (auto nl = line_.find('\n'); nl != std::string::npos) {
        std::string line = line_.substr(0, nl);
        line_.erase(0, nl + 1);
        return line;
      }
      if (ended || std::chrono::steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(kPoll);
    }
  }

  // Whether it has ended (and was reaped); false for one that never started.
  bool finished() {
    if (!status_ && pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    }
    return status_.has_value();
  }

  // Its wait status once it ends within `timeout`, or none: it is still
  // running then, or `give_up` held first, or it never started.
  std::optional<int> wait(std::chrono::milliseconds timeout,
                          const std::function<bool()>& give_up = nullptr) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (started() && !finished()) {
      if ((give_up && give_up()) || std::chrono::steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(kPoll);
    }
    return status_;
  }

  // Its exit code (see exit_code) once it ends within `timeout`; otherwise
  // it is killed, and there is none.
  std::optional<int> exit_within(std::chrono::milliseconds timeout) {
    if (auto status = wait(timeout)) return exit_code(*status);
    kill();
    return std::nullopt;
  }

  void signal(int sig) {
    if (pid_ > 0 && !status_) ::kill(pid_, sig);
  }

  // Closes its input, gives it `grace` to end, then kills it; returns its
  // wait status, or -1 when there was no child.
  int stop(std::chrono::milliseconds grace = std::chrono::seconds(2)) {
    close_input();
    wait(grace);
    return kill();
  }

  // Kills it now unless it has ended; returns its wait status, or -1 when
  // there was no child.
  int kill() {
    if (pid_ > 0 && !finished()) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      status_ = status;
    }
    return status_.value_or(-1);
  }

 private:
  static constexpr std::chrono::milliseconds kPoll{5};

  Child() = default;

  static void close_fd(int& fd) {
    if (fd >= 0) ::close(std::exchange(fd, -1));
  }
  void release() {
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
  }

  static bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::write(fd, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  static std::string read_from(int fd, size_t at) {
    std::string text;
    if (fd < 0) return text;
    char chunk[4096];
    for (ssize_t n; (n = ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(at))) > 0;) {
      text.append(chunk, static_cast<size_t>(n));
      at += static_cast<size_t>(n);
    }
    return text;
  }

  pid_t pid_ = -1;
  std::optional<int> status_;
  int in_ = -1, out_ = -1, err_ = -1;
  size_t read_ = 0;   // of its output, taken into line_
  std::string line_;  // read, not yet handed out as a line
  std::string error_;
};

struct Outcome {
  std::optional<int> status;  // wait status; none when it did not start
  bool timed_out = false;     // it ran past the timeout and was killed
  bool stopped = false;       // it was killed once `until` held
  std::string out, err;
  std::string error;  // why it did not start

  bool exited(int code) const {
    return status && !timed_out && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
  }
  std::string describe() const {
    if (!status) return "could not start: " + error;
    if (timed_out) return "did not end in time";
    if (stopped) return "stopped while still running";
    return describe_status(*status);
  }
};

// Runs `c` to its end, or until its timeout or `until`, when it is killed.
inline Outcome run(Command c) {
  auto timeout = c.timeout;
  auto until = std::move(c.until);
  Child child(std::move(c));
  Outcome r;
  if (!child.started()) {
    r.error = child.error();
    return r;
  }
  child.close_input();
  r.status = child.wait(timeout, until);
  if (!r.status) {
    r.stopped = until && until();
    r.timed_out = !r.stopped;
    r.status = child.kill();
  }
  r.out = child.out();
  r.err = child.err();
  return r;
}

// Runs a tool a test helper shells out to (no shell); throws, naming the tool
// and how it ended, when it does not exit 0, so that a missing or failing tool
// fails the test by name rather than through output it did not write.
inline Outcome run_tool(std::vector<std::string> argv) {
  std::string program = argv.empty() ? std::string() : argv[0];
  auto r = run({.argv = std::move(argv)});
  if (!r.exited(0))
    throw std::runtime_error(program + ": " + r.describe() + (r.err.empty() ? "" : ": " + r.err));
  return r;
}

// Its standard output, also left in `out`, when it exits with 0.
inline std::optional<std::string> run_capture(std::vector<std::string> argv,
                                              std::vector<std::string> env,
                                              const std::filesystem::path& out) {
  auto r = run({.argv = std::move(argv), .env = std::move(env), .show_err = true});
  std::ofstream(out, std::ios::binary) << r.out;
  if (!r.exited(0)) return std::nullopt;
  return r.out;
}

}  // namespace testsupport
