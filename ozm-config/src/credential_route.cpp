/*
 * Decides for each request whether it goes straight to its host or follows the environment's proxy
 * rules. The client's factory makes one routed connector per pair of timeouts, and that connector
 * tests the request's URI and picks one of its two routes. A route builds its underlying connector
 * on first use and returns the same one afterwards.
 */
#include "ozm_config/credential_route.h"

#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <mutex>

#include "ozm_config/qbs/full_uri.h"
#include "ozm_config/zoqs/endpoint_mode.h"
#include "platform/ascii.h"

namespace ozm_config {

namespace api = ozm_tolvek_runtime_api;
namespace hc = ozm_tolvek_http_client::client;
using ozm_tolvek_types::DebugWriter;

namespace {

std::optional<api::IpAddr> literal(std::string_view host) {
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(std::string(host), ec);
  if (ec) return std::nullopt;
  return a;
}

// The address literal of a fixed endpoint ("http://[fd00:88::254]").
api::IpAddr endpoint_address(std::string_view endpoint) {
  // The endpoint must contain "://" and an address literal, since this overload of make_address
  // throws on other text.
  return boost::asio::ip::make_address(
      qbs::authority_host(endpoint.substr(endpoint.find("://") + 3)));
}

// What one connector of each route is built from.
struct Parts {
  hc::ClientSettings client;
  std::optional<api::HttpConnectorSettings> settings;
  std::optional<ozm_tolvek_async::SharedAsyncSleep> sleep;
  hc::PooledClientOptions options;
  std::shared_ptr<const std::string> checked_host;  // null: none
};

// One connector that never uses a proxy and one with the environment's
// proxy rules, each built at its first request: a client that only ever
// reaches a local endpoint builds one, as a pooled client would.
class RoutedConnector final : public api::HttpConnector {
 public:
  explicit RoutedConnector(Parts parts) : parts_(std::move(parts)) {}
  void debug(DebugWriter& w) const override {
    w.record("RoutedConnector")
        .field("direct", direct_.built())
        .field("proxied", proxied_.built())
        .finish();
  }
  ozm_tolvek_async::NowOrLater<api::ConnectorResult> call(api::Request request) const override {
    const std::string_view checked =
        parts_.checked_host ? std::string_view(*parts_.checked_host) : std::string_view();
    if (reach_directly(request.uri, checked))
      return direct_.get(parts_, hc::proxy::ProxyConfig::disabled()).call(std::move(request));
    // The proxy argument is evaluated on every call, but only the call that builds the connector
    // uses it.
    return proxied_.get(parts_, hc::proxy::ProxyConfig::from_environment())
        .call(std::move(request));
  }

 private:
  class Route {
   public:
    const api::SharedHttpConnector& get(const Parts& p, hc::proxy::ProxyConfig proxy) const {
      // Concurrent first requests build one connector while the others wait. If building throws,
      // the flag stays unset and the next request tries again.
      std::call_once(once_, [&] {
        hc::ConnectorBuilder b;
        b.client_settings(p.client).sleep_impl(p.sleep).proxy_config(std::move(proxy));
        if (p.settings) b.connector_settings(*p.settings);
        if (p.options.resolver) b.resolver(*p.options.resolver);
        b.connect_filter(p.options.connect_filter);
        connector_.emplace(hc::build_connector_with_timeouts(std::move(b)));
        built_ = true;
      });
      return *connector_;
    }
    bool built() const { return built_.load(); }

   private:
    mutable std::once_flag once_;
    mutable std::optional<api::SharedHttpConnector> connector_;
    // Atomic because debug() may read it while another thread is building; testing `connector_`
    // there would be a race.
    mutable std::atomic<bool> built_{false};
  };

  Parts parts_;
  Route direct_;
  Route proxied_;
};

}  // namespace

bool is_local_credential_address(const api::IpAddr& addr) {
  if (addr.is_v4()) {
    const auto b = addr.to_v4().to_bytes();
    return b[0] == 127 || (b[0] == 169 && b[1] == 254);
  }
  const auto v6 = addr.to_v6();
  if (v6.is_loopback() || v6.is_link_local()) return true;
  static const api::IpAddr kPlatform[] = {boost::asio::ip::make_address(qbs::kContainerIpv6Host),
                                          endpoint_address(zoqs::kDefaultEndpointIpv6)};
  for (const auto& a : kPlatform)
    if (a == addr) return true;
  return false;
}

bool reach_directly(const api::Uri& uri, std::string_view checked_host) {
  // Any other scheme takes the proxied route, even to a loopback address.
  if (uri.scheme() != "http") return false;
  auto authority = uri.authority();
  if (!authority) return false;
  const std::string_view host = qbs::authority_host(*authority);
  if (host.empty()) return false;
  if (auto ip = literal(host)) return is_local_credential_address(*ip);
  // Only names get here. Case is ignored, and an empty checked host matches nothing.
  return !checked_host.empty() && platform::ascii_iequals(host, checked_host);
}

api::SharedHttpClient credential_http_client(hc::PooledClientOptions options,
                                             std::string checked_host) {
  std::shared_ptr<const std::string> checked;
  // An empty host leaves the pointer null; otherwise all the connectors share this one string.
  if (!checked_host.empty()) checked = std::make_shared<const std::string>(std::move(checked_host));
  // The pooled client's cache, one routed connector per pair of timeouts.
  return hc::new_pooled_http_client_with_factory(
      hc::ClientSettings{},
      [options = std::move(options), checked = std::move(checked)](
          hc::ClientSettings client, std::optional<api::HttpConnectorSettings> settings,
          const api::RuntimeComponents* components) {
        // The options and host pointer are copied, not moved, because the factory runs again for
        // other timeouts. Without components there is no sleep implementation to pass on.
        return api::SharedHttpConnector::make<RoutedConnector>(
            Parts{client, settings,
                  components ? components->sleep_impl()
                             : std::optional<ozm_tolvek_async::SharedAsyncSleep>(),
                  options, checked});
      });
}

}  // namespace ozm_config
