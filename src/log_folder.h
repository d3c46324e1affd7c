// The log folder, made (for this user alone) by every start, also by those
// that end before any line is written.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorn {

// $XDG_CONFIG_HOME/<id>/logs, or empty when there is no configuration folder.
std::filesystem::path ensure_log_folder();

// The name of the log file of a start at `started`: "%Y-%m-%dT%H-%M-%S.log", UTC.
std::string log_file_name(std::time_t started);

// The two lines every start logs first: "Logging Initialized - <name>"
// (target vorn::logging) and "Config Path: <quoted path>" (target vorn).
std::string logging_initialized_message(std::string_view log_name);
std::string config_path_message(const std::filesystem::path& settings);

}  // namespace vorn
