#include "telemetry.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "logging.h"
#include "panic.h"
#include "platform/async_runtime.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"
#include "support/tls_test_server.h"

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using testsupport::LoopbackHttpServer;
using testsupport::RecordedRequest;
using testsupport::ScopedEnv;
using vorn::Telemetry;
using vorn::TelemetryMessage;

namespace {

constexpr const char* kNil = "00000000-0000-0000-0000-000000000000";
constexpr const char* kDefaultEndpoint =
    "https://management.morvane.us-west-2.ozmapis.com/2023-10-12/telemetry";
const std::regex kUuid4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

// Log lines in a file of a temporary folder.
class LogCapture {
 public:
  LogCapture() : logger_(std::make_shared<vorn::QueueLogger>(dir_ / "test.log")) {
    vorn::flush_queue_logger(*logger_);
    vorn::install_logger(logger_);
  }
  ~LogCapture() { vorn::install_logger(nullptr); }
  std::string text() const { return testsupport::read_file(dir_ / "test.log"); }
  size_t count(const std::string& needle) const {
    std::string t = text();
    size_t n = 0;
    for (size_t p = t.find(needle); p != std::string::npos; p = t.find(needle, p + 1)) ++n;
    return n;
  }

 private:
  testsupport::TempDir dir_;
  std::shared_ptr<vorn::QueueLogger> logger_;
};

// Stands in for the sender task: what would go on the channel.
struct Sink {
  std::vector<TelemetryMessage> got;
  void attach(Telemetry& t) {
    t.sender = [this](TelemetryMessage m) {
      got.push_back(std::move(m));
      return true;
    };
    t.started = true;
  }
};

Telemetry fresh() {
  ScopedEnv no_override("MORVANE_TEST_TELEMETRY_ENDPOINT", std::nullopt);
  return vorn::new_telemetry();
}

}  // namespace

TEST(TelemetryState, NewRecordHasItsStartValues) {
  Telemetry a = fresh(), b = fresh();
  EXPECT_EQ(a.user_id, kNil);
  EXPECT_TRUE(std::regex_match(a.session_id, kUuid4)) << a.session_id;
  EXPECT_NE(a.session_id, b.session_id);
  EXPECT_EQ(a.endpoint, kDefaultEndpoint);
  EXPECT_EQ(a.app_monitor.id.size(), 36u);
  EXPECT_EQ(a.app_monitor.version, "1.0.0");
  EXPECT_TRUE(a.buffering);
  EXPECT_FALSE(a.enabled);
  EXPECT_FALSE(a.started);
  EXPECT_FALSE(a.sender_task);
  const auto& m = a.metadata;
  EXPECT_EQ(m.service, "yvb");
  EXPECT_EQ(m.stage, "prod");
  EXPECT_EQ(m.version, "1.0.0");
  EXPECT_EQ(m.yvb_version, "0.0.0");
  EXPECT_EQ(m.user_type, "customers");
  EXPECT_EQ(m.monitor_id, "");
  EXPECT_EQ(m.morvane_version, "");
  EXPECT_FALSE(m.os.empty());
  EXPECT_FALSE(m.os_version.empty());
  EXPECT_FALSE(m.webview_version.empty());
}

TEST(TelemetryState, EndpointFollowsTheRegionAndRefusesAnythingElse) {
  LogCapture log;
  Telemetry t = fresh();
  ScopedEnv no_override("MORVANE_TEST_TELEMETRY_ENDPOINT", std::nullopt);
  vorn::set_telemetry_region(t, "eu-central-1");
  EXPECT_EQ(t.endpoint, "https://management.morvane.eu-central-1.ozmapis.com/2023-10-12/telemetry");
  for (std::string bad :
       {"evil.example.com/x", "US-WEST-2", "us", "eu-west-1.attacker", "", "eu-west-1#", "a-1"}) {
    vorn::set_telemetry_region(t, bad);
    EXPECT_EQ(t.endpoint,
              "https://management.morvane.eu-central-1.ozmapis.com/2023-10-12/telemetry")
        << bad;
  }
  EXPECT_EQ(
      log.count("WARN:vorn::telemetry -- Telemetry - region is not valid, endpoint unchanged."), 7u)
      << log.text();

  ScopedEnv override("MORVANE_TEST_TELEMETRY_ENDPOINT", "http://127.0.0.1:9/2023-10-12/telemetry");
  EXPECT_EQ(vorn::new_telemetry().endpoint, "http://127.0.0.1:9/2023-10-12/telemetry");
  vorn::set_telemetry_region(t, "ap-south-1");
  EXPECT_EQ(t.endpoint, "http://127.0.0.1:9/2023-10-12/telemetry");
}

