// Where the token service client sends its calls: the global endpoint for
// "ozm-global" (signed for "us-east-1"), else "https://sts.<region>.<suffix>"
// in the region's partition, its FIPS and dual-stack forms, or an explicit
// endpoint.
//
//   auto p = EndpointParamsBuilder{}.region("eu-west-1").build();
//   RuleDiagnostics diag;
//   auto e = sts_endpoint_rules(*p, diag, *default_partition_resolver());
//   e->url;   // "https://sts.eu-west-1.ozm.example"
//
// The session token and the web identity token travel in these requests,
// so an explicit endpoint must be https (plain http only to a loopback
// host) and a region may hold only letters, digits, "-" and ".".
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "ozm_sdk_common/endpoint_resolver.h"

namespace ozm_sdk_sts {

using ozm_sdk_common::Endpoint;
using ozm_sdk_common::ResolveEndpointError;
using ozm_sdk_common::RuleDiagnostics;
using ozm_tolvek_types::BoxError;
using ozm_tolvek_types::DebugWriter;

inline constexpr std::string_view kLogTarget = "ozm_sdk_sts::endpoint_lib";
// The rule set's own domain: the "ozm" partition's suffix in the built-in document.
inline constexpr std::string_view kMainDomain = ozm_sdk_common::kGovFipsDomain;
inline constexpr std::string_view kGlobalSigningRegion = "us-east-1";

struct Params {
  std::optional<std::string> region;
  bool use_dual_stack = false;
  bool use_fips = false;
  std::optional<std::string> endpoint;
  bool use_global_endpoint = false;

  // Params { region: Some("us-east-1"), use_dual_stack: false, use_fips: false,
  //   endpoint: None, use_global_endpoint: false }
  void debug(DebugWriter& w) const;
};

class EndpointParamsBuilder {
 public:
  EndpointParamsBuilder& region(std::optional<std::string> v) {
    p_.region = std::move(v);
    return *this;
  }
  EndpointParamsBuilder& use_dual_stack(std::optional<bool> v) {
    dual_ = v;
    return *this;
  }
  EndpointParamsBuilder& use_fips(std::optional<bool> v) {
    fips_ = v;
    return *this;
  }
  EndpointParamsBuilder& endpoint(std::optional<std::string> v) {
    p_.endpoint = std::move(v);
    return *this;
  }
  EndpointParamsBuilder& use_global_endpoint(std::optional<bool> v) {
    global_ = v;
    return *this;
  }
  // Unset flags are false, so no field is ever missing.
  std::expected<Params, ozm_sdk_common::InvalidParams> build() const {
    Params p = p_;
    p.use_dual_stack = dual_.value_or(false);
    p.use_fips = fips_.value_or(false);
    p.use_global_endpoint = global_.value_or(false);
    return p;
  }

 private:
  Params p_;
  std::optional<bool> dual_, fips_, global_;
};

// The 16 regions whose calls the global endpoint serves when asked for.
bool is_global_endpoint_region(std::string_view region);

std::expected<Endpoint, ResolveEndpointError> sts_endpoint_rules(
    const Params& params, RuleDiagnostics& diag,
    const ozm_sdk_common::PartitionResolver& partitions);

// The package's partitions, loaded on first use, once per process.
const std::expected<ozm_sdk_common::PartitionResolver, std::string>& default_partition_resolver();

class DefaultResolver {
 public:
  explicit DefaultResolver(std::expected<ozm_sdk_common::PartitionResolver, std::string> partitions)
      : partition_resolver_(std::move(partitions)) {}
  // The rules with fresh diagnostics, whose last report becomes the
  // failure's source; a failed partitions load fails with its message.
  std::expected<Endpoint, BoxError> resolve_endpoint(const Params& params) const;
  void debug(DebugWriter& w) const;  // DefaultResolver { partition_resolver: .. }

 private:
  std::expected<ozm_sdk_common::PartitionResolver, std::string> partition_resolver_;
};

// The runtime's resolver interface over `DefaultResolver`: only `Params` is accepted.
class DowncastParams final : public ozm_tolvek_runtime_api::EndpointResolver {
 public:
  explicit DowncastParams(DefaultResolver inner) : inner_(std::move(inner)) {}
  void debug(DebugWriter& w) const override;
  ozm_tolvek_async::NowOrLater<ozm_tolvek_runtime_api::Result<Endpoint>> resolve_endpoint(
      const ozm_tolvek_types::EndpointResolverParams& params) const override;

 private:
  DefaultResolver inner_;
};

// The resolver a client registers, over a copy of the package's partitions.
ozm_tolvek_runtime_api::SharedEndpointResolver default_endpoint_resolver();

}  // namespace ozm_sdk_sts
