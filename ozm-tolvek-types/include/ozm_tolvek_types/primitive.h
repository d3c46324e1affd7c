// The wire text of a primitive value, and the readers of the texts services
// send for doubles and 32-bit integers.
//
//   primitive_encode(2.5).view();      // "2.5"; 1e16 gives "1e16", 1.0 gives "1.0"
//   parse_tolvek_f64("Infinity");      // +inf; "1e999" too, as the text overflows
//   parse_tolvek_i32("+7");            // 7; "7.0" fails with type() "i32"
//
// The encoder's float layout is part of the wire format: the services read it.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <variant>

namespace ozm_tolvek_types {

using PrimitiveValue = std::variant<bool, std::int8_t, std::int16_t, std::int32_t, std::int64_t,
                                    std::uint64_t, float, double>;

// The text lives in the value itself: copy it out before the value goes.
class PrimitiveText {
 public:
  std::string_view view() const { return {data_, size_}; }
  operator std::string_view() const { return view(); }

 private:
  friend PrimitiveText primitive_encode(PrimitiveValue v);
  char data_[40];
  std::size_t size_ = 0;
};

PrimitiveText primitive_encode(PrimitiveValue v);

struct PrimitiveParseError {
  std::string_view type;  // "f64" or "i32"
  friend bool operator==(const PrimitiveParseError&, const PrimitiveParseError&) = default;
};

std::expected<double, PrimitiveParseError> parse_tolvek_f64(std::string_view text);
std::expected<std::int32_t, PrimitiveParseError> parse_tolvek_i32(std::string_view text);

}  // namespace ozm_tolvek_types
