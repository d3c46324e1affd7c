/*
 * Finds files shipped with the program by probing folders in a fixed order. resource_dir picks the
 * folder, resolve_resource joins a name to it and checks that the entry exists, and icon_file adds
 * fallbacks that end in unpacking an embedded icon to disk. Nothing is cached, so each call probes
 * the disk again.
 */
#include "resources.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "app_info.h"
#include "framework/assets.h"
#include "platform/fs_atomic.h"
#include "platform/known_folders.h"
#include "test_hooks.h"

// The rendered icons, embedded at build time (assets/CMakeLists.txt).
std::span<const framework::Asset> morvane_app_icons();

namespace vorn {
namespace {

std::optional<std::string> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::optional<std::filesystem::path> resource_dir() {
  if (auto dir = test_hooks::resource_dir()) return dir;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  auto beside = exe.parent_path() / "resources";
  if (std::filesystem::is_directory(beside, ec)) return beside;
  auto installed =
      exe.parent_path().parent_path() / "share" / "morvane-cloud-monitor" / "resources";
  if (std::filesystem::is_directory(installed, ec)) return installed;
  // Neither folder exists, yet a path is still returned: a value from here does not prove that the
  // folder is there.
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

std::string icon_file(std::string_view name) {
  std::error_code ec;
  if (auto shipped = resolve_resource(name)) return shipped->string();
  // Matters when the test hook names a folder without this icon; otherwise resolve_resource has
  // already looked here.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto beside = exe.parent_path() / "resources" / std::filesystem::path(name);
    if (std::filesystem::is_regular_file(beside, ec)) return beside.string();
  }
  auto local = platform::local_app_data();
  if (!local) return std::string(name);
  for (const auto& a : morvane_app_icons()) {
    // Asset paths carry one leading character that the name lacks; substr(1) throws on an empty
    // path.
    if (a.path.substr(1) != name) continue;
    auto bytes = framework::brotli_decompress(a.brotli);
    if (!bytes) break;
    auto file = *local / std::string(kAppIdentifier) / std::filesystem::path(name);
    // Comparing contents, not mere presence, replaces a copy whose icon has since changed. A
    // missing file gives nullopt, which never equals the bytes, so it gets written.
    if (file_bytes(file) == *bytes) return file.string();
    std::filesystem::create_directories(file.parent_path(), ec);
    if (platform::write_file_atomic(file, *bytes)) return file.string();
    break;
  }
  return std::string(name);
}

}  // namespace vorn
