// The engine's version rule, the context-menu filter and the key predicate,
// and both adjustments applied to the windows over the headless backend.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_context.h"
#include "framework/headless.h"
#include "localization.h"
#include "managed_state.h"
#include "support/temp_dir.h"
#include "webview/tray.h"
#include "webview/webview_checks.h"
#include "webview/windows.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Checks the rule that decides whether the installed engine is new enough, and that text which is
// not a plain dotted number counts as too old.
TEST(WebviewVersion, ComparedPartByPartAsNumbers) {
  struct Case {
    std::string version;
    bool supported;
  };
  std::vector<Case> cases = {
      {"2.40.0", true},
      {"2.40", true},
      {"2.40.0.0", true},
      {"2.40.1", true},
      {"2.42.5", true},
      {"2.100.0", true},  // 100 > 40 although it sorts lower as text
      {"3.0.0", true},
      {"10.0", true},
      {"2.39.99", false},
      {"2.4.0", false},
      {"1.99.99", false},
      {"2.39", false},
      {"", false},
      {"2.40.0-beta", false},
      {"v2.40.0", false},
      {"2..40", false},
      {"2.40.", false},
      {" 2.40.0", false},
      {"99999999999999999999999.0", false},
  };
  for (auto& c : cases)
    EXPECT_EQ(vorn::ui::webview_version_supported(c.version, vorn::ui::kMinimumWebviewVersion),
              c.supported)
        << c.version;
  // Shows the parsed form that the comparison works on: one number for each part, in order.
  EXPECT_EQ(vorn::ui::parse_version("2.40.1"), (std::vector<std::uint64_t>{2, 40, 1}));
}

TEST(WebviewVersion, MessageAndReportTexts) {
  EXPECT_EQ(vorn::ui::unsupported_webview_message("en", "2.38.6", "2.40.0"),
            "Your current webview version 2.38.6 is not supported. Please upgrade to the minimum "
            "supported version "
            "2.40.0 by upgrading your operating system to a newer version.");
  std::string de = vorn::ui::unsupported_webview_message("de", "2.38.6", "2.40.0");
  EXPECT_EQ(de, vorn::fill(vorn::translate("de", "webview-unsupported"),
                           {{"current_version", "2.38.6"}, {"minimum_version", "2.40.0"}}));
  // Both sides of the comparison above use the same fill, so they would agree even if the German
  // text had no placeholder. This makes sure that the user's version really appears.
  EXPECT_THAT(de, ::testing::HasSubstr("2.38.6"));
  // The report takes no locale, unlike the message, so its wording is the same for all users.
  EXPECT_EQ(vorn::ui::unsupported_webview_report("linux", "2.38.6", "2.40.0", "1.1.7"),
            "Does not meet minimum webview version requirements. OS type: linux, WebView version: "
            "2.38.6, Minimum "
            "WebView version: 2.40.0, Morvane Cloud monitor version: 1.1.7");
}

// The filter returns the positions to remove, not the entries that stay. The first entry stays
// whatever it is; after it only back, forward, reload and inspectElement do.
TEST(ContextMenu, KeepsTheFirstEntryAndOnlyTheFourNamesAfterIt) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::size_t> removed;
  };
  // Positions come highest first, so that removing them one by one does not shift those still to
  // come. In the first row, taking out 3 before 4 would move print to 3 and make 4 hit
  // inspectElement. Names must match exactly: "Reload" and "reload " both go.
  std::vector<Case> cases = {
      {{"back", "forward", "reload", "saveAs", "print", "inspectElement"}, {4, 3}},
      {{"copy", "back", "copy", "separator", "selectAll", "reload"}, {4, 3, 2}},
      {{"copy"}, {}},
      {{}, {}},
      {{"back", "Reload", "reload ", "inspectelement"}, {3, 2, 1}},
      {{"saveAs", "back"}, {}},
  };
  for (auto& c : cases)
    EXPECT_EQ(vorn::ui::filter_context_menu(c.in), c.removed) << ::testing::PrintToString(c.in);
}

