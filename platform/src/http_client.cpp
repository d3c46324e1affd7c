/*
 * Sends HTTP requests through one libcurl multi handle that a single background thread drives for
 * the whole process. HttpClient::start wraps a request in a Transfer and posts a command; the
 * engine thread then sets up the handle, runs it and hands the result to the caller's handler
 * exactly once. Redirects are followed here, one hop at a time, so the host map, the deadline and
 * the credential rule apply to each hop. Other threads reach the engine only through its command
 * queue, so its transfers need no locks. Blocking and idle-limited sending are built on the same
 * path.
 */
#include "platform/http_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>
#include <fmt/format.h>

#include "platform/curl_library.h"
#include "platform/test_hooks.h"

namespace platform {
namespace {

using Handler = boost::asio::any_completion_handler<void(HttpResult)>;
using Clock = std::chrono::steady_clock;

// Only called once the engine has the library loaded.
const CurlLibrary& lib() {
  return *curl_library();
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Accepts the characters HTTP allows in a method or header name. Spaces, colons and line breaks
// are refused, since they would change how the request is split into parts.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// A CR or LF in a value would start a new header line, and a NUL would cut the C string passed to
// libcurl.
bool has_line_break(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos ||
         s.find('\0') != std::string_view::npos;
}

struct UrlParts {
  std::string scheme, host, port;
};

std::optional<UrlParts> parse_url(const std::string& url) {
  CURLU* u = lib().url();
  if (u == nullptr) return std::nullopt;
  std::optional<UrlParts> out;
  if (lib().url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (lib().url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        lib().url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      lib().url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
      out = UrlParts{lower(scheme), lower(host), port ? port : ""};
    }
    // Parts that were not fetched are still null, which curl_free accepts.
    lib().free(scheme);
    lib().free(host);
    lib().free(port);
  }
  lib().url_cleanup(u);
  return out;
}

bool is_loopback_literal(const std::string& host) {
  in_addr a4{};
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr a6{};
    std::string inner = host.substr(1, host.size() - 2);
    return inet_pton(AF_INET6, inner.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
  }
  return false;
}

std::string version_text(long v) {
  switch (v) {
    case CURL_HTTP_VERSION_1_0:
      return "HTTP/1.0";
    case CURL_HTTP_VERSION_1_1:
      return "HTTP/1.1";
    case CURL_HTTP_VERSION_2_0:
      return "HTTP/2";
    case CURL_HTTP_VERSION_3:
      return "HTTP/3";
    default:
      return "";
  }
}

// Codes not listed become Transfer. A failed write to the download file is sorted out in on_done
// before this is asked.
HttpError::Kind kind_of(CURLcode rc) {
  switch (rc) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpError::Kind::InvalidRequest;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return HttpError::Kind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError::Kind::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return HttpError::Kind::Tls;
    case CURLE_TOO_MANY_REDIRECTS:
      return HttpError::Kind::TooManyRedirects;
    default:
      return HttpError::Kind::Transfer;
  }
}

// All state of one request across its redirects. The engine thread owns it once start has posted
// it; the queue and active_ hold shared pointers, while the cancellation slot holds a weak one and
// does not keep it alive. libcurl keeps raw pointers to this object, its body and its lists, so it
// must not move while a hop runs.
struct Transfer {
  HttpRequest req;
  // Optional, so it is only ever move-constructed: Asio 1.26's move
  // assignment of any_completion_handler recurses forever.
  std::optional<Handler> handler;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_slist* connect_to = nullptr;
  std::string url;
  std::string host_port;  // of the current hop, for the cross-host check
  unsigned redirects = 0;
  std::optional<Clock::time_point> deadline;
  HttpResponse resp;
  int file_fd = -1;
  std::filesystem::path part_path;
  bool file_failed = false;
  bool done = false;
  char errbuf[CURL_ERROR_SIZE] = {};

