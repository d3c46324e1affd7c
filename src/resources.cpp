#include "resources.h"

#include <cstdlib>
#include <system_error>

namespace vorn {

std::optional<std::filesystem::path> resource_dir() {
  if (const char* dir = std::getenv("MORVANE_TEST_RESOURCE_DIR"); dir != nullptr && *dir != '\0')
    return std::filesystem::path(dir);
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  auto beside = exe.parent_path() / "resources";
  if (std::filesystem::is_directory(beside, ec)) return beside;
  auto installed =
      exe.parent_path().parent_path() / "share" / "morvane-cloud-monitor" / "resources";
  if (std::filesystem::is_directory(installed, ec)) return installed;
  return beside;
}

std::optional<std::filesystem::path> resolve_resource(std::string_view name) {
  auto dir = resource_dir();
  if (!dir) return std::nullopt;
  auto path = *dir / std::filesystem::path(name);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  return path;
}

}  // namespace vorn
