/*
 * Starts child processes through one posix_spawn wrapper and offers two ways to use it. The
 * detached way returns the pid at once and leaves the waiting to a background thread. The
 * capturing way gives the child two pipes, reads both to their end and only then collects the exit
 * code. Failures to start come back as error codes, while a child that ran and failed shows in its
 * code.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace platform {
namespace {

std::error_code errno_code() {
  return {errno, std::generic_category()};
}

// Closes the descriptors it holds when it leaves scope.
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() = default;
  // A copy would close the same descriptors a second time.
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    close_end(0);
    close_end(1);
  }
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    // Marks the end as closed, so the destructor cannot close a number that has since been reused.
    fd[i] = -1;
  }
};

// The one place a child starts. `out` and `err`, when given, become its
// standard output and error.
std::expected<pid_t, std::error_code> start(const std::string& program,
                                            const std::vector<std::string>& args,
                                            const SpawnOptions& options, int out, int err) {
  std::vector<char*> argv;
  // Two extra slots: the program name in front and the closing null. The pointers borrow from the
  // arguments, which outlive the call.
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0)
    return std::unexpected(std::error_code(rc, std::generic_category()));
  int rc = 0;
  if (out >= 0) rc = posix_spawn_file_actions_adddup2(&actions, out, 1);
  if (rc == 0 && err >= 0) rc = posix_spawn_file_actions_adddup2(&actions, err, 2);
  // Must follow the dup2 steps: it closes the pipe ends they copy from, along with everything else
  // the child would inherit.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::string dir;
  // The change of folder happens before the exec, so a relative program path with a slash is
  // resolved from the new folder.
  if (rc == 0 && options.working_dir) {
    dir = options.working_dir->string();
    rc = posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  }
  pid_t pid = -1;
  // glibc reports a failed exec as posix_spawn's own result.
  if (rc == 0) rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::generic_category()));
  return pid;
}

// Gives the exit status, or -1 when a signal ended the child or the wait failed.
int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads both pipes until the child has closed them; a full pipe never
// stalls the child while we wait on the other.
void drain(int out_fd, int err_fd, ProcessOutput& out) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out.stdout_text, &out.stderr_text};
  int open_fds = 2;
  char buf[4096];
  while (open_fds > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, a bare hang-up too: the read then returns 0 and retires the
      // pipe. poll skips negative descriptors.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
}

}  // namespace

std::expected<pid_t, std::error_code> spawn_detached(const std::string& program,
                                                     const std::vector<std::string>& args,
                                                     const SpawnOptions& options) {
  auto pid = start(program, args, options, -1, -1);
  if (!pid) return pid;
  // Someone has to wait for the child, or it would stay a zombie after it exits.
  std::thread([pid = *pid] { (void)wait_for(pid); }).detach();
  return pid;
}

std::expected<ProcessOutput, std::error_code> run_and_capture(const std::string& program,
                                                              const std::vector<std::string>& args,
                                                              const SpawnOptions& options) {
  Pipe out, err;
  if (::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0)
    return std::unexpected(errno_code());
  auto pid = start(program, args, options, out.fd[1], err.fd[1]);
  if (!pid) return std::unexpected(pid.error());
  // Our copies of the write ends go, so the reads end when the child's do.
  out.close_end(1);
  err.close_end(1);
  ProcessOutput result;
  // Drain before waiting: a child blocked on a full pipe would never exit. A grandchild that keeps
  // the write ends open prolongs this too.
  drain(out.fd[0], err.fd[0], result);
  result.code = wait_for(*pid);
  return result;
}

}  // namespace platform
