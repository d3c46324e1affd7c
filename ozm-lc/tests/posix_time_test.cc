/*
 * Checks the conversions between POSIX seconds, civil dates and struct tm, and the readers that
 * turn DER time strings into struct tm. Seconds go to civil fields and back, first at hand-picked
 * edges, then at random points in year 0, then against Python over years 1 to 9999. The struct tm
 * tests build their input with make_tm, which does no checking, so invalid dates reach the code
 * under test. The string readers run from a table of accepted and rejected texts.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "missing_tool.h"
#include "ozm_lc/err.h"
#include "ozm_lc/posix_time.h"
#include "test_util.h"

namespace ozm_lc::posix_time_test {
namespace {

// Fields hold calendar values as written: the full year, and months and days counted from 1,
// unlike struct tm.
struct Civil {
  int64_t y, mo, d, h, mi, s;
  bool operator==(const Civil &o) const {
    return y == o.y && mo == o.mo && d == o.d && h == o.h && mi == o.mi && s == o.s;
  }
};

// gtest prints a Civil with this operator when a comparison fails. It is found by
// argument-dependent lookup, so it has to stay in the namespace of Civil.
std::ostream &operator<<(std::ostream &os, const Civil &c) {
  return os << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s;
}

// Uses EXPECT because the fatal ASSERT macros need a function returning void. A failed conversion
// is therefore reported with its t and the caller still gets a Civil to compare, zeroed beforehand
// so that it is not indeterminate.
Civil to_civil(int64_t t) {
  Civil c{};
  EXPECT_TRUE(posix_to_civil(t, &c.y, &c.mo, &c.d, &c.h, &c.mi, &c.s)) << t;
  return c;
}

TEST(PosixTimeTest, EdgesOfTheRange) {
  int64_t t;
  EXPECT_TRUE(posix_from_civil(1970, 1, 1, 0, 0, 0, &t));
  EXPECT_EQ(t, 0);
  EXPECT_TRUE(posix_from_civil(2000, 2, 29, 0, 0, 0, &t));
  EXPECT_EQ(to_civil(t), (Civil{2000, 2, 29, 0, 0, 0}));
  EXPECT_FALSE(posix_from_civil(1900, 2, 29, 0, 0, 0, &t));
  // Second 60 is refused, so a leap second has no POSIX time here.
  EXPECT_FALSE(posix_from_civil(2023, 12, 31, 23, 59, 60, &t));
  EXPECT_FALSE(posix_from_civil(10000, 1, 1, 0, 0, 0, &t));
  EXPECT_FALSE(posix_from_civil(-1, 12, 31, 0, 0, 0, &t));
  EXPECT_FALSE(posix_from_civil(2023, 4, 31, 0, 0, 0, &t));
  EXPECT_FALSE(posix_from_civil(2023, 13, 1, 0, 0, 0, &t));
  EXPECT_FALSE(posix_from_civil(2023, 1, 0, 0, 0, 0, &t));
  EXPECT_EQ(to_civil(-1), (Civil{1969, 12, 31, 23, 59, 59}));
  EXPECT_EQ(to_civil(INT64_C(-62167219200)), (Civil{0, 1, 1, 0, 0, 0}));
  EXPECT_EQ(to_civil(INT64_C(253402300799)), (Civil{9999, 12, 31, 23, 59, 59}));
  Civil c;
  // One second outside either end of the range must fail: the two accepted neighbours above are
  // 0000-01-01 00:00:00 and 9999-12-31 23:59:59.
  EXPECT_FALSE(posix_to_civil(INT64_C(-62167219201), &c.y, &c.mo, &c.d, &c.h, &c.mi, &c.s));
  EXPECT_FALSE(posix_to_civil(INT64_C(253402300800), &c.y, &c.mo, &c.d, &c.h, &c.mi, &c.s));
  EXPECT_TRUE(posix_time_in_range(0));
  EXPECT_FALSE(posix_time_in_range(INT64_MIN));
  EXPECT_TRUE(posix_time_valid_date(2000, 2, 29));
  EXPECT_TRUE(posix_time_valid_date(0, 2, 29));  // year 0 is a leap year
  EXPECT_FALSE(posix_time_valid_date(2100, 2, 29));
  EXPECT_FALSE(posix_time_valid_time(24, 0, 0));
}

TEST(PosixTimeTest, YearZeroRoundTrips) {
  std::mt19937_64 rng(7);
  int64_t start, end;
  ASSERT_TRUE(posix_from_civil(0, 1, 1, 0, 0, 0, &start));
  ASSERT_TRUE(posix_from_civil(1, 1, 1, 0, 0, 0, &end));
  EXPECT_EQ(end - start, 366 * 86400);
  for (int i = 0; i < 2000; i++) {
    // The remainder keeps t in [start, end), so the year stays 0. The span is 366 * 86400 =
    // 31622400 seconds, and the largest t falls on 0000-12-31 23:59:59.
    int64_t t = start + static_cast<int64_t>(rng() % static_cast<uint64_t>(end - start));
    Civil c = to_civil(t);
    EXPECT_EQ(c.y, 0);
    int64_t back;
    ASSERT_TRUE(posix_from_civil(c.y, c.mo, c.d, c.h, c.mi, c.s, &back));
    EXPECT_EQ(back, t);
  }
}

// Python's time.gmtime and calendar.timegm as the reference, from year 1.
TEST(PosixTimeTest, AgreesWithPythonOverTheWholeRange) {
  // Starting from -1 means that a status left unwritten counts as a failure, not as success.
  int status = -1;
  ozm_lc_test::run_command(ozm_lc_test::python() + " -c 'import calendar' 2>/dev/null", &status);
  if (status != 0) OZM_LC_MISSING_TOOL("python3 not available");
  // calendar.timegm builds a datetime.date, whose years begin at 1, so year 0 cannot be compared
  // here and is left to the round-trip test above.
  const int64_t lo = INT64_C(-62135596800);  // 0001-01-01
  const int64_t hi = INT64_C(253402300799);
  std::mt19937_64 rng(12345);
  // The fixed entries are both ends, the two sides of the epoch, and the first and last second of
  // 2000-02-29. The random ones that follow include hi as a possible value because of the + 1.
  std::vector<int64_t> times = {lo, hi, 0, -1, 951782400, 951868799};
  while (times.size() < 3000) times.push_back(lo + static_cast<int64_t>(rng() % (hi - lo + 1)));
  std::string in = ::testing::TempDir() + "/ozm_lc_times.txt";
  {
    // The inner scope closes the file, which flushes it before Python opens it.
    std::ofstream f(in);
    for (int64_t t : times) f << t << "\n";
  }
  // Prints seven numbers for one input line: the six civil fields from gmtime, then the seconds
  // timegm computes from them.
  std::string script =
      "import sys, time, calendar\n"
      "for line in open(sys.argv[1]):\n"
      "    t = int(line)\n"
      "    g = time.gmtime(t)\n"
      "    back = calendar.timegm((g.tm_year, g.tm_mon, g.tm_mday, g.tm_hour, g.tm_min, "
      "g.tm_sec))\n"
      "    print(g.tm_year, g.tm_mon, g.tm_mday, g.tm_hour, g.tm_min, g.tm_sec, back)\n";
  std::string py = ::testing::TempDir() + "/ozm_lc_times.py";
  {
    std::ofstream f(py);
    f << script;
  }
  std::string out =
      ozm_lc_test::run_command(ozm_lc_test::python() + " '" + py + "' '" + in + "'", &status);
  ASSERT_EQ(status, 0);
  std::istringstream lines(out);
  for (int64_t t : times) {
    Civil want;
    int64_t back;
    // Fatal on a short read, since the output is matched to the inputs purely by order.
    ASSERT_TRUE(lines >> want.y >> want.mo >> want.d >> want.h >> want.mi >> want.s >> back);
    EXPECT_EQ(to_civil(t), want) << t;
    int64_t ours;
    ASSERT_TRUE(posix_from_civil(want.y, want.mo, want.d, want.h, want.mi, want.s, &ours));
    EXPECT_EQ(ours, back);
    // Comparing with t as well as with back shows that Python's own round trip returned the input.
    EXPECT_EQ(ours, t);
  }
  remove(in.c_str());
  remove(py.c_str());
}

// Applies the struct tm offsets: year 9999 is stored as 8099 and December as 11. Fields not set
// stay zero, and values are stored unchecked, so 2023-02-30 can be built on purpose.
struct tm make_tm(int y, int mo, int d, int h, int mi, int s) {
  struct tm t;
  memset(&t, 0, sizeof(t));
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return t;
}

TEST(PosixTimeTest, AdjustAndDiff) {
  struct tm end = make_tm(9999, 12, 31, 23, 59, 59);
  struct tm copy = end;
  // One second past the last representable time fails, and the record must come out unmodified.
  // The INT64_MAX call below relies on that, as it reuses copy.
  EXPECT_FALSE(tm_adjust(&copy, 0, 1));
  EXPECT_EQ(memcmp(&copy, &end, sizeof(copy)), 0);
  EXPECT_FALSE(tm_adjust(&copy, 0, INT64_MAX));
  struct tm epoch = make_tm(1970, 1, 1, 0, 0, 0);
  // One day back from the epoch crosses month and year: 1969-12-31, stored as year 69 and month
  // 11.
  ASSERT_TRUE(tm_adjust(&epoch, -1, 0));
  EXPECT_EQ(epoch.tm_year, 69);
  EXPECT_EQ(epoch.tm_mon, 11);
  EXPECT_EQ(epoch.tm_mday, 31);
  int days, secs;
  struct tm a = make_tm(2024, 3, 1, 0, 0, 10), b = make_tm(2024, 3, 1, 0, 0, 0);
  // The result is the second time minus the first, so a later first argument gives a negative
  // count: 0 - 10 = -10 seconds.
  ASSERT_TRUE(tm_diff(&days, &secs, &a, &b));
  EXPECT_EQ(days, 0);
  EXPECT_EQ(secs, -10);
  struct tm c = make_tm(2024, 2, 28, 5, 0, 0), d = make_tm(2024, 2, 29, 5, 0, 0);
  ASSERT_TRUE(tm_diff(&days, &secs, &c, &d));
  EXPECT_EQ(days, 1);
  EXPECT_EQ(secs, 0);
  // From 02-29 05:00:00 to 03-01 00:00:10 is less than a full day, so days stays 0 although the
  // date changes.
  ASSERT_TRUE(tm_diff(&days, &secs, &d, &a));  // 19:00:10 later
  EXPECT_EQ(days, 0);
  EXPECT_EQ(secs, 19 * 3600 + 10);
  struct tm bad = make_tm(2023, 2, 30, 0, 0, 0);
  EXPECT_FALSE(tm_diff(&days, &secs, &bad, &a));
  // Empties the queue so that the code read below comes from the posix_to_tm call and not from an
  // earlier failure.
  err_queue_clear();
  EXPECT_FALSE(posix_to_tm(0, nullptr));
  EXPECT_EQ(err_get_error(), 0x0c000043u);
  struct tm filled;
  // The nonzero fill shows that the zeros checked below are written by the conversion. 365 days
  // after the epoch is 1971-01-01, a Friday, so tm_wday of 0 means the weekday is not computed.
  memset(&filled, 0x55, sizeof(filled));
  int64_t t = 86400 * 365;
  ASSERT_EQ(posix_to_tm_ptr(&t, &filled), &filled);
  EXPECT_EQ(filled.tm_year, 71);
  EXPECT_EQ(filled.tm_wday, 0);  // the last three fields are zero
  EXPECT_EQ(filled.tm_yday, 0);
  int64_t huge = INT64_MAX;
  // Failure returns null and leaves the record alone, which is why the year is still 71.
  EXPECT_EQ(posix_to_tm_ptr(&huge, &filled), nullptr);
  EXPECT_EQ(filled.tm_year, 71);
}

// One input and its expected result. The date fields are calendar values and are compared only
// when ok is true; rows that must fail carry zeros.
struct TimeCase {
  const char *text;
  bool generalized;
  bool allow_offset;
  bool ok;
  int y, mo, d, h, mi, s;
};

TEST(PosixTimeTest, DerTimeReaders) {
  // Two-digit years split at 50: 49 reads as 2049 and 50 as 1950. Seconds are mandatory, fractions
  // and trailing characters are refused, and an offset needs four digits with hours below 24 and
  // minutes below 60.
  const TimeCase cases[] = {
      {"491231235959Z", false, false, true, 2049, 12, 31, 23, 59, 59},
      {"500101000000Z", false, false, true, 1950, 1, 1, 0, 0, 0},
      {"000229000000Z", false, false, true, 2000, 2, 29, 0, 0, 0},
      {"010229000000Z", false, false, false, 0, 0, 0, 0, 0, 0},
      {"2312312359Z", false, false, false, 0, 0, 0, 0, 0, 0},
      {"231231235959", false, false, false, 0, 0, 0, 0, 0, 0},
      {"231231235959+0100", false, false, false, 0, 0, 0, 0, 0, 0},
      {"231231235959+0100", false, true, true, 2024, 1, 1, 0, 59, 59},
      {"231231235959-0100", false, true, true, 2023, 12, 31, 22, 59, 59},
      {"231231235959+2400", false, true, false, 0, 0, 0, 0, 0, 0},
      {"231231235959+0060", false, true, false, 0, 0, 0, 0, 0, 0},
      {"231231235959+01", false, true, false, 0, 0, 0, 0, 0, 0},
      {"231231235960Z", false, false, false, 0, 0, 0, 0, 0, 0},
      {"2312312a5959Z", false, false, false, 0, 0, 0, 0, 0, 0},
      {"231231235959z", false, false, false, 0, 0, 0, 0, 0, 0},
      {"20231231235959Z", true, false, true, 2023, 12, 31, 23, 59, 59},
      {"20231231235959.5Z", true, false, false, 0, 0, 0, 0, 0, 0},
      {"20231231235959Z ", true, false, false, 0, 0, 0, 0, 0, 0},
      {"00000101000000Z", true, false, true, 0, 1, 1, 0, 0, 0},
      {"99991231235959+0100", true, true, false, 0, 0, 0, 0, 0, 0},  // with a record: beyond 9999
      {"99991231235959-0100", true, true, true, 9999, 12, 31, 22, 59, 59},
      {"2023123123595Z", true, false, false, 0, 0, 0, 0, 0, 0},
      {"20230229000000Z", true, false, false, 0, 0, 0, 0, 0, 0},
  };
  for (const auto &c : cases) {
    CBS cbs;
    cbs_init(&cbs, reinterpret_cast<const uint8_t *>(c.text), strlen(c.text));
    struct tm t;
    memset(&t, 0, sizeof(t));
    int r = c.generalized ? cbs_parse_generalized_time(&cbs, &t, c.allow_offset)
                          : cbs_parse_utc_time(&cbs, &t, c.allow_offset);
    EXPECT_EQ(r, c.ok ? 1 : 0) << c.text;
    // Holds for accepted and rejected input alike, so a caller has to skip the bytes itself.
    EXPECT_EQ(cbs_length(&cbs), strlen(c.text)) << "the view is not advanced";
    if (c.ok) {
      EXPECT_EQ(t.tm_year + 1900, c.y) << c.text;
      EXPECT_EQ(t.tm_mon + 1, c.mo) << c.text;
      EXPECT_EQ(t.tm_mday, c.d) << c.text;
      EXPECT_EQ(t.tm_hour, c.h) << c.text;
      EXPECT_EQ(t.tm_min, c.mi) << c.text;
      EXPECT_EQ(t.tm_sec, c.s) << c.text;
    }
  }
  // Without a record every field is checked but no offset is applied.
  const char *late = "99991231235959+0100";
  CBS cbs;
  cbs_init(&cbs, reinterpret_cast<const uint8_t *>(late), strlen(late));
  // The same text is rejected in the table, where a record is passed and the offset carries the
  // time out of range.
  EXPECT_TRUE(cbs_parse_generalized_time(&cbs, nullptr, 1));
  const char *bad_day = "20230431000000Z";
  cbs_init(&cbs, reinterpret_cast<const uint8_t *>(bad_day), strlen(bad_day));
  EXPECT_FALSE(cbs_parse_generalized_time(&cbs, nullptr, 0));
}

}  // namespace
}  // namespace ozm_lc::posix_time_test
