// Start-up as a whole, in child processes of the real program with a
// temporary HOME: first start, a refused settings file, --version, a fatal
// error, and which libraries a credential_process call loads.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/run_capture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

extern char** environ;

namespace {

using testsupport::Child;

class Home {
 public:
  Home() {
    fs::create_directories(dir_ / "home");
    vars_ = {"HOME=" + (dir_ / "home").string(),
             "XDG_CONFIG_HOME=" + (dir_ / "home/.config").string(),
             "XDG_DATA_HOME=" + (dir_ / "home/.local/share").string()};
  }
  const fs::path& root() const { return dir_.path(); }
  fs::path app_dir() const { return dir_ / "home/.config/com.zentariozm.morvane.monitor"; }
  fs::path state_file() const { return dir_ / "state.json"; }

  std::vector<fs::path> log_files() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(app_dir() / "logs", ec))
      if (e.path().extension() == ".log") out.push_back(e.path());
    return out;
  }
  std::string log_text() const {
    std::string all;
    for (auto& f : log_files()) all += read_file(f);
    return all;
  }

  Child start(const std::vector<std::string>& args,
              const std::vector<std::string>& extra_env = {}) const {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string v = *e;
      bool ours = false;
      for (auto& o : vars_) ours |= v.substr(0, v.find('=')) == o.substr(0, o.find('='));
      if (!ours) env.push_back(v);
    }
    env.insert(env.end(), vars_.begin(), vars_.end());
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<std::string> argv{MORVANE_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return Child({.argv = std::move(argv), .env = std::move(env)});
  }

 private:
  TempDir dir_;
  std::vector<std::string> vars_;
};

// The exit status, or none when it ran past `limit` (then it is killed).
std::optional<int> wait_exit(Child& c, std::chrono::seconds limit = std::chrono::seconds(20)) {
  return c.exit_within(limit);
}

void stop(Child& c) {
  c.kill();
}

