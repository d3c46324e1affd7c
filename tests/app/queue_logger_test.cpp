#include "utils/queue_logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "logging.h"
#include "support/run_capture.h"
#include "support/temp_dir.h"
#include "utils/url_utilities.h"

namespace fs = std::filesystem;
using namespace std::chrono;
using testsupport::read_file;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using vorn::LogLevel;

namespace {
std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::string text = read_file(p), line;
  std::istringstream in(text);
  while (std::getline(in, line)) out.push_back(line);
  return out;
}
}  // namespace

TEST(LogTime, FractionHasTheFewestDigitsThatShowItExactly) {
  const auto base = sys_days{2025y / 3 / 4} + 9h + 5min + 7s;
  struct Case {
    nanoseconds sub;
    const char* text;
  } cases[] = {
      {0ns, "2025-03-04 09:05:07 UTC"},
      {250ms, "2025-03-04 09:05:07.250 UTC"},
      {1ms, "2025-03-04 09:05:07.001 UTC"},
      {123456us, "2025-03-04 09:05:07.123456 UTC"},
      {123456700ns, "2025-03-04 09:05:07.123456700 UTC"},
      {1ns, "2025-03-04 09:05:07.000000001 UTC"},
  };
  for (const auto& c : cases) {
    system_clock::time_point t(
        duration_cast<system_clock::duration>(base.time_since_epoch() + c.sub));
    EXPECT_EQ(vorn::format_log_time(t), c.text);
  }
}

TEST(LogLine, HasTheExactForm) {
  system_clock::time_point t(sys_days{2025y / 3 / 4}.time_since_epoch() + 9h + 5min + 7s + 250ms);
  EXPECT_EQ(vorn::format_log_line(t, 7, LogLevel::Warn, "vorn::commands", "two\nlines"),
            "2025-03-04 09:05:07.250 UTC -> ThreadId(7) WARN:vorn::commands -- two\\nlines");
}

TEST(LogText, OutsideTextCannotStartALine) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain é", "plain é"},
      {"a\r\nb", "a\\r\\nb"},
      {std::string("nul\0\x1b[31m\x7f", 10), "nul\\x00\\x1b[31m\\x7f"},
      {"tab\there", "tab\\x09here"},
  };
  for (const auto& c : cases) EXPECT_EQ(vorn::log::outside(c.in), c.out) << c.in;
  struct Link {
    std::string in, out;
  } links[] = {
      {"scheme://x/p?code=abc&&flag&b%20c=%41+c#frag", "scheme://x/p?code=xxxx&flag=xxxx&b c=xxxx"},
      {"morvane://launch?profile=p&url=https%3A%2F%2Fs.example%2F%3Fcode%3Dq",
       "morvane://launch?profile=xxxx&url=xxxx"},
      // No query: the fragment and the user part still stay out.
      {"morvane://launch/p#code=secret", "morvane://launch/p"},
      {"morvane://user:secret@launch/p", "morvane://launch/p"},
      {"no query\n", "no query\\n"},
      {"not a link#code=secret", "not a link"},
      {"x?a=1\nINFO", "x?a=xxxx"},
  };
  for (const auto& l : links) EXPECT_EQ(vorn::log::masked_link(l.in), l.out) << l.in;
}

TEST(QueueLogger, TheFileIsPrivateEvenWhenAnEarlierStartLeftItOpen) {
  TempDir t;
  auto path = t / "run.log";
  testsupport::write_file(path, "earlier\n");
  ::chmod(path.c_str(), 0644);
  vorn::QueueLogger logger(path);
  logger.log(LogLevel::Error, "vorn", "now");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(testsupport::read_file(path).starts_with("earlier\n"));
}

TEST(ThreadNumbers, AreDistinctPerThreadAndStable) {
  auto mine = vorn::current_thread_number();
  EXPECT_EQ(vorn::current_thread_number(), mine);
  unsigned long other = 0;
  std::thread([&] { other = vorn::current_thread_number(); }).join();
  EXPECT_GT(other, 0u);
  EXPECT_NE(other, mine);
}