  ~Transfer() {
    // Handles exist only when the library was loaded.
    if (easy) lib().easy_cleanup(easy);
    // The lists are freed after the easy handle, which may still point at them.
    if (header_list) lib().slist_free_all(header_list);
    if (connect_to) lib().slist_free_all(connect_to);
    drop_file();
  }
  // Closes and deletes an unfinished download. Once the descriptor is -1 it does nothing, so it
  // cannot remove a file that was already put in place.
  void drop_file() {
    if (file_fd >= 0) {
      ::close(file_fd);
      file_fd = -1;
      std::error_code ec;
      std::filesystem::remove(part_path, ec);
    }
  }
};

// Called by libcurl once per header line, and data is not null-terminated. A return value other
// than size * n would abort the transfer, so lines without a colon are skipped instead. "Server:
// demo \r\n" is stored as Server and demo; repeated names stay separate entries in the order they
// came.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t->resp.headers.clear();  // an interim or a new response begins
    return size * n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  t->resp.headers.emplace_back(std::string(name), std::string(value));
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t->req.save_to) {
    long code = 0;
    lib().easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    // Only a 2xx body goes to the file. An error page or a redirect's body is kept in memory, so
    // an error response still has its text and leaves the destination alone.
    if (code >= 200 && code < 300) {
      if (t->file_fd < 0) {
        t->part_path = t->req.save_to->string() + ".part";
        t->file_fd = ::open(t->part_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (t->file_fd < 0) {
          t->file_failed = true;
          // Returning less than len makes libcurl stop with a write error; file_failed tells
          // on_done the real cause.
          return 0;
        }
      }
      size_t off = 0;
      while (off < len) {
        ssize_t w = ::write(t->file_fd, data + off, len - off);
        if (w < 0) {
          if (errno == EINTR) continue;
          t->file_failed = true;
          return 0;
        }
        off += static_cast<size_t>(w);
      }
      return len;
    }
  }
  t->resp.body.append(data, len);
  return len;
}

// libcurl also calls this when no new bytes have come, so the same count can be reported
// repeatedly. A total of 0 means the size is unknown and is passed on as nullopt. Returning 0 lets
// the transfer go on.
int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->req.on_progress)
    t->req.on_progress(static_cast<std::uint64_t>(dlnow),
                       dltotal > 0
                           ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(dltotal))
                           : std::nullopt);
  return 0;
}

// The user pointer serves only as a flag: non-null means a test host map is in force. The address
// is checked after name resolution, so even a mapped or redirected request cannot connect off the
// machine.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* addr) {
  bool loopback_only = user != nullptr;
  if (loopback_only) {
    bool ok = false;
    if (addr->family == AF_INET) {
      auto* in = reinterpret_cast<const sockaddr_in*>(&addr->addr);
      ok = (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    } else if (addr->family == AF_INET6) {
      auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr->addr);
      ok = IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
    }
    if (!ok) return CURL_SOCKET_BAD;
  }
  // Close-on-exec keeps the socket out of programs this process starts.
  return ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
}

class Engine {
 public:
  static Engine& get() {
    // Never destroyed: transfers may be in flight while the process exits.
    static Engine* engine = new Engine();
    return *engine;
  }

  // May be called from any thread. The wakeup is remembered by libcurl, so a command queued just
  // before multi_poll starts does not wait out the full poll.
  void post(std::function<void()> cmd) {
    {
      std::lock_guard lock(mutex_);
      commands_.push_back(std::move(cmd));
    }
    lib().multi_wakeup(multi_);
  }

  void begin(std::shared_ptr<Transfer> t);
  void cancel(const std::weak_ptr<Transfer>& weak);
  // Why no request can be made in this process (the library did not load).
  const std::optional<std::string>& unavailable() const { return unavailable_; }

 private:
  // On failure only unavailable_ is set and no thread starts, so start must check it before
  // posting.
  Engine() {
    if (const auto& loaded = curl_library(); !loaded) {
      unavailable_ = loaded.error();
      return;
    }
    if (lib().global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK ||
        (multi_ = lib().multi_init()) == nullptr) {
      unavailable_ = "cannot set up libcurl";
      return;
    }
    lib().multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    // Started in the body, when the mutex, queue and map declared below thread_ already exist. It
    // is detached because the engine is never destroyed and nobody would join it.
    thread_ = std::thread([this] { loop(); });
    thread_.detach();
  }

  void loop();
  void on_done(CURL* easy, CURLcode rc);
  void fail(const std::shared_ptr<Transfer>& t, HttpError::Kind kind, std::string text);
  void finish(const std::shared_ptr<Transfer>& t, HttpResult result);
  std::optional<HttpError> setup_hop(Transfer& t);

  CURLM* multi_ = nullptr;
  std::optional<std::string> unavailable_;
  std::thread thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> commands_;
  std::map<CURL*, std::shared_ptr<Transfer>> active_;  // engine thread only
};

