/*
 * Checks that report_error and report_warning_or_default let a success through untouched and turn
 * a failure into one log line and one buffered telemetry event. The fixture gives each of its
 * tests a new logger on a temporary file and an empty telemetry buffer, and log_text and events
 * read both back. The last test does without the fixture, since it needs loggers that have not
 * been flushed.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "logging.h"
#include "support/temp_dir.h"
#include "telemetry.h"

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::TempDir;

namespace {

// Captures log lines in a file and telemetry events in the (buffering)
// process-wide telemetry state.
class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger_ = std::make_shared<vorn::QueueLogger>(dir_ / "test.log");
    // Before this flush a warning alone does not create the file, as ReportBeforeFlush shows, so a
    // warning test would have no log to read.
    vorn::flush_queue_logger(*logger_);
    vorn::install_logger(logger_);
    auto t = vorn::lock_telemetry();
    // The buffer outlives a single test, so events left by an earlier one would be counted here.
    t->buffer.clear();
  }
  void TearDown() override { vorn::install_logger(nullptr); }

  std::string log_text() { return read_file(dir_ / "test.log"); }
  // Parses a copy of each event under the telemetry lock and leaves the buffer as it was. The
  // ordered JSON type keeps the keys in the order they were sent, which the comparison with dump()
  // relies on.
  std::vector<nlohmann::ordered_json> events() {
    std::vector<nlohmann::ordered_json> out;
    auto t = vorn::lock_telemetry();
    for (auto& m : t->buffer) {
      EXPECT_EQ(m.event.name, "com.zentari.rum.js_error_event");
      out.push_back(nlohmann::ordered_json::parse(m.event.details));
    }
    return out;
  }

  TempDir dir_;
  std::shared_ptr<vorn::QueueLogger> logger_;
};

std::expected<int, std::string> ok(int v) {
  return v;
}
std::expected<int, std::string> fails(std::string e) {
  return std::unexpected(std::move(e));
}

}  // namespace

TEST_F(ReportTest, SuccessPassesThroughSilently) {
  auto r = vorn::report_error(ok(5), "ctx");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 5);
  EXPECT_EQ(vorn::report_warning_or_default(ok(6), "ctx"), 6);
  std::expected<void, std::error_code> v{};
  EXPECT_TRUE(vorn::report_error(v, "ctx"));
  EXPECT_EQ(log_text(), "");
  EXPECT_TRUE(events().empty());
}

TEST_F(ReportTest, ErrorLogsSendsAndReturnsTheBareText) {
  // The separator " - " is added even after a context that ends in ": ", hence the two blanks in
  // the expected line. The caller gets the error without the context.
  auto r = vorn::report_error(fails("disk full"), "Error registering scheme handler: ");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "disk full");
  auto text = log_text();
  EXPECT_NE(text.find(" ERROR:vorn::logging -- Error registering scheme handler:  - disk full\n"),
            std::string::npos)
      << text;
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(
      ev[0].dump(),
      R"({"type":"error","message":"Error registering scheme handler:  - disk full","version":"1.0.0"})");
}

TEST_F(ReportTest, WarningLogsSendsAndReturnsTheDefault) {
  std::expected<std::vector<int>, std::error_code> r =
      std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  auto v = vorn::report_warning_or_default(std::move(r), "Error reading settings.json");
  EXPECT_TRUE(v.empty());
  EXPECT_NE(log_text().find(
                " WARN:vorn::logging -- Error reading settings.json - No such file or directory\n"),
            std::string::npos);
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["type"], "warn");
  EXPECT_EQ(ev[0]["message"], "Error reading settings.json - No such file or directory");
}

TEST(ReportBeforeFlush, ErrorOpensTheLogFileAndWarningDoesNot) {
  TempDir dir;
  // Each round needs its own logger and path, because the check is whether the first report alone
  // creates the file.
  for (auto [warn_only, expect_file] : {std::pair{true, false}, std::pair{false, true}}) {
    auto path = dir / (warn_only ? "w.log" : "e.log");
    auto logger = std::make_shared<vorn::QueueLogger>(path);
    vorn::install_logger(logger);
    if (warn_only)
      vorn::report_warning_or_default(fails("x"), "ctx");
    else
      (void)vorn::report_error(fails("x"), "ctx");
    EXPECT_EQ(fs::exists(path), expect_file);
  }
  vorn::install_logger(nullptr);
}
