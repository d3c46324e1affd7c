/*
 * Tests the credential record from end to end: its timestamps, the JSON text written for it, the
 * reader that takes that text back, the private file it is kept in, and the command that answers
 * from that file. The tests of the writer and the reader lean on comparison. The writer is held
 * against nlohmann::ordered_json, and the reader against read_with_strict_json, a second reader
 * built here on the general strict parser. reads_as_strict_json runs one text through both and
 * lets them differ in two named cases, which record_then_nul and without_overflowing_numbers
 * single out. The file and command tests work in a TempDir, so they leave the user's own data
 * alone.
 */
#include <sys/stat.h>

#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli.h"
#include "credentials.h"
#include "support/temp_dir.h"
#include "utils/strict_json.h"

namespace {

using namespace std::chrono;
using ozm_credential_types::Secret;
using testsupport::read_file;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::write_file;

// Builds the expected instant from UTC calendar parts. The fraction is kept apart from the whole
// seconds as a 32-bit count of nanoseconds, so half a second past is written as 500'000'000 and
// not added to s.
vorn::UtcTime at(int y, unsigned mo, unsigned d, int h, int mi, int s, long long ns = 0) {
  return {sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s},
          static_cast<std::uint32_t>(ns)};
}

// Gives the permission bits alone. The struct starts zeroed, so a path that cannot be looked up
// reads as 0, a mode that none of the tests expects.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  // The mask drops the file type, which st_mode carries as well: a folder's 040700 becomes 0700
  // and can be compared as a plain number.
  return st.st_mode & 0777;
}

// The fraction is written in groups of three digits, as few groups as hold the value without loss:
// none for 0, three for 120'000'000 (".120", not ".12"), six for 123'456'000 and nine for 5.
TEST(Rfc3339, FractionDigitsFollowTheSubSecondPart) {
  struct Case {
    long long ns;
    const char* text;
  } cases[] = {
      {0, "2030-01-02T03:04:05Z"},
      {120'000'000, "2030-01-02T03:04:05.120Z"},
      {123'456'000, "2030-01-02T03:04:05.123456Z"},
      {5, "2030-01-02T03:04:05.000000005Z"},
      {999'999'999, "2030-01-02T03:04:05.999999999Z"},
  };
  // The last second of the largest four-digit year, with the smallest fraction there is: the year
  // must not spill over and the eight leading zeros must stay.
  EXPECT_EQ(vorn::format_rfc3339(at(9999, 12, 31, 23, 59, 59, 1)),
            "9999-12-31T23:59:59.000000001Z");
  // The other end of the range: year 0 is a valid year and must not be taken for a missing value.
  EXPECT_EQ(vorn::parse_rfc3339("0000-01-01T00:00:00Z"), at(0, 1, 1, 0, 0, 0));
  // Both directions are checked against the same table, so a text that the formatter writes is
  // known to be read back to the same nanosecond.
  for (const auto& c : cases) {
    EXPECT_EQ(vorn::format_rfc3339(at(2030, 1, 2, 3, 4, 5, c.ns)), c.text);
    EXPECT_EQ(vorn::parse_rfc3339(c.text), at(2030, 1, 2, 3, 4, 5, c.ns)) << c.text;
  }
}

TEST(Rfc3339, OffsetsBecomeUtcAndBadTextsAreRefused) {
  // The offset is taken away from the local time: 05:04:05 at +02:00 is 03:04:05 UTC.
  EXPECT_EQ(vorn::parse_rfc3339("2030-01-02T05:04:05+02:00"), at(2030, 1, 2, 3, 4, 5));
  // A negative offset is added and may change the date: 23:34:05.5 plus 3 h 30 min is 03:04:05.5
  // on the next day. The single digit 5 counts as tenths, thus 500'000'000 ns.
  EXPECT_EQ(vorn::parse_rfc3339("2030-01-01T23:34:05.5-03:30"),
            at(2030, 1, 2, 3, 4, 5, 500'000'000));
  // RFC 3339 allows the letters T and Z in lower case too.
  EXPECT_EQ(vorn::parse_rfc3339("2030-01-02t03:04:05z"), at(2030, 1, 2, 3, 4, 5));
  // Ten digits are more than a nanosecond count can hold; the text is still accepted, and the
  // tenth digit does not reach the value.
  EXPECT_EQ(vorn::parse_rfc3339("2030-01-02T03:04:05.1234567891Z"),
            at(2030, 1, 2, 3, 4, 5, 123'456'789));
  // One flaw in each text: nothing at all, no offset, a blank for the T, a day that February
  // lacks, hour 24, a dot without digits, an offset without its colon, text after the end, and a
  // leading sign. The one from 9999 is well formed, but an hour added for its offset gives
  // 10000-01-01T00:59:59Z, a year of five digits.
  for (const char* bad :
       {"", "2030-01-02T03:04:05", "2030-01-02 03:04:05Z", "2030-02-30T03:04:05Z",
        "2030-01-02T24:00:00Z", "2030-01-02T03:04:05.Z", "2030-01-02T03:04:05+0200",
        "2030-01-02T03:04:05Zjunk", "9999-12-31T23:59:59-01:00", "+2030-01-02T03:04:05Z"})
    EXPECT_FALSE(vorn::parse_rfc3339(bad)) << bad;
}

