// The endpoint rules both single-sign-on clients share: an explicit endpoint
// as given, else the service's host in the region's partition.
//
//   EndpointFields p{.region = "eu-west-1"};
//   auto e = sso_endpoint_rules(p, {"https://oidc.", "https://oidc-fips."}, diag, partitions);
//   e->url;   // "https://oidc.eu-west-1.<dns suffix of the partition>"
//
// The bearer token, refresh token and client secret travel in these
// requests, so an explicit endpoint must be https (plain http only to a
// loopback host), and a region may hold only letters, digits, "-" and ".":
// either fault fails the resolution before any connection.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ozm_sdk_common/partition.h"
#include "ozm_tolvek_http/endpoint.h"
#include "ozm_tolvek_types/endpoint.h"

namespace ozm_sdk_common {

using ozm_tolvek_http::ResolveEndpointError;
using ozm_tolvek_types::Endpoint;

// The four endpoint parameters; each client wraps them in its own type.
struct EndpointFields {
  std::optional<std::string> region;
  bool use_dual_stack = false;
  bool use_fips = false;
  std::optional<std::string> endpoint;

  // Params { region: Some("us-east-1"), use_dual_stack: false, use_fips: true, endpoint: None }
  void debug(DebugWriter& w) const;
};

struct HostPrefixes {
  std::string_view standard;  // "https://oidc."
  std::string_view fips;      // "https://oidc-fips."
};

// The domain of FIPS hosts in the "ozm-us-gov" partition: the partition's
// own suffix in the built-in document.
inline constexpr std::string_view kGovFipsDomain = "ozm.example";

// https, or http to 127.0.0.0/8, [::1] or localhost.
bool custom_endpoint_allowed(std::string_view url);
bool region_is_host_label(std::string_view region);

std::expected<Endpoint, ResolveEndpointError> sso_endpoint_rules(
    const EndpointFields& params, const HostPrefixes& prefixes, RuleDiagnostics& diag,
    const PartitionResolver& partitions);

// The rules with a fresh diagnostics collector whose last report becomes the
// failure's source; a failed partitions load fails with its message.
std::expected<Endpoint, BoxError> resolve_sso_endpoint(
    const EndpointFields& params, const HostPrefixes& prefixes,
    const std::expected<PartitionResolver, std::string>& partitions);

}  // namespace ozm_sdk_common
