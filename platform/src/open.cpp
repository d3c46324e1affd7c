/*
 * Hands a target to xdg-open; success means only that the helper started.
 */
#include "platform/open.h"

#include "platform/process.h"

namespace platform {

std::expected<void, std::error_code> open_with_desktop(const std::string& target) {
  // xdg-open would read a leading dash as an option.
  if (target.empty() || target.front() == '-')
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  auto pid = spawn_detached("xdg-open", {target});
  if (!pid) return std::unexpected(pid.error());
  return {};
}

}  // namespace platform