// What record_event does with an event in each state, with the sender
// replaced by a sink.
TEST(TelemetryState, EachStateBuffersSendsOrDiscards) {
  enum class Want { Buffered, Sent, Discarded };
  struct Case {
    std::string name;
    std::function<void(Telemetry&, Sink&)> reach;
    Want want;
  };
  auto configure = [](bool on) {
    return [on](Telemetry& t, Sink& s) {
      s.attach(t);
      vorn::configure_telemetry(t, "1.1.7", "user", on);
    };
  };
  std::vector<Case> cases = {
      {"created", [](Telemetry&, Sink&) {}, Want::Buffered},
      {"started, not configured", [](Telemetry& t, Sink& s) { s.attach(t); }, Want::Buffered},
      {"configured on", configure(true), Want::Sent},
      {"configured off", configure(false), Want::Discarded},
      {"configured on, then switched off",
       [&](Telemetry& t, Sink& s) {
         configure(true)(t, s);
         vorn::set_telemetry_enabled(t, false);
       },
       Want::Discarded},
      {"configured off, then switched on",
       [&](Telemetry& t, Sink& s) {
         configure(false)(t, s);
         vorn::set_telemetry_enabled(t, true);
       },
       Want::Sent},
      {"shut down after configuration",
       [&](Telemetry& t, Sink& s) {
         configure(true)(t, s);
         vorn::shutdown_telemetry(t);
       },
       Want::Discarded},
      {"shut down before configuration",
       [](Telemetry& t, Sink& s) {
         s.attach(t);
         vorn::shutdown_telemetry(t);
       },
       Want::Buffered},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Telemetry t = fresh();
    Sink sink;
    c.reach(t, sink);
    size_t sent_before = sink.got.size(), buffered_before = t.buffer.size();
    vorn::send_app_login_event(t);
    EXPECT_EQ(sink.got.size() - sent_before, c.want == Want::Sent ? 1u : 0u);
    EXPECT_EQ(t.buffer.size() - buffered_before, c.want == Want::Buffered ? 1u : 0u);
    if (c.want == Want::Sent) {
      EXPECT_EQ(sink.got.back().event.name, "com.zentari.rum.app_login_event");
    }
    EXPECT_EQ(log.count("ERROR"), 0u) << log.text();
  }
}

TEST(TelemetryState, ConfigureFlushesTheBufferInOrderWithTheValuesOfRecordingTime) {
  ScopedEnv no_override("MORVANE_TEST_TELEMETRY_ENDPOINT", std::nullopt);
  Telemetry t = fresh();
  Sink sink;
  sink.attach(t);
  vorn::send_app_start_event(t);
  vorn::send_error_event(t, {"first", std::nullopt});
  vorn::send_app_login_event(t);
  ASSERT_EQ(t.buffer.size(), 3u);
  ASSERT_TRUE(sink.got.empty());

  vorn::set_telemetry_region(t, "eu-west-1");
  vorn::configure_telemetry(t, "1.1.7", "3f2b1c9e-8d4a-4e6f-9b7c-1a2d3e4f5a6b", true);
  ASSERT_EQ(sink.got.size(), 3u);
  EXPECT_TRUE(t.buffer.empty());
  std::vector<std::string> names;
  std::set<std::string> ids;
  for (auto& m : sink.got) {
    names.push_back(m.event.name);
    ids.insert(m.event.id);
    EXPECT_EQ(m.user_id, kNil);
    EXPECT_EQ(m.endpoint, kDefaultEndpoint);
    EXPECT_EQ(ordered_json::parse(m.event.metadata)["yvbVersion"], "0.0.0");
    EXPECT_FALSE(m.shutdown);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"com.zentari.rum.app_start_event",
                                             "com.zentari.rum.js_error_event",
                                             "com.zentari.rum.app_login_event"}));
  EXPECT_EQ(ids.size(), 3u);
  // Later events carry the configured values.
  vorn::send_app_login_event(t);
  EXPECT_EQ(sink.got.back().user_id, "3f2b1c9e-8d4a-4e6f-9b7c-1a2d3e4f5a6b");
  EXPECT_EQ(sink.got.back().endpoint,
            "https://management.morvane.eu-west-1.ozmapis.com/2023-10-12/telemetry");
  EXPECT_EQ(ordered_json::parse(sink.got.back().event.metadata)["yvbVersion"], "1.1.7");
}

