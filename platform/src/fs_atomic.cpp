/*
 * Replaces a file's contents so that a reader finds either the old bytes or the new ones, not a
 * half-written mix. A write resolves symbolic links first, fills a temporary file in the target's
 * own folder, syncs it and renames it over the target. The locked variants first lock a separate
 * file beside the target, which holds back other writers that use the same lock. An edit also
 * compares the target's identity just before the rename and starts again if someone outside the
 * lock has changed it.
 */
#include "platform/fs_atomic.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <thread>
#include <utility>

namespace platform {
namespace fs = std::filesystem;

namespace {

constexpr auto kStaleTemporary = std::chrono::seconds(60);
constexpr int kEditAttempts = 5;
constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kTemporarySuffix = 6;  // what mkstemp puts for XXXXXX

// Reads errno, so it has to run before a close or unlink can overwrite the value.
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
    // A path that does not exist ends the walk too, so a new file, or the missing destination of a
    // dangling link, comes back as the target to create.
    if (ec || !fs::is_symlink(st)) return current;
    fs::path next = fs::read_symlink(current, ec);
    if (ec) return std::unexpected(ec);
    // A relative link counts from the folder that holds it: /a/b/link pointing to ../c becomes
    // /a/b/../c.
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  // Two links that point at each other use up the 40 hops and end here.
  return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

// A bare name such as config has an empty parent path, which cannot be opened as a folder.
fs::path folder_of(const fs::path& target) {
  fs::path dir = target.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

// For conf/config this gives .config.tmp- and mkstemp adds six characters, as in
// .config.tmp-a1B2c3.
std::string temporary_prefix(const fs::path& target) {
  return "." + target.filename().string() + std::string(kTemporaryMark);
}

// Clears what interrupted writers left behind. An age of zero or less removes every match, even
// one another writer is still filling; a positive age spares the recent ones. Errors only end or
// skip the work, since the caller's own write does not depend on it.
void remove_temporaries(const fs::path& target, std::chrono::seconds older_than) {
  std::string prefix = temporary_prefix(target);
  std::error_code ec;
  fs::directory_iterator it(folder_of(target), ec), end;
  auto now = std::chrono::system_clock::now();
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // The length must match exactly: for config that is 12 characters of prefix plus 6, so a
    // longer name with the same start is left alone.
    if (name.size() != prefix.size() + kTemporarySuffix || !name.starts_with(prefix)) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto modified = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
    if (older_than.count() > 0 && now - modified < older_than) continue;
    ::unlink(it->path().c_str());
  }
}

// Who the target is right now; a change between two looks means another
// writer replaced or changed it.
struct Identity {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  // Two missing files compare equal, which lets an edit create a file as long as nobody else has
  // created it meanwhile.
  bool operator==(const Identity& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

Identity identity_of(const struct stat& st) {
  return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

// A missing file is a valid answer here, not an error, and equals a default Identity.
std::expected<Identity, std::error_code> identity_at(const fs::path& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) return Identity{};
    return std::unexpected(last_error());
  }
  return identity_of(st);
}

// Writes `contents` next to `target` and renames it over the target, unless
// `still_current` says no at the last moment (then false, nothing changed).
std::expected<bool, std::error_code> replace(const fs::path& target, std::string_view contents,
                                             fs::perms new_file_mode,
                                             const std::function<bool()>& still_current) {
  mode_t mode = static_cast<mode_t>(new_file_mode);
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode))
      return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    // An existing file keeps its permission bits and new_file_mode is ignored: 0100640 becomes
    // 0640 once the file type is masked off.
    mode = st.st_mode & 07777;
  }

  fs::path dir = folder_of(target);
  remove_temporaries(target, kStaleTemporary);
  // The temporary has to be in the target's folder because rename cannot cross file systems.
  // mkstemp writes the final name into tmpl, which the later unlink and rename calls use.
  std::string tmpl = (dir / (temporary_prefix(target) + "XXXXXX")).string();
  int fd = ::mkstemp(tmpl.data());  // 0600
  if (fd < 0) return std::unexpected(last_error());

  auto fail = [&](std::error_code ec) -> std::expected<bool, std::error_code> {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return std::unexpected(ec);
  };

