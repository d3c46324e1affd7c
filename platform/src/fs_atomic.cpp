#include "platform/fs_atomic.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform {
namespace fs = std::filesystem;

namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

// Follows a chain of links to the file that really holds the contents, so the
// rename replaces the target and leaves the links alone.
std::expected<fs::path, std::error_code> resolve_target(const fs::path& path) {
  fs::path current = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    auto st = fs::symlink_status(current, ec);
    if (ec || !fs::is_symlink(st)) return current;
    fs::path next = fs::read_symlink(current, ec);
    if (ec) return std::unexpected(ec);
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

}  // namespace

std::expected<void, std::error_code> write_file_atomic(const fs::path& path,
                                                       std::string_view contents,
                                                       fs::perms new_file_mode) {
  auto target = resolve_target(path);
  if (!target) return std::unexpected(target.error());

  mode_t mode = static_cast<mode_t>(new_file_mode);
  struct stat st {};
  if (::stat(target->c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode))
      return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    mode = st.st_mode & 07777;
  }

  fs::path dir = target->parent_path();
  if (dir.empty()) dir = ".";
  std::string tmpl = (dir / ("." + target->filename().string() + ".tmp-XXXXXX")).string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return std::unexpected(last_error());

  auto fail = [&](std::error_code ec) -> std::expected<void, std::error_code> {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return std::unexpected(ec);
  };

  if (::fchmod(fd, mode) != 0) return fail(last_error());
  const char* p = contents.data();
  size_t left = contents.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(last_error());
  if (::close(fd) != 0) {
    auto ec = last_error();
    ::unlink(tmpl.c_str());
    return std::unexpected(ec);
  }
  if (::rename(tmpl.c_str(), target->c_str()) != 0) {
    auto ec = last_error();
    ::unlink(tmpl.c_str());
    return std::unexpected(ec);
  }
  // Make the rename itself durable.
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace platform
