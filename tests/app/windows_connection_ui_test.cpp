// Titles, tooltip, icon and the page items per connection state, and the
// refresh after a change of language, over the headless backend.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_context.h"
#include "framework/headless.h"
#include "localization.h"
#include "logging.h"
#include "support/temp_dir.h"
#include "managed_state.h"
#include "webview/connection_ui.h"
#include "webview/tray.h"
#include "webview/windows.h"

namespace {

using vorn::ConnectionState;
using vorn::ui::ConnectionView;
using Kind = ConnectionState::Kind;

// One row of the table: the three inputs of connection_view and the view expected from them. An
// empty view is a result in its own right: the state yields nothing to show, as both Online rows
// expect.
struct ViewCase {
  ConnectionState state;
  bool local;
  std::string locale;
  std::optional<ConnectionView> view;
};

TEST(ConnectionView, EachStateLocalFlagAndLocale) {
  // The German texts are built from the catalogue with the same fill, so rewording a translation
  // does not break the test. The English rows spell their texts out and so pin the exact wording.
  const std::string de_title =
      vorn::fill(vorn::translate("de", "connected.win-title"),
                 {{"long_name", "OZM Morvane Cloud monitor"}, {"studio_name", "studio-a"}});
  // A view holds title, tooltip, icon and whether the page items are enabled. The last is true
  // only for a connected state without the local flag: studio-a with local false gives true, with
  // local true gives false, and Offline gives false either way. The "xx" row has no translations,
  // so its texts come out as the locale, a dot and the key.
  std::vector<ViewCase> cases = {
      {{Kind::Disconnected, ""},
       false,
       "en",
       ConnectionView{"OZM Morvane Cloud monitor - Disconnected", "Disconnected",
                      "icons/disconnected.png", false}},
      {ConnectionState::connected("studio-a"), false, "en",
       ConnectionView{"OZM Morvane Cloud monitor - studio-a", "Connected to studio-a",
                      "icons/connected.png", true}},
      {ConnectionState::connected("studio-a"), true, "en",
       ConnectionView{"OZM Morvane Cloud monitor - studio-a", "Connected to studio-a",
                      "icons/connected.png", false}},
      {{Kind::Offline, ""},
       false,
       "en",
       ConnectionView{"OZM Morvane Cloud monitor - Offline", "Offline. Check internet connection.",
                      "icons/disconnected.png", false}},
      {{Kind::Offline, ""},
       true,
       "en",
       ConnectionView{"OZM Morvane Cloud monitor - Offline", "Offline. Check internet connection.",
                      "icons/disconnected.png", false}},
      {{Kind::Online, ""}, false, "en", std::nullopt},
      {{Kind::Online, ""}, true, "de", std::nullopt},
      // long_name goes first: a name that holds the placeholder stays as it is.
      {ConnectionState::connected("%{long_name}"), false, "en",
       ConnectionView{"OZM Morvane Cloud monitor - %{long_name}", "Connected to %{long_name}",
                      "icons/connected.png", true}},
      {ConnectionState::connected("studio-a"), false, "de",
       ConnectionView{de_title,
                      vorn::fill(vorn::translate("de", "connected.connected-to"),
                                 {{"studio_name", "studio-a"}}),
                      "icons/connected.png", true}},
      {{Kind::Offline, ""},
       false,
       "xx",
       ConnectionView{"xx.offline.win-title", "xx.offline.value", "icons/disconnected.png", false}},
  };
  // Whole optionals are compared, so an Online row fails as soon as some view comes back, whatever
  // it holds. The index in the message finds the row.
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(vorn::ui::connection_view(cases[i].state, cases[i].local, cases[i].locale),
              cases[i].view)
        << "case " << i;
  // The Offline rows above already expect a view, which is why the result is dereferenced
  // directly. This shows that the German lookup does not end in the English text.
  EXPECT_NE(vorn::ui::connection_view({Kind::Offline, ""}, false, "de")->tooltip,
            "Offline. Check internet connection.");
}

// Runs the real tray and main window over a headless backend. A test pushes a connection state in
// through apply and reads the outcome back from the JSON snapshot of the app, so nothing here
// looks at the inside of the UI code.
class ConnectionUi : public ::testing::Test {
 protected:
  void SetUp() override {
    // The current locale is set without naming an app, so it outlives the fixture. It is set
    // before the menus are built and put back in TearDown.
    vorn::set_current_locale("en");
    auto backend = framework::make_headless_backend();
    // The pointer has to be taken before the backend is moved into build; after that the local no
    // longer holds it.
    page = backend.get();
    auto built = framework::Builder()
                     .tray(vorn::ui::build_tray_menu("en"))
                     .manage(std::make_shared<vorn::ConfigState>())
                     .setup([](framework::App& app) -> std::expected<void, std::string> {
                       auto w = vorn::ui::create_main_window(app, "en");
                       if (!w) return std::unexpected(w.error());
                       return {};
                     })
                     .build(vorn::build_app_context(), std::move(backend));
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use app
    // without checking it.
    ASSERT_TRUE(built) << built.error();
    app = std::move(*built);
  }
  // Runs after a failed test body too, so the test that switches to German cannot leave its locale
  // to the tests that follow.
  void TearDown() override { vorn::set_current_locale("en"); }