TEST(TelemetryState, ConfigureDiscardsTheBufferWhenOffOrNotStarted) {
  for (bool started : {false, true}) {
    Telemetry t = fresh();
    Sink sink;
    if (started) sink.attach(t);
    vorn::send_app_start_event(t);
    vorn::configure_telemetry(t, "1.1.7", "u", /*enabled=*/!started);
    EXPECT_TRUE(t.buffer.empty());
    EXPECT_TRUE(sink.got.empty());
  }
}

TEST(TelemetryEvents, ErrorEventDetailsByType) {
  struct Case {
    std::optional<std::string> type;
    std::string message, details;
  } cases[] = {
      {std::nullopt, "ctx - failed",
       R"({"type":"error","message":"ctx - failed","version":"1.0.0"})"},
      {"", "m", R"({"type":"","message":"m","version":"1.0.0"})"},
      {"warn", "w", R"({"type":"warn","message":"w","version":"1.0.0"})"},
      {"panic", "bad\xff",
       "{\"type\":\"panic\",\"message\":\"bad\xef\xbf\xbd\",\"version\":\"1.0.0\"}"},
  };
  for (auto& c : cases) {
    Telemetry t = fresh();
    vorn::send_error_event(t, {c.message, c.type});
    ASSERT_EQ(t.buffer.size(), 1u);
    EXPECT_EQ(t.buffer[0].event.name, "com.zentari.rum.js_error_event");
    EXPECT_EQ(t.buffer[0].event.details, c.details);
  }
}

TEST(TelemetryEvents, EventsOfOneSecondShareTheTimestampNotTheId) {
  Telemetry t = fresh();
  auto before = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  for (int i = 0; i < 50; ++i) vorn::send_app_start_event(t);
  auto after = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  std::set<std::string> ids;
  for (auto& m : t.buffer) {
    ids.insert(m.event.id);
    EXPECT_GE(m.event.timestamp, std::uint64_t(before.count()));
    EXPECT_LE(m.event.timestamp, std::uint64_t(after.count()));
    EXPECT_EQ(m.event.details, "{}");
    EXPECT_TRUE(std::regex_match(m.event.id, kUuid4));
  }
  EXPECT_EQ(ids.size(), 50u);
}

TEST(TelemetryEvents, ClockBeforeTheEpochTakesThePanicPath) {
  using std::chrono::system_clock;
  EXPECT_EQ(vorn::unix_seconds(system_clock::time_point{} + 5s + 999ms), 5u);
  EXPECT_EQ(vorn::unix_seconds(system_clock::time_point{}), 0u);
  testsupport::TempDir dir;
  auto log = dir / "panic.log";
  EXPECT_EXIT(
      {
        vorn::install_logger(std::make_shared<vorn::QueueLogger>(log));
        (void)vorn::unix_seconds(system_clock::time_point{} - 1s);
      },
      ::testing::ExitedWithCode(vorn::kPanicExitStatus), "");
  EXPECT_NE(testsupport::read_file(log).find(
                "ERROR:vorn -- Panic: message:Failed to get time elapsed since UNIX_EPOCH raw:"),
            std::string::npos)
      << testsupport::read_file(log);
}

