// Runs a program with an argument vector and an environment (no shell),
// its standard output to a file, and hands back that output.
//
//   auto env = testsupport::child_environment({{"NAME", "value"}});
//   auto out = testsupport::run_capture({program, "arg"}, env, dir / "out.txt");
//   if (!out) ...;   // it could not start or did not exit with 0
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_env.h"

namespace testsupport {

// argv[0] is looked up on PATH when it has no slash.
inline std::optional<std::string> run_capture(std::vector<std::string> argv,
                                              std::vector<std::string> env,
                                              const std::filesystem::path& out) {
  CStrings envp(env);
  CStrings args(argv);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return std::nullopt;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  std::ifstream in(out);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace testsupport
