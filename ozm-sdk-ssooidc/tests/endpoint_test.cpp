/*
 * Checks which URL the default OIDC endpoint resolver gives for a set of parameters, and how it
 * fails. Each case wraps a `Params` in the type-erased form the runtime passes around, resolves it
 * and compares either the URL or the full error text. Further tests cover a box of the wrong type,
 * agreement between a domain constant and the partition data, and the debug text.
 */
#include "ozm_sdk_ssooidc/endpoint.h"

#include <gtest/gtest.h>

#include "ozm_tolvek_types/debug.h"

namespace ozm_sdk_ssooidc {
namespace {

// Returns the URL, or "error: " and the error with its chain of sources. Readiness is checked
// before `take()` because nothing here waits for the future.
std::string resolve(const ozm_tolvek_types::EndpointResolverParams& p) {
  auto fut = default_endpoint_resolver().resolve_endpoint(p);
  EXPECT_TRUE(fut.is_ready()) << "resolution never waits";
  auto r = fut.take();
  return r ? r->url : "error: " + ozm_tolvek_types::error_with_sources(r.error());
}

ozm_tolvek_types::EndpointResolverParams wrap(Params p) {
  ozm_tolvek_types::EndpointResolverParams e = ozm_tolvek_types::EndpointResolverParams::empty();
  e.inner = ozm_tolvek_types::TypeErasedBox::make(std::move(p));
  return e;
}

TEST(OidcEndpoint, HostsOfTheClient) {
  // With FIPS on, `eu-west-1` gets the `oidc-fips` host but `us-gov-east-1` keeps the plain `oidc`
  // one. An explicit endpoint replaces the regional host and keeps its path and trailing slash.
  // With neither region nor endpoint, resolution fails.
  const std::vector<std::pair<Params, std::string>> cases = {
      {*EndpointParamsBuilder{}.region("us-east-1").build(), "https://oidc.us-east-1.ozm.example"},
      {*EndpointParamsBuilder{}.region("eu-west-1").use_fips(true).build(),
       "https://oidc-fips.eu-west-1.ozm.example"},
      {*EndpointParamsBuilder{}.region("us-gov-east-1").use_fips(true).build(),
       "https://oidc.us-gov-east-1.ozm.example"},
      {*EndpointParamsBuilder{}
            .region("us-east-1")
            .use_fips(std::nullopt)
            .endpoint("http://localhost:1234/x/")
            .build(),
       "http://localhost:1234/x/"},
      {*EndpointParamsBuilder{}.build(), "error: Invalid Configuration: Missing Region"},
  };
  for (const auto& [p, want] : cases)
    EXPECT_EQ(resolve(wrap(p)), want) << ozm_tolvek_types::to_debug(p);
}

TEST(OidcEndpoint, RefusesParametersOfAnotherType) {
  ozm_tolvek_types::EndpointResolverParams e = ozm_tolvek_types::EndpointResolverParams::empty();
  // The box holds a valid object of an unrelated type, so the downcast must report an error and
  // not read it as `Params`.
  e.inner = ozm_tolvek_types::TypeErasedBox::make(ozm_sdk_common::EndpointFields{"us-east-1"});
  EXPECT_EQ(resolve(e), "error: params of expected type was not present");
}

// The constant repeats a value that the partition data also holds, so this fails when only one of
// them is changed.
TEST(OidcEndpoint, GovFipsDomainIsTheGovPartitionSuffix) {
  const auto& parts = default_partition_resolver();
  ASSERT_TRUE(parts);
  for (const auto& p : parts->partitions)
    if (p.id == "ozm-us-gov" || p.id == "ozm") {
      EXPECT_EQ(p.outputs.dns_suffix, ozm_sdk_common::kGovFipsDomain);
    }
}

TEST(OidcEndpoint, DebugForms) {
  auto p = *EndpointParamsBuilder{}.region("us-east-1").use_fips(true).build();
  EXPECT_EQ(ozm_tolvek_types::to_debug(p),
            "Params { region: Some(\"us-east-1\"), use_dual_stack: false, use_fips: true, "
            "endpoint: None }");
  // Only the opening of the text is matched, and a failure prints just its first 200 characters.
  std::string d = ozm_tolvek_types::to_debug(default_endpoint_resolver());
  EXPECT_TRUE(d.find("DowncastParams(DefaultResolver { partition_resolver: PartitionResolver {") !=
              std::string::npos)
      << d.substr(0, 200);
}

}  // namespace
}  // namespace ozm_sdk_ssooidc
