/*
 * Finds the user's home, configuration, data and download folders from environment variables,
 * falling back on the password database and on fixed names under home. A lookup returns an
 * absolute path or nullopt, and none checks that the folder exists. The download lookup builds on
 * the configuration one, because user-dirs.dirs is read from there.
 */
#include "platform/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace platform {
namespace fs = std::filesystem;

namespace {

// XDG requires these variables to hold absolute paths; anything else is ignored.
std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] != '/') return std::nullopt;
  return fs::path(v);
}

std::optional<fs::path> under_home(const char* rel) {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / rel;
}

// One line of user-dirs.dirs: XDG_DOWNLOAD_DIR="$HOME/Downloads".
std::optional<fs::path> parse_user_dirs_value(std::string value, const fs::path& home) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  value = value.substr(1, value.size() - 2);
  // "$HOME/Downloads" drops six characters and a bare "$HOME" five. If the slash stayed, the right
  // side would be absolute and operator/ would discard home.
  if (value.rfind("$HOME", 0) == 0)
    return home / value.substr(value.size() > 5 && value[5] == '/' ? 6 : 5);
  if (!value.empty() && value[0] == '/') return fs::path(value);
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') return fs::path(h);
  struct passwd pw {};
  struct passwd* out = nullptr;
  char buf[4096];
  // getpwuid_r reports an unknown user as success with out left null, so both are tested.
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &out) == 0 && out != nullptr &&
      out->pw_dir != nullptr && out->pw_dir[0] == '/')
    return fs::path(out->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> roaming_app_data() {
  if (auto p = absolute_env("XDG_CONFIG_HOME")) return p;
  return under_home(".config");
}

std::optional<fs::path> local_app_data() {
  if (auto p = absolute_env("XDG_DATA_HOME")) return p;
  return under_home(".local/share");
}

std::optional<fs::path> download_dir() {
  if (auto p = absolute_env("XDG_DOWNLOAD_DIR")) return p;
  auto home = home_dir();
  if (!home) return std::nullopt;
  if (auto config = roaming_app_data()) {
    std::ifstream in(*config / "user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DOWNLOAD_DIR=";
    // A missing file leaves the stream failed and skips the loop. A value that does not parse lets
    // the search go on to later lines.
    while (std::getline(in, line)) {
      if (line.rfind(key, 0) != 0) continue;
      if (auto p = parse_user_dirs_value(line.substr(key.size()), *home)) return p;
    }
  }
  return *home / "Downloads";
}

}  // namespace platform