// Quotes, line breaks, non-ASCII and an invalid byte: escaped once in the
// details text, again in the body, and the event is still sent.
TEST(TelemetryWire, PayloadIsByteExact) {
  vorn::Metadata md;
  md.os = "Debian GNU/Linux";
  md.os_version = "12";
  md.webview_version = "2.50.6";
  md.yvb_version = "1.1.7";
  md.monitor_id = "mon-1";
  md.morvane_version = "bundled";
  EXPECT_EQ(
      vorn::metadata_json(md),
      R"({"service":"yvb","stage":"prod","os":"Debian GNU/Linux","osVersion":"12","webviewVersion":"2.50.6",)"
      R"("yvbVersion":"1.1.7","version":"1.0.0","userType":"customers","monitorId":"mon-1","morvaneVersion":"bundled"})");

  Telemetry t = fresh();
  t.metadata = md;
  vorn::send_error_event(t, {"say \"hi\"\n\xc3\xbc\xe2\x82\xac\xff", std::nullopt});
  ASSERT_EQ(t.buffer.size(), 1u);
  TelemetryMessage m = t.buffer[0];
  m.event.id = "11111111-2222-4333-8444-555555555555";
  m.event.timestamp = 1700000000;
  m.user_id = "user-1";
  m.session_id = "sess-1";
  m.app_monitor_id = "mon-app";
  vorn::Payload p = vorn::make_payload(m);
  EXPECT_TRUE(std::regex_match(p.batch_id, kUuid4));
  p.batch_id = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
  std::string want =
      R"({"BatchId":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","AppMonitorDetails":{"id":"mon-app","version":"1.0.0"},)"
      R"("UserDetails":{"userId":"user-1","sessionId":"sess-1"},"RumEvents":[{"type":"com.zentari.rum.js_error_event",)"
      R"("id":"11111111-2222-4333-8444-555555555555","timestamp":1700000000,)"
      R"("metadata":"{\"service\":\"yvb\",\"stage\":\"prod\",\"os\":\"Debian GNU/Linux\",\"osVersion\":\"12\",)"
      R"(\"webviewVersion\":\"2.50.6\",\"yvbVersion\":\"1.1.7\",\"version\":\"1.0.0\",\"userType\":\"customers\",)"
      R"(\"monitorId\":\"mon-1\",\"morvaneVersion\":\"bundled\"}",)"
      "\"details\":\"{\\\"type\\\":\\\"error\\\",\\\"message\\\":\\\"say "
      "\\\\\\\"hi\\\\\\\"\\\\n\xc3\xbc\xe2\x82\xac\xef\xbf\xbd\\\","
      "\\\"version\\\":\\\"1.0.0\\\"}\"}]}";
  EXPECT_EQ(vorn::payload_json(p), want);

  vorn::Payload small{"b", {"a", "1.0.0"}, {"u", "s"}, {vorn::Event{"n", "i", 5, "{}", "x\"y\n"}}};
  EXPECT_EQ(
      vorn::debug_string(small),
      R"(Payload { batch_id: "b", app_monitor_details: AppMonitor { id: "a", version: "1.0.0" }, )"
      R"(user_details: UserDetails { user_id: "u", session_id: "s" }, rum_events: [Event { name: "n", id: "i", )"
      R"(timestamp: 5, metadata: "{}", details: "x\"y\n" }] })");
}

