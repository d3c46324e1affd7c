// Calendar time over the years 0000 to 9999, and the DER time readers.
//
//   int64_t t;
//   posix_from_civil(2024, 2, 29, 12, 0, 0, &t);     // 1 on success
//   struct tm tm;
//   posix_to_tm(t, &tm);
//   CBS c; cbs_init(&c, contents, len);              // UTCTime contents
//   cbs_parse_utc_time(&c, &tm, /*allow_offset=*/0);
//
// Times are POSIX seconds (no leap seconds) in the proleptic Gregorian
// calendar; outputs are written only on success.
#ifndef OZM_LC_POSIX_TIME_H
#define OZM_LC_POSIX_TIME_H

#include <time.h>

#include "ozm_lc/base.h"
#include "ozm_lc/bytestring.h"

namespace ozm_lc {

int posix_time_valid_date(int64_t year, int64_t month, int64_t day)
    OZM_LC_SYMBOL(posix_time_valid_date);
int posix_time_valid_time(int64_t hours, int64_t minutes, int64_t seconds)
    OZM_LC_SYMBOL(posix_time_valid_time);
int posix_time_in_range(int64_t time) OZM_LC_SYMBOL(posix_time_in_range);
int posix_from_civil(int64_t year, int64_t month, int64_t day, int64_t hours, int64_t minutes,
                     int64_t seconds, int64_t *out_time) OZM_LC_SYMBOL(posix_from_civil);
int posix_to_civil(int64_t time, int64_t *out_year, int64_t *out_month, int64_t *out_day,
                   int64_t *out_hours, int64_t *out_minutes, int64_t *out_seconds)
    OZM_LC_SYMBOL(posix_to_civil);
int posix_to_tm(int64_t time, struct tm *out_tm) OZM_LC_SYMBOL(posix_to_tm);
struct tm *posix_to_tm_ptr(const int64_t *time, struct tm *out_tm) OZM_LC_SYMBOL(posix_to_tm_ptr);
int tm_to_posix(const struct tm *tm, int64_t *out_time) OZM_LC_SYMBOL(tm_to_posix);
// Replaces *tm only on success.
int tm_adjust(struct tm *tm, int offset_day, int64_t offset_sec) OZM_LC_SYMBOL(tm_adjust);
// Both outputs carry the sign of to - from.
int tm_diff(int *out_days, int *out_secs, const struct tm *from, const struct tm *to)
    OZM_LC_SYMBOL(tm_diff);

// The view is not advanced; a null |out_tm| only validates.
int cbs_parse_utc_time(const CBS *cbs, struct tm *out_tm, int allow_offset)
    OZM_LC_SYMBOL(cbs_parse_utc_time);
int cbs_parse_generalized_time(const CBS *cbs, struct tm *out_tm, int allow_offset)
    OZM_LC_SYMBOL(cbs_parse_generalized_time);

}  // namespace ozm_lc

#endif  // OZM_LC_POSIX_TIME_H
