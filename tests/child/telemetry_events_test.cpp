// The real program's telemetry, seen from a loopback endpoint: the start-up
// events and a fatal error's event arrive as exact POST bodies, nothing
// arrives with telemetry off in the settings, and a post that cannot be
// delivered leaves no log file behind in a run that ends on the command line.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_env.h"
#include "support/loopback_http_server.h"
#include "support/loopback_port.h"
#include "support/run_capture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::LoopbackHttpServer;
using testsupport::read_file;
using testsupport::RecordedRequest;
using testsupport::Reply;
using testsupport::TempDir;
using testsupport::write_file;

using testsupport::kAppId;
constexpr const char* kNil = "00000000-0000-0000-0000-000000000000";
constexpr const char* kInstanceId = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
constexpr const char* kStart = "com.zentari.rum.app_start_event";
constexpr const char* kError = "com.zentari.rum.js_error_event";
constexpr const char* kPath = "/2023-10-12/telemetry";
const std::regex kUuid4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

// A JSON string literal: only the quotation mark, the reverse solidus and
// control characters are escaped.
std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

struct ProgramRun {
  int status = -1;
  std::string out;
};

// What one POST must carry besides the values that differ per run.
struct Expected {
  std::string type;
  std::string details;
  std::string user_id;  // empty: a fresh version-4 id of this run
  std::string yvb_version;
  std::string user_type;
  std::string morvane_version;
};

class ProgramTelemetry : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path home = tmp / "home";
  fs::path data_dir = tmp / "home/.local/share" / kAppId;
  fs::path config_dir = tmp / "home/.config" / kAppId;
  fs::path logs_dir = config_dir / "logs";
  std::map<std::string, std::string> extra_env;
  LoopbackHttpServer endpoint;
  std::string endpoint_url = endpoint.url(kPath);

  void SetUp() override { fs::create_directories(home); }

  void store_settings(bool telemetry) {
    write_file(config_dir / "settings.json",
               std::string(R"({"profiles":{},"autoLoginToRecentProfile":false,)") +
                   R"("appInstanceId":")" + kInstanceId + R"(","enableTelemetry":)" +
                   (telemetry ? "true" : "false") + "}");
  }
  // A start that goes on to the window and stops at the window module.
  void without_window_module() {
    extra_env["MORVANE_TEST_GUI_MODULE"] = (tmp / "no-such-module.so").string();
  }

  std::vector<std::string> environment() const {
    std::map<std::string, std::string> set = {
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME", (home / ".config").string()},
        {"XDG_DATA_HOME", (home / ".local/share").string()},
        {"MORVANE_TEST_TELEMETRY_ENDPOINT", endpoint_url},
    };
    for (const auto& [k, v] : extra_env) set[k] = v;
    return testsupport::child_environment(set);
  }

  // Runs the program to its end (at most 30 s); with `ready`, a run that is
  // still going once `ready` holds is killed and reported as kStillRunning.
  static constexpr int kStillRunning = -2;
  ProgramRun run(std::vector<std::string> args,
                 const std::function<bool()>& ready = nullptr) const {
    args.insert(args.begin(), MORVANE_PROGRAM);
    auto ran = testsupport::run({.argv = std::move(args),
                                 .env = environment(),
                                 .timeout = std::chrono::seconds(30),
                                 .until = ready});
    ProgramRun r;
    if (!ran.status) {
      ADD_FAILURE() << "cannot start the program";
      return r;
    }
    if (ran.timed_out) ADD_FAILURE() << "the program did not end";
    r.status = ran.stopped || ran.timed_out ? kStillRunning : testsupport::exit_code(*ran.status);
    r.out = std::move(ran.out);
    return r;
  }

  std::vector<fs::path> log_files() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(logs_dir, ec)) out.push_back(e.path());
    return out;
  }
  std::string all_logs() const {
    std::string s;
    for (const auto& p : log_files()) s += read_file(p);
    return s;
  }
  // The message of the first log line that starts with `prefix` after its
  // level and target, up to the line end.
  std::string logged_message(const std::string& level_and_target, const std::string& starts) const {
    std::string log = all_logs();
    auto at = log.find(level_and_target + " -- " + starts);
    if (at == std::string::npos) return "";
    at += level_and_target.size() + 4;
    return log.substr(at, log.find('\n', at) - at);
  }
};

