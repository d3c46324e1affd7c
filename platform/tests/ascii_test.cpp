/*
 * Checks the ASCII helpers for character class, letter case, case-insensitive comparison and HTTP
 * tokens against tables of expected answers. Each test loops over its own rows and calls the
 * helpers directly, so the tests share no state and can run in any order. The expectations are
 * plain byte rules: only A-Z and a-z change case, and bytes from 0x80 up pass through unchanged,
 * so UTF-8 text survives. A new case is normally just a new row.
 */
#include "platform/ascii.h"

#include <gtest/gtest.h>

namespace {

// Each row is one byte and what every class and case helper says of it. The
// neighbours of the letter and digit ranges ('@', '[', '`', '{', '/', ':')
// catch an off-by-one bound; bytes of 0x80 and above are in no class.
TEST(Ascii, ClassesAndCaseOfEachByte) {
  struct Row {
    // Unsigned, so 0x80 to 0xFF can be written in braces without a narrowing error; the char
    // columns need an explicit char(...) cast for the same bytes.
    unsigned char c;
    // Hex has its own column because it cuts across the letters: 'F' is upper and hex, 'g' is
    // lower but not hex. Alpha and alnum have none, since the loop derives them from these flags.
    bool upper, lower, digit, hex;
    char lowered, uppered;
  } rows[] = {
      {'A', true, false, false, true, 'a', 'A'},
      {'Z', true, false, false, false, 'z', 'Z'},
      {'a', false, true, false, true, 'a', 'A'},
      {'z', false, true, false, false, 'z', 'Z'},
      {'F', true, false, false, true, 'f', 'F'},
      {'g', false, true, false, false, 'g', 'G'},
      {'0', false, false, true, true, '0', '0'},
      {'9', false, false, true, true, '9', '9'},
      {'@', false, false, false, false, '@', '@'},
      {'[', false, false, false, false, '[', '['},
      {'`', false, false, false, false, '`', '`'},
      {'{', false, false, false, false, '{', '{'},
      {'/', false, false, false, false, '/', '/'},
      {':', false, false, false, false, ':', ':'},
      {' ', false, false, false, false, ' ', ' '},
      {0x00, false, false, false, false, 0, 0},
      {0x7F, false, false, false, false, 0x7F, 0x7F},
      {0x80, false, false, false, false, char(0x80), char(0x80)},
      {0xC4, false, false, false, false, char(0xC4), char(0xC4)},  // Latin-1 A-umlaut
      {0xE4, false, false, false, false, char(0xE4), char(0xE4)},  // Latin-1 a-umlaut
      {0xFF, false, false, false, false, char(0xFF), char(0xFF)},
  };
  for (const Row& r : rows) {
    const char c = static_cast<char>(r.c);
    // Printed from the unsigned field: a signed char holding 0xC4 would widen to a negative int
    // and show as ffffffc4.
    SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int(r.c));
    EXPECT_EQ(platform::is_ascii_upper(c), r.upper);
    EXPECT_EQ(platform::is_ascii_lower(c), r.lower);
    EXPECT_EQ(platform::is_ascii_alpha(c), r.upper || r.lower);
    EXPECT_EQ(platform::is_ascii_digit(c), r.digit);
    EXPECT_EQ(platform::is_ascii_alnum(c), r.upper || r.lower || r.digit);
    EXPECT_EQ(platform::is_ascii_hex_digit(c), r.hex);
    EXPECT_EQ(platform::ascii_lower(c), r.lowered);
    EXPECT_EQ(platform::ascii_upper(c), r.uppered);
  }
}

TEST(Ascii, WholeTextCase) {
  struct Row {
    // Owning strings built with an explicit length keep the NUL inside "a\0B"; from the bare
    // literal the text would end after 'a'.
    std::string in, lowered, uppered;
  } rows[] = {
      {"", "", ""},
      {"Content-Type", "content-type", "CONTENT-TYPE"},
      {"@[`{AZaz09", "@[`{azaz09", "@[`{AZAZ09"},
      {"Gr\xC3\x9C\xC3\x9F", "gr\xC3\x9C\xC3\x9F", "GR\xC3\x9C\xC3\x9F"},  // UTF-8 bytes untouched
      {std::string("a\0B", 3), std::string("a\0b", 3), std::string("A\0B", 3)},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(platform::ascii_lowered(r.in), r.lowered) << r.in;
    std::string s = r.in;
    platform::ascii_lower_in_place(s);
    EXPECT_EQ(s, r.lowered) << r.in;
    // Start again from the input, or the upper-casing would be tested only on text already
    // lowered.
    s = r.in;
    platform::ascii_upper_in_place(s);
    EXPECT_EQ(s, r.uppered) << r.in;
  }
}

TEST(Ascii, CaseInsensitiveCompare) {
  struct Row {
    std::string_view a, b;
    bool equal, a_starts_with_b, a_ends_with_b;
  } rows[] = {
      {"HTTPS", "https", true, true, true},
      {"", "", true, true, true},
      {"http", "https", false, false, false},
      {"https://Host", "HTTPS:", false, true, false},
      {"proxy.EXAMPLE.com", ".example.COM", false, false, true},
      // One apart in the code table: the case bit alone must not make them equal.
      {"@", "`", false, false, false},
      {"[", "{", false, false, false},
      {"\xC4", "\xE4", false, false, false},  // no case above 0x7F
      {"\xC4x", "\xC4X", true, true, true},
      {"ab", "", false, true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.a) + " | " + std::string(r.b));
    EXPECT_EQ(platform::ascii_iequals(r.a, r.b), r.equal);
    // Equality must hold in both directions; prefix and suffix are checked one way only, as "ab"
    // starts with "" but not the reverse.
    EXPECT_EQ(platform::ascii_iequals(r.b, r.a), r.equal);
    EXPECT_EQ(platform::ascii_istarts_with(r.a, r.b), r.a_starts_with_b);
    EXPECT_EQ(platform::ascii_iends_with(r.a, r.b), r.a_ends_with_b);
  }
}

TEST(Ascii, HttpTokens) {
  // The string_view leaves out the literal's terminating NUL, which a loop over the bare array
  // would also visit.
  for (char c : std::string_view("!#$%&'*+-.^_`|~09AZaz"))
    EXPECT_TRUE(platform::is_http_token_char(c)) << c;
  for (char c : std::string_view("@[]{}()<>,;:\\\"/?= \t\x7F\x01"))
    EXPECT_FALSE(platform::is_http_token_char(c)) << int(c);
  // An int counter, since an unsigned char would wrap from 0xFF to 0 and never reach 0x100.
  for (int c = 0x80; c < 0x100; ++c) EXPECT_FALSE(platform::is_http_token_char(char(c))) << c;

  struct Row {
    std::string_view text;
    // True needs at least one character and no bad one: "" fails, and the single colon in "x:y"
    // fails the whole text.
    bool token;
  } rows[] = {
      {"GET", true},       {"X-Date", true}, {"a`b|c~d", true},      {"", false},
      {"bad name", false}, {"x:y", false},   {"caf\xC3\xA9", false}, {"{braced}", false},
      {"at@host", false},  {"[v6]", false},
  };
  for (const Row& r : rows) EXPECT_EQ(platform::is_http_token(r.text), r.token) << r.text;
}

}  // namespace
