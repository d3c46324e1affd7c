// The panic path in a process of its own: it records its event when it can,
// never waits for the telemetry lock its own thread holds, and always ends
// with the panic status.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_env.h"
#include "support/loopback_http_server.h"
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
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::vector<std::string> args = {MORVANE_PANIC_CHILD, mode, log, std::to_string(queued)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env = testsupport::child_environment({{"MORVANE_TEST_TELEMETRY_ENDPOINT", endpoint}});
  testsupport::CStrings envp(env);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, MORVANE_PANIC_CHILD, &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  Ended r;
  if (rc != 0) {
    close(out[0]);
    return r;
  }
  // Bounds for a busy machine; the run ends as soon as the child does.
  auto deadline = Clock::now() + std::chrono::seconds(30);
  std::string seen;
  Clock::time_point marker = Clock::now();
  bool marked = false;
  // Read to the end of its output: the marker line, and what follows it.
  while (Clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char buf[64];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<size_t>(n));
      if (!marked && seen.find('\n') != std::string::npos) {
        marked = true;
        marker = Clock::now();
      }
    }
  }
  close(out[0]);
  r.output = seen;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  r.after_marker = Clock::now() - marker;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
