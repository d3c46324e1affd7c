/*
 * Runs real programs, mostly small sh scripts, through the two ways of starting a child and
 * through the desktop opener. run_and_capture() gives back the exit status and both streams at
 * once; spawn_detached() gives back a pid, so its effects are polled for with eventually(). A
 * program that cannot be started is reported as an error by the call itself. The opener tests put
 * their own folder in PATH, which decides the xdg-open that is found.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "../../tests/support/eventually.h"
#include "../../tests/support/temp_dir.h"
#include "platform/open.h"

using testsupport::eventually;
using testsupport::ScopedEnv;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// A process that has ended but was not reaped still has its /proc entry.
bool reaped(pid_t pid) {
  return !fs::exists("/proc/" + std::to_string(pid));
}

}  // namespace

TEST(Process, CapturesBothStreamsAndTheExitStatus) {
  auto out =
      platform::run_and_capture("sh", {"-c", "printf 'to out'; printf 'to err' >&2; exit 3"});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->code, 3);
  EXPECT_EQ(out->stdout_text, "to out");
  EXPECT_EQ(out->stderr_text, "to err");
}

TEST(Process, ArgumentsReachTheChildWholeAndUnexpanded) {
  TempDir t;
  // The word after the script becomes $0, so "$@" begins at "two words". printf repeats its format
  // for each argument, which makes the empty one visible as [].
  auto out = platform::run_and_capture(
      "sh", {"-c", "printf '[%s]' \"$@\"; pwd >&2", "name", "two words", "$HOME", "*", ""},
      {.working_dir = t.path()});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->stdout_text, "[two words][$HOME][*][]");
  EXPECT_EQ(out->stderr_text, fs::canonical(t.path()).string() + "\n");
}

TEST(Process, LargeOutputOnBothStreamsDoesNotStall) {
  // More than a pipe holds on each stream, written alternately.
  auto out = platform::run_and_capture(
      "sh", {"-c",
             "i=0; while [ $i -lt 2000 ]; do echo 0123456789012345678901234567890123456789; "
             "echo abcdefghijabcdefghijabcdefghijabcdefghij >&2; i=$((i+1)); done"});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->code, 0);
  // A line is 40 characters and a newline: 2000 * 41 = 82000 bytes a stream, above the 65536 a
  // Linux pipe holds by default. Reading one stream to its end before the other would leave the
  // child blocked.
  EXPECT_EQ(out->stdout_text.size(), 2000u * 41);
  EXPECT_EQ(out->stderr_text.size(), 2000u * 41);
}

TEST(Process, DescriptorsAboveTheStandardStreamsAreClosedInTheChild) {
  TempDir t;
  testsupport::write_file(t / "held.txt", "x");
  int fd = ::open((t / "held.txt").c_str(), O_RDONLY);  // inheritable on purpose
  // Below 3 it would be one of the standard streams, which the child has in any case.
  ASSERT_GE(fd, 3);
  auto out = platform::run_and_capture(
      "sh", {"-c", "readlink /proc/self/fd/" + std::to_string(fd) + " || echo closed"});
  ::close(fd);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->stdout_text, "closed\n");
}

TEST(Process, AProgramThatCannotStartIsTheCallersError) {
  TempDir t;
  testsupport::write_file(t / "not-executable", "#!/bin/sh\n");
  struct Case {
    std::string program;
    std::errc error;
  } cases[] = {
      {"morvane-no-such-program", std::errc::no_such_file_or_directory},
      {(t / "missing").string(), std::errc::no_such_file_or_directory},
      {(t / "not-executable").string(), std::errc::permission_denied},
  };
  for (const auto& c : cases) {
    auto captured = platform::run_and_capture(c.program, {});
    ASSERT_FALSE(captured) << c.program;
    EXPECT_EQ(captured.error(), c.error) << c.program;
    auto detached = platform::spawn_detached(c.program, {});
    ASSERT_FALSE(detached) << c.program;
    EXPECT_EQ(detached.error(), c.error) << c.program;
  }
}

TEST(Process, ADetachedChildIsReapedWhenItEnds) {
  TempDir t;
  auto pid = platform::spawn_detached("sh", {"-c", ": > done"}, {.working_dir = t.path()});
  ASSERT_TRUE(pid) << pid.error().message();
  // The relative name done proves the working folder too. The file appears before the shell ends,
  // so reaping is waited for separately.
  EXPECT_TRUE(eventually([&] { return fs::exists(t / "done"); }));
  EXPECT_TRUE(eventually([&] { return reaped(*pid); }));
}

TEST(Open, TheDesktopOpenerGetsTheTargetAsOneArgument) {
  TempDir t;
  fs::create_directories(t / "bin");
  testsupport::write_file(t / "bin/xdg-open",
                          "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> \"$OPEN_LOG\"\n");
  fs::permissions(t / "bin/xdg-open", fs::perms::owner_all);
  ScopedEnv path("PATH", (t / "bin").string() + ":/usr/bin:/bin");
  ScopedEnv log("OPEN_LOG", (t / "open.log").string());

  // A target with a leading dash could be taken for an option by the opener.
  for (std::string bad : {"", "-x", "--help"}) {
    auto r = platform::open_with_desktop(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), std::errc::invalid_argument);
  }
  ASSERT_TRUE(platform::open_with_desktop("https://example.com/a b?c=$HOME"));
  EXPECT_TRUE(eventually([&] { return fs::exists(t / "open.log"); }));
  // The shell creates the log before printf writes to it, so its existence is not enough and the
  // content is polled. The leading 1 is the argument count: the space did not split the target.
  EXPECT_TRUE(eventually([&] {
    return testsupport::read_file(t / "open.log") == "1|https://example.com/a b?c=$HOME\n";
  })) << testsupport::read_file(t / "open.log");
}

TEST(Open, NoOpenerOnThePathIsReported) {
  TempDir t;
  ScopedEnv path("PATH", t.path().string());
  auto r = platform::open_with_desktop("/tmp");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory);
}
