/*
 * Passes lines of text between processes of one user over Unix stream sockets, with one socket
 * file per channel in a private folder. Both ends work out the path from the channel name, so they
 * must see the same runtime directory or have been given the same fallback folder before they bind
 * or connect. The listener gathers lines from several clients at once and hands each finished
 * connection to its caller, while the connecting side gets a connection with blocking reads and
 * writes. Both ends compare the peer's uid, as reported by the kernel, with the expected one.
 */
#include "platform/local_ipc.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/libcrypto.h"

namespace platform::local_ipc {
namespace fs = std::filesystem;

namespace {

// sun_path holds 108 bytes on Linux, which leaves 107 for the path itself.
constexpr std::size_t kMaxPath = sizeof(sockaddr_un{}.sun_path) - 1;  // and the NUL
constexpr std::string_view kRuntimeSubfolder = "morvane-cloud-monitor";

std::error_code last_error() {
  return {errno, std::generic_category()};
}

// Guards fallback_folder(). The path is allocated once and not destroyed, so threads still running
// at exit can read it.
std::mutex folder_mutex;
fs::path& fallback_folder() {
  static auto& folder = *new fs::path;
  return folder;
}

// A folder of this user that nobody else may enter: made when missing, its
// mode narrowed when it is ours; anything else is refused.
std::expected<fs::path, std::error_code> private_folder(const fs::path& folder) {
  // EEXIST is not yet a success: the checks below decide whether what is already there can be
  // used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(last_error());
  struct stat st {};
  // lstat does not follow links, so a symbolic link in this place fails the directory test even
  // when it points to a good folder.
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(last_error());
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return std::unexpected(std::make_error_code(std::errc::permission_denied));
  // A mode of 0755 masked with 077 leaves 055, so the folder is narrowed to 0700; 0700 leaves 0
  // and is not touched. Ownership was checked above, before any change.
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
    return std::unexpected(last_error());
  return folder;
}

// Unlike private_folder, this changes nothing: a runtime directory that is open to others is
// passed over, not narrowed.
bool usable_runtime_dir(const char* dir) {
  if (dir == nullptr || dir[0] != '/') return false;
  struct stat st {};
  return ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

std::expected<fs::path, std::error_code> socket_path(std::string_view channel) {
  auto folder = channel_folder();
  if (!folder) return std::unexpected(folder.error());
  fs::path path = *folder / socket_name(channel, folder->native().size());
  // Even a hashed name, 34 characters long, may not fit. A folder of 72 characters gives 72 + 1 +
  // 34 = 107 and passes; one of 73 is refused.
  if (path.native().size() > kMaxPath)
    return std::unexpected(std::make_error_code(std::errc::filename_too_long));
  return path;
}

// The path must not exceed kMaxPath, which socket_path has checked. The memset supplies the
// terminating NUL and the + 1 counts it in the length.
socklen_t address_of(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.native().size() + 1);
}

std::expected<Peer, std::error_code> peer_of(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return std::unexpected(last_error());
  return Peer{cred.pid, cred.uid};
}

// 2500 ms becomes 2 s and 500000 us. A value of 0 means no timeout to the socket layer.
void set_timeout(int fd, int option, int ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  (void)::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Whether a listener answers at `path` (a socket file of a dead one does not).
bool answers(const fs::path& path) {
  // Non-blocking, so a listener with a full queue fails the connect at once and does not hold up
  // the caller; that error counts as an answer below.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return true;  // cannot tell: keep what is there
  sockaddr_un addr;
  socklen_t len = address_of(path, addr);
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len);
  // Saved at once, because close may overwrite errno.
  int err = errno;
  ::close(fd);
  // Just a refused connection or a vanished file proves that nobody listens. Any other error
  // counts as a live listener, so that bind does not remove its socket.
  return rc == 0 || (err != ECONNREFUSED && err != ENOENT);
}

}  // namespace

uid_t current_uid() {
  return ::geteuid();
}

namespace {
// -1 means no override. The wider signed type can hold it beside every uid_t value.
std::atomic<long long> test_peer_uid{-1};
}

uid_t expected_peer_uid() {
  long long v = test_peer_uid.load();
  return v < 0 ? current_uid() : static_cast<uid_t>(v);
}

void set_expected_peer_uid_for_tests(std::optional<uid_t> uid) {
  test_peer_uid = uid ? static_cast<long long>(*uid) : -1;
}

void set_fallback_folder(fs::path folder) {
  std::lock_guard lock(folder_mutex);
  fallback_folder() = std::move(folder);
}

// The fallback is used when the runtime directory is unusable. If that directory is fine but the
// subfolder in it is refused, the error goes to the caller and the fallback is not tried.
std::expected<fs::path, std::error_code> channel_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (usable_runtime_dir(runtime)) return private_folder(fs::path(runtime) / kRuntimeSubfolder);
  fs::path fallback;
  {
    std::lock_guard lock(folder_mutex);
    // Copied out so that the file system calls below run without the lock.
    fallback = fallback_folder();
  }
  if (fallback.empty()) return std::unexpected(std::make_error_code(std::errc::permission_denied));
  std::error_code ec;
  // The error is left unread on purpose of the next step: if the parent is still missing, mkdir in
  // private_folder fails and reports it.
  fs::create_directories(fallback.parent_path(), ec);
  return private_folder(fallback);
}

