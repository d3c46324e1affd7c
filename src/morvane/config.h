// The job service's own configuration file, ~/.morvane/config: which
// profile its tools use by default, and where this program lives.
//
//   auto doc = vorn::morvane::load_morvane_config();        // start-up: errors mean "none"
//   auto name = doc ? vorn::morvane::get_default_ozm_profile_name(*doc) : std::nullopt;
//   vorn::morvane::update_morvane_config(*vorn::morvane::morvane_config_folder(),
//                                        vorn::current_exe_path_string(), "alpha", true);
//
// Updates change the two keys this program owns (`defaults.ozm_profile_name`,
// `morvane-cloud-monitor.path`) and keep every other byte of the file.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "utils/ini.h"

namespace vorn::morvane {

// An I/O error (a missing file included), a parse error, or a value that
// cannot be written (a control character).
struct MorvaneConfigError {
  std::variant<std::error_code, ini::ParseError, std::string> error;
  bool is_io() const { return std::holds_alternative<std::error_code>(error); }
  bool is_missing() const;
  std::string message() const;
};

// <home>/.morvane, the home folder as for the cloud's shared config.
std::optional<std::filesystem::path> morvane_config_folder();

std::expected<ini::Document, MorvaneConfigError> load_morvane_config();
std::expected<ini::Document, MorvaneConfigError> load_morvane_config_from(
    const std::filesystem::path& file);

std::optional<std::string> get_default_ozm_profile_name(const ini::Document& doc);
ini::Document set_default_ozm_profile_name(ini::Document doc, std::string_view name);
// Only when the current default is exactly `name`; the section stays.
ini::Document remove_default_ozm_profile_name(ini::Document doc, std::string_view name);
ini::Document set_monitor_path(ini::Document doc, std::string_view program_path);
std::string render_morvane_config(const ini::Document& doc);

// Creates the folder, loads <folder>/config (missing: a warning and an empty
// document; unreadable or unparsable: the error, file untouched), sets the
// program path and handles the default profile, then replaces the file
// atomically.
std::expected<void, MorvaneConfigError> update_morvane_config(
    const std::filesystem::path& folder, std::string_view program_path,
    const std::optional<std::string>& profile, bool set_as_default);

}  // namespace vorn::morvane