TEST(TelemetryLock, PanicPathNeverWaitsOnItsOwnLockAndWaitsOnlySoLong) {
  {
    auto held = vorn::lock_telemetry();
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(vorn::try_lock_telemetry_for(2s).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "waited on a lock this thread holds";
  }
  std::promise<void> locked, release;
  std::thread other([&] {
    auto g = vorn::lock_telemetry();
    locked.set_value();
    release.get_future().wait();
  });
  locked.get_future().wait();
  EXPECT_FALSE(vorn::try_lock_telemetry_for(50ms).has_value());
  release.set_value();
  other.join();
  auto g = vorn::try_lock_telemetry_for(1s);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ((**g).user_id.size(), 36u);
}

namespace {

// A live sender against a loopback endpoint.
class LiveTelemetry : public ::testing::Test {
 protected:
  explicit LiveTelemetry(LoopbackHttpServer::Handler h =
                             [](const RecordedRequest&) { return testsupport::Reply::ok(); })
      : server_(std::move(h)),
        endpoint_(server_.url("/2023-10-12/telemetry")),
        override_("MORVANE_TEST_TELEMETRY_ENDPOINT", endpoint_),
        t_(vorn::new_telemetry()) {}
  void start_on() {
    vorn::start_telemetry(t_);
    vorn::configure_telemetry(t_, "1.1.7", "3f2b1c9e-8d4a-4e6f-9b7c-1a2d3e4f5a6b", true);
  }
  // The body the sender must have posted for `event`, with the ids the server saw.
  std::string expected_body(const ordered_json& got, const std::string& type,
                            const std::string& details) {
    const auto& ev = got["RumEvents"][0];
    vorn::Payload p{
        got["BatchId"],
        t_.app_monitor,
        {t_.user_id, t_.session_id},
        {vorn::Event{type, ev["id"], ev["timestamp"], vorn::metadata_json(t_.metadata), details}}};
    return vorn::payload_json(p);
  }

  LogCapture log_;
  LoopbackHttpServer server_;
  std::string endpoint_;
  ScopedEnv override_;
  Telemetry t_;
};

}  // namespace

TEST_F(LiveTelemetry, EventsArriveOnePerPostInOrderAsExactBodies) {
  start_on();
  vorn::send_app_start_event(t_);
  vorn::send_app_login_event(t_);
  vorn::send_error_event(t_, {"Error reading \"x\"\n - denied", "warn"});
  ASSERT_TRUE(server_.wait_for_requests(3, 10s));
  vorn::shutdown_telemetry(t_);
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 3u);
  std::string error_details =
      R"({"type":"warn","message":"Error reading \"x\"\n - denied","version":"1.0.0"})";
  std::pair<std::string, std::string> want[] = {{"com.zentari.rum.app_start_event", "{}"},
                                                {"com.zentari.rum.app_login_event", "{}"},
                                                {"com.zentari.rum.js_error_event", error_details}};
  std::set<std::string> batches, ids;
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reqs[i].method, "POST");
    EXPECT_EQ(reqs[i].target, "/2023-10-12/telemetry");
    EXPECT_EQ(reqs[i].header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[i].header("Authorization"), std::nullopt);
    auto got = ordered_json::parse(reqs[i].body);
    ASSERT_EQ(got["RumEvents"].size(), 1u);
    EXPECT_EQ(reqs[i].body, expected_body(got, want[i].first, want[i].second));
    batches.insert(got["BatchId"].get<std::string>());
    ids.insert(got["RumEvents"][0]["id"].get<std::string>());
  }
  EXPECT_EQ(batches.size(), 3u);
  EXPECT_EQ(ids.size(), 3u);
  std::string text = log_.text();
  EXPECT_NE(text.find("INFO:vorn::telemetry -- Telemetry - started task thread\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("INFO:vorn::telemetry -- Telemetry - task thread is complete\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(log_.count("ERROR"), 0u) << text;
}

// Held, events wait and no sender starts, whatever the bounds; the window's
// release or the exit sends them, in order, as any others.
TEST_F(LiveTelemetry, HeldEventsStartNoSenderAndGoOutInOrderOnceReleased) {
  for (bool by_the_exit : {false, true}) {
    SCOPED_TRACE(by_the_exit ? "released by the exit" : "released for the window");
    t_ = vorn::new_telemetry();
    const std::size_t before = server_.requests().size();
    vorn::start_telemetry(t_);
    vorn::hold_telemetry_sends(t_);
    vorn::use_command_line_post_bounds(t_);
    vorn::send_error_event(t_, {"before the configuration", std::nullopt});
    vorn::configure_telemetry(t_, "1.1.7", "3f2b1c9e-8d4a-4e6f-9b7c-1a2d3e4f5a6b", true);
    vorn::send_error_event(t_, {"after it", std::nullopt});
    EXPECT_FALSE(t_.sender_task) << "a sender started while held";
    if (!by_the_exit) {
      vorn::use_window_post_bounds(t_);
      vorn::release_telemetry_sends(t_);
      vorn::send_error_event(t_, {"once released", std::nullopt});
      EXPECT_TRUE(server_.wait_for_requests(before + 3, 10s));
    }
    vorn::shutdown_telemetry(t_);
    std::vector<std::string> got;
    auto reqs = server_.requests();
    for (std::size_t i = before; i < reqs.size(); ++i)
      got.push_back(ordered_json::parse(ordered_json::parse(reqs[i].body)["RumEvents"][0]["details"]
                                            .get<std::string>())["message"]);
    std::vector<std::string> want{"before the configuration", "after it"};
    if (!by_the_exit) want.push_back("once released");
    EXPECT_EQ(got, want);
  }
  EXPECT_EQ(log_.count("ERROR"), 0u) << log_.text();
}

class LiveTelemetryFailures : public LiveTelemetry {
 protected:
  LiveTelemetryFailures()
      : LiveTelemetry([](const RecordedRequest& r) {
          if (r.body.find("drop-me") != std::string::npos) return testsupport::Reply::drop();
          if (r.body.find("fail-me") != std::string::npos)
            return testsupport::Reply::with(500, "internal");
          return testsupport::Reply::ok();
        }) {}
};

TEST_F(LiveTelemetryFailures, FailedPostsAreLoggedOnceAndTheSenderGoesOn) {
  start_on();
  vorn::send_error_event(t_, {"fail-me", std::nullopt});
  vorn::send_error_event(t_, {"drop-me", std::nullopt});
  vorn::send_error_event(t_, {"after", std::nullopt});
  vorn::shutdown_telemetry(t_);
  std::vector<std::string> order;
  for (auto& r : server_.requests()) {
    auto msg = ordered_json::parse(
        ordered_json::parse(r.body)["RumEvents"][0]["details"].get<std::string>())["message"];
    if (order.empty() || order.back() != msg) order.push_back(msg);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"fail-me", "drop-me", "after"}));
  std::string text = log_.text();
  EXPECT_EQ(log_.count(
                "ERROR:vorn::telemetry -- Telemetry - RUM post call received error response. url:" +
                endpoint_ + " payload:Payload { batch_id: \""),
            1u)
      << text;
  EXPECT_NE(text.find("drop-me"), std::string::npos);
  EXPECT_EQ(text.find("fail-me"), std::string::npos) << "a 500 is not an error of the sender";
}

