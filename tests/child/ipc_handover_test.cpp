// Two real processes on one profile's channel: this test process serves the
// profile the way a portal launch starts serving it, and the real program
// (or this binary started again) is the second instance.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config.h"
#include "credentials.h"
#include "managed_state.h"
#include "protocol.h"
#include "support/child_env.h"
#include "support/run_capture.h"
#include "support/temp_dir.h"
#include "support/unique_profile.h"
#include "utils/webview_utilities.h"
#include "support/recording_app.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

using testsupport::kAppId;
constexpr const char* kMonitor = "https://studio.us-west-2.morvanecloud.ozm.com/";
constexpr const char* kHelperVariable = "MORVANE_TEST_IPC_HELPER_PROFILE";

using testsupport::RecordingApp;

std::string replace_script(const std::string& u) {
  return "eval window.location.replace(\"" + u + "\");";
}

struct RunResult {
  int status = -1;
  std::string out, err;
};

// Runs `program args` with `env` added, bounded in time.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& add) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  auto ran = testsupport::run({.argv = std::move(argv),
                               .env = testsupport::child_environment(add),
                               .timeout = std::chrono::seconds(30)});
  RunResult r;
  if (!ran.status) return r;
  if (ran.timed_out) ADD_FAILURE() << program << " did not end in time";
  r.status = WIFEXITED(*ran.status) ? WEXITSTATUS(*ran.status) : -1;
  r.out = std::move(ran.out);
  r.err = std::move(ran.err);
  return r;
}

class Handover : public ::testing::Test {
 protected:
  void SetUp() override {
    served = testsupport::unique_profile("h");
    fs::create_directories(home);
    write_file(
        home / ".config" / kAppId / "settings.json",
        R"({"profiles":{")" + served + R"(":{"id":"m-1","url":")" + kMonitor +
            R"(","name":"studio"}},"autoLoginToRecentProfile":false,"enableTelemetry":false,"enableUpdates":false})");
    app = std::make_shared<RecordingApp>(tmp / "serving-data");
    vorn::AggregateConfig config;
    vorn::switch_ipc_listener(app, handler, config, served);
    ASSERT_EQ(handler.socket_name(), served);
  }
  void TearDown() override {
    if (handler.socket_name()) handler.stop_listener(*handler.socket_name());
  }

  RunResult program(const std::vector<std::string>& args) {
    return run(MORVANE_PROGRAM, args,
               {{"HOME", home.string()},
                {"XDG_CONFIG_HOME", (home / ".config").string()},
                {"XDG_DATA_HOME", (home / ".local/share").string()},
                {"MORVANE_TEST_GUI", "headless"}});
  }

  TempDir tmp;
  fs::path home = tmp / "home";
  std::string served;
  std::shared_ptr<RecordingApp> app;
  vorn::protocol::IPCProtocolHandler handler;
};

TEST_F(Handover, ALoginStartHandsOverAndEnds) {
  RunResult r = program({"login", "-p", served});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Logging into " + served));
  // Disconnected without a start URL: the window comes to the front and, as
  // a login start asks, is minimised.
  EXPECT_THAT(app->until("minimize"), ElementsAre("front", "minimize"));
  // It ended before its log file: nothing was logged at error level.
  EXPECT_FALSE(fs::exists(home / ".config" / kAppId / "logs") &&
               !fs::is_empty(home / ".config" / kAppId / "logs"));
}

TEST_F(Handover, ALaunchLinkHandsOverItsUrl) {
  std::string monitor = "https://studio.us-west-2.morvanecloud.ozm.com/jobs?id=7";
  RunResult r =
      program({"handle-url", "--url",
               "morvane-cloud-monitor://launch?profile=" + served +
                   "&url=https%3A%2F%2Fstudio.us-west-2.morvanecloud.ozm.com%2Fjobs%3Fid%3D7"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(app->until(replace_script(monitor)), ElementsAre("front", replace_script(monitor)));
}

TEST_F(Handover, AnUntrustedLaunchLinkIsNotOne) {
  std::string text =
      "morvane-cloud-monitor://launch?profile=" + served + "&url=https%3A%2F%2Fevil.example.com%2F";
  RunResult r = program({"handle-url", "--url", text});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("Unknown URL command: " + text));
  // Nothing reached the serving instance.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(app->records().empty());
}

TEST_F(Handover, LogoutReachesTheServingInstance) {
  fs::path own = home / ".local/share" / kAppId / ("credentials_" + served + ".json");
  fs::path serving = vorn::credentials_file_path(tmp / "serving-data", served);
  write_file(own, "{}");
  write_file(serving, "{}");
  RunResult r = program({"logout", "-p", served});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Logging out of profile " + served));
  EXPECT_THAT(app->until("exit 0"), ElementsAre("exit 0"));
  EXPECT_FALSE(fs::exists(serving));  // the serving instance signed out
  EXPECT_TRUE(fs::exists(own));       // the second process left it to that instance
}

// The second instance here is this binary again, running a portal launch's
// switch for the served profile.
TEST_F(Handover, ASwitchToAServedProfileHandsTheLaunchOverAndEnds) {
  std::string self = fs::read_symlink("/proc/self/exe").string();
  RunResult r = run(self, {"--gtest_filter=HandoverHelper.SwitchTo"},
                    {{kHelperVariable, served}, {"MORVANE_TEST_IPC_HELPER_START_URL", kMonitor}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(app->until(replace_script(kMonitor)), ElementsAre("front", replace_script(kMonitor)));
}

// Runs only as the helper process of the test above.
TEST(HandoverHelper, SwitchTo) {
  const char* p = std::getenv(kHelperVariable);
  if (p == nullptr)
    GTEST_SKIP()
        << "the helper process of Handover.ASwitchToAServedProfileHandsTheLaunchOverAndEnds";
  TempDir tmp;
  auto app = std::make_shared<RecordingApp>(tmp.path());
  vorn::protocol::IPCProtocolHandler handler;
  vorn::AggregateConfig config;
  config.runtime.startUrl = *vorn::Url::parse(std::getenv("MORVANE_TEST_IPC_HELPER_START_URL"));
  vorn::switch_ipc_listener(app, handler, config, p);
  auto records = app->records();
  // 0: handed over and ended; 3: it started serving the profile itself.
  std::_Exit(records == std::vector<std::string>{"exit-without-telemetry 0"} &&
                     !handler.socket_name()
                 ? 0
                 : 3);
}

}  // namespace
