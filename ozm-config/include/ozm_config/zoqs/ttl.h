// The TTL the metadata token endpoint grants, as its header gives it.
//
//   parse_token_ttl("+21600");   // 21600
//   parse_token_ttl("21600 ");   // nullopt
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ozm_config::zoqs {

// An optional "+", then decimal digits only, at most 2^64 - 1.
std::optional<std::uint64_t> parse_token_ttl(std::string_view text);

}  // namespace ozm_config::zoqs
