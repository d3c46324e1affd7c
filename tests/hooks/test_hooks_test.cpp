// The test hooks as each build has them: compiled in, every hook follows its
// variable; left out (a release configuration), none does, whatever is set.
// The same cases run in both builds; HOOKS_EXPECTED says which one this is.
#include "test_hooks.h"

#include <functional>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

using testsupport::ScopedEnv;
namespace hooks = vorn::test_hooks;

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
  };
}

}  // namespace

TEST(TestHooks, TheBuildHasThemOrNot) {
  EXPECT_EQ(hooks::compiled(), kExpected);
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
