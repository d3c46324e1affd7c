// The navigation guard over addresses, and close requests that hide or,
// with no tray shown, ask the quit question.
#include <chrono>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_context.h"
#include "framework/headless.h"
#include "framework/test_hooks.h"
#include "logging.h"
#include "managed_state.h"
#include "support/temp_dir.h"
#include "webview/navigation.h"
#include "webview/quit.h"
#include "webview/tray.h"
#include "webview/windows.h"

namespace {

using ::testing::HasSubstr;

// Sends the log to a file in a temporary folder, so that the tests can count and read the error
// lines that refused addresses leave behind.
class Guard : public ::testing::Test {
 protected:
  void SetUp() override {
    logger = std::make_shared<vorn::QueueLogger>(dir.path() / "test.log");
    vorn::install_logger(logger);
  }
  // TearDown runs before the members are destroyed, so the logger is uninstalled while its folder
  // still exists.
  void TearDown() override { vorn::install_logger(nullptr); }
  // Reads the file from the start on each call, so the result covers the whole test so far.
  // Callers compare it with a running total, not with the lines of the last step. A file that
  // cannot be opened gives an empty list.
  std::vector<std::string> error_lines() {
    std::vector<std::string> out;
    std::ifstream in(dir.path() / "test.log");
    for (std::string line; std::getline(in, line);)
      if (line.find("ERROR") != std::string::npos) out.push_back(line);
    return out;
  }

