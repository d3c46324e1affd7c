#include "commands/open_folder.h"

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace vorn::commands {
namespace {

namespace fs = std::filesystem;

// The file manager's opener, looked up on PATH as a shell would.
std::optional<fs::path> find_on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest = path;
  while (true) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      fs::path candidate = fs::path(dir) / program;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

void open_folder(const OpenFolder& input) {
  std::error_code ec;
  if (input.path.empty() || !fs::is_directory(input.path, ec)) return;
  auto opener = find_on_path("xdg-open");
  if (!opener) return;
  // Absolute, so that no folder name can pass for an option of the opener.
  fs::path folder = fs::absolute(input.path, ec);
  if (ec) return;
  (void)platform::spawn_detached(*opener, {folder.string()});
}

}  // namespace vorn::commands
