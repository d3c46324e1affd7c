// The SDK's instant and its four wire texts.
//
//   auto t = date_time_parse("2024-01-01T00:00:00Z", DateTimeFormat::DateTime);
//   if (!t) log(t.error().to_string());   // "invalid date-time: ..."
//   auto text = date_time_format(*t, DateTimeFormat::HttpDate);  // "Mon, 01 Jan 2024 00:00:00 GMT"
//   display_date_time(*t);                // RFC 3339, else epoch seconds: never fails
//
// Readers take outside text: they return an error value for any input and
// never stop. Only `date_time_from_secs_and_nanos` with nanos of a second or
// more stops, as that is the caller's bug.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "ozm_tolvek_types/error.h"

namespace ozm_tolvek_types {

// `seconds` rounds toward negative infinity, so 1.5 s before the epoch is
// (-2, 500000000); `nanos` is always below 10^9.
struct DateTime {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  friend bool operator==(const DateTime&, const DateTime&) = default;
  friend auto operator<=>(const DateTime&, const DateTime&) = default;
};

void debug_fmt(DebugWriter& w, const DateTime& t);  // DateTime { seconds: 1, nanos: 0 }

enum class DateTimeFormat { DateTime, DateTimeWithOffset, HttpDate, EpochSeconds };

class DateTimeParseError final : public Error {
 public:
  enum class Kind { Invalid, IntParseError };
  static DateTimeParseError invalid(std::string message) {
    return DateTimeParseError(Kind::Invalid, std::move(message));
  }
  static DateTimeParseError int_parse() { return DateTimeParseError(Kind::IntParseError, {}); }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;

 private:
  DateTimeParseError(Kind k, std::string m) : kind_(k), message_(std::move(m)) {}
  Kind kind_;
  std::string message_;
};

class DateTimeFormatError final : public Error {
 public:
  explicit DateTimeFormatError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;

 private:
  std::string message_;
};

class ConversionError final : public Error {
 public:
  explicit ConversionError(std::string_view message) : message_(message) {}
  std::string_view message() const { return message_; }
  void display(std::string& out) const override { out += message_; }
  void debug(DebugWriter& w) const override;

 private:
  std::string_view message_;
};

DateTime date_time_from_secs_and_nanos(std::int64_t seconds, std::uint32_t nanos);
DateTime date_time_from_millis(std::int64_t millis);
DateTime date_time_from_fractional_secs(std::int64_t seconds, double fraction);
std::expected<DateTime, ConversionError> date_time_from_nanos(__int128 nanos);
DateTime date_time_from_system_time(std::chrono::system_clock::time_point t);
std::expected<std::chrono::system_clock::time_point, ConversionError> date_time_to_system_time(
    DateTime t);

std::expected<DateTime, DateTimeParseError> parse_epoch_seconds(std::string_view text);
std::expected<DateTime, DateTimeParseError> parse_rfc3339(std::string_view text,
                                                          bool allow_offsets);
std::expected<DateTime, DateTimeParseError> parse_http_date(std::string_view text);
std::expected<DateTime, DateTimeParseError> date_time_parse(std::string_view text,
                                                            DateTimeFormat format);

std::string format_epoch_seconds(DateTime t);
std::expected<std::string, DateTimeFormatError> format_rfc3339(DateTime t);
std::expected<std::string, DateTimeFormatError> format_http_date(DateTime t);
std::expected<std::string, DateTimeFormatError> date_time_format(DateTime t, DateTimeFormat format);
std::string display_date_time(DateTime t);

}  // namespace ozm_tolvek_types
