// The log target the command bodies write under.
#pragma once

#include <string_view>

namespace vorn::commands {

inline constexpr std::string_view kLogTarget = "vorn::commands";

}  // namespace vorn::commands