  // Declared before the logger: members are destroyed in reverse order, so the fixture lets go of
  // its logger before the folder is removed.
  testsupport::TempDir dir;
  std::shared_ptr<vorn::QueueLogger> logger;
};

TEST_F(Guard, TrustedAddressesPassAndOthersAreCancelledWithOneLine) {
  struct Case {
    std::string url;
    bool allowed;
  };
  // Scheme, host and port all count. Upper case in the host makes no difference, but plain http or
  // port 8443 on the same host is refused, and so is a host that merely begins with the right
  // domain and goes on with another.
  std::vector<Case> cases = {
      {"morvane-app://localhost/?lng=en", true},
      {"morvane-app://localhost/offline", true},
      {"https://studio.us-west-2.morvanecloud.ozm.com/", true},
      {"https://Studio.US-WEST-2.morvanecloud.ozm.com/jobs?x=1", true},
      {"https://studio.us-west-2.morvanecloud.ozm.com:8443/", false},
      {"http://studio.us-west-2.morvanecloud.ozm.com/", false},
      {"https://evil.example.com/", false},
      {"https://morvanecloud.ozm.com.evil.example/", false},
      {"https://localhost/", false},
      {"https://127.0.0.1/", false},
      {"not a url", false},
  };
  // Log lines pile up, so after the third refused address there must be exactly three. A line
  // written for an allowed address would upset the count at the next refused one.
  size_t refused = 0;
  for (auto& c : cases) {
    EXPECT_EQ(vorn::ui::allow_navigation(c.url), c.allowed) << c.url;
    if (!c.allowed) {
      ++refused;
      auto lines = error_lines();
      // Fatal, because lines.back() on an empty list is undefined.
      ASSERT_EQ(lines.size(), refused) << c.url;
      EXPECT_THAT(lines.back(),
                  HasSubstr("vorn::ui -- Attempted to navigate to invalid domain: " + c.url));
    }
  }
}

TEST_F(Guard, OnlyTheMainWindowIsGuarded) {
  auto backend = framework::make_headless_backend();
  auto* page = backend.get();
  auto app = framework::Builder()
                 .on_navigation(vorn::ui::on_navigation)
                 .on_window_event(vorn::ui::on_main_window_event)
                 .tray(vorn::ui::build_tray_menu("en"))
                 .manage(std::make_shared<vorn::ConfigState>())
                 .setup([](framework::App& app) -> std::expected<void, std::string> {
                   auto w = vorn::ui::create_main_window(app, "pt-BR");
                   if (!w) return std::unexpected(w.error());
                   return {};
                 })
                 .build(vorn::build_app_context(), std::move(backend));
  ASSERT_TRUE(app) << app.error();
  auto main = (*app)->window("main");
  // The locale given to create_main_window ends up in the lng parameter of the start address.
  EXPECT_EQ(main->url(), "morvane-app://localhost/?lng=pt-BR");
  // navigate reports success even when the guard cancels the move, so the address has to be
  // compared to see what happened.
  ASSERT_TRUE(main->navigate("https://evil.example.com/x"));
  EXPECT_EQ(main->url(), "morvane-app://localhost/?lng=pt-BR");
  EXPECT_EQ(error_lines().size(), 1u);
  ASSERT_TRUE(main->navigate("https://studio.us-west-2.morvanecloud.ozm.com/"));
  EXPECT_EQ(main->url(), "https://studio.us-west-2.morvanecloud.ozm.com/");
  auto about = (*app)->window("about");
  // The same host is let through in another window, and the error count stays at 1: the guard
  // neither stops nor logs it.
  ASSERT_TRUE(about->navigate("https://evil.example.com/"));
  EXPECT_EQ(about->url(), "https://evil.example.com/");
  EXPECT_EQ(error_lines().size(), 1u);

  // A close request of any window hides it; nothing is destroyed.
  for (auto label : {"main", "about"}) {
    auto w = (*app)->window(label);
    ASSERT_TRUE(w->show());
    // The answer arrives through the event queue. Draining before get() matters, as this thread
    // runs the queue and would otherwise wait for itself. False means the window was not closed.
    auto closed = page->request_close(label);
    page->drain();
    EXPECT_FALSE(closed.get()) << label;
    ASSERT_TRUE((*app)->window(label)) << label;
    EXPECT_FALSE(w->is_visible()) << label;
  }
  // Hiding keeps the loaded page: the address is still the one reached before the close request.
  EXPECT_EQ((*app)->window("main")->url(), "https://studio.us-west-2.morvanecloud.ozm.com/");
}

// Where the desktop shows no tray, a hidden main window could never be
// brought back: its close asks the quit question of File > Quit. The other
// windows still only hide. The scripted backend records the questions.
TEST_F(Guard, WithoutATrayClosingTheMainWindowAsksTheQuitQuestion) {
  // The recorded dialogs come from the test hooks; without them compiled in, the checks below
  // would have nothing to read.
  ASSERT_TRUE(framework::test_hooks::compiled());
  for (bool tray : {true, false}) {
    SCOPED_TRACE(tray ? "tray shown" : "no tray");
    // A new folder for each pass, so questions recorded in one cannot be counted in the other.
    testsupport::TempDir run;
    testsupport::ScopedEnv answers("MORVANE_TEST_DIALOG_ANSWERS", "no");
    testsupport::ScopedEnv state("MORVANE_TEST_STATE_FILE", (run / "state.json").string());
    auto headless = framework::make_headless_backend();
    auto* page = headless.get();
    // Set before the app is built, so the tray is already present or absent when the app starts.
    page->set_tray_host(tray);
    auto app = framework::Builder()
                   .on_window_event(vorn::ui::on_main_window_event)
                   .tray(vorn::ui::build_tray_menu("en"))
                   .manage(std::make_shared<vorn::ConfigState>())
                   .setup([](framework::App& app) -> std::expected<void, std::string> {
                     auto w = vorn::ui::create_main_window(app, "en");
                     if (!w) return std::unexpected(w.error());
                     return {};
                   })
                   .build(vorn::build_app_context(),
                          framework::test_hooks::script_backend(std::move(headless)));
    ASSERT_TRUE(app) << app.error();
    EXPECT_EQ((*app)->tray_shown(), tray);
    // Both windows are shown first; otherwise a window found hidden later would prove nothing.
    for (auto label : {"main", "about"}) ASSERT_TRUE((*app)->window(label)->show()) << label;

    auto closed = page->request_close("main");
    page->drain();
    EXPECT_FALSE(closed.get());
    // Reads the recorded questions and treats a file that is empty or only half written as no
    // questions yet. The parser is told not to throw, so broken text gives a value that is not an
    // object. The polling loop can therefore call this at any moment.
    auto dialogs = [&] {
      auto text = testsupport::read_file(run / "state.json");
      auto j = nlohmann::json::parse(text.empty() ? "{}" : text, nullptr, false);
      return j.is_object() && j.contains("dialogs") ? j["dialogs"] : nlohmann::json::array();
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Only the pass without a tray expects a question, so only that one waits, for up to ten
    // seconds. The queue is drained on each turn because showing the question may need this
    // thread.
    while (!tray && dialogs().empty() && std::chrono::steady_clock::now() < deadline) {
      page->drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto quit = vorn::ui::quit_texts("en");
    if (tray) {
      EXPECT_FALSE((*app)->window("main")->is_visible());
      EXPECT_TRUE(dialogs().empty()) << dialogs();
    } else {
      // Answered "no": the window stays as it was, and nothing ends.
      ASSERT_EQ(dialogs().size(), 1u) << dialogs();
      EXPECT_EQ(dialogs()[0]["kind"], "yes-no");
      EXPECT_EQ(dialogs()[0]["icon"], "information");
      EXPECT_EQ(dialogs()[0]["title"], quit.title);
      EXPECT_EQ(dialogs()[0]["text"], quit.message);
      EXPECT_EQ(dialogs()[0]["owner"], "main");
      EXPECT_TRUE((*app)->window("main")->is_visible());
    }
    auto about = page->request_close("about");
    page->drain();
    EXPECT_FALSE(about.get());
    EXPECT_FALSE((*app)->window("about")->is_visible());
    // Closing "about" adds no question: the count stays at 0 with a tray and at 1 without.
    EXPECT_EQ(dialogs().size(), tray ? 0u : 1u);
  }
}

}  // namespace
