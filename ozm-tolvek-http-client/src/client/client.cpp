#include "ozm_tolvek_http_client/client.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <unordered_map>

#include "client/connect.h"
#include "client/http1.h"
#include "client/pool.h"
#include "ozm_tolvek_async/race.h"
#include "ozm_tolvek_async/run_on.h"
#include "ozm_tolvek_http_client/client/h2/connection.h"
#include "ozm_tolvek_http_client/client/tls.h"
#include "ozm_tolvek_types/event.h"

namespace ozm_tolvek_http_client::client {

namespace asio = boost::asio;
namespace ev = ozm_tolvek_types;
using ozm_tolvek_runtime_api::CaptureTolvekConnection;
using ozm_tolvek_runtime_api::ConnectionMetadataBuilder;
using ozm_tolvek_runtime_api::ConnectorResult;
using ozm_tolvek_runtime_api::HttpConnector;
using ozm_tolvek_runtime_api::HttpError;
using ozm_tolvek_runtime_api::RuntimeComponents;
using ozm_tolvek_types::Error;
using ozm_tolvek_types::ErrorKind;

void HttpTimeoutError::display(std::string& out) const {
  out += kind_;
  out += " timeout occurred after ";
  out += ozm_tolvek_types::duration_text(duration_);
}

void HttpTimeoutError::debug(DebugWriter& w) const {
  w.record("HttpTimeoutError").field("kind", kind_).field("duration", duration_).finish();
}

void ClientSettings::debug(DebugWriter& w) const {
  w.record("ClientSettings")
      .field("idle_timeout", idle_timeout)
      .field("max_idle_per_host", max_idle_per_host)
      .finish();
}

namespace {

// Every link of a chain, boxes looked through.
const Error* unbox(const Error* e) {
  while (auto* b = dynamic_cast<const ozm_tolvek_types::BoxError*>(e)) e = &b->get();
  return e;
}

template <typename T>
const T* find_in_chain(const Error& top) {
  for (const Error* e = unbox(&top); e; e = e->source() ? unbox(e->source()) : nullptr)
    if (auto* t = dynamic_cast<const T*>(e)) return t;
  return nullptr;
}

constexpr std::uint32_t kRefusedStream = 0x7;

// The connection a request went out on, once the pool picked one.
struct CaptureSlot final : ozm_tolvek_runtime_api::PooledConnectionCapture {
  mutable std::shared_mutex mutex;
  std::shared_ptr<Connection> conn;