// Fixes the exact bytes, since other programs parse this text: no blanks, the fields in this
// order, and the fraction kept.
TEST(CredentialsRecord, CompactJsonInKeyOrder) {
  // Version is not set here, yet the expected text holds 1, so this also pins the default of a
  // fresh record.
  vorn::CredentialProcessOutput r;
  r.AccessKeyId = Secret("AKID");
  // A quote and a backslash must each come out with a backslash before them, and the newline in
  // the token as \n in two characters. The raw string below shows them as they are written.
  r.SecretAccessKey = Secret("se\"cr\\et");
  r.SessionToken = Secret("tok\n");
  r.Expiration = at(2030, 1, 2, 3, 4, 5, 120'000'000);
  EXPECT_EQ(
      vorn::credential_process_json(r),
      R"({"Version":1,"AccessKeyId":"AKID","SecretAccessKey":"se\"cr\\et","SessionToken":"tok\n",)"
      R"("Expiration":"2030-01-02T03:04:05.120Z"})");
}

// The record is written without the JSON library; every byte comes out as
// the library writes it, not UTF-8 included.
TEST(CredentialsRecord, JsonTextIsTheJsonLibrarys) {
  const std::string texts[] = {
      "",
      "plain/Key+123=",
      "q\"b\\s/",
      std::string("\x00\x01\x1f\x7f\b\f\n\r\t", 9),
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
      "bad \xC3 end",
      "\xED\xA0\x80 surrogate",
      "\xC0\xAF overlong",
      std::string(2000, 'T'),
      // Cut short at the end, and within the text by a byte that starts anew.
      "\xC2",
      "end \xE2\x82",
      "\xF0\x9F\x98",
      "\xF0\x9F\x98x",
      "\xE2\x82\xE2\x82\xAC",
      // Out of range at the first byte that follows, and bytes no sequence starts with.
      "\xE0\x80\x80",
      "\xED\xBF\xBF",
      "\xF0\x80\x80\x80",
      "\xF4\x90\x80\x80",
      "\x80\xBF",
      "\xF5\x80",
      "\xFF\xFE",
      "\xC1\x81",
      "\xF4\x8F\xBF\xBF last",
      "\xEF\xBF\xBD kept",
      std::string(3000, '\xE9') + "\"" + std::string(3000, '\x01'),
  };
  // Each text stands in three places: behind a prefix, alone, and before a suffix. A UTF-8
  // sequence cut short at its end thus meets the closing quote in the first two fields and a
  // further letter in the third.
  for (const auto& text : texts) {
    vorn::CredentialProcessOutput r;
    // A value other than the default shows that the number is taken from the record and not
    // written as a constant.
    r.Version = 7;
    r.AccessKeyId = Secret("AKID" + text);
    r.SecretAccessKey = Secret(text);
    r.SessionToken = Secret(text + "tok");
    r.Expiration = at(2030, 1, 2, 3, 4, 5, 120'000'000);
    // ordered_json keeps the order in which keys are added. The plain json type sorts them and
    // would put AccessKeyId before Version, so the assignments below must stay in the record's
    // order.
    nlohmann::ordered_json j;
    j["Version"] = 7;
    j["AccessKeyId"] = "AKID" + text;
    j["SecretAccessKey"] = text;
    j["SessionToken"] = text + "tok";
    j["Expiration"] = "2030-01-02T03:04:05.120Z";
    EXPECT_EQ(vorn::credential_process_json(r),
              j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
        << testing::PrintToString(text);
  }
}

// Pins the wording of the reader's errors, which the comparison with the strict reader further
// down does not look at.
TEST(CredentialsRecord, StrictReader) {
  const std::string ok =
      R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S","SessionToken":"T","Expiration":"2030-01-02T05:04:05+02:00"})";
  // Blanks after the record, such as the line end an editor adds, are not trailing characters.
  auto r = vorn::read_credentials_record(ok + "\r\n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->AccessKeyId.expose_secret(), "A");
  EXPECT_EQ(r->Expiration, at(2030, 1, 2, 3, 4, 5));
  // The offset is not remembered: the record holds a UTC instant, so 05:04:05+02:00 is written
  // back as 03:04:05Z.
  EXPECT_EQ(
      vorn::credential_process_json(*r),
      R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S","SessionToken":"T","Expiration":"2030-01-02T03:04:05Z"})");

  // An unknown field is passed over even where it comes first and holds an array. Version may be
  // 0: the reader checks that it fits a byte, not that it is a version we write.
  auto extra = vorn::read_credentials_record(
      R"({"Extra":[1],"Version":0,"AccessKeyId":"A","SecretAccessKey":"S","SessionToken":"T","Expiration":"2030-01-02T03:04:05Z"})");
  ASSERT_TRUE(extra) << extra.error();
  EXPECT_EQ(extra->Version, 0);

  // error is a part of the expected message, since the reader may say more around it.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "syntax error"},
      {R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S","Expiration":"2030-01-02T03:04:05Z"})",
       "missing field `SessionToken`"},
      {R"({"Version":256,"AccessKeyId":"A","SecretAccessKey":"S","SessionToken":"T","Expiration":"2030-01-02T03:04:05Z"})",
       "expected u8"},
      {R"({"Version":-1,"AccessKeyId":"A","SecretAccessKey":"S","SessionToken":"T","Expiration":"2030-01-02T03:04:05Z"})",
       "expected u8"},
      {R"({"Version":1.0,"AccessKeyId":"A","SecretAccessKey":"S","SessionToken":"T","Expiration":"2030-01-02T03:04:05Z"})",
       "expected u8"},
      {R"({"Version":1,"Version":1,"AccessKeyId":"A","SecretAccessKey":"S","SessionToken":"T","Expiration":"2030-01-02T03:04:05Z"})",
       "duplicate field `Version`"},
      {R"({"version":1,"AccessKeyId":"A","SecretAccessKey":"S","SessionToken":"T","Expiration":"2030-01-02T03:04:05Z"})",
       "missing field `Version`"},
      {R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S","SessionToken":null,"Expiration":"2030-01-02T03:04:05Z"})",
       "expected a string"},
      {R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S","SessionToken":"T","Expiration":"tomorrow"})",
       "invalid RFC 3339"},
      {ok + ok, "trailing characters"},
      {"[" + ok + "]", "expected struct CredentialProcessOutput"},
  };
  // The assertion has to come before error() is called: std::expected has an error to give only
  // when it holds no value.
  for (const auto& c : cases) {
    auto bad = vorn::read_credentials_record(c.text);
    ASSERT_FALSE(bad) << c.text;
    EXPECT_NE(bad.error().find(c.error), std::string::npos) << c.text << "\n  got: " << bad.error();
  }
}

// The record as the strict JSON reader reads it: what the record's own reader
// must accept and refuse, but for the cases named below.
std::expected<vorn::CredentialProcessOutput, std::string> read_with_strict_json(
    std::string_view text) {
  // The predicate picks the objects in which a repeated key is refused. An empty path is the
  // outermost object, so "Version" twice is an error, while a key repeated inside an unknown field
  // passes.
  auto parsed =
      vorn::parse_strict_json(text, [](const vorn::JsonKeyPath& path) { return path.empty(); });
  if (!parsed) return std::unexpected(parsed.error());
  const nlohmann::json& j = *parsed;
  // An array, a string or a number is valid JSON as well, so the kind of the whole value is
  // settled before any field is looked up; otherwise "[]" would be answered with a missing field.
  if (!j.is_object())
    return std::unexpected("invalid type: " + vorn::json_type_text(j) +
                           ", expected struct CredentialProcessOutput");
  vorn::CredentialProcessOutput r;
  auto version = j.find("Version");
  if (version == j.end()) return std::unexpected("missing field `Version`");
  // The kind is tested first, because get would throw on a string. 1.0 is a floating-point value
  // to the library and fails here. An unsigned value past the signed range turns negative when
  // read as long long: 18446744073709551615 becomes -1 and is caught by the lower bound. -0 is
  // read as the integer 0 and passes.
  if (!version->is_number_integer() || version->get<long long>() < 0 ||
      version->get<long long>() > 255)
    return std::unexpected("invalid value: " + vorn::json_type_text(*version) +
                           ", expected u8 at `Version`");
  // The check above leaves 0 to 255, so the cast loses nothing.
  r.Version = static_cast<std::uint8_t>(version->get<long long>());
  // Each pair holds a pointer to a field of r, so the loop fills the record itself although the
  // pairs are copies. The order decides which field is named when several are missing.
  for (auto [key, field] :
       {std::pair{"AccessKeyId", &r.AccessKeyId}, std::pair{"SecretAccessKey", &r.SecretAccessKey},
        std::pair{"SessionToken", &r.SessionToken}}) {
    auto it = j.find(key);
    if (it == j.end()) return std::unexpected(std::string("missing field `") + key + "`");
    // null is not a string either: a field that is present but null is refused rather than read as
    // empty.
    if (!it->is_string())
      return std::unexpected("invalid type: " + vorn::json_type_text(*it) +
                             ", expected a string at `" + key + "`");
    *field = Secret(it->get<std::string>());
  }
  auto exp = j.find("Expiration");
  if (exp == j.end()) return std::unexpected("missing field `Expiration`");
  if (!exp->is_string())
    return std::unexpected("invalid type: " + vorn::json_type_text(*exp) +
                           ", expected a string at `Expiration`");
  // The kind was checked above, so get cannot throw here. The error of the time parser is handed
  // on unchanged.
  auto t = vorn::parse_rfc3339(exp->get<std::string>());
  if (!t) return std::unexpected(t.error());
  r.Expiration = *t;
  return r;
}

// A record, blanks and then a NUL byte and anything: the strict reader's
// library ends the text at a NUL, the record's reader refuses what follows.
bool record_then_nul(const std::string& text) {
  // The first NUL decides. Where it stands inside a string value, the part before it is a record
  // cut short, which does not read, and the answer is false; a text that starts with a NUL is
  // answered the same way.
  const std::size_t nul = text.find('\0');
  return nul != std::string::npos && vorn::read_credentials_record(text.substr(0, nul));
}

// A number past a double's range: the strict reader's library refuses it,
// the record's reader reads it as any number (and refuses it where a field of
// the record stands). The text with each such number, where it stands as a
// value, made null: what the strict reader should answer as the record's does.
std::string without_overflowing_numbers(std::string text) {
  // This has to match the start of the library's message letter for letter. Should the library
  // word it otherwise, the loop below would never run and the overflow cases would show up as
  // differences.
  constexpr std::string_view kOverflow = "number overflow parsing '";
  // The library stops at the first number it cannot hold, so each round repairs that one and
  // parses again, until the text is read or refused for another reason.
  for (auto r = read_with_strict_json(text); !r && r.error().starts_with(kOverflow);
       r = read_with_strict_json(text)) {
    // The number stands between the opening quote that ends kOverflow and one closing quote. For
    // "number overflow parsing '1e999'" that is 31 - 25 - 1 = 5 characters, 1e999.
    const std::string number =
        r.error().substr(kOverflow.size(), r.error().size() - kOverflow.size() - 1);
    std::size_t replaced = 0;
    for (std::size_t at = text.find(number); at != std::string::npos;
         at = text.find(number, at + 1))
      if (at == 0 || std::string_view(":,[ \t\r\n").find(text[at - 1]) != std::string::npos) {
        // Reached where a separator, a blank or the start of the text comes before the match. The
        // digits within a longer number such as 21e999 are therefore left alone, as are those
        // right after a letter in a string.
        text.replace(at, number.size(), "null");
        ++replaced;
      }
    // With nothing replaced the text would be the same in the next round and give the same error,
    // and the loop would not end.
    if (replaced == 0) break;
  }
  return text;
}

// Equal answers: both refuse, or both read the same record, but where the
// record's reader parts from the strict one on purpose: a record then a NUL
// byte is refused, a number past a double's range passed over.
testing::AssertionResult reads_as_strict_json(const std::string& text) {
  // The record's reader gets the text as it is, the strict one the text with its overflowing
  // numbers made null. In a field of the record null is refused too, so both still agree there.
  auto mine = vorn::read_credentials_record(text);
  auto theirs = read_with_strict_json(without_overflowing_numbers(text));
  const std::string shown = testing::PrintToString(text);
  // This case comes first because the two answers are meant to differ here; the comparison below
  // would call it a failure. It also asks for the right reason, "trailing characters", and not
  // just for any refusal.
  if (record_then_nul(text)) {
    if (theirs && !mine && mine.error().starts_with("trailing characters"))
      return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << shown
           << " is a record then a NUL byte\n  read: " << (mine ? "accepted" : mine.error())
           << "\n  strict JSON: " << (theirs ? "accepted" : theirs.error());
  }
  // Accepting or refusing has to agree, but not the wording: the two readers name the same flaw in
  // their own words.
  if (mine.has_value() != theirs.has_value())
    return testing::AssertionFailure()
           << shown << "\n  read: " << (mine ? "accepted" : mine.error())
           << "\n  strict JSON: " << (theirs ? "accepted" : theirs.error());
  // The two agree by now, so a refusal by one is a refusal by both, and past this line both hold a
  // record that may be read.
  if (!mine) return testing::AssertionSuccess();
  // Comparing the written form takes in all five fields at once and gives a text to show when they
  // differ.
  if (vorn::credential_process_json(*mine) != vorn::credential_process_json(*theirs))
    return testing::AssertionFailure()
           << shown << "\n  read: " << vorn::credential_process_json(*mine)
           << "\n  strict JSON: " << vorn::credential_process_json(*theirs);
  return testing::AssertionSuccess();
}

// The record's reader keeps its values in one buffer of its own; what it
// accepts and refuses is the strict reader's, and what it reads, but where
// that one's library is odd: a NUL byte after the record ends the text for it,
// and a number a double cannot hold is refused wherever it stands.
TEST(CredentialsRecord, ReadsAsTheStrictJsonReader) {
  // The record is split before SessionToken, and head ends with a comma, so that a field can be
  // put between the halves or the rest be replaced.
  const std::string head = R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S",)";
  const std::string tail = R"("SessionToken":"T","Expiration":"2030-01-02T03:04:05Z"})";
  // Adds the comma after the field, so callers leave it out. A field that is itself broken, such
  // as "Extra":[1, without its bracket, is passed on as it stands.
  auto with = [&](const std::string& field) { return head + field + "," + tail; };
  // v goes in without quotes, which lets malformed numbers such as 01 or 1e+ reach the reader as
  // numbers.
  auto version = [&](const std::string& v) {
    return R"({"Version":)" + v +
           R"(,"AccessKeyId":"A","SecretAccessKey":"S","SessionToken":"T","Expiration":"2030-01-02T03:04:05Z"})";
  };
  // t is not escaped, so broken escapes and raw control bytes arrive between the quotes just as
  // written.
  auto token = [&](const std::string& t) {
    return head + R"("SessionToken":")" + t + R"(","Expiration":"2030-01-02T03:04:05Z"})";
  };
  // The written-out cases, grouped by what they try; the list grows further down by texts made
  // from rich. Strings that hold a NUL byte are given with their length, as a plain literal would
  // end there.
  std::vector<std::string> cases = {
      head + tail,
      "",
      " \t\r\n",
      std::string("\0", 1),
      "\xEF\xBB\xBF" + head + tail,
      "\xEF\xBB" + head + tail,
      "\xEF" + head + tail,
      "\xEF\xBB\xBF",
      " \xEF\xBB\xBF" + head + tail,
      head + tail + " \r\n\t",
      head + tail + head + tail,
      head + tail + "\n\n  x",
      head + tail + "\n}",
      head + tail + "\"open",
      head + tail + "1e999",
      head + tail + std::string("\0junk", 5),
      "[" + head + tail + "]",
      "[]",
      "{}",
      "\"text\"",
      "5",
      "-5",
      "1.5",
      "1e5",
      "true",
      "false",
      "null",
      "nul",
      "tru",
      "fals",
      "x",
      "/* note */" + head + tail,
      "{",
      "{\"Version\"",
      "{\"Version\":",
      "{\"Version\" 1}",
      "{\"Version\":1,}",
      "{\"Version\":1 \"A\":2}",
      "{Version:1}",
      "{'Version':1}",
      "[1,2",
      "[1 2]",
      "[1,]",
      "{\"a\":[1,{\"b\":[true,null,{}]}]",
      // Version in every number form.
      version("0"),
      version("255"),
      version("256"),
      version("-0"),
      version("-1"),
      version("1.0"),
      version("1e0"),
      version("1E2"),
      version("0.5e1"),
      version("01"),
      version("1."),
      version(".5"),
      version("-"),
      version("-a"),
      version("1e"),
      version("1e+"),
      version("1e-x"),
      version("+1"),
      version("9223372036854775807"),
      version("9223372036854775808"),
      version("18446744073709551615"),
      version("18446744073709551616"),
      version("-9223372036854775808"),
      version("-9223372036854775809"),
      version("1e400"),
      version("-1e400"),
      version("1e-400"),
      version("123456789012345678901234567890"),
      version("\"1\""),
      version("true"),
      version("null"),
      version("[1]"),
      version("{\"v\":1}"),
      // Missing, repeated, misspelt and unknown fields.
      R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S","Expiration":"2030-01-02T03:04:05Z"})",
      R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S","SessionToken":"T"})",
      R"({"AccessKeyId":"A","SecretAccessKey":"S","SessionToken":"T","Expiration":"2030-01-02T03:04:05Z"})",
      R"({"Version":1,"Version":2,"AccessKeyId":"A","SecretAccessKey":"S","SessionToken":"T","Expiration":"2030-01-02T03:04:05Z"})",
      with(R"("SessionToken":"U")"),
      with(R"("Note":1,"Note":2)"),
      with(R"("No\u0074e":1,"Note":2)"),
      with(R"("":1,"":2)"),
      with(R"("a\u0000":1,"a":2)"),
      with(R"("a\u0000":1,"a\u0000":2)"),
      with(R"("version":1)"),
      with(R"("Extra":{"a":1,"a":2,"b":{"c":[{"d":null,"d":[]}]}})"),
      with(R"("Extra":[[[[[]]]],{},"s",-1.5e-3,true,false,null])"),
      with(R"("Extra":{"AccessKeyId":5,"Version":"x"})"),
      with(R"("Extra":[{"Version":"nested"}])"),
      with(R"("Extra":1e999)"),
      with(R"("Extra":-1e999)"),
      with(R"("Extra":{"a":1,})"),
      with(R"("Extra":[1,)"),
      with(R"("Extra":{"a" 1})"),
      with(R"("Extra":{1:2})"),
      // Values of the wrong kind.
      R"({"Version":1,"AccessKeyId":1,"SecretAccessKey":"S","SessionToken":"T","Expiration":"2030-01-02T03:04:05Z"})",
      R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":[],"SessionToken":"T","Expiration":"2030-01-02T03:04:05Z"})",
      R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S","SessionToken":{},"Expiration":"2030-01-02T03:04:05Z"})",
      R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S","SessionToken":false,"Expiration":"2030-01-02T03:04:05Z"})",
      R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S","SessionToken":2.5,"Expiration":"2030-01-02T03:04:05Z"})",
      R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S","SessionToken":"T","Expiration":null})",
      R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S","SessionToken":"T","Expiration":"tomorrow"})",
      R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S","SessionToken":"T","Expiration":"2030-01-02T05:04:05.5+02:00"})",
      // Escapes, \u sequences and surrogate pairs.
      token(R"(\"\\\/\b\f\n\r\t)"),
      token(R"(\u0041\u00e9\u20AC\uFFFF\u0000\u001f)"),
      token(R"(\ud83d\ude00 \uD83D\uDE00 \udbff\udfff)"),
      token(R"(\ud83d)"),
      token(R"(\ud83dx)"),
      token(R"(\ud83d\u0041)"),
      token(R"(\ud83d\ud83d)"),
      token(R"(\ud83d\uZZZZ)"),
      token(R"(\ud83d\)"),
      token(R"(\ude00)"),
      token(R"(\u12)"),
      token(R"(\u12G4)"),
      token(R"(\x41)"),
      token(R"(\')"),
      token("\\"),
      token("tab\there"),
      token("line\nend"),
      token(std::string("nul\0byte", 8)),
      token("\x7f del"),
      token("\x1f"),
      token(std::string("\0", 1)),
      token("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"),
      token("bad \xC3 end"),
      token("\xC3"),
      token("\xED\xA0\x80"),
      token("\xC0\xAF"),
      token("\xE0\x9F\x80"),
      token("\xF0\x8F\x80\x80"),
      token("\xF4\x90\x80\x80"),
      token("\xF5\x80\x80\x80"),
      token("\x80"),
      token("\xFF"),
      token(std::string(5000, 'T')),
      token(std::string(3000, '\\') + std::string(3000, '\\')),
      head + R"("SessionToken":"unterminated)",
      head + R"("SessionToken":")" + std::string(4000, 'u'),
  };
  // A record with something of every kind, cut short after each byte and
  // with each byte changed, meets each of the reader's states and errors.
  const std::string rich =
      "\xEF\xBB\xBF {\"Version\" : 1 ,\n \"AccessKeyId\":\"A\\u00e9\\ud83d\\ude00\\/\\b\\\"\", "
      "\"SecretAccessKey\":\"caf\xC3\xA9 \xE2\x82\xAC "
      "\xF0\x9F\x98\x80\",\r\n\"SessionToken\":\"T\","
      "\"Note\":{\"a\":[1,-2,3.5e+2,0E-1,true,false,null,{\"b\":\"c\",\"b\":\"d\"}],\"e\":-0.0},"
      "\"Expiration\":\"2030-01-02T05:04:05+02:00\"}\n";
  // The cuts and changes below are useful because they start from a good record. If rich itself
  // were refused, nearly all of them would stop at the same early error.
  ASSERT_TRUE(vorn::read_credentials_record(rich)) << vorn::read_credentials_record(rich).error();
  // From the empty text up to all but the last byte. The last byte is a newline, so the longest
  // cut is still a complete record and has to be accepted.
  for (std::size_t n = 0; n < rich.size(); ++n) cases.push_back(rich.substr(0, n));
  // The last byte a NUL of its own, beside the literal's end.
  static constexpr char kSwaps[] = "\"\\{}[],:x0-.e \n\x01\x80\xFF\0";
  // Nineteen variants for each byte of rich. The view is given sizeof - 1 as its length: the array
  // holds the NUL written in the literal and the one the compiler adds, and just the second is
  // dropped. Built from the pointer alone, the view would end before the first.
  for (std::size_t at = 0; at < rich.size(); ++at)
    for (char c : std::string_view(kSwaps, sizeof kSwaps - 1)) {
      std::string changed = rich;
      changed[at] = c;
      cases.push_back(changed);
    }
  // And edited at random by pieces of JSON, a few times over.
  const std::string_view pieces[] = {"{",
                                     "}",
                                     "[",
                                     "]",
                                     ",",
                                     ":",
                                     "\"Version\"",
                                     "\"SessionToken\"",
                                     "\"Expiration\"",
                                     "\"2030-01-02T03:04:05Z\"",
                                     "\"x\"",
                                     "1",
                                     "-0",
                                     "2.5e3",
                                     "1e999",
                                     "true",
                                     "null",
                                     "fals",
                                     " ",
                                     "\n",
                                     "\"\\u",
                                     "d83d",
                                     "\\",
                                     "\"",
                                     "\x01",
                                     "\xC3",
                                     "\xA9",
                                     std::string_view("\0", 1)};
  // A fixed seed gives the same texts in each run, so a failure can be repeated. The draws below
  // use the remainder and no distribution class, because the standard fixes the output of mt19937
  // but not that of the distributions.
  std::mt19937 random(86);
  for (int i = 0; i < 20000; ++i) {
    std::string text = rich;
    // One to three edits, so that a good share of the texts stays close to a valid record instead
    // of turning into noise.
    for (int edits = 1 + static_cast<int>(random() % 3); edits > 0; --edits) {
      // The + 1 lets an edit fall at the very end. The position never passes size(), which insert,
      // erase and replace would answer with an exception.
      const std::size_t at = random() % (text.size() + 1);
      const std::string_view piece = pieces[random() % std::size(pieces)];
      switch (random() % 3) {
        case 0:
          text.insert(at, piece);
          break;
        case 1:
          // Zero to seven bytes; near the end erase takes what is left.
          text.erase(at, random() % 8);
          break;
        default:
          // Up to three bytes give way to the piece; with zero this is an insertion.
          text.replace(at, random() % 4, piece);
      }
    }
    cases.push_back(std::move(text));
  }
  // Counts what the generated texts turned out to be, so that the checks after the loop can tell
  // whether they still try what they are meant to.
  int refused = 0, nul_ended = 0, overflowing = 0;
  for (const std::string& text : cases) {
    // An expectation and not an assertion, so one run reports all the texts on which the readers
    // differ.
    EXPECT_TRUE(reads_as_strict_json(text));
    refused += !vorn::read_credentials_record(text).has_value();
    nul_ended += record_then_nul(text);
    // A changed text means that at least one number was made null on the way.
    overflowing += without_overflowing_numbers(text) != text;
  }
  // Both roads are taken, and the two that part.
  EXPECT_GT(refused, 1000);
  // At least 101 texts must be accepted. If nearly all were refused, the comparison of the values
  // read would hardly be reached.
  EXPECT_LT(refused, static_cast<int>(cases.size()) - 100);
  EXPECT_GT(nul_ended, 0);
  // The random edits insert 1e999 often enough for this. A count near zero would mean that the
  // overflow message is no longer recognised.
  EXPECT_GT(overflowing, 50);

  // The strict reader took these; a file that holds them was not written by
  // us, and the record's reader refuses what follows the record.
  for (const std::string& text :
       {head + tail + std::string("\0", 1), head + tail + std::string(" \0{", 3)}) {
    // In the second text a brace follows the NUL. That would break the parse if the library read
    // on, so its acceptance shows that it ends at the NUL.
    EXPECT_TRUE(read_with_strict_json(text)) << testing::PrintToString(text);
    EXPECT_FALSE(vorn::read_credentials_record(text)) << testing::PrintToString(text);
  }
  // And refused these, for a number in a field the record does not read.
  for (const std::string& text :
       {with(R"("Extra":1e999)"), with(R"("Extra":[-1e400,{"a":2e308}])")}) {
    // 2e308 lies just past the largest double, about 1.8e308, while -1e400 is far outside; both
    // are nested within an unknown field.
    EXPECT_FALSE(read_with_strict_json(text)) << testing::PrintToString(text);
    EXPECT_TRUE(vorn::read_credentials_record(text)) << testing::PrintToString(text);
  }
}

