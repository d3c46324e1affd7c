/*
 * Reads and writes whole files through one interface, served by the disk, by a map in memory, or
 * by a disk directory that stands in for a path prefix. An Fs is a handle on one such source, and
 * passes calls to it. Both disk sources share the same helpers: reads end in read_open_file(), and
 * writes in write_secret_now(), which also wipes the contents. The coroutines here contain no
 * co_await, so their file work blocks the thread that runs them. FsSource itself answers
 * not_supported for what a source does not override.
 */
#include "ozm_types/fs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/fs_atomic.h"
#include "ozm_tolvek_types/forever.h"
#include "platform/text.h"
#include "platform/wipe.h"

namespace ozm_types {

using ozm_tolvek_async::Future;

// Gives the system's message and the number, such as "No such file or directory (os error 2)". The
// path is left out here and shows only in debug().
void FsError::display(std::string& out) const {
  out += code_.message();
  out += " (os error ";
  out += std::to_string(code_.value());
  out += ')';
}

void FsError::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.record("FsError").field("path", path_).field("code", code_.value()).finish();
}

namespace {

// Takes the errno value as an argument, so a caller can save it before another call changes it.
// The generic category lets the code compare equal to std::errc values.
FsError os_error(const std::string& path, int e) {
  return FsError(path, std::error_code(e, std::generic_category()));
}

// The rest of a read, from the open `fd`, which it closes, into `result`,
// which holds empty text: the caller builds it where it is returned, so
// the text is not moved on the way out. Files read here may hold secrets:
// read_rest leaves no other copy.
void read_open_file(int fd, const std::string& path, FsRead& result) {
  // Needs `result` to hold a value, since the text is read straight into it. On failure the error
  // replaces whatever part was read, and the descriptor is closed either way.
  if (const int e = platform::read_rest(fd, *result); e != 0)
    result = std::unexpected(os_error(path, e));
  ::close(fd);
}

// nullopt for a missing file.
std::optional<FsRead> read_file_if_present(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Saved at once, before building the result can change errno. It means something only when fd is
  // negative.
  const int e = errno;
  // Only ENOENT counts as missing. A file that exists but may not be opened (EACCES) comes back as
  // an error inside a filled optional.
  if (fd < 0 && e == ENOENT) return std::nullopt;
  std::optional<FsRead> result(std::in_place);
  if (fd < 0)
    *result = std::unexpected(os_error(path, e));
  else
    read_open_file(fd, path, *result);
  return result;
}

}  // namespace

// Here a missing file is an ordinary error, unlike in read_file_if_present().
FsRead read_file_now(const std::string& path) {
  FsRead result;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    result = std::unexpected(os_error(path, errno));
  else
    read_open_file(fd, path, result);
  return result;
}

namespace {

// The same code that a failed open() gives for ENOENT, so callers cannot tell a path missing from
// a map or namespace from one missing on disk.
FsError not_found(std::string path) {
  return FsError(std::move(path), std::make_error_code(std::errc::no_such_file_or_directory));
}

// An existing file is made 0600 before the new bytes go in, since the
// atomic write keeps the mode of what it replaces.
FsWrite write_secret_now(const std::string& shown, const std::string& real, std::string& contents) {
  // Starts as success. Errors carry `shown`, the path the caller asked for, while the disk is
  // touched only at `real`.
  FsWrite out;
  // ENOENT is let through: there is no old file to restrict, and the write below is given 0600 for
  // the new one. Any other failure stops here, before a byte is written.
  if (::chmod(real.c_str(), 0600) != 0 && errno != ENOENT)
    out = std::unexpected(FsError(shown, std::error_code(errno, std::generic_category())));
  else if (auto r = platform::write_file_atomic(real, contents, std::filesystem::perms(0600)); !r)
    out = std::unexpected(FsError(shown, r.error()));
  // Reached on success and on both failures, so the caller's string is used up whatever the
  // outcome.
  platform::wipe(contents);
  return out;
}

class RealFs final : public FsSource {
 public:
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("Fs(Real)"); }
  Future<FsRead> read_to_end(std::string path) const override { co_return read_file_now(path); }
  bool reads_now() const override { return true; }
  FsRead read_now(const std::string& path) const override { return read_file_now(path); }
  std::optional<FsRead> read_now_if_present(const std::string& path) const override {
    return read_file_if_present(path);
  }
  Future<FsWrite> write_secret_file(std::string path, std::string contents) const override {
    // The path serves as both the shown and the real one. The parameters were taken by value, so
    // the string wiped is the coroutine's own.
    co_return write_secret_now(path, path, contents);
  }
};