  bool poison() const override {
    std::shared_lock l(mutex);
    if (!conn) return false;
    conn->poison();
    return true;
  }
};

std::optional<ozm_tolvek_runtime_api::ConnectionMetadata> extract_connection_metadata(
    const std::shared_ptr<CaptureSlot>& slot) {
  std::shared_lock lock(slot->mutex);
  if (!slot->conn) return std::nullopt;
  const auto& info = slot->conn->info();
  ConnectionMetadataBuilder b;
  b.proxied(info.proxied);
  if (info.remote) b.remote_addr(*info.remote);
  if (info.local) b.local_addr(*info.local);
  b.poison_fn(ozm_tolvek_runtime_api::connection_poisoning_poison_fn(slot));
  return b.build();
}

// What all requests of one connector share.
// Where the requests for one scheme and authority go: the pool key of
// their connections and whether those may be shared.
struct Route {
  std::string scheme;
  std::string authority;
  std::string key;
  bool may_multiplex = false;
};

struct Shared {
  std::shared_ptr<const ConnectParts> parts;
  std::shared_ptr<Pool> pool;
  SharedAsyncSleep sleep;
  std::optional<Duration> connect_timeout;
  std::optional<Duration> read_timeout;
  Duration idle_timeout;
  // The last destination's route: a connector mostly serves one.
  struct LastRoute {
    std::mutex mutex;
    std::shared_ptr<const Route> route;
  };
  std::shared_ptr<LastRoute> last = std::make_shared<LastRoute>();
};

std::expected<std::shared_ptr<const Route>, std::string> route_of(const Shared& s, const Uri& uri) {
  const std::string_view scheme = uri.scheme().value_or("");
  const std::string_view authority = uri.authority().value_or("");
  auto& last = *s.last;
  {
    std::lock_guard lock(last.mutex);
    if (last.route && last.route->scheme == scheme && last.route->authority == authority)
      return last.route;
  }
  auto dest = destination_of(uri);
  if (!dest) return std::unexpected(std::move(dest.error()));
  std::string via = "direct";
  if (s.parts->matcher)
    if (auto proxy = s.parts->matcher->intercept(uri)) via = proxy->uri();
  auto route = std::make_shared<Route>();
  route->scheme = scheme;
  route->authority = authority;
  route->key = pool_key(dest->https ? "https" : "http", dest->host, dest->port, via);
  // A direct https connection may come out as h2, which every request can
  // share: until the first one is open the others wait for it. Nothing of
  // TLS is opened here: the context comes with the first connected socket.
  route->may_multiplex = dest->https && via == "direct" && s.parts->tls.may_offer_h2();
  std::lock_guard lock(last.mutex);
  last.route = route;
  return route;
}

// Lets the waiting callers look again however the opening ends, a
// cancellation of the request included.
struct OpeningClaim {
  std::shared_ptr<Pool> pool;
  std::string key;
  OpeningClaim(std::shared_ptr<Pool> p, std::string k) : pool(std::move(p)), key(std::move(k)) {}
  OpeningClaim(const OpeningClaim&) = delete;
  OpeningClaim& operator=(const OpeningClaim&) = delete;
  ~OpeningClaim() { pool->opened(key); }
};

ozm_tolvek_async::Future<std::expected<std::shared_ptr<Connection>, BoxError>> open_connection(
    std::shared_ptr<const Shared> s, Uri uri) {
  auto ex = co_await asio::this_coro::executor;
  asio::any_io_executor strand = ozm_tolvek_async::make_compact_strand(ex);
  auto opening = establish(s->parts, std::move(uri), strand);
  std::expected<Established, ConnectError> opened =
      std::unexpected(ConnectError(BoxError::text("")));
  if (s->connect_timeout) {
    auto raced = ozm_tolvek_async::race(std::move(opening),
                                        s->sleep.sleep_unless_cancelled(*s->connect_timeout));
    auto r = co_await std::move(raced);
    if (!r)
      co_return std::unexpected(
          BoxError(ConnectError(HttpTimeoutError("HTTP connect", *s->connect_timeout))));
    opened = std::move(*r);
  } else {
    opened = co_await std::move(opening);
  }
  if (!opened) co_return std::unexpected(BoxError(std::move(opened.error())));
  if (opened->info.h2) {
    h2::Settings settings;
    settings.idle_timeout = s->idle_timeout;
    auto h2 = h2::make_http2_connection(std::move(opened->stream), std::move(opened->info), strand,
                                        settings);
    if (!h2)
      co_return std::unexpected(BoxError(ConnectError(BoxError::text("HTTP/2 is not available"))));
    co_return h2;
  }
  co_return make_http1_connection(std::move(*opened), strand, s->idle_timeout);
}

// A failure as the retry classifiers see it.
std::unexpected<ConnectorError> failed(BoxError e) {
  return std::unexpected(map_http_library_error(std::move(e)));
}

// A connection when the pool has none to lend: one that another request
// opened meanwhile to share (h2), else a new one. A coroutine of its own, so
// that a request on a pooled connection carries none of this in its frame.
struct Picked {
  std::shared_ptr<Connection> conn;
  bool reused = false;
};
ozm_tolvek_async::Future<std::expected<Picked, BoxError>> connection_for(
    std::shared_ptr<const Shared> s, std::string key, bool may_multiplex, Uri uri) {
  std::optional<OpeningClaim> claim;
  if (may_multiplex) {
    auto claiming = s->pool->claim_opening(key);
    if (co_await std::move(claiming))
      claim.emplace(s->pool, key);
    else if (auto shared = s->pool->checkout(key))  // h2 to share, or else an opening of its own
      co_return Picked{std::move(shared), true};
  }
  auto opening = open_connection(s, std::move(uri));
  auto opened = co_await std::move(opening);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  auto conn = std::move(*opened);
  if (conn->is_multiplexed()) s->pool->add_shared(key, conn);
  co_return Picked{std::move(conn), false};
}

// A reused connection may have closed just as it was picked: a request none
// of whose bytes went out comes back, to be sent once more on a new one.
bool comes_back(EngineError& e, ozm_tolvek_runtime_api::Request& request, bool may_resend) {
  auto back = e.take_unsent();
  if (!back || !may_resend || !e.nothing_sent()) return false;
  request = std::move(*back);
  return true;
}

// The peer did not process it (an HTTP/2 stream above a GOAWAY's last, or
// refused): it goes once more whatever its method, on the connection the
// pool gives next (a new one after a GOAWAY).
bool goes_again(EngineError& e, ozm_tolvek_runtime_api::Request& request) {
  if (!e.unprocessed()) return false;
  auto back = e.take_unsent();
  if (!back) return false;
  request = std::move(*back);
  return true;
}

// Methods whose effect is the same sent twice as once.
bool is_idempotent(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" ||
         method == "OPTIONS" || method == "TRACE";
}

// A reused connection may also have been closed by its peer just as the
// request went out (its keep-alive time ran out): a request none of whose
// answer came comes back when sending it twice does no harm.
bool unanswered_comes_back(EngineError& e, ozm_tolvek_runtime_api::Request& request,
                           bool may_resend) {
  if (!may_resend || !e.unanswered()) return false;
  auto back = e.take_unsent();
  if (!back || !is_idempotent(back->method)) return false;
  request = std::move(*back);
  return true;
}

ozm_tolvek_async::Future<ConnectorResult> dispatch(std::shared_ptr<const Shared> s,
                                                   ozm_tolvek_runtime_api::Request request,
                                                   std::shared_ptr<CaptureSlot> slot) {
  auto route = route_of(*s, request.uri);
  if (!route) co_return failed(BoxError(EngineError(EngineError::Kind::User, route.error())));
  const std::string& key = (*route)->key;
  // A request that came back from a closed HTTP/1.1 connection goes out again
  // on a new one; one the HTTP/2 peer did not process takes the pool's next,
  // where the peer's stream limit is known by now.
  bool fresh = false;
  for (int attempt = 0;; ++attempt) {
    auto conn = fresh ? nullptr : s->pool->checkout(key);
    bool reused = conn != nullptr;
    if (!conn) {
      auto picking = connection_for(s, key, (*route)->may_multiplex, request.uri);
      auto picked = co_await std::move(picking);
      if (!picked) co_return failed(std::move(picked.error()));
      conn = std::move(picked->conn);
      reused = picked->reused;
    }
    if (slot) {
      std::unique_lock lock(slot->mutex);
      slot->conn = conn;
    }
    // A one-at-a-time connection goes back to the pool under its key: set
    // once, when it is new.
    if (!conn->is_multiplexed() && !reused) {
      std::weak_ptr<Pool> pool = s->pool;
      std::weak_ptr<Connection> weak = conn;
      conn->on_idle([pool, weak, key] {
        auto p = pool.lock();
        auto c = weak.lock();
        if (p && c) p->put_idle(key, std::move(c));
      });
    }
    auto sending = conn->send(std::move(request));
    auto r = co_await std::move(sending);
    if (r) co_return std::move(*r);
    if (attempt == 0 && goes_again(r.error(), request)) continue;
    if (unanswered_comes_back(r.error(), request, reused && attempt == 0) ||
        comes_back(r.error(), request, reused && attempt == 0)) {
      fresh = true;
      continue;
    }
    co_return failed(BoxError(std::move(r.error())));
  }
}

// Without a read timeout the dispatch is awaited as it is. The dispatch is
// made by the caller, so the request is moved into one frame only.
ozm_tolvek_async::Future<ConnectorResult> with_read_timeout(
    std::shared_ptr<const Shared> s, ozm_tolvek_async::Future<ConnectorResult> dispatching) {
  auto raced = ozm_tolvek_async::race(std::move(dispatching),
                                      s->sleep.sleep_unless_cancelled(*s->read_timeout));
  auto r = co_await std::move(raced);
  if (!r) co_return failed(BoxError(HttpTimeoutError("HTTP read", *s->read_timeout)));
  co_return std::move(*r);
}

class Adapter final : public HttpConnector {
 public:
  Adapter(std::shared_ptr<const Shared> s, std::optional<proxy::ProxyMatcher> matcher)
      : shared_(std::move(s)), matcher_(std::move(matcher)) {}

