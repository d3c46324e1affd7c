/*
 * Spawns a shell with a pipe for each output stream, then waits side by side for both pipes to end
 * and for the process to exit. Once all three waits are over, the child is reaped and its status
 * becomes the result. A ChildGuard covers the time from spawn to reaping, and the `exceeded` flag
 * links the readers with the final choice of result.
 */
#include "shell_child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ozm_tolvek_async/run_on.h"

extern char** environ;

namespace ozm_config::detail {

namespace asio = boost::asio;
using Descriptor = asio::posix::stream_descriptor;

namespace {

// Call it straight after the failing call, before anything else can change errno.
std::error_code last_error() {
  return {errno, std::system_category()};
}

// Sole owner of a descriptor, with -1 for none. Moving or releasing leaves -1 behind, so no
// descriptor is closed twice.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int release() { return std::exchange(fd, -1); }
};

// Until the exit is collected, leaving the frame kills the child's whole
// group and reaps the child, so no helper outlives an abandoned load.
struct ChildGuard {
  pid_t pid = 0;
  bool reaped = false;
  ChildGuard() = default;
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  // A negative pid addresses a process group; this works because spawn_shell makes the child the
  // leader of a group numbered like its pid.
  void kill_group() const { ::kill(-pid, SIGKILL); }
  ~ChildGuard() {
    // With pid 0 the kill would reach our own group, so an unset guard must do nothing.
    if (pid <= 0 || reaped) return;
    kill_group();
    int status = 0;
    // SIGKILL cannot be caught: the wait is short.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
};

struct Spawned {
  pid_t pid;
  Fd out, err;
};

std::expected<Spawned, std::error_code> spawn_shell(const std::string& command) {
  std::array<int, 2> out{-1, -1}, err{-1, -1};
  if (::pipe2(out.data(), O_CLOEXEC) != 0) return std::unexpected(last_error());
  // Wrapped at once, so a failure of the second pipe closes the first pair.
  Fd out_r(out[0]), out_w(out[1]);
  if (::pipe2(err.data(), O_CLOEXEC) != 0) return std::unexpected(last_error());
  Fd err_r(err[0]), err_w(err[1]);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // The copies on 1 and 2 lose close-on-exec, which the originals keep. Both must be made before
  // the closefrom action, which would otherwise close their sources.
  int rc = posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
  // Descriptors that others opened without close-on-exec stay ours too.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // A group of its own, so one signal reaches every process it starts; and
  // the signal state of a fresh program, whatever this process ignores.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (rc == 0)
    rc = posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
  pid_t pid = 0;
  if (rc == 0) {
    std::string sh = "sh", dash_c = "-c";
    std::string cmd = command;
    char* argv[] = {sh.data(), dash_c.data(), cmd.data(), nullptr};
    rc = ::posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The posix_spawn family returns its error code and does not report through errno, hence `rc`
  // here and not last_error().
  if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));
  // The write ends close on return. If this process kept them, the readers would never see end of
  // file.
  return Spawned{pid, std::move(out_r), std::move(err_r)};
}

// Reads to the end of the stream. Past `cap` the group is killed and the
// other stream's read is cancelled: nothing more of this child is wanted.
asio::awaitable<boost::system::error_code> read_capped(Descriptor& d, std::string& into,
                                                       std::size_t cap, Descriptor& other,
                                                       const ChildGuard& guard, bool& exceeded) {
  std::array<char, 16384> buf;
  for (;;) {
    auto [ec, n] =
        co_await d.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    // Bytes are stored before the error is looked at, so data that arrives with one is not lost.
    if (n > 0) {
      // With a cap of 100 and 90 bytes held, a chunk of 20 is dropped whole; reaching exactly 100
      // is allowed.
      if (into.size() + n > cap) {
        exceeded = true;
        guard.kill_group();
        // The other read ends as aborted, and because `exceeded` is already set it reports success
        // instead of a cancellation.
        other.cancel();
        co_return boost::system::error_code{};
      }
      into.append(buf.data(), n);
    }
    if (ec == asio::error::eof) co_return boost::system::error_code{};
    if (ec) co_return exceeded ? boost::system::error_code{} : ec;
  }
}

// A pidfd turns readable when the process ends. The status is not collected here; that is left to
// waitpid.
asio::awaitable<boost::system::error_code> wait_exit(Descriptor& pidfd) {
  auto [ec] = co_await pidfd.async_wait(Descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
  co_return ec;
}

}  // namespace

ozm_tolvek_async::Future<std::expected<ChildRun, ChildFailure>> run_shell_child(std::string command,
                                                                                std::size_t cap) {
  using Result = std::expected<ChildRun, ChildFailure>;
  auto spawned = spawn_shell(command);
  if (!spawned)
    co_return std::unexpected(ChildFailure{ChildFailure::Kind::System, spawned.error()});
  // In place before the pidfd is opened, so a failure there still kills and reaps the child.
  ChildGuard guard;
  guard.pid = spawned->pid;

  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, guard.pid, 0));
  if (pidfd < 0) co_return std::unexpected(ChildFailure{ChildFailure::Kind::System, last_error()});
  auto ex = co_await asio::this_coro::executor;
  Descriptor out(ex, spawned->out.release()), err(ex, spawned->err.release()), exit(ex, pidfd);

  ChildRun run;
  run.pid = guard.pid;
  bool exceeded = false;
  using namespace asio::experimental::awaitable_operators;
  // The three share `exceeded` and cancel each other's reads: one strand.
  auto all = ozm_tolvek_async::on_own_strand(read_capped(out, run.out, cap, err, guard, exceeded) &&
                                             read_capped(err, run.err, cap, out, guard, exceeded) &&
                                             wait_exit(exit));
  // Both streams must reach their end as well, so a background process that keeps a pipe open
  // holds this up after the shell itself has exited.
  auto [out_ec, err_ec, exit_ec] = co_await std::move(all);
  for (const auto& ec : {out_ec, err_ec, exit_ec}) {
    if (ec == asio::error::operation_aborted)
      co_return Result(std::unexpected(ChildFailure{ChildFailure::Kind::Cancelled, {}}));
    if (ec) co_return Result(std::unexpected(ChildFailure{ChildFailure::Kind::System, ec}));
  }
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(guard.pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (got < 0)
    co_return Result(std::unexpected(ChildFailure{ChildFailure::Kind::System, last_error()}));
  // Set as soon as the child is reaped: from then on the pid may be reused, and the guard must not
  // signal it.
  guard.reaped = true;
  // Tested before the status, which may only show our own SIGKILL.
  if (exceeded)
    co_return Result(std::unexpected(ChildFailure{ChildFailure::Kind::OutputExceeded, {}}));
  if (WIFSIGNALED(status))
    run.exit = {true, WTERMSIG(status)};
  else
    run.exit = {false, WEXITSTATUS(status)};
  co_return Result(std::move(run));
}

}  // namespace ozm_config::detail