// Checks one POST against `want` and returns its parsed body. The values
// that differ per run (ids, time, the system's names) are checked for form
// and then put into the body as the program must have written it, so the
// whole text is compared: keys, order, escaping and all.
nlohmann::json check_post(const RecordedRequest& req, const Expected& want,
                          std::uint64_t not_before, std::uint64_t not_after) {
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, kPath);
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_EQ(req.header("Authorization"), std::nullopt);
  auto got = nlohmann::json::parse(req.body, nullptr, false);
  if (got.is_discarded() || !got.contains("RumEvents") || got["RumEvents"].size() != 1) {
    ADD_FAILURE() << req.body;
    return nlohmann::json::object();
  }
  const auto& event = got["RumEvents"][0];
  auto metadata = nlohmann::json::parse(event.value("metadata", ""), nullptr, false);
  if (metadata.is_discarded()) {
    ADD_FAILURE() << req.body;
    return nlohmann::json::object();
  }
  std::string batch = got.value("BatchId", ""), monitor = got["AppMonitorDetails"].value("id", "");
  std::string user = got["UserDetails"].value("userId", ""),
              session = got["UserDetails"].value("sessionId", "");
  std::string id = event.value("id", "");
  std::uint64_t timestamp = event.value("timestamp", std::uint64_t{0});
  for (const std::string* v : {&batch, &monitor, &session, &id})
    EXPECT_TRUE(std::regex_match(*v, kUuid4)) << *v;
  if (want.user_id.empty()) {
    EXPECT_TRUE(std::regex_match(user, kUuid4)) << user;
  } else {
    EXPECT_EQ(user, want.user_id);
  }
  EXPECT_GE(timestamp, not_before);
  EXPECT_LE(timestamp, not_after);
  std::string os = metadata.value("os", ""), os_version = metadata.value("osVersion", "");
  std::string webview = metadata.value("webviewVersion", "");
  EXPECT_FALSE(os.empty());
  EXPECT_FALSE(os_version.empty());
  EXPECT_FALSE(webview.empty());

  std::string metadata_text = R"({"service":"yvb","stage":"prod","os":)" + json_string(os) +
                              R"(,"osVersion":)" + json_string(os_version) +
                              R"(,"webviewVersion":)" + json_string(webview) + R"(,"yvbVersion":)" +
                              json_string(want.yvb_version) + R"(,"version":"1.0.0","userType":)" +
                              json_string(want.user_type) + R"(,"monitorId":"","morvaneVersion":)" +
                              json_string(want.morvane_version) + "}";
  std::string body = R"({"BatchId":)" + json_string(batch) + R"(,"AppMonitorDetails":{"id":)" +
                     json_string(monitor) + R"(,"version":"1.0.0"},"UserDetails":{"userId":)" +
                     json_string(user) + R"(,"sessionId":)" + json_string(session) +
                     R"(},"RumEvents":[{"type":)" + json_string(want.type) + R"(,"id":)" +
                     json_string(id) + R"(,"timestamp":)" + std::to_string(timestamp) +
                     R"(,"metadata":)" + json_string(metadata_text) + R"(,"details":)" +
                     json_string(want.details) + "}]}";
  EXPECT_EQ(req.body, body);
  return got;
}

std::string error_details(const std::string& type, const std::string& message) {
  return R"({"type":)" + json_string(type) + R"(,"message":)" + json_string(message) +
         R"(,"version":"1.0.0"})";
}

// The panic message sent: the text of the fatal error's log line.
std::string panic_message(const RecordedRequest& req) {
  auto body = nlohmann::json::parse(req.body, nullptr, false);
  if (body.is_discarded()) return "";
  auto details = nlohmann::json::parse(body["RumEvents"][0].value("details", ""), nullptr, false);
  return details.is_discarded() ? "" : details.value("message", "");
}

