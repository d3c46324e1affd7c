// Name resolution as SDK components ask for it, and the test seam that
// keeps connections and lookups on this machine.
//
//   SharedDnsResolver dns = ...;
//   auto found = co_await dns.resolve("169.254.170.2");   // nothing runs until awaited
//   if (!found) report(found.error());                    // "failed to perform DNS lookup"
//
//   ConnectFilter only_here({{"api.example.test", "127.0.0.1:8443"}});
//   only_here.route("API.example.test");   // 127.0.0.1 port 8443
//   only_here.route("other.example");      // nullopt: refused before any lookup
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "ozm_tolvek_async/time.h"
#include "ozm_tolvek_types/error.h"

namespace ozm_tolvek_runtime_api {

using IpAddr = boost::asio::ip::address;

class ResolveDnsError final : public ozm_tolvek_types::Error {
 public:
  explicit ResolveDnsError(ozm_tolvek_types::BoxError source) : source_(std::move(source)) {}
  void display(std::string& out) const override { out += "failed to perform DNS lookup"; }
  // ResolveDnsError { source: .. }
  void debug(ozm_tolvek_types::DebugWriter& w) const override;
  const ozm_tolvek_types::Error* source() const override { return &source_; }

 private:
  ozm_tolvek_types::BoxError source_;
};

using DnsResult = std::expected<std::vector<IpAddr>, ResolveDnsError>;

class DnsResolver {
 public:
  virtual ~DnsResolver() = default;
  virtual void debug(ozm_tolvek_types::DebugWriter& w) const = 0;
  virtual ozm_tolvek_async::Future<DnsResult> resolve(std::string name) const = 0;
};

// Copies share the resolver.
class SharedDnsResolver {
 public:
  explicit SharedDnsResolver(std::shared_ptr<const DnsResolver> inner) : inner_(std::move(inner)) {}
  template <typename T, typename... A>
  static SharedDnsResolver make(A&&... a) {
    return SharedDnsResolver(std::make_shared<const T>(std::forward<A>(a)...));
  }
  ozm_tolvek_async::Future<DnsResult> resolve(std::string name) const {
    return inner_->resolve(std::move(name));
  }
  void debug(ozm_tolvek_types::DebugWriter& w) const { inner_->debug(w); }

 private:
  std::shared_ptr<const DnsResolver> inner_;
};

// Test seam, never set by the SDK itself: while a client holds one, its
// sockets and lookups go only to the loopback targets of mapped hosts and to
// loopback literals; every other host is refused before any lookup.
class ConnectFilter {
 public:
  struct Target {
    IpAddr address;
    std::optional<std::uint16_t> port;  // none: the destination's own
  };
  // Host (any case) to "address:port" with a loopback address ("[::1]:port"
  // for IPv6); other targets are left out, so nothing maps off the machine.
  explicit ConnectFilter(const std::map<std::string, std::string>& hosts);
  // Where a connection to `host` goes, or nullopt when it is refused.
  std::optional<Target> route(std::string_view host) const;
  std::size_t size() const { return hosts_.size(); }

 private:
  std::map<std::string, Target> hosts_;
};

}  // namespace ozm_tolvek_runtime_api
