// The command table and how one call is dispatched: names, argument errors,
// sync answers before return, async answers from the runtime.
#include <thread>

#include <gmock/gmock.h>

#include "app_context.h"
#include "commands/invoke.h"
#include "commands_test_support.h"
#include "framework/headless.h"
#include "localization.h"
#include "webview/menu.h"
#include "webview/windows.h"

namespace {

using namespace vorn::commands;
using nlohmann::json;

// One expected line of the command table: the name, where the body runs, and the argument names in
// their order.
struct Row {
  std::string name;
  Runs runs;
  std::vector<std::string_view> arguments;
};

// Rows are compared by position, so moving a command in the table fails here just as a changed
// name, kind or argument order does.
TEST(CommandTable, HoldsTheTwentyCommandsWithTheirArgumentsAndKind) {
  const std::vector<Row> expected = {
      {"reset_ui", Runs::Async, {"appHandle", "aggConfigLock", "localCredentialsLock", "input"}},
      {"download", Runs::Async, {"appHandle", "input"}},
      {"save_log", Runs::Async, {"appHandle", "input"}},
      {"open_folder", Runs::Sync, {"input"}},
      {"set_autologin", Runs::Sync, {"autoLogin", "configLock"}},
      {"launch_portal",
       Runs::Async,
       {"appHandle", "input", "aggConfigLock", "handlerLock", "localCredentialsLock"}},
      {"is_url_trusted", Runs::Sync, {"input"}},
      {"set_credentials", Runs::Async, {"appHandle", "aggConfigLock", "input"}},
      {"get_qvlt_config", Runs::Sync, {"configLock", "input"}},
      {"validate_studio", Runs::Async, {"input"}},
      {"get_ozm_profiles", Runs::Sync, {}},
      {"submit_job_bundle", Runs::Async, {"appHandle"}},
      {"clear_data_and_exit", Runs::Sync, {"appHandle", "input", "aggConfigLock"}},
      {"delete_qvlt_profile", Runs::Sync, {"profileName", "aggConfigLock"}},
      {"set_start_animation", Runs::Sync, {"configLock", "input"}},
      {"check_network_status", Runs::Async, {"aggConfigLock"}},
      {"open_download_folder", Runs::Sync, {}},
      {"get_local_credentials",
       Runs::Async,
       {"appHandle", "aggConfigLock", "localCredentialsLock", "input"}},
      {"update_qvlt_profile_settings", Runs::Sync, {"input", "aggConfigLock"}},
      {"update_qvlt_application_settings", Runs::Sync, {"appHandle", "input", "aggConfigLock"}},
  };
  const auto& table = command_table();
  // Must stop the test on a difference, because the loop indexes both lists up to the expected
  // size.
  ASSERT_EQ(table.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(table[i].name, expected[i].name);
    EXPECT_EQ(table[i].runs, expected[i].runs);
    EXPECT_EQ(table[i].arguments, expected[i].arguments);
    // Each row has exactly the body its kind calls for.
    EXPECT_EQ(static_cast<bool>(table[i].sync), expected[i].runs == Runs::Sync);
    // Together with the check above: a sync row has a sync body and an empty async one, and an
    // async row the reverse.
    EXPECT_EQ(static_cast<bool>(table[i].async), expected[i].runs == Runs::Async);
  }
}

class Dispatch : public cmdtest::CommandTest {};

// Names match exactly. Other capitals, a trailing space, an empty name and a known name with a
// suffix are each refused, and the error repeats the name untouched, so "reset_ui " keeps its
// space.
TEST_F(Dispatch, UnknownNamesAreAnsweredWithTheNameAsReceived) {
  for (std::string name : {"Reset_UI", "reset_ui ", "", "launch_portal_x"}) {
    auto a = call(name, json::object());
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "command " + name + " not found");
  }
  EXPECT_EQ(log_text(), "");
}

