// The variables through which tests reach the framework: another window
// module, a resource folder, scripted dialog answers and a state file the
// program writes what it shows to, the webview's reported version, driving
// it by automation, and a proxy and certificate for its pages. They are
// compiled in only when the build is configured with MORVANE_TEST_HOOKS (the
// test builds); in any other build no variable is read and every answer is
// "not set", whatever the environment holds.
//
//   if (auto dir = framework::test_hooks::resource_dir()) return *dir;
//
// Each call reads its variable as it is then, so a test may change it
// between cases. An empty value counts as not set.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/backend.h"

namespace framework::test_hooks {

// Whether this build has the hooks at all.
bool compiled();

// MORVANE_TEST_GUI_MODULE: the window module loaded in place of the one
// beside the executable.
std::optional<std::filesystem::path> gui_module();
// MORVANE_TEST_RESOURCE_DIR: the program's resource folder.
std::optional<std::filesystem::path> resource_dir();
// MORVANE_TEST_DIALOG_ANSWERS: "yes,no,ok", one answer per dialog in turn.
std::optional<std::vector<std::string>> dialog_answers();
// MORVANE_TEST_STATE_FILE: where the program writes what it shows.
std::optional<std::filesystem::path> state_file();
// MORVANE_TEST_WEBVIEW_VERSION: the engine version reported instead.
std::optional<std::string> webview_version();
// MORVANE_TEST_AUTOMATION=<label> (or 1 for "main"): the window that
// WebKitWebDriver may drive.
std::optional<std::string> automation_window();
// MORVANE_TEST_WEBVIEW_PROXY: the proxy the pages load through.
std::optional<std::string> webview_proxy();
// MORVANE_TEST_WEBVIEW_CERT and MORVANE_TEST_WEBVIEW_CERT_HOST: a
// certificate the pages trust for that one host.
std::optional<std::string> webview_cert_file();
std::optional<std::string> webview_cert_host();

// `real` behind the backend that keeps each dialog and notification shown,
// answers dialogs from dialog_answers() and writes the app's state to
// state_file() (framework/src/scripted_backend.h); without the hooks, `real`
// itself.
std::unique_ptr<Backend> script_backend(std::unique_ptr<Backend> real);

// The names of this layer's hook variables that are set now.
std::vector<std::string> active();

}  // namespace framework::test_hooks