  const char* p = contents.data();
  size_t left = contents.size();
  while (left > 0) {
    // A write may take fewer bytes than asked, so the loop moves on by what was accepted.
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Without this sync, a crash after the rename could leave the target's name on a file whose data
  // never reached the disk.
  if (::fsync(fd) != 0) return fail(last_error());
  // Loosened only now that the contents are whole.
  if (::fchmod(fd, mode) != 0) return fail(last_error());
  // The descriptor must not be closed a second time, so this branch cleans up itself instead of
  // calling fail.
  if (::close(fd) != 0) {
    auto ec = last_error();
    ::unlink(tmpl.c_str());
    return std::unexpected(ec);
  }
  // Asked after the slow writing and syncing, to keep the gap between the check and the rename
  // short.
  if (still_current && !still_current()) {
    ::unlink(tmpl.c_str());
    return false;
  }
  if (::rename(tmpl.c_str(), target.c_str()) != 0) {
    auto ec = last_error();
    ::unlink(tmpl.c_str());
    return std::unexpected(ec);
  }
  // Make the rename itself durable.
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

// The identity comes from the open descriptor before the first read, so it belongs to the very
// file being read, and a write during the reading shows up in the later comparison. A failed open
// gives the identity of a missing file; if the file exists but cannot be read, the comparison then
// fails and an edit does not overwrite it.
std::pair<FileContents, Identity> read_with_identity(const fs::path& target) {
  int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {std::unexpected(last_error()), Identity{}};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    auto ec = last_error();
    ::close(fd);
    return {std::unexpected(ec), Identity{}};
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return {std::unexpected(std::make_error_code(std::errc::is_a_directory)), identity_of(st)};
  }
  std::string bytes;
  char buffer[8192];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto ec = last_error();
      ::close(fd);
      return {std::unexpected(ec), identity_of(st)};
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return {std::move(bytes), identity_of(st)};
}

// Holds an exclusive flock on .name.lock next to the target. The target itself would not do,
// because each rename puts a different file under its name and the lock would stay with the old
// one.
class LockFile {
 public:
  static std::expected<LockFile, std::error_code> take(const fs::path& target,
                                                       std::chrono::milliseconds wait) {
    fs::path path = folder_of(target) / ("." + target.filename().string() + ".lock");
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(last_error());
    auto deadline = std::chrono::steady_clock::now() + wait;
    // flock has no timeout, so the lock is polled every 5 ms. The deadline is checked after a
    // failed try, so a wait of zero still makes one attempt.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        auto ec = last_error();
        ::close(fd);
        return std::unexpected(ec);
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        ::close(fd);
        return std::unexpected(std::make_error_code(std::errc::timed_out));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return LockFile(fd);
  }
  // The source gives up its descriptor; otherwise its destructor would close it and release the
  // lock the new object relies on.
  LockFile(LockFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  LockFile(const LockFile&) = delete;
  ~LockFile() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }

 private:
  explicit LockFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The file that really holds the contents, with this writer's lock on it.
std::expected<std::pair<fs::path, LockFile>, std::error_code> locked_target(
    const fs::path& path, std::chrono::milliseconds wait) {
  // Links are resolved before locking, so writers that reach one file through different links meet
  // at the same lock file.
  auto target = resolve_target(path);
  if (!target) return std::unexpected(target.error());
  auto lock = LockFile::take(*target, wait);
  if (!lock) return std::unexpected(lock.error());
  return std::pair<fs::path, LockFile>(std::move(*target), std::move(*lock));
}

}  // namespace

// Takes no lock: when two writers overlap, the last rename wins.
std::expected<void, std::error_code> write_file_atomic(const fs::path& path,
                                                       std::string_view contents,
                                                       fs::perms new_file_mode) {
  auto target = resolve_target(path);
  if (!target) return std::unexpected(target.error());
  auto r = replace(*target, contents, new_file_mode, nullptr);
  if (!r) return std::unexpected(r.error());
  return {};
}

// The edit may run up to kEditAttempts times, each time on a fresh read, so it should work only
// from its argument. It also receives a read error, such as a missing file, and may answer with
// new contents. Returning nothing ends the call as a success without writing.
std::expected<void, std::error_code> update_file_locked(const fs::path& path, const FileEdit& edit,
                                                        fs::perms new_file_mode,
                                                        std::chrono::milliseconds lock_wait) {
  auto locked = locked_target(path, lock_wait);
  if (!locked) return std::unexpected(locked.error());
  const fs::path& target = locked->first;
  for (int attempt = 0; attempt < kEditAttempts; ++attempt) {
    auto [current, seen] = read_with_identity(target);
    std::optional<std::string> updated = edit(current);
    if (!updated) return {};
    // A failed look at the target counts as a change, so the edit is retried rather than written
    // blindly.
    auto done = replace(target, *updated, new_file_mode, [&, seen = seen] {
      auto now = identity_at(target);
      return now && *now == seen;
    });
    if (!done) return std::unexpected(done.error());
    if (*done) return {};
  }
  return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
}

// Waits its turn behind other lock holders, then overwrites whatever is there without comparing
// identities.
std::expected<void, std::error_code> write_file_locked(const fs::path& path,
                                                       std::string_view contents,
                                                       fs::perms new_file_mode,
                                                       std::chrono::milliseconds lock_wait) {
  auto locked = locked_target(path, lock_wait);
  if (!locked) return std::unexpected(locked.error());
  auto r = replace(locked->first, contents, new_file_mode, nullptr);
  if (!r) return std::unexpected(r.error());
  return {};
}

void remove_temporary_files(const fs::path& target, std::chrono::seconds older_than) {
  auto resolved = resolve_target(target);
  // If the links cannot be resolved, the path is used as given.
  remove_temporaries(resolved ? *resolved : target, older_than);
}

}  // namespace platform