// A message as its log line holds it: the line breaks of a backtrace
// escaped, the line itself one line.
std::string as_logged(const std::string& message) {
  std::string out;
  for (char c : message) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

std::uint64_t now_seconds() {
  return static_cast<std::uint64_t>(std::time(nullptr));
}

std::set<std::string> values(const std::vector<nlohmann::json>& bodies,
                             const std::function<std::string(const nlohmann::json&)>& f) {
  std::set<std::string> out;
  for (const auto& b : bodies) out.insert(f(b));
  return out;
}

TEST_F(ProgramTelemetry, StartAndFatalErrorEventsArriveAsExactBodies) {
  store_settings(true);
  extra_env["USER_TYPE"] = "tester";
  without_window_module();
  auto before = now_seconds();
  ProgramRun r = run({});
  auto after = now_seconds();
  ASSERT_EQ(r.status, 70);

  auto posts = endpoint.requests();
  ASSERT_EQ(posts.size(), 2u) << all_logs();
  std::string message = panic_message(posts[1]);
  EXPECT_THAT(message,
              StartsWith("Panic: message:Could not load the window module libmorvane-gui.so"));
  EXPECT_THAT(message, HasSubstr(" raw:"));
  EXPECT_THAT(message, HasSubstr(" trace:"));
  EXPECT_THAT(message, HasSubstr("\n"));  // the backtrace's lines go out escaped, twice
  EXPECT_THAT(all_logs(), HasSubstr("ERROR:vorn -- " + as_logged(message) + "\n"));

  Expected want[] = {
      {kStart, "{}", kInstanceId, "1.1.7", "tester", "bundled"},
      {kError, error_details("panic", message), kInstanceId, "1.1.7", "tester", "bundled"},
  };
  std::vector<nlohmann::json> bodies;
  for (size_t i = 0; i < posts.size(); ++i) {
    SCOPED_TRACE(i);
    bodies.push_back(check_post(posts[i], want[i], before, after));
  }
  EXPECT_EQ(values(bodies,
                   [](auto& b) {
                     return b.value("UserDetails", nlohmann::json::object()).value("sessionId", "");
                   })
                .size(),
            1u);
  EXPECT_EQ(values(bodies, [](auto& b) { return b.value("BatchId", ""); }).size(), 2u);
}

// The settings warning is recorded before telemetry is configured: it goes
// out after configuration, with the values of the moment it was recorded.
TEST_F(ProgramTelemetry, FirstStartSendsTheSettingsWarningWithItsEarlyValues) {
  without_window_module();
  auto before = now_seconds();
  ProgramRun r = run({});
  auto after = now_seconds();
  ASSERT_EQ(r.status, 70);

  auto posts = endpoint.requests();
  ASSERT_EQ(posts.size(), 3u) << all_logs();
  std::string warning = logged_message("WARN:vorn::logging", "Error reading settings.json - ");
  ASSERT_FALSE(warning.empty()) << all_logs();
  std::string message = panic_message(posts[2]);
  EXPECT_THAT(all_logs(), HasSubstr("ERROR:vorn -- " + as_logged(message) + "\n"));
  Expected want[] = {
      {kError, error_details("warn", warning), kNil, "0.0.0", "customers", ""},
      {kStart, "{}", "", "1.1.7", "customers", "bundled"},
      {kError, error_details("panic", message), "", "1.1.7", "customers", "bundled"},
  };
  std::vector<nlohmann::json> bodies;
  for (size_t i = 0; i < posts.size(); ++i) {
    SCOPED_TRACE(i);
    bodies.push_back(check_post(posts[i], want[i], before, after));
  }
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(values(bodies,
                   [](auto& b) {
                     return b.value("UserDetails", nlohmann::json::object()).value("sessionId", "");
                   })
                .size(),
            1u);
  // The run's own instance id, the same for both events after configuration.
  auto user = [](const nlohmann::json& b) {
    return b.value("UserDetails", nlohmann::json::object()).value("userId", "");
  };
  EXPECT_EQ(user(bodies[1]), user(bodies[2]));
  EXPECT_NE(user(bodies[1]), kNil);
}

TEST_F(ProgramTelemetry, TelemetryOffInTheSettingsSendsNothing) {
  store_settings(false);
  without_window_module();
  ProgramRun r = run({});
  ASSERT_EQ(r.status, 70);
  // The fatal error is still logged; the process waited for the sender
  // before it ended, so nothing can arrive later.
  EXPECT_THAT(all_logs(),
              HasSubstr("ERROR:vorn -- Panic: message:Could not load the window module"));
  EXPECT_EQ(endpoint.requests().size(), 0u);
}

// Every case records the settings warning, whose post fails: the command
// line's answer is given and no log file is left.
TEST_F(ProgramTelemetry, UndeliverablePostLeavesNoLogFileOnTheCommandLine) {
  const std::string record =
      R"({"Version":1,"AccessKeyId":"AKIDEXAMPLE","SecretAccessKey":"SECRETsecret","SessionToken":"TOKENtoken",)"
      R"("Expiration":"2999-01-02T03:04:05Z"})";
  write_file(data_dir / "credentials_alpha.json", record);
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> settings;
    std::string out;
  } cases[] = {
      {{"--version"}, std::nullopt, "MorvaneCloudMonitor version 1.1.7\n"},
      {{"-v"}, "{ not json", "MorvaneCloudMonitor version 1.1.7\n"},
      {{"get-credentials", "--profile", "alpha"}, std::nullopt, record + "\n"},
  };
  testsupport::LoopbackPort closed(false);
  LoopbackHttpServer dropping([](const RecordedRequest&) { return Reply::drop(); });
  struct Endpoint {
    std::string name, url;
    LoopbackHttpServer* server;
  } endpoints[] = {{"closed port", "http://" + closed.address() + kPath, nullptr},
                   {"dropped connection", dropping.url(kPath), &dropping}};
  for (const auto& e : endpoints) {
    endpoint_url = e.url;
    for (const auto& c : cases) {
      SCOPED_TRACE(e.name + ": " + c.args[0]);
      fs::remove_all(config_dir);
      if (c.settings) write_file(config_dir / "settings.json", *c.settings);
      size_t before = e.server ? e.server->requests().size() : 0;
      ProgramRun r = run(c.args);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, c.out);
      EXPECT_TRUE(log_files().empty()) << all_logs();
      // The post was really tried, and failed: the server saw it and answered nothing.
      if (e.server) {
        EXPECT_EQ(e.server->requests().size(), before + 1);
      }
    }
  }
}