// Each round runs the queued commands, lets libcurl move data, reports finished transfers and then
// sleeps for at most a second or until there is traffic or a wakeup. Everything that touches an
// easy handle happens on this thread.
void Engine::loop() {
  for (;;) {
    std::deque<std::function<void()>> cmds;
    {
      std::lock_guard lock(mutex_);
      // The queue is swapped out so that commands run without the lock and may post further ones.
      cmds.swap(commands_);
    }
    for (auto& c : cmds) c();
    int running = 0;
    lib().multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* msg = lib().multi_info_read(multi_, &queued)) {
      // The handle and result are passed by value because msg is no longer valid once on_done
      // removes the handle.
      if (msg->msg == CURLMSG_DONE) on_done(msg->easy_handle, msg->data.result);
    }
    lib().multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }
}

// Prepares the easy handle for t.url and runs again for each redirect, so every check below covers
// redirect targets as well. The handle must not be in the multi handle at this point. Returns an
// error instead of starting when the hop is not allowed or the time is used up.
std::optional<HttpError> Engine::setup_hop(Transfer& t) {
  using K = HttpError::Kind;
  auto parts = parse_url(t.url);
  if (!parts) return HttpError{K::InvalidRequest, fmt::format("invalid URL: {}", t.url)};
  if (parts->scheme != "http" && parts->scheme != "https")
    return HttpError{K::InvalidRequest, fmt::format("unsupported URL scheme: {}", parts->scheme)};
  // on_done compares this with the next hop's host and port.
  t.host_port = parts->host + ":" + parts->port;

  auto map = test_host_map();
  lib().slist_free_all(t.connect_to);
  t.connect_to = nullptr;
  if (map) {
    auto it = map->find(parts->host);
    if (it != map->end()) {
      t.connect_to =
          lib().slist_append(nullptr, fmt::format("{}::{}", parts->host, it->second).c_str());
    } else if (!is_loopback_literal(parts->host)) {
      return HttpError{K::HostNotMapped,
                       fmt::format("host {} is not in the test host map", parts->host)};
    }
  }

  if (t.deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*t.deadline - Clock::now());
    // libcurl reads a timeout of 0 as no timeout, so an expired deadline has to be caught here.
    // Time left is cut to whole milliseconds: 0.4 ms counts as 0.
    if (left.count() <= 0) return HttpError{K::Timeout, "timed out"};
  }

  if (!is_token(t.req.method))
    return HttpError{K::InvalidRequest, fmt::format("invalid method: {}", t.req.method)};
  lib().slist_free_all(t.header_list);
  t.header_list = nullptr;
  bool has_content_type = false;
  for (auto& [name, value] : t.req.headers) {
    if (!is_token(name) || has_line_break(value))
      return HttpError{K::InvalidRequest, fmt::format("invalid header: {}", name)};
    if (iequals(name, "content-type")) has_content_type = true;
    t.header_list = lib().slist_append(t.header_list, fmt::format("{}: {}", name, value).c_str());
  }
  // Only what the caller asked for: no form type, no 100-continue round trip.
  if (!has_content_type) t.header_list = lib().slist_append(t.header_list, "Content-Type:");
  t.header_list = lib().slist_append(t.header_list, "Expect:");

  CURL* e = t.easy;
  // Drops every option of the previous hop, such as a POST body or a custom method that must not
  // carry over into a GET.
  lib().easy_reset(e);
  t.errbuf[0] = '\0';
  lib().easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
  lib().easy_setopt(e, CURLOPT_URL, t.url.c_str());
  if (t.req.path_as_is) lib().easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  lib().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // With following off, libcurl only reports the redirect address and on_done decides about it.
  lib().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // Stops libcurl from using signals for timeouts, which do not mix with a program of several
  // threads.
  lib().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  lib().easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  // Waits for a connection already being opened to the same host if it may be shared through
  // HTTP/2, instead of opening another.
  lib().easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca != nullptr && *ca != '\0')
    lib().easy_setopt(e, CURLOPT_CAINFO, ca);
  lib().easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
  lib().easy_setopt(e, CURLOPT_OPENSOCKETDATA, map ? reinterpret_cast<void*>(1) : nullptr);
  if (map) {
    lib().easy_setopt(e, CURLOPT_PROXY, "");
    if (t.connect_to) lib().easy_setopt(e, CURLOPT_CONNECT_TO, t.connect_to);
  }
  lib().easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  lib().easy_setopt(e, CURLOPT_HEADERDATA, &t);
  lib().easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  lib().easy_setopt(e, CURLOPT_WRITEDATA, &t);
  if (t.req.on_progress) {
    lib().easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    lib().easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    lib().easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  }
  if (t.deadline) {
    // The deadline covers all hops together: with 30 s allowed and 12 s spent, the next hop gets
    // 18 s. At least 1 ms is set, because the remaining time may have run out since the check
    // above.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*t.deadline - Clock::now());
    lib().easy_setopt(e, CURLOPT_TIMEOUT_MS,
                      static_cast<long>(std::max<std::int64_t>(1, left.count())));
  }
  if (t.req.connect_timeout)
    lib().easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                      static_cast<long>(t.req.connect_timeout->count()));

  const std::string& m = t.req.method;
  if (m == "GET") {
    lib().easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (m == "HEAD") {
    lib().easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    if (m == "POST" || !t.req.body.empty() || m == "PUT" || m == "PATCH") {
      // libcurl does not copy the body, so t.req.body must stay unchanged until the hop is over.
      // The size is given separately, which lets the body contain zero bytes.
      lib().easy_setopt(e, CURLOPT_POSTFIELDS, t.req.body.data());
      lib().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.req.body.size()));
    }
    // Replaces only the method word. A PUT is thus sent like a POST under another name, and a
    // DELETE without a body like a GET.
    if (m != "POST") lib().easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
  }
  lib().easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);
  return std::nullopt;
}

