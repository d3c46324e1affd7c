/*
 * Checks the profile file parser through tables of input texts, from whole files down to single
 * lines. Good texts are parsed and looked up by section and key; bad ones must give an exact
 * message and line number. Further tests cover the order of sections, which results point into the
 * input text instead of owning a copy, and the two helpers that classify a line and read a
 * header's name.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ozm_runtime/env_config/parse.h"
#include "ozm_runtime/env_config/source.h"

using namespace ozm_runtime::env_config;

namespace {

// One lookup in the parsed result. An empty string and nullopt differ: the first expects the key
// with an empty value, the second expects no such key.
struct Expect {
  std::string section;
  std::string key;
  std::optional<std::string> value;  // none: the key is absent
};

struct Case {
  std::string name;
  std::string text;
  std::vector<Expect> expect;
};

}  // namespace

TEST(ProfileParser, LinesToRawSections) {
  // Continuation lines are trimmed and joined to the value with a newline, and comment signs in
  // them are kept. An empty value followed by indented lines therefore starts with a newline, as
  // in "\nmax_attempts = 5". A carriage return is dropped only together with the newline after it,
  // so one at the very end of the text stays in the value. A no-break space allows a comment after
  // it but is not trimmed from the value.
  const Case cases[] = {
      {"continuation keeps comment chars",
       "[default]\nregion=eu-west-9\n  ; not a comment\n",
       {{"default", "region", "eu-west-9\n; not a comment"}}},
      {"comment after blank", "[a]\nkey = value # note\n", {{"a", "key", "value"}}},
      {"hash without blank", "[a]\nkey = value#note\n", {{"a", "key", "value#note"}}},
      {"value starting with hash", "[a]\nkey=#x\n", {{"a", "key", "#x"}}},
      {"blank then hash", "[a]\nkey = #x\n", {{"a", "key", ""}}},
      {"semicolon after tab", "[a]\nkey = v\t;c\n", {{"a", "key", "v"}}},
      {"comment after a no-break space", "[a]\nkey = v\xC2\xA0#c\n", {{"a", "key", "v\xC2\xA0"}}},
      {"header comment", "[profile a] # note\nk=1\n", {{"profile a", "k", "1"}}},
      {"spaces kept in header", "[ default ]\nk=1\n", {{" default ", "k", "1"}}},
      {"empty header", "[]\nk=1\n", {{"", "k", "1"}}},
      {"names lower-cased, later wins", "[a]\nKey=1\nkey=2\n", {{"a", "key", "2"}}},
      {"repeated header merges",
       "[default]\na=1\nb=1\n[other]\nx=1\n[default]\nb=2\n",
       {{"default", "a", "1"}, {"default", "b", "2"}, {"other", "x", "1"}}},
      {"sub-properties",
       "[s]\ntuning =\n  max_attempts = 5\n",
       {{"s", "tuning", "\nmax_attempts = 5"}}},
      {"continuation of a set value",
       "[s]\na = 1\n  junk\n\tmore\n",
       {{"s", "a", "1\njunk\nmore"}}},
      {"crlf", "[a]\r\nk = v\r\n", {{"a", "k", "v"}}},
      {"last line keeps its carriage return", "[a]\nk = v\r", {{"a", "k", "v\r"}}},
      {"equals in value", "[a]\nk = x=y\n", {{"a", "k", "x=y"}}},
      {"comments and blanks", "# top\n; top\n\n[a]\n   \n#k=1\nk=2\n", {{"a", "k", "2"}}},
      {"absent key", "[a]\nk=1\n", {{"a", "other", std::nullopt}}},
  };
  for (const auto& c : cases) {
    auto raw = parse_profile_text(c.text, "");
    ASSERT_TRUE(raw) << c.name << ": " << raw.error().to_string();
    for (const auto& e : c.expect) {
      const RawSection* s = raw->get(e.section);
      ASSERT_NE(s, nullptr) << c.name << ": section [" << e.section << "]";
      const RawProperty* p = s->get(e.key);
      if (!e.value) {
        EXPECT_EQ(p, nullptr) << c.name;
        // The key is meant to be absent, so there is no property to read below.
        continue;
      }
      ASSERT_NE(p, nullptr) << c.name << ": key " << e.key;
      EXPECT_EQ(p->value, *e.value) << c.name;
    }
  }
}

// The second [b] adds to the first and keeps its place, giving b, a, c and not a, c, b. A header
// without properties still makes a section.
TEST(ProfileParser, SectionsInHeaderOrder) {
  auto raw = parse_profile_text("[b]\n[a]\nx=1\n[c]\n[b]\ny=2\n", "");
  ASSERT_TRUE(raw);
  std::vector<std::string> names;
  for (const auto& s : raw->sections()) names.emplace_back(s.name());
  EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_TRUE(raw->get("c")->properties().empty());
}

TEST(ProfileParser, Errors) {
  struct Err {
    std::string text;
    std::size_t line;
    std::string message;
  };
  // Line numbers start at 1 and count blank lines. In a header a comment sign cuts the line even
  // without white space before it, so "[profile a#b]" loses its bracket. In "k # = 1" the comment
  // goes first and takes the equals sign with it. With two carriage returns before a newline only
  // one is dropped, and the other is left after the bracket. A byte order mark is not skipped.
  const Err cases[] = {
      {"[profile a#b]\n", 1, "Profile definition must end with ']'"},
      {"[default]\nk=1\n[\n", 3, "Profile definition must end with ']'"},
      {"  [default]\n", 1, "Expected a profile definition"},
      {"k=1\n", 1, "Expected a profile definition"},
      {"\xEF\xBB\xBF[default]\n", 1, "Expected a profile definition"},
      {"[a]\n  x = 1\n", 2, "Expected a property definition, found continuation"},
      {"[a]\n\nnovalue\n", 3, "Expected an '=' sign defining a property"},
      {"[a]\n= 1\n", 2, "Property did not have a name"},
      {"[a]\ntuning =\n  junk\n", 3, "Expected an '=' sign defining a sub-property"},
      {"[a]\ntuning =\n  = 5\n", 3, "Sub-property did not have a name"},
      {"[a]\r\r\nk=1\n", 1, "Profile definition must end with ']'"},
      {"[a]\n\r\r\n", 2, "Expected an '=' sign defining a property"},
      {"[a]\nk # = 1\n", 2, "Expected an '=' sign defining a property"},
  };
  for (const auto& c : cases) {
    auto raw = parse_profile_text(c.text, "/p/config");
    ASSERT_FALSE(raw) << c.text;
    EXPECT_EQ(raw.error().location().line_number, c.line) << c.text;
    EXPECT_EQ(raw.error().message(), c.message) << c.text;
  }
}

TEST(ProfileParser, ErrorDisplayNamesPathAndLine) {
  LoadedConfigFile f{ConfigFileKind::Config, std::string("/home/u/.ozm/config"), "[a]\nbad\n"};
  auto raw = parse_profile_file(f);
  ASSERT_FALSE(raw);
  EXPECT_EQ(
      raw.error().to_string(),
      "error parsing /home/u/.ozm/config on line 2:\n  Expected an '=' sign defining a property");
  // Without a path the message keeps its shape and leaves the place of the path empty, hence the
  // two blanks after "parsing".
  LoadedConfigFile mem{ConfigFileKind::Config, std::nullopt, "bad\n"};
  EXPECT_EQ(parse_profile_file(mem).error().to_string(),
            "error parsing  on line 1:\n  Expected a profile definition");
}

TEST(ProfileParser, BorrowsUnchangedTexts) {
  // The text must outlive raw, because names and values that needed no change are views into this
  // buffer.
  std::string text = "[a]\nkey = value\nUp = x\ncont = 1\n  2\n";
  auto raw = parse_profile_text(text, "");
  ASSERT_TRUE(raw);
  const char* lo = text.data();
  const char* hi = text.data() + text.size();
  // Tells a view into the text from a copy by its address alone, so equal contents elsewhere do
  // not pass.
  auto inside = [&](std::string_view v) { return v.data() >= lo && v.data() < hi; };
  const RawSection* s = raw->get("a");
  EXPECT_TRUE(inside(s->name()));
  EXPECT_TRUE(inside(s->get("key")->name));
  EXPECT_TRUE(inside(s->get("key")->value));
  EXPECT_FALSE(inside(s->get("up")->name));  // lower-cased: a copy
  EXPECT_TRUE(inside(s->get("up")->value));
  EXPECT_FALSE(inside(s->get("cont")->value));  // continued: a copy
  EXPECT_EQ(s->get("cont")->value, "1\n2");
}

TEST(ProfileParser, StripInlineComment) {
  // With true, a sign starts a comment only after white space; with false, any sign does. A sign
  // at the very start has nothing before it, so "#x" stays whole under true. In "a #;" the first
  // sign that qualifies ends the text.
  EXPECT_EQ(strip_inline_comment("  a b ; c", true), "a b");
  EXPECT_EQ(strip_inline_comment("a;b", true), "a;b");
  EXPECT_EQ(strip_inline_comment("a;b", false), "a");
  EXPECT_EQ(strip_inline_comment("#x", true), "#x");
  EXPECT_EQ(strip_inline_comment("a #;", true), "a");
  // Any Unicode white space before the sign counts; bytes that only look
  // like the end of one do not.
  struct Case {
    // In "x#y #z" the first sign is passed over and the search goes on to the second. Wide white
    // space before a sign stays in the result, since only the comment is cut there. The last four
    // rows hold broken UTF-8 or a zero width space, which does not count as white space.
    std::string_view text, after_space;
  } cases[] = {
      {"x#y #z", "x#y"},
      {"a\xC2\xA0#c", "a\xC2\xA0"},
      {"a\xE2\x80\x83;c", "a\xE2\x80\x83"},
      {"a\xE3\x80\x80#c", "a\xE3\x80\x80"},
      {"a\x0B#c", "a\x0B"},
      {"a\x80\x80#c", "a\x80\x80#c"},
      {"a\xC2#c", "a\xC2#c"},
      {"a\xA0#c", "a\xA0#c"},
      {"a\xE2\x80\x8B#c", "a\xE2\x80\x8B#c"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(strip_inline_comment(c.text, true), c.after_space) << c.text;
}

// The reading of one line that writers of the file share with the parser.
TEST(ProfileParser, LineKindsAndHeaderNames) {
  struct LineCase {
    std::string line;
    ProfileLineKind kind;
    std::optional<std::string> header;
  };
  // The first character decides the kind: a blank or tab makes any line with further text a
  // continuation, even one that looks like a header or a comment. A no-break space is not
  // indentation, so that line counts as a property. A line starting with a bracket is a header
  // even when it is malformed; the missing name is what marks it as bad.
  const LineCase cases[] = {
      {"", ProfileLineKind::Blank, std::nullopt},
      {" \t ", ProfileLineKind::Blank, std::nullopt},
      {"# note", ProfileLineKind::Comment, std::nullopt},
      {"; note", ProfileLineKind::Comment, std::nullopt},
      {"[profile  alpha]", ProfileLineKind::Header, "profile  alpha"},
      {"[profile alpha] ; note", ProfileLineKind::Header, "profile alpha"},
      {"[profile alpha ; note]", ProfileLineKind::Header, std::nullopt},
      {"[", ProfileLineKind::Header, std::nullopt},
      {"  [profile beta]", ProfileLineKind::Continuation, std::nullopt},
      {"\t# more", ProfileLineKind::Continuation, std::nullopt},
      {"region = x", ProfileLineKind::Property, std::nullopt},
      {"\xC2\xA0[profile x]", ProfileLineKind::Property, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(profile_line_kind(c.line), c.kind) << c.line;
    // Only header lines have a name to compare, so the other kinds stop here.
    if (c.kind != ProfileLineKind::Header) continue;
    auto name = section_header_name(c.line);
    EXPECT_EQ(name.has_value(), c.header.has_value()) << c.line;
    if (name && c.header) {
      EXPECT_EQ(*name, *c.header) << c.line;
    }
    // The parser takes the line as a header exactly when it has a name.
    EXPECT_EQ(parse_profile_text(c.line + "\n", "").has_value(), name.has_value()) << c.line;
  }
}
