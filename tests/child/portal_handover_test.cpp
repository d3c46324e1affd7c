// A portal launch in this test process makes it the serving instance of a
// profile; other real processes then start for that profile or another one:
// the real program (login, logout) and this binary again running a second
// launch of its own.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/commands_test_support.h"
#include "credentials.h"
#include "support/child_env.h"
#include "support/closing_server.h"
#include "support/run_capture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using testsupport::kAppId;
constexpr const char* kHost = "studio.us-west-2.morvanecloud.ozm.com";
constexpr const char* kJobsPage = "https://studio.us-west-2.morvanecloud.ozm.com/jobs";
constexpr const char* kHelperProfile = "MORVANE_TEST_PORTAL_HELPER_PROFILE";
constexpr const char* kHelperStartUrl = "MORVANE_TEST_PORTAL_HELPER_START_URL";

using testsupport::ClosingServer;

// Starts `program args` with `add` over this process's environment.
testsupport::Child start(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& add) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::Child({.argv = std::move(argv), .env = testsupport::child_environment(add)});
}

// The exit status, or none after `limit` (the child is then killed).
std::optional<int> wait_child_exit(testsupport::Child& c,
                                   std::chrono::seconds limit = std::chrono::seconds(30)) {
  return c.exit_within(limit);
}

std::string unique_portal_profile(const std::string& what) {
  static int n = 0;
  return "ph" + std::to_string(::getpid()) + "-" + std::to_string(n++) + "-" + what;
}

std::string location_script(const std::string& url) {
  return "eval window.location.replace(\"" + url + "\");";
}

class PortalHandover : public cmdtest::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    served = unique_portal_profile("p");
    other = unique_portal_profile("q");
    fs::create_directories(program_home);
    testsupport::write_file(
        program_home / ".config" / kAppId / "settings.json",
        R"({"profiles":{")" + served + R"(":{"id":"m-1","url":")" + kJobsPage +
            R"(","name":"s"},")" + other + R"(":{"id":"m-2","url":")" + kJobsPage +
            R"(","name":"t"}},"autoLoginToRecentProfile":false,"enableTelemetry":false,)"
            R"("enableUpdates":false})");
    host_->url = "morvane-app://localhost/?lng=en";
    host_->serving = std::make_shared<testsupport::RecordingApp>(dir_ / "serving-data");
    cfg().runtime.useSystemBrowserForLogin = false;

    // This process launches the monitor for the profile and serves it.
    auto a =
        call("launch_portal",
             {{"input", {{"url", kJobsPage}, {"profileName", served}, {"profileIsLocal", false}}}});
    ASSERT_TRUE(a) << a.error();
    ASSERT_EQ(host_->scripts, std::vector<std::string>{"window.location.replace(\"" +
                                                       std::string(kJobsPage) + "\");"});
    std::lock_guard lock(ctx_.handler->lock);
    ASSERT_EQ(ctx_.handler->value.socket_name(), served);
  }
  void TearDown() override {
    {
      std::lock_guard lock(ctx_.handler->lock);
      if (auto name = ctx_.handler->value.socket_name()) ctx_.handler->value.stop_listener(*name);
    }
    CommandTest::TearDown();
  }

  testsupport::Child program(const std::vector<std::string>& args,
                             std::map<std::string, std::string> extra = {}) {
    extra.insert({{"HOME", program_home.string()},
                  {"XDG_CONFIG_HOME", (program_home / ".config").string()},
                  {"XDG_DATA_HOME", (program_home / ".local/share").string()},
                  {"MORVANE_TEST_GUI", "headless"}});
    return start(MORVANE_PROGRAM, args, extra);
  }

  ClosingServer server;
  testsupport::ScopedEnv map{"MORVANE_TEST_HOST_MAP",
                             std::string(kHost) + "=127.0.0.1:" + std::to_string(server.port())};
  fs::path program_home = dir_ / "program-home";
  std::string served, other;
};

