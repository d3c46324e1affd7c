// The menu bar and tray models per locale, and what their items do, over
// the headless backend.
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_context.h"
#include "framework/headless.h"
#include "localization.h"
#include "managed_state.h"
#include "webview/menu.h"
#include "webview/tray.h"
#include "webview/windows.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A menu entry together with the text of the menu it sits in. The defaulted comparison lets a
// whole menu bar be checked as one vector.
struct Flat {
  std::string menu, id, text;
  bool operator==(const Flat&) const = default;
};

// Lays the submenus end to end in their order, so an index runs across all of them: File is 0 to
// 3, Edit 4 and 5, Help 6 to 8. The tests below rely on these positions. On the way it also checks
// that the entries are enabled and carry no accelerator, so each test that calls it checks this
// too.
std::vector<Flat> flatten(const framework::MenuBarSpec& bar) {
  std::vector<Flat> out;
  for (auto& sub : bar.submenus)
    for (auto& it : sub.items) {
      EXPECT_TRUE(it.enabled);
      EXPECT_TRUE(it.accelerator.empty());
      out.push_back({sub.text, it.id, it.text});
    }
  return out;
}

TEST(MenuBar, EnglishHasThreeMenusInOrderWithoutSeparators) {
  auto bar = vorn::ui::build_menu_bar("en");
  ASSERT_EQ(bar.submenus.size(), 3u);
  EXPECT_EQ(bar.submenus[0].items.size(), 4u);
  EXPECT_EQ(bar.submenus[1].items.size(), 2u);
  EXPECT_EQ(bar.submenus[2].items.size(), 3u);
  // The full list fixes order, ids and texts at once. A separator would show up here as an extra
  // entry.
  EXPECT_EQ(flatten(bar), (std::vector<Flat>{
                              {"File", "submit-job-bundle", "Submit Job Bundle"},
                              {"File", "settings", "Settings"},
                              {"File", "switch_profile", "Switch Profile"},
                              {"File", "quit", "Quit OZM Morvane Cloud monitor"},
                              {"Edit", "copy_link_to_page", "Copy Link to Page"},
                              {"Edit", "goto_page", "Go to Page"},
                              {"Help", "changelog", "Change Log"},
                              {"Help", "attributions", "Legal Notices"},
                              {"Help", "about", "About Morvane Cloud monitor"},
                          }));
}

TEST(MenuBar, TextsComeFromTheLocaleAndAMissingKeyShowsTheCompositeKey) {
  for (std::string_view locale : vorn::SUPPORTED_LOCALES) {
    auto items = flatten(vorn::ui::build_menu_bar(locale));
    // The three indices pick the first File entry, the quit entry and the first Help entry.
    EXPECT_EQ(items[0].menu, vorn::translate(locale, "file")) << locale;
    EXPECT_EQ(items[3].text, vorn::translate(locale, "quit.menu")) << locale;
    EXPECT_EQ(items[6].menu, vorn::translate(locale, "help")) << locale;
  }
  // The loop above compares catalogue texts with themselves and would pass if German were a copy
  // of English. This line rules that out for the settings entry.
  EXPECT_NE(flatten(vorn::ui::build_menu_bar("de"))[1].text, "Settings");
  // There is no "xx" catalogue, so the text is the locale, a dot and the key. A key may hold a dot
  // itself: quit.menu becomes xx.quit.menu. The last text also shows that the key, change-log, is
  // spelt differently from the id, changelog.
  auto missing = flatten(vorn::ui::build_menu_bar("xx"));
  EXPECT_EQ(missing[6].menu, "xx.help");
  EXPECT_EQ(missing[3].text, "xx.quit.menu");
  EXPECT_EQ(missing[6].text, "xx.change-log");
}

