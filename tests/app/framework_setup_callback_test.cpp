// The set-up callback, the sign-in event's listener and the panic text,
// over the headless backend.
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_context.h"
#include "framework/headless.h"
#include "panic.h"
#include "startup_callbacks.h"
#include "webview/windows.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// What the update callback recorded. It runs on other threads, so seen and threads are touched
// only under mutex. count() takes the lock itself; calling it while holding mutex would deadlock.
struct Updates {
  std::mutex mutex;
  std::vector<vorn::SetCredentialsEventPayload> seen;
  std::set<std::thread::id> threads;
  size_t count() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
};

class SetupCallback : public ::testing::Test {
 protected:
  // Swaps the three services for recorders, so no real check runs. The internet and webview checks
  // share one counter, which is why a full start counts 2.
  void SetUp() override {
    services.check_and_install_update = [this](framework::App&,
                                               const vorn::SetCredentialsEventPayload& p) {
      std::lock_guard lock(updates.mutex);
      updates.seen.push_back(p);
      updates.threads.insert(std::this_thread::get_id());
    };
    services.start_internet_check = [this](framework::App&) { ++checks; };
    services.check_webview_version = [this](framework::App&) { ++checks; };
  }

  // Builds an app whose set-up step is the function under test. The lambda copies locale and
  // updates_enabled but reaches services through this, so the fixture must outlive the app. A
  // failed build is recorded and gives null, so callers assert on the pointer before using it.
  std::unique_ptr<framework::App> build(const std::string& locale, bool updates_enabled) {
    auto ctx = vorn::build_app_context();
    auto app =
        framework::Builder()
            .setup([=, this](framework::App& app) {
              return vorn::setup_credentials_listener(app, locale, updates_enabled, services);
            })
            .build(ctx, framework::make_headless_backend());
    EXPECT_TRUE(app) << app.error();
    return app ? std::move(*app) : nullptr;
  }

  // Polls up to 200 times, 10 ms apart, so about two seconds at most. The last call to done()
  // catches a condition that came true during the final sleep.
  static bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 200 && !done(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  }

  vorn::StartupServices services;
  Updates updates;
  std::atomic<int> checks{0};
};

// The object form of the payload. Its fields stand in the same order as the values of the array
// form used below.
constexpr const char* kPayload =
    R"({"profile_name":"p1","update_url_base":"https://u/","region":"us-west-2"})";

TEST_F(SetupCallback, CreatesTheMainWindowForTheLocaleAndStartsTheChecks) {
  auto app = build("pt-BR", true);
  ASSERT_TRUE(app);
  auto main = app->window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->url(), "morvane-app://localhost/?lng=pt-BR");
  EXPECT_EQ(main->title(), "OZM Morvane Cloud monitor - Disconnected");
  auto w = app->snapshot()["windows"]["main"];
  EXPECT_EQ(w["width"], 1280);
  EXPECT_EQ(w["height"], 1024);
  EXPECT_EQ(w["min_width"], 1024);
  EXPECT_EQ(w["min_height"], 768);
  EXPECT_EQ(w["center"], true);
  // Read without waiting: both checks have been called by the time build returns.
  EXPECT_EQ(checks.load(), 2);
}

TEST_F(SetupCallback, WithoutUpdatesAtStartSignInsStartNothing) {
  auto app = build("en", false);
  ASSERT_TRUE(app);
  app->emit_native(vorn::kSetCredentialsEvent, kPayload);
  // An absence cannot be polled for, so the test gives a wrongly started thread 100 ms to show
  // itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(updates.count(), 0u);
}

TEST_F(SetupCallback, EachSignInRunsTheUpdateCheckOnAThreadOfItsOwn) {
  auto app = build("en", true);
  ASSERT_TRUE(app);
  app->emit_native(vorn::kSetCredentialsEvent, kPayload);
  // The record's array form is a payload too.
  app->emit_native(vorn::kSetCredentialsEvent, R"(["p2","https://v/","eu-west-1"])");
  // Waits before taking the lock, because count() needs the same mutex.
  ASSERT_TRUE(wait_until([&] { return updates.count() == 2; }));
  std::lock_guard lock(updates.mutex);
  // Only the emitting thread's absence is checked, not the number of ids: an id may be reused once
  // its thread has ended.
  EXPECT_FALSE(updates.threads.contains(std::this_thread::get_id()));
  // The two threads may finish in either order, so the names are compared as a set.
  std::set<std::string> profiles{updates.seen[0].profile_name, updates.seen[1].profile_name};
  EXPECT_EQ(profiles, (std::set<std::string>{"p1", "p2"}));
}

TEST_F(SetupCallback, MainWindowThatCannotBeCreatedFailsTheBuild) {
  auto ctx = vorn::build_app_context();
  // The context's own window takes the label first, so the set-up step fails to create its "main".
  // The error comes out of build, and the zero count below shows that the checks start only after
  // the window exists.
  ctx.windows.push_back({.label = "main", .url = "/"});  // taken already
  auto app = framework::Builder()
                 .setup([this](framework::App& app) {
                   return vorn::setup_credentials_listener(app, "en", true, services);
                 })
                 .build(ctx, framework::make_headless_backend());
  ASSERT_FALSE(app);
  EXPECT_THAT(app.error(), HasSubstr("main"));
  EXPECT_EQ(checks.load(), 0);
}

using SetupCallbackDeathTest = SetupCallback;

TEST_F(SetupCallbackDeathTest, EventWithoutOrWithABadPayloadIsFatal) {
  // Each EXPECT_EXIT then re-runs the test in a fresh process instead of only forking, which
  // matters in a program that may already have threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto app = build("en", true);
  ASSERT_TRUE(app);
  auto update = services.check_and_install_update;
  EXPECT_EXIT(vorn::main_thread_spawn_closure(*app, std::nullopt, update),
              ::testing::ExitedWithCode(70), "");
  // The first text lacks the fields; the second has them all but gives profile_name twice, which
  // is refused rather than settled by taking one of them.
  for (const char* bad :
       {"{}", R"({"profile_name":"p","profile_name":"q","update_url_base":"u","region":"r"})"})
    EXPECT_EXIT(vorn::main_thread_spawn_closure(*app, std::string(bad), update),
                ::testing::ExitedWithCode(70), "")
        << bad;
}

TEST(PanicText, MessageRecordAndTraceInOrder) {
  std::string msg = "formatted 42";
  // Captured once, so the expected line and column are those handed to panic_text.
  auto where = std::source_location::current();
  std::string text = vorn::panic_text(&msg, where, "0# frame");
  EXPECT_THAT(text, StartsWith("Panic: message:formatted 42 raw:"));
  EXPECT_THAT(text, HasSubstr(" raw:message: \"formatted 42\", file: "));
  EXPECT_THAT(text,
              HasSubstr("framework_setup_callback_test.cpp, line: " + std::to_string(where.line()) +
                        ", column: " + std::to_string(where.column()) + " trace:"));
  EXPECT_THAT(text, ::testing::EndsWith(" trace:0# frame"));
  // A null message gets a fixed text in its place, and an empty trace is accepted.
  EXPECT_THAT(vorn::panic_text(nullptr, where, ""),
              StartsWith("Panic: message:Non string panic message raw:"));
}

}  // namespace
