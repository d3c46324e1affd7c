// The program's own HTTP client (telemetry, the internet probe, the monitor
// check, downloads, the package index, the update check). It sends through
// the SDK's connector, so these requests run on the same TLS stack as the
// SDK's, with our crypto library behind it; what the SDK does not need is
// added here: redirects, a limit for the whole exchange, bodies streamed to
// a file, and failure kinds a caller can tell apart.
//
//   net::HttpClient client;
//   net::HttpRequest req;
//   req.method = "POST";
//   req.url = endpoint;
//   req.body = json;
//   req.headers.emplace_back("Content-Type", "application/json");
//   req.timeout = std::chrono::seconds(10);
//   auto r = co_await client.send(std::move(req));            // inside a task
//   auto r2 = client.send_blocking(std::move(other));         // plain thread
//   if (!r) log(r.error().message()); else use(r->status, r->body);
//
//   req.save_to = download_dir / ".part-name";   // a 2xx body streamed there
//   req.on_head = [](const net::HttpResponse& head) { ... };  // before its first byte
//   req.max_body = 64 * 1024;        // a longer answer fails instead of filling memory
//
// Any status code is a response; only a failed exchange is an HttpError.
// Redirects (301, 302, 303, 307, 308) are followed up to `max_redirects`,
// each hop passing the same checks; an https request is never redirected to
// plain http; Authorization, Cookie, Proxy-Authorization and the signing
// headers are dropped when a hop leaves the scheme, host and port. TLS
// trusts the system CA bundle, or the file SSL_CERT_FILE names (read once
// per process); HTTP/2 is used where the server offers it; proxies come
// from the environment (HTTPS_PROXY, HTTP_PROXY, ALL_PROXY, NO_PROXY).
//
// Make clients only after the SDK runtime is installed (vorn's
// install_sdk_runtime): the connector's name lookups run on the program's
// pool for blocking work, and a connector built without one refuses every
// name. Connectors are built at the first request and shared by every
// client of the process; libssl, libcrypto and nghttp2 are opened only then.
//
// Test hook (test builds only): while MORVANE_TEST_HOST_MAP is set (even
// empty), only the hosts it maps ("host=127.0.0.1:port,...", any port of the
// URL) and loopback address literals are reached; every other host is
// refused before any name lookup, and no proxy is used.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/async_runtime.h"

namespace net {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse;

// Every answer the program keeps in memory is small (a manifest, an index,
// an error page); a body past this is not one of them.
inline constexpr std::uint64_t kDefaultMaxBody = 16 * 1024 * 1024;

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // sent as written: what was signed is what goes out
  HttpHeaders headers;
  std::string body;
  // The whole exchange, redirects and body included; none: no limit.
  std::optional<std::chrono::milliseconds> timeout;
  // TCP connect, proxy tunnel and TLS handshake of a new connection.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // From sending until the answer's head.
  std::optional<std::chrono::milliseconds> read_timeout;
  // The longest wait for the next bytes of the answer: of a head (from the
  // send, or from its last bytes) or of the body.
  std::optional<std::chrono::milliseconds> idle_timeout;
  // The most time all the heads of the exchange, interim ones and redirects
  // included, may take together, however steadily their bytes come.
  std::optional<std::chrono::milliseconds> heads_timeout;
  bool follow_redirects = true;
  unsigned max_redirects = 10;
  // The most bytes of a body kept in memory, and of one streamed to
  // `save_to`; past either the request fails (a Content-Length over it
  // fails at the head). None: no limit.
  std::optional<std::uint64_t> max_body = kDefaultMaxBody;
  std::optional<std::uint64_t> max_saved;
  // The body must arrive at this mean rate over every window from its
  // first byte on, or the request fails: a server dripping bytes just
  // inside the idle limit cannot hold a transfer open for ever.
  struct MinRate {
    std::uint64_t bytes_per_second = 0;
    std::chrono::milliseconds window{0};
  };
  std::optional<MinRate> min_rate;
  // Stream a 2xx body into this file (written beside it, as `<name>.part`,
  // and renamed when complete; removed on any failure); other answers keep
  // their body in memory and leave no file. The saved bodies of the process
  // share their file system's free space: a Content-Length that does not
  // fit in what is free, less what the other saved bodies there still need,
  // fails before the body; a body without one fails once it would take the
  // file system under `free_space_reserve`.
  std::optional<std::filesystem::path> save_to;
  // Called once with the final answer's head (after redirects), before its
  // body is read.
  std::function<void(const HttpResponse&)> on_head;
  // Called as the body arrives: (received, Content-Length when known).
  std::function<void(std::uint64_t, std::optional<std::uint64_t>)> on_progress;
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;  // of the final answer, names in lower case
  std::string body;     // empty when saved to a file
  std::string url;      // after redirects
  std::optional<std::filesystem::path> saved_to;

  // First value of a header, names compared without case.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpError {
  enum class Kind {
    InvalidRequest,    // the URL, method or a header cannot be used
    HostNotMapped,     // test host map active and the host is not in it
    Resolve,           // the name did not resolve
    Refused,           // nothing listens at the address
    Connect,           // any other failure to open a connection
    Tls,               // handshake or certificate check failed
    ProxyRefused,      // the proxy refused CONNECT (its status line in the text) or sent a
                       // head that did not end
    Timeout,           // a time limit of the request ran out
    TooLarge,          // the body passed `max_body`, `max_saved` or the free space of `save_to`
    TooSlow,           // the body came slower than `min_rate`
    TooManyRedirects,  // more than `max_redirects` hops
    InsecureRedirect,  // an https request redirected to plain http
    Cancelled,
    File,      // writing `save_to` failed; the text is the system's reason
    Transfer,  // anything else between the two ends
  };
  Kind kind = Kind::Transfer;
  std::string text;
  const std::string& message() const { return text; }
};

using HttpResult = std::expected<HttpResponse, HttpError>;

class HttpClient {
 public:
  // Awaited inside a task; abandoning the await abandons the exchange.
  platform::Task<HttpResult> send(HttpRequest req) const;
  // Plain threads: sends and waits. Refused on a runtime worker thread.
  HttpResult send_blocking(HttpRequest req) const;
};

// The free space a saved body without a Content-Length leaves on its file
// system: 1 GiB, or on a file system under 20 GiB a twentieth of its size
// (in whole MiB).
std::uint64_t free_space_reserve(std::uint64_t file_system_bytes);

// How long a transfer may take to connect, to go without any data, and to
// get all its heads, and how slowly its body may arrive.
struct TransferLimits {
  std::chrono::milliseconds connect = std::chrono::seconds(30);
  std::chrono::milliseconds idle = std::chrono::seconds(60);
  std::chrono::milliseconds heads = std::chrono::seconds(60);
  HttpRequest::MinRate min_rate{.bytes_per_second = 1024, .window = std::chrono::seconds(60)};
};

// Sends `req` with `limits` as its connect, idle, heads and rate limits: a
// body that stops arriving ends in a Timeout, one that drips in TooSlow,
// however long the whole transfer takes (downloads, package index, wheels).
platform::Task<HttpResult> send_with_limits(const HttpClient& client, HttpRequest req,
                                            TransferLimits limits);

}  // namespace net
