/*
 * Reads a count of seconds from decimal digits with one optional leading plus; empty, non-digit or
 * overflowing text gives nullopt.
 */
#include "ozm_config/zoqs/ttl.h"

#include <limits>

namespace ozm_config::zoqs {

std::optional<std::uint64_t> parse_token_ttl(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the value cannot wrap: after 1844674407370955161 a final 5
    // still fits, a 6 does not.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace ozm_config::zoqs
