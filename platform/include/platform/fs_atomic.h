// Replacing a file's contents so that a reader sees the old file or the new
// one, never a part of either.
//
//   if (auto r = platform::write_file_atomic(path, text); !r) log(r.error().message());
//
// The new contents go to a temporary file in the same folder, are flushed to
// disk and renamed over the target. An existing file keeps its permission
// bits; a symbolic link stays a link and its target is replaced. A new file
// gets `new_file_mode`.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace platform {

std::expected<void, std::error_code> write_file_atomic(
    const std::filesystem::path& path, std::string_view contents,
    std::filesystem::perms new_file_mode = std::filesystem::perms(0644));

}  // namespace platform