  void debug(DebugWriter& w) const override {
    w.record("Adapter")
        .field_raw("client", "** pooled HTTP client **")
        .field("proxy_matcher", matcher_.has_value())
        .finish();
  }

  ozm_tolvek_async::NowOrLater<ConnectorResult> call(
      ozm_tolvek_runtime_api::Request request) const override {
    if (matcher_ && request.uri.scheme() == "http" &&
        !request.headers.contains("proxy-authorization")) {
      if (auto via = matcher_->intercept(request.uri); via && via->basic_auth()) {
        request.headers.insert("proxy-authorization", *via->basic_auth());
        ev::event(ev::Level::Debug, kClientTarget, [&] {
          return "added proxy authentication header for " + request.uri.as_string();
        });
      }
    }
    std::shared_ptr<CaptureSlot> slot;
    if (auto* capture = request.extensions.get_mut<CaptureTolvekConnection>()) {
      slot = std::make_shared<CaptureSlot>();
      capture->set_loader([slot] { return extract_connection_metadata(slot); });
    }
    auto dispatching = dispatch(shared_, std::move(request), std::move(slot));
    return ozm_tolvek_async::NowOrLater<ConnectorResult>::later(
        shared_->read_timeout ? with_read_timeout(shared_, std::move(dispatching))
                              : std::move(dispatching));
  }

