// The test hooks as each build has them: compiled in, every hook follows its
// variable; left out (a release configuration), none does, whatever is set.
// The same cases run in both builds; HOOKS_EXPECTED says which one this is.
#include "test_hooks.h"

#include <functional>

#include "framework/headless.h"
#include "framework/shell_scope.h"
#include "framework/test_hooks.h"
#include "platform/test_hooks.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

using testsupport::ScopedEnv;
namespace hooks = vorn::test_hooks;
namespace framework_hooks = framework::test_hooks;
namespace platform_hooks = platform::test_hooks;

constexpr bool kExpected = HOOKS_EXPECTED;

// A handler type of its own, so the one handed back can be told apart.
struct RealHandler {
  void operator()(framework::App&, framework::InvokeRequest, framework::Responder) const {}
};

struct Case {
  const char* variable;
  const char* value;
  std::function<std::optional<std::string>()> read;
  std::optional<std::string> when_compiled;
};

std::vector<Case> cases() {
  auto text = [](auto f) { return [f]() -> std::optional<std::string> { return f(); }; };
  auto path = []() -> std::optional<std::string> {
    auto p = hooks::resource_dir();
    return p ? std::optional<std::string>(p->string()) : std::nullopt;
  };
  auto headless = []() -> std::optional<std::string> {
    return hooks::headless_window() ? std::optional<std::string>("headless") : std::nullopt;
  };
  auto file = [](auto f) {
    return [f]() -> std::optional<std::string> {
      auto p = f();
      return p ? std::optional<std::string>(p->string()) : std::nullopt;
    };
  };
  auto answers = []() -> std::optional<std::string> {
    auto list = framework_hooks::dialog_answers();
    if (!list) return std::nullopt;
    std::string joined;
    for (auto& a : *list) joined += "[" + a + "]";
    return joined;
  };
  // What the program itself does with the variable, beyond the hook.
  auto mapped_hosts = []() -> std::optional<std::string> {
    auto map = platform::test_host_map();
    if (!map) return std::nullopt;
    std::string joined;
    for (auto& [host, target] : *map) joined += host + "=" + target + ";";
    return joined;
  };
  auto framework_resources = []() -> std::optional<std::string> {
    auto dir = framework::resource_dir();
    return dir == "/tmp/resources" ? std::optional<std::string>(dir.string()) : std::nullopt;
  };
  return {
      {"MORVANE_TEST_UPDATER_PUBLIC_KEY", "a2V5", text(hooks::updater_public_key), "a2V5"},
      {"MORVANE_TEST_PYPI_ENDPOINT", "http://127.0.0.1:9/simple//",
       text(hooks::package_index_endpoint), "http://127.0.0.1:9/simple"},
      {"MORVANE_TEST_TELEMETRY_ENDPOINT", "http://127.0.0.1:9/t", text(hooks::telemetry_endpoint),
       "http://127.0.0.1:9/t"},
      // Set but empty still points telemetry away from the real endpoint.
      {"MORVANE_TEST_TELEMETRY_ENDPOINT", "", text(hooks::telemetry_endpoint), ""},
      {"MORVANE_TEST_RESOURCE_DIR", "/tmp/resources", path, "/tmp/resources"},
      {"MORVANE_TEST_RESOURCE_DIR", "", path, std::nullopt},
      {"MORVANE_TEST_GUI", "headless", headless, "headless"},
      {"MORVANE_TEST_GUI", "gtk", headless, std::nullopt},
      // The framework's hooks.
      {"MORVANE_TEST_GUI_MODULE", "/tmp/gui.so", file(framework_hooks::gui_module), "/tmp/gui.so"},
      {"MORVANE_TEST_RESOURCE_DIR", "/tmp/resources", file(framework_hooks::resource_dir),
       "/tmp/resources"},
      {"MORVANE_TEST_RESOURCE_DIR", "/tmp/resources", framework_resources, "/tmp/resources"},
      {"MORVANE_TEST_DIALOG_ANSWERS", "yes,no,,ok", answers, "[yes][no][][ok]"},
      {"MORVANE_TEST_STATE_FILE", "/tmp/state.json", file(framework_hooks::state_file),
       "/tmp/state.json"},
      {"MORVANE_TEST_WEBVIEW_VERSION", "2.40.1", text(framework_hooks::webview_version), "2.40.1"},
      {"MORVANE_TEST_AUTOMATION", "1", text(framework_hooks::automation_window), "main"},
      {"MORVANE_TEST_AUTOMATION", "about", text(framework_hooks::automation_window), "about"},
      {"MORVANE_TEST_WEBVIEW_PROXY", "http://127.0.0.1:9", text(framework_hooks::webview_proxy),
       "http://127.0.0.1:9"},
      {"MORVANE_TEST_WEBVIEW_CERT", "/tmp/cert.pem", text(framework_hooks::webview_cert_file),
       "/tmp/cert.pem"},
      {"MORVANE_TEST_WEBVIEW_CERT_HOST", "localhost", text(framework_hooks::webview_cert_host),
       "localhost"},
      // The platform's hooks; an empty host map still keeps every request on
      // loopback.
      {"MORVANE_TEST_HOST_MAP", "Example.com=127.0.0.1:9,far=203.0.113.1:9", mapped_hosts,
       "example.com=127.0.0.1:9;"},
      {"MORVANE_TEST_HOST_MAP", "", mapped_hosts, ""},
  };
}

}  // namespace

TEST(TestHooks, TheBuildHasThemOrNot) {
  EXPECT_EQ(hooks::compiled(), kExpected);
  EXPECT_EQ(framework_hooks::compiled(), kExpected);
  EXPECT_EQ(platform_hooks::compiled(), kExpected);
}

TEST(TestHooks, EachHookFollowsItsVariableOnlyWhenCompiledIn) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    {
      ScopedEnv set(c.variable, c.value);
      EXPECT_EQ(c.read(), kExpected ? c.when_compiled : std::nullopt);
      auto active = hooks::active();
      bool listed = std::find(active.begin(), active.end(), c.variable) != active.end();
      EXPECT_EQ(listed, kExpected);
    }
    ScopedEnv unset(c.variable, std::nullopt);
    EXPECT_EQ(c.read(), std::nullopt);
  }
}

TEST(TestHooks, TestCommandsExistOnlyWhenCompiledInAndAskedFor) {
  {
    ScopedEnv set("MORVANE_TEST_COMMANDS", "1");
    framework::InvokeHandler handler = hooks::with_test_commands(RealHandler{});
    ASSERT_TRUE(handler);
    // Compiled in, the test table stands in front; left out, the program's
    // own handler is all there is.
    EXPECT_EQ(handler.target<RealHandler>() == nullptr, kExpected);
  }
  ScopedEnv unset("MORVANE_TEST_COMMANDS", std::nullopt);
  EXPECT_NE(hooks::with_test_commands(RealHandler{}).target<RealHandler>(), nullptr);
}

TEST(TestHooks, DialogScriptingStandsInFrontOfTheBackendOnlyWhenCompiledIn) {
  auto real = framework::make_headless_backend();
  framework::Backend* plain = real.get();
  auto used = framework_hooks::script_backend(std::move(real));
  ASSERT_TRUE(used);
  EXPECT_EQ(used.get() != plain, kExpected);
  // Without the hooks the app's snapshot gains nothing from its backend.
  nlohmann::json snapshot = nlohmann::json::object();
  used->add_to_snapshot(snapshot);
  EXPECT_EQ(snapshot.contains("dialogs"), kExpected);
}
