// The strict JSON reader: whatever it accepts is written again and read
// back to the same value; a top-level repeated key is always refused.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "utils/strict_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto top_only = [](const vorn::JsonKeyPath& path) { return path.empty(); };
  auto j = vorn::parse_strict_json(text, top_only);
  if (!j) {
    check(!j.error().empty(), "a refusal has a text");
    return 0;
  }
  std::string again = j->dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  auto k = vorn::parse_strict_json(again, top_only);
  check(k && *k == *j, "what is read, written and read again is the same value");
  (void)vorn::json_type_text(*j);
  return 0;
}
