// A local message channel between processes of one user: a stream socket in
// Linux's abstract namespace, named after a channel text such as
// "@qvlt.profilealpha".
//
//   auto listener = platform::local_ipc::Listener::bind("@qvlt.profilealpha");
//   if (!listener) return listener.error().message();      // EADDRINUSE: someone serves it
//   auto conn = listener->accept();                         // blocks; peers of other users are refused
//   auto line = conn->read_line(8192);                      // up to and including the first LF
//
//   auto client = platform::local_ipc::connect("@qvlt.profilealpha");
//   if (client) client->write_all("\"Logout\"");
//
// The socket's name holds the user id, so two users' channels never meet,
// and a channel text too long for the 107 bytes an abstract name may hold is
// replaced by its SHA-256 (both ends derive the same name). Abstract names
// carry no file permissions, so both ends check the other's credentials
// (SO_PEERCRED): a listener serves only peers of `expected_uid`, and a
// client talks only to a listener of `expected_uid`, by default this
// process's user. Tests pass another uid, or set another default, to see the
// refusal.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform::local_ipc {

// The user id of this process (the effective one).
uid_t current_uid();
// The peer user both ends expect unless told otherwise: current_uid(), or
// what a test set (nullopt puts it back).
uid_t expected_peer_uid();
void set_expected_peer_uid_for_tests(std::optional<uid_t> uid);

// The bytes of the abstract socket name (without the leading NUL): "u<uid>/"
// and the channel text, or "h<uid>/" and the channel's SHA-256 in hex when
// that would not fit.
std::string socket_name(std::string_view channel, uid_t uid);

// The other end's credentials as the kernel recorded them.
struct Peer {
  pid_t pid = 0;
  uid_t uid = 0;
};

// The error of a peer whose user is not the expected one.
inline std::error_code foreign_peer_error() {
  return std::make_error_code(std::errc::permission_denied);
}

// One connected stream; closed when it goes.
class Connection {
 public:
  Connection() = default;
  Connection(int fd, Peer peer) : fd_(fd), peer_(peer) {}
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  const Peer& peer() const { return peer_; }
  bool is_open() const { return fd_ >= 0; }

  std::expected<void, std::error_code> write_all(std::string_view bytes);
  // Appends to `line` the bytes up to and including the first line feed, or
  // up to the end of the stream; stops with errc::message_size after
  // `max_bytes`. What was read before an error stays in `line`.
  std::expected<void, std::error_code> read_line(std::string& line, std::size_t max_bytes);
  // A read that waits longer than this fails with errc::timed_out (0: no limit).
  void set_read_timeout_ms(int ms);
  void close();

 private:
  int fd_ = -1;
  Peer peer_;
};

class Listener {
 public:
  // Fails with errc::address_in_use when any process holds the name.
  static std::expected<Listener, std::error_code> bind(std::string_view channel,
                                                       uid_t expected_uid = expected_peer_uid());

  Listener() = default;
  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  // Waits for the next connection. A peer of another user is disconnected
  // and reported as `foreign_peer_error()`, with its credentials in `refused`
  // when given; the listener stays usable after any error.
  std::expected<Connection, std::error_code> accept(Peer* refused = nullptr);

 private:
  Listener(int fd, uid_t expected_uid) : fd_(fd), expected_uid_(expected_uid) {}
  int fd_ = -1;
  uid_t expected_uid_ = 0;
};

// Connects to the channel's listener. Fails with errc::connection_refused
// (or no_such_file_or_directory) when nobody listens, and with
// `foreign_peer_error()` when the listener belongs to another user (nothing
// is sent to it), with its credentials in `refused` when given.
std::expected<Connection, std::error_code> connect(std::string_view channel,
                                                   uid_t expected_uid = expected_peer_uid(),
                                                   Peer* refused = nullptr);

}  // namespace platform::local_ipc
