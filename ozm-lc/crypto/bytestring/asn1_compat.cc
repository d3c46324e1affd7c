// Readers of UTCTime and GeneralizedTime contents.
#include <string.h>

#include "../internal.h"
#include "ozm_lc/posix_time.h"

namespace ozm_lc {

namespace {

// Parses the text of ASN.1 UTCTime and GeneralizedTime values into a struct tm, reading two digits
// at a time and range-checking each field. One shared reader serves both forms, which differ in
// how the year is written. It works on a copy of the input, so the caller's CBS does not advance,
// and any leftover byte makes it fail.
int cbs_read_two_digits(CBS *cbs, int *out) {
  uint8_t a, b;
  if (!cbs_read_u8(cbs, &a) || !cbs_read_u8(cbs, &b) || a < '0' || a > '9' || b < '0' || b > '9') {
    return 0;
  }
  *out = (a - '0') * 10 + (b - '0');
  return 1;
}

int time_is_valid_day(int year, int month, int day) {
  return posix_time_valid_date(year, month, day);
}

int cbs_read_asn1_time(const CBS *in, struct tm *out_tm, int is_generalized, int allow_offset) {
  CBS cbs = *in;
  int year, hi, lo, month, day, hour, minute, second;
  if (is_generalized) {
    if (!cbs_read_two_digits(&cbs, &hi) || !cbs_read_two_digits(&cbs, &lo)) return 0;
    year = hi * 100 + lo;
  } else {
    if (!cbs_read_two_digits(&cbs, &lo)) return 0;
    year = 1900 + lo;
    // Two-digit years cover 1950 to 2049: 50 gives 1950, while 49 gives 1949 and is moved to 2049.
    if (year < 1950) year += 100;
  }
  // The day check needs the year and month already parsed, because February depends on leap years.
  // Seconds are mandatory, and 60 is refused, so leap seconds do not parse.
  if (!cbs_read_two_digits(&cbs, &month) || month < 1 || month > 12 ||
      !cbs_read_two_digits(&cbs, &day) || !time_is_valid_day(year, month, day) ||
      !cbs_read_two_digits(&cbs, &hour) || hour > 23 || !cbs_read_two_digits(&cbs, &minute) ||
      minute > 59 || !cbs_read_two_digits(&cbs, &second) || second > 59) {
    return 0;
  }
  uint8_t zone;
  if (!cbs_read_u8(&cbs, &zone)) return 0;
  int64_t offset = 0;
  if (zone == 'Z') {
    // UTC
  } else if (allow_offset && (zone == '+' || zone == '-')) {
    int off_hours, off_minutes;
    if (!cbs_read_two_digits(&cbs, &off_hours) || off_hours > 23 ||
        !cbs_read_two_digits(&cbs, &off_minutes) || off_minutes > 59) {
      return 0;
    }
    offset = (zone == '+' ? 1 : -1) * (off_hours * 3600 + off_minutes * 60);
  } else {
    return 0;
  }
  if (cbs_length(&cbs) != 0) return 0;
  // With a null out_tm the function only validates.
  if (out_tm != nullptr) {
    out_tm->tm_sec = second;
    out_tm->tm_min = minute;
    out_tm->tm_hour = hour;
    out_tm->tm_mday = day;
    // struct tm counts months from 0 and years from 1900.
    out_tm->tm_mon = month - 1;
    out_tm->tm_year = year - 1900;
    if (offset != 0 && !tm_adjust(out_tm, 0, offset)) return 0;
  }
  return 1;
}

}  // namespace

int cbs_parse_utc_time(const CBS *cbs, struct tm *out_tm, int allow_offset) {
  return cbs_read_asn1_time(cbs, out_tm, 0, allow_offset);
}

int cbs_parse_generalized_time(const CBS *cbs, struct tm *out_tm, int allow_offset) {
  return cbs_read_asn1_time(cbs, out_tm, 1, allow_offset);
}

}  // namespace ozm_lc