// Ids must match to the letter. The refused ones are near misses: hyphen and underscore swapped,
// another case, the id "hide" that belongs to the tray, and the empty id that a separator has.
TEST(MenuBar, OnlyItsOwnIdentifiersAreItems) {
  for (auto id : {"submit-job-bundle", "settings", "switch_profile", "quit", "copy_link_to_page",
                  "goto_page", "changelog", "attributions", "about"})
    EXPECT_TRUE(vorn::ui::is_menu_bar_item(id)) << id;
  for (auto id : {"submit_job_bundle", "switch-profile", "copy-link-to-page", "hide", "Quit", ""})
    EXPECT_FALSE(vorn::ui::is_menu_bar_item(id)) << id;
}

TEST(TrayMenu, ShowHideSwitchProfileSeparatorQuitWithTheDisconnectedTooltip) {
  auto tray = vorn::ui::build_tray_menu("en");
  EXPECT_EQ(std::filesystem::path(tray.icon).filename(), "disconnected.png");
  EXPECT_TRUE(std::filesystem::is_regular_file(tray.icon)) << tray.icon;
  EXPECT_EQ(tray.tooltip, "Disconnected");
  // The separator counts as an entry in the model, hence four here and quit at index 3.
  ASSERT_EQ(tray.items.size(), 4u);
  EXPECT_EQ(tray.items[0].id, "hide");
  EXPECT_EQ(tray.items[0].text, "Show/Hide");
  EXPECT_EQ(tray.items[1].id, "switch_profile");
  EXPECT_EQ(tray.items[1].text, "Switch Profile");
  EXPECT_EQ(tray.items[2].id, "");  // the separator
  EXPECT_EQ(tray.items[3].id, "quit");
  EXPECT_EQ(tray.items[3].text, "Quit");
  auto de = vorn::ui::build_tray_menu("de");
  EXPECT_EQ(de.tooltip, vorn::translate("de", "disconnected.value"));
  EXPECT_EQ(de.items[3].text, vorn::translate("de", "quit.button"));
}

// Sends menu choices and tray events into a running app through the headless backend, then reads
// window visibility and the scripts sent to the pages to see what the handlers did.
class Handlers : public ::testing::Test {
 protected:
  // The submitter is handed over as a shared pointer that the fixture keeps too. A test can
  // therefore swap its submit function after the app has been built.
  void SetUp() override {
    auto backend = framework::make_headless_backend();
    page = backend.get();
    auto built = framework::Builder()
                     .on_tray_event(vorn::ui::on_tray_event)
                     .tray(vorn::ui::build_tray_menu("en"))
                     .manage(std::make_shared<vorn::ConfigState>())
                     .manage(submitter)
                     .setup([](framework::App& app) -> std::expected<void, std::string> {
                       auto w = vorn::ui::create_main_window(app, "en");
                       if (!w) return std::unexpected(w.error());
                       return {};
                     })
                     .build(vorn::build_app_context(), std::move(backend));
    ASSERT_TRUE(built) << built.error();
    app = std::move(*built);
  }
  // Reading a label that has no window throws on the null value, so a wrong label cannot pass for
  // a hidden window.
  bool visible(const std::string& label) {
    return app->snapshot()["windows"][label]["visible"].get<bool>();
  }
  // The choice is made in "main", the window that carries the menu bar. The drain lets the handler
  // finish before the test looks at the result.
  void menu(const std::string& id) {
    page->select_menu_item("main", id);
    page->drain();
  }
  void tray(framework::TrayEvent e) {
    page->tray_event(e);
    page->drain();
  }

  // Empty: the menu runs the real submission.
  std::shared_ptr<vorn::ui::JobBundleSubmitter> submitter =
      std::make_shared<vorn::ui::JobBundleSubmitter>();
  framework::HeadlessBackend* page = nullptr;
  std::unique_ptr<framework::App> app;
};

TEST_F(Handlers, MainWindowCarriesTheMenuBar) {
  auto items = app->snapshot()["windows"]["main"]["menu"];
  // Four File, two Edit and three Help entries, read out as one flat list.
  ASSERT_EQ(items.size(), 9u);
  EXPECT_EQ(items[0]["id"], "submit-job-bundle");
  EXPECT_TRUE(app->snapshot()["windows"]["about"]["menu"].is_null());
}

