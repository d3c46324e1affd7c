/*
 * Checks an INI document that is edited in place: text is parsed, looked up or changed by section
 * and key, then rendered back. Rendering must return untouched lines exactly as they came, so most
 * edit tests compare the whole output rather than single values. The last test covers the separate
 * helpers for quotes, escapes and control characters, which work on plain strings.
 */
#include "utils/ini.h"

#include <gtest/gtest.h>

namespace {

using vorn::ini::Document;

// A parse failure is recorded without ending the test, which goes on with an empty document.
Document parse(std::string_view text) {
  auto doc = Document::parse(text);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().message());
  return doc ? std::move(*doc) : Document{};
}

// The samples mix what a rewrite would easily lose: CRLF line ends, a byte order mark,
// indentation, trailing spaces and a last line without an end.
TEST(IniDocument, RendersUntouchedTextByteForByte) {
  const char* texts[] = {
      "",
      "[default]\nregion = us-east-1\n",
      "; top comment\r\n[a]\r\nk=v\r\n\r\n# note\r\n[b]\r\nx : 'quoted value'  \r\n",
      "\xEF\xBB\xBFkey=general\n[s]\n  indented = yes\nno_final_line_end=1",
      "[profile x]\ncredential_process=\"C:\\Program Files\\app.exe\" get-credentials --profile "
      "x\n",
  };
  for (const char* t : texts) EXPECT_EQ(parse(t).render(), t) << t;
}

TEST(IniDocument, RefusesLinesThatAreNotIni) {
  struct Case {
    const char* text;
    // Counted from 1, with the section header included.
    std::size_t line;
  } cases[] = {
      {"[unclosed\nk=v\n", 1},
      {"[a]\nk=v\njust words\n", 3},
      {"[a]\n= value without key\n", 2},
  };
  for (const auto& c : cases) {
    auto doc = Document::parse(c.text);
    ASSERT_FALSE(doc.has_value()) << c.text;
    EXPECT_EQ(doc.error().line, c.line) << c.text;
    EXPECT_NE(doc.error().message().find("line"), std::string::npos);
  }
}

TEST(IniDocument, ReadsRawValuesPerSection) {
  Document doc = parse("top=1\n[a]\nk = first\nk = second\n[b]\nk: other\n[a]\nk=third\n");
  EXPECT_EQ(doc.value("", "top"), "1");
  EXPECT_EQ(doc.value("a", "k"), "second");  // first section of the name, last entry in it
  EXPECT_EQ(doc.value("b", "k"), "other");
  EXPECT_EQ(doc.value("c", "k"), std::nullopt);
  // Sections are indexed from 0 in file order, so 2 is the second [a], which lookup by name does
  // not reach. Entries before the first header belong to "", which is not listed or counted.
  EXPECT_EQ(doc.value_at(2, "k"), "third");
  EXPECT_EQ(doc.section_names(), (std::vector<std::string>{"a", "b", "a"}));
}

// A comment followed by more entries goes with its section; one after the last entry stays, as it
// belongs to the next header.
TEST(IniDocument, RemovingSectionsKeepsNotesAboutTheNextOne) {
  Document doc =
      parse("[one]\nk=1\n\n[gone]\n# inside\nk=2\n; about three\n[three]\nk=3\n\n[gone]\nk=4\n");
  EXPECT_EQ(doc.remove_sections("gone"), 2u);
  EXPECT_EQ(doc.render(), "[one]\nk=1\n\n; about three\n[three]\nk=3\n");
}

// The unfinished last line gets its line end first, then a blank line separates the new section.
// An empty document gets no blank line.
TEST(IniDocument, AppendedSectionsUseTheFilesLineEnd) {
  Document crlf = parse("[a]\r\nk=v");
  crlf.append_section("b", {{"x", "1"}, {"y", "two words"}});
  EXPECT_EQ(crlf.render(), "[a]\r\nk=v\r\n\r\n[b]\r\nx=1\r\ny=two words\r\n");

  Document lf = parse("");
  lf.append_section("b", {{"x", "1"}});
  EXPECT_EQ(lf.render(), "[b]\nx=1\n");
}

TEST(IniDocument, SetValueKeepsTheLinesSpacing) {
  Document doc = parse("[s]\n  key =  old   # not a comment\nother=1\n[t]\n");
  doc.set_value("s", "key", "new");
  doc.set_value("s", "added", "2");
  doc.set_value("u", "k", "3");
  // The old value ran to the end of the line, "#" text included, so all of it is replaced. The new
  // key follows the last entry of [s], and the unknown section is appended.
  EXPECT_EQ(doc.render(), "[s]\n  key =  new\nother=1\nadded=2\n[t]\n\n[u]\nk=3\n");
  EXPECT_TRUE(doc.remove_key("s", "other"));
  EXPECT_FALSE(doc.remove_key("s", "missing"));
  EXPECT_EQ(doc.render(), "[s]\n  key =  new\nadded=2\n[t]\n\n[u]\nk=3\n");
}

TEST(IniValues, QuotesEscapesAndControlCharacters) {
  EXPECT_EQ(vorn::ini::unquote("\"C:\\Program Files\\x.exe\" get-credentials"),
            "C:\\Program Files\\x.exe get-credentials");
  EXPECT_EQ(vorn::ini::unquote("'a'b\"c\""), "abc");
  // A quote without a partner is kept as text.
  EXPECT_EQ(vorn::ini::unquote("it's"), "it's");
  EXPECT_EQ(vorn::ini::decode_escapes("\"C:\\\\Program Files\\\\x\""), "C:\\Program Files\\x");
  // \x takes four hex digits as a code point: 00e9 becomes the two UTF-8 bytes C3 A9.
  EXPECT_EQ(vorn::ini::decode_escapes("a\\tb\\x00e9"), "a\tb\xC3\xA9");
  EXPECT_EQ(vorn::ini::decode_escapes(vorn::ini::escape_backslashes("C:\\a\\b")), "C:\\a\\b");
  for (const char* bad : {"a\nb", "a\rb", "a\tb", "\x7f"})
    EXPECT_TRUE(vorn::ini::has_control_characters(bad));
  EXPECT_FALSE(vorn::ini::has_control_characters("caf\xC3\xA9 /x y"));
}

}  // namespace
