// The user's standard folders, by their XDG names.
//
//   auto dir = platform::roaming_app_data();   // $XDG_CONFIG_HOME or ~/.config
//   if (!dir) ... // no HOME and no XDG variable: the folder cannot be named
//
// Every function reads the environment at each call, so tests can move the
// folders by setting variables.
#pragma once

#include <filesystem>
#include <optional>

namespace platform {

// The user's home folder: $HOME, else the password database's entry.
std::optional<std::filesystem::path> home_dir();
// Roaming application data: $XDG_CONFIG_HOME, default ~/.config.
std::optional<std::filesystem::path> roaming_app_data();
// Local application data: $XDG_DATA_HOME, default ~/.local/share.
std::optional<std::filesystem::path> local_app_data();
// The download folder: XDG_DOWNLOAD_DIR from the environment or from
// user-dirs.dirs, default ~/Downloads.
std::optional<std::filesystem::path> download_dir();

}  // namespace platform
