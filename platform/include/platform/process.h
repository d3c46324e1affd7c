// Starting programs, never through a shell: on their own, or waited for
// with their output collected.
//
//   auto pid = platform::spawn_detached("/opt/tool/bin/tool", {"bundle", "gui-submit"});
//   if (!pid) log(pid.error().message());   // e.g. "No such file or directory"
//
//   platform::spawn_detached(program, args, {.working_dir = "/home/u/jobs"});
//
//   auto out = platform::run_and_capture("tool", {"--version"});
//   if (out && out->code == 0) use(out->stdout_text);
//
// A program named without a slash is looked up on PATH; one with a slash is
// taken as it stands. The child gets the program as argv[0], then `args` one
// by one, and inherits the environment. Every descriptor of this process
// above 2 is closed in the child, so it never keeps our sockets or files
// open after we exit. A program that cannot be executed is reported by the
// call, not by the child. Every child is reaped, so none lingers as a zombie.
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

// The child keeps our standard streams. Nobody waits for it; a thread of
// our own reaps it when it ends.
std::expected<pid_t, std::error_code> spawn_detached(const std::string& program,
                                                     const std::vector<std::string>& args,
                                                     const SpawnOptions& options = {});

struct ProcessOutput {
  int code = -1;  // the exit status; -1 when a signal ended the child
  std::string stdout_text;
  std::string stderr_text;
};

// Runs the child to its end (blocking the caller) with its standard output
// and error collected; its standard input is ours.
std::expected<ProcessOutput, std::error_code> run_and_capture(const std::string& program,
                                                              const std::vector<std::string>& args,
                                                              const SpawnOptions& options = {});

}  // namespace platform