// The modifiers decide as much as the key. Control with r is stopped, while r alone or with
// Control and Alt is not; Left is stopped with Alt but not alone, with Shift or with Control.
TEST(BrowserKeys, ShortcutsAreStoppedEditingAndMovementAreNot) {
  using K = framework::KeyPress;
  // The flags after the key are control, shift and alt, then one more that stays false throughout
  // this test.
  auto ctrl = [](std::string k) { return K{std::move(k), true, false, false, false}; };
  auto ctrl_shift = [](std::string k) { return K{std::move(k), true, true, false, false}; };
  auto alt = [](std::string k) { return K{std::move(k), false, false, true, false}; };
  auto bare = [](std::string k) { return K{std::move(k), false, false, false, false}; };
  // Includes the keys that reload, search, print, zoom or move through the history, and the
  // dedicated browser keys some keyboards have.
  std::vector<K> stopped = {bare("F5"),      ctrl("r"),        ctrl_shift("r"),   bare("F12"),
                            ctrl_shift("i"), ctrl_shift("j"),  ctrl_shift("c"),   ctrl_shift("d"),
                            ctrl("f"),       ctrl("g"),        bare("F3"),        ctrl("p"),
                            ctrl("s"),       ctrl("u"),        ctrl("plus"),      ctrl("minus"),
                            ctrl("0"),       ctrl("equal"),    alt("Left"),       alt("Right"),
                            alt("Home"),     bare("F7"),       bare("F11"),       ctrl("n"),
                            ctrl("w"),       bare("XF86Back"), bare("XF86Reload")};
  // Copy, paste, undo and cursor keys have to reach the page, or text fields would stop working
  // properly. Control with c is here, while the same key with Shift added is in the list above.
  std::vector<K> untouched = {ctrl("c"),
                              ctrl("v"),
                              ctrl("x"),
                              ctrl("a"),
                              ctrl("z"),
                              ctrl_shift("z"),
                              ctrl("y"),
                              bare("r"),
                              bare("Left"),
                              bare("Right"),
                              bare("Up"),
                              bare("Down"),
                              bare("Home"),
                              bare("End"),
                              bare("Page_Up"),
                              bare("Page_Down"),
                              bare("BackSpace"),
                              bare("Delete"),
                              bare("Tab"),
                              bare("Return"),
                              bare("Escape"),
                              ctrl("Left"),
                              ctrl("BackSpace"),
                              ctrl("Home"),
                              K{"Left", false, true, false, false},
                              bare("F10"),
                              bare("space"),
                              K{"r", true, false, true, false}};
  for (auto& k : stopped)
    EXPECT_TRUE(vorn::ui::is_browser_shortcut(k))
        << k.key << " ctrl=" << k.control << " shift=" << k.shift << " alt=" << k.alt;
  for (auto& k : untouched)
    EXPECT_FALSE(vorn::ui::is_browser_shortcut(k))
        << k.key << " ctrl=" << k.control << " shift=" << k.shift << " alt=" << k.alt;
}

// Checks that the menu filter and the key rule are really connected to the windows, not just
// correct as functions.
TEST(WebviewSettings, EveryWindowThatExistsGetsTheFilterAndLaterOnesDoNot) {
  auto backend = framework::make_headless_backend();
  auto* page = backend.get();
  auto app = framework::Builder()
                 .tray(vorn::ui::build_tray_menu("en"))
                 .manage(std::make_shared<vorn::ConfigState>())
                 .setup([](framework::App& app) -> std::expected<void, std::string> {
                   auto w = vorn::ui::create_main_window(app, "en");
                   if (!w) return std::unexpected(w.error());
                   return {};
                 })
                 .build(vorn::build_app_context(), std::move(backend));
  ASSERT_TRUE(app) << app.error();
  std::vector<std::string> menu = {"back",   "forward", "reload",
                                   "saveAs", "print",   "inspectElement"};
  for (auto label : {"main", "about", "changelog", "attributions"}) {
    // The filter gives positions 4 and 3 for this menu, so saveAs and print are gone and the other
    // four keep their order.
    EXPECT_THAT(page->context_menu(label, menu),
                ElementsAre("back", "forward", "reload", "inspectElement"))
        << label;
    EXPECT_TRUE(page->key_stopped(label, {"F5"})) << label;
    // The second value is the Control flag: copying is still possible in these windows.
    EXPECT_FALSE(page->key_stopped(label, {"c", true})) << label;
  }
  // The adjustments reach the windows that exist by the time the app is built. One created
  // afterwards keeps its full menu and lets F5 through, so code that adds a window later cannot
  // count on them.
  framework::WindowSpec later;
  later.config.label = "later";
  later.config.url = "/";
  ASSERT_TRUE((*app)->create_window(later));
  EXPECT_THAT(page->context_menu("later", menu), ElementsAreArray(menu));
  EXPECT_FALSE(page->key_stopped("later", {"F5"}));
}

}  // namespace
