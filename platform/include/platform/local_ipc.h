// A local message channel between processes of one user: a stream socket
// named after a channel text such as "@qvlt.profilealpha", in a folder only
// this user can enter.
//
//   auto listener = platform::local_ipc::Listener::bind("@qvlt.profilealpha");
//   if (!listener) return listener.error().message();      // EADDRINUSE: someone serves it
//   auto in = listener->next_line(64 * 1024, 5s);           // blocks; peers of other users are refused
//   if (in) handle(in->line);                               // up to and including the first LF
//
//   auto client = platform::local_ipc::connect("@qvlt.profilealpha");
//   if (client) client->write_all("\"Logout\"\n");
//
// The folder is $XDG_RUNTIME_DIR/morvane-cloud-monitor when the runtime
// folder is this user's alone, else the fallback folder the application
// names (a 0700 folder under its data folder). A socket file lives there
// under the channel text, or a hash of the text when it would not fit in a
// socket address. A socket file left by an instance that died is replaced;
// one that answers is in use. Both ends still check the other's credentials
// (SO_PEERCRED): a listener serves only peers of `expected_uid`, and a
// client talks only to a listener of `expected_uid`, by default this
// process's user. Tests pass another uid, or set another default, to see the
// refusal.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform::local_ipc {

// The user id of this process (the effective one).
uid_t current_uid();
// The peer user both ends expect unless told otherwise: current_uid(), or
// what a test set (nullopt puts it back).
uid_t expected_peer_uid();
void set_expected_peer_uid_for_tests(std::optional<uid_t> uid);

// Where the channels live when $XDG_RUNTIME_DIR cannot serve; made 0700.
void set_fallback_folder(std::filesystem::path folder);
// The folder of the sockets, made when missing; refused (errc::permission_denied)
// when it is not a folder of this user that nobody else may enter.
std::expected<std::filesystem::path, std::error_code> channel_folder();

// The socket's file name in the folder: the channel text, or "h-" and the
// first half of the text's SHA-256 in hex when the text would not fit or is
// not one plain file name.
std::string socket_name(std::string_view channel, std::size_t folder_length);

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
  int fd() const { return fd_; }

  // Fails with errc::timed_out when the peer takes no bytes for the
  // connection's write time-out.
  std::expected<void, std::error_code> write_all(std::string_view bytes);
  // Appends to `line` the bytes up to and including the first line feed, or
  // up to the end of the stream; stops with errc::message_size after
  // `max_bytes`. What was read before an error stays in `line`.
  std::expected<void, std::error_code> read_line(std::string& line, std::size_t max_bytes);
  // A read that waits longer than this fails with errc::timed_out (0: no limit).
  void set_read_timeout_ms(int ms);
  void set_write_timeout_ms(int ms);
  void close();

 private:
  int fd_ = -1;
  Peer peer_;
};

// A line as the listener read it, with the connection it came on. `error`
// is set when the line ended early: errc::timed_out when the whole message
// took longer than its deadline, errc::message_size past the limit.
struct Incoming {
  Connection connection;
  std::string line;
  std::error_code error;
};

class Listener {
 public:
  // Fails with errc::address_in_use when another listener answers there.
  static std::expected<Listener, std::error_code> bind(std::string_view channel,
                                                       uid_t expected_uid = expected_peer_uid());

  Listener() = default;
  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  // Reads up to `max_connections` connections side by side, each within
  // `deadline` of its accept, and returns the first whose line is complete.
  // A peer of another user is disconnected and reported as
  // `foreign_peer_error()`, with its credentials in `refused` when given;
  // the listener stays usable after any error.
  std::expected<Incoming, std::error_code> next_line(std::size_t max_bytes,
                                                     std::chrono::milliseconds deadline,
                                                     Peer* refused = nullptr,
                                                     std::size_t max_connections = 8);

 private:
  struct Pending {
    Connection connection;
    std::string line;
    std::chrono::steady_clock::time_point deadline;
  };
  Listener(int fd, uid_t expected_uid, std::filesystem::path path, ino_t ino)
      : fd_(fd), expected_uid_(expected_uid), path_(std::move(path)), ino_(ino) {}
  void release();
  int fd_ = -1;
  uid_t expected_uid_ = 0;
  std::filesystem::path path_;
  ino_t ino_ = 0;
  std::vector<Pending> pending_;
};

// Connects to the channel's listener within `timeout`, which also bounds
// each later write. Fails with errc::connection_refused or
// no_such_file_or_directory when nobody listens, errc::timed_out when the
// listener does not take the connection in time, and with
// `foreign_peer_error()` when the listener belongs to another user (nothing
// is sent to it), with its credentials in `refused` when given.
std::expected<Connection, std::error_code> connect(
    std::string_view channel, uid_t expected_uid = expected_peer_uid(), Peer* refused = nullptr,
    std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace platform::local_ipc
