// Any bytes through the three date-time readers: none stops, and every
// instant read, written in the same form and read again, is the same instant
// (to the microsecond in RFC 3339 and to the second in HTTP dates, whose
// writers stop there).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ozm_tolvek_types/date_time.h"

namespace {

using namespace ozm_tolvek_types;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

constexpr std::int64_t kFirstWritten = -62135596800;  // 0001-01-01T00:00:00Z
constexpr std::int64_t kLastWritten = 253402300799;   // 9999-12-31T23:59:59Z

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  for (const bool offsets : {false, true}) {
    auto t = parse_rfc3339(in, offsets);
    if (!t) {
      (void)t.error().to_string();
      continue;
    }
    check(t->nanos < 1'000'000'000);
    (void)display_date_time(*t);
    auto text = format_rfc3339(*t);
    // The reader takes the year 0000, and an offset can carry a time past
    // either end; the writer covers the years 0001 to 9999 alone.
    check(text || t->seconds < kFirstWritten || t->seconds > kLastWritten);
    if (!text) continue;
    // The text carries microseconds: the rest of the fraction is cut off.
    auto again = parse_rfc3339(*text, false);
    check(again && *again == (DateTime{t->seconds, t->nanos / 1000 * 1000}));
  }

  if (auto t = parse_http_date(in)) {
    check(t->nanos < 1'000'000'000);
    // Written without its fraction; only a year-0000 date cannot be written.
    if (auto text = format_http_date(*t)) {
      auto again = parse_http_date(*text);
      check(again && *again == (DateTime{t->seconds, 0}));
    }
  } else {
    (void)t.error().to_string();
  }

  if (auto t = parse_epoch_seconds(in)) {
    check(t->nanos < 1'000'000'000);
    auto again = parse_epoch_seconds(format_epoch_seconds(*t));
    check(again && *again == *t);
  } else {
    (void)t.error().to_string();
  }
  return 0;
}