std::string socket_name(std::string_view channel, std::size_t folder_length) {
  // A channel name is used as it stands when it is a valid file name and fits: in a folder of 30
  // characters it may have up to 76, as 30 + 1 + 76 = 107. Names starting with "h-" are hashed
  // too, so a plain name cannot coincide with a hashed one.
  bool plain = !channel.empty() && channel != "." && channel != ".." &&
               channel.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos &&
               !channel.starts_with("h-") && folder_length + 1 + channel.size() <= kMaxPath;
  if (plain) return std::string(channel);
  auto hash = sha256_hex(channel);
  // Without the hash two long names could meet on one socket.
  if (!hash) {
    std::fprintf(stderr, "%s\n", hash.error().c_str());
    std::abort();
  }
  // Half the digest keeps the name short enough for a deep folder, and
  // still no two channels meet.
  return "h-" + hash->substr(0, 32);
}

// The source is left with -1, so its destructor closes nothing.
Connection::Connection(Connection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), peer_(other.peer_) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    peer_ = other.peer_;
  }
  return *this;
}

Connection::~Connection() {
  close();
}

// Can be called repeatedly: the descriptor is replaced by -1 as it is closed, so a number the
// system has reused is not closed by mistake.
void Connection::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::expected<void, std::error_code> Connection::write_all(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  while (!bytes.empty()) {
    // send may take just part of the data, and the loop goes on with the rest. MSG_NOSIGNAL turns
    // a closed peer into an EPIPE error; otherwise SIGPIPE would by default end the process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        return std::unexpected(std::make_error_code(std::errc::timed_out));
      return std::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Appends to line without clearing it and keeps the line feed. End of stream is also a success, so
// a caller tells a cut-off line by the missing line feed. Reaching max_bytes without one gives
// message_size.
std::expected<void, std::error_code> Connection::read_line(std::string& line,
                                                           std::size_t max_bytes) {
  if (fd_ < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  char buffer[8192];
  std::size_t taken = 0;
  while (taken < max_bytes) {
    // Peek first so bytes after the line feed stay in the socket.
    std::size_t want = std::min(sizeof buffer, max_bytes - taken);
    ssize_t n = ::recv(fd_, buffer, want, MSG_PEEK);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        return std::unexpected(std::make_error_code(std::errc::timed_out));
      return std::unexpected(last_error());
    }
    if (n == 0) return {};
    const char* lf =
        static_cast<const char*>(std::memchr(buffer, '\n', static_cast<std::size_t>(n)));
    // With "ab\ncd" waiting, the line feed is at index 2, so 3 bytes are consumed and "cd" stays
    // for the next call.
    std::size_t use = lf ? static_cast<std::size_t>(lf - buffer) + 1 : static_cast<std::size_t>(n);
    ssize_t got;
    do {
      got = ::recv(fd_, buffer, use, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return std::unexpected(last_error());
    line.append(buffer, static_cast<std::size_t>(got));
    taken += static_cast<std::size_t>(got);
    // The line is complete only if the consuming recv returned everything up to the line feed;
    // after a shorter read the loop peeks again.
    if (lf && static_cast<std::size_t>(got) == use) return {};
  }
  return std::unexpected(std::make_error_code(std::errc::message_size));
}

void Connection::set_read_timeout_ms(int ms) {
  if (fd_ >= 0) set_timeout(fd_, SO_RCVTIMEO, ms);
}

void Connection::set_write_timeout_ms(int ms) {
  if (fd_ >= 0) set_timeout(fd_, SO_SNDTIMEO, ms);
}

std::expected<Listener, std::error_code> Listener::bind(std::string_view channel,
                                                        uid_t expected_uid) {
  auto path = socket_path(channel);
  if (!path) return std::unexpected(path.error());
  // Two starts that both find a dead instance's socket must not both replace it.
  fs::path lock_path = *path;
  // The lock file is left in place. If it were deleted, one start could hold the old file while
  // another locks a new one.
  lock_path += ".lock";
  int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) return std::unexpected(last_error());
  ::flock(lock, LOCK_EX);
  // Every return after this point goes through done, since closing the descriptor is what releases
  // the lock.
  auto done = [&](std::expected<Listener, std::error_code> r) {
    ::close(lock);
    return r;
  };

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return done(std::unexpected(last_error()));
  sockaddr_un addr;
  socklen_t len = address_of(*path, addr);
  int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len);
  // A socket file outlives its process, so EADDRINUSE alone does not show that an instance is
  // running. The file is removed only when nobody answers and it really is a socket, and then bind
  // is tried once more.
  if (rc != 0 && errno == EADDRINUSE && !answers(*path)) {
    struct stat st {};
    if (::lstat(path->c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path->c_str());
    rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len);
  }
  if (rc != 0 || ::listen(fd, 16) != 0) {
    auto e = last_error();
    ::close(fd);
    return done(std::unexpected(e));
  }
  // The inode number is remembered so that release() can tell this socket file from a later one at
  // the same path.
  struct stat st {};
  ::lstat(path->c_str(), &st);
  return done(Listener(fd, expected_uid, *path, st.st_ino));
}

Listener::Listener(Listener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      expected_uid_(other.expected_uid_),
      path_(std::move(other.path_)),
      ino_(other.ino_),
      pending_(std::move(other.pending_)) {
  // A moved-from path has an unspecified value, so it is emptied explicitly.
  other.path_.clear();
}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    expected_uid_ = other.expected_uid_;
    path_ = std::move(other.path_);
    other.path_.clear();
    ino_ = other.ino_;
    pending_ = std::move(other.pending_);
  }
  return *this;
}

Listener::~Listener() {
  release();
}

void Listener::release() {
  // Dropping the pending entries closes clients whose lines are not complete yet.
  pending_.clear();
  if (fd_ < 0) return;
  // Only our own socket file: a later listener may have replaced it.
  struct stat st {};
  if (!path_.empty() && ::lstat(path_.c_str(), &st) == 0 && st.st_ino == ino_)
    ::unlink(path_.c_str());
  ::close(std::exchange(fd_, -1));
}

// Waits until one client is finished, by a line, end of stream, an error or its deadline, and
// returns that one. The others stay in pending_ with what they have sent so far, so the caller is
// expected to call again. The deadline applies per client, and with no client pending the wait is
// unlimited.
std::expected<Incoming, std::error_code> Listener::next_line(std::size_t max_bytes,
                                                             std::chrono::milliseconds deadline,
                                                             Peer* refused,
                                                             std::size_t max_connections) {
  using clock = std::chrono::steady_clock;
  if (fd_ < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  auto finish = [&](std::size_t i, std::error_code ec) {
    // Moved out before the erase. Indexes into pending_ and fds no longer match afterwards, so
    // each user of finish returns at once.
    Incoming in{std::move(pending_[i].connection), std::move(pending_[i].line), ec};
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
    return in;
  };
  while (true) {
    auto now = clock::now();
    // Checked before polling, so traffic from other clients cannot postpone an expiry. The partial
    // line is returned along with timed_out.
    for (std::size_t i = 0; i < pending_.size(); ++i)
      if (pending_[i].deadline <= now) return finish(i, std::make_error_code(std::errc::timed_out));

    std::vector<pollfd> fds;
    // At the limit the listening socket is not polled, and new clients wait in the kernel's queue.
    bool accepting = pending_.size() < max_connections;
    if (accepting) fds.push_back({fd_, POLLIN, 0});
    for (const auto& p : pending_) fds.push_back({p.connection.fd(), POLLIN, 0});
    int wait = -1;
    for (const auto& p : pending_) {
      // Rounded up: 0.4 ms left becomes 1 ms. Rounding down would give 0 and make the loop spin
      // until the deadline.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(p.deadline - now).count();
      wait = wait < 0 ? static_cast<int>(left) : std::min(wait, static_cast<int>(left));
    }
    int rc = ::poll(fds.data(), fds.size(), wait);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }

    // pending_[i] belongs to fds[first + i]. This holds through the loop because an entry is
    // removed only by finish, which returns, and added only after the loop.
    std::size_t first = accepting ? 1 : 0;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      if (fds[first + i].revents == 0) continue;
      Pending& p = pending_[i];
      char buffer[8192];
      // With a limit of 10 and 4 bytes held, at most 6 are read, so a line does not grow past
      // max_bytes.
      std::size_t want = std::min(sizeof buffer, max_bytes - p.line.size());
      ssize_t n = ::recv(p.connection.fd(), buffer, want, 0);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return finish(i, last_error());
      }
      // End of stream is not an error here; a line without a line feed shows that the client
      // stopped early.
      if (n == 0) return finish(i, {});
      std::string_view got(buffer, static_cast<std::size_t>(n));
      if (auto lf = got.find('\n'); lf != std::string_view::npos) {
        // One line per connection: bytes that arrived behind the line feed in the same read are
        // dropped.
        p.line.append(got.substr(0, lf + 1));
        return finish(i, {});
      }
      p.line.append(got);
      if (p.line.size() >= max_bytes)
        return finish(i, std::make_error_code(std::errc::message_size));
    }

    // Accepting comes after the reads because it adds to pending_. One client is taken per pass,
    // and poll reports any others again.
    if (accepting && (fds[0].revents & POLLIN)) {
      int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        // The client may have gone between poll and accept, which is no fault of the listener.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED)
          continue;
        return std::unexpected(last_error());
      }
      auto peer = peer_of(fd);
      if (!peer) {
        ::close(fd);
        return std::unexpected(peer.error());
      }
      // A foreign client ends this call with an error, but the pending ones are kept for the next
      // call.
      if (peer->uid != expected_uid_) {
        ::close(fd);
        if (refused) *refused = *peer;
        return std::unexpected(foreign_peer_error());
      }
      // The deadline covers the whole line from the moment of accepting, so sending a byte now and
      // then does not extend it.
      pending_.push_back({Connection(fd, *peer), std::string(), clock::now() + deadline});
    }
  }
}

