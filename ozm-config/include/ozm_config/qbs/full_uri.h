// Where a full container-credentials URI may lead. Its requests carry the
// container's authorization token, so plain http must reach this machine or
// the container platform's own addresses; https may go anywhere.
//
//   auto checked = co_await check_full_container_uri(text, dns);
//   if (!checked) return InvalidFullUri{checked.error(), text};
//   checked->uri;         // the parsed URI
//   checked->addresses;   // what a host name resolved to, all allowed: the
//                         // connection must use these, not look it up again
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ozm_tolvek_async/time.h"
#include "ozm_tolvek_runtime_api/dns.h"
#include "ozm_tolvek_runtime_api/http/uri.h"
#include "ozm_tolvek_types/error.h"

namespace ozm_config::qbs {

using ozm_tolvek_runtime_api::IpAddr;

inline constexpr std::string_view kQbsTarget = "ozm_config::qbs";

// The container platform's link-local credentials endpoint (also the host of
// relative URIs), its second link-local address and its unique-local IPv6 one.
inline constexpr std::string_view kContainerCredentialsHost = "169.254.77.10";
inline constexpr std::string_view kContainerSecondHost = "169.254.77.11";
inline constexpr std::string_view kContainerIpv6Host = "fd00:77::10";

class InvalidFullUriError final : public ozm_tolvek_types::Error {
 public:
  enum class Kind { InvalidUri, MissingHost, DisallowedIP, DnsLookupFailed };
  static InvalidFullUriError invalid_uri(ozm_tolvek_types::BoxError e) {
    return InvalidFullUriError(Kind::InvalidUri, std::move(e));
  }
  static InvalidFullUriError missing_host() { return InvalidFullUriError(Kind::MissingHost, {}); }
  static InvalidFullUriError disallowed_ip() { return InvalidFullUriError(Kind::DisallowedIP, {}); }
  static InvalidFullUriError dns_lookup_failed(ozm_tolvek_runtime_api::ResolveDnsError e) {
    return InvalidFullUriError(Kind::DnsLookupFailed, ozm_tolvek_types::BoxError(std::move(e)));
  }

  Kind kind() const { return kind_; }
  void display(std::string& out) const override;
  // InvalidFullUriError { kind: DisallowedIP }
  void debug(ozm_tolvek_types::DebugWriter& w) const override;
  const ozm_tolvek_types::Error* source() const override { return source_ ? &*source_ : nullptr; }

 private:
  InvalidFullUriError(Kind k, std::optional<ozm_tolvek_types::BoxError> e)
      : kind_(k), source_(std::move(e)) {}
  Kind kind_;
  std::optional<ozm_tolvek_types::BoxError> source_;
};

struct CheckedFullUri {
  ozm_tolvek_runtime_api::Uri uri;
  // The host without brackets, and what it resolved to; empty for an
  // address literal and for https.
  std::string host;
  std::vector<IpAddr> addresses;
};

bool is_allowed_container_address(const IpAddr& addr);

// Only http and https pass, and a URI without scheme (which the provider
// then refuses as unusable). A name must resolve to at least one address,
// every one of them allowed.
ozm_tolvek_async::Future<std::expected<CheckedFullUri, InvalidFullUriError>>
check_full_container_uri(std::string text, ozm_tolvek_runtime_api::SharedDnsResolver dns);

// The host part of an authority: no user information, no port, IPv6
// literals without their brackets.
std::string_view authority_host(std::string_view authority);

// Answers exactly the addresses the check accepted for its host, and refuses
// every other name, so a second lookup cannot lead elsewhere.
class PinnedDnsResolver final : public ozm_tolvek_runtime_api::DnsResolver {
 public:
  PinnedDnsResolver(std::string host, std::vector<IpAddr> addresses)
      : host_(std::move(host)), addresses_(std::move(addresses)) {}
  void debug(ozm_tolvek_types::DebugWriter& w) const override;
  ozm_tolvek_async::Future<ozm_tolvek_runtime_api::DnsResult> resolve(
      std::string name) const override;

 private:
  std::string host_;
  std::vector<IpAddr> addresses_;
};

}  // namespace ozm_config::qbs
