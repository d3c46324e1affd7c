// The program's own HTTP client (telemetry, probes, monitor checks,
// downloads, package index, update check). Requests run on one libcurl
// engine thread; results come back on the caller's executor, so a task
// suspends instead of holding a worker.
//
//   platform::HttpClient client;
//   platform::HttpRequest req;
//   req.method = "POST";
//   req.url = endpoint;
//   req.body = json;
//   req.headers.emplace_back("Content-Type", "application/json");
//   req.timeout = std::chrono::seconds(10);
//   auto r = co_await client.send(std::move(req));           // inside a task
//   auto r2 = client.send_blocking(std::move(other));        // plain thread
//   if (!r) log(r.error().message()); else use(r->status, r->body);
//
//   req.save_to = download_dir / "out.zip";   // body streamed to that file
//
// Any status code is a response; only a failed exchange is an HttpError.
// Redirects are followed (up to `max_redirects`) by the client itself, so
// every hop passes the same checks; credentials headers are dropped when a
// redirect leaves the host. TLS trusts the system CA bundle, or the file
// that SSL_CERT_FILE names. HTTP/2 is used where the server offers it.
//
// libcurl is loaded with the first client (platform/curl_library.h); when it
// cannot be loaded every request fails with Kind::Transfer and a text that
// names the library and the loader's reason.
//
// Test hook (test builds only, platform/test_hooks.h): while
// MORVANE_TEST_HOST_MAP is set (even empty), only the hosts
// it maps ("host=127.0.0.1:port,host2=127.0.0.1:port2", any port of the URL)
// and loopback address literals are reached; every other host is refused
// before any name lookup, and no proxy is used.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/async_runtime.h"

namespace platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;
  // The whole exchange, redirects included; none: no limit.
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::chrono::milliseconds> connect_timeout;
  bool follow_redirects = true;
  unsigned max_redirects = 10;
  // Send the path exactly as written ("/a/../b" stays), e.g. when it was signed.
  bool path_as_is = false;
  // Stream a 2xx body into this file (written beside it and renamed when
  // complete); other answers keep their body in memory and leave no file.
  std::optional<std::filesystem::path> save_to;
  // Called on the engine thread while the body arrives: (received, total).
  std::function<void(std::uint64_t, std::optional<std::uint64_t>)> on_progress;
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;       // of the last response, names as the server wrote them
  std::string body;          // empty when saved to a file
  std::string url;           // after redirects
  std::string http_version;  // "HTTP/1.1", "HTTP/2", ...
  std::optional<std::filesystem::path> saved_to;

  // First value of a header, names compared without case.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpError {
  enum class Kind {
    InvalidRequest,  // the URL or method cannot be used
    HostNotMapped,   // test host map active and the host is not in it
    Connect,         // name lookup or connection failed
    Tls,             // handshake or certificate check failed
    Timeout,
    TooManyRedirects,
    Cancelled,
    File,      // writing `save_to` failed
    Transfer,  // anything else between the two ends
  };
  Kind kind = Kind::Transfer;
  std::string text;
  const std::string& message() const { return text; }
};

using HttpResult = std::expected<HttpResponse, HttpError>;

class HttpClient {
 public:
  HttpClient();
  HttpClient(const HttpClient&) = default;
  HttpClient& operator=(const HttpClient&) = default;

  // Completion signature void(HttpResult); cancellable (the transfer is
  // abandoned and completes with Kind::Cancelled).
  template <typename Token = const boost::asio::use_awaitable_t<>&>
  auto send(HttpRequest req, Token&& token = boost::asio::use_awaitable) {
    return boost::asio::async_initiate<Token, void(HttpResult)>(
        [](boost::asio::any_completion_handler<void(HttpResult)> h, HttpRequest r) {
          start(std::move(r), std::move(h));
        },
        token, std::move(req));
  }

  // Plain threads: sends and waits.
  HttpResult send_blocking(HttpRequest req);

 private:
  static void start(HttpRequest req, boost::asio::any_completion_handler<void(HttpResult)> handler);
};

// MORVANE_TEST_HOST_MAP as host (lower case) to loopback "address:port",
// other targets left out; nullopt when the variable is not set or the build
// has no test hooks.
std::optional<std::map<std::string, std::string>> test_host_map();

// How long a transfer may take to connect, and to go without any data.
struct TransferLimits {
  std::chrono::milliseconds connect = std::chrono::seconds(30);
  std::chrono::milliseconds idle = std::chrono::seconds(60);
};

// Sends `req` and gives up with a Timeout error when no byte arrived for
// `limits.idle`, however long the whole transfer takes (downloads, package
// index, wheels).
Task<HttpResult> send_with_limits(HttpClient& client, HttpRequest req, TransferLimits limits);

}  // namespace platform