// Starts a new request or its next redirect hop. The easy handle is created once and reused; the
// response is emptied so that nothing from the hop before remains.
void Engine::begin(std::shared_ptr<Transfer> t) {
  if (t->done) return;  // cancelled before it started
  if (!t->easy) {
    t->easy = lib().easy_init();
    if (!t->easy) return fail(t, HttpError::Kind::Transfer, "cannot create a transfer");
  }
  t->resp.body.clear();
  t->resp.headers.clear();
  if (auto err = setup_hop(*t)) return finish(t, std::unexpected(std::move(*err)));
  if (lib().multi_add_handle(multi_, t->easy) != CURLM_OK)
    return fail(t, HttpError::Kind::Transfer, "cannot start the transfer");
  active_[t->easy] = t;
}

void Engine::cancel(const std::weak_ptr<Transfer>& weak) {
  auto t = weak.lock();
  if (!t || t->done) return;
  // If begin has not run yet, easy is null and nothing is erased; fail then marks the transfer
  // done and begin returns at once. A running handle has to leave the multi handle before finish
  // frees it.
  if (active_.erase(t->easy) > 0) lib().multi_remove_handle(multi_, t->easy);
  fail(t, HttpError::Kind::Cancelled, "cancelled");
}

// Takes a finished handle out of the multi handle, then either reports an error, starts the next
// hop or completes the response.
void Engine::on_done(CURL* easy, CURLcode rc) {
  auto it = active_.find(easy);
  if (it == active_.end()) return;
  // The copy keeps the transfer alive after the map's reference is erased.
  auto t = it->second;
  active_.erase(it);
  lib().multi_remove_handle(multi_, easy);

  if (rc != CURLE_OK) {
    if (t->file_failed)
      return fail(t, HttpError::Kind::File,
                  fmt::format("cannot write {}", t->req.save_to->string()));
    std::string text = t->errbuf[0] ? std::string(t->errbuf) : std::string(lib().easy_strerror(rc));
    return fail(t, kind_of(rc), std::move(text));
  }

  long status = 0;
  lib().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  char* location = nullptr;
  lib().easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
  bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  if (t->req.follow_redirects && redirect && location != nullptr) {
    // With a limit of 2, two redirects are followed and the third fails; a limit of 0 refuses the
    // first.
    if (t->redirects >= t->req.max_redirects)
      return fail(t, HttpError::Kind::TooManyRedirects,
                  fmt::format("too many redirects (limit {})", t->req.max_redirects));
    ++t->redirects;
    // libcurl owns the location text and the next hop resets the handle, so it is copied first.
    std::string next = location;
    std::string& m = t->req.method;
    // A 303 turns everything but HEAD into GET, while 301 and 302 do so only for POST. 307 and 308
    // repeat the method and body unchanged. The headers describing the body go together with it.
    if ((status == 303 && m != "HEAD") || ((status == 301 || status == 302) && m == "POST")) {
      m = "GET";
      t->req.body.clear();
      std::erase_if(t->req.headers, [](auto& h) {
        return iequals(h.first, "content-type") || iequals(h.first, "content-length");
      });
    }
    std::string from = t->host_port;
    auto parts = parse_url(next);
    if (!parts || parts->host + ":" + parts->port != from) {
      // Credentials were meant for the first host only.
      std::erase_if(t->req.headers, [](auto& h) {
        return iequals(h.first, "authorization") || iequals(h.first, "cookie") ||
               iequals(h.first, "proxy-authorization");
      });
    }
    t->url = std::move(next);
    t->drop_file();
    return begin(t);
  }

  HttpResponse& r = t->resp;
  r.status = static_cast<int>(status);
  char* effective = nullptr;
  lib().easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
  r.url = effective ? effective : t->url;
  long version = 0;
  lib().easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
  r.http_version = version_text(version);
  if (t->req.save_to && status >= 200 && status < 300) {
    if (t->file_fd < 0) {  // an empty body still makes a file
      t->part_path = t->req.save_to->string() + ".part";
      t->file_fd = ::open(t->part_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (t->file_fd < 0)
        return fail(t, HttpError::Kind::File,
                    fmt::format("cannot write {}", t->req.save_to->string()));
    }
    bool ok = ::fsync(t->file_fd) == 0;
    // The close stands before the && so that it also runs when fsync failed.
    ok = ::close(t->file_fd) == 0 && ok;
    t->file_fd = -1;
    std::error_code ec;
    // The download gets its final name only once it is complete and synced.
    if (ok) std::filesystem::rename(t->part_path, *t->req.save_to, ec);
    if (!ok || ec) {
      // The descriptor is already -1, so drop_file would not delete the part file.
      std::filesystem::remove(t->part_path, ec);
      return fail(t, HttpError::Kind::File,
                  fmt::format("cannot write {}", t->req.save_to->string()));
    }
    r.saved_to = *t->req.save_to;
  }
  finish(t, std::move(r));
}

void Engine::fail(const std::shared_ptr<Transfer>& t, HttpError::Kind kind, std::string text) {
  finish(t, std::unexpected(HttpError{kind, std::move(text)}));
}

// The only place where a transfer ends; the done flag keeps a late cancel from answering twice.
// The handle must already be out of the multi handle and active_, because it is freed here.
void Engine::finish(const std::shared_ptr<Transfer>& t, HttpResult result) {
  if (t->done) return;
  t->done = true;
  t->drop_file();
  if (t->easy) {
    lib().easy_cleanup(t->easy);
    t->easy = nullptr;
  }
  Handler h(std::move(*t->handler));
  t->handler.reset();
  // A handler without its own executor runs right here on the engine thread, so a slow one holds
  // up every other transfer.
  auto ex = boost::asio::get_associated_executor(h, boost::asio::system_executor());
  boost::asio::dispatch(
      ex, [h = std::move(h), r = std::move(result)]() mutable { std::move(h)(std::move(r)); });
}

}  // namespace