  // Finds a menu entry of the main window by id. An unknown id gives null, and reading "enabled"
  // from that as a bool throws, so a misspelt id cannot pass for a disabled item.
  nlohmann::json item(const std::string& id) {
    // Kept in a local because the loop below walks references into it.
    auto snapshot = app->snapshot();
    for (auto& i : snapshot["windows"]["main"]["menu"])
      if (i["id"] == id) return i;
    return nullptr;
  }
  std::string title() { return app->snapshot()["windows"]["main"]["title"]; }
  nlohmann::json tray() { return app->snapshot()["tray"]; }
  // Starts from a fresh RuntimeConfig on each call, so nothing but the given state and flag
  // differs from the defaults and no earlier call shows through. The drain runs what was posted,
  // so the next snapshot shows the result.
  void apply(ConnectionState state, bool local = false) {
    vorn::RuntimeConfig runtime;
    runtime.connectionState = std::move(state);
    runtime.profileIsLocal = local;
    vorn::ui::update_connection_ui(*app, runtime);
    page->drain();
  }

  // The tray is handed a file that exists and is that icon.
  void expect_tray_icon(const std::string& name) {
    // The view names its icon by a relative path such as icons/connected.png, while the tray has
    // to hold an absolute one. The checks below therefore cover the resolving of the path as well.
    std::filesystem::path file = tray()["icon"].get<std::string>();
    EXPECT_TRUE(file.is_absolute()) << file;
    EXPECT_EQ(file.filename(), name + ".png");
    EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
    EXPECT_GT(std::filesystem::file_size(file), 0u) << file;
  }

