// Calendar arithmetic between POSIX seconds and civil dates.
#include <string.h>

#include "../internal.h"
#include "ozm_lc/posix_time.h"

namespace ozm_lc {

namespace {
// Converts between signed seconds since 1970 and calendar fields, for years 0 to 9999, without
// calling the C library's time functions. posix_from_civil checks its fields and counts days
// within 400-year eras of 146097 days; posix_to_civil checks the range and undoes that arithmetic.
// The struct tm functions are layers over this pair, so shifting a time means converting to
// seconds, adding, and converting back. No state is kept between calls, and failure is reported as
// 0.
constexpr int64_t kMinPosixTime = INT64_C(-62167219200);  // 0000-01-01T00:00:00Z
constexpr int64_t kMaxPosixTime = INT64_C(253402300799);  // 9999-12-31T23:59:59Z
constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kDaysFromYear0To1970 = 719468;  // 0000-03-01 to 1970-01-01

// Year 0 is a leap year by this rule, since 0 % 400 == 0.
int is_leap_year(int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}
}  // namespace

int posix_time_valid_date(int64_t year, int64_t month, int64_t day) {
  if (year < 0 || year > 9999 || month < 1 || month > 12 || day < 1) return 0;
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int64_t limit = kDays[month - 1];
  if (month == 2 && is_leap_year(year)) limit = 29;
  return day <= limit;
}

// Second 60 is refused, so a leap second can't be converted.
int posix_time_valid_time(int64_t hours, int64_t minutes, int64_t seconds) {
  return hours >= 0 && hours <= 23 && minutes >= 0 && minutes <= 59 && seconds >= 0 &&
         seconds <= 59;
}

int posix_time_in_range(int64_t time) {
  return time >= kMinPosixTime && time <= kMaxPosixTime;
}

int posix_from_civil(int64_t year, int64_t month, int64_t day, int64_t hours, int64_t minutes,
                     int64_t seconds, int64_t *out_time) {
  if (!posix_time_valid_date(year, month, day) || !posix_time_valid_time(hours, minutes, seconds)) {
    return 0;
  }
  // Years start on March 1, so the leap day ends a year.
  year -= month <= 2;
  assert(-1 <= year && year <= 9999);
  // Division truncates toward zero, so a negative year is shifted first to round down. January and
  // February of year 0 arrive as year -1: (-1 - 399) / 400 gives era -1 and year_of_era 399.
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t year_of_era = year - era * 400;
  // (153 * m + 2) / 5 is the number of days before month m, with March as 0. For 2000-02-29, year
  // is 1999 and m is 11: 337 + 29 - 1 = 365, so day_of_era is 146096 and days is 11016.
  int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  int64_t days = era * 146097 + day_of_era - kDaysFromYear0To1970;
  *out_time = days * kSecondsPerDay + hours * 3600 + minutes * 60 + seconds;
  return 1;
}

int posix_to_civil(int64_t time, int64_t *out_year, int64_t *out_month, int64_t *out_day,
                   int64_t *out_hours, int64_t *out_minutes, int64_t *out_seconds) {
  if (!posix_time_in_range(time)) return 0;
  int64_t days = time / kSecondsPerDay;
  int64_t secs = time % kSecondsPerDay;
  // Times before 1970 leave a negative remainder. For -1, days 0 and secs -1 become days -1 and
  // secs 86399, which is 1969-12-31 23:59:59.
  if (secs < 0) {
    secs += kSecondsPerDay;
    days--;
  }
  days += kDaysFromYear0To1970;
  assert(-61 <= days && days <= 3652364);
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t day_of_era = days - era * 146097;
  // Leap days are taken out before dividing by 365. On an era's last day this is 146096 - 100 + 4
  // - 1 = 145999, giving year 399; without the last term it would give 400.
  int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  int64_t year = year_of_era + era * 400;
  int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  int64_t m = (5 * day_of_year + 2) / 153;
  *out_day = day_of_year - (153 * m + 2) / 5 + 1;
  *out_month = m < 10 ? m + 3 : m - 9;
  if (*out_month <= 2) year++;
  *out_year = year;
  *out_hours = secs / 3600;
  *out_minutes = (secs % 3600) / 60;
  *out_seconds = secs % 60;
  return 1;
}

int posix_to_tm(int64_t time, struct tm *out_tm) {
  if (out_tm == nullptr) {
    OZM_PUT_ERROR(ASN1, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // Filled apart from *out_tm, which stays unchanged on failure. Fields not computed here, such as
  // tm_wday and tm_yday, end up 0.
  struct tm tmp;
  memset(&tmp, 0, sizeof(tmp));
  int64_t year, month, day, hours, minutes, seconds;
  if (!posix_to_civil(time, &year, &month, &day, &hours, &minutes, &seconds)) return 0;
  tmp.tm_year = static_cast<int>(year - 1900);
  tmp.tm_mon = static_cast<int>(month - 1);
  tmp.tm_mday = static_cast<int>(day);
  tmp.tm_hour = static_cast<int>(hours);
  tmp.tm_min = static_cast<int>(minutes);
  tmp.tm_sec = static_cast<int>(seconds);
  *out_tm = tmp;
  return 1;
}

struct tm *posix_to_tm_ptr(const int64_t *time, struct tm *out_tm) {
  return posix_to_tm(*time, out_tm) ? out_tm : nullptr;
}

int tm_to_posix(const struct tm *tm, int64_t *out_time) {
  return posix_from_civil(static_cast<int64_t>(tm->tm_year) + 1900,
                          static_cast<int64_t>(tm->tm_mon) + 1, tm->tm_mday, tm->tm_hour,
                          tm->tm_min, tm->tm_sec, out_time);
}

int tm_adjust(struct tm *tm, int offset_day, int64_t offset_sec) {
  int64_t t;
  if (!tm_to_posix(tm, &t)) return 0;
  // Widened first, since an int product would overflow beyond 24855 days.
  t += static_cast<int64_t>(offset_day) * kSecondsPerDay;
  if ((offset_sec > 0 && t > INT64_MAX - offset_sec) ||
      (offset_sec < 0 && t < INT64_MIN - offset_sec)) {
    return 0;
  }
  t += offset_sec;
  return posix_to_tm(t, tm);
}

int tm_diff(int *out_days, int *out_secs, const struct tm *from, const struct tm *to) {
  int64_t a, b;
  if (!tm_to_posix(from, &a) || !tm_to_posix(to, &b)) return 0;
  // Both results share the sign of the difference: -90000 seconds gives -1 day and -3600 seconds.
  int64_t d = b - a;
  *out_days = static_cast<int>(d / kSecondsPerDay);
  *out_secs = static_cast<int>(d % kSecondsPerDay);
  return 1;
}

}  // namespace ozm_lc
