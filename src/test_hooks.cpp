/*
 * Answers questions about test settings from the process environment, or from the framework's own
 * hooks for the resource folder. The same set of functions exists twice around one preprocessor
 * switch: one half reads the variables, the other returns fixed empty answers, so callers need no
 * conditionals of their own. The command hook works by wrapping: it puts a small command table in
 * front of the real handler and passes on what the table does not answer.
 */
#include "test_hooks.h"

#include <cstdlib>
#include <string_view>

#include "framework/test_hooks.h"
#include "platform/test_hooks.h"

namespace vorn::test_hooks {

#if MORVANE_TEST_HOOKS
namespace {

// A variable that is set but empty counts as unset here. The pointer leads into the environment's
// own storage, so value() copies the text at once.
const char* set_value(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

std::optional<std::string> value(const char* name) {
  if (const char* v = set_value(name)) return std::string(v);
  return std::nullopt;
}

// Only active() walks this list, so a new variable read in this file has to be added here to be
// reported.
constexpr const char* kNames[] = {
    "MORVANE_TEST_UPDATER_PUBLIC_KEY", "MORVANE_TEST_PYPI_ENDPOINT",
    "MORVANE_TEST_TELEMETRY_ENDPOINT", "MORVANE_TEST_GUI",
    "MORVANE_TEST_COMMANDS",
};

void test_commands(const framework::InvokeHandler& real, framework::App& app,
                   framework::InvokeRequest req, framework::Responder r) {
  if (req.command == "test_echo") return r.resolve(req.args);
  if (req.command == "test_fail") return r.reject("test failure");
  if (req.command == "test_emit") {
    // A request without "event" emits "test-event", and one without "payload" emits JSON null.
    std::string event = req.args.value("event", "test-event");
    if (!event.starts_with("test-")) return r.reject("test events only");
    if (auto e = app.emit_to(req.window_label, event, req.args.value("payload", nlohmann::json()));
        !e)
      return r.reject(e.error());
    return r.resolve(nullptr);
  }
  if (req.command == "test_grant") {
    app.add_remote_access({req.args.value("host", ""), std::nullopt, {"main"}, true});
    return r.resolve(nullptr);
  }
  // The request is moved only here, after the last comparison that reads its command.
  real(app, std::move(req), std::move(r));
}

}  // namespace

bool compiled() {
  return true;
}

std::optional<std::string> updater_public_key() {
  return value("MORVANE_TEST_UPDATER_PUBLIC_KEY");
}

std::optional<std::string> package_index_endpoint() {
  auto base = value("MORVANE_TEST_PYPI_ENDPOINT");
  // Strips every trailing slash: "host/simple//" becomes "host/simple". A value of slashes alone
  // ends as an empty string that still counts as set.
  if (base)
    while (!base->empty() && base->back() == '/') base->pop_back();
  return base;
}

std::optional<std::string> telemetry_endpoint() {
  // Reads the environment directly, because value() would turn an empty setting into "not set".
  if (const char* v = std::getenv("MORVANE_TEST_TELEMETRY_ENDPOINT")) return std::string(v);
  return std::nullopt;
}

std::optional<std::filesystem::path> resource_dir() {
  return framework::test_hooks::resource_dir();
}

bool headless_window() {
  const char* v = set_value("MORVANE_TEST_GUI");
  return v != nullptr && std::string_view(v) == "headless";
}

framework::InvokeHandler with_test_commands(framework::InvokeHandler real) {
  // Decided once, when the handler is wrapped; a later change of the variable does not alter a
  // handler already built.
  if (set_value("MORVANE_TEST_COMMANDS") == nullptr) return real;
  return [real = std::move(real)](framework::App& app, framework::InvokeRequest req,
                                  framework::Responder r) {
    test_commands(real, app, std::move(req), std::move(r));
  };
}

std::vector<std::string> active() {
  // Lists the lowest layer first. The check below is for presence alone, so a variable set to
  // nothing is listed even where value() ignores it.
  std::vector<std::string> names = platform::test_hooks::active();
  for (auto& name : framework::test_hooks::active()) names.push_back(std::move(name));
  for (const char* name : kNames)
    if (std::getenv(name) != nullptr) names.emplace_back(name);
  return names;
}

#else

bool compiled() {
  return false;
}
std::optional<std::string> updater_public_key() {
  return std::nullopt;
}
std::optional<std::string> package_index_endpoint() {
  return std::nullopt;
}
std::optional<std::string> telemetry_endpoint() {
  return std::nullopt;
}
std::optional<std::filesystem::path> resource_dir() {
  return std::nullopt;
}
bool headless_window() {
  return false;
}
framework::InvokeHandler with_test_commands(framework::InvokeHandler real) {
  return real;
}
std::vector<std::string> active() {
  return {};
}

#endif

}  // namespace vorn::test_hooks