TEST(QueueLogger, QueuesUntilFlushThenWritesDirectly) {
  TempDir t;
  auto path = t / "run.log";
  vorn::QueueLogger logger(path);
  logger.log(LogLevel::Info, "vorn::logging", "first");
  logger.log(LogLevel::Debug, "vorn::logging", "dropped");
  logger.log(LogLevel::Trace, "vorn::logging", "dropped");
  logger.log(LogLevel::Warn, "vorn::ipc", "second");
  EXPECT_FALSE(fs::exists(path));
  vorn::flush_queue_logger(logger);
  logger.log(LogLevel::Info, "vorn::main", "third");
  auto lines = lines_of(path);
  ASSERT_EQ(lines.size(), 3u);
  std::regex form(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})? UTC -> ThreadId\(\d+\) )"
      R"((INFO|WARN):[a-z:]+ -- .*)");
  for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, form)) << l;
  EXPECT_NE(lines[0].find("INFO:vorn::logging -- first"), std::string::npos);
  EXPECT_NE(lines[1].find("WARN:vorn::ipc -- second"), std::string::npos);
  EXPECT_NE(lines[2].find("INFO:vorn::main -- third"), std::string::npos);
}

TEST(QueueLogger, ErrorOpensTheFileAtOnceWithEverythingQueued) {
  TempDir t;
  auto path = t / "run.log";
  vorn::QueueLogger logger(path);
  logger.log(LogLevel::Info, "a", "one");
  logger.log(LogLevel::Warn, "a", "two");
  EXPECT_FALSE(fs::exists(path));
  logger.log(LogLevel::Error, "a", "boom");
  EXPECT_TRUE(logger.file_open());
  auto lines = lines_of(path);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[2].find("ERROR:a -- boom"), std::string::npos);
  // The start-up flush that follows keeps what the error wrote.
  vorn::flush_queue_logger(logger);
  logger.log(LogLevel::Info, "a", "after");
  EXPECT_EQ(lines_of(path).size(), 4u);
}

TEST(QueueLogger, TwoStartsInOneSecondShareTheFileAndLoseNothing) {
  TempDir t;
  auto path = t / "same.log";
  vorn::QueueLogger a(path), b(path);
  a.log(LogLevel::Info, "x", "from a");
  vorn::flush_queue_logger(a);
  b.log(LogLevel::Info, "x", "from b");
  vorn::flush_queue_logger(b);
  a.log(LogLevel::Info, "x", "a again");
  auto text = read_file(path);
  EXPECT_NE(text.find("from a"), std::string::npos);
  EXPECT_NE(text.find("from b"), std::string::npos);
  EXPECT_NE(text.find("a again"), std::string::npos);
}

TEST(InitLogging, NamesTheFileByStartSecondInTheLogsFolder) {
  TempDir t;
  ScopedEnv cfg("XDG_CONFIG_HOME", t.path().string());
  auto init = vorn::init_logging();
  EXPECT_EQ(init.path.parent_path(), t / "com.zentariozm.morvane.monitor/logs");
  EXPECT_TRUE(fs::is_directory(init.path.parent_path()));
  std::string name = init.path.filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.log)"))) << name;
  vorn::log::info("vorn::test", "after {}", 1);
  vorn::flush_queue_logger(*init.logger);
  auto lines = lines_of(init.path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("INFO:vorn::logging -- Logging Initialized - " + name))
      << lines[0];
  EXPECT_TRUE(lines[1].ends_with("INFO:vorn::test -- after 1"));
  vorn::install_logger(nullptr);
}

// A process that ends before start-up flushes leaves a file only if it
// logged an error.
TEST(InitLogging, EarlyExitLeavesNoFileUnlessAnErrorWasLogged) {
  for (bool log_error : {false, true}) {
    TempDir t;
    auto child = testsupport::Child::fork([&] {
      ::setenv("XDG_CONFIG_HOME", t.path().c_str(), 1);
      vorn::init_logging();
      vorn::log::warn("vorn::main", "handing over");
      if (log_error) vorn::log::error("vorn::main", "failed");
      vorn::exit_process(0);
      return 1;
    });
    ASSERT_TRUE(child.started()) << child.error();
    auto status = child.wait(std::chrono::seconds(30));
    ASSERT_TRUE(status) << "the child did not end";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    auto dir = t / "com.zentariozm.morvane.monitor/logs";
    size_t files = 0;
    for (auto& e : fs::directory_iterator(dir)) {
      ++files;
      auto lines = lines_of(e.path());
      ASSERT_EQ(lines.size(), 3u);
      EXPECT_TRUE(lines[2].ends_with("ERROR:vorn::main -- failed"));
    }
    EXPECT_EQ(files, log_error ? 1u : 0u);
  }
}
