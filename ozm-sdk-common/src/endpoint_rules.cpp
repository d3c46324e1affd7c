/*
 * Works out the URL that a request goes to. A custom endpoint is checked and used as given, and
 * otherwise the host is put together from a prefix, the region and the DNS suffix of the region's
 * partition, with the FIPS and dual-stack flags choosing among the variants.
 * `resolve_sso_endpoint` is the entry point: it needs loaded partitions, runs the rules and
 * attaches any diagnostic they left to the error. The helpers before it decide which custom URLs
 * and region names are acceptable.
 */
#include "ozm_sdk_common/endpoint_rules.h"

#include "platform/ascii.h"

namespace ozm_sdk_common {

void EndpointFields::debug(DebugWriter& w) const {
  w.record("Params")
      .field("region", region)
      .field("use_dual_stack", use_dual_stack)
      .field("use_fips", use_fips)
      .field("endpoint", endpoint)
      .finish();
}

namespace {

bool is_loopback_v4(std::string_view host) {
  int parts = 0;
  std::size_t i = 0;
  int first = -1;
  // The bound is `<=` so that a trailing dot is seen as an empty last part and rejected. With `<`,
  // the loop would end after four good parts and "127.0.0.1." would pass.
  while (i <= host.size()) {
    std::size_t j = host.find('.', i);
    if (j == std::string_view::npos) j = host.size();
    std::string_view part = host.substr(i, j - i);
    if (part.empty() || part.size() > 3) return false;
    int v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    if (v > 255) return false;
    if (parts == 0) first = v;
    ++parts;
    i = j + 1;
    if (j == host.size()) break;
  }
  return parts == 4 && first == 127;
}

}  // namespace

bool custom_endpoint_allowed(std::string_view url) {
  if (platform::ascii_istarts_with(url, "https://")) return url.size() > 8;
  if (!platform::ascii_istarts_with(url, "http://")) return false;
  std::string_view rest = url.substr(7);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Whatever stands before an "@" is user information, never the host.
  if (auto at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  std::string_view host = authority;
  // A bracketed IPv6 host contains colons itself, so it is handled before the port is cut off at
  // the first colon. After the bracket only a port may follow. In "[::1]:8080" the bracket closes
  // at index 4 and the three characters from index 1 give "::1". Other spellings of the same
  // address are refused.
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && after.front() != ':') return false;
    return host.substr(1, close - 1) == "::1";
  }
  host = host.substr(0, host.find(':'));
  const std::string lower = platform::ascii_lowered(host);
  return lower == "localhost" || is_loopback_v4(lower);
}

// The region is pasted into the host name, so characters such as "/", "@" or ":" would change
// which host the URL names. Dots are let through.
bool region_is_host_label(std::string_view region) {
  for (char c : region) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::expected<Endpoint, ResolveEndpointError> sso_endpoint_rules(
    const EndpointFields& p, const HostPrefixes& prefixes, RuleDiagnostics& diag,
    const PartitionResolver& partitions) {
  using Fail = std::unexpected<ResolveEndpointError>;
  auto url = [](std::string u) {
    return ozm_tolvek_types::EndpointBuilder{}.url(std::move(u)).build();
  };
  // A custom endpoint settles the result before the region is looked at, so it works without one.
  // FIPS and dual stack are refused here because they select a host name, which the custom URL has
  // already fixed.
  if (p.endpoint) {
    if (p.use_fips)
      return Fail(ResolveEndpointError(
          "Invalid Configuration: FIPS and custom endpoint are not supported"));
    if (p.use_dual_stack)
      return Fail(ResolveEndpointError(
          "Invalid Configuration: Dualstack and custom endpoint are not supported"));
    if (p.endpoint->empty())
      return Fail(ResolveEndpointError("Invalid Configuration: empty custom endpoint"));
    if (!custom_endpoint_allowed(*p.endpoint))
      return Fail(ResolveEndpointError("Invalid Configuration: custom endpoint must use https"));
    return url(*p.endpoint);
  }
  if (!p.region) return Fail(ResolveEndpointError("Invalid Configuration: Missing Region"));
  const std::string& region = *p.region;
  if (!region_is_host_label(region))
    return Fail(ResolveEndpointError("Invalid Configuration: region is not a valid host label"));
  auto part = partition_for_region(partitions, region, diag);
  if (!part) {
    std::string text = "No rules matched these parameters. This is a bug. ";
    DebugWriter w(text);
    p.debug(w);
    return Fail(ResolveEndpointError(std::move(text)));
  }
  // Nothing is inserted between prefix and region, so a prefix must bring its own trailing
  // separator. The dot before the suffix is added here, and a suffix must not start with one.
  auto host = [&](std::string_view prefix, std::string_view suffix) {
    std::string u;
    u.reserve(prefix.size() + region.size() + 1 + suffix.size());
    u += prefix;
    u += region;
    u += '.';
    u += suffix;
    return u;
  };
  // The combined case comes first, so that the two branches below can assume that only one of the
  // flags is set.
  if (p.use_fips && p.use_dual_stack) {
    if (part->supports_fips && part->supports_dual_stack)
      return url(host(prefixes.fips, part->dual_stack_dns_suffix));
    return Fail(ResolveEndpointError(
        "FIPS and DualStack are enabled, but this partition does not support one or both"));
  }
  if (p.use_fips) {
    if (!part->supports_fips)
      return Fail(ResolveEndpointError("FIPS is enabled but this partition does not support FIPS"));
    // This partition's FIPS hosts use the standard prefix with a domain of their own. The test is
    // on the partition's name, so it covers all regions that resolve to it, and it still requires
    // the FIPS support checked above.
    if (part->name == "ozm-us-gov") return url(host(prefixes.standard, kGovFipsDomain));
    return url(host(prefixes.fips, part->dns_suffix));
  }
  if (p.use_dual_stack) {
    if (part->supports_dual_stack) return url(host(prefixes.standard, part->dual_stack_dns_suffix));
    return Fail(
        ResolveEndpointError("DualStack is enabled but this partition does not support DualStack"));
  }
  return url(host(prefixes.standard, part->dns_suffix));
}

std::expected<Endpoint, BoxError> resolve_sso_endpoint(
    const EndpointFields& params, const HostPrefixes& prefixes,
    const std::expected<PartitionResolver, std::string>& partitions) {
  // A failed partitions load fails every resolution, including one with a custom endpoint that
  // would not consult the partitions.
  if (!partitions) return std::unexpected(BoxError::text(partitions.error()));
  RuleDiagnostics diag;
  auto r = sso_endpoint_rules(params, prefixes, diag, *partitions);
  if (r) return std::move(*r);
  // The diagnostic explains why a rule did not match, for example that no partition was found, and
  // becomes the source of the general error.
  if (auto d = diag.take()) return std::unexpected(std::move(r.error()).with_source(std::move(*d)));
  return std::unexpected(std::move(r.error()));
}

}  // namespace ozm_sdk_common

#include "ozm_sdk_common/endpoint_resolver.h"
#include "platform/ascii.h"

namespace ozm_sdk_common {

// Both states print under the same field name: the loaded partitions, or the message kept from a
// failed load.
void DefaultResolver::debug(DebugWriter& w) const {
  auto r = w.record("DefaultResolver");
  if (partition_resolver_)
    r.field("partition_resolver", *partition_resolver_);
  else
    r.field("partition_resolver", partition_resolver_.error());
  r.finish();
}

}  // namespace ozm_sdk_common
