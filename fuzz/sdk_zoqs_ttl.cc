// Any bytes as the TTL header of the metadata token endpoint: the reader
// never stops and agrees with a plain reading of "an optional plus, then
// decimal digits, at most 2^64 - 1", computed here in 128-bit arithmetic.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "check.h"
#include "ozm_config/zoqs/ttl.h"

namespace {

std::optional<std::uint64_t> reference(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  unsigned __int128 v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > UINT64_MAX) return std::nullopt;
  }
  return static_cast<std::uint64_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check(ozm_config::zoqs::parse_token_ttl(text) == reference(text), "the TTL matches the rule");
  return 0;
}
