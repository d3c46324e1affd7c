/*
 * Makes the private log folder and builds a log's file name and its first two lines.
 */
#include "log_folder.h"

#include <sys/stat.h>

#include <string>
#include <system_error>

#include "app_info.h"
#include "platform/known_folders.h"
#include "platform/text.h"

namespace vorn {

std::filesystem::path ensure_log_folder() {
  auto roaming = platform::roaming_app_data();
  if (!roaming) return {};
  std::filesystem::path dir = *roaming / std::string(kAppIdentifier) / "logs";
  std::error_code ec;
  // A folder that already exists is no error. After a failure the path is returned all the same.
  std::filesystem::create_directories(dir, ec);
  // Log lines name profiles, monitors and paths: for this user's eyes only.
  struct stat st {};
  // Also narrows an existing folder; the mask covers the set-id and sticky bits too.
  if (!ec && ::stat(dir.c_str(), &st) == 0 && (st.st_mode & 07777) != 0700)
    ::chmod(dir.c_str(), 0700);
  return dir;
}

std::string log_file_name(std::time_t started) {
  std::tm tm{};
  gmtime_r(&started, &tm);
  char name[64];
  // Gives 23 characters, such as "2030-01-02T03-04-05.log"; starts within the same second share a
  // name.
  std::strftime(name, sizeof name, "%Y-%m-%dT%H-%M-%S.log", &tm);
  return name;
}

std::string logging_initialized_message(std::string_view log_name) {
  return "Logging Initialized - " + std::string(log_name);
}

std::string config_path_message(const std::filesystem::path& settings) {
  return "Config Path: " + platform::debug_quoted(settings.native());
}

}  // namespace vorn
