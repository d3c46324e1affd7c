/*
 * Converts timestamps, held as whole epoch seconds plus nanoseconds, to and from text, system
 * clock times and plain counts. The parsers check calendar and clock fields first and then turn
 * the date into a day number; the formatters check the range, split the seconds into day and time
 * of day, and turn the day number back into a date. Conversions from counts and clock times round
 * seconds down, so the nanoseconds count forward even before 1970. Bad text and unrepresentable
 * values come back as errors in std::expected, while the constructor from seconds and nanoseconds
 * hands a bad nanosecond count to invariant.
 */
#include "ozm_tolvek_types/date_time.h"

#include <array>
#include <charconv>
#include <limits>
#include <optional>

#include "ozm_tolvek_types/invariant.h"
#include "platform/ascii.h"

namespace ozm_tolvek_types {
namespace {

constexpr std::int64_t kMinSeconds = -377'705'116'800;   // -9999-01-01T00:00:00Z
constexpr std::int64_t kMaxSeconds = 253'402'300'799;    // 9999-12-31T23:59:59Z
constexpr std::int64_t kYear1Seconds = -62'135'596'800;  // 0001-01-01T00:00:00Z
constexpr std::int64_t kNanosPerSec = 1'000'000'000;

// The order is fixed by format_http_date, whose day formula yields 0 for Monday.
constexpr std::array<std::string_view, 7> kWeekdays = {"Mon", "Tue", "Wed", "Thu",
                                                       "Fri", "Sat", "Sun"};
// A name's index plus one is its month number; format_http_date and parse_http_date both depend on
// this order.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Century years are leap only when 400 divides them: 1900 is not, 2000 is.
bool is_leap(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must be 1 to 12, since it indexes the table directly; both parsers establish that
// before calling.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Proleptic Gregorian days since 1970-01-01, counted in 400-year eras that
// start on 1 March so the leap day falls last.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February belong to the previous March-based year, so 1970-01-01 is counted in year
  // 1969.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 to round down. Year -1
  // gives era -1 and year-of-era 399, which keeps yoe within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // With March as month 0, (153 * month + 2) / 5 gives the days before that month: 0 for March, 31
  // for April, 61 for May.
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01. For
  // 1970-01-01, era 4, yoe 369 and doy 306 give doe 135080, and 584388 + 135080 - 719468 is 0.
  return era * 146097 + doe - 719468;
}

// Inverse of days_from_civil, using the same eras and March-based years. Day 0 becomes 719468,
// which splits into era 4 and doe 135080, then yoe 369, doy 306 and mp 10, giving 1 January 1970.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Taking out the leap days passed so far leaves 365-day years, so the division gives the year.
  // The last term keeps the final day of the era, a leap day, in year 399 instead of 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February get back the year that days_from_civil takes away.
  return {yoe + era * 400 + (m <= 2), m, d};
}

// Rounds toward minus infinity where plain division rounds toward zero. Second -1 must fall on day
// -1, leaving 86399 as its time of day; day 0 would leave a negative time.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Both ends are inclusive, and the condition is added after a space when present, as in "day must
// be in the range 1..=28 for the given month and year".
std::string range_text(std::string_view name, std::int64_t min, std::int64_t max,
                       std::string_view condition = {}) {
  std::string out(name);
  out += " must be in the range ";
  out += std::to_string(min);
  out += "..=";
  out += std::to_string(max);
  if (!condition.empty()) {
    out += ' ';
    out += condition;
  }
  return out;
}

// Standard decimal reading: an optional sign ("-" only when signed), then
// digits to the end.
template <typename T>
std::optional<T> read_int(std::string_view s) {
  // std::from_chars does not accept a leading plus, so it is removed here. The flag is kept so
  // that "+-5" is still refused.
  const bool plus = !s.empty() && s.front() == '+';
  if (plus) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  if (s.front() == '-' &&
      (plus || !std::is_signed_v<T> || s.size() == 1 || !platform::is_ascii_digit(s[1])))
    return std::nullopt;
  if (s.front() != '-' && !platform::is_ascii_digit(s.front())) return std::nullopt;
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Overflow and leftover characters both count as failure, so "12x" gives no value instead of 12.
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// A minus sign would count toward the width and end up behind the zeros. Callers here pass
// non-negative values: the formatters refuse years before 1 first.
void append_padded(std::string& out, std::int64_t v, int width) {
  std::string digits = std::to_string(v);
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

// The remainder takes the sign of the total, so a negative one borrows a second: -1 becomes second
// -1 with 999,999,999 nanoseconds. The seconds are narrowed unchecked, so the caller must know
// that they fit in 64 bits.
DateTime from_total_nanos(__int128 total) {
  __int128 secs = total / kNanosPerSec;
  __int128 rem = total % kNanosPerSec;
  if (rem < 0) {
    rem += kNanosPerSec;
    secs -= 1;
  }
  return {static_cast<std::int64_t>(secs), static_cast<std::uint32_t>(rem)};
}

std::unexpected<DateTimeParseError> invalid(std::string message) {
  return std::unexpected(DateTimeParseError::invalid(std::move(message)));
}
std::unexpected<DateTimeParseError> int_error() {
  return std::unexpected(DateTimeParseError::int_parse());
}

// The RFC 3339 date-time grammar, one component at a time; a failure is the
// description that follows "invalid RFC-3339 date-time: ".
class Rfc3339Reader {
 public:
  explicit Rfc3339Reader(std::string_view s) : s_(s) {}

  // Reads the whole text before checking day, hour, minute and second against their ranges. A
  // malformed tail is therefore reported ahead of an impossible day, while a bad month fails at
  // once as unparsed.
  std::expected<DateTime, std::string> read() {
    auto year = digits(4, "year");
    if (!year) return std::unexpected(year.error());
    if (auto e = literal('-')) return std::unexpected(*e);
    auto month = digits(2, "month");
    if (!month) return std::unexpected(month.error());
    if (*month < 1 || *month > 12) return std::unexpected(unparsed("month"));
    if (auto e = literal('-')) return std::unexpected(*e);
    auto day = digits(2, "day");
    if (!day) return std::unexpected(day.error());
    if (pos_ >= s_.size() || (s_[pos_] != 'T' && s_[pos_] != 't'))
      return std::unexpected(unparsed("separator"));
    ++pos_;
    auto hour = digits(2, "hour");
    if (!hour) return std::unexpected(hour.error());
    if (auto e = literal(':')) return std::unexpected(*e);
    auto minute = digits(2, "minute");
    if (!minute) return std::unexpected(minute.error());
    if (auto e = literal(':')) return std::unexpected(*e);
    auto second = digits(2, "second");
    if (!second) return std::unexpected(second.error());
    std::int64_t nanos = 0;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      const std::size_t start = pos_;
      // Each digit is worth a tenth of the one before, so ".25" gives 200,000,000 + 50,000,000 and
      // no padding step is needed.
      std::int64_t scale = 100'000'000;
      while (pos_ < s_.size() && platform::is_ascii_digit(s_[pos_])) {
        nanos += (s_[pos_] - '0') * scale;
        scale /= 10;  // past the ninth digit the scale is 0: truncation
        ++pos_;
      }
      // A dot must be followed by at least one digit.
      if (pos_ == start) return std::unexpected(unparsed("subsecond"));
    }
    std::int64_t offset_secs = 0;
    // The offset is mandatory, so text that ends after the seconds is an error and is not taken as
    // UTC.
    if (pos_ >= s_.size()) return std::unexpected(unparsed("offset hour"));
    const char o = s_[pos_];
    if (o == 'Z' || o == 'z') {
      ++pos_;
    } else if (o == '+' || o == '-') {
      ++pos_;
      auto oh = digits(2, "offset hour");
      if (!oh) return std::unexpected(oh.error());
      if (*oh > 23) return std::unexpected(unparsed("offset hour"));
      if (auto e = literal(':')) return std::unexpected(*e);
      auto om = digits(2, "offset minute");
      if (!om) return std::unexpected(om.error());
      if (*om > 59) return std::unexpected(unparsed("offset minute"));
      // The sign covers hours and minutes together, so "-00:30" is -1800 seconds.
      offset_secs = (*oh * 3600 + *om * 60) * (o == '-' ? -1 : 1);
    } else {
      return std::unexpected(unparsed("offset hour"));
    }
    if (pos_ != s_.size())
      return std::unexpected(
          std::string("unexpected trailing characters; the end of input was expected"));

    // The day limit depends on year and month, so 29 February passes in 2024 and fails in 2023
    // with a limit of 28.
    const unsigned mdays = days_in_month(*year, static_cast<unsigned>(*month));
    if (*day < 1 || *day > mdays)
      return std::unexpected(range_text("day", 1, mdays, "for the given month and year"));
    if (*hour > 23) return std::unexpected(range_text("hour", 0, 23));
    if (*minute > 59) return std::unexpected(range_text("minute", 0, 59));
    // Second 60 gets through here for the leap second test below, though the message names 59 as
    // the limit.
    if (*second > 60) return std::unexpected(range_text("second", 0, 59));
    const bool leap = *second == 60;
    const std::int64_t days =
        days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
    // A leap second is computed as second 59, so that it stays on its own day while the date is
    // checked.
    const std::int64_t local = days * 86400 + *hour * 3600 + *minute * 60 + (leap ? 59 : *second);
    // Local time is ahead of UTC for a positive offset, hence the subtraction: 10:00 at +01:30 is
    // 08:30 UTC.
    const std::int64_t utc = local - offset_secs;
    if (leap) {
      // Only a leap second where one can be: the last second of a UTC month.
      const std::int64_t utc_day = floor_div(utc, 86400);
      const Civil c = civil_from_days(utc_day);
      if (utc - utc_day * 86400 != 86399 || c.day != days_in_month(c.year, c.month))
        return std::unexpected(
            range_text("second", 0, 59, "because leap seconds are not supported"));
      // The leap second becomes the last nanosecond of second 59, and any fraction read from the
      // text is dropped. 2016-12-31T23:59:60Z gives 23:59:59 with 999,999,999 nanoseconds.
      return DateTime{utc, 999'999'999};
    }
    return DateTime{utc, static_cast<std::uint32_t>(nanos)};
  }

 private:
  static std::string unparsed(std::string_view name) {
    std::string out = "the '";
    out += name;
    out += "' component could not be parsed";
    return out;
  }
  // Reads exactly n digits and moves pos_ only on success. The subtraction cannot wrap, because
  // pos_ advances only past characters already found and so never exceeds the size.
  std::expected<std::int64_t, std::string> digits(std::size_t n, std::string_view name) {
    if (s_.size() - pos_ < n) return std::unexpected(unparsed(name));
    std::int64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = s_[pos_ + i];
      if (!platform::is_ascii_digit(c)) return std::unexpected(unparsed(name));
      v = v * 10 + (c - '0');
    }
    pos_ += n;
    return v;
  }
  // The return value is inverted compared with digits: an empty optional means the character
  // matched and was consumed, and a string is the error.
  std::optional<std::string> literal(char c) {
    if (pos_ >= s_.size() || s_[pos_] != c) return std::string("a character literal was not valid");
    ++pos_;
    return std::nullopt;
  }

  // A view only, so the text passed in must outlive the reader.
  std::string_view s_;
  std::size_t pos_ = 0;
};

// The trailing space lets a more specific sentence follow directly.
const std::string kRfc3339Range =
    "RFC-3339 timestamps support dates between 0001-01-01T00:00:00.000Z and "
    "9999-12-31T23:59:59.999Z. ";
const std::string kHttpRange =
    "HTTP dates support dates between Mon, 01 Jan 0001 00:00:00 GMT and Fri, 31 Dec 9999 "
    "23:59:59.999 GMT. ";

}  // namespace

