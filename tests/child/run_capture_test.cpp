// The tests' own way of starting children: what reaches the child, what
// comes back, and how it ends.
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_capture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Command;
using testsupport::Outcome;

// The program is a bare name, and the lookup has to work even for the case whose given environment
// holds PROBE_SET and no PATH.
Command python(const std::string& script) {
  return {.argv = {"python3", "-c", script}};
}

TEST(RunCapture, WhatReachesTheChildAndWhatComesBack) {
  testsupport::TempDir tmp;
  // Python's getcwd reports the folder with symbolic links resolved, so the expected path is
  // resolved too; a temp folder reached through a link would fail the comparison otherwise.
  const fs::path dir = fs::canonical(tmp.path());
  // Set in this process before the first child starts, because two cases depend on it: one expects
  // to inherit the value, the other expects None, which shows that a given environment replaces
  // the inherited one instead of adding to it.
  ASSERT_EQ(::setenv("PROBE_GONE", "inherited", 1), 0);
  struct Case {
    const char* what;
    Command command;
    std::function<void(const Outcome&)> check;
  };
  // Takes the command by value and returns the changed copy, so a case can set one more field
  // inside the initializer list.
  auto with = [](Command c, const std::function<void(Command&)>& change) {
    change(c);
    return c;
  };
  const std::vector<Case> cases = {
      {"output and errors apart",
       python("import sys; print('to out'); print('to err', file=sys.stderr)"),
       [](const Outcome& r) {
         EXPECT_EQ(r.out, "to out\n");
         EXPECT_EQ(r.err, "to err\n");
       }},
      {"its input, then the end of it",
       with(python("import sys; sys.stdout.write(sys.stdin.read().upper())"),
            [](Command& c) { c.input = std::string("line one\nline two\n"); }),
       [](const Outcome& r) { EXPECT_EQ(r.out, "LINE ONE\nLINE TWO\n"); }},
      {"no input given reads as empty", python("import sys; print(len(sys.stdin.read()))"),
       [](const Outcome& r) { EXPECT_EQ(r.out, "0\n"); }},
      {"this process's environment by default",
       python("import os; print(os.environ.get('PROBE_GONE'))"),
       [](const Outcome& r) { EXPECT_EQ(r.out, "inherited\n"); }},
      {"only the environment given",
       with(python("import os; print(os.environ.get('PROBE_SET'), os.environ.get('PROBE_GONE'))"),
            [](Command& c) { c.env = std::vector<std::string>{"PROBE_SET=set"}; }),
       [](const Outcome& r) { EXPECT_EQ(r.out, "set None\n"); }},
      {"its working folder",
       with(python("import os; print(os.getcwd())"), [&](Command& c) { c.dir = dir; }),
       [&](const Outcome& r) { EXPECT_EQ(r.out, dir.string() + "\n"); }},
      {"an exit status", python("import sys; sys.exit(3)"),
       [](const Outcome& r) {
         // Both calls are needed: together they show that exited() compares the code and does not
         // merely report a normal end.
         EXPECT_TRUE(r.exited(3));
         EXPECT_FALSE(r.exited(0));
         EXPECT_EQ(r.describe(), "exit status 3");
         EXPECT_EQ(testsupport::exit_code(*r.status), 3);
       }},
      {"an end by a signal", python("import os, signal; os.kill(os.getpid(), signal.SIGTERM)"),
       [](const Outcome& r) {
         EXPECT_FALSE(r.exited(0));
         EXPECT_EQ(r.describe(), "signal 15");
         // A signal leaves no exit code of its own, so exit_code maps it the way shells do:
         // SIGTERM is 15, giving 128 + 15 = 143.
         EXPECT_EQ(testsupport::exit_code(*r.status), 128 + SIGTERM);
       }},
      {"killed at its timeout",
       with(python("import time; print('started', flush=True); time.sleep(600)"),
            [](Command& c) { c.timeout = std::chrono::milliseconds(300); }),
       [](const Outcome& r) {
         // The sleep of 600 s far outlasts the 300 ms limit. The outcome's describe() names the
         // timeout, while the raw status only tells that the child was killed.
         EXPECT_TRUE(r.timed_out);
         EXPECT_FALSE(r.stopped);
         EXPECT_EQ(r.describe(), "did not end in time");
         EXPECT_EQ(testsupport::describe_status(*r.status), "killed");
         EXPECT_FALSE(r.exited(0));
       }},
      {"stopped once `until` holds",
       with(python("import time; time.sleep(600)"),
            [](Command& c) { c.until = [] { return true; }; }),
       [](const Outcome& r) {
         // The condition holds from the first check, so the run ends long before the sleep does.
         // The raw status is "killed" here as after a timeout; only the two flags tell these ends
         // apart.
         EXPECT_TRUE(r.stopped);
         EXPECT_FALSE(r.timed_out);
         EXPECT_EQ(testsupport::describe_status(*r.status), "killed");
       }},
      {"a program that is not there", Command{.argv = {(dir / "no-such-program").string()}},
       [](const Outcome& r) {
         // With no child started there is no status to dereference. rfind with position 0 is a
         // prefix test, which leaves the system's error text after it open.
         EXPECT_FALSE(r.status);
         EXPECT_EQ(r.describe().rfind("could not start: ", 0), 0u) << r.describe();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome r = testsupport::run(c.command);
    c.check(r);
  }
}

// A child beside the test: its lines as they come, and a stop that lets
// one reading to the end of its input finish by itself.
TEST(RunCapture, AChildBesideTheTestIsReadLineByLineAndStoppedAtTheEndOfItsInput) {
  // Each print flushes because Python buffers output to a pipe; unflushed lines would stay in the
  // child while it blocks on its input, and next_line would run into its limit.
  testsupport::Child child(
      python("import sys\n"
             "print('first', flush=True)\n"
             "print('second', flush=True)\n"
             "sys.stdin.read()\n"
             "print('after the input', flush=True)\n"
             "sys.exit(4)\n"));
  ASSERT_TRUE(child.started()) << child.error();
  EXPECT_EQ(child.next_line(std::chrono::seconds(20)), "first");
  EXPECT_EQ(child.next_line(std::chrono::seconds(20)), "second");
  EXPECT_FALSE(child.next_line(std::chrono::milliseconds(100)));  // it waits for its input
  EXPECT_FALSE(child.finished());
  // The end of input releases the read, so the child prints its last line and exits with 4. A
  // child that had to be killed would not give that status.
  int status = child.stop(std::chrono::seconds(20));
  EXPECT_EQ(testsupport::describe_status(status), "exit status 4");
  // Output written during the stop can still be read afterwards.
  EXPECT_EQ(child.next_line(std::chrono::seconds(1)), "after the input");
  EXPECT_FALSE(child.next_line(std::chrono::seconds(1)));  // it ended: nothing more comes
  // Lines already taken by next_line remain in out(), which holds the whole output.
  EXPECT_EQ(child.out(), "first\nsecond\nafter the input\n");
}

TEST(RunCapture, AForkedCopyEndsWithWhatItsBodyReturnsOrIsKilled) {
  auto ends = testsupport::Child::fork([] { return 7; });
  ASSERT_TRUE(ends.started()) << ends.error();
  EXPECT_EQ(ends.exit_within(std::chrono::seconds(20)), 7);

  // pause() returns after a handled signal, hence the loop. The unreachable return gives the
  // lambda its int result.
  auto loops = testsupport::Child::fork([] {
    for (;;) ::pause();
    return 0;
  });
  ASSERT_TRUE(loops.started()) << loops.error();
  // wait() that runs out leaves the child running, whereas exit_within() ends it, so this order
  // checks both on one child.
  EXPECT_FALSE(loops.wait(std::chrono::milliseconds(100)));
  EXPECT_FALSE(loops.exit_within(std::chrono::milliseconds(100)));  // killed at its limit
  EXPECT_TRUE(loops.finished());
  // Killing a child that has already ended still yields the status of its end.
  EXPECT_EQ(testsupport::describe_status(loops.kill()), "killed");
}

}  // namespace