class LiveTelemetryHanging : public LiveTelemetry {
 protected:
  LiveTelemetryHanging()
      : LiveTelemetry([](const RecordedRequest& r) {
          return r.body.find("hang-me") != std::string::npos ? testsupport::Reply::hang()
                                                             : testsupport::Reply::ok();
        }) {}
};

// On the command-line paths the exit's whole wait is one short bound: the
// hanging POST and the two queued behind it hold the shutdown about 200 ms
// in all, not a POST's bound each (the room above that is for a busy
// machine).
TEST_F(LiveTelemetryHanging, OnTheCommandLineTheWholeExitWaitsOneBoundAtMost) {
  vorn::use_command_line_post_bounds(t_);
  start_on();
  vorn::send_error_event(t_, {"hang-me", std::nullopt});
  vorn::send_error_event(t_, {"hang-me too", std::nullopt});
  vorn::send_error_event(t_, {"hang-me as well", std::nullopt});
  ASSERT_TRUE(server_.wait_for_requests(1, 5s));
  auto start = std::chrono::steady_clock::now();
  vorn::shutdown_telemetry(t_);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 2500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  ASSERT_TRUE(t_.sender_task);
  EXPECT_TRUE(t_.sender_task->finished());
}

// The POST in flight when a command-line exit's wait runs out is cut and
// logged with that wait, not with a POST's own bound.
TEST_F(LiveTelemetryHanging, OnTheCommandLineThePostInFlightIsCutAtTheExitsWait) {
  vorn::use_command_line_post_bounds(t_);
  start_on();
  vorn::send_error_event(t_, {"hang-me", std::nullopt});
  ASSERT_TRUE(server_.wait_for_requests(1, 5s));
  vorn::shutdown_telemetry(t_);
  ASSERT_TRUE(t_.sender_task);
  EXPECT_TRUE(t_.sender_task->finished());
  EXPECT_EQ(log_.count("hang-me"), 1u) << log_.text();
  EXPECT_EQ(log_.count(" error:no answer before the exit's wait of 200 ms ran out\n"), 1u)
      << log_.text();
}

class LiveTelemetryAnsweringLate : public LiveTelemetry {
 protected:
  LiveTelemetryAnsweringLate()
      : LiveTelemetry(
            [](const RecordedRequest&) { return testsupport::Reply::ok().after(2000ms); }) {}
};

// An event posted while the run may still end on the command line keeps a
// POST's whole bound when the run goes on to the window: the answer that
// comes after 2 s is taken, and nothing is logged as failed.
TEST_F(LiveTelemetryAnsweringLate, APostBegunBeforeTheWindowKeepsTheWindowsBound) {
  vorn::use_command_line_post_bounds(t_);
  start_on();
  vorn::send_error_event(t_, {"early warning", "warn"});
  ASSERT_TRUE(server_.wait_for_requests(1, 5s));
  vorn::use_window_post_bounds(t_);
  vorn::shutdown_telemetry(t_);
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(log_.count("ERROR"), 0u) << log_.text();
  EXPECT_EQ(log_.count("INFO:vorn::telemetry -- Telemetry - task thread is complete\n"), 1u)
      << log_.text();
}

