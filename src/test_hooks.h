// The variables through which tests reach the real program: fake servers for
// the package index and telemetry, a resource folder, an updater key of their
// own, the headless window and a small command table. They are compiled in
// only when the build is configured with MORVANE_TEST_HOOKS (the test
// builds); in any other build no variable is read and every answer is "not
// set", whatever the environment holds.
//
//   if (auto key = vorn::test_hooks::updater_public_key()) return *key;
//   builder.invoke_handler(vorn::test_hooks::with_test_commands(commands::invoke_handler));
//
// Each call reads its variable as it is then, so a test may change it
// between cases; start-up logs once which hooks are set.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"

namespace vorn::test_hooks {

// Whether this build has the hooks at all.
bool compiled();

// MORVANE_TEST_UPDATER_PUBLIC_KEY: the minisign key update archives are
// checked against in place of the built-in one.
std::optional<std::string> updater_public_key();
// MORVANE_TEST_PYPI_ENDPOINT: the package index's base address, without a
// trailing slash.
std::optional<std::string> package_index_endpoint();
// MORVANE_TEST_TELEMETRY_ENDPOINT, even empty: where telemetry is posted.
std::optional<std::string> telemetry_endpoint();
// MORVANE_TEST_RESOURCE_DIR: the program's resource folder (the framework's
// hook).
std::optional<std::filesystem::path> resource_dir();
// MORVANE_TEST_GUI=headless: the window runs on the headless backend.
bool headless_window();

// Under MORVANE_TEST_COMMANDS, a handler that answers "test_echo",
// "test_fail", "test_emit" (events named "test-..." only) and "test_grant"
// and hands every other command to `real`; otherwise `real` itself.
framework::InvokeHandler with_test_commands(framework::InvokeHandler real);

// The names of the hook variables that are set now, this layer's and those of
// the framework and platform below it (framework/test_hooks.h,
// platform/test_hooks.h), for the start-up log.
std::vector<std::string> active();

}  // namespace vorn::test_hooks