// The credentials go to the data folder of the user and not to where the configuration is pointed,
// and neither folder nor file may be open to other users.
TEST(CredentialsFile, LocalDataFolderIgnoresTheConfigOverrideAndIsPrivate) {
  TempDir tmp;
  ScopedEnv data("XDG_DATA_HOME", (tmp / "data").string());
  // Points somewhere else on purpose: the path expected below lies under "data", so a folder that
  // followed this variable would fail the test.
  ScopedEnv over("CONFIG_DIR_OVERRIDE", (tmp / "elsewhere").string());
  auto dir = vorn::ensure_local_data_dir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, tmp / "data/com.zentariozm.morvane.monitor");
  EXPECT_EQ(mode_of(*dir), 0700u);
  // A folder that exists with looser bits is tightened.
  ::chmod(dir->c_str(), 0755);
  // The second call finds the folder already there. Creating it with the right mode is not enough;
  // an existing one has to have its mode set too.
  ASSERT_TRUE(vorn::ensure_local_data_dir());
  EXPECT_EQ(mode_of(*dir), 0700u);

  // Two fields are left at their defaults, since the test is about the file and not its content.
  vorn::CredentialProcessOutput r;
  r.AccessKeyId = Secret("A");
  r.Expiration = at(2030, 1, 2, 3, 4, 5);
  // An older file with loose bits must not hand them on.
  write_file(vorn::credentials_file_path(*dir, "alpha"), "old");
  ::chmod(vorn::credentials_file_path(*dir, "alpha").c_str(), 0644);
  // Writing into the old file would keep its 0644 and leave the secrets readable for others; the
  // mode checked below has to be 0600 all the same.
  ASSERT_TRUE(vorn::write_credentials_file(*dir, "alpha", r));
  EXPECT_EQ(vorn::credentials_file_path(*dir, "alpha"), *dir / "credentials_alpha.json");
  // The file holds the same bytes as the command prints, with no line end added.
  EXPECT_EQ(read_file(*dir / "credentials_alpha.json"), vorn::credential_process_json(r));
  EXPECT_EQ(mode_of(*dir / "credentials_alpha.json"), 0600u);

  // The profile name becomes part of the file name, so one with path parts in it is refused
  // instead of being used to build a path.
  EXPECT_FALSE(vorn::write_credentials_file(*dir, "../escape", r));
  EXPECT_FALSE(std::filesystem::exists(tmp / "data/escape.json"));

  // Not a record at all: removal goes by the profile's name and does not depend on what the file
  // holds.
  write_file(*dir / "credentials_beta.json", "x");
  // The last name has no file, as for a profile that was listed but never used; the other two must
  // still be removed.
  vorn::remove_credentials_files(*dir, {"alpha", "beta", "never-signed-in"});
  EXPECT_FALSE(std::filesystem::exists(*dir / "credentials_alpha.json"));
  EXPECT_FALSE(std::filesystem::exists(*dir / "credentials_beta.json"));
}