// Each POST is cut at its own bound: the hanging one is logged as a failed
// post, the ones queued behind it still go out, and the shutdown waits for
// them all.
TEST_F(LiveTelemetryHanging, AHangingPostIsCutAtItsBoundAndTheQueueBehindItStillGoesOut) {
  t_.post_timeout = 300ms;
  start_on();
  vorn::send_error_event(t_, {"hang-me", std::nullopt});
  vorn::send_error_event(t_, {"second", std::nullopt});
  vorn::send_error_event(t_, {"third", std::nullopt});
  auto start = std::chrono::steady_clock::now();
  vorn::shutdown_telemetry(t_);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_TRUE(t_.sender_task);
  EXPECT_TRUE(t_.sender_task->finished());
  std::vector<std::string> got;
  for (auto& r : server_.requests())
    got.push_back(ordered_json::parse(
        ordered_json::parse(r.body)["RumEvents"][0]["details"].get<std::string>())["message"]);
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got.front(), "hang-me");
  EXPECT_EQ(std::vector<std::string>(got.end() - 2, got.end()),
            (std::vector<std::string>{"second", "third"}));
  std::string text = log_.text();
  EXPECT_EQ(log_.count("ERROR:vorn::telemetry -- Telemetry - RUM post call received error "
                       "response. url:" +
                       endpoint_),
            1u)
      << text;
  EXPECT_NE(text.find("hang-me"), std::string::npos) << text;
  EXPECT_EQ(log_.count("INFO:vorn::telemetry -- Telemetry - task thread is complete\n"), 1u)
      << text;
}

class LiveTelemetrySlow : public LiveTelemetry {
 protected:
  LiveTelemetrySlow()
      : LiveTelemetry([](const RecordedRequest&) { return testsupport::Reply::ok().after(60ms); }) {
  }
};

TEST_F(LiveTelemetrySlow, ShutdownReturnsAfterEverythingQueuedWasPostedAndOnlyOnce) {
  start_on();
  for (int i = 0; i < 5; ++i)
    vorn::send_error_event(t_, {"queued " + std::to_string(i), std::nullopt});
  vorn::shutdown_telemetry(t_);
  EXPECT_EQ(server_.requests().size(), 5u) << "shutdown returned before the queue was posted";
  EXPECT_FALSE(t_.started);
  ASSERT_TRUE(t_.sender_task);
  EXPECT_TRUE(t_.sender_task->finished());
  std::string text = log_.text();
  EXPECT_EQ(log_.count("INFO:vorn::telemetry -- Telemetry - waiting on task thread to complete\n"),
            1u)
      << text;
  EXPECT_EQ(log_.count("INFO:vorn::telemetry -- Telemetry - task thread is complete\n"), 1u)
      << text;

  vorn::shutdown_telemetry(t_);
  vorn::send_app_login_event(t_);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(log_.text(), text) << "a second shutdown or a late event left a trace";
  EXPECT_EQ(server_.requests().size(), 5u);
}

TEST(TelemetrySender, UserTypeComesFromTheEnvironmentOnceAtStart) {
  struct Case {
    std::optional<std::string> env;
    std::string want;
  } cases[] = {{std::nullopt, "customers"},
               {"internal", "internal"},
               {"", ""},
               {"bad\xff\xfe", "customers"}};
  ScopedEnv override("MORVANE_TEST_TELEMETRY_ENDPOINT", "http://127.0.0.1:9/2023-10-12/telemetry");
  for (auto& c : cases) {
    ScopedEnv user_type("USER_TYPE", c.env);
    Telemetry t = vorn::new_telemetry();
    vorn::start_telemetry(t);
    EXPECT_EQ(vorn::telemetry_user_type(t), c.want);
    ScopedEnv changed("USER_TYPE", "changed");
    vorn::start_telemetry(t);  // already running: nothing changes
    EXPECT_EQ(vorn::telemetry_user_type(t), c.want);
    vorn::shutdown_telemetry(t);
  }
}

TEST(TelemetrySender, ShutdownWithoutStartDoesNothing) {
  LogCapture log;
  Telemetry t = vorn::new_telemetry();
  vorn::shutdown_telemetry(t);
  EXPECT_EQ(log.text(), "");
  EXPECT_FALSE(t.sender_task);
}

