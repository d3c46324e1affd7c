// A hand-written HTTP/1.1 peer on 127.0.0.1 that misbehaves in one chosen
// way, the same way every time, for the client's tests:
//
//   - DropSecond: the first request on each connection is answered (200,
//     kept alive, body "answer <connection number>"); the second is read
//     whole and the connection closed unanswered, as a server whose
//     keep-alive time ran out just as the request came would.
//   - DropAfterFirst: the first request of the first connection is
//     answered; every later one, on any connection, is read and dropped.
//   - EndlessSizeLine, EndlessExtension, EndlessTrailers: every request is
//     answered with a chunked head and then one part of the chunked framing
//     that never ends (a chunk-size line of zeros, a chunk extension, a
//     block of trailer fields), sent as fast as the client takes it, until
//     the client hangs up or the peer's own cap (128 MiB or 10 s) is hit.
//   - EndlessInterim: every request is answered with interim heads (100
//     Continue, 103 Early Hints) and never a final one, within the same cap.
//   - InterimThenFinal: "/interim/<k>" is answered with interim heads of k
//     KiB together, then a final 200 with the body "final"; "/fields/<k>"
//     with a final 200 alone whose fields come to about k KiB, in one send.
//   - EndlessConnectHead: a CONNECT is answered "200 Connection established"
//     and then header lines that never end, within the same cap.
//   - DrippingHead: "/hop/<n>" is answered with a redirect to "/hop/<n-1>"
//     (hop 0: 200, body "done"), any other path with a head that never
//     ends; each head goes out a byte every `drip` until the client hangs
//     up or 10 s have passed.
//
// With `reset`, a dropped connection ends with a reset instead of a close.
//
//   testsupport::Http1HostilePeer peer(testsupport::Http1HostilePeer::Behaviour::DropSecond);
//   send(peer.url("/x")); send(peer.url("/x"));
//   peer.connections();            // 2: the second request went out again
//   peer.requests();               // {"GET /x", "GET /x", "GET /x"}, each with its body
//   peer.client_hung_up();         // an endless answer ended by the client, not the cap
//
//   testsupport::ResidentGrowth growth;  // then: growth.bytes(), the peak rise
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/ascii.h"
#include "resident_growth.h"

namespace testsupport {

class Http1HostilePeer {
 public:
  enum class Behaviour {
    DropSecond,
    DropAfterFirst,
    EndlessSizeLine,
    EndlessExtension,
    EndlessTrailers,
    EndlessInterim,
    InterimThenFinal,
    EndlessConnectHead,
    DrippingHead
  };
  struct Seen {
    int connection = 0;  // from 1, in the order they were accepted
    std::string line;    // "GET /x"
    std::string body;
  };
  static constexpr std::uint64_t kEndlessCap = 128u << 20;
  static constexpr std::chrono::seconds kEndlessTime{10};

