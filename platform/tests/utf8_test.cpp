/*
 * Tests strict UTF-8 decoding from single sequences up to whole texts. The first table fixes what
 * decode_utf8 reports for one sequence, the second takes code points through append_utf8 and back,
 * and the third compares the checker and both repairs on the same inputs. The repairs advance by
 * the lengths the decoder reports, so a wrong length in the first table would also show up as a
 * wrong number of U+FFFD marks in the third.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

TEST(Utf8, DecodesTheSequenceAtTheFront) {
  // In a row that is not valid, cp is 0 and length counts the bytes that could still begin a valid
  // sequence. cut_short is set only when the text ends too early, not when a wrong byte follows.
  struct Row {
    std::string in;
    bool valid;
    char32_t cp;
    std::size_t length;
    bool cut_short;
  } rows[] = {
      {"A", true, 'A', 1, false},
      {"@[`{", true, '@', 1, false},
      {std::string("\0x", 2), true, 0, 1, false},
      {"\x7F", true, 0x7F, 1, false},
      {"\xC2\x80", true, 0x80, 2, false},
      {"\xC3\xA9!", true, 0xE9, 2, false},
      {"\xDF\xBF", true, 0x7FF, 2, false},
      {"\xE0\xA0\x80", true, 0x800, 3, false},
      {"\xE2\x82\xAC", true, 0x20AC, 3, false},
      {"\xED\x9F\xBF", true, 0xD7FF, 3, false},
      {"\xEE\x80\x80", true, 0xE000, 3, false},
      {"\xF0\x90\x80\x80", true, 0x10000, 4, false},
      {"\xF0\x9F\x98\x80", true, 0x1F600, 4, false},
      {"\xF4\x8F\xBF\xBF", true, 0x10FFFF, 4, false},
      // Not valid: the length is the start that could still have been valid.
      {"\x80", false, 0, 1, false},  // a lone continuation byte
      {"\xBF\xBF", false, 0, 1, false},
      {"\xC0\xAF", false, 0, 1, false},  // overlong '/'
      {"\xC1\xBF", false, 0, 1, false},
      {"\xE0\x80\xAF", false, 0, 1, false},  // overlong, three bytes
      {"\xE0\x9F\xBF", false, 0, 1, false},
      {"\xED\xA0\x80", false, 0, 1, false},      // a surrogate
      {"\xF0\x8F\xBF\xBF", false, 0, 1, false},  // overlong, four bytes
      {"\xF4\x90\x80\x80", false, 0, 1, false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false, 0, 1, false},
      {"\xFF", false, 0, 1, false},
      {"\xE2\x82z", false, 0, 2, false},  // broken inside
      {"\xF0\x9F\x98@", false, 0, 3, false},
      {"\xC3[", false, 0, 1, false},
      {"\xC3", false, 0, 1, true},  // the text ends inside
      {"\xE2\x82", false, 0, 2, true},
      {"\xF0\x9F\x98", false, 0, 3, true},
      {"\xE0", false, 0, 1, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.in));
    const platform::Utf8Sequence seq = platform::decode_utf8(r.in);
    EXPECT_EQ(seq.valid, r.valid);
    EXPECT_EQ(std::uint32_t{seq.code_point}, std::uint32_t{r.cp});
    // For "\xE2\x82z" the length is 2, as \x82 is accepted and z is not. For "\xE0\x80\xAF" it is
    // 1, as a lead of \xE0 needs a second byte of at least \xA0.
    EXPECT_EQ(seq.length, r.length);
    EXPECT_EQ(seq.cut_short, r.cut_short);
  }
}

TEST(Utf8, EncodesAndDecodesBackAtEachWidthBoundary) {
  struct Row {
    char32_t cp;
    std::string bytes;
  } rows[] = {
      {0x00, std::string(1, '\0')},
      {0x40, "@"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Row& r : rows) {
    // Starts with a character already in place to show that the encoder appends and does not
    // overwrite.
    std::string out = "x";
    platform::append_utf8(out, r.cp);
    EXPECT_EQ(out, "x" + r.bytes) << std::hex << std::uint32_t{r.cp};
    // decode_utf8 needs a text that is not empty. The row for code point 0 is therefore built by
    // count, since a "\0" literal would make an empty string.
    const platform::Utf8Sequence seq = platform::decode_utf8(r.bytes);
    EXPECT_TRUE(seq.valid) << std::hex << std::uint32_t{r.cp};
    EXPECT_EQ(std::uint32_t{seq.code_point}, std::uint32_t{r.cp});
    EXPECT_EQ(seq.length, r.bytes.size());
  }
}

// The checker and both repairs over one table: where the first bad
// sequence starts, one U+FFFD for each of its bytes, or one for each
// maximal invalid subpart.
TEST(Utf8, FindsAndRepairsBadSequences) {
  const std::string r = "\xEF\xBF\xBD";
  struct Row {
    std::string in;
    std::optional<std::size_t> first_bad;
    std::string per_byte, per_subpart;
  } rows[] = {
      {"", std::nullopt, "", ""},
      {"@[`{", std::nullopt, "@[`{", "@[`{"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", std::nullopt, "caf\xC3\xA9 \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xE2\x82z", 1, "a" + r + r + "z", "a" + r + "z"},
      {"\xC0\xAF", 0, r + r, r + r},
      {"\xED\xA0\x80@", 0, r + r + r + "@", r + r + r + "@"},
      {"ok\xF0\x9F\x98", 2, "ok" + r + r + r, "ok" + r},
      {"\x80\xFF{", 0, r + r + "{", r + r + "{"},
      // Past the eight-byte runs the ASCII fast path takes.
      {std::string(70, 'a') + "\xC3", 70, std::string(70, 'a') + r, std::string(70, 'a') + r},
      {std::string(9, '`') + "\xC3\xA9" + std::string(64, '['), std::nullopt,
       std::string(9, '`') + "\xC3\xA9" + std::string(64, '['),
       std::string(9, '`') + "\xC3\xA9" + std::string(64, '[')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.in));
    // With 70 letters and \xC3, the fast path clears 64 bytes. Seven remain, too few for another
    // word, and the word that ends the text holds \xC3, so the last six letters are decoded singly
    // before 70 is reported.
    EXPECT_EQ(platform::first_invalid_utf8(row.in), row.first_bad);
    // Tests whether an index is present, not its value: a bad sequence at index 0 still makes the
    // text invalid.
    EXPECT_EQ(platform::is_utf8(row.in), !row.first_bad);
    EXPECT_EQ(platform::to_utf8_lossy(row.in), row.per_byte);
    EXPECT_EQ(platform::utf8_replace_invalid(row.in), row.per_subpart);
  }
}

}  // namespace
