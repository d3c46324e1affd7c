#include "commands/open_folder.h"

#include "platform/open.h"

namespace vorn::commands {
namespace fs = std::filesystem;

void open_folder(const OpenFolder& input) {
  std::error_code ec;
  if (input.path.empty() || !fs::is_directory(input.path, ec)) return;
  // Absolute, so that no folder name can pass for an option of the opener.
  fs::path folder = fs::absolute(input.path, ec);
  if (ec) return;
  (void)platform::open_with_desktop(folder.string());
}

}  // namespace vorn::commands