 private:
  std::shared_ptr<const Shared> shared_;
  std::optional<proxy::ProxyMatcher> matcher_;
};

}  // namespace

ConnectorError map_http_library_error(BoxError error) {
  if (find_in_chain<ozm_tolvek_async::TimedOutError>(error))
    return ConnectorError::timeout(std::move(error));
  if (error.is<ConnectorError>()) return std::move(error).downcast<ConnectorError>().value();
  if (const auto* e = find_in_chain<EngineError>(error)) {
    using K = EngineError::Kind;
    if (e->kind() == K::Timeout || find_in_chain<HttpTimeoutError>(*e))
      return ConnectorError::timeout(std::move(error));
    if (e->kind() == K::Canceled || e->kind() == K::ChannelClosed)
      return ConnectorError::io(std::move(error));
    if (e->kind() == K::User) return ConnectorError::user(std::move(error));
    // A response that cannot be taken as it is, not a transport failure.
    if (e->kind() == K::Response) return ConnectorError::other(std::move(error), std::nullopt);
    if (find_in_chain<IoError>(*e)) return ConnectorError::io(std::move(error));
    if (e->kind() == K::IncompleteMessage)
      return ConnectorError::other(std::move(error), ErrorKind::TransientError);
    if (e->kind() == K::Http2 && (e->is_goaway() || e->h2_code() == kRefusedStream))
      return ConnectorError::io(std::move(error));
    ev::event(ev::Level::Warn, kClientTarget,
              "the HTTP client's error was not recognised; if it should be retried, please "
              "file an issue",
              ev::field("err", ozm_tolvek_types::ErrorContext{*e}));
    return ConnectorError::other(std::move(error), std::nullopt);
  }
  if (find_in_chain<ConnectError>(error)) return ConnectorError::io(std::move(error));
  return ConnectorError::other(std::move(error), std::nullopt);
}

SharedHttpConnector build_connector_with_timeouts(ConnectorBuilder b) {
  auto parts = std::make_shared<ConnectParts>(b.http1_only_);
  const auto proxy_config = b.proxy_config_.value_or(proxy::ProxyConfig::disabled());
  parts->matcher = proxy::proxy_config_into_matcher(proxy_config);
  if (b.filter_)
    parts->filter = std::make_shared<const ozm_tolvek_runtime_api::ConnectFilter>(*b.filter_);
  parts->resolver = b.resolver_;
  parts->nodelay = b.nodelay_;
  const ClientSettings client = b.client_settings_.value_or(ClientSettings{});
  auto shared = std::make_shared<Shared>(
      Shared{std::move(parts), std::make_shared<Pool>(client),
             b.sleep_impl_ ? *b.sleep_impl_ : ozm_tolvek_async::default_async_sleep(),
             b.connector_settings_ ? b.connector_settings_->connect_timeout : std::nullopt,
             b.connector_settings_ ? b.connector_settings_->read_timeout : std::nullopt,
             client.idle_timeout});
  std::optional<proxy::ProxyMatcher> matcher;
  if (b.proxy_config_) matcher = proxy::proxy_config_into_matcher(*b.proxy_config_);
  return SharedHttpConnector::make<Adapter>(std::move(shared), std::move(matcher));
}

namespace {

struct CacheKey {
  std::optional<Duration> connect_timeout;
  std::optional<Duration> read_timeout;
  friend bool operator==(const CacheKey&, const CacheKey&) = default;
};

// One seed for the process: opening the random device for every client
// costs more than the rest of a client's set-up.
std::size_t process_hash_seed() {
  static const std::size_t seed = std::random_device{}();
  return seed;
}

struct CacheKeyHash {
  std::size_t seed = process_hash_seed();
  std::size_t operator()(const CacheKey& k) const {
    auto one = [](const std::optional<Duration>& d) -> std::size_t {
      return d ? std::hash<long long>{}(d->count()) * 31 + 1 : 0;
    };
    std::size_t h = seed;
    h ^= one(k.connect_timeout) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= one(k.read_timeout) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
  }
};

class PooledHttpClient final : public ozm_tolvek_runtime_api::HttpClient {
 public:
  PooledHttpClient(ClientSettings settings, ConnectorFactory factory)
      : settings_(settings), factory_(std::move(factory)) {}