// Goes through the ways an argument can be wrong: key absent, wrong type, null where a struct is
// needed, and an array of the wrong length. The texts are compared whole, so both the key and the
// command have to be right.
TEST_F(Dispatch, ArgumentErrorsNameTheKeyAndTheCommand) {
  struct Case {
    std::string name;
    json args;
    std::string error;
  };
  // Keys are looked up at the top level only. A profileName inside input is still missing for
  // delete_qvlt_profile, a url beside input does not help download, and an array in place of the
  // argument object counts as having no keys.
  const std::vector<Case> cases = {
      {"reset_ui", json::object(),
       "invalid args `input` for command `reset_ui`: command reset_ui missing required key input"},
      {"get_qvlt_config", json::object(),
       "invalid args `input` for command `get_qvlt_config`: command get_qvlt_config missing "
       "required key input"},
      {"set_autologin",
       {{"autoLogin", "true"}},
       "invalid args `autoLogin` for command `set_autologin`: invalid type: string \"true\", "
       "expected a boolean"},
      {"delete_qvlt_profile",
       {{"input", {{"profileName", "p"}}}},
       "invalid args `profileName` for command `delete_qvlt_profile`: command delete_qvlt_profile "
       "missing required "
       "key profileName"},
      {"get_local_credentials",
       {{"input", nullptr}},
       "invalid args `input` for command `get_local_credentials`: invalid type: null, expected "
       "struct "
       "GetLocalCredentialsInput"},
      {"clear_data_and_exit",
       {{"input", nullptr}},
       "invalid args `input` for command `clear_data_and_exit`: invalid type: null, expected "
       "struct "
       "LogoutAndClearDataInput"},
      {"set_credentials", json::array(),
       "invalid args `input` for command `set_credentials`: command set_credentials missing "
       "required key input"},
      {"reset_ui",
       {{"input", json::array()}},
       "invalid args `input` for command `reset_ui`: invalid length 0, expected struct ResetUI "
       "with 1 element"},
      {"launch_portal", json::object(),
       "invalid args `input` for command `launch_portal`: command launch_portal missing required "
       "key input"},
      {"download",
       {{"url", "https://files.test/a.txt"}},
       "invalid args `input` for command `download`: command download missing required key input"},
      {"save_log",
       {{"content", "x"}, {"filename", "a.log"}},
       "invalid args `input` for command `save_log`: command save_log missing required key input"},
  };
  for (const auto& c : cases) {
    auto a = call(c.name, c.args);
    ASSERT_FALSE(a) << c.name;
    EXPECT_EQ(a.error(), c.error);
  }
  // No body ran: nothing written, no window touched, nothing exited.
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
  // Each list records another way a body could act on the host, so all of them must be empty after
  // the refused calls.
  EXPECT_TRUE(host_->snapshot_calls().empty());
  EXPECT_TRUE(host_->emitted.empty());
  EXPECT_TRUE(host_->emitted_to_main.empty());
  EXPECT_TRUE(host_->grants.empty());
}

// First a sync command, whose answer must be there when dispatch returns, on the calling thread.
// Then an async one, whose answer has to be waited for and must arrive on another thread.
TEST_F(Dispatch, SyncCommandsAnswerBeforeReturningAndAsyncOnesFromTheRuntime) {
  std::optional<Answer> got;
  std::thread::id where;
  // Capturing locals by reference works because the callback runs before dispatch returns. The
  // extra key is ignored and does not make the call fail.
  dispatch(ctx_, "get_qvlt_config", {{"input", json::object()}, {"extra", 1}}, [&](Answer a) {
    got = std::move(a);
    where = std::this_thread::get_id();
  });
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(*got) << got->error();
  EXPECT_EQ(where, std::this_thread::get_id());
  EXPECT_TRUE((**got).contains("runtime"));
  EXPECT_TRUE((**got).contains("disk"));

  // An async command's argument error also comes from a runtime worker.
  std::promise<std::pair<std::thread::id, Answer>> p;
  // The future has to be taken before the promise is moved away in the next line.
  auto f = p.get_future();
  // A promise can only be moved, so a shared pointer keeps the callback copyable. It also keeps
  // the promise alive if the wait below gives up and the test returns before the callback has run.
  auto shared = std::make_shared<decltype(p)>(std::move(p));
  dispatch(ctx_, "reset_ui", json::object(), [shared](Answer a) {
    shared->set_value({std::this_thread::get_id(), std::move(a)});
  });
  // The limit turns a lost answer into a failure; f.get() alone would wait without end.
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto [thread, answer] = f.get();
  EXPECT_NE(thread, std::this_thread::get_id());
  EXPECT_FALSE(answer);
}

