// Opening a connection for a destination: TCP through the connect filter or
// the resolver, then TLS, or a proxy (plain http through it, https through a
// CONNECT tunnel with TLS inside).
//
//   auto parts = std::make_shared<ConnectParts>(...);
//   auto opening = establish(parts, *Uri::parse("https://api.example:8443/"), strand);
//   std::expected<Established, BoxError> c = co_await std::move(opening);
//
// Every failure is a `ConnectError` (connection establishment) whose source
// says why: an `IoError` for the operating system's, a text otherwise.
#pragma once

#include <openssl/ssl.h>

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ozm_tolvek_async/time.h"
#include "ozm_tolvek_http_client/client/any_stream.h"
#include "ozm_tolvek_http_client/client/connection.h"
#include "ozm_tolvek_http_client/client/proxy.h"
#include "ozm_tolvek_runtime_api/dns.h"

namespace ozm_tolvek_http_client::client {

using ozm_tolvek_runtime_api::ConnectFilter;
using ozm_tolvek_runtime_api::SharedDnsResolver;
using ozm_tolvek_runtime_api::Uri;

// Scheme, host (brackets removed) and port of a destination.
struct Destination {
  bool https = false;
  std::string host;
  std::uint16_t port = 0;
};
std::expected<Destination, std::string> destination_of(const Uri& uri);

// The TLS context and whether h2 may be offered, made by the first
// connection that needs TLS once its socket is connected: a client that
// speaks plain http only (a loopback endpoint, a proxy), or whose connects
// all fail (an offline machine), never opens libssl or nghttp2.
class TlsSetup {
 public:
  explicit TlsSetup(bool http1_only = false) : http1_only_(http1_only) {}
  // Null: https destinations fail.
  const std::shared_ptr<SSL_CTX>& context() const;
  // Direct https connections offer h2 before http/1.1.
  bool offer_h2() const;
  // Whether they may, asked before any library is opened: false only where
  // h2 is never offered, true also where nghttp2 will turn out missing.
  bool may_offer_h2() const { return !http1_only_; }

 private:
  void make() const;
  bool http1_only_;
  mutable std::once_flag once_;
  mutable std::shared_ptr<SSL_CTX> context_;
  mutable bool offer_h2_ = false;
};

struct ConnectParts {
  explicit ConnectParts(bool http1_only = false) : tls(http1_only) {}
  TlsSetup tls;
  std::optional<proxy::ProxyMatcher> matcher;
  std::shared_ptr<const ConnectFilter> filter;
  std::optional<SharedDnsResolver> resolver;  // needed for names without a filter
  bool nodelay = false;
};

struct Established {
  AnyStream stream;
  ConnectionInfo info;
  int fd = -1;  // the TCP socket underneath, for a readiness check
};

// The pooled client's connection-establishment error.
class ConnectError final : public ozm_tolvek_types::Error {
 public:
  explicit ConnectError(BoxError source) : source_(std::move(source)) {}
  void display(std::string& out) const override { out += "error trying to connect"; }
  void debug(DebugWriter& w) const override {
    w.record("ConnectError").field("source", source_).finish();
  }
  const ozm_tolvek_types::Error* source() const override { return &source_; }

 private:
  BoxError source_;
};

// The socket and every later layer live on `ex`.
ozm_tolvek_async::Future<std::expected<Established, ConnectError>> establish(
    std::shared_ptr<const ConnectParts> parts, Uri destination, boost::asio::any_io_executor ex);

}  // namespace ozm_tolvek_http_client::client
