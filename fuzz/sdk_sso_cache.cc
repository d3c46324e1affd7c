// Any bytes as a cached single-sign-on token file: the reader never stops,
// and a token it accepts is written back as text it reads again to the same
// text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ozm_config/sso/cache.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto token = ozm_config::sso::parse_cached_sso_token(bytes);
  if (!token) return 0;
  auto text = ozm_config::sso::cached_sso_token_json(*token);
  if (!text) return 0;
  auto again = ozm_config::sso::parse_cached_sso_token(*text);
  check(again.has_value());
  auto text2 = ozm_config::sso::cached_sso_token_json(*again);
  check(text2 && *text2 == *text);
  return 0;
}