// These four commands declare no argument that comes from the page, so an object, a number under
// input, null and an array must all give the same answers.
TEST_F(Dispatch, CommandsWithoutJsonArgumentsTakeAnyArgumentValue) {
  // The network check answers with this address below, so it is set to a fixed value first.
  cfg().runtime.desktopBaseUrl = *vorn::Url::parse("morvane-app://localhost/");
  host_->main_window = false;  // submission then stops before any dialog
  for (json args : {json::object(), json({{"input", 5}}), json(nullptr), json::array({1, 2})}) {
    auto a = call("get_ozm_profiles", args);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->dump(), R"({"profiles":[]})");
    auto b = call("open_download_folder", args);
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->is_null());
    // Nothing launched yet: online at the local interface, without a probe.
    auto c = call("check_network_status", args);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->dump(), R"({"status":"online","url":"morvane-app://localhost/"})");
    auto d = call("submit_job_bundle", args);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), "Unable to find main window");
  }
  // Holds for all four rounds: the missing main window stops the submission before it asks
  // anything.
  EXPECT_TRUE(host_->dialogs.empty());
}

// The caller gets null whether the file work succeeds or not; the outcome is told by events to the
// main window, so a page that looks only at the answer would miss a failure.
TEST_F(Dispatch, FileCommandsAnswerNullAndReportThroughTheMainWindowsEvents) {
  // A plain http address is refused, yet the answer is a null result and not an error. The reason
  // travels in the download-failed event.
  auto bad = call("download", {{"input", {{"url", "http://files.test/a.txt"}}}});
  ASSERT_TRUE(bad) << bad.error();
  EXPECT_TRUE(bad->is_null());
  {
    // Held only for this block, so the lock is free again before save_log runs and records its own
    // events.
    std::lock_guard lock(host_->mutex);
    ASSERT_EQ(host_->emitted_to_main.size(), 1u);
    EXPECT_EQ(host_->emitted_to_main[0].first, "download-failed");
    EXPECT_EQ(json::parse(host_->emitted_to_main[0].second)["error"],
              "Invalid download URL http://files.test/a.txt");
    // Emptied so that the list further down holds the events of save_log alone.
    host_->emitted_to_main.clear();
  }

  auto saved =
      call("save_log", {{"input", {{"content", "line 1\n"}, {"filename", "../monitor.log"}}}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(saved->is_null());
  // The directory part of the given name is dropped: "../monitor.log" is written as
  // Downloads/monitor.log and not one level up.
  std::filesystem::path file = home() / "Downloads" / "monitor.log";
  EXPECT_EQ(testsupport::read_file(file), "line 1\n");
  std::vector<std::string> events;
  for (auto& [event, payload] : host_->emitted_to_main) {
    events.push_back(event);
    // The events keep the name as the page sent it, "../", and not the path that was written.
    EXPECT_EQ(json::parse(payload)["url"], "../monitor.log");
  }
  EXPECT_EQ(events,
            (std::vector<std::string>{"download-started", "download-saving", "download-complete"}));
  EXPECT_TRUE(host_->emitted.empty());  // the main window only
}

// The answer is set before the call, since the question is asked while the command runs. Declining
// is an error of the command itself, unlike the file commands above, which answer null.
TEST_F(Dispatch, JobBundleSubmissionAsksOverTheMainWindowAndADeclineIsItsError) {
  host_->answer_yes = false;
  auto a = call("submit_job_bundle", json::object());
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "Installation cancelled by user");
  std::lock_guard lock(host_->mutex);
  ASSERT_EQ(host_->dialogs.size(), 1u);
  // The recorded entry joins the kind of dialog and its title.
  EXPECT_EQ(host_->dialogs[0].first, "ask:Install Dependencies");
}

// The menu road to the same submission as the page's command.
TEST_F(Dispatch, TheMenuItemSubmitsAJobBundleOverTheMainWindow) {
  // The dialog title is compared in English below, so the locale is set before anything is built.
  vorn::set_current_locale("en");
  // The answer to the dialog is given ahead of time, so nobody has to be there to click.
  testsupport::ScopedEnv answers("MORVANE_TEST_DIALOG_ANSWERS", "no");
  auto backend = framework::make_headless_backend();
  // Kept from before the move, because the test still drives the menu through the backend once the
  // app owns it.
  auto* page = backend.get();
  auto built = framework::Builder()
                   .manage(std::make_shared<vorn::ConfigState>())
                   .setup([](framework::App& app) -> std::expected<void, std::string> {
                     if (auto w = vorn::ui::create_main_window(app, "en"); !w)
                       return std::unexpected(w.error());
                     return {};
                   })
                   .build(vorn::build_app_context(), std::move(backend));
  ASSERT_TRUE(built) << built.error();
  auto& app = **built;
  // Started only after the build, so that output from start-up does not get into the text compared
  // at the end.
  testing::internal::CaptureStderr();
  page->select_menu_item("main", "submit-job-bundle");
  page->drain();
  nlohmann::json dialogs;
  // The submission runs on its own after the menu event, so the dialog is polled for: at most 1000
  // rounds of 10 ms, about 10 seconds. When none appears the list stays empty and the size check
  // below fails.
  for (int i = 0; i < 1000 && dialogs.empty(); ++i) {
    dialogs = app.snapshot()["dialogs"];
    if (dialogs.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0]["kind"], "yes-no");
  EXPECT_EQ(dialogs[0]["title"], "Install Dependencies");
  EXPECT_EQ(dialogs[0]["answer"], "no");
  // Its last act, and the task's end before the application goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // A menu item has no caller to take the error, so it ends up on stderr. The whole capture is
  // compared, which means that any other line written in between fails the test too.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to submit job bundle: Installation cancelled by user\n");
}

// Shows that the table's entry reaches the real body: the arguments are accepted, and the error is
// one the body gives, not an argument error.
TEST_F(Dispatch, LaunchPortalRunsItsBodyFromTheTable) {
  // The main window shows a monitor already: the body's own refusal comes back.
  auto a = call("launch_portal", {{"input",
                                   {{"url", "https://studio.us-west-2.morvanecloud.ozm.com/"},
                                    {"profileName", "p"},
                                    {"profileIsLocal", false}}}});
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "Invalid Command");
  // The log line is there although the call was refused, so the input is logged before the
  // refusal.
  EXPECT_THAT(log_text(), ::testing::HasSubstr("Launch monitor for: LaunchPortalInput { url: "));
}

TEST_F(Dispatch, ResultsAreWrittenWithTheirOwnKeys) {
  // Starts as false so that the true read back below can only come from the command.
  cfg().disk.autoLoginToRecentProfile = false;
  auto set = call("set_autologin", {{"autoLogin", true}});
  ASSERT_TRUE(set) << set.error();
  EXPECT_TRUE(set->is_null());
  // A null under a key inside input is accepted; only a null input is refused for the struct
  // arguments tested above.
  auto conf = call("get_qvlt_config", {{"input", {{"placeholder", nullptr}}}});
  ASSERT_TRUE(conf);
  EXPECT_EQ((*conf)["disk"]["autoLoginToRecentProfile"], true);
  // Keys in declaration order.
  EXPECT_EQ(conf->begin().key(), "runtime");
}

}  // namespace
