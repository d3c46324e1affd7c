#include "part_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include <fmt/format.h>

namespace net {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// What the process's open part files hold of one file system. Writes land
// outside the lock, between their claim and their count: a look at free
// space while one is under way may see it landed while it is still
// claimed, which counts it twice until the next look, never not at all.
struct SpaceAccount {
  unsigned files = 0;
  // Free space could be read; where not, the system's own "no space" ends a write.
  bool known = false;
  std::uint64_t block = 1;  // what a file takes is counted in these
  std::uint64_t reserve = 0;
  std::uint64_t seen = 0;        // free at the last look
  std::uint64_t written = 0;     // by part files since then
  std::uint64_t pending = 0;     // claimed by open part files and not yet written
  std::uint64_t look_after = 0;  // `written` at which free space is read again
  bool look_again = false;       // a part file went, and its blocks with it

  std::uint64_t blocks(std::uint64_t bytes) const {
    if (bytes > std::numeric_limits<std::uint64_t>::max() - block) return bytes;  // fits nowhere
    return (bytes + block - 1) / block * block;
  }
  std::uint64_t free() const { return seen - std::min(seen, written); }
  std::uint64_t room() const { return free() - std::min(free(), pending); }
  bool stale() const { return look_again || written >= look_after; }

  // Free space is read at every head, and again after 16 MiB written or
  // half of what was left above the reserve, whichever comes first: other
  // writers of the file system are noticed before the reserve is reached.
  void look(int fd) {
    struct statvfs fs {};
    known = ::fstatvfs(fd, &fs) == 0 && fs.f_frsize != 0;
    if (!known) return;
    block = fs.f_frsize;
    reserve = free_space_reserve(static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize);
    seen = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    written = 0;
    look_again = false;
    look_after = std::min<std::uint64_t>(16 * kMiB, (room() - std::min(room(), reserve)) / 2);
  }
};

std::mutex& accounts_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::map<dev_t, SpaceAccount>& accounts() {
  static auto* by_device = new std::map<dev_t, SpaceAccount>;
  return *by_device;
}

}  // namespace

std::uint64_t free_space_reserve(std::uint64_t file_system_bytes) {
  return std::min<std::uint64_t>(1024 * kMiB, file_system_bytes / 20 / kMiB * kMiB);
}

std::string size_text(std::uint64_t n) {
  constexpr std::uint64_t kKiB = 1024, kGiB = 1024 * kMiB;
  if (n >= kGiB && n % kGiB == 0) return fmt::format("{} GiB", n / kGiB);
  if (n >= kMiB && n % kMiB == 0) return fmt::format("{} MiB", n / kMiB);
  if (n >= kKiB && n % kKiB == 0) return fmt::format("{} KiB", n / kKiB);
  return fmt::format("{} bytes", n);
}

PartFile::PartFile(std::filesystem::path final_path)
    : final_(std::move(final_path)), part_(final_.string() + ".part") {}

PartFile::~PartFile() {
  if (fd_ >= 0) ::close(fd_);
  const bool removed = opened_ && !done_;
  if (removed) ::unlink(part_.c_str());
  leave_account(removed);
}

std::expected<void, HttpError> PartFile::open(std::optional<std::uint64_t> length) {
  fd_ = ::open(part_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) return std::unexpected(HttpError{HttpError::Kind::File, std::strerror(errno)});
  opened_ = true;
  struct stat st {};
  if (::fstat(fd_, &st) != 0)
    return std::unexpected(HttpError{HttpError::Kind::File, std::strerror(errno)});
  std::lock_guard lock(accounts_mutex());
  SpaceAccount& account = accounts()[st.st_dev];
  ++account.files;
  device_ = st.st_dev;
  account.look(fd_);
  if (!length || !account.known) return {};
  const std::uint64_t need = account.blocks(*length);
  if (need > account.room()) {
    std::string text =
        fmt::format("the answer of {} does not fit in the {} free on the file system of {}",
                    size_text(*length), size_text(account.free()), final_.parent_path().string());
    if (account.pending > 0)
      text += fmt::format(", of which other downloads still need {}", size_text(account.pending));
    return std::unexpected(HttpError{HttpError::Kind::TooLarge, std::move(text)});
  }
  account.pending += need;
  claimed_ = need;
  return {};
}

