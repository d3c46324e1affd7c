#include "platform/local_ipc.h"

#include <sys/socket.h>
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
#include <utility>

#include "platform/libcrypto.h"

namespace platform::local_ipc {
namespace {

// sun_path minus the NUL that marks an abstract name.
constexpr std::size_t kMaxName = sizeof(sockaddr_un{}.sun_path) - 1;

std::error_code last_error() {
  return {errno, std::generic_category()};
}

socklen_t address_of(std::string_view channel, uid_t uid, sockaddr_un& addr) {
  std::string name = socket_name(channel, uid);
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

std::expected<Peer, std::error_code> peer_of(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return std::unexpected(last_error());
  return Peer{cred.pid, cred.uid};
}

}  // namespace

uid_t current_uid() {
  return ::geteuid();
}

namespace {
std::atomic<long long> test_peer_uid{-1};
}

uid_t expected_peer_uid() {
  long long v = test_peer_uid.load();
  return v < 0 ? current_uid() : static_cast<uid_t>(v);
}

void set_expected_peer_uid_for_tests(std::optional<uid_t> uid) {
  test_peer_uid = uid ? static_cast<long long>(*uid) : -1;
}

std::string socket_name(std::string_view channel, uid_t uid) {
  std::string plain = "u" + std::to_string(uid) + "/" + std::string(channel);
  if (plain.size() <= kMaxName) return plain;
  // A different first letter keeps hashed names apart from plain ones.
  auto hash = sha256_hex(channel);
  // Without the hash two long names could meet on one socket.
  if (!hash) {
    std::fprintf(stderr, "%s\n", hash.error().c_str());
    std::abort();
  }
  return "h" + std::to_string(uid) + "/" + *hash;
}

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

void Connection::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::expected<void, std::error_code> Connection::write_all(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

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
    std::size_t use = lf ? static_cast<std::size_t>(lf - buffer) + 1 : static_cast<std::size_t>(n);
    ssize_t got;
    do {
      got = ::recv(fd_, buffer, use, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return std::unexpected(last_error());
    line.append(buffer, static_cast<std::size_t>(got));
    taken += static_cast<std::size_t>(got);
    if (lf && static_cast<std::size_t>(got) == use) return {};
  }
  return std::unexpected(std::make_error_code(std::errc::message_size));
}

void Connection::set_read_timeout_ms(int ms) {
  if (fd_ < 0) return;
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  (void)::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

std::expected<Listener, std::error_code> Listener::bind(std::string_view channel,
                                                        uid_t expected_uid) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(last_error());
  sockaddr_un addr;
  socklen_t len = address_of(channel, current_uid(), addr);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0 || ::listen(fd, 16) != 0) {
    auto e = last_error();
    ::close(fd);
    return std::unexpected(e);
  }
  return Listener(fd, expected_uid);
}

Listener::Listener(Listener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), expected_uid_(other.expected_uid_) {}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    expected_uid_ = other.expected_uid_;
  }
  return *this;
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<Connection, std::error_code> Listener::accept(Peer* refused) {
  if (fd_ < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  int fd;
  do {
    fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  auto peer = peer_of(fd);
  if (!peer) {
    ::close(fd);
    return std::unexpected(peer.error());
  }
  if (peer->uid != expected_uid_) {
    ::close(fd);
    if (refused) *refused = *peer;
    return std::unexpected(foreign_peer_error());
  }
  return Connection(fd, *peer);
}

std::expected<Connection, std::error_code> connect(std::string_view channel, uid_t expected_uid,
                                                   Peer* refused) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(last_error());
  sockaddr_un addr;
  socklen_t len = address_of(channel, current_uid(), addr);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    auto e = last_error();
    ::close(fd);
    return std::unexpected(e);
  }
  // The listener's credentials, as recorded when it called listen().
  auto peer = peer_of(fd);
  if (!peer) {
    ::close(fd);
    return std::unexpected(peer.error());
  }
  if (peer->uid != expected_uid) {
    ::close(fd);
    if (refused) *refused = *peer;
    return std::unexpected(foreign_peer_error());
  }
  return Connection(fd, *peer);
}

}  // namespace platform::local_ipc