  framework::HeadlessBackend* page = nullptr;
  std::unique_ptr<framework::App> app;
};

// No state has been applied yet, so this shows what window and tray creation set by themselves.
// The page items start enabled, although the view for Disconnected carries false: that flag takes
// effect only through an update.
TEST_F(ConnectionUi, StartsWithTheFixedTitleAndEnabledItems) {
  EXPECT_EQ(title(), "OZM Morvane Cloud monitor - Disconnected");
  expect_tray_icon("disconnected");
  EXPECT_TRUE(item("goto_page")["enabled"].get<bool>());
}

TEST_F(ConnectionUi, ConnectedThenOfflineThenOnlineKeepsTheOfflineView) {
  apply(ConnectionState::connected("studio-a"));
  EXPECT_EQ(title(), "OZM Morvane Cloud monitor - studio-a");
  EXPECT_EQ(tray()["tooltip"], "Connected to studio-a");
  expect_tray_icon("connected");
  EXPECT_TRUE(item("copy_link_to_page")["enabled"].get<bool>());
  EXPECT_TRUE(item("goto_page")["enabled"].get<bool>());

  apply({Kind::Offline, ""});
  EXPECT_EQ(title(), "OZM Morvane Cloud monitor - Offline");
  EXPECT_EQ(tray()["tooltip"], "Offline. Check internet connection.");
  expect_tray_icon("disconnected");
  EXPECT_FALSE(item("copy_link_to_page")["enabled"].get<bool>());
  EXPECT_FALSE(item("goto_page")["enabled"].get<bool>());

  // Online yields no view, so the Offline title, tooltip, icon and disabled items must all
  // survive. Comparing the whole window and tray subtrees also catches a change in a field that is
  // not named here.
  auto before = app->snapshot();
  apply({Kind::Online, ""});
  EXPECT_EQ(app->snapshot()["windows"], before["windows"]);
  EXPECT_EQ(app->snapshot()["tray"], before["tray"]);
}

// The local flag affects the page items alone; the icon still says connected.
TEST_F(ConnectionUi, LocalProfileDisablesThePageItems) {
  apply(ConnectionState::connected("studio-a"), true);
  expect_tray_icon("connected");
  EXPECT_FALSE(item("copy_link_to_page")["enabled"].get<bool>());
  EXPECT_FALSE(item("goto_page")["enabled"].get<bool>());
}

TEST_F(ConnectionUi, FromAnotherThreadTheChangesArePostedNotWaitedFor) {
  vorn::RuntimeConfig runtime;
  runtime.connectionState = {Kind::Offline, ""};
  // The thread is joined at once, so the references it captures stay valid. The joining thread is
  // also the one that drains, so an update that waited for its changes to be carried out would be
  // stuck here until its time limit.
  std::thread([&] {
    vorn::ui::update_connection_ui(*app, runtime);
  }).join();  // would wait 10 s if it waited
  // The old title between the join and the drain proves that the change is only queued at this
  // point.
  EXPECT_EQ(title(), "OZM Morvane Cloud monitor - Disconnected");
  page->drain();
  EXPECT_EQ(title(), "OZM Morvane Cloud monitor - Offline");
}

TEST_F(ConnectionUi, LocaleRefreshRetranslatesTrayTitleAndTooltipButNotTheMenuBar) {
  apply(ConnectionState::connected("studio-a"));
  std::string menu_before = item("settings")["text"];
  // The refresh takes no locale argument, so the new one must be current before the call.
  vorn::set_current_locale("de");
  vorn::RuntimeConfig runtime;
  runtime.connectionState = ConnectionState::connected("studio-a");
  vorn::ui::refresh_ui_after_locale_change(*app, runtime);
  page->drain();
  auto items = tray()["items"];
  // Fatal, because the entries are indexed below. The menu model has four entries with quit at
  // index 3; without the separator quit moves to index 2.
  ASSERT_EQ(items.size(), 3u);  // the read-out leaves the separator out
  EXPECT_EQ(items[0]["text"], vorn::translate("de", "show-hide"));
  EXPECT_EQ(items[2]["text"], vorn::translate("de", "quit.button"));
  // A newly built tray menu starts with the Disconnected tooltip. Finding the connected text here
  // shows that the connection view was applied to the replaced tray as well.
  EXPECT_EQ(tray()["tooltip"], vorn::fill(vorn::translate("de", "connected.connected-to"),
                                          {{"studio_name", "studio-a"}}));
  EXPECT_EQ(title(),
            vorn::fill(vorn::translate("de", "connected.win-title"),
                       {{"long_name", "OZM Morvane Cloud monitor"}, {"studio_name", "studio-a"}}));
  EXPECT_EQ(item("settings")["text"], menu_before);
}

// Replacing the tray comes first in a refresh. When that fails, the error is logged and the title
// is not touched either: it stays at Disconnected although the config passed in says studio-a.
TEST(ConnectionUiRefresh, ATrayThatCannotBeReplacedLeavesEverythingAsItWas) {
  testsupport::TempDir dir;
  auto logger = std::make_shared<vorn::QueueLogger>(dir.path() / "test.log");
  vorn::install_logger(logger);
  auto backend = framework::make_headless_backend();
  auto* page = backend.get();
  auto app = framework::Builder()  // no tray
                 .manage(std::make_shared<vorn::ConfigState>())
                 .setup([](framework::App& app) -> std::expected<void, std::string> {
                   auto w = vorn::ui::create_main_window(app, "en");
                   if (!w) return std::unexpected(w.error());
                   return {};
                 })
                 .build(vorn::build_app_context(), std::move(backend));
  ASSERT_TRUE(app) << app.error();
  vorn::RuntimeConfig runtime;
  runtime.connectionState = ConnectionState::connected("studio-a");
  vorn::ui::refresh_ui_after_locale_change(**app, runtime);
  page->drain();
  vorn::install_logger(nullptr);
  EXPECT_EQ((*app)->snapshot()["windows"]["main"]["title"],
            "OZM Morvane Cloud monitor - Disconnected");
  std::string log = testsupport::read_file(dir.path() / "test.log");
  EXPECT_THAT(log,
              ::testing::HasSubstr(
                  "ERROR:vorn::ui -- Failed to update tray menu after locale change: no tray"));
}

}  // namespace