std::expected<void, HttpError> PartFile::write(std::span<const std::string_view> parts,
                                               std::size_t size) {
  if (auto claimed = claim(size); !claimed) return claimed;
  const std::uint64_t before = written_;
  std::expected<void, HttpError> w;
  for (; !parts.empty() && w; parts = parts.subspan(std::min(parts.size(), kMaxParts)))
    w = write_some(parts.first(std::min(parts.size(), kMaxParts)));
  count_written(before);
  return w;
}

// What the next `size` bytes take beyond the file's claim: nothing for a
// known length, each write's new blocks for a body without one. They must
// leave the reserve free, judged by a fresh look before a refusal.
std::expected<void, HttpError> PartFile::claim(std::uint64_t size) {
  if (!device_) return {};
  std::lock_guard lock(accounts_mutex());
  SpaceAccount& account = accounts().at(*device_);
  if (!account.known) return {};
  const std::uint64_t need = account.blocks(written_ + size);
  if (need <= claimed_) return {};
  const std::uint64_t more = need - claimed_;
  auto fits = [&] {
    return account.room() >= account.reserve && more <= account.room() - account.reserve;
  };
  if (account.stale() || !fits()) {
    account.look(fd_);
    if (account.known && !fits())
      return std::unexpected(
          HttpError{HttpError::Kind::TooLarge,
                    fmt::format("the answer would leave less than {} free on the file system of {}",
                                size_text(account.reserve), final_.parent_path().string())});
  }
  account.pending += more;
  claimed_ = need;
  return {};
}

// The blocks written since `before` go from the claims to the written.
void PartFile::count_written(std::uint64_t before) {
  if (!device_) return;
  std::lock_guard lock(accounts_mutex());
  SpaceAccount& account = accounts().at(*device_);
  const std::uint64_t landed = account.blocks(written_) - account.blocks(before);
  account.pending -= std::min(account.pending, landed);
  account.written += landed;
}

// Gives back what was claimed and not written; a removed file's blocks
// are free again, which the next claim reads.
void PartFile::leave_account(bool removed) {
  if (!device_) return;
  std::lock_guard lock(accounts_mutex());
  auto it = accounts().find(*device_);
  SpaceAccount& account = it->second;
  const std::uint64_t unwritten = claimed_ - std::min(claimed_, account.blocks(written_));
  account.pending -= std::min(account.pending, unwritten);
  if (removed) account.look_again = true;
  if (--account.files == 0) accounts().erase(it);
  device_.reset();
}

std::expected<void, std::string> PartFile::finish() {
  int rc = ::fsync(fd_);
  int e = errno;
  if (::close(fd_) != 0 && rc == 0) {
    rc = -1;
    e = errno;
  }
  fd_ = -1;
  if (rc != 0) return std::unexpected(std::string(std::strerror(e)));
  if (::rename(part_.c_str(), final_.c_str()) != 0)
    return std::unexpected(std::string(std::strerror(errno)));
  done_ = true;
  leave_account(false);
  return {};
}

// One call, and more where the system takes less.
std::expected<void, HttpError> PartFile::write_some(std::span<const std::string_view> parts) {
  std::array<iovec, kMaxParts> iov;
  const std::size_t count = parts.size();
  for (std::size_t i = 0; i < count; ++i)
    iov[i] = {const_cast<char*>(parts[i].data()), parts[i].size()};
  for (std::size_t at = 0; at < count;) {
    ssize_t w = ::writev(fd_, iov.data() + at, static_cast<int>(count - at));
    if (w < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(HttpError{HttpError::Kind::File, std::strerror(errno)});
    }
    written_ += static_cast<std::uint64_t>(w);
    auto left = static_cast<std::size_t>(w);
    while (at < count && left >= iov[at].iov_len) left -= iov[at++].iov_len;
    if (left > 0) {
      iov[at].iov_base = static_cast<char*>(iov[at].iov_base) + left;
      iov[at].iov_len -= left;
    }
  }
  return {};
}

}  // namespace net
