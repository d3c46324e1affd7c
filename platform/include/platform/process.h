// Starting a program that runs on its own, never through a shell.
//
//   auto pid = platform::spawn_detached("/opt/tool/bin/tool", {"bundle", "gui-submit"});
//   if (!pid) log(pid.error().message());   // e.g. "No such file or directory"
//
//   platform::spawn_detached(program, args, {.working_dir = "/home/u/jobs"});
//
// The child gets the program path as argv[0], then `args` one by one. It
// inherits the environment and the standard streams; every other descriptor
// of this process is closed in the child, so it never keeps our sockets or
// files open after we exit. Nobody waits for it, but it is reaped when it
// ends, so it never lingers as a zombie.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace platform {

struct SpawnOptions {
  // none: the child starts in this process's working folder.
  std::optional<std::filesystem::path> working_dir;
};

// The child's process id, or why it could not be started (a program that
// cannot be executed is reported here, not by the child).
std::expected<pid_t, std::error_code> spawn_detached(const std::filesystem::path& program,
                                                     const std::vector<std::string>& args,
                                                     const SpawnOptions& options = {});

}  // namespace platform