// A get-credentials without settings.json sends its warning to an endpoint
// that takes the POST and never answers: the command still answers, and the
// process ends well within a second of the POST's arrival (its caller waits
// for that end before each of its requests).
TEST_F(ProgramTelemetry, SilentEndpointHoldsUpGetCredentialsOnlyBriefly) {
  const std::string record =
      R"({"Version":1,"AccessKeyId":"AKIDEXAMPLE","SecretAccessKey":"SECRETsecret","SessionToken":"TOKENtoken",)"
      R"("Expiration":"2999-01-02T03:04:05Z"})";
  write_file(data_dir / "credentials_alpha.json", record);
  auto arrived = std::make_shared<std::atomic<std::int64_t>>(0);
  LoopbackHttpServer silent([arrived](const RecordedRequest&) {
    arrived->store(std::chrono::steady_clock::now().time_since_epoch().count());
    return Reply::hang();
  });
  endpoint_url = silent.url(kPath);
  ProgramRun r = run({"get-credentials", "--profile", "alpha"});
  auto ended = std::chrono::steady_clock::now();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, record + "\n");
  ASSERT_EQ(silent.requests().size(), 1u) << "the warning's POST was not made";
  auto held = ended - std::chrono::steady_clock::time_point(
                          std::chrono::steady_clock::duration(arrived->load()));
  EXPECT_LT(held, std::chrono::milliseconds(800))
      << std::chrono::duration_cast<std::chrono::milliseconds>(held).count() << " ms";
}

// On a start that goes on to the window, the first start's warnings were
// queued while the run could still have ended on the command line; their
// POSTs keep a POST's whole bound, so an endpoint that answers after 2 s
// takes them. Posts go one at a time: the start event's POST begins only
// once the warnings' POSTs have ended, delivered or failed.
TEST_F(ProgramTelemetry, WarningsQueuedBeforeTheWindowKeepTheWindowsBound) {
  LoopbackHttpServer late([](const RecordedRequest&) { return Reply::ok().after(2000ms); });
  endpoint_url = late.url(kPath);
  extra_env["MORVANE_TEST_GUI"] = "headless";
  auto start_posted = [&] {
    for (const auto& req : late.requests())
      if (req.body.find(kStart) != std::string::npos) return true;
    return false;
  };
  ProgramRun r = run({}, start_posted);
  EXPECT_EQ(r.status, kStillRunning) << all_logs();
  auto posts = late.requests();
  ASSERT_GE(posts.size(), 2u) << all_logs();
  EXPECT_THAT(posts[0].body, HasSubstr(kError));
  EXPECT_THAT(posts[0].body, HasSubstr("settings.json"));
  EXPECT_THAT(all_logs(), HasSubstr("WARN:vorn::logging -- Error reading settings.json - "));
  EXPECT_THAT(all_logs(), Not(HasSubstr("RUM post call received error response")));
}

// In a run that goes on to the window the failed post is an error line of
// the log file like any other.
TEST_F(ProgramTelemetry, UndeliverablePostIsLoggedAsAnErrorOnceTheLogFileOpens) {
  LoopbackHttpServer dropping([](const RecordedRequest&) { return Reply::drop(); });
  endpoint_url = dropping.url(kPath);
  extra_env["MORVANE_TEST_GUI"] = "headless";
  const std::string line =
      "ERROR:vorn::telemetry -- Telemetry - RUM post call received error response. url:" +
      endpoint_url + " payload:Payload { batch_id: \"";
  auto failures = [&] {
    std::string log = all_logs();
    size_t n = 0;
    for (size_t p = log.find(line); p != std::string::npos; p = log.find(line, p + 1)) ++n;
    return n;
  };
  // The settings warning and the start event.
  ProgramRun r = run({}, [&] { return failures() >= 2; });
  EXPECT_EQ(r.status, kStillRunning) << all_logs();
  EXPECT_EQ(dropping.requests().size(), 2u);
  EXPECT_THAT(all_logs(), HasSubstr("com.zentari.rum.app_start_event"));
}

}  // namespace