// Files in memory. The interface's methods are const, so the map is mutable and a write is seen by
// later reads through the same source.
class FakeFs final : public FsSource {
 public:
  explicit FakeFs(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  void debug(ozm_tolvek_types::DebugWriter& w) const override {
    // The contents may hold secrets: only the paths show.
    std::vector<std::string_view> paths;
    for (const auto& [p, _] : files_) paths.push_back(p);
    w.raw("Fs(Fake(").value(paths).raw("))");
  }
  Future<FsRead> read_to_end(std::string path) const override {
    // Held to the end of the body. With no co_await in between, the coroutine cannot suspend while
    // it owns the lock.
    std::lock_guard lock(mu_);
    const std::string* bytes = find(path);
    if (!bytes) co_return std::unexpected(not_found(std::move(path)));
    co_return *bytes;
  }
  bool reads_now() const override { return true; }
  FsRead read_now(const std::string& path) const override {
    std::lock_guard lock(mu_);
    const std::string* bytes = find(path);
    if (!bytes) return std::unexpected(not_found(path));
    // Copied while the lock is held: a write could change the text behind the pointer afterwards.
    return *bytes;
  }
  std::optional<FsRead> read_now_if_present(const std::string& path) const override {
    std::lock_guard lock(mu_);
    const std::string* bytes = find(path);
    if (!bytes) return std::nullopt;
    return *bytes;
  }
  Future<FsWrite> write_secret_file(std::string path, std::string contents) const override {
    std::lock_guard lock(mu_);
    // Replaces an existing file of that path, as a write to disk does.
    files_.insert_or_assign(std::move(path), std::move(contents));
    co_return FsWrite{};
  }

 private:
  // The caller must hold mu_, and may use the pointer only as long as it does.
  const std::string* find(const std::string& path) const {
    auto it = files_.find(path);
    return it == files_.end() ? nullptr : &it->second;
  }

  mutable std::mutex mu_;
  mutable std::map<std::string, std::string> files_;
};

// Paths under the prefix map into real_dir, and all others are reported as missing.
// read_now_if_present() is inherited and works through read_now().
class NamespacedFs final : public FsSource {
 public:
  NamespacedFs(std::string prefix, std::string real_dir)
      : prefix_(std::move(prefix)), real_dir_(std::move(real_dir)) {}
  void debug(ozm_tolvek_types::DebugWriter& w) const override {
    w.raw("Fs(");
    w.record("Namespaced").field("prefix", prefix_).field("real_dir", real_dir_).finish();
    w.raw(")");
  }
  Future<FsRead> read_to_end(std::string path) const override { co_return read(path); }
  bool reads_now() const override { return true; }
  FsRead read_now(const std::string& path) const override { return read(path); }
  Future<FsWrite> write_secret_file(std::string path, std::string contents) const override {
    std::string_view p(path);
    if (!covers(p)) {
      // This path never reaches write_secret_now(), which does the wiping otherwise.
      platform::wipe(contents);
      co_return std::unexpected(not_found(std::move(path)));
    }
    // The prefix is swapped and the rest kept: with prefix "/home/u" and directory "/tmp/t",
    // "/home/u/.a/b" becomes "/tmp/t/.a/b".
    std::string mapped = real_dir_ + std::string(p.substr(prefix_.size()));
    co_return write_secret_now(path, mapped, contents);
  }

 private:
  FsRead read(const std::string& path) const {
    std::string_view p(path);
    if (!covers(p)) return std::unexpected(not_found(path));
    std::string mapped = real_dir_ + std::string(p.substr(prefix_.size()));
    auto r = read_file_now(mapped);
    // Names the path that was asked for instead of the mapped one. The code is kept, because the
    // inherited read_now_if_present() needs it to recognise a missing file.
    if (!r) return std::unexpected(FsError(path, r.error().code()));
    return r;
  }
  // Only whole components of the prefix match: /home/u does not cover /home/uv.
  bool covers(std::string_view p) const {
    // For the prefix "/home/u" (7 characters), "/home/u/x" has '/' at index 7 and matches, and
    // "/home/uv" has 'v' there and does not. The size test comes first, so an equal path is not
    // indexed past its end.
    return p.starts_with(prefix_) &&
           (p.size() == prefix_.size() || p[prefix_.size()] == '/' || prefix_.ends_with('/'));
  }
  std::string prefix_;
  std::string real_dir_;
};

}  // namespace

FsRead FsSource::read_now(const std::string& path) const {
  return std::unexpected(FsError(path, std::make_error_code(std::errc::not_supported)));
}

// Built on read_now(), so a source that overrides only that gets this too. Errors other than a
// missing file are passed on.
std::optional<FsRead> FsSource::read_now_if_present(const std::string& path) const {
  FsRead read = read_now(path);
  if (!read && read.error().not_found()) return std::nullopt;
  return read;
}

Future<FsWrite> FsSource::write_secret_file(std::string path, std::string contents) const {
  // Nothing is stored, but the secret is still wiped, as in the sources that do write.
  platform::wipe(contents);
  co_return std::unexpected(
      FsError(std::move(path), std::make_error_code(std::errc::not_supported)));
}

namespace {

// Initialised before any code runs, so Fs::real() also works from the initialisers of other static
// objects.
constinit const ozm_tolvek_types::Forever<RealFs> kRealFs;

}  // namespace

Fs Fs::real() {
  // The disk holds no state: the handle owns nothing, so copies of it count
  // no references.
  return Fs(kRealFs.handle<FsSource>());
}

Fs Fs::fake(std::map<std::string, std::string> files) {
  // Each call makes its own store: writes to one fake do not show in another.
  return Fs(std::make_shared<const FakeFs>(std::move(files)));
}

Fs Fs::namespaced(std::string prefix, std::string real_dir) {
  return Fs(std::make_shared<const NamespacedFs>(std::move(prefix), std::move(real_dir)));
}

void Fs::debug(ozm_tolvek_types::DebugWriter& w) const {
  source_->debug(w);
}

}  // namespace ozm_types
