/*
 * Checks what the portal client's default endpoint resolver answers for a set of parameters. Each
 * case is boxed as a type-erased value, put into the resolver's parameters and resolved, and the
 * URL or the error chain comes back as one string, so a single table holds both outcomes. A second
 * test gives the same resolver a foreign parameter type, which it has to refuse.
 */
#include "ozm_sdk_sso/endpoint.h"

#include <gtest/gtest.h>

namespace ozm_sdk_sso {
namespace other {
// Adds nothing to the shared fields, so only its type can make the resolver refuse it.
struct OtherParams : ozm_sdk_common::EndpointFields {};
}  // namespace other
namespace {
using other::OtherParams;

std::string resolve(Params p) {
  ozm_tolvek_types::EndpointResolverParams e = ozm_tolvek_types::EndpointResolverParams::empty();
  e.inner = ozm_tolvek_types::TypeErasedBox::make(std::move(p));
  auto r = default_endpoint_resolver().resolve_endpoint(e).take();
  return r ? r->url : "error: " + ozm_tolvek_types::error_with_sources(r.error());
}

TEST(PortalEndpoint, HostsOfTheClient) {
  // FIPS does not change every host: us-east-1 moves to "sso-fips", while us-gov-west-1 keeps the
  // plain "sso" name. The region "a/b" gets through build() and is refused only when it is
  // resolved.
  const std::vector<std::pair<Params, std::string>> cases = {
      {*EndpointParamsBuilder{}.region("us-east-1").build(),
       "https://portal.sso.us-east-1.ozm.example"},
      {*EndpointParamsBuilder{}.region("us-east-1").use_fips(true).use_dual_stack(true).build(),
       "https://portal.sso-fips.us-east-1.dual.ozm.example"},
      {*EndpointParamsBuilder{}.region("us-gov-west-1").use_fips(true).build(),
       "https://portal.sso.us-gov-west-1.ozm.example"},
      {*EndpointParamsBuilder{}.region("us-isof-south-1").use_dual_stack(true).build(),
       "error: DualStack is enabled but this partition does not support DualStack"},
      {*EndpointParamsBuilder{}.region("a/b").build(),
       "error: Invalid Configuration: region is not a valid host label"},
  };
  for (const auto& [p, want] : cases) EXPECT_EQ(resolve(p), want);
}

TEST(PortalEndpoint, TheOtherClientsParamsAreRefused) {
  ozm_tolvek_types::EndpointResolverParams e = ozm_tolvek_types::EndpointResolverParams::empty();
  e.inner = ozm_tolvek_types::TypeErasedBox::make(OtherParams{{"us-east-1"}});
  auto r = default_endpoint_resolver().resolve_endpoint(e).take();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "params of expected type was not present");
}

}  // namespace
}  // namespace ozm_sdk_sso
