// The log folder, made (for this user alone) by every start, also by those
// that end before any line is written.
#pragma once

#include <filesystem>

namespace vorn {

// $XDG_CONFIG_HOME/<id>/logs, or empty when there is no configuration folder.
std::filesystem::path ensure_log_folder();

}  // namespace vorn
