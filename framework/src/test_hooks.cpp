/*
 * Lets environment variables override parts of the program when MORVANE_TEST_HOOKS is nonzero. In
 * that build the accessors read their variable anew on each call, and script_backend wraps the
 * real backend in one that is given scripted dialog answers and a state file. In the other build
 * the same functions exist but return nothing, and script_backend hands its argument straight
 * back, so callers need no conditional code.
 */
#include "framework/test_hooks.h"

#include <cstdlib>
#include <sstream>

namespace framework::test_hooks {

#if MORVANE_TEST_HOOKS

}  // namespace framework::test_hooks

#include "scripted_backend.h"

namespace framework::test_hooks {

namespace {

constexpr const char* kNames[] = {
    "MORVANE_TEST_GUI_MODULE",    "MORVANE_TEST_RESOURCE_DIR",    "MORVANE_TEST_DIALOG_ANSWERS",
    "MORVANE_TEST_STATE_FILE",    "MORVANE_TEST_WEBVIEW_VERSION", "MORVANE_TEST_AUTOMATION",
    "MORVANE_TEST_WEBVIEW_PROXY", "MORVANE_TEST_WEBVIEW_CERT",    "MORVANE_TEST_WEBVIEW_CERT_HOST",
};

// An empty variable counts as unset, so callers never receive an empty path or label.
std::optional<std::string> value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

}  // namespace

bool compiled() {
  return true;
}

std::optional<std::filesystem::path> gui_module() {
  return value("MORVANE_TEST_GUI_MODULE");
}

std::optional<std::filesystem::path> resource_dir() {
  return value("MORVANE_TEST_RESOURCE_DIR");
}

// Splits at commas without trimming: "yes,no" gives two answers, "yes,,no" gives three with an
// empty one in the middle, and a trailing comma adds nothing.
std::optional<std::vector<std::string>> dialog_answers() {
  auto text = value("MORVANE_TEST_DIALOG_ANSWERS");
  if (!text) return std::nullopt;
  std::vector<std::string> answers;
  std::stringstream ss(*text);
  std::string item;
  while (std::getline(ss, item, ',')) answers.push_back(item);
  return answers;
}

std::optional<std::filesystem::path> state_file() {
  return value("MORVANE_TEST_STATE_FILE");
}

std::optional<std::string> webview_version() {
  return value("MORVANE_TEST_WEBVIEW_VERSION");
}

std::optional<std::string> automation_window() {
  auto label = value("MORVANE_TEST_AUTOMATION");
  // The value "1" is shorthand for the window labelled main; other values are taken as the label
  // itself. An unset variable compares unequal and passes through as none.
  if (label == "1") return "main";
  return label;
}

std::optional<std::string> webview_proxy() {
  return value("MORVANE_TEST_WEBVIEW_PROXY");
}

std::optional<std::string> webview_cert_file() {
  return value("MORVANE_TEST_WEBVIEW_CERT");
}

std::optional<std::string> webview_cert_host() {
  return value("MORVANE_TEST_WEBVIEW_CERT_HOST");
}

// Takes ownership of the real backend. The answers are read once, here, so later changes to the
// variable do not reach this backend; an unset variable gives an empty script.
std::unique_ptr<Backend> script_backend(std::unique_ptr<Backend> real) {
  return std::make_unique<detail::ScriptedBackend>(
      std::move(real), dialog_answers().value_or(std::vector<std::string>{}), state_file());
}

// Tests only for presence, so a variable set to an empty string is listed too. A new hook has to
// be added to kNames to show up here.
std::vector<std::string> active() {
  std::vector<std::string> names;
  for (const char* name : kNames)
    if (std::getenv(name) != nullptr) names.emplace_back(name);
  return names;
}

#else

bool compiled() {
  return false;
}
std::optional<std::filesystem::path> gui_module() {
  return std::nullopt;
}
std::optional<std::filesystem::path> resource_dir() {
  return std::nullopt;
}
std::optional<std::vector<std::string>> dialog_answers() {
  return std::nullopt;
}
std::optional<std::filesystem::path> state_file() {
  return std::nullopt;
}
std::optional<std::string> webview_version() {
  return std::nullopt;
}
std::optional<std::string> automation_window() {
  return std::nullopt;
}
std::optional<std::string> webview_proxy() {
  return std::nullopt;
}
std::optional<std::string> webview_cert_file() {
  return std::nullopt;
}
std::optional<std::string> webview_cert_host() {
  return std::nullopt;
}
std::unique_ptr<Backend> script_backend(std::unique_ptr<Backend> real) {
  return real;
}
std::vector<std::string> active() {
  return {};
}

#endif

}  // namespace framework::test_hooks
