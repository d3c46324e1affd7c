#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <string>

#include "ozm_lc/console.h"
#include "ozm_lc/err.h"
#include "ozm_lc/pem.h"

namespace ozm_lc::console_test {
namespace {

// Reads what is available on |fd| for up to |ms| milliseconds, stopping
// early once |until| has been seen.
std::string drain(int fd, int ms, const std::string &until = "") {
  std::string out;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (!until.empty() && out.find(until) != std::string::npos) break;
  }
  return out;
}

// Runs |body| in a child whose standard input is |stdin_fd|; the child's
// report line comes back through a pipe.
struct Child {
  pid_t pid;
  int report;
};

Child spawn(const std::function<std::string()> &body, const std::function<void()> &setup) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    setup();
    std::string r = body();
    if (write(p[1], r.data(), r.size()) < 0) _exit(3);
    _exit(0);
  }
  close(p[1]);
  return {pid, p[0]};
}

std::string finish(Child c) {
  std::string r = drain(c.report, 5000);
  close(c.report);
  int status;
  // A child still reading after the report's time limit has failed; end it
  // so the test reports instead of hanging.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  pid_t done;
  while ((done = waitpid(c.pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (done == 0) {
    kill(c.pid, SIGKILL);
    waitpid(c.pid, &status, 0);
    ADD_FAILURE() << "the child was still running after its report's time limit";
  }
  return r;
}

std::string read_one(int min, int max, int echo) {
  char buf[2048];
  memset(buf, 'x', sizeof(buf));
  int r = console_read_line(buf, min, max, echo);
  return std::to_string(r) + "|" + (r == 0 ? std::string(buf) : std::string());
}

struct Pty {
  int master = -1;
  std::string slave;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) slave = ptsname(master);
  }
  ~Pty() {
    if (master >= 0) close(master);
  }
  // In the child: a new session whose controlling terminal is the slave.
  void attach() const {
    if (slave.empty()) return;
    setsid();
    int fd = open(slave.c_str(), O_RDWR);
    dup2(fd, 0);
  }
  bool echo_is_off() const {
    struct termios t;
    return tcgetattr(master, &t) == 0 && !(t.c_lflag & ECHO);
  }
  bool wait_echo_off() const {
    for (int i = 0; i < 250; i++) {
      if (echo_is_off()) return true;
      usleep(10000);
    }
    return false;
  }
};

TEST(ConsoleTest, PassPhraseOnTheTerminalIsNotEchoed) {
  Pty pty;
  if (pty.slave.empty()) GTEST_SKIP() << "no pseudo-terminals on this machine";
  unsetenv("OZMLC_CONSOLE_NO_TTY_DETECT");
  Child c = spawn(
      [] {
        console_lock();
        console_open();
        console_write("Pass phrase:");
        std::string r = read_one(4, 1024, 0);
        struct termios t;
        tcgetattr(0, &t);
        r += (t.c_lflag & ECHO) ? "|echo" : "|noecho";
        console_close();
        console_unlock();
        return r;
      },
      [&] { pty.attach(); });
  std::string seen = drain(pty.master, 5000, "Pass phrase:");
  EXPECT_NE(seen.find("Pass phrase:"), std::string::npos);
  ASSERT_TRUE(pty.wait_echo_off());
  ASSERT_EQ(write(pty.master, "sesame\n", 7), 7);
  std::string after = drain(pty.master, 1000, "\n");
  EXPECT_EQ(after.find("sesame"), std::string::npos) << "echoed: " << after;
  EXPECT_NE(after.find("\n"), std::string::npos);  // the newline printed after the input
  EXPECT_EQ(finish(c), "0|sesame|echo");
}

// The pass-phrase prompt: the default text, echo off, then the
// confirmation; a mismatch prints its text and leaves no entry behind.
TEST(OzmLcPemPrompt, ConfirmationOnTheTerminal) {
  if (Pty().slave.empty()) GTEST_SKIP() << "no pseudo-terminals on this machine";
  unsetenv("OZMLC_CONSOLE_NO_TTY_DETECT");
  struct Case {
    const char *second;
    const char *want;
  };
  for (Case c : {Case{"sesame\n", "0|sesame"}, Case{"sesamf\n", "-1|"}}) {
    // A terminal of its own for each child's session.
    Pty pty;
    Child child = spawn(
        [] {
          char buf[64];
          int r = pem_read_password(buf, sizeof(buf), nullptr, 1);
          // A failure must not leave the first entry in the buffer.
          return std::to_string(r) + "|" + std::string(buf);
        },
        [&] { pty.attach(); });
    std::string seen = drain(pty.master, 5000, "Enter PEM passphrase:");
    EXPECT_NE(seen.find("Enter PEM passphrase:"), std::string::npos) << seen;
    ASSERT_TRUE(pty.wait_echo_off());
    ASSERT_EQ(write(pty.master, "sesame\n", 7), 7);
    seen = drain(pty.master, 5000, "Verifying - Enter PEM passphrase:");
    EXPECT_NE(seen.find("Verifying - Enter PEM passphrase:"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("sesame"), std::string::npos) << "echoed: " << seen;
    ASSERT_TRUE(pty.wait_echo_off());
    ASSERT_EQ(write(pty.master, c.second, 7), 7);
    if (std::string(c.want) == "-1|") {
      // The terminal turns the line feed into CR LF.
      seen = drain(pty.master, 5000, "Verify failure\r\n");
      EXPECT_NE(seen.find("Verify failure\r\n"), std::string::npos) << seen;
    }
    EXPECT_EQ(finish(child), c.want);
  }
}

TEST(OzmLcPemPrompt, BadLengthsNeverTouchTheConsole) {
  char buf[8] = "keep";
  EXPECT_EQ(pem_read_password_verify(buf, 4, 4, nullptr, 0), -1);
  EXPECT_STREQ(buf, "keep");
  EXPECT_EQ(pem_read_password_verify(nullptr, 0, 4, nullptr, 0), -1);
  EXPECT_STREQ(pem_default_prompt(), "Enter PEM passphrase:");
}

TEST(ConsoleTest, TerminalLinesMustFitTheBuffer) {
  Pty pty;
  if (pty.slave.empty()) GTEST_SKIP() << "no pseudo-terminals on this machine";
  Child c = spawn(
      [] {
        console_lock();
        console_open();
        std::string r = read_one(1, 20, 1);  // nine 2-byte characters: 20 bytes in all
        err_queue_clear();
        r += "/" + read_one(1, 20, 1);  // ten: does not fit
        r += err_get_error() == 0x09000073u ? "+reason" : "+none";
        r += "/" + read_one(1, 2000, 1);  // 600 characters: one terminal read's worth
        console_close();
        console_unlock();
        return r;
      },
      [&] { pty.attach(); });
  std::string nine, ten, many;
  for (int i = 0; i < 9; i++) nine += "\xc3\xa9";
  ten = nine + "\xc3\xa9";
  for (int i = 0; i < 300; i++) many += "\xc3\xa9";
  std::string input = nine + "\n" + ten + "\n" + many + "\n";
  ASSERT_EQ(write(pty.master, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  std::string report = finish(c);
  // 511 bytes hold 255 whole characters; the cut one is dropped.
  std::string first_read;
  for (int i = 0; i < 255; i++) first_read += "\xc3\xa9";
  EXPECT_EQ(report, "0|" + nine + "/-1|+reason/0|" + first_read);
}

TEST(ConsoleTest, InterruptGivesMinusTwoAndRestoresEverything) {
  Pty pty;
  if (pty.slave.empty()) GTEST_SKIP() << "no pseudo-terminals on this machine";
  Child c = spawn(
      [] {
        console_lock();
        console_open();
        std::string r = read_one(1, 100, 0);
        struct termios t;
        tcgetattr(0, &t);
        struct sigaction sa;
        sigaction(SIGINT, nullptr, &sa);
        r += (t.c_lflag & ECHO) ? "|echo" : "|noecho";
        r += sa.sa_handler == SIG_DFL ? "|default" : "|changed";
        console_close();
        console_unlock();
        return r;
      },
      [&] {
        pty.attach();
        signal(SIGINT, SIG_DFL);
      });
  ASSERT_TRUE(pty.wait_echo_off());
  char intr = 0x03;  // the terminal's interrupt character
  ASSERT_EQ(write(pty.master, &intr, 1), 1);
  EXPECT_EQ(finish(c), "-2||echo|default");
}

TEST(ConsoleTest, StandardStreamsWhenDetectionIsOff) {
  int in[2], err[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(err), 0);
  Pty pty;  // a terminal exists, but the variable keeps it out of the way
  Child c = spawn(
      [] {
        console_lock();
        console_open();
        console_write("prompt>");
        std::string r = read_one(1, 10, 1);  // "short"
        r += "/" + read_one(1, 5, 1);        // "abcdefgh": cut at 4, rest dropped
        r += "/" + read_one(1, 10, 1);       // the next line
        r += "/" + read_one(5, 10, 1);       // too short
        r += "/" + read_one(1, 2000, 1);     // 1,025 bytes: too long
        r += "/" + read_one(1, 2000, 1);     // exactly 1,024
        r += "/" + read_one(5, 4, 1);        // min > max
        err_queue_clear();
        r += "/" + read_one(1, 10, 1);  // end of input
        r += err_get_error() == 0x09000073u ? "+reason" : "+none";
        console_close();
        console_unlock();
        return r;
      },
      [&] {
        pty.attach();
        setenv("OZMLC_CONSOLE_NO_TTY_DETECT", "1", 1);
        dup2(in[0], 0);
        dup2(err[1], 2);
        close(in[1]);
        close(err[0]);
      });
  close(in[0]);
  close(err[1]);
  std::string input =
      "short\nabcdefgh\nnext\nab\n" + std::string(1025, 'L') + "\n" + std::string(1024, 'M') + "\n";
  ASSERT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(in[1]);
  std::string report = finish(c);
  EXPECT_EQ(report,
            "0|short/0|abcd/0|next/-1|/-1|/0|" + std::string(1024, 'M') + "/-1|/-1|+reason");
  EXPECT_EQ(drain(err[0], 1000), "prompt>");
  close(err[0]);
  if (pty.master >= 0) {
    EXPECT_EQ(drain(pty.master, 200), "");  // nothing reached the terminal
  }
}

}  // namespace
}  // namespace ozm_lc::console_test
