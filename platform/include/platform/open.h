// Handing a web address, file or folder to the desktop's own opener
// (xdg-open, started with an argument vector, never a shell), without
// waiting for it.
//
//   if (auto r = platform::open_with_desktop("https://example.com/"); !r)
//     log(r.error().message());
//
// The opener is looked up on PATH. A target that begins with "-" is refused
// (`errc::invalid_argument`), so it can never pass for an option of the
// opener: give folders and files as absolute paths.
#pragma once

#include <expected>
#include <string>
#include <system_error>

namespace platform {

std::expected<void, std::error_code> open_with_desktop(const std::string& target);

}  // namespace platform
