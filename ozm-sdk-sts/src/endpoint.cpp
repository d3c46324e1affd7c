/*
 * Chooses the URL for a token service request from region, FIPS, dual-stack, global and custom
 * endpoint settings. `DowncastParams` recovers the typed `Params` from the type-erased ones and
 * passes them to `DefaultResolver`, which runs `sts_endpoint_rules` against the partition data.
 * The rules are tried from top to bottom and the first that applies returns, so their order is
 * part of their meaning. Some results also carry a signing scheme, others only a URL.
 */
#include "ozm_sdk_sts/endpoint.h"

#include <array>

namespace ozm_sdk_sts {

using ozm_tolvek_types::DocumentValue;
using Fail = std::unexpected<ResolveEndpointError>;

void Params::debug(DebugWriter& w) const {
  w.record("Params")
      .field("region", region)
      .field("use_dual_stack", use_dual_stack)
      .field("use_fips", use_fips)
      .field("endpoint", endpoint)
      .field("use_global_endpoint", use_global_endpoint)
      .finish();
}

// The match is exact and case-sensitive. "eu-west-1" is in the list, "eu-south-1" is not and keeps
// its regional host even in global mode.
bool is_global_endpoint_region(std::string_view region) {
  static constexpr std::array<std::string_view, 16> kRegions = {
      "ap-northeast-1", "ap-south-1",   "ap-southeast-1", "ap-southeast-2",
      "ozm-global",     "ca-central-1", "eu-central-1",   "eu-north-1",
      "eu-west-1",      "eu-west-2",    "eu-west-3",      "sa-east-1",
      "us-east-1",      "us-east-2",    "us-west-1",      "us-west-2"};
  for (auto r : kRegions)
    if (r == region) return true;
  return false;
}

namespace {

// Attaches a one-entry list of auth schemes, so the endpoint itself names the signing region. The
// global host needs this, because its signing region can differ from the region the caller
// configured.
Endpoint signed_for(std::string url, std::string_view signing_region) {
  DocumentValue::Object scheme{
      {"name", DocumentValue::string("sigv4")},
      {"signingName", DocumentValue::string("sts")},
      {"signingRegion", DocumentValue::string(std::string(signing_region))}};
  return ozm_tolvek_types::EndpointBuilder{}
      .url(std::move(url))
      .property("authSchemes", DocumentValue::array({DocumentValue::object(std::move(scheme))}))
      .build();
}

// Carries no auth scheme, so nothing in the endpoint says which region to sign for.
Endpoint plain(std::string url) {
  return ozm_tolvek_types::EndpointBuilder{}.url(std::move(url)).build();
}

std::string global_endpoint() {
  return "https://sts." + std::string(kMainDomain);
}

std::string host(std::string_view prefix, std::string_view region, std::string_view suffix) {
  std::string u;
  u.reserve(prefix.size() + region.size() + 1 + suffix.size());
  u += prefix;
  u += region;
  u += '.';
  u += suffix;
  return u;
}

}  // namespace

std::expected<Endpoint, ResolveEndpointError> sts_endpoint_rules(
    const Params& p, RuleDiagnostics& diag, const ozm_sdk_common::PartitionResolver& partitions) {
  // A region goes into a host name: refused before any rule builds one.
  if (!p.endpoint && p.region && !ozm_sdk_common::region_is_host_label(*p.region))
    return Fail(ResolveEndpointError("Invalid Configuration: region is not a valid host label"));
  // Global mode decides only when neither FIPS nor dual-stack is asked for and the partition is
  // known; otherwise control falls through to the rules below. With "eu-west-1" the result is the
  // global host signed for `kGlobalSigningRegion`; a region outside the list gets its own host,
  // signed for itself.
  if (p.use_global_endpoint && !p.endpoint && p.region) {
    auto part = ozm_sdk_common::partition_for_region(partitions, *p.region, diag);
    if (part && !p.use_fips && !p.use_dual_stack) {
      if (is_global_endpoint_region(*p.region))
        return signed_for(global_endpoint(), kGlobalSigningRegion);
      return signed_for(host("https://sts.", *p.region, part->dns_suffix), *p.region);
    }
  }
  // A custom endpoint is returned unchanged and wins over the region, which may even be unset.
  // FIPS and dual-stack can't be applied to a given URL, so they are refused instead of silently
  // dropped.
  if (p.endpoint) {
    if (p.use_fips)
      return Fail(ResolveEndpointError(
          "Invalid Configuration: FIPS and custom endpoint are not supported"));
    if (p.use_dual_stack)
      return Fail(ResolveEndpointError(
          "Invalid Configuration: Dualstack and custom endpoint are not supported"));
    // Tested before the https rule so that an empty endpoint gets a message of its own.
    if (p.endpoint->empty())
      return Fail(ResolveEndpointError("Invalid Configuration: empty custom endpoint"));
    if (!ozm_sdk_common::custom_endpoint_allowed(*p.endpoint))
      return Fail(ResolveEndpointError("Invalid Configuration: custom endpoint must use https"));
    return plain(*p.endpoint);
  }
  if (!p.region) return Fail(ResolveEndpointError("Invalid Configuration: Missing Region"));
  const std::string& region = *p.region;
  auto part = ozm_sdk_common::partition_for_region(partitions, region, diag);
  // Without a partition there is no DNS suffix to build a host from. The message ends with the
  // debug form of the parameters, so it shows which region was asked for.
  if (!part) {
    std::string text = "No rules matched these parameters. This is a bug. ";
    DebugWriter w(text);
    p.debug(w);
    return Fail(ResolveEndpointError(std::move(text)));
  }
  // Must stand before the two single-flag rules: a request for both would otherwise match the FIPS
  // rule and lose dual-stack without notice.
  if (p.use_fips && p.use_dual_stack) {
    if (part->supports_fips && part->supports_dual_stack)
      return plain(host("https://sts-fips.", region, part->dual_stack_dns_suffix));
    return Fail(ResolveEndpointError(
        "FIPS and DualStack are enabled, but this partition does not support one or both"));
  }
  if (p.use_fips) {
    if (!part->supports_fips)
      return Fail(ResolveEndpointError("FIPS is enabled but this partition does not support FIPS"));
    // This partition is the exception that uses the ordinary "sts." host for FIPS, under the main
    // domain.
    if (part->name == "ozm-us-gov") return plain(host("https://sts.", region, kMainDomain));
    return plain(host("https://sts-fips.", region, part->dns_suffix));
  }
  if (p.use_dual_stack) {
    if (!part->supports_dual_stack)
      return Fail(ResolveEndpointError(
          "DualStack is enabled but this partition does not support DualStack"));
    return plain(host("https://sts.", region, part->dual_stack_dns_suffix));
  }
  // "ozm-global" must not become part of a host name, so it maps to the global host here even when
  // global mode is off.
  if (region == "ozm-global") return signed_for(global_endpoint(), kGlobalSigningRegion);
  return plain(host("https://sts.", region, part->dns_suffix));
}

// The partitions are set up on the first call, which C++ makes safe across threads, and are shared
// from then on. The returned reference stays valid until the program exits.
const std::expected<ozm_sdk_common::PartitionResolver, std::string>& default_partition_resolver() {
  static const ozm_sdk_common::PackagePartitions partitions(kLogTarget);
  return partitions.get();
}

// A failed partition load is reported here, on each resolution, and not when the resolver is made.
// Notes gathered during the rules become the source of the error if the rules fail, and are
// dropped if they succeed.
std::expected<Endpoint, BoxError> DefaultResolver::resolve_endpoint(const Params& params) const {
  if (!partition_resolver_) return std::unexpected(BoxError::text(partition_resolver_.error()));
  RuleDiagnostics diag;
  auto r = sts_endpoint_rules(params, diag, *partition_resolver_);
  if (r) return std::move(*r);
  if (auto d = diag.take()) return std::unexpected(std::move(r.error()).with_source(std::move(*d)));
  return std::unexpected(std::move(r.error()));
}

void DefaultResolver::debug(DebugWriter& w) const {
  auto r = w.record("DefaultResolver");
  if (partition_resolver_)
    r.field("partition_resolver", *partition_resolver_);
  else
    r.field("partition_resolver", partition_resolver_.error());
  r.finish();
}

void DowncastParams::debug(DebugWriter& w) const {
  w.raw("DowncastParams(");
  inner_.debug(w);
  w.raw(")");
}

ozm_tolvek_async::NowOrLater<ozm_tolvek_runtime_api::Result<Endpoint>>
DowncastParams::resolve_endpoint(const ozm_tolvek_types::EndpointResolverParams& params) const {
  using R = ozm_tolvek_runtime_api::Result<Endpoint>;
  // The pointer is null when the parameters hold another type, which gives an error instead of a
  // crash. The answer is ready at once in both cases, as resolving does no waiting.
  const Params* p = params.inner.downcast_ref<Params>();
  if (!p)
    return ozm_tolvek_async::NowOrLater<R>::ready(
        std::unexpected(BoxError::text("params of expected type was not present")));
  return ozm_tolvek_async::NowOrLater<R>::ready(inner_.resolve_endpoint(*p));
}

ozm_tolvek_runtime_api::SharedEndpointResolver default_endpoint_resolver() {
  return ozm_tolvek_runtime_api::SharedEndpointResolver::make<DowncastParams>(
      DefaultResolver(default_partition_resolver()));
}

}  // namespace ozm_sdk_sts