void debug_fmt(DebugWriter& w, const DateTime& t) {
  w.record("DateTime").field("seconds", t.seconds).field("nanos", t.nanos).finish();
}

// The integer kind has a fixed text and does not use message_; the other kind carries its detail
// there.
void DateTimeParseError::display(std::string& out) const {
  if (kind_ == Kind::IntParseError) {
    out += "failed to parse int";
    return;
  }
  out += "invalid date-time: ";
  out += message_;
}

void DateTimeParseError::debug(DebugWriter& w) const {
  w.raw("DateTimeParseError { kind: ");
  if (kind_ == Kind::IntParseError) {
    w.raw("IntParseError");
  } else {
    w.raw("Invalid(").quoted(message_).raw(")");
  }
  w.raw(" }");
}

void DateTimeFormatError::display(std::string& out) const {
  out += "date-time cannot be formatted since it is out of range: ";
  out += message_;
}

void DateTimeFormatError::debug(DebugWriter& w) const {
  w.raw("DateTimeFormatError { kind: OutOfRange(").quoted(message_).raw(") }");
}

void ConversionError::debug(DebugWriter& w) const {
  w.raw("ConversionError(").quoted(message_).raw(")");
}

// Nanoseconds must stay below one second; 999,999,999 is the largest value that passes.
DateTime date_time_from_secs_and_nanos(std::int64_t seconds, std::uint32_t nanos) {
  if (nanos >= kNanosPerSec) invariant(std::to_string(nanos) + " is > 1_000_000_000");
  return {seconds, nanos};
}