// Reads entries of the form host=address:port, separated by commas. nullopt means no map; a map
// without usable entries is still in force and leaves only loopback literals reachable. Malformed
// entries are skipped, and the last of several entries for one host wins.
std::optional<std::map<std::string, std::string>> test_host_map() {
  auto text = test_hooks::host_map();
  if (!text) return std::nullopt;
  std::map<std::string, std::string> map;
  std::string_view rest(*text);
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view entry = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string host = lower(entry.substr(0, eq));
    std::string target(entry.substr(eq + 1));
    // The last colon separates the port, so [::1]:8080 splits into [::1] and 8080.
    size_t colon = target.rfind(':');
    if (host.empty() || colon == std::string::npos) continue;
    // Only loopback targets: the map must never lead a test off the machine.
    if (!is_loopback_literal(target.substr(0, colon))) continue;
    map[host] = target;
  }
  return map;
}

// Ignores case in the name and returns the first match, even if the header was sent several times.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

// Starts the shared engine early. Clients hold no connection of their own here; they all use the
// same engine.
HttpClient::HttpClient() {
  Engine::get();
}

void HttpClient::start(HttpRequest req, Handler handler) {
  Engine& engine = Engine::get();
  if (const auto& why = engine.unavailable()) {
    // Completed later, never inside the caller's initiation, and on the
    // handler's own executor.
    boost::asio::post(
        boost::asio::system_executor(), [h = std::move(handler), text = *why]() mutable {
          auto ex = boost::asio::get_associated_executor(h, boost::asio::system_executor());
          boost::asio::dispatch(ex, [h = std::move(h), text = std::move(text)]() mutable {
            std::move(h)(std::unexpected(HttpError{HttpError::Kind::Transfer, std::move(text)}));
          });
        });
    return;
  }
  auto t = std::make_shared<Transfer>();
  t->url = req.url;
  // The clock starts now, so time spent in the queue counts against the timeout.
  if (req.timeout) t->deadline = Clock::now() + *req.timeout;
  t->req = std::move(req);
  // Taken before the handler is moved into the transfer.
  auto slot = boost::asio::get_associated_cancellation_slot(handler);
  t->handler.emplace(std::move(handler));
  if (slot.is_connected()) {
    std::weak_ptr<Transfer> weak = t;
    slot.assign([weak](boost::asio::cancellation_type) {
      // Cancellation can be requested on any thread, so it is passed to the engine as a command.
      // Whether it arrives before, during or after the transfer, cancel and begin sort it out
      // through the done flag.
      Engine::get().post([weak] { Engine::get().cancel(weak); });
    });
  }
  engine.post([t] { Engine::get().begin(t); });
}

