// Small text rules shared by the profile-file modules.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ozm_runtime::env_config::text {

// The byte length of the Unicode white-space character at `i`, or 0.
std::size_t unicode_space_at(std::string_view s, std::size_t i);
// Trims every Unicode white-space character from both ends.
std::string_view trim_unicode(std::string_view s);
bool has_ascii_upper(std::string_view s);

}  // namespace ozm_runtime::env_config::text