// The product is formed in 128 bits, as the largest 64-bit millisecond count times a million would
// overflow. The seconds always fit again, and -1 ms becomes second -1 with 999,000,000
// nanoseconds.
DateTime date_time_from_millis(std::int64_t millis) {
  return from_total_nanos(static_cast<__int128>(millis) * 1'000'000);
}

// Truncates the fraction to whole nanoseconds, so 0.25 gives 250,000,000.
DateTime date_time_from_fractional_secs(std::int64_t seconds, double fraction) {
  double scaled = fraction * 1e9;
  std::uint32_t nanos = 0;
  // The bounds are tested before the cast because converting an out-of-range double to an integer
  // is undefined behavior. The capped value is over one second and so reaches the check in
  // date_time_from_secs_and_nanos.
  if (scaled >= 4294967295.0) {
    nanos = std::numeric_limits<std::uint32_t>::max();
  } else if (scaled > 0) {  // NaN and negatives stay 0
    nanos = static_cast<std::uint32_t>(scaled);
  }
  // A fraction of 1.0 scales to exactly one second, which is carried over since the nanosecond
  // field cannot hold it.
  if (nanos == kNanosPerSec) return {seconds + 1, 0};
  return date_time_from_secs_and_nanos(seconds, nanos);
}

// Works out the rounded-down seconds first, because from_total_nanos narrows them to 64 bits
// without a check.
std::expected<DateTime, ConversionError> date_time_from_nanos(__int128 nanos) {
  __int128 secs = nanos / kNanosPerSec;
  if (nanos % kNanosPerSec < 0) secs -= 1;
  if (secs < std::numeric_limits<std::int64_t>::min() ||
      secs > std::numeric_limits<std::int64_t>::max())
    return std::unexpected(
        ConversionError("given epoch nanos are too large to fit into a DateTime"));
  return from_total_nanos(nanos);
}

