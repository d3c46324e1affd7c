// A small HTTP/1.1 server on 127.0.0.1 for tests: records every request and
// answers what the test's handler says (a response, silence, or a dropped
// connection). Everything stops with the object.
//
//   testsupport::LoopbackHttpServer server([](const auto& req) {
//     return testsupport::Reply::with(500);
//   });
//   client.send({.url = server.url("/x")});
//   server.wait_for_requests(1, 5s);  auto reqs = server.requests();
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ascii.h"

namespace testsupport {

// One thread accepts connections and hands each to a thread of its own, which parses requests off
// the socket, asks the handler for a Reply and carries it out, then loops for the next request on
// that connection. Connection threads share the request list and the count of abandoned hangs, and
// a condition variable wakes tests waiting on either. Socket waits poll in short slices so that
// the destructor's stop flag is noticed, after which the threads are joined.
struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const {
    for (auto& [n, v] : headers) {
      // Names match whatever their case; when a field was sent twice, the first one wins.
      if (platform::ascii_iequals(n, name)) return v;
    }
    return std::nullopt;
  }
};

struct Reply {
  enum class Action { Respond, Hang, Close };
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Action action = Action::Respond;
  // Waited out before any action, so a drop can be delayed as well as a response.
  std::chrono::milliseconds delay{0};

  static Reply with(int status, std::string body = "",
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
  }
  static Reply ok(std::string body = "") { return with(200, std::move(body)); }
  static Reply redirect(int status, std::string location) {
    return with(status, "", {{"Location", std::move(location)}});
  }
  // No answer until the client gives up or the server stops.
  static Reply hang() {
    Reply r;
    r.action = Action::Hang;
    return r;
  }
  // The connection is dropped without an answer.
  static Reply drop() {
    Reply r;
    r.action = Action::Close;
    return r;
  }
  // Callable on a temporary only, so it chains: Reply::with(500).after(d) moves the reply through
  // without a copy.
  Reply after(std::chrono::milliseconds d) && {
    delay = d;
    return std::move(*this);
  }
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  // The handler runs on the connection threads without the lock held, so with several connections
  // it can be called concurrently and must guard its own state.
  explicit LoopbackHttpServer(Handler handler =
                                  [](const RecordedRequest&) { return Reply::ok("ok"); })
      : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port stays 0, so the kernel picks a free one; getsockname below reads back which.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_fd_, 64) != 0)
      std::abort();
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, because the loop uses the listening socket at once.
    accept_thread_ = std::thread([this] { accept_loop(); });
  }

  ~LoopbackHttpServer() {
    stop_ = true;
    cv_.notify_all();
    // The accept thread goes first: once it has ended, no further connection thread can be added
    // to the list taken below.
    accept_thread_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      // Taken out under the lock but joined outside it, since a connection thread may still need
      // the lock to finish.
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    ::close(listen_fd_);
  }

  int port() const { return port_; }
  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string authority() const { return "127.0.0.1:" + std::to_string(port_); }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Connections the client closed while the server had not answered.
  int abandoned() const { return abandoned_; }

  bool wait_for_requests(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // True at once if the count is already reached. A request counts once its handler has
    // returned, which is before its answer is sent.
    return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
  }
  bool wait_for_abandoned(int n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return abandoned_ >= n; });
  }

 private:
  // Waits until `fd` is readable or the server stops; false on stop.
  bool readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      // Waking every 50 ms bounds how long a stop goes unnoticed. A timeout or a failed poll just
      // loops; a hang-up counts as readable, and the read that follows reports it.
      int r = ::poll(&p, 1, 50);
      if (r > 0) return true;
    }
    return false;
  }

  void accept_loop() {
    while (readable(listen_fd_)) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      threads_.emplace_back([this, fd] {
        serve(fd);
        ::close(fd);
      });
    }
  }

  void serve(int fd) {
    std::string buf;
    char chunk[16384];
    for (;;) {
      size_t head_end;
      // A head may arrive in pieces, or already be in the buffer behind the previous request, so
      // the buffer is searched before anything is read.
      while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
        if (!readable(fd)) return;
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) return;
        buf.append(chunk, static_cast<size_t>(n));
      }
      RecordedRequest req;
      std::string head = buf.substr(0, head_end);
      // What stays in the buffer is the start of the body or of the next request.
      buf.erase(0, head_end + 4);
      size_t line_end = head.find("\r\n");
      std::string first = head.substr(0, line_end);
      size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
      req.method = first.substr(0, sp1);
      // For "GET /x HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4:
      // "/x".
      req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
      size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
      while (pos < head.size()) {
        size_t e = head.find("\r\n", pos);
        if (e == std::string::npos) e = head.size();
        std::string line = head.substr(pos, e - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
          std::string value = line.substr(colon + 1);
          // Strips leading spaces; a value of spaces alone finds no other character and becomes
          // empty.
          value.erase(0, value.find_first_not_of(' '));
          req.headers.emplace_back(line.substr(0, colon), value);
        }
        pos = e + 2;
      }
      // Without a Content-Length the body is taken as empty; no other framing is read.
      size_t length = 0;
      if (auto cl = req.header("Content-Length")) length = std::stoul(*cl);
      while (buf.size() < length) {
        if (!readable(fd)) return;
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) return;
        buf.append(chunk, static_cast<size_t>(n));
      }
      req.body = buf.substr(0, length);
      buf.erase(0, length);

      Reply reply = handler_(req);
      {
        std::lock_guard lock(mutex_);
        // Recorded after the handler returns, so a handler that looks at requests() does not find
        // its own request there yet.
        requests_.push_back(req);
      }
      cv_.notify_all();
      if (reply.delay.count() > 0) {
        std::unique_lock lock(mutex_);
        // The wait gives up the lock, so other connections go on recording meanwhile; a stop cuts
        // the delay short.
        cv_.wait_for(lock, reply.delay, [&] { return stop_.load(); });
      }
      if (reply.action == Reply::Action::Close) return;
      if (reply.action == Reply::Action::Hang) {
        // Silent until the client gives up or the server stops.
        while (readable(fd)) {
          ssize_t n = ::read(fd, chunk, sizeof chunk);
          // End of stream or a read error means the client gave up. Bytes it sends while waiting
          // are discarded, and a hang ended by the server's stop is not counted.
          if (n <= 0) {
            std::lock_guard lock(mutex_);
            ++abandoned_;
            cv_.notify_all();
            return;
          }
        }
        return;
      }
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\n";
      for (auto& [n, v] : reply.headers) out += n + ": " + v + "\r\n";
      // An answer to HEAD states the length its body would have but leaves the body out:
      // Reply::ok("ok") gives Content-Length: 2 and nothing after the head.
      if (req.method != "HEAD" || reply.body.size() > 0)
        out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
      out += "\r\n";
      if (req.method != "HEAD") out += reply.body;
      size_t off = 0;
      while (off < out.size()) {
        // A send may take only part of the answer, hence the offset. MSG_NOSIGNAL turns a closed
        // connection into an error return instead of a SIGPIPE that would end the test process.
        ssize_t n = ::send(fd, out.data() + off, out.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<size_t>(n);
      }
    }
  }

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  // Mutable so that the const requests() can lock it while copying the list.
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<RecordedRequest> requests_;
  int abandoned_ = 0;
  std::thread accept_thread_;
  std::vector<std::thread> threads_;
};

}  // namespace testsupport
