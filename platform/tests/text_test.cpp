/*
 * Checks the text helpers against tables and real files: UTF-8 checking with its lossy repair,
 * debug quoting, reading a text file and wording an I/O error. A table row pairs one input with
 * its exact result, and the streamed text names the row that failed. The file test works in its
 * own TempDir, then hands one of the errors it got to the wording helper.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <future>

#include "../../tests/support/temp_dir.h"

using testsupport::TempDir;

TEST(Text, Utf8CheckAndLossyRepair) {
  // U+FFFD in its three UTF-8 bytes, written once for each bad byte. In "a\xE2\x82z" the \xE2
  // sequence breaks at z, yet only \xE2 is taken; \x82 then fails alone, which gives two marks.
  const std::string bad = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    bool valid;
    std::string repaired;
  } cases[] = {
      {"", true, ""},
      {"plain ascii", true, "plain ascii"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true,
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xC3", false, bad},                                // cut short at the end
      {"a\xE2\x82z", false, "a" + bad + bad + "z"},        // cut short inside
      {"\xC0\xAF", false, bad + bad},                      // overlong '/'
      {"\xE0\x80\xAF", false, bad + bad + bad},            // overlong, three bytes
      {"\xED\xA0\x80", false, bad + bad + bad},            // a surrogate
      {"\xF4\x90\x80\x80", false, bad + bad + bad + bad},  // above U+10FFFF
      {"\x80x", false, bad + "x"},                         // a lone continuation byte
      {"\xFF", false, bad},
      {std::string("nul\0inside", 10), true, std::string("nul\0inside", 10)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::is_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(platform::to_utf8_lossy(c.in), c.repaired) << c.in;
    EXPECT_TRUE(platform::is_utf8(platform::to_utf8_lossy(c.in))) << c.in;
  }
}

TEST(Text, DebugQuotingEscapesEveryControlCharacterDelIncluded) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", R"("")"},
      {"/home/u/config", R"("/home/u/config")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"a\tb\r\nc", R"("a\tb\r\nc")"},
      {"\x1b[31m", R"("\u{1b}[31m")"},
      {std::string("\0", 1), R"("\u{0}")"},
      {"del\x7f", R"("del\u{7f}")"},
      {"~", R"("~")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::debug_quoted(c.in), c.out) << c.out;
}

TEST(Text, ReadTextFileReportsMissingAndNonUtf8Files) {
  TempDir t;
  testsupport::write_file(t / "good.txt", "line one\nline two\n");
  testsupport::write_file(t / "bad.txt", "ok \xFF no");
  EXPECT_EQ(platform::read_text_file(t / "good.txt"), "line one\nline two\n");
  auto bad = platform::read_text_file(t / "bad.txt");
  // Stops the test if a value came back, because the next check reads the error.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), std::errc::illegal_byte_sequence);
  auto missing = platform::read_text_file(t / "missing.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(platform::io_error_text(missing.error()), "No such file or directory (os error 2)");
  // The path exists but is a folder, so it must be told apart from a missing file.
  auto folder = platform::read_text_file(t.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), std::errc::is_a_directory);
}

TEST(Text, ErrorsOutsideTheSystemKeepTheirMessageAlone) {
  // This code belongs to the future category, so no "(os error N)" may follow its message.
  auto ec = std::make_error_code(std::future_errc::broken_promise);
  EXPECT_EQ(platform::io_error_text(ec), ec.message());
}