  explicit Http1HostilePeer(Behaviour behaviour, bool reset = false,
                            std::chrono::milliseconds drip = std::chrono::milliseconds(100))
      : behaviour_(behaviour), reset_(reset), drip_(drip) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_fd_, 16) != 0)
      std::abort();
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  ~Http1HostilePeer() {
    stop_ = true;
    accept_thread_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    ::close(listen_fd_);
  }
  Http1HostilePeer(const Http1HostilePeer&) = delete;
  Http1HostilePeer& operator=(const Http1HostilePeer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int connections() const { return connections_; }
  std::vector<Seen> requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Bytes of endless framing sent, and whether the client hung up on it
  // before the peer's cap ended it.
  std::uint64_t sent() const { return sent_; }
  bool client_hung_up() const { return hung_up_; }

 private:
  bool endless() const {
    return behaviour_ != Behaviour::DropSecond && behaviour_ != Behaviour::DropAfterFirst &&
           behaviour_ != Behaviour::DrippingHead && behaviour_ != Behaviour::InterimThenFinal;
  }

  // Waits for `events` on `fd` until the peer stops; false on stop.
  bool ready(int fd, short events) const {
    while (!stop_) {
      pollfd p{fd, events, 0};
      if (::poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }

  void accept_loop() {
    while (ready(listen_fd_, POLLIN)) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const int number = ++connections_;
      std::lock_guard lock(mutex_);
      threads_.emplace_back([this, fd, number] {
        serve(fd, number);
        ::close(fd);
      });
    }
  }

  // One request whole, head and body (by its length or chunked); false when
  // the client closed first.
  bool read_request(int fd, std::string& buf, Seen& req) const {
    char chunk[16384];
    auto more = [&] {
      if (!ready(fd, POLLIN)) return false;
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) return false;
      buf.append(chunk, static_cast<std::size_t>(n));
      return true;
    };
    std::size_t head_end;
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos)
      if (!more()) return false;
    const std::string head = platform::ascii_lowered(buf.substr(0, head_end));
    const std::string first = buf.substr(0, buf.find("\r\n"));
    req.line = first.substr(0, first.rfind(' '));
    buf.erase(0, head_end + 4);
    if (auto at = head.find("\r\ncontent-length:"); at != std::string::npos) {
      const std::size_t length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
      while (buf.size() < length)
        if (!more()) return false;
      req.body = buf.substr(0, length);
      buf.erase(0, length);
    } else if (head.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
      for (;;) {
        std::size_t eol;
        while ((eol = buf.find("\r\n")) == std::string::npos)
          if (!more()) return false;
        const std::size_t size = std::strtoul(buf.c_str(), nullptr, 16);
        while (buf.size() < eol + 2 + size + 2)
          if (!more()) return false;
        req.body += buf.substr(eol + 2, size);
        buf.erase(0, eol + 2 + size + 2);
        if (size == 0) break;
      }
    }
    return true;
  }

  bool send_all(int fd, std::string_view out) const {
    while (!out.empty()) {
      if (!ready(fd, POLLOUT)) return false;
      ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return false;
      out.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void drop(int fd) const {
    if (!reset_) return;
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }

  void serve(int fd, int number) {
    std::string buf;
    for (int on_connection = 0;; ++on_connection) {
      Seen req;
      req.connection = number;
      if (!read_request(fd, buf, req)) return;
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(req);
      }
      if (endless()) return send_endless(fd);
      if (behaviour_ == Behaviour::InterimThenFinal) {
        if (!send_all(fd, interim_then_final(req.line))) return;
        continue;
      }
      if (behaviour_ == Behaviour::DrippingHead) {
        if (!drip_head(fd, req.line)) return;
        continue;
      }
      const bool answered = behaviour_ == Behaviour::DropSecond ? on_connection == 0
                                                                : number == 1 && on_connection == 0;
      if (!answered) return drop(fd);
      const std::string body = "answer " + std::to_string(number);
      if (!send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\n\r\n" + body))
        return;
    }
  }

  void send_endless(int fd) {
    std::string prefix = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string unit;
    switch (behaviour_) {
      case Behaviour::EndlessSizeLine:
        unit = std::string(4096, '0');
        break;
      case Behaviour::EndlessExtension:
        prefix += "5;";
        unit = std::string(4096, 'e');
        break;
      case Behaviour::EndlessInterim:
        prefix.clear();
        while (unit.size() < 4096) unit += kInterim;
        break;
      case Behaviour::EndlessConnectHead:
        prefix = "HTTP/1.1 200 Connection established\r\n";
        for (int i = 0; i < 256; ++i) unit += "x-proxy: value\r\n";
        break;
      default:
        prefix += "0\r\n";
        for (int i = 0; i < 256; ++i) unit += "x-trailer: value\r\n";
        break;
    }
    if (!send_all(fd, prefix)) return;
    const auto until = std::chrono::steady_clock::now() + kEndlessTime;
    while (sent_ < kEndlessCap && std::chrono::steady_clock::now() < until) {
      if (!send_all(fd, unit)) {
        hung_up_ = !stop_;
        return;
      }
      sent_ += unit.size();
    }
  }

  static constexpr std::string_view kInterim =
      "HTTP/1.1 100 Continue\r\n\r\n"
      "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n";

  static std::string interim_then_final(const std::string& line) {
    if (const auto at = line.find(" /fields/"); at != std::string::npos) {
      const std::size_t want = std::strtoul(line.c_str() + at + 9, nullptr, 10) << 10;
      std::string out = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n";
      const std::string field = "X-Filler: " + std::string(4000, 'f') + "\r\n";
      while (out.size() + field.size() <= want) out += field;
      return out + "\r\nfinal";
    }
    const auto at = line.find(" /interim/");
    const std::size_t want =
        at == std::string::npos ? 0 : std::strtoul(line.c_str() + at + 10, nullptr, 10) << 10;
    std::string out;
    while (out.size() + kInterim.size() <= want) out += kInterim;
    return out + "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfinal";
  }

  // One answer's head a byte at a time; false when the client hung up or
  // the time ran out.
  bool drip_head(int fd, const std::string& line) {
    std::string head, body;
    bool ends = false;
    if (const auto at = line.find(" /hop/"); at != std::string::npos) {
      const int n = std::atoi(line.c_str() + at + 6);
      head = n > 0 ? "HTTP/1.1 302 Found\r\nLocation: /hop/" + std::to_string(n - 1) +
                         "\r\nContent-Length: 0\r\n\r\n"
                   : "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n";
      if (n == 0) body = "done";
      ends = true;
    } else {
      head = "HTTP/1.1 200 OK\r\nX-Drip: ";
    }
    const auto until = std::chrono::steady_clock::now() + kEndlessTime;
    for (std::size_t i = 0; std::chrono::steady_clock::now() < until; ++i) {
      if (ends && i == head.size()) return send_all(fd, body);
      const char c = i < head.size() ? head[i] : 'd';
      if (!send_all(fd, std::string_view(&c, 1))) {
        hung_up_ = !stop_;
        return false;
      }
      ++sent_;
      for (auto next = std::chrono::steady_clock::now() + drip_;
           !stop_ && std::chrono::steady_clock::now() < next;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // A client that hung up shows as a readable end of its stream.
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) {
        char b;
        if (::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
          hung_up_ = !stop_;
          return false;
        }
      }
    }
    return false;
  }

  const Behaviour behaviour_;
  const bool reset_;
  const std::chrono::milliseconds drip_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<bool> hung_up_{false};
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
  std::thread accept_thread_;
  std::vector<std::thread> threads_;
};

}  // namespace testsupport