// The window read-out once the main window exists.
std::optional<nlohmann::json> wait_for_main_window(const Home& home, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto j = nlohmann::json::parse(read_file(home.state_file()), nullptr, false);
    if (!j.is_discarded() && j.contains("windows") && j["windows"].contains("main")) return j;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

std::vector<std::string> headless(const Home& home) {
  return {"MORVANE_TEST_GUI=headless", "MORVANE_TEST_STATE_FILE=" + home.state_file().string()};
}

TEST(StartupWindow, FirstStartWithoutSettingsOpensTheMainWindow) {
  Home home;
  Child c = home.start({}, headless(home));
  auto state = wait_for_main_window(home, std::chrono::seconds(20));
  stop(c);
  ASSERT_TRUE(state) << c.err();
  auto& windows = (*state)["windows"];
  EXPECT_EQ(windows["main"]["url"], "morvane-app://localhost/?lng=en");
  EXPECT_EQ(windows["main"]["visible"], true);
  for (const char* label : {"about", "changelog", "attributions"})
    EXPECT_EQ(windows[label]["visible"], false) << label;

  // The warning is written with the earlier lines once this run goes on to the window.
  std::string log = home.log_text();
  EXPECT_EQ(home.log_files().size(), 1u);
  EXPECT_EQ(count(log, "WARN:vorn::logging -- Error reading settings.json - "), 1u) << log;
  EXPECT_FALSE(fs::exists(home.app_dir() / "settings.json"));
}

TEST(StartupWindow, RefusedSettingsFileIsKeptAndTheStartGoesOn) {
  Home home;
  const std::string broken = "{\"profiles\": {}, \"autoLoginToRecentProfile\": tru";
  write_file(home.app_dir() / "settings.json", broken);
  Child c = home.start({}, headless(home));
  auto state = wait_for_main_window(home, std::chrono::seconds(20));
  stop(c);
  ASSERT_TRUE(state) << c.err();
  EXPECT_EQ(read_file(home.app_dir() / "settings.json"), broken);
  EXPECT_EQ(count(home.log_text(), "WARN:vorn::logging -- Error reading settings.json - "), 1u)
      << home.log_text();
}

TEST(StartupWindow, VersionLeavesNoLogFile) {
  Home home;
  // Telemetry off here; the runs with telemetry on against a closed port are the telemetry tests'.
  write_file(home.app_dir() / "settings.json",
             R"({"profiles": {}, "autoLoginToRecentProfile": false, "enableTelemetry": false})");
  Child c = home.start({"--version"});
  EXPECT_EQ(wait_exit(c), 0);
  EXPECT_THAT(c.out(), HasSubstr("1.1.7"));
  EXPECT_TRUE(home.log_files().empty());
}

TEST(StartupWindow, WindowModuleThatCannotLoadIsAFatalError) {
  Home home;
  fs::path missing = home.root() / "no-such-module.so";
  auto started = std::chrono::steady_clock::now();
  Child c = home.start({}, {"MORVANE_TEST_GUI_MODULE=" + missing.string()});
  auto status = wait_exit(c, std::chrono::seconds(30));
  ASSERT_TRUE(status) << "the panic path did not end the process";
  EXPECT_EQ(*status, 70);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  std::string log = home.log_text();
  auto line = log.substr(log.find("ERROR:vorn -- Panic: message:"));
  EXPECT_THAT(line, HasSubstr("WebKitGTK 4.1"));
  EXPECT_THAT(line, HasSubstr(missing.string() + ": cannot open shared object file"));
  EXPECT_THAT(line, HasSubstr(" raw:"));
  EXPECT_THAT(line, HasSubstr(" trace:"));
  EXPECT_THAT(line, HasSubstr("startup_window.cpp"));  // the backtrace has source lines
}

// Which shared objects a run opened, from the loader's own trace.
std::string loaded_libraries(const Child& c) {
  std::string trace = c.err();
  std::string out;
  for (size_t pos = trace.find("file="); pos != std::string::npos;
       pos = trace.find("file=", pos + 1))
    out += trace.substr(pos, trace.find_first_of(" \n", pos) - pos) + "\n";
  return out;
}

TEST(StartupWindow, GetCredentialsLoadsNoWindowLibrary) {
  Home home;
  Child c = home.start({"get-credentials", "--profile", "nobody"}, {"LD_DEBUG=files"});
  ASSERT_TRUE(wait_exit(c));
  std::string libs = loaded_libraries(c);
  ASSERT_THAT(libs, HasSubstr("libc.so"));  // the trace is there at all
  for (const char* lib :
       {"libgtk", "libgdk", "libwebkit", "libjavascriptcore", "libayatana", "libmorvane-gui"})
    EXPECT_THAT(libs, Not(HasSubstr(lib))) << lib;
}

// The same trace sees the window libraries when the program does go on to
// the window, so the check above can fail.
TEST(StartupWindow, WindowStartLoadsTheModuleAndWebKit) {
  if (std::getenv("DISPLAY") == nullptr) {
    // scripts/sandbox gives every test run a display; under CI one must be there.
    if (std::getenv("CI") != nullptr) FAIL() << "no display (scripts/sandbox starts Xvfb)";
    GTEST_SKIP() << "no display";
  }
  Home home;
  Child c =
      home.start({}, {"LD_DEBUG=files", "MORVANE_TEST_STATE_FILE=" + home.state_file().string(),
                      "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1"});
  // A window start on a busy two-core machine; the wait ends once the window is up.
  auto state = wait_for_main_window(home, std::chrono::seconds(90));
  stop(c);
  ASSERT_TRUE(state);
  std::string libs = loaded_libraries(c);
  EXPECT_THAT(libs, HasSubstr("libmorvane-gui.so"));
  EXPECT_THAT(libs, HasSubstr("libwebkit2gtk-4.1"));
  EXPECT_THAT(libs, HasSubstr("libgtk-3"));
}

}  // namespace
