// Job-bundle submission: the question, the installation through the fake
// package index, the error dialog and telemetry event, and the start of the
// stand-in client, which records its arguments and working folder.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "commands/job_bundle.h"
#include "framework/app.h"
#include "framework/headless.h"
#include "localization.h"
#include "support/pyside_fixture.h"
#include "telemetry.h"

namespace {

namespace fs = std::filesystem;

// Answers the question with the preset `answer` and keeps each dialog as "title | text", so one
// string comparison covers both parts. By default there is a window and the answer is no, so a
// test that wants an installation must say so.
struct FakeUi : vorn::commands::SubmitUi {
  bool window = true;
  bool answer = false;
  std::vector<std::string> asked, shown;
  bool has_main_window() override { return window; }
  bool ask(const std::string& title, const std::string& text) override {
    asked.push_back(title + " | " + text);
    return answer;
  }
  void show_message(const std::string& title, const std::string& text) override {
    shown.push_back(title + " | " + text);
  }
};

// Copies the matching events out while it holds the telemetry lock. The buffer belongs to the
// process and may already hold events of earlier tests, so callers compare counts before and after
// instead of expecting a fixed number.
std::vector<std::string> setup_failures() {
  std::vector<std::string> out;
  auto t = vorn::lock_telemetry();
  for (auto& m : t->buffer)
    if (m.event.details.find("pyside_setup_failed") != std::string::npos)
      out.push_back(m.event.details);
  return out;
}

class JobBundle : public testsupport::PysideFixture {
 protected:
  // Folds a failure of the task into the same string error that a failed submission gives, so
  // tests have one result to look at.
  std::expected<void, std::string> submit(std::shared_ptr<vorn::commands::SubmitUi> ui) {
    auto r = platform::runtime().block_on(vorn::commands::submit_job_bundle(std::move(ui)));
    EXPECT_TRUE(r);
    return r ? *r : std::unexpected(std::string("task failed"));
  }
  // The stand-in's record once it has written it.
  std::string client_record() {
    // The client is a separate process and may write after the submission has returned. The loop
    // waits at most 300 times 10 ms, about 3 seconds, and then reads whatever is there.
    for (int i = 0; i < 300 && !fs::exists(log_); ++i) usleep(10000);
    return testsupport::read_file(log_);
  }
  fs::path log_ = dir_ / "client.log";
  // Hands the client the path of its record through the environment. It has to follow `log_`, from
  // which it takes the value.
  testsupport::ScopedEnv client_log_{"MORVANE_TEST_CLIENT_LOG", log_.string()};
  fs::path versioned_ = roaming_ / "com.zentariozm.morvane.monitor" / "1.1.7";
};

TEST_F(JobBundle, NoMeansNothingIsCopiedOrFetched) {
  vorn::set_current_locale("en");
  auto ui = std::make_shared<FakeUi>();
  auto r = submit(ui);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Installation cancelled by user");
  ASSERT_EQ(ui->asked.size(), 1u);
  EXPECT_EQ(ui->asked[0],
            "Install Dependencies | The bundle submitter requires some additional dependencies "
            "which will be "
            "installed. This process takes a few seconds.");
  // Declining is an error for the caller but not one to show: the user just made that choice.
  EXPECT_TRUE(ui->shown.empty());
  EXPECT_FALSE(fs::exists(versioned_ / "morvane-client"));

  // The window is looked for before the question is put, so the count of questions stays at one.
  ui->window = false;
  EXPECT_EQ(submit(ui).error(), "Unable to find main window");
  EXPECT_EQ(ui->asked.size(), 1u);
}

TEST_F(JobBundle, YesInstallsThenStartsTheClientWithItsArguments) {
  vorn::set_current_locale("en");
  auto server = serve_good_index();
  auto ui = std::make_shared<FakeUi>();
  ui->answer = true;
  // A descriptor the client must not inherit.
  int probe = fcntl(::open("/dev/null", O_RDONLY), F_DUPFD, 60);
  // F_DUPFD picks the lowest free descriptor from 60 up and leaves close-on-exec off, so the
  // descriptor would survive into the client unless the launch closes it. The client learns its
  // number here and reports "probe-fd-open=no".
  testsupport::ScopedEnv probe_env("MORVANE_TEST_PROBE_FD", std::to_string(probe));
  auto r = submit(ui);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(ui->asked.size(), 1u);
  EXPECT_TRUE(vorn::pyside::is_pyside_installed(versioned_));
  EXPECT_EQ(client_record(), "cwd=" + fs::current_path().string() +
                                 "\narg=bundle\narg=gui-submit\narg=--browse\nprobe-fd-open=no\n");

  // Installed: no second question, straight to the client.
  fs::remove(log_);
  // Its answer is the default no, so if the question were asked again, the submission would fail
  // as cancelled.
  auto again = std::make_shared<FakeUi>();
  ASSERT_TRUE(submit(again));
  EXPECT_TRUE(again->asked.empty());
  EXPECT_NE(client_record().find("arg=gui-submit"), std::string::npos);
  ::close(probe);
}

TEST_F(JobBundle, AFailedInstallShowsErrorAndSendsTheEvent) {
  vorn::set_current_locale("en");
  std::string tag(vorn::pyside::platform_tag());
  // The one wheel this index offers is for 64-bit Windows, so the installation gets as far as
  // choosing a file and finds none that fits.
  auto server = serve_index({{"releases",
                              {{"6.9.3",
                                {{{"filename", "x-win_amd64.whl"},
                                  {"url", "https://files.test/w"},
                                  {"packagetype", "bdist_wheel"}}}}}}});
  // Counted before the submission, so the test can ask for exactly one new event.
  auto before = setup_failures().size();
  auto ui = std::make_shared<FakeUi>();
  ui->answer = true;
  auto r = submit(ui);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to install PySide6: No compatible wheel found");
  EXPECT_EQ(ui->shown, std::vector<std::string>{
                           "Error | Failed to install PySide6: No compatible wheel found"});
  auto events = setup_failures();
  ASSERT_EQ(events.size(), before + 1);
  EXPECT_NE(events.back().find("No compatible wheel found"), std::string::npos);
  // The event carries the bare reason; the prefix "Failed to install PySide6" belongs to the text
  // shown to the user.
  EXPECT_EQ(events.back().find("Failed to install"), std::string::npos);
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(JobBundle, AMissingClientIsReportedWithoutInstalling) {
  // These two folders, even empty, are enough for the installation to count as present. The
  // question is therefore skipped, and the start fails because no client file exists.
  fs::create_directories(versioned_ / "morvane-client/cli/PySide6");
  fs::create_directories(versioned_ / "morvane-client/cli/shiboken6");
  auto ui = std::make_shared<FakeUi>();
  auto r = submit(ui);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to execute morvane command: No such file or directory");
  EXPECT_EQ(ui->shown, std::vector<std::string>{"Error | " + r.error()});
  EXPECT_TRUE(ui->asked.empty());
}

TEST_F(JobBundle, TheFrameworkDialogsCarryTheScriptedAnswer) {
  vorn::set_current_locale("en");
  testsupport::ScopedEnv answers("MORVANE_TEST_DIALOG_ANSWERS", "no");
  framework::Context ctx;
  ctx.product_name = "Test";
  ctx.asset_scheme = "morvane-app";
  ctx.asset_host = "localhost";
  auto built = framework::Builder()
                   .setup([](framework::App& app) -> std::expected<void, std::string> {
                     // The label matters: the dialogs below must name "main" as their owner.
                     auto w = app.create_window({.config = {.label = "main", .url = "/"}});
                     if (!w) return std::unexpected(w.error());
                     return {};
                   })
                   .build(ctx, framework::make_headless_backend());
  ASSERT_TRUE(built) << built.error();
  auto& app = **built;
  testing::internal::CaptureStderr();
  auto done = platform::runtime().spawn(
      vorn::commands::submit_job_bundle_from_menu(vorn::commands::framework_submit_ui(app)));
  // The limit keeps a dialog that is not answered from holding up the whole test run.
  ASSERT_TRUE(done.wait_for(std::chrono::seconds(20)).has_value());
  // The menu has no caller to hand an error to, so the reason goes to standard error.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to submit job bundle: Installation cancelled by user\n");
  auto dialogs = app.snapshot()["dialogs"];
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0]["kind"], "yes-no");
  EXPECT_EQ(dialogs[0]["icon"], "question");
  EXPECT_EQ(dialogs[0]["title"], "Install Dependencies");
  EXPECT_EQ(dialogs[0]["owner"], "main");
  EXPECT_EQ(dialogs[0]["answer"], "no");

  // The failure notice sits on the main window too.
  fs::create_directories(versioned_ / "morvane-client/cli/PySide6");
  // With both folders in place the second submission asks nothing and fails at the start of the
  // client, so its one dialog is the error message.
  fs::create_directories(versioned_ / "morvane-client/cli/shiboken6");
  testing::internal::CaptureStderr();
  auto failed = platform::runtime().spawn(
      vorn::commands::submit_job_bundle_from_menu(vorn::commands::framework_submit_ui(app)));
  ASSERT_TRUE(failed.wait_for(std::chrono::seconds(20)).has_value());
  (void)testing::internal::GetCapturedStderr();
  dialogs = app.snapshot()["dialogs"];
  // The list keeps the dialogs of both submissions: entry 0 is still the question, entry 1 the new
  // notice.
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[1]["kind"], "message");
  EXPECT_EQ(dialogs[1]["icon"], "information");
  EXPECT_EQ(dialogs[1]["title"], "Error");
  EXPECT_EQ(dialogs[1]["owner"], "main");
}

}  // namespace