// A run that ends on the command line leaves no log file unless it logged an
// error of its own; a post that could not be delivered is not one. The line
// keeps its level and is written once the file opens.
TEST(TelemetrySender, FailedPostOpensNoLogFileButIsWrittenWithTheRest) {
  testsupport::TempDir dir;
  auto logger = std::make_shared<vorn::QueueLogger>(dir / "run.log");
  vorn::install_logger(logger);
  LoopbackHttpServer server([](const RecordedRequest&) { return testsupport::Reply::drop(); });
  std::string endpoint = server.url("/2023-10-12/telemetry");
  ScopedEnv override("MORVANE_TEST_TELEMETRY_ENDPOINT", endpoint);
  Telemetry t = vorn::new_telemetry();
  vorn::start_telemetry(t);
  vorn::configure_telemetry(t, "1.1.7", "u", true);
  vorn::send_app_start_event(t);
  vorn::shutdown_telemetry(t);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir / "run.log"));

  // An error line of the program's own still opens the file at once.
  vorn::log::error("vorn", "own error");
  vorn::install_logger(nullptr);
  ASSERT_TRUE(std::filesystem::exists(dir / "run.log"));
  std::string text = testsupport::read_file(dir / "run.log");
  auto failed =
      text.find("ERROR:vorn::telemetry -- Telemetry - RUM post call received error response. url:" +
                endpoint + " payload:Payload { batch_id: \"");
  EXPECT_NE(failed, std::string::npos) << text;
  EXPECT_LT(failed, text.find("ERROR:vorn -- own error\n")) << text;
}

// With the test host map active, the real management host is refused at
// once; mapped, it is reached over TLS with the test CA.
TEST(TelemetrySender, ManagementHostOnlyThroughTheTestHostMap) {
  ScopedEnv no_override("MORVANE_TEST_TELEMETRY_ENDPOINT", std::nullopt);
  {
    LogCapture log;
    ScopedEnv map("MORVANE_TEST_HOST_MAP", "");
    Telemetry t = vorn::new_telemetry();
    vorn::start_telemetry(t);
    vorn::configure_telemetry(t, "1.1.7", "u", true);
    vorn::send_app_start_event(t);
    auto start = std::chrono::steady_clock::now();
    vorn::shutdown_telemetry(t);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(log.count(std::string("Telemetry - RUM post call received error response. url:") +
                        kDefaultEndpoint),
              1u);
    EXPECT_EQ(
        log.count(
            "error:host management.morvane.us-west-2.ozmapis.com is not in the test host map\n"),
        1u)
        << log.text();
  }

  testsupport::TempDir dir;
  const std::string west = "management.morvane.us-west-2.ozmapis.com";
  const std::string eu = "management.morvane.eu-west-1.ozmapis.com";
  testsupport::TestCa ca(dir.path(), {west, eu});
  ASSERT_TRUE(ca.ok());
  testsupport::NodeTlsServer server(ca);
  ASSERT_GT(server.port(), 0);
  std::string target = "127.0.0.1:" + std::to_string(server.port());
  ScopedEnv map("MORVANE_TEST_HOST_MAP", west + "=" + target + "," + eu + "=" + target);
  ScopedEnv ca_file("SSL_CERT_FILE", ca.ca_file().string());
  LogCapture log;
  Telemetry t = vorn::new_telemetry();
  vorn::start_telemetry(t);
  vorn::configure_telemetry(t, "1.1.7", "u", true);
  vorn::send_app_start_event(t);
  vorn::set_telemetry_region(t, "eu-west-1");
  vorn::send_app_login_event(t);
  vorn::shutdown_telemetry(t);
  auto records = server.wait_for_records(2, 10s);
  ASSERT_EQ(records.size(), 2u) << log.text();
  std::pair<std::string, std::string> want[] = {{west, "com.zentari.rum.app_start_event"},
                                                {eu, "com.zentari.rum.app_login_event"}};
  for (size_t i = 0; i < 2; ++i) {
    auto rec = nlohmann::json::parse(records[i]);
    EXPECT_EQ(rec["host"], want[i].first);
    EXPECT_EQ(rec["method"], "POST");
    EXPECT_EQ(rec["path"], "/2023-10-12/telemetry");
    EXPECT_EQ(rec["contentType"], "application/json");
    EXPECT_EQ(nlohmann::json::parse(rec["body"].get<std::string>())["RumEvents"][0]["type"],
              want[i].second);
  }
  EXPECT_EQ(log.count("ERROR"), 0u) << log.text();
}
