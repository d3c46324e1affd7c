// Checks for names that enter from outside and end up in file names, INI
// section names, channel names or host names.
#pragma once

#include <string_view>

namespace vorn {

// 1 to 100 of ASCII letters, digits, '-' and '_'.
bool is_valid_profile_name(std::string_view name);
// The answer to a page command whose profile name fails that rule.
inline constexpr std::string_view kInvalidProfileNameText =
    "Invalid profile name: use 1 to 100 letters, digits, '-' or '_'";
// Lower-case cloud region such as "us-west-2": ^[a-z]{2,}(-[a-z0-9]+)+$
bool is_valid_region(std::string_view region);

}  // namespace vorn