std::expected<Connection, std::error_code> connect(std::string_view channel, uid_t expected_uid,
                                                   Peer* refused,
                                                   std::chrono::milliseconds timeout) {
  auto path = socket_path(channel);
  if (!path) return std::unexpected(path.error());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(last_error());
  // Bounds the connect (a listener whose queue is full) and every write.
  set_timeout(fd, SO_SNDTIMEO, static_cast<int>(timeout.count()));
  sockaddr_un addr;
  socklen_t len = address_of(*path, addr);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    auto e = last_error();
    ::close(fd);
    // An expired send timeout shows up as one of these two codes, and callers get the same
    // timed_out as from the other calls.
    if (e == std::errc::resource_unavailable_try_again || e == std::errc::operation_in_progress)
      return std::unexpected(std::make_error_code(std::errc::timed_out));
    return std::unexpected(e);
  }
  // The listener's credentials, as recorded when it called listen().
  auto peer = peer_of(fd);
  if (!peer) {
    ::close(fd);
    return std::unexpected(peer.error());
  }
  // Checked before the connection is handed out, so nothing is sent to another user's listener.
  // refused is filled in for this case only.
  if (peer->uid != expected_uid) {
    ::close(fd);
    if (refused) *refused = *peer;
    return std::unexpected(foreign_peer_error());
  }
  return Connection(fd, *peer);
}

}  // namespace platform::local_ipc
