#include "net/http_client.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <span>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

#include "ozm_tolvek_async/body.h"
#include "ozm_tolvek_async/race.h"
#include "ozm_tolvek_http_client/client.h"
#include "ozm_tolvek_http_client/client/connection.h"
#include "ozm_tolvek_http_client/client/head_heard.h"
#include "ozm_tolvek_http_client/client/plain_body.h"
#include "ozm_tolvek_http_client/client/tunnel.h"
#include "ozm_tolvek_runtime/client/http.h"
#include "ozm_tolvek_runtime_api/client/errors.h"
#include "ozm_tolvek_runtime_api/http/message.h"
#include "part_file.h"
#include "platform/test_hooks.h"
#include "platform/ascii.h"

namespace net {
namespace {

namespace api = ozm_tolvek_runtime_api;
namespace hc = ozm_tolvek_http_client::client;
namespace urls = boost::urls;
using Kind = HttpError::Kind;
using Ms = std::chrono::milliseconds;

std::unexpected<HttpError> failure(Kind kind, std::string text) {
  return std::unexpected(HttpError{kind, std::move(text)});
}

bool has_line_break(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// One hop's address: what is checked, compared and sent.
struct Target {
  std::string scheme;     // lower case
  std::string host;       // lower case, brackets kept for IPv6
  std::string port;       // as written, or the scheme's default
  std::string authority;  // as written, without user information
  std::string request_uri;
};

std::expected<Target, HttpError> target_of(std::string_view url) {
  auto parsed = urls::parse_uri(url);
  if (!parsed) return failure(Kind::InvalidRequest, fmt::format("invalid URL: {}", url));
  const urls::url_view& u = *parsed;
  Target t;
  t.scheme = platform::ascii_lowered(u.scheme());
  if (t.scheme != "http" && t.scheme != "https")
    return failure(Kind::InvalidRequest, fmt::format("unsupported URL scheme: {}", u.scheme()));
  t.host = platform::ascii_lowered(u.encoded_host());
  if (t.host.empty()) return failure(Kind::InvalidRequest, fmt::format("invalid URL: {}", url));
  t.port = u.has_port() && !u.port().empty() ? std::string(u.port())
                                             : (t.scheme == "https" ? "443" : "80");
  t.authority = std::string(u.encoded_host_and_port());
  std::string path(u.encoded_path());
  if (path.empty()) path = "/";
  if (u.has_query()) path += "?" + std::string(u.encoded_query());
  t.request_uri = t.scheme + "://" + t.authority + path;
  return t;
}

bool same_origin(const Target& a, const Target& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// Headers meant for the first origin only: credentials and the signature's.
bool bound_to_origin(std::string_view name) {
  for (std::string_view n : {"authorization", "proxy-authorization", "cookie", "x-ztr-date",
                             "x-ztr-security-token", "x-ztr-content-sha256"})
    if (platform::ascii_iequals(name, n)) return true;
  return false;
}

// Connectors by their time limits and the test map they were built under;
// every client of the process shares them and their pools.
struct ConnectorKey {
  std::optional<Ms> connect, read;
  std::optional<std::string> host_map;
  std::string env;  // a connector reads its variables once, when it is built
  bool have_pool = false;
  auto tie() const { return std::tie(connect, read, host_map, env, have_pool); }
  bool operator<(const ConnectorKey& o) const { return tie() < o.tie(); }
};

// The proxy and trust-root variables as they are now, in one text.
std::string connector_environment() {
  std::string out;
  for (const char* name :
       {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy",
        "NO_PROXY", "no_proxy", "REQUEST_METHOD", "SSL_CERT_FILE", "SSL_CERT_DIR"}) {
    const char* v = std::getenv(name);
    out += v ? v : "\x01";  // unset differs from empty
    out += '\0';
  }
  return out;
}

api::SharedHttpConnector connector_for(
    const HttpRequest& req, const std::optional<std::map<std::string, std::string>>& map) {
  static std::mutex* mutex = new std::mutex;
  static auto* cache = new std::map<ConnectorKey, api::SharedHttpConnector>;
  namespace sdk_http = ozm_tolvek_runtime::client::http;
  // A connector made before the SDK runtime is installed would refuse every
  // name for its whole life: it is keyed apart, so the first one made after
  // is a new one.
  ConnectorKey key{req.connect_timeout, req.read_timeout, platform::test_hooks::host_map(),
                   connector_environment(), sdk_http::program_blocking_pool() != nullptr};
  std::lock_guard lock(*mutex);
  if (auto it = cache->find(key); it != cache->end()) return it->second;
  hc::ConnectorBuilder b;
  api::HttpConnectorSettings settings;
  if (req.connect_timeout) settings.connect_timeout = *req.connect_timeout;
  if (req.read_timeout) settings.read_timeout = *req.read_timeout;
  // Small frames (an HTTP/2 window update, a request head) go out at once:
  // held for the peer's acknowledgement, each costs a round of delayed ACK.
  b.connector_settings(settings)
      .resolver(sdk_http::program_dns_resolver())
      .enable_tcp_nodelay(true);
  if (map) {
    b.connect_filter(api::ConnectFilter(*map)).proxy_config(hc::proxy::ProxyConfig::disabled());
  } else {
    b.proxy_config(hc::proxy::ProxyConfig::from_environment());
  }
  auto built = hc::build_connector_with_timeouts(std::move(b));
  cache->emplace(std::move(key), built);
  return built;
}

// Every link of an error's chain, "outer: inner: ...".
std::string chain_text(const ozm_tolvek_types::Error& top) {
  std::string out;
  for (const ozm_tolvek_types::Error* e = &top; e != nullptr; e = e->source()) {
    std::string one;
    e->display(one);
    if (one.empty() || out.ends_with(one)) continue;
    if (!out.empty()) out += ": ";
    out += one;
  }
  return out;
}

template <typename T>
const T* find_in_chain(const ozm_tolvek_types::Error& top) {
  for (const ozm_tolvek_types::Error* e = &top; e != nullptr; e = e->source()) {
    if (auto* t = dynamic_cast<const T*>(e)) return t;
    if (auto* box = dynamic_cast<const ozm_tolvek_types::BoxError*>(e))
      if (auto* t = dynamic_cast<const T*>(&box->get())) return t;
  }
  return nullptr;
}

bool chain_says(const ozm_tolvek_types::Error& top, std::string_view what) {
  for (const ozm_tolvek_types::Error* e = &top; e != nullptr; e = e->source()) {
    std::string one;
    e->display(one);
    if (one == what) return true;
  }
  return false;
}

HttpError classify(const api::ConnectorError& e, const Target& t) {
  std::string text = chain_text(e);
  if (e.is_timeout()) return {Kind::Timeout, std::move(text)};
  if (find_in_chain<api::ResolveDnsError>(e)) return {Kind::Resolve, std::move(text)};
  const auto* io = find_in_chain<hc::IoError>(e);
  if (io && io->code() == ECONNREFUSED) return {Kind::Refused, std::move(text)};
  if (e.is_user()) return {Kind::InvalidRequest, std::move(text)};
  // The proxy's own answer, not the destination's: its status line says it.
  if (const auto* refused = find_in_chain<hc::tunnel::TunnelRefused>(e))
    return {Kind::ProxyRefused, refused->to_string()};
  if (find_in_chain<hc::tunnel::TunnelHeadTooLong>(e)) return {Kind::ProxyRefused, std::move(text)};
  if (chain_says(e, "error trying to connect")) {
    // Past the TCP connect of an https hop, what fails is the TLS session,
    // a peer that hangs up in the handshake included.
    const bool cut = io && (io->code() == 0 || io->code() == ECONNRESET || io->code() == EPIPE);
    if (t.scheme == "https" && (!io || cut)) return {Kind::Tls, std::move(text)};
    return {Kind::Connect, std::move(text)};
  }
  return {Kind::Transfer, std::move(text)};
}

std::optional<std::uint64_t> content_length(const HttpResponse& r) {
  auto v = r.header("content-length");
  if (!v) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc() || end != v->data() + v->size()) return std::nullopt;
  return n;
}

std::string idle_text(Ms idle) {
  return fmt::format("no data received for {} ms", idle.count());
}

// "60 s", or milliseconds where the span is not whole seconds.
std::string span_text(Ms span) {
  if (span.count() % 1000 == 0) return fmt::format("{} s", span.count() / 1000);
  return fmt::format("{} ms", span.count());
}

std::unexpected<HttpError> too_large(std::uint64_t limit) {
  return failure(Kind::TooLarge, "the answer is larger than " + size_text(limit));
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What the body's reader tells the watch of its limits.
struct BodyProgress {
  std::atomic<std::int64_t> last_ms{now_ms()};  // when the last piece came
  std::atomic<std::uint64_t> received{0};
};

// Ends, with its error, once the body went quiet for `idle` or came slower
// than `rate` over one of its windows; with nothing once cancelled, which
// is how every body that ends in time ends it: a cancelled wait that threw
// would unwind through the race at the end of each download, and the
// process's first unwinding costs more than the rest of that ending.
platform::Task<std::optional<HttpError>> body_watch(std::shared_ptr<BodyProgress> progress,
                                                    std::optional<Ms> idle,
                                                    std::optional<HttpRequest::MinRate> rate) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  std::int64_t window_end = now_ms() + (rate ? rate->window.count() : 0);
  std::uint64_t window_start_bytes = 0;
  for (;;) {
    const std::int64_t now = now_ms();
    std::int64_t wake = std::numeric_limits<std::int64_t>::max();
    if (idle) {
      const std::int64_t quiet = now - progress->last_ms.load(std::memory_order_relaxed);
      if (quiet >= idle->count()) co_return HttpError{Kind::Timeout, idle_text(*idle)};
      wake = now + (idle->count() - quiet);
    }
    if (rate) {
      if (now >= window_end) {
        const std::uint64_t got = progress->received.load(std::memory_order_relaxed);
        const auto wanted = static_cast<std::uint64_t>(static_cast<double>(rate->bytes_per_second) *
                                                       rate->window.count() / 1000.0);
        if (got - window_start_bytes < wanted)
          co_return HttpError{
              Kind::TooSlow,
              fmt::format("the transfer was slower than {} B/s over {} ({} in the last {})",
                          rate->bytes_per_second, span_text(rate->window),
                          size_text(got - window_start_bytes), span_text(rate->window))};
        window_start_bytes = got;
        window_end = now + rate->window.count();
      }
      wake = std::min(wake, window_end);
    }
    timer.expires_after(Ms(wake - now));
    auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return std::nullopt;
  }
}

// A saved body's large pieces (over the 48 KiB an h2 piece holds at most,
// as HTTP/1.1's reads of 64 KiB that came a little short) go to the file
// from where they lie, after what was gathered before them; small ones
// (h2's, or a slow peer's) are gathered up to 256 KiB a call, by a copy:
// each then goes back to the allocator at once and the next takes its
// memory, where pieces held until their write would be handed back
// together, and the allocator would give their pages back to the system
// only to fault them in again.
constexpr std::size_t kWriteStraight = 56 * 1024;
constexpr std::size_t kWriteBatch = 256 * 1024;

// Reads the body into memory or, for a saved 2xx answer, into its file, each
// within its limit; `progress`, when given, hears of each piece.
platform::Task<HttpResult> read_pieces(const HttpRequest& req, HttpResponse head,
                                       ozm_tolvek_types::SdkBody body,
                                       std::shared_ptr<BodyProgress> progress) {
  const bool to_file = req.save_to && head.status >= 200 && head.status <= 299;
  const std::optional<std::uint64_t> limit = to_file ? req.max_saved : req.max_body;
  const auto total = content_length(head);
  if (limit && total && *total > *limit) co_return too_large(*limit);
  std::optional<PartFile> file;
  std::string gathered;  // small pieces not yet written
  // What was gathered, then `piece`, in one call.
  auto write_out = [&](std::string_view piece) -> std::expected<void, HttpError> {
    const std::array<std::string_view, 2> parts{gathered, piece};
    auto w = file->write(parts, gathered.size() + piece.size());
    gathered.clear();
    return w;
  };
  if (to_file) {
    file.emplace(*req.save_to);
    if (auto opened = file->open(total); !opened) co_return std::unexpected(opened.error());
  }
  std::uint64_t received = 0;
  for (;;) {
    auto reading = ozm_tolvek_async::next_data(body);
    auto piece = co_await std::move(reading);
    if (progress) progress->last_ms.store(now_ms(), std::memory_order_relaxed);
    if (!piece) break;
    if (!*piece)
      co_return failure(Kind::Transfer,
                        "the body could not be read to its end: " + chain_text(piece->error()));
    ozm_tolvek_types::Bytes& bytes = **piece;
    const std::size_t size = bytes.size();
    if (limit && size > *limit - received) co_return too_large(*limit);
    if (file) {
      if (size >= kWriteStraight) {
        if (auto w = write_out(bytes.view()); !w) co_return std::unexpected(w.error());
      } else {
        // Room for a batch once a second piece comes: a body of large
        // pieces gathers only what came with its head.
        if (!gathered.empty() && gathered.capacity() < kWriteBatch) gathered.reserve(kWriteBatch);
        gathered.append(bytes.view());
        if (gathered.size() > kWriteBatch - kWriteStraight)
          if (auto w = write_out({}); !w) co_return std::unexpected(w.error());
      }
    } else {
      head.body.append(bytes.view());
    }
    received += size;
    if (progress) progress->received.store(received, std::memory_order_relaxed);
    if (req.on_progress) req.on_progress(received, total);
  }
  if (file) {
    if (auto w = write_out({}); !w) co_return std::unexpected(w.error());
    if (auto done = file->finish(); !done) co_return failure(Kind::File, done.error());
    head.saved_to = *req.save_to;
  }
  co_return head;
}

// The body, bounded by the idle and rate limits when there are any: one
// watch for the whole body, not a timer for every piece.
platform::Task<HttpResult> read_body(const HttpRequest& req, HttpResponse head,
                                     ozm_tolvek_types::SdkBody body) {
  const bool rated =
      req.min_rate && req.min_rate->bytes_per_second > 0 && req.min_rate->window.count() > 0;
  if (!req.idle_timeout && !rated) {
    auto reading = read_pieces(req, std::move(head), std::move(body), nullptr);
    co_return co_await std::move(reading);
  }
  auto progress = std::make_shared<BodyProgress>();
  auto reading = read_pieces(req, std::move(head), std::move(body), progress);
  auto racing = platform::first_of(
      std::move(reading),
      body_watch(progress, req.idle_timeout, rated ? req.min_rate : std::nullopt));
  auto r = co_await std::move(racing);
  if (r.index() == 0) co_return std::move(std::get<0>(r));
  // The watch ended first only by its limit or by the caller's cancellation,
  // which goes on as the cancelled wait would have thrown it.
  if (auto& limit = std::get<1>(r)) co_return std::unexpected(std::move(*limit));
  throw boost::system::system_error(boost::asio::error::operation_aborted);
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::expected<api::Request, HttpError> wire_request(const HttpRequest& req, const Target& t) {
  if (!platform::is_http_token(req.method))
    return failure(Kind::InvalidRequest, fmt::format("invalid method: {}", req.method));
  auto uri = api::Uri::parse(t.request_uri);
  if (!uri) return failure(Kind::InvalidRequest, fmt::format("invalid URL: {}", t.request_uri));
  api::Request r = api::Request::make(req.method, std::move(*uri));
  for (const auto& [name, value] : req.headers) {
    if (!platform::is_http_token(name) || has_line_break(value) ||
        !r.headers.try_append(name, value))
      return failure(Kind::InvalidRequest, fmt::format("invalid header: {}", name));
  }
  if (!req.body.empty()) r.body = ozm_tolvek_types::SdkBody::from_string(req.body);
  return r;
}

using Clock = std::chrono::steady_clock;

// Ends (true) once the hop's head has been quiet for `idle` since `from`, or
// the exchange's time for heads runs out at `until`; false when cancelled.
ozm_tolvek_async::Future<bool> head_watch(hc::HeadHeard heard, std::optional<Ms> idle,
                                          Clock::time_point from, Clock::time_point until) {
  const auto sleep = ozm_tolvek_async::default_async_sleep();
  for (;;) {
    const auto now = Clock::now();
    auto wake = until;
    if (idle) wake = std::min(wake, std::max(from, heard.last().value_or(from)) + *idle);
    if (now >= wake) co_return true;
    auto sleeping = sleep.sleep_unless_cancelled(wake - now);
    if (!co_await std::move(sleeping)) co_return false;
  }
}

// Every hop of one exchange, without its overall limit. A head may be quiet
// no longer than the idle limit, and all the heads of the exchange,
// redirects included, must come within the time for heads together: a peer
// dripping its heads cannot hold the exchange open however long it takes.
platform::Task<HttpResult> exchange(HttpRequest req) {
  const auto map = platform::test_host_map();
  std::string url = req.url;
  const auto heads_until =
      req.heads_timeout ? Clock::now() + *req.heads_timeout : Clock::time_point::max();
  for (unsigned hops = 0;; ++hops) {
    auto target = target_of(url);
    if (!target) co_return std::unexpected(std::move(target.error()));
    if (map && !map->contains(target->host) && !platform::is_loopback_literal(target->host))
      co_return failure(Kind::HostNotMapped,
                        fmt::format("host {} is not in the test host map", target->host));
    auto wire = wire_request(req, *target);
    if (!wire) co_return std::unexpected(std::move(wire.error()));
    // A saved body is the file's: read into the connection's own buffers.
    if (req.save_to) wire->extensions.insert(hc::PlainBody{});
    auto connector = connector_for(req, map);

    std::optional<api::ConnectorResult> answer;
    if (req.idle_timeout || req.heads_timeout) {
      const hc::HeadHeard heard;
      wire->extensions.insert(heard);
      const auto from = Clock::now();
      auto watching = head_watch(heard, req.idle_timeout, from, heads_until);
      auto raced =
          ozm_tolvek_async::race(connector.call(std::move(*wire)).future(), std::move(watching));
      auto r = co_await std::move(raced);
      if (!r) {
        // A watch that did not end by the time for heads ended by the gap.
        const auto now = Clock::now();
        const bool quiet = req.idle_timeout &&
                           now - std::max(from, heard.last().value_or(from)) >= *req.idle_timeout;
        if (now >= heads_until && !quiet)
          co_return failure(Kind::Timeout, "the answer's head did not come within " +
                                               span_text(*req.heads_timeout));
        co_return failure(Kind::Timeout, idle_text(*req.idle_timeout));
      }
      answer.emplace(std::move(*r));
    } else {
      auto calling = connector.call(std::move(*wire)).future();
      answer.emplace(co_await std::move(calling));
    }
    if (!*answer) co_return std::unexpected(classify(answer->error(), *target));
    api::Response& got = **answer;

    HttpResponse head;
    head.status = got.status.as_u16();
    head.url = url;
    got.headers.for_each([&](std::string_view name, const api::HeaderValue& v) {
      head.headers.emplace_back(std::string(name), std::string(v.as_str()));
    });

    auto location = head.header("location");
    if (req.follow_redirects && is_redirect(head.status) && location) {
      if (hops >= req.max_redirects)
        co_return failure(Kind::TooManyRedirects,
                          fmt::format("too many redirects (limit {})", req.max_redirects));
      auto base = urls::parse_uri(url);
      auto ref = urls::parse_uri_reference(*location);
      urls::url next;
      if (!base || !ref || !urls::resolve(*base, *ref, next))
        co_return failure(Kind::Transfer, fmt::format("invalid redirect to {}", *location));
      next.remove_fragment();
      auto to = target_of(next.buffer());
      if (!to) co_return std::unexpected(std::move(to.error()));
      if (target->scheme == "https" && to->scheme == "http")
        co_return failure(Kind::InsecureRedirect,
                          fmt::format("refused a redirect from https to {}", next.buffer()));
      const int s = head.status;
      if ((s == 303 && req.method != "HEAD") || ((s == 301 || s == 302) && req.method == "POST")) {
        req.method = "GET";
        req.body.clear();
        std::erase_if(req.headers, [](const auto& h) {
          return platform::ascii_iequals(h.first, "content-type") ||
                 platform::ascii_iequals(h.first, "content-length");
        });
      }
      if (!same_origin(*target, *to))
        std::erase_if(req.headers, [](const auto& h) { return bound_to_origin(h.first); });
      url = std::string(next.buffer());
      continue;
    }

    if (req.on_head) req.on_head(head);
    auto reading = read_body(req, std::move(head), std::move(got.body));
    co_return co_await std::move(reading);
  }
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (platform::ascii_iequals(n, name)) return v;
  return std::nullopt;
}

platform::Task<HttpResult> HttpClient::send(HttpRequest req) const {
  if (!req.timeout) {
    auto sending = exchange(std::move(req));
    co_return co_await std::move(sending);
  }
  const Ms limit = *req.timeout;
  auto sleeping = ozm_tolvek_async::default_async_sleep().sleep_unless_cancelled(limit);
  auto raced = ozm_tolvek_async::race(exchange(std::move(req)), std::move(sleeping));
  auto r = co_await std::move(raced);
  if (!r) co_return failure(Kind::Timeout, fmt::format("timed out after {} ms", limit.count()));
  co_return std::move(*r);
}

HttpResult HttpClient::send_blocking(HttpRequest req) const {
  if (platform::detail::on_any_worker_thread())
    return failure(Kind::InvalidRequest, "cannot wait for a request on a runtime worker thread");
  auto r = platform::runtime().block_on(send(std::move(req)));
  if (!r) return failure(Kind::Transfer, "the request's task failed: " + r.error().message());
  return std::move(*r);
}

platform::Task<HttpResult> send_with_limits(const HttpClient& client, HttpRequest req,
                                            TransferLimits limits) {
  req.connect_timeout = limits.connect;
  req.idle_timeout = limits.idle;
  req.heads_timeout = limits.heads;
  req.min_rate = limits.min_rate;
  auto sending = client.send(std::move(req));
  co_return co_await std::move(sending);
}

}  // namespace net
