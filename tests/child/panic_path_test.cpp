// The panic path in a process of its own: it records its event when it can,
// never waits for the telemetry lock its own thread holds, and always ends
// with the panic status.
#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_env.h"
#include "support/loopback_http_server.h"
#include "support/run_capture.h"
#include "support/temp_dir.h"

namespace {

using ::testing::HasSubstr;
using testsupport::LoopbackHttpServer;
using testsupport::TempDir;
using Clock = std::chrono::steady_clock;

struct Ended {
  int status = -1;  // -1: still running at the deadline, then killed
  Clock::duration after_marker{};
  std::string output;
};

// Runs the helper; times from its "panicking" (or "restarting") line to its end.
Ended run_panic_child(const std::string& mode, const std::string& log, const std::string& endpoint,
                      int queued = 0) {
  testsupport::Child child(
      {.argv = {MORVANE_PANIC_CHILD, mode, log, std::to_string(queued)},
       .env = testsupport::child_environment({{"MORVANE_TEST_TELEMETRY_ENDPOINT", endpoint}}),
       .show_err = true});
  Ended r;
  if (!child.started()) return r;
  // Bounds for a busy machine; the run ends as soon as the child does.
  auto deadline = Clock::now() + std::chrono::seconds(30);
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  };
  Clock::time_point marker = Clock::now();
  if (child.next_line(left())) marker = Clock::now();
  auto status = child.wait(left());
  r.output = child.out();
  if (!status) return r;  // killed as the child goes
  r.after_marker = Clock::now() - marker;
  r.status = testsupport::exit_code(*status);
  return r;
}

std::vector<std::string> event_types(const LoopbackHttpServer& server) {
  std::vector<std::string> types;
  for (auto& req : server.requests()) {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded()) continue;
    auto details =
        nlohmann::json::parse(body["RumEvents"][0].value("details", std::string()), nullptr, false);
    if (!details.is_discarded()) types.push_back(details.value("type", ""));
  }
  return types;
}

// The server answers each POST after 1.5 s: the panic's event goes out only
// after the four queued before it, 6 s on, later than any one POST's bound
// and than the cut the panic path once made at 5 s; none of them is lost.
TEST(PanicPath, WithASlowEndpointEveryQueuedEventAndThePanicEventArePosted) {
  TempDir tmp;
  LoopbackHttpServer server(
      [](const auto&) { return testsupport::Reply::ok().after(std::chrono::milliseconds(1500)); });
  auto log = (tmp / "panic.log").string();
  Ended r = run_panic_child("free", log, server.url("/2023-10-12/telemetry"), 4);
  ASSERT_EQ(r.status, 70) << testsupport::read_file(log);
  EXPECT_EQ(event_types(server),
            (std::vector<std::string>{"queued", "queued", "queued", "queued", "panic"}));
}

// The restart after an update starts on a runtime worker, which cannot wait
// for the sender: it must hand the restart to a thread that can, so the
// session's queued events still leave before the program starts anew.
TEST(RestartPath, FromATaskEveryQueuedEventIsPostedBeforeTheRestart) {
  TempDir tmp;
  LoopbackHttpServer server(
      [](const auto&) { return testsupport::Reply::ok().after(std::chrono::milliseconds(500)); });
  auto log = (tmp / "restart.log").string();
  Ended r = run_panic_child("restart", log, server.url("/2023-10-12/telemetry"), 3);
  ASSERT_EQ(r.status, 0) << testsupport::read_file(log);
  EXPECT_EQ(r.output, "restarting\nrestarted\n");
  EXPECT_EQ(event_types(server), (std::vector<std::string>{"queued", "queued", "queued"}));
  EXPECT_THAT(testsupport::read_file(log), HasSubstr("Telemetry - task thread is complete"));
}

TEST(PanicPath, WithTheLockFreeTheEventIsPostedAndTheProcessEnds) {
  TempDir tmp;
  LoopbackHttpServer server;
  auto log = (tmp / "panic.log").string();
  Ended r = run_panic_child("free", log, server.url("/2023-10-12/telemetry"));
  ASSERT_EQ(r.status, 70) << testsupport::read_file(log);
  EXPECT_EQ(event_types(server), std::vector<std::string>{"panic"});
  EXPECT_THAT(testsupport::read_file(log),
              HasSubstr("ERROR:vorn -- Panic: message:fault with the telemetry lock free raw:"));
}

// The panic path's wait for telemetry is 5 s: a process that waited for its
// own lock would end only then. The bound leaves the backtrace room on a
// busy machine and still tells the two apart.
TEST(PanicPath, OnTheThreadThatHoldsTheLockTheEventIsSkippedAndTheProcessEndsAtOnce) {
  TempDir tmp;
  LoopbackHttpServer server;
  auto log = (tmp / "panic.log").string();
  Ended r = run_panic_child("held", log, server.url("/2023-10-12/telemetry"));
  ASSERT_EQ(r.status, 70) << testsupport::read_file(log);
  EXPECT_LT(r.after_marker, std::chrono::milliseconds(4000));
  EXPECT_TRUE(event_types(server).empty());
  EXPECT_THAT(
      testsupport::read_file(log),
      HasSubstr("ERROR:vorn -- Panic: message:fault while the telemetry lock is held raw:"));
}

}  // namespace