TEST_F(PortalHandover, ASecondStartOfTheRealProgramHandsOverAndEnds) {
  testsupport::Child second = program({"login", "-p", served});
  EXPECT_EQ(wait_child_exit(second), 0) << second.err();
  EXPECT_THAT(second.out(), HasSubstr("Logging into " + served));
  EXPECT_THAT(host_->serving->until("minimize"), ElementsAre("front", "minimize"));
}

TEST_F(PortalHandover, ASecondLaunchInAnotherProcessHandsOverItsStartUrlAndThatProcessEnds) {
  std::string start_url = "https://studio.us-west-2.morvanecloud.ozm.com/farm/1?x=it's";
  std::string self = fs::read_symlink("/proc/self/exe").string();
  testsupport::Child second =
      start(self, {"--gtest_filter=PortalHandoverHelper.LaunchesAServedProfile"},
            {{kHelperProfile, served}, {kHelperStartUrl, start_url}});
  // 0: its launch handed over and the process ended; 3: the launch came back.
  EXPECT_EQ(wait_child_exit(second), 0) << second.out();
  std::string expected = location_script(vorn::Url::parse(start_url)->str());
  EXPECT_THAT(host_->serving->until(expected), ElementsAre("front", expected));
  // This instance goes on serving the profile.
  std::lock_guard lock(ctx_.handler->lock);
  EXPECT_EQ(ctx_.handler->value.socket_name(), served);
}

TEST_F(PortalHandover, LogoutReachesTheServingInstance) {
  fs::path own = program_home / ".local/share" / kAppId / ("credentials_" + served + ".json");
  fs::path serving = vorn::credentials_file_path(*host_->serving->local_data_dir(), served);
  testsupport::write_file(own, "{}");
  testsupport::write_file(serving, "{}");
  testsupport::Child logout = program({"logout", "-p", served});
  EXPECT_EQ(wait_child_exit(logout), 0) << logout.err();
  EXPECT_THAT(host_->serving->until("exit 0"), ElementsAre("exit 0"));
  EXPECT_FALSE(fs::exists(serving));  // the serving instance signed out
  EXPECT_TRUE(fs::exists(own));       // the logout process left it to that instance
}

TEST_F(PortalHandover, AStartForAnotherProfileRunsOnItsOwn) {
  fs::path state = dir_ / "other-state.json";
  testsupport::Child q =
      program({"login", "-p", other}, {{"MORVANE_TEST_STATE_FILE", state.string()}});
  ASSERT_TRUE(q.started()) << q.error();
  // It went on to its own window instead of handing over.
  bool window = false;
  for (int i = 0; i < 1000 && !window; ++i) {
    auto text = testsupport::read_file(state);
    auto j = json::parse(text, nullptr, false);
    window = !j.is_discarded() && j.contains("windows") && j["windows"].contains("main");
    if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  bool still_running = !q.finished();
  q.kill();
  EXPECT_TRUE(window) << q.err();
  EXPECT_TRUE(still_running);
  EXPECT_TRUE(host_->serving->records().empty());  // nothing reached this instance
}

// Runs only as the second process of the test above: a launch for the
// profile that the test process serves. The hand-over's exit is the real one.
class PortalHandoverHelper : public cmdtest::CommandTest {};

TEST_F(PortalHandoverHelper, LaunchesAServedProfile) {
  const char* profile = std::getenv(kHelperProfile);
  if (profile == nullptr) GTEST_SKIP() << "the second process of PortalHandover";
  struct EndingServingApp : testsupport::RecordingApp {
    using RecordingApp::RecordingApp;
    void exit_without_telemetry(int status) override {
      std::fflush(nullptr);
      std::_Exit(status);
    }
  };
  host_->serving = std::make_shared<EndingServingApp>(std::filesystem::path());
  host_->url = "morvane-app://localhost/";
  cfg().runtime.startUrl = *vorn::Url::parse(std::getenv(kHelperStartUrl));
  auto a =
      call("launch_portal",
           {{"input", {{"url", kJobsPage}, {"profileName", profile}, {"profileIsLocal", false}}}});
  std::fprintf(stdout, "the launch came back: %s\n", a ? "null" : a.error().c_str());
  std::fflush(nullptr);
  std::_Exit(3);
}

}  // namespace
