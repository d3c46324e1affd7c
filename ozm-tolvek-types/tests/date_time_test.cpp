/*
 * Checks reading, writing and converting of DateTime, a pair of whole seconds since the Unix epoch
 * and a count of nanoseconds that runs forward from them. Tables feed texts to the parser and
 * values to the formatter for four formats: epoch seconds, two RFC 3339 variants and HTTP dates.
 * Failures are compared by their full text, so rewording an error breaks these tests. A round trip
 * then ties writers to readers, and the last tests cover conversions from numbers and the system
 * clock, debug output and a fatal precondition.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ozm_tolvek_types/date_time.h"

using namespace ozm_tolvek_types;

namespace {

// Expected for malformed numbers in both epoch-seconds and HTTP-date input, such as "1." or an
// hour of "0a".
const char* kIntError = "failed to parse int";
// Expected by the DateTime rows whose text does not end in a capital Z. That covers the empty
// string, a lower-case z and even +00:00, which means the same instant as Z.
const char* kOffsets =
    "invalid date-time: Tolvek does not support timezone offsets in RFC-3339 date times";
// Expected when a space stands between date and time. A lower-case t is accepted there.
const char* kSeparator =
    "invalid date-time: RFC-3339 only allows `T` as a separator for date-time values";

struct ParseCase {
  DateTimeFormat format;
  std::string_view text;
  // Not looked at when an error is expected, which is why those rows leave it empty.
  DateTime want;
  std::string_view error;  // empty: the read succeeds
};

}  // namespace

// A fraction is padded on the right to nine digits, so .1234 becomes 123400000 nanoseconds. Ten
// digits are an error in epoch seconds, while RFC 3339 input drops the digits past the ninth. An
// offset is subtracted to reach UTC: midnight at +01:00 is 3600 seconds before midnight UTC, hence
// 1704063600 instead of 1704067200.
TEST(TolvekDateTime, Readers) {
  using F = DateTimeFormat;
  // A leap second at the end of 31 December 2016 reads as the last nanosecond of second 59, also
  // when an offset shifts the local date, and the same time a day earlier is refused. For HTTP
  // dates the weekday text is not checked, outer whitespace is ignored, month names are
  // case-sensitive and a fraction may have one to three digits, so .123 gives 123000000. Year 0000
  // can be read here although the HTTP writer refuses it.
  const ParseCase cases[] = {
      {F::EpochSeconds, "1515531081.1234", {1515531081, 123400000}, ""},
      {F::EpochSeconds, "+5", {5, 0}, ""},
      {F::EpochSeconds, "-1.5", {-1, 500000000}, ""},
      {F::EpochSeconds, "-0.5", {0, 500000000}, ""},
      {F::EpochSeconds, "1.000000001", {1, 1}, ""},
      {F::EpochSeconds, "-9223372036854775808", {std::numeric_limits<std::int64_t>::min(), 0}, ""},
      {F::EpochSeconds, "9223372036854775808", {}, kIntError},
      {F::EpochSeconds, "1.", {}, kIntError},
      {F::EpochSeconds, ".5", {}, kIntError},
      {F::EpochSeconds, " 1", {}, kIntError},
      {F::EpochSeconds, "", {}, kIntError},
      {F::EpochSeconds, "-", {}, kIntError},
      {F::EpochSeconds, "+-5", {}, kIntError},
      {F::EpochSeconds, "1.-5", {}, "invalid date-time: invalid epoch-seconds timestamp"},
      {F::EpochSeconds, "1.1234567890", {}, "invalid date-time: decimal is longer than 9 digits"},
      {F::EpochSeconds, "1.5.6", {}, kIntError},
      {F::DateTime, "", {}, kOffsets},
      {F::DateTime, "2024-01-01T00:00:00z", {}, kOffsets},
      {F::DateTime, "2024-01-01T00:00:00+00:00", {}, kOffsets},
      {F::DateTime, "2024-01-01 00:00:00Z", {}, kSeparator},
      {F::DateTime, "2024-01-01t00:00:00Z", {1704067200, 0}, ""},
      {F::DateTimeWithOffset, "2024-01-01T00:00:00+01:00", {1704063600, 0}, ""},
      {F::DateTimeWithOffset,
       "2024-01-01T00:00:00-00:30z",
       {},
       "invalid date-time: invalid RFC-3339 date-time: unexpected trailing characters; the end "
       "of input was expected"},
      {F::DateTimeWithOffset, "2024-01-01T00:00:00.1234567891Z", {1704067200, 123456789}, ""},
      {F::DateTimeWithOffset, "1969-12-31T23:59:58.5z", {-2, 500000000}, ""},
      {F::DateTimeWithOffset, "2016-12-31T23:59:60Z", {1483228799, 999999999}, ""},
      {F::DateTimeWithOffset, "2017-01-01T00:59:60+01:00", {1483228799, 999999999}, ""},
      {F::DateTimeWithOffset,
       "2016-12-30T23:59:60Z",
       {},
       "invalid date-time: invalid RFC-3339 date-time: second must be in the range 0..=59 "
       "because leap seconds are not supported"},
      {F::DateTimeWithOffset,
       "2023-02-29T00:00:00Z",
       {},
       "invalid date-time: invalid RFC-3339 date-time: day must be in the range 1..=28 for the "
       "given month and year"},
      {F::DateTimeWithOffset,
       "2024-01-01T24:00:00Z",
       {},
       "invalid date-time: invalid RFC-3339 date-time: hour must be in the range 0..=23"},
      {F::DateTimeWithOffset,
       "24-01-01Z",
       {},
       "invalid date-time: invalid RFC-3339 date-time: the 'year' component could not be parsed"},
      {F::DateTimeWithOffset,
       "2024-13-01T00:00:00Z",
       {},
       "invalid date-time: invalid RFC-3339 date-time: the 'month' component could not be parsed"},
      {F::DateTimeWithOffset,
       "2024/01-01T00:00:00Z",
       {},
       "invalid date-time: invalid RFC-3339 date-time: a character literal was not valid"},
      {F::DateTimeWithOffset,
       "2024-01-01",
       {},
       "invalid date-time: invalid RFC-3339 date-time: the 'separator' component could not be "
       "parsed"},
      {F::DateTimeWithOffset,
       "2024-01-01T00:00:00.Z",
       {},
       "invalid date-time: invalid RFC-3339 date-time: the 'subsecond' component could not be "
       "parsed"},
      {F::DateTimeWithOffset,
       "2024-01-01T00:00:00+24:00",
       {},
       "invalid date-time: invalid RFC-3339 date-time: the 'offset hour' component could not be "
       "parsed"},
      {F::DateTimeWithOffset,
       "2024-01-01T00:00:00+01:x0",
       {},
       "invalid date-time: invalid RFC-3339 date-time: the 'offset minute' component could not "
       "be parsed"},
      {F::HttpDate, "Sun, 06 Nov 1994 08:49:37 GMT", {784111777, 0}, ""},
      {F::HttpDate, "Sun, 06 Nov 1994 08:49:37.5 GMT", {784111777, 500000000}, ""},
      {F::HttpDate, "Sun, 06 Nov 1994 08:49:37.123 GMT", {784111777, 123000000}, ""},
      {F::HttpDate, "  Sun, 06 Nov 1994 08:49:37 GMT \n", {784111777, 0}, ""},
      {F::HttpDate, "Xyz! 06 Nov 1994 08:49:37 GMT", {784111777, 0}, ""},
      {F::HttpDate, "Sun, 06 nov 1994 08:49:37 GMT", {}, "invalid date-time: invalid month:  nov "},
      {F::HttpDate,
       "Tue, 31 Feb 2023 00:00:00 GMT",
       {},
       "invalid date-time: date components are out of range: day must be in the range 1..=28 "
       "for the given month and year"},
      {F::HttpDate,
       "Sun, 06 Nov 1994 24:00:00 GMT",
       {},
       "invalid date-time: time components are out of range: hour must be in the range 0..=23"},
      {F::HttpDate,
       "Sun, 06 Nov 1994 08:60:60 GMT",
       {},
       "invalid date-time: time components are out of range: minute must be in the range 0..=59"},
      {F::HttpDate,
       "Sun, 06 Nov 1994 08:49:37.1234 GMT",
       {},
       "invalid date-time: incorrectly shaped string"},
      {F::HttpDate,
       "Sun, 06 Nov 1994 08:49:37x GMT",
       {},
       "invalid date-time: incorrectly shaped string"},
      {F::HttpDate, "Sun, 06 Nov 1994 08:49:37. GMT", {}, kIntError},
      {F::HttpDate, "Sun, 06 Nov 1994 0a:49:37 GMT", {}, kIntError},
      {F::HttpDate,
       "Sun, 06 Nov 1994 08:49:37 GMT\xc3\xa9",
       {},
       "invalid date-time: date-time must be ASCII"},
      {F::HttpDate, "Sat, 01 Jan 0000 00:00:00 GMT", {-62167219200, 0}, ""},
  };
  for (const auto& c : cases) {
    auto r = date_time_parse(c.text, c.format);
    if (c.error.empty()) {
      // Stops the test on an unexpected error, since the next line dereferences the result. A
      // wrong value only records a failure and lets the other rows run.
      ASSERT_TRUE(r) << c.text << ": " << r.error().to_string();
      EXPECT_EQ(*r, c.want) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().to_string(), c.error) << c.text;
    }
  }
}

TEST(TolvekDateTime, Writers) {
  using F = DateTimeFormat;
  // The two range texts are prefixes. The cause follows directly when there is one, so the
  // trailing space belongs to the expected error.
  const std::string rfc_range =
      "date-time cannot be formatted since it is out of range: RFC-3339 timestamps support "
      "dates between 0001-01-01T00:00:00.000Z and 9999-12-31T23:59:59.999Z. ";
  const std::string http_range =
      "date-time cannot be formatted since it is out of range: HTTP dates support dates between "
      "Mon, 01 Jan 0001 00:00:00 GMT and Fri, 31 Dec 9999 23:59:59.999 GMT. ";
  // This range reaches far below year 1, so two separate limits apply. -377705116801 fails it and
  // gets this text appended, whereas -62135596801 lies within it but one second before year 1, and
  // the RFC 3339 error then ends after its prefix.
  const std::string ts = "timestamp must be in the range -377705116800..=253402300799";
  // RFC 3339 output is cut, not rounded, to microseconds and loses trailing zeros: 999 ns
  // vanishes, 1000 ns prints .000001 and 123456789 ns prints .123456. HTTP dates drop the fraction
  // altogether. Negative times print the floor second with the fraction counted forward, so {-2,
  // 500000000} becomes 23:59:58.5 on the last day of 1969.
  struct Case {
    F format;
    DateTime t;
    std::string want;  // the text, or the error's text
    bool ok;
  } cases[] = {
      {F::EpochSeconds, {5, 0}, "5", true},
      {F::EpochSeconds, {5, 500000000}, "5.5", true},
      {F::EpochSeconds, {0, 1}, "0.000000001", true},
      {F::EpochSeconds, {-2, 500000000}, "-2.5", true},
      {F::DateTime, {0, 0}, "1970-01-01T00:00:00Z", true},
      {F::DateTime, {0, 999}, "1970-01-01T00:00:00Z", true},
      {F::DateTime, {0, 1000}, "1970-01-01T00:00:00.000001Z", true},
      {F::DateTime, {0, 500000000}, "1970-01-01T00:00:00.5Z", true},
      {F::DateTimeWithOffset, {0, 123456789}, "1970-01-01T00:00:00.123456Z", true},
      {F::DateTime, {-2, 500000000}, "1969-12-31T23:59:58.5Z", true},
      {F::DateTime, {951782400, 0}, "2000-02-29T00:00:00Z", true},
      {F::DateTime, {253402300799, 0}, "9999-12-31T23:59:59Z", true},
      {F::DateTime, {253402300800, 0}, rfc_range + ts, false},
      {F::DateTime, {-377705116801, 0}, rfc_range + ts, false},
      {F::DateTime, {-62135596800, 0}, "0001-01-01T00:00:00Z", true},
      {F::DateTime, {-62135596801, 0}, rfc_range, false},
      {F::HttpDate, {784111777, 500000000}, "Sun, 06 Nov 1994 08:49:37 GMT", true},
      {F::HttpDate, {0, 0}, "Thu, 01 Jan 1970 00:00:00 GMT", true},
      {F::HttpDate, {-62135596800, 0}, "Mon, 01 Jan 0001 00:00:00 GMT", true},
      {F::HttpDate, {253402300799, 0}, "Fri, 31 Dec 9999 23:59:59 GMT", true},
      {F::HttpDate, {253402300800, 0}, http_range + ts, false},
      {F::HttpDate,
       {-62167219200, 0},
       http_range + "HTTP dates cannot be before the year 0001",
       false},
  };
  for (const auto& c : cases) {
    auto r = date_time_format(c.t, c.format);
    if (c.ok) {
      // The expected text labels the failure, because the row has no name of its own.
      ASSERT_TRUE(r) << c.want;
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r) << c.want;
      EXPECT_EQ(r.error().to_string(), c.want);
    }
  }
  // One second past the end of year 9999 cannot be written as RFC 3339, so display falls back to
  // epoch seconds instead of failing.
  EXPECT_EQ(display_date_time({253402300800, 0}), "253402300800");
  EXPECT_EQ(display_date_time({0, 500000000}), "1970-01-01T00:00:00.5Z");
}

TEST(TolvekDateTime, WritersReadBack) {
  // Every written text is read back as the value, to the precision written.
  for (std::int64_t s : {std::int64_t{-62135596800}, std::int64_t{-1}, std::int64_t{0},
                         std::int64_t{68169600}, std::int64_t{253402300799}}) {
    // Whole microseconds only: the RFC 3339 writer drops anything finer, so a value such as 999
    // would not come back equal.
    for (std::uint32_t n : {0u, 1000u, 999999000u}) {
      const DateTime t{s, n};
      auto rfc = format_rfc3339(t);
      ASSERT_TRUE(rfc);
      EXPECT_EQ(parse_rfc3339(*rfc, false), t) << *rfc;
      EXPECT_EQ(parse_epoch_seconds(format_epoch_seconds(t)), t);
      auto http = format_http_date(t);
      ASSERT_TRUE(http);
      // The HTTP form carries no fraction, so the value returns with zero nanoseconds whatever n
      // was.
      EXPECT_EQ(parse_http_date(*http), (DateTime{s, 0})) << *http;
    }
  }
}

TEST(TolvekDateTime, Conversions) {
  // Negative input is floored to the second below and the rest counted forward: -1 ms is second -1
  // plus 999 ms.
  EXPECT_EQ(date_time_from_millis(-1), (DateTime{-1, 999000000}));
  EXPECT_EQ(date_time_from_millis(1500), (DateTime{1, 500000000}));
  EXPECT_EQ(date_time_from_fractional_secs(0, 0.0), (DateTime{0, 0}));
  EXPECT_EQ(date_time_from_fractional_secs(3, 0.25), (DateTime{3, 250000000}));
  // A negative or NaN fraction counts as zero, while a fraction of 1.0 carries into the next
  // second and gives 4 instead of an invalid nanosecond count.
  EXPECT_EQ(date_time_from_fractional_secs(3, -0.5), (DateTime{3, 0}));
  EXPECT_EQ(date_time_from_fractional_secs(3, std::nan("")), (DateTime{3, 0}));
  EXPECT_EQ(date_time_from_fractional_secs(3, 1.0), (DateTime{4, 0}));

  EXPECT_EQ(date_time_from_nanos(-1), (DateTime{-1, 999999999}));
  // Nanoseconds for the largest 64-bit second do not fit in 64 bits, so the product is formed in
  // 128 bits; the cast must come before the multiplication.
  const __int128 big = static_cast<__int128>(std::numeric_limits<std::int64_t>::max()) * 1000000000;
  // The largest value that fits: the maximum second plus 999999999 ns. One nanosecond more would
  // need a second beyond the 64-bit range.
  EXPECT_EQ(date_time_from_nanos(big + 999999999),
            (DateTime{std::numeric_limits<std::int64_t>::max(), 999999999}));
  auto too_big = date_time_from_nanos(big + 1000000000);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().to_string(), "given epoch nanos are too large to fit into a DateTime");
  // The lowest 64-bit second lies at -big minus one second, so subtracting two seconds lands one
  // full second below the range.
  auto too_small = date_time_from_nanos(-big - 2000000000);
  ASSERT_FALSE(too_small);

  using namespace std::chrono;
  // 1.5 seconds before the epoch is second -2 plus half a second, the same flooring as for
  // milliseconds.
  const auto before = system_clock::time_point{} - milliseconds(1500);
  EXPECT_EQ(date_time_from_system_time(before), (DateTime{-2, 500000000}));
  // The clock's own ends, with the sub-second part never negative.
  static_assert(std::is_same_v<system_clock::duration, nanoseconds>);
  EXPECT_EQ(date_time_from_system_time(system_clock::time_point::max()),
            (DateTime{9223372036, 854775807}));
  // The clock's minimum is -9223372036.854775808 s. Flooring gives second -9223372037, and
  // 1000000000 - 854775808 leaves 145224192 ns.
  EXPECT_EQ(date_time_from_system_time(system_clock::time_point::min()),
            (DateTime{-9223372037, 145224192}));
  // Comparing the result directly with a time point also fails if the conversion returned an
  // error.
  EXPECT_EQ(date_time_to_system_time({-2, 500000000}), before);
  EXPECT_EQ(date_time_to_system_time({7, 5}),
            system_clock::time_point{} + seconds(7) + nanoseconds(5));
  // A 64-bit second count reaches much further than a clock that counts nanoseconds in 64 bits,
  // which ends near 9223372036 seconds on either side of the epoch. Both extremes must therefore
  // report overflow, with a text that names the direction.
  auto late = date_time_to_system_time({std::numeric_limits<std::int64_t>::max(), 0});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().to_string(), "overflow occurred when adding duration to UNIX_EPOCH");
  auto early = date_time_to_system_time({std::numeric_limits<std::int64_t>::min(), 0});
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().to_string(),
            "overflow occurred when subtracting duration from UNIX_EPOCH");
}

TEST(TolvekDateTime, DebugForms) {
  EXPECT_EQ(to_debug(DateTime{-2, 500000000}), "DateTime { seconds: -2, nanos: 500000000 }");
  auto e = parse_epoch_seconds("x");
  ASSERT_FALSE(e);
  // The debug form names the kind of the error, unlike to_string, which gives the readable
  // message.
  EXPECT_EQ(to_debug(e.error()), "DateTimeParseError { kind: IntParseError }");
}

TEST(TolvekDateTimeDeathTest, NanosOfASecondStop) {
  // 1000000000 is the first nanosecond count outside a second, and passing it ends the process
  // instead of carrying over. EXPECT_DEATH runs the call in a child process and matches the text
  // against its standard error.
  EXPECT_DEATH(date_time_from_secs_and_nanos(0, 1000000000), "1000000000 is > 1_000_000_000");
}
