// The navigation guard over addresses, and close requests that only hide.
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_context.h"
#include "framework/headless.h"
#include "logging.h"
#include "managed_state.h"
#include "support/temp_dir.h"
#include "webview/navigation.h"
#include "webview/tray.h"
#include "webview/windows.h"

namespace {

using ::testing::HasSubstr;

class Guard : public ::testing::Test {
 protected:
  void SetUp() override {
    logger = std::make_shared<vorn::QueueLogger>(dir.path() / "test.log");
    vorn::install_logger(logger);
  }
  void TearDown() override { vorn::install_logger(nullptr); }
  std::vector<std::string> error_lines() {
    std::vector<std::string> out;
    std::ifstream in(dir.path() / "test.log");
    for (std::string line; std::getline(in, line);)
      if (line.find("ERROR") != std::string::npos) out.push_back(line);
    return out;
  }

  testsupport::TempDir dir;
  std::shared_ptr<vorn::QueueLogger> logger;
};

TEST_F(Guard, TrustedAddressesPassAndOthersAreCancelledWithOneLine) {
  struct Case {
    std::string url;
    bool allowed;
  };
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
  size_t refused = 0;
  for (auto& c : cases) {
    EXPECT_EQ(vorn::ui::allow_navigation(c.url), c.allowed) << c.url;
    if (!c.allowed) {
      ++refused;
      auto lines = error_lines();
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
  EXPECT_EQ(main->url(), "morvane-app://localhost/?lng=pt-BR");
  ASSERT_TRUE(main->navigate("https://evil.example.com/x"));
  EXPECT_EQ(main->url(), "morvane-app://localhost/?lng=pt-BR");
  EXPECT_EQ(error_lines().size(), 1u);
  ASSERT_TRUE(main->navigate("https://studio.us-west-2.morvanecloud.ozm.com/"));
  EXPECT_EQ(main->url(), "https://studio.us-west-2.morvanecloud.ozm.com/");
  auto about = (*app)->window("about");
  ASSERT_TRUE(about->navigate("https://evil.example.com/"));
  EXPECT_EQ(about->url(), "https://evil.example.com/");
  EXPECT_EQ(error_lines().size(), 1u);

  // A close request of any window hides it; nothing is destroyed.
  for (auto label : {"main", "about"}) {
    auto w = (*app)->window(label);
    ASSERT_TRUE(w->show());
    auto closed = page->request_close(label);
    page->drain();
    EXPECT_FALSE(closed.get()) << label;
    ASSERT_TRUE((*app)->window(label)) << label;
    EXPECT_FALSE(w->is_visible()) << label;
  }
  EXPECT_EQ((*app)->window("main")->url(), "https://studio.us-west-2.morvanecloud.ozm.com/");
}

}  // namespace