TEST_F(Handlers, PageItemsEmitTheirEventsToTheMainWindow) {
  // The settings item emits an event whose name differs from its id; the other two use the id
  // itself.
  for (auto [id, event] :
       {std::pair{"settings", "qvlt-settings-page"}, std::pair{"goto_page", "goto_page"},
        std::pair{"copy_link_to_page", "copy_link_to_page"}}) {
    // Counting before and after shows that one choice sends exactly one script, whatever the page
    // was sent earlier.
    size_t before = page->evaluated("main").size();
    menu(id);
    auto scripts = page->evaluated("main");
    ASSERT_EQ(scripts.size(), before + 1) << id;
    // The quotes belong to the match: the event name must stand as a complete string in the
    // script, not as part of a longer name.
    EXPECT_THAT(scripts.back(), HasSubstr(std::string("\"") + event + "\"")) << id;
  }
  EXPECT_TRUE(page->evaluated("about").empty());
}

TEST_F(Handlers, HelpItemsShowTheirWindows) {
  for (auto label : {"about", "changelog", "attributions"}) {
    EXPECT_FALSE(visible(label));
    // The same word serves as menu id and window label, so one list covers both.
    menu(label);
    EXPECT_TRUE(visible(label)) << label;
  }
}

TEST_F(Handlers, EverySubmitJobBundleStartsANewTask) {
  // Atomic, since the tasks may run on another thread than the one that polls the count.
  std::atomic<int> runs{0};
  submitter->submit = [&runs](framework::App&) -> platform::Task<void> {
    ++runs;
    co_return;
  };
  menu("submit-job-bundle");
  menu("submit-job-bundle");
  // Waits at most 200 times 5 ms, about one second, and stops as soon as both runs are counted. If
  // the second choice were dropped while a task existed, the count would stay at 1.
  for (int i = 0; i < 200 && runs < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(runs, 2);
}

// One sequence in which each step depends on the visibility left by the one before. The single
// click and the unknown id are tried while the window is hidden, because only then would a wrong
// "show" be noticed.
TEST_F(Handlers, TrayShowHideTogglesAndOnlyADoubleClickShows) {
  ASSERT_TRUE(visible("main"));
  tray({framework::TrayEventKind::MenuItem, "hide"});
  EXPECT_FALSE(visible("main"));
  tray({framework::TrayEventKind::Click, ""});
  EXPECT_FALSE(visible("main"));
  tray({framework::TrayEventKind::MenuItem, "show"});  // not an item of ours
  EXPECT_FALSE(visible("main"));
  tray({framework::TrayEventKind::MenuItem, "hide"});
  EXPECT_TRUE(visible("main"));
  tray({framework::TrayEventKind::MenuItem, "hide"});
  // The double click also starts from a hidden window, so the visible result is its own doing.
  tray({framework::TrayEventKind::DoubleClick, ""});
  EXPECT_TRUE(visible("main"));
}

// With the tray's host gone nothing could bring a hidden window back.
TEST_F(Handlers, AWindowHiddenIntoTheTrayComesBackWhenTheTrayGoes) {
  tray({framework::TrayEventKind::MenuItem, "hide"});
  ASSERT_FALSE(visible("main"));
  // Stands for the desktop losing its tray while the app runs.
  page->set_tray_host(false);
  page->drain();
  EXPECT_TRUE(visible("main"));
  // A shown window stays as it is; a host that comes back changes nothing.
  page->set_tray_host(true);
  page->set_tray_host(false);
  page->drain();
  EXPECT_TRUE(visible("main"));
  // Hiding must work again once the host is back: the earlier loss must not go on forcing the
  // window into view.
  page->set_tray_host(true);
  tray({framework::TrayEventKind::MenuItem, "hide"});
  page->drain();
  EXPECT_FALSE(visible("main"));
}

}  // namespace
