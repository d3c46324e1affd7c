// Replacing a file's contents so that a reader sees the old file or the new
// one, never a part of either.
//
//   if (auto r = platform::write_file_atomic(path, text); !r) log(r.error().message());
//
// The new contents go to a temporary file in the same folder, are flushed to
// disk and renamed over the target. An existing file keeps its permission
// bits; a symbolic link stays a link and its target is replaced. A new file
// gets `new_file_mode`.
//
// Temporary files are named "." + the target's name + ".tmp-" and six more
// characters, and are mode 0600 from creation until the rename. One left by
// a writer that was killed is removed by the next write of the same target
// once it is older than a minute (a younger one may belong to a writer that
// is still running); remove_temporary_files() removes them at once.
//
// A read-modify-write of a file that other processes change too:
//
//   auto r = platform::update_file_locked(path, [&](const platform::FileContents& now)
//                                                   -> std::optional<std::string> {
//     if (!now && now.error() != std::errc::no_such_file_or_directory) return std::nullopt;
//     return merged(now.value_or(""));   // nullopt: leave the file as it is
//   });
//
// An advisory lock on "." + name + ".lock" beside the target is held from
// the read to the rename, so writers that take it never lose each other's
// updates. A writer that does not (another program) is noticed as well: when
// the target's inode, size or modification time changed between the read and
// the rename, the edit runs again on the new contents, a few times at most.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

std::expected<void, std::error_code> write_file_atomic(
    const std::filesystem::path& path, std::string_view contents,
    std::filesystem::perms new_file_mode = std::filesystem::perms(0644));

// The target's bytes as the edit sees them; a missing file is
// errc::no_such_file_or_directory.
using FileContents = std::expected<std::string, std::error_code>;
// The new contents, or nullopt to leave the file alone (the edit keeps its
// own reason).
using FileEdit = std::function<std::optional<std::string>(const FileContents& current)>;

// Errors: the lock file cannot be made (its folder is missing, say); the
// lock is not free within `lock_wait` (errc::timed_out); the file kept
// changing under the edit (errc::resource_unavailable_try_again); any error
// of the write.
std::expected<void, std::error_code> update_file_locked(
    const std::filesystem::path& path, const FileEdit& edit,
    std::filesystem::perms new_file_mode = std::filesystem::perms(0644),
    std::chrono::milliseconds lock_wait = std::chrono::seconds(30));

// write_file_atomic under the same lock, for a file whose new contents do
// not depend on the old.
std::expected<void, std::error_code> write_file_locked(
    const std::filesystem::path& path, std::string_view contents,
    std::filesystem::perms new_file_mode = std::filesystem::perms(0644),
    std::chrono::milliseconds lock_wait = std::chrono::seconds(30));

// Removes the temporary files of `target` older than `older_than` (zero:
// all of them). Failures are ignored.
void remove_temporary_files(const std::filesystem::path& target,
                            std::chrono::seconds older_than = std::chrono::seconds(0));

}  // namespace platform