  void debug(DebugWriter& w) const override {
    std::shared_lock lock(mutex_);
    w.record("TolvekHttpClient")
        .field_raw("connector_cache", "{" + std::to_string(cache_.size()) + " connectors}")
        .field("client_builder", settings_)
        .finish();
  }

  SharedHttpConnector http_connector(const HttpConnectorSettings& settings,
                                     const RuntimeComponents& components) const override {
    const CacheKey key{settings.connect_timeout, settings.read_timeout};
    {
      std::shared_lock lock(mutex_);
      if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    }
    std::unique_lock lock(mutex_);
    if (!cache_.contains(key)) {
      auto clock = components.time_source();
      std::optional<ozm_tolvek_async::SystemTime> start;
      if (clock) start = clock->now();
      auto built = factory_(settings_, settings, &components);
      if (start) {
        auto end = clock->now();
        if (end >= *start)
          ev::event(ev::Level::Debug, kClientTarget, [&] {
            return "new connector created in " + ozm_tolvek_types::duration_text(end - *start);
          });
      }
      cache_.emplace(key, std::move(built));
    }
    auto it = cache_.find(key);
    ozm_tolvek_types::invariant_if(it == cache_.end(), "cache populated above");
    return it->second;
  }

  ozm_tolvek_runtime_api::VoidResult validate_base_client_config(
      const ozm_tolvek_runtime_api::RuntimeComponentsBuilder&,
      const ozm_tolvek_types::ConfigBag&) const override {
    // Builds and drops one connector, which makes no TLS state: the system's roots
    // are read on the first TLS connection, so a call that never connects never loads them.
    auto dropped = factory_(settings_, std::nullopt, nullptr);
    (void)dropped;
    return {};
  }

  std::optional<ozm_tolvek_runtime_api::ConnectorMetadata> connector_metadata() const override {
    return ozm_tolvek_runtime_api::ConnectorMetadata{"tolvek", "1.x"};
  }

 private:
  ClientSettings settings_;
  ConnectorFactory factory_;
  mutable std::shared_mutex mutex_;
  mutable std::unordered_map<CacheKey, SharedHttpConnector, CacheKeyHash> cache_;
};

}  // namespace

SharedHttpClient new_pooled_http_client_with_factory(ClientSettings settings,
                                                     ConnectorFactory factory) {
  return SharedHttpClient::make<PooledHttpClient>(settings, std::move(factory));
}

SharedHttpClient new_pooled_http_client(std::optional<ClientSettings> settings,
                                        ozm_types::BehaviorVersion version,
                                        PooledClientOptions options) {
  auto factory = [version, options = std::move(options)](ClientSettings,
                                                         std::optional<HttpConnectorSettings> s,
                                                         const RuntimeComponents* components) {
    ConnectorBuilder b;
    if (s) b.connector_settings(*s);
    if (components) b.sleep_impl(components->sleep_impl());
    b.proxy_config(version.is_at_least(ozm_types::BehaviorVersion::Version::V2025_08_07)
                       ? proxy::ProxyConfig::from_environment()
                       : proxy::ProxyConfig::disabled());
    if (options.resolver) b.resolver(*options.resolver);
    b.connect_filter(options.connect_filter);
    return build_connector_with_timeouts(std::move(b));
  };
  return new_pooled_http_client_with_factory(settings.value_or(ClientSettings{}),
                                             std::move(factory));
}

}  // namespace ozm_tolvek_http_client::client