// Waits on a condition variable until the handler stores the result. Runtime worker threads are
// refused, since a blocked worker could not run the tasks that wait for it.
HttpResult HttpClient::send_blocking(HttpRequest req) {
  if (detail::on_any_worker_thread())
    return std::unexpected(HttpError{HttpError::Kind::InvalidRequest,
                                     "cannot wait for a request on a runtime worker thread"});
  // Shared with the handler, which may still be releasing the mutex when the waiting thread
  // returns.
  struct Wait {
    std::mutex m;
    std::condition_variable cv;
    std::optional<HttpResult> result;
  };
  auto w = std::make_shared<Wait>();
  send(std::move(req), [w](HttpResult r) {
    std::lock_guard lock(w->m);
    w->result = std::move(r);
    w->cv.notify_all();
  });
  std::unique_lock lock(w->m);
  w->cv.wait(lock, [&] { return w->result.has_value(); });
  return std::move(*w->result);
}

namespace {

// A monotonic clock, so changes to the system time do not affect idle limits; only differences
// between two values mean anything.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Ends once no data has come for the idle time. It sleeps only for the remainder: with a limit of
// 5000 ms and the last data 1200 ms ago it waits 3800 ms, then looks again, because more may have
// arrived meanwhile.
Task<void> idle_watch(std::shared_ptr<std::atomic<std::int64_t>> last,
                      std::chrono::milliseconds idle) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    std::int64_t quiet = now_ms() - last->load();
    if (quiet >= idle.count()) co_return;
    timer.expires_after(std::chrono::milliseconds(idle.count() - quiet));
    co_await timer.async_wait(boost::asio::use_awaitable);  // throws when the transfer won
  }
}

}  // namespace

// Races the transfer against idle_watch. The idle time also runs while connecting and waiting for
// the first byte, since last starts at the current time. It is atomic because the engine thread
// writes it while the watcher reads it.
Task<HttpResult> send_with_limits(HttpClient& client, HttpRequest req, TransferLimits limits) {
  auto last = std::make_shared<std::atomic<std::int64_t>>(now_ms());
  // Called on the client's engine thread only.
  req.on_progress = [last, seen = std::uint64_t{0}, user = std::move(req.on_progress)](
                        std::uint64_t got, std::optional<std::uint64_t> total) mutable {
    // Only a changed count resets the idle clock, as progress is also reported when nothing
    // arrives. Testing for a difference rather than growth also covers a redirect, where the count
    // starts over.
    if (got != seen) {
      seen = got;
      last->store(now_ms());
    }
    if (user) user(got, total);
  };
  req.connect_timeout = limits.connect;
  auto transfer = client.send(std::move(req));
  auto watch = idle_watch(last, limits.idle);
  auto racing = first_of(std::move(transfer), std::move(watch));
  auto r = co_await std::move(racing);
  // Index 1 is the watcher, so the idle time ran out before the transfer finished.
  if (r.index() == 1)
    co_return std::unexpected(HttpError{
        HttpError::Kind::Timeout, fmt::format("no data received for {} ms", limits.idle.count())});
  co_return std::move(std::get<0>(r));
}

}  // namespace platform