DateTime date_time_from_system_time(std::chrono::system_clock::time_point t) {
  // Whole seconds and the rest, both in the clock's own unit: a clock's
  // extremes (and a coarser clock's whole range) hold times whose nanosecond
  // count no 64-bit integer holds.
  const auto since = t.time_since_epoch();
  auto rest = since % std::chrono::seconds(1);
  auto secs = static_cast<std::int64_t>((since - rest) / std::chrono::seconds(1));
  // Times before the epoch leave a negative remainder. A quarter second before 1970 has rest -0.25
  // s and secs 0, which become 0.75 s and -1.
  if (rest < rest.zero()) {
    rest += std::chrono::seconds(1);
    secs -= 1;
  }
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(rest);
  return {secs, static_cast<std::uint32_t>(nanos.count())};
}

std::expected<std::chrono::system_clock::time_point, ConversionError> date_time_to_system_time(
    DateTime t) {
  using Clock = std::chrono::system_clock;
  // 128 bits are needed because a 64-bit second count times a billion does not fit in 64.
  const __int128 total = static_cast<__int128>(t.seconds) * kNanosPerSec + t.nanos;
  const __int128 period_ns = static_cast<__int128>(kNanosPerSec) * Clock::period::num /
                             Clock::period::den;  // nanoseconds per clock tick
  // Ticks are compared with the clock's range before narrowing. On a clock with 100 ns ticks,
  // period_ns is 100 and 250 ns becomes 2 ticks, with the rest cut off.
  const __int128 ticks = total / period_ns;
  if (ticks > std::numeric_limits<Clock::rep>::max())
    return std::unexpected(ConversionError("overflow occurred when adding duration to UNIX_EPOCH"));
  if (ticks < std::numeric_limits<Clock::rep>::min())
    return std::unexpected(
        ConversionError("overflow occurred when subtracting duration from UNIX_EPOCH"));
  return Clock::time_point(Clock::duration(static_cast<Clock::rep>(ticks)));
}

