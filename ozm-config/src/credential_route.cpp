#include "ozm_config/credential_route.h"

#include <boost/asio/ip/address.hpp>

#include "ozm_config/qbs/full_uri.h"
#include "ozm_config/zoqs/endpoint_mode.h"

namespace ozm_config {

namespace api = ozm_tolvek_runtime_api;
namespace hc = ozm_tolvek_http_client::client;
using ozm_tolvek_types::DebugWriter;

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<api::IpAddr> literal(std::string_view host) {
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(std::string(host), ec);
  if (ec) return std::nullopt;
  return a;
}

// The address literal of a fixed endpoint ("http://[fd00:88::254]").
api::IpAddr endpoint_address(std::string_view endpoint) {
  return boost::asio::ip::make_address(
      qbs::authority_host(endpoint.substr(endpoint.find("://") + 3)));
}

// Each request to the client's direct or proxied connector, as it decides.
class RoutedConnector final : public api::HttpConnector {
 public:
  RoutedConnector(api::SharedHttpConnector direct, api::SharedHttpConnector proxied,
                  std::shared_ptr<const std::string> checked_host)
      : direct_(std::move(direct)),
        proxied_(std::move(proxied)),
        checked_host_(std::move(checked_host)) {}
  void debug(DebugWriter& w) const override {
    w.record("RoutedConnector").field("direct", direct_).field("proxied", proxied_).finish();
  }
  ozm_tolvek_async::NowOrLater<api::ConnectorResult> call(api::Request request) const override {
    const bool direct =
        reach_directly(request.uri, checked_host_ ? std::string_view(*checked_host_) : "");
    return (direct ? direct_ : proxied_).call(std::move(request));
  }

 private:
  api::SharedHttpConnector direct_;
  api::SharedHttpConnector proxied_;
  std::shared_ptr<const std::string> checked_host_;  // null: none
};

class CredentialHttpClient final : public api::HttpClient {
 public:
  CredentialHttpClient(api::SharedHttpClient direct, api::SharedHttpClient proxied,
                       std::string checked_host)
      : direct_(std::move(direct)),
        proxied_(std::move(proxied)),
        checked_host_(checked_host.empty()
                          ? nullptr
                          : std::make_shared<const std::string>(std::move(checked_host))) {}
  void debug(DebugWriter& w) const override {
    w.record("CredentialHttpClient").field("direct", direct_).field("proxied", proxied_).finish();
  }
  api::SharedHttpConnector http_connector(const api::HttpConnectorSettings& settings,
                                          const api::RuntimeComponents& components) const override {
    return api::SharedHttpConnector::make<RoutedConnector>(
        direct_.http_connector(settings, components), proxied_.http_connector(settings, components),
        checked_host_);
  }
  api::VoidResult validate_base_client_config(
      const api::RuntimeComponentsBuilder& b,
      const ozm_tolvek_types::ConfigBag& bag) const override {
    // Either one loads the system's roots; they are loaded once a process.
    return proxied_.validate_base_client_config(b, bag);
  }
  std::optional<api::ConnectorMetadata> connector_metadata() const override {
    return proxied_.connector_metadata();
  }

 private:
  api::SharedHttpClient direct_;
  api::SharedHttpClient proxied_;
  std::shared_ptr<const std::string> checked_host_;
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
  if (uri.scheme() != "http") return false;
  auto authority = uri.authority();
  if (!authority) return false;
  const std::string_view host = qbs::authority_host(*authority);
  if (host.empty()) return false;
  if (auto ip = literal(host)) return is_local_credential_address(*ip);
  return !checked_host.empty() && iequals(host, checked_host);
}

api::SharedHttpClient credential_http_client(hc::PooledClientOptions options,
                                             std::string checked_host) {
  hc::PooledClientOptions direct = options;
  direct.proxy = hc::proxy::ProxyConfig::disabled();
  options.proxy = hc::proxy::ProxyConfig::from_environment();
  const auto version = ozm_types::BehaviorVersion::latest();
  return api::SharedHttpClient::make<CredentialHttpClient>(
      hc::new_pooled_http_client(std::nullopt, version, std::move(direct)),
      hc::new_pooled_http_client(std::nullopt, version, std::move(options)),
      std::move(checked_host));
}

}  // namespace ozm_config