// The command takes the folder, the profile and the current time as arguments, so expiry can be
// tried without waiting or setting a clock.
TEST(GetCredentialsCommand, AnswersFromTheStoredRecord) {
  TempDir tmp;
  vorn::CredentialProcessOutput r;
  r.AccessKeyId = Secret("A");
  r.SecretAccessKey = Secret("S");
  r.SessionToken = Secret("T");
  // The 7 ns make the boundary exact: with now at 7 ns the record is valid, with 8 ns it has
  // expired. A comparison in whole seconds would miss that.
  r.Expiration = at(2030, 1, 2, 3, 4, 5, 7);
  ASSERT_TRUE(vorn::write_credentials_file(tmp.path(), "alpha", r));
  // Valid JSON, but without three of the fields, so it cannot be read as a record.
  write_file(tmp / "credentials_broken.json", R"({"Version":1,"AccessKeyId":"A"})");

  // The null check is an assertion because e is used right after it. It leaves the lambda and not
  // the test, so the later checks still run.
  auto expect_error = [](const vorn::cli::CliAction& a, const std::string& text) {
    auto* e = std::get_if<vorn::cli::ExitWithError>(&a);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->text, text);
  };

  // Equal to now is still valid.
  auto valid = vorn::cli::get_credentials_command(tmp.path(), "alpha", r.Expiration);
  // m points into valid, which is why the result is kept in a variable of its own.
  auto* m = std::get_if<vorn::cli::ExitWithMessage>(&valid);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->text, vorn::credential_process_json(r));
  // The text carries the keys, and the flag tells whoever prints it that it must be handled as
  // such.
  EXPECT_TRUE(m->secret);

  expect_error(vorn::cli::get_credentials_command(tmp.path(), "alpha", at(2030, 1, 2, 3, 4, 5, 8)),
               "Profile alpha credentials are expired. Please log in to this OZM Profile using "
               "Morvane Cloud "
               "monitor to refresh them and try again.");
  // No file, an unreadable record and no data folder at all give the same advice, to log in; the
  // three calls here differ just in the name and the folder.
  expect_error(vorn::cli::get_credentials_command(tmp.path(), "missing", r.Expiration),
               "Profile missing is unknown to Morvane Cloud monitor. Please log in to this Profile "
               "using Morvane "
               "Cloud monitor");
  expect_error(vorn::cli::get_credentials_command(tmp.path(), "broken", r.Expiration),
               "Profile broken is unknown to Morvane Cloud monitor. Please log in to this Profile "
               "using Morvane "
               "Cloud monitor");
  expect_error(vorn::cli::get_credentials_command(std::nullopt, "alpha", r.Expiration),
               "Profile alpha is unknown to Morvane Cloud monitor. Please log in to this Profile "
               "using Morvane "
               "Cloud monitor");
  // The quotes make the name invalid, which is told apart from an unknown profile. The expected
  // text comes from the same function as the command's, so this checks which message is chosen and
  // not its wording.
  expect_error(vorn::cli::get_credentials_command(tmp.path(), "\"alpha\"", r.Expiration),
               vorn::cli::invalid_profile_message("\"alpha\""));
}

}  // namespace