std::expected<DateTime, DateTimeParseError> parse_epoch_seconds(std::string_view text) {
  const std::size_t dot = text.find('.');
  // Without a dot the position is npos, and substr then takes the whole text.
  auto whole = read_int<std::int64_t>(text.substr(0, dot));
  if (!whole) return int_error();
  if (dot == std::string_view::npos) return DateTime{*whole, 0};
  const std::string_view frac = text.substr(dot + 1);
  if (frac.empty()) return int_error();
  if (frac.front() == '+' || frac.front() == '-') return invalid("invalid epoch-seconds timestamp");
  // Nine digits is the full precision; the limit also keeps the sum below one billion, well inside
  // 32 bits.
  if (frac.size() > 9) return invalid("decimal is longer than 9 digits");
  std::uint32_t nanos = 0;
  for (char c : frac) {
    if (!platform::is_ascii_digit(c)) return int_error();
    nanos = nanos * 10 + static_cast<std::uint32_t>(c - '0');
  }
  // Scales the digits up to nanoseconds: "1.25" reads 25 from two digits, and seven
  // multiplications by ten make it 250,000,000.
  for (std::size_t i = frac.size(); i < 9; ++i) nanos *= 10;
  return DateTime{*whole, nanos};
}

std::expected<DateTime, DateTimeParseError> parse_rfc3339(std::string_view text,
                                                          bool allow_offsets) {
  // Without offsets only a capital Z may end the text. The reader itself also takes a lowercase z,
  // which therefore passes only when offsets are allowed.
  if (!allow_offsets && (text.empty() || text.back() != 'Z'))
    return invalid("Tolvek does not support timezone offsets in RFC-3339 date times");
  // Checked ahead of the reader to give a clearer message for "2024-01-01 00:00:00Z". Shorter text
  // goes on to the reader, which reports the component it lacks.
  if (text.size() >= 11 && text[10] != 'T' && text[10] != 't')
    return invalid("RFC-3339 only allows `T` as a separator for date-time values");
  auto r = Rfc3339Reader(text).read();
  if (!r) return invalid("invalid RFC-3339 date-time: " + r.error());
  return *r;
}

