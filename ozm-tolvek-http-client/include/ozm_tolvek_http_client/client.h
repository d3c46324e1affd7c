// The SDK's HTTP client: a connector per pair of timeouts, each with its own
// pool of connections (TLS 1.2/1.3, HTTP/1.1, the user's proxy).
//
//   auto client = new_pooled_http_client(std::nullopt, BehaviorVersion::latest(),
//                                        {.resolver = dns});
//   SharedHttpConnector c = client.http_connector(settings, components);
//   auto r = co_await std::move(c.call(std::move(request))).future();
//
//   // Or one connector, built by hand (tests, the benchmark):
//   ConnectorBuilder b;
//   b.connector_settings({.connect_timeout = 1s, .read_timeout = 5s}).resolver(dns);
//   SharedHttpConnector c = build_connector_with_timeouts(std::move(b));
//
// A connect timeout bounds TCP connect, proxy tunnel and TLS handshake
// together; a read timeout bounds everything from dispatch to the response
// head. Errors come back as `ConnectorError`: Timeout, Io, User, or Other
// (with TransientError for a message cut short).
//
// Test seam: with a connect filter set, sockets go only to the loopback
// targets of mapped hosts and to loopback literals; any other host,
// destination or proxy, is refused before a lookup. The SDK never sets one.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ozm_tolvek_async/time.h"
#include "ozm_tolvek_http_client/client/connection.h"
#include "ozm_tolvek_http_client/client/proxy.h"
#include "ozm_tolvek_runtime_api/dns.h"
#include "ozm_tolvek_runtime_api/runtime_components.h"
#include "ozm_types/values.h"

namespace ozm_tolvek_http_client::client {

using ozm_tolvek_async::Duration;
using ozm_tolvek_async::SharedAsyncSleep;
using ozm_tolvek_runtime_api::ConnectorError;
using ozm_tolvek_runtime_api::HttpConnectorSettings;
using ozm_tolvek_runtime_api::SharedHttpClient;
using ozm_tolvek_runtime_api::SharedHttpConnector;

inline constexpr std::string_view kClientTarget = "ozm_tolvek_http_client::client";

// "HTTP read timeout occurred after 1.5s"; the source is TimedOutError.
class HttpTimeoutError final : public ozm_tolvek_types::Error {
 public:
  HttpTimeoutError(std::string_view kind, Duration d) : kind_(kind), duration_(d) {}
  std::string_view kind() const { return kind_; }
  Duration duration() const { return duration_; }
  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;  // HttpTimeoutError { kind: "..", duration: 1s }
  const ozm_tolvek_types::Error* source() const override { return &source_; }

 private:
  std::string_view kind_;
  Duration duration_;
  ozm_tolvek_async::TimedOutError source_;
};

// The pooled client's own settings.
struct ClientSettings {
  Duration idle_timeout = std::chrono::seconds(90);
  std::size_t max_idle_per_host = 32;
  void debug(DebugWriter& w) const;
};

class ConnectorBuilder {
 public:
  ConnectorBuilder& client_settings(ClientSettings s) {
    client_settings_ = s;
    return *this;
  }
  ConnectorBuilder& proxy_config(proxy::ProxyConfig p) {
    proxy_config_ = std::move(p);
    return *this;
  }
  ConnectorBuilder& connector_settings(HttpConnectorSettings s) {
    connector_settings_ = s;
    return *this;
  }
  ConnectorBuilder& sleep_impl(std::optional<SharedAsyncSleep> s) {
    sleep_impl_ = std::move(s);
    return *this;
  }
  ConnectorBuilder& enable_tcp_nodelay(bool on) {
    nodelay_ = on;
    return *this;
  }
  // Offers only http/1.1 in ALPN, so a peer that speaks both answers in
  // HTTP/1.1 (tests and the benchmark of that protocol).
  ConnectorBuilder& http1_only(bool on) {
    http1_only_ = on;
    return *this;
  }
  // Looks names up for connections (the program's blocking-pool resolver,
  // or one that answers only what a caller checked).
  ConnectorBuilder& resolver(ozm_tolvek_runtime_api::SharedDnsResolver r) {
    resolver_ = std::move(r);
    return *this;
  }
  ConnectorBuilder& connect_filter(std::optional<ozm_tolvek_runtime_api::ConnectFilter> f) {
    filter_ = std::move(f);
    return *this;
  }

 private:
  friend SharedHttpConnector build_connector_with_timeouts(ConnectorBuilder b);
  std::optional<ClientSettings> client_settings_;
  std::optional<proxy::ProxyConfig> proxy_config_;
  std::optional<HttpConnectorSettings> connector_settings_;
  std::optional<SharedAsyncSleep> sleep_impl_;
  bool nodelay_ = false;
  bool http1_only_ = false;
  std::optional<ozm_tolvek_runtime_api::SharedDnsResolver> resolver_;
  std::optional<ozm_tolvek_runtime_api::ConnectFilter> filter_;
};

SharedHttpConnector build_connector_with_timeouts(ConnectorBuilder b);

// The transport error of a dispatch as the retry classifiers see it.
ConnectorError map_http_library_error(BoxError error);

// What every connector of a pooled client is built with, beyond the
// timeouts.
struct PooledClientOptions {
  std::optional<ozm_tolvek_runtime_api::SharedDnsResolver> resolver;
  std::optional<ozm_tolvek_runtime_api::ConnectFilter> connect_filter;
};

SharedHttpClient new_pooled_http_client(std::optional<ClientSettings> settings,
                                        ozm_types::BehaviorVersion version,
                                        PooledClientOptions options = {});

// Builds a connector: (client settings, connection settings, components).
using ConnectorFactory =
    std::function<SharedHttpConnector(ClientSettings, std::optional<HttpConnectorSettings>,
                                      const ozm_tolvek_runtime_api::RuntimeComponents*)>;

// The same client over another factory (tests count its runs).
SharedHttpClient new_pooled_http_client_with_factory(ClientSettings settings,
                                                     ConnectorFactory factory);

}  // namespace ozm_tolvek_http_client::client
