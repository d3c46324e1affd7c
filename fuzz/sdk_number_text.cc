// Any bytes through the double and 32-bit integer readers: neither stops,
// and every value read, written and read again, is the same value.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "ozm_tolvek_types/primitive.h"

namespace {

using namespace ozm_tolvek_types;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (auto d = parse_tolvek_f64(in)) {
    const auto text = primitive_encode(*d);
    auto again = parse_tolvek_f64(text.view());
    check(again.has_value());
    check(std::isnan(*d) ? std::isnan(*again) : std::memcmp(&*d, &*again, sizeof(double)) == 0);
  } else {
    check(d.error().type == "f64");
  }
  if (auto i = parse_tolvek_i32(in)) {
    const auto text = primitive_encode(*i);
    auto again = parse_tolvek_i32(text.view());
    check(again && *again == *i);
  } else {
    check(i.error().type == "i32");
  }
  return 0;
}
