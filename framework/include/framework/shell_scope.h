// The shell allow-list and the open facility's pattern: the only programs a
// page may start, and the only texts it may hand to the system.
//
//   auto argv = framework::check_shell_request(ctx.shell_allow_list, "submit-job-bundle",
//                                              {"bundle", "gui-submit", "--browse"}, resource_dir);
//   if (!argv) refuse(argv.error());
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/context.h"

namespace framework {

// The program and its argument vector when `args` fits the entry `name`:
// as many arguments as it lists, fixed ones equal, values matching their
// validator as a whole. "$RESOURCE/" in the program names `resource_dir`.
std::expected<std::vector<std::string>, std::string> check_shell_request(
    const std::vector<ShellCommand>& allow_list, const std::string& name,
    const std::vector<std::string>& args, const std::filesystem::path& resource_dir);

bool open_target_allowed(const std::string& pattern, const std::string& target);

// The program's resource folder: `resources` beside the executable, or in a
// test build MORVANE_TEST_RESOURCE_DIR when a test sets it.
std::filesystem::path resource_dir();

}  // namespace framework
