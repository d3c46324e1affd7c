// The desktop entry that makes links of a URL scheme start this program.
//
//   platform::UrlSchemeHandler h{"morvane-cloud-monitor", "com.example.app-handler.desktop",
//                                "Example", "/opt/example/bin/example"};
//   auto entry = platform::write_scheme_handler_entry(h);   // $XDG_DATA_HOME/applications/<id>
//   // then name h.desktop_id as the default for "x-scheme-handler/<scheme>"
//   // in platform::mimeapps_list_path()
//
// The entry is hidden from menus (NoDisplay=true) and its command is the
// quoted program path followed by `handle-url --url %u`, so the link itself
// arrives as one argument.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

struct UrlSchemeHandler {
  std::string scheme;
  std::string desktop_id;  // file name of the entry, "<something>.desktop"
  std::string name;
  std::filesystem::path program;
};

// One argument of an Exec= value, double-quoted and escaped by the desktop
// entry rules (quoting, then "%%" and the string escapes). Text that is not
// UTF-8, or holds a control character other than tab, CR and LF, cannot be
// written (errc::illegal_byte_sequence, errc::invalid_argument).
std::expected<std::string, std::error_code> desktop_exec_argument(std::string_view argument);

// The whole entry's text.
std::expected<std::string, std::error_code> scheme_handler_entry(const UrlSchemeHandler& handler);

// Writes the entry into the user's applications folder (created when
// missing) unless it already holds exactly that text; the entry's path.
std::expected<std::filesystem::path, std::error_code> write_scheme_handler_entry(
    const UrlSchemeHandler& handler);

// $XDG_DATA_HOME/applications (default ~/.local/share/applications).
std::optional<std::filesystem::path> applications_dir();
// $XDG_CONFIG_HOME/mimeapps.list (default ~/.config/mimeapps.list).
std::optional<std::filesystem::path> mimeapps_list_path();

}  // namespace platform