// Works by fixed positions. In "Mon, 01 Jan 2024 10:20:30 GMT" the day starts at 5, the month at
// 8, the year at 12 and the time at 17; that is 29 characters, and a dot with three digits makes
// 33.
std::expected<DateTime, DateTimeParseError> parse_http_date(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return invalid("date-time must be ASCII");
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(kSpace);
  text = first == std::string_view::npos ? std::string_view{} : text.substr(first);
  // For blank text find_last_not_of returns npos, and adding one wraps to 0, so the view stays
  // empty and fails the length test.
  text = text.substr(0, text.find_last_not_of(kSpace) + 1);
  // The length must be tested first, because the fixed indexes that follow are in bounds only for
  // 29 characters or more.
  if (text.size() < 29 || text.size() > 33 || !text.ends_with(" GMT") || text[16] != ' ' ||
      text[19] != ':' || text[22] != ':')
    return invalid("incorrectly shaped string");
  std::uint32_t nanos = 0;
  if (text[25] == '.') {
    const std::string_view frac = text.substr(26, text.size() - 4 - 26);
    auto v = read_int<std::uint32_t>(frac);
    if (!v) return int_error();
    // Indexed by the number of fraction characters, at most 3 given the length limit. An empty
    // fraction has already failed in read_int, so entry 0 is not reached. ".5" gives 5 *
    // 100,000,000.
    static constexpr std::uint32_t kScale[] = {0, 100'000'000, 10'000'000, 1'000'000};
    nanos = *v * kScale[frac.size()];
  } else if (text[25] != ' ') {
    return invalid("incorrectly shaped string");
  }
  auto hour = read_int<std::uint32_t>(text.substr(17, 2));
  auto minute = read_int<std::uint32_t>(text.substr(20, 2));
  auto second = read_int<std::uint32_t>(text.substr(23, 2));
  if (!hour || !minute || !second) return int_error();
  const std::string_view out_of_range = "time components are out of range: ";
  if (*hour > 23) return invalid(std::string(out_of_range) + range_text("hour", 0, 23));
  if (*minute > 59) return invalid(std::string(out_of_range) + range_text("minute", 0, 59));
  if (*second > 59) return invalid(std::string(out_of_range) + range_text("second", 0, 59));
  // Zero means no match. A month counts only with a space on both sides and the exact spelling in
  // kMonths, and the error shows the five characters from position 7.
  unsigned month = 0;
  if (text[7] == ' ' && text[11] == ' ') {
    for (unsigned i = 0; i < kMonths.size(); ++i)
      if (text.substr(8, 3) == kMonths[i]) month = i + 1;
  }
  if (month == 0) return invalid("invalid month: " + std::string(text.substr(7, 5)));
  auto year = read_int<std::int64_t>(text.substr(12, 4));
  auto day = read_int<std::uint32_t>(text.substr(5, 2));
  if (!year || !day) return int_error();
  // The month is known to be 1 to 12 by now, as days_in_month requires.
  const unsigned mdays = days_in_month(*year, month);
  if (*day < 1 || *day > mdays)
    return invalid("date components are out of range: " +
                   range_text("day", 1, mdays, "for the given month and year"));
  const std::int64_t secs =
      days_from_civil(*year, month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
  return DateTime{secs, nanos};
}

std::expected<DateTime, DateTimeParseError> date_time_parse(std::string_view text,
                                                            DateTimeFormat format) {
  switch (format) {
    case DateTimeFormat::DateTime:
      return parse_rfc3339(text, false);
    case DateTimeFormat::DateTimeWithOffset:
      return parse_rfc3339(text, true);
    case DateTimeFormat::HttpDate:
      return parse_http_date(text);
    // Epoch seconds leave the switch for the return at the end, which gives the function a result
    // on every path.
    case DateTimeFormat::EpochSeconds:
      break;
  }
  return parse_epoch_seconds(text);
}

// Writes the shortest exact fraction: 250,000,000 nanoseconds after second 1 gives "1.25". A zero
// count returns early, so the trimming loop always meets a non-zero digit before the dot.
std::string format_epoch_seconds(DateTime t) {
  std::string out = std::to_string(t.seconds);
  if (t.nanos == 0) return out;
  out += '.';
  append_padded(out, t.nanos, 9);
  while (out.back() == '0') out.pop_back();
  return out;
}

std::expected<std::string, DateTimeFormatError> format_rfc3339(DateTime t) {
  if (t.seconds < kMinSeconds || t.seconds > kMaxSeconds)
    return std::unexpected(
        DateTimeFormatError(kRfc3339Range + range_text("timestamp", kMinSeconds, kMaxSeconds)));
  // Years before 1 are refused separately from the wider range above, so the year written below
  // always has one to four digits and no sign.
  if (t.seconds < kYear1Seconds) return std::unexpected(DateTimeFormatError(kRfc3339Range));
  const std::int64_t days = floor_div(t.seconds, 86400);
  const std::int64_t tod = t.seconds - days * 86400;
  const Civil c = civil_from_days(days);
  std::string out;
  out.reserve(32);
  append_padded(out, c.year, 4);
  out += '-';
  append_padded(out, c.month, 2);
  out += '-';
  append_padded(out, c.day, 2);
  out += 'T';
  append_padded(out, tod / 3600, 2);
  out += ':';
  append_padded(out, tod / 60 % 60, 2);
  out += ':';
  append_padded(out, tod % 60, 2);
  // Precision stops at microseconds, and smaller parts are cut off: 1500 ns is written as
  // ".000001" and 999 ns as no fraction. From 1000 ns up at least one digit is non-zero, so
  // trimming stops before the dot.
  if (t.nanos >= 1000) {
    out += '.';
    append_padded(out, t.nanos / 1000, 6);
    while (out.back() == '0') out.pop_back();
  }
  out += 'Z';
  return out;
}

// Writes whole seconds only; the nanoseconds are dropped, although parse_http_date accepts a
// fraction.
std::expected<std::string, DateTimeFormatError> format_http_date(DateTime t) {
  if (t.seconds < kMinSeconds || t.seconds > kMaxSeconds)
    return std::unexpected(
        DateTimeFormatError(kHttpRange + range_text("timestamp", kMinSeconds, kMaxSeconds)));
  if (t.seconds < kYear1Seconds)
    return std::unexpected(
        DateTimeFormatError(kHttpRange + "HTTP dates cannot be before the year 0001"));
  const std::int64_t days = floor_div(t.seconds, 86400);
  const std::int64_t tod = t.seconds - days * 86400;
  const Civil c = civil_from_days(days);
  std::string out;
  out.reserve(29);
  // Day 0 gives index 3, Thursday. The second modulo handles days before 1970: day -4 gives -1,
  // then 6, Sunday.
  out += kWeekdays[static_cast<std::size_t>(((days + 3) % 7 + 7) % 7)];  // 1970-01-01 a Thursday
  out += ", ";
  append_padded(out, c.day, 2);
  out += ' ';
  out += kMonths[c.month - 1];
  out += ' ';
  append_padded(out, c.year, 4);
  out += ' ';
  append_padded(out, tod / 3600, 2);
  out += ':';
  append_padded(out, tod / 60 % 60, 2);
  out += ':';
  append_padded(out, tod % 60, 2);
  out += " GMT";
  return out;
}

std::expected<std::string, DateTimeFormatError> date_time_format(DateTime t,
                                                                 DateTimeFormat format) {
  switch (format) {
    // Both formats share one formatter because output is always in UTC with a Z.
    case DateTimeFormat::DateTime:
    case DateTimeFormat::DateTimeWithOffset:
      return format_rfc3339(t);
    case DateTimeFormat::HttpDate:
      return format_http_date(t);
    case DateTimeFormat::EpochSeconds:
      break;
  }
  return format_epoch_seconds(t);
}

// Falls back to epoch seconds when the date is outside the RFC 3339 range, so there is text for
// every value.
std::string display_date_time(DateTime t) {
  auto r = format_rfc3339(t);
  return r ? std::move(*r) : format_epoch_seconds(t);
}

}  // namespace ozm_tolvek_types
