// Patterns through the engine's own library: in this program, which links
// it, and in a child program run from a folder with or without a copy of it.
#include "platform/regex.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/run_capture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

TEST(Regex, MatchesTheWholeTextOrAnyPartOfIt) {
  const struct {
    // A C string would end at a real zero byte, so the pattern writes it as the escape \x00; text
    // is a std::string to hold one.
    const char* pattern;
    std::string text;
    // Anchors bind in a partial match too: ^a+b is not found in xaab, while a+b$ is, at the end.
    bool full, partial;
  } cases[] = {
      {"a+b", "aab", true, true},
      {"a+b", "xaabx", false, true},
      {"^a+b", "xaab", false, false},
      {"a+b$", "xaab", false, true},
      {"p-\\d+", "p-12", true, true},
      {"p-\\d+", "p-", false, false},
      {"", "", true, true},
      {"", "abc", false, true},
      // The text's length counts, not its first zero byte.
      {"ab", std::string("ab\0", 3), false, true},
      {"ab\\x00", std::string("ab\0", 3), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
    auto re = platform::Regex::compile(c.pattern);
    ASSERT_TRUE(re) << re.error();
    EXPECT_EQ(re->full_match(c.text), c.full);
    EXPECT_EQ(re->partial_match(c.text), c.partial);
    EXPECT_EQ(re->pattern(), c.pattern);
  }
}

TEST(Regex, APatternThatDoesNotCompileGivesTheEnginesError) {
  for (const char* pattern : {"a(b", "*", "[z-a]", "x{2,1}", "\\"}) {
    SCOPED_TRACE(pattern);
    RE2::Options quiet;
    quiet.set_log_errors(false);
    // The engine is run directly for the expected text, so the test holds no wording of its own.
    const RE2 engine(pattern, quiet);
    ASSERT_FALSE(engine.ok());
    auto re = platform::Regex::compile(pattern, {.log_errors = false});
    ASSERT_FALSE(re);
    EXPECT_EQ(re.error(), engine.error());
  }
}

TEST(Regex, CopiesShareTheCompiledPattern) {
  std::optional<platform::Regex> re;
  // made is gone after this statement, so re is the one holder left when the copy is taken.
  if (auto made = platform::Regex::compile("^eu-[a-z]+-\\d$")) re = std::move(*made);
  ASSERT_TRUE(re);
  platform::Regex copy = *re;
  re.reset();  // the copy alone holds it now
  EXPECT_EQ(copy.pattern(), "^eu-[a-z]+-\\d$");
  EXPECT_TRUE(copy.full_match("eu-west-1"));
  platform::Regex again = copy;
  // Equal addresses, not just equal text: both objects refer to the same stored pattern.
  EXPECT_EQ(&again.pattern(), &copy.pattern());
}

// The child links no engine: it finds one only beside itself.
TEST(Regex, TheEngineIsOpenedFromBesideTheProgramAndItsAbsenceIsAnError) {
  testsupport::TempDir tmp;
  const fs::path folder = tmp.path() / "program";
  fs::create_directories(folder);
  const fs::path child = folder / "regex_child";
  // The child runs from a folder the test fills itself, so the test decides whether an engine lies
  // beside it.
  fs::copy_file(REGEX_CHILD, child);
  const fs::path engine = folder / "libmorvane-regex.so";
  const struct {
    const char* name;
    bool engine_beside;
    const char* pattern;
    const char* text;
    // A text that does not match still exits with 0; 1 stands for a missing engine or a bad
    // pattern.
    int status;
    std::string out;
  } cases[] = {
      {"no engine", false, "a+", "aa", 1, "error: cannot load " + engine.string() + ": "},
      {"engine beside", true, "a+", "aa", 0, "full 1 partial 1\n"},
      {"engine beside, in part", true, "a+", "baab", 0, "full 0 partial 1\n"},
      {"engine beside, no match", true, "^a+$", "baab", 0, "full 0 partial 0\n"},
      {"engine beside, bad pattern", true, "a(b", "a", 1, "error: missing ): a(b\n"},
  };
  // The row without an engine has to come first: the library, once copied, stays in the folder for
  // the rows after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.engine_beside && !fs::exists(engine)) fs::copy_file(REGEX_ENGINE, engine);
    auto r = testsupport::run({.argv = {child.string(), c.pattern, c.text},
                               .env = testsupport::child_environment({}, {"LD_LIBRARY_PATH"})});
    EXPECT_TRUE(r.exited(c.status)) << r.describe() << r.err;
    if (c.engine_beside) {
      EXPECT_EQ(r.out, c.out);
    } else {
      // Here out is just the start of the message; the reason that follows the path is left open,
      // apart from the closing line feed.
      EXPECT_TRUE(r.out.starts_with(c.out)) << r.out;
      EXPECT_TRUE(r.out.ends_with("\n")) << r.out;
    }
  }
}

}  // namespace
