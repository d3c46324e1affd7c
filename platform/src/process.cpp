#include "platform/process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace platform {

std::expected<pid_t, std::error_code> spawn_detached(const std::filesystem::path& program,
                                                     const std::vector<std::string>& args,
                                                     const SpawnOptions& options) {
  std::string path = program.string();
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(path.data());
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0)
    return std::unexpected(std::error_code(rc, std::generic_category()));
  int rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::string dir;
  if (rc == 0 && options.working_dir) {
    dir = options.working_dir->string();
    rc = posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  }
  pid_t pid = -1;
  // glibc reports a failed exec as posix_spawn's own result.
  if (rc == 0) rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::generic_category()));

  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return pid;
}

}  // namespace platform
