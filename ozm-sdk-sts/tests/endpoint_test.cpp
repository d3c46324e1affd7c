// The token service's endpoint rules over the built-in partitions.
#include <gtest/gtest.h>

#include "ozm_sdk_sts/endpoint.h"
#include "ozm_tolvek_types/debug.h"

namespace sts_endpoint_test {
// Another client's parameters, which this resolver must refuse.
struct OtherParams {
  // Carries a region like the real parameters, so a refusal can only come from the type and not
  // from missing data.
  std::string region;
  void debug(ozm_tolvek_types::DebugWriter& w) const { w.raw("OtherParams"); }
};
}  // namespace sts_endpoint_test

namespace {

using namespace ozm_sdk_sts;

// One field serves both outcomes: text beginning with "http" is an expected URL, anything else the
// full error message. An expected message must therefore not start with "http".
struct Want {
  std::string url_or_error;
  std::optional<std::string> signing_region;  // of "authSchemes", when there is one
};

// The defaults describe a plain regional lookup, so a table row names only what differs from it.
// The build result is dereferenced unchecked, which suits parameters meant to be complete.
Params params(std::optional<std::string> region, bool fips = false, bool dual = false,
              std::optional<std::string> endpoint = std::nullopt, bool global = false) {
  return *EndpointParamsBuilder{}
              .region(std::move(region))
              .use_fips(fips)
              .use_dual_stack(dual)
              .endpoint(std::move(endpoint))
              .use_global_endpoint(global)
              .build();
}

// Returns nothing when the endpoint has no "authSchemes" property, which is the normal case for
// regional URLs. When it is present, it must hold a single sigv4 entry for "sts", checked here so
// the table need only compare regions.
std::optional<std::string> signing_region(const Endpoint& e) {
  auto it = e.properties.find("authSchemes");
  if (it == e.properties.end()) return std::nullopt;
  const auto* list = it->second.as_array();
  EXPECT_TRUE(list && list->size() == 1);
  const auto* scheme = (*list)[0].as_object();
  EXPECT_EQ(*scheme->at("name").as_string(), "sigv4");
  EXPECT_EQ(*scheme->at("signingName").as_string(), "sts");
  return *scheme->at("signingRegion").as_string();
}

// Runs the rules over a table of inputs, each compared by URL and signing region or by exact error
// text.
TEST(StsEndpointRules, Table) {
  const auto& partitions = default_partition_resolver();
  ASSERT_TRUE(partitions) << partitions.error();
  // Built from kMainDomain, so the global rows follow that constant, while the regional rows spell
  // their domains out.
  const std::string g = "https://sts." + std::string(kMainDomain);
  // With the global flag, eu-west-1 is a listed region and goes to the global URL signed for
  // us-east-1. ap-east-1 isn't listed, so it keeps its regional URL but still gets an explicit
  // signing region, ap-east-1. Without the flag, us-east-1 gives a regional URL and no signing
  // region at all. Matching is case-sensitive, so "US-EAST-1" is treated as unlisted.
  struct Case {
    Params p;
    Want want;
  } cases[] = {
      // The global endpoint when asked for it, for the listed regions only.
      {params("us-east-1", false, false, std::nullopt, true), {g, "us-east-1"}},
      {params("eu-west-1", false, false, std::nullopt, true), {g, "us-east-1"}},
      {params("ap-east-1", false, false, std::nullopt, true),
       {"https://sts.ap-east-1.ozm.example", "ap-east-1"}},
      {params("us-east-1", true, false, std::nullopt, true),
       {"https://sts-fips.us-east-1.ozm.example", std::nullopt}},
      {params("US-EAST-1", false, false, std::nullopt, true),
       {"https://sts.US-EAST-1.ozm.example", "US-EAST-1"}},
      // Without it, only "ozm-global" goes there.
      {params("ozm-global"), {g, "us-east-1"}},
      {params("us-east-1"), {"https://sts.us-east-1.ozm.example", std::nullopt}},
      {params("ozm-global", true), {"https://sts-fips.ozm-global.ozm.example", std::nullopt}},
      {params("cn-north-1"), {"https://sts.cn-north-1.ozm-cn.example", std::nullopt}},
      {params("mars-central-1"), {"https://sts.mars-central-1.ozm.example", std::nullopt}},
      {params("Eu.West.1"), {"https://sts.Eu.West.1.ozm.example", std::nullopt}},
      // FIPS, dual stack, both.
      {params("eu-west-1", true), {"https://sts-fips.eu-west-1.ozm.example", std::nullopt}},
      {params("eu-west-1", false, true), {"https://sts.eu-west-1.dual.ozm.example", std::nullopt}},
      {params("eu-west-1", true, true),
       {"https://sts-fips.eu-west-1.dual.ozm.example", std::nullopt}},
      {params("us-gov-west-1", true), {"https://sts.us-gov-west-1.ozm.example", std::nullopt}},
      {params("us-iso-east-1", false, true),
       {"DualStack is enabled but this partition does not support DualStack", std::nullopt}},
      {params("us-iso-east-1", true, true),
       {"FIPS and DualStack are enabled, but this partition does not support one or both",
        std::nullopt}},
      {params("us-iso-east-1", true),
       {"https://sts-fips.us-iso-east-1.iso.ozm.example", std::nullopt}},
      // A custom endpoint, whatever the region and the global flag.
      {params(std::nullopt, false, false, "https://sts.local.example"),
       {"https://sts.local.example", std::nullopt}},
      {params("us-east-1", false, false, "https://sts.local.example", true),
       {"https://sts.local.example", std::nullopt}},
      {params("us-east-1", false, false, "http://127.0.0.1:8080"),
       {"http://127.0.0.1:8080", std::nullopt}},
      {params("us-east-1", true, true, "https://x.example"),
       {"Invalid Configuration: FIPS and custom endpoint are not supported", std::nullopt}},
      {params("us-east-1", false, true, "https://x.example"),
       {"Invalid Configuration: Dualstack and custom endpoint are not supported", std::nullopt}},
      // The session token must not travel in clear to another host, nor
      // follow a region into another host name.
      {params("us-east-1", false, false, "http://sts.attacker.example"),
       {"Invalid Configuration: custom endpoint must use https", std::nullopt}},
      {params("us-east-1", false, false, ""),
       {"Invalid Configuration: empty custom endpoint", std::nullopt}},
      {params("x@attacker.example#"),
       {"Invalid Configuration: region is not a valid host label", std::nullopt}},
      {params("x/y", false, false, std::nullopt, true),
       {"Invalid Configuration: region is not a valid host label", std::nullopt}},
      {params(std::nullopt), {"Invalid Configuration: Missing Region", std::nullopt}},
      {params(std::nullopt, true, true, std::nullopt, true),
       {"Invalid Configuration: Missing Region", std::nullopt}},
  };
  for (const auto& c : cases) {
    // Fresh for each row, so diagnostics from one case can't carry into the next.
    RuleDiagnostics diag;
    auto r = sts_endpoint_rules(c.p, diag, *partitions);
    // The parameters are printed with every failure, since rows have no names of their own.
    std::string shown = ozm_tolvek_types::to_debug(c.p);
    if (c.want.url_or_error.starts_with("http")) {
      ASSERT_TRUE(r) << shown << ": " << r.error().to_string();
      EXPECT_EQ(r->url, c.want.url_or_error) << shown;
      EXPECT_EQ(signing_region(*r), c.want.signing_region) << shown;
      EXPECT_TRUE(r->headers.empty());
    } else {
      ASSERT_FALSE(r) << shown;
      // Compares the complete message, so rewording an endpoint rule's error means updating its
      // row too.
      EXPECT_EQ(r.error().to_string(), c.want.url_or_error) << shown;
    }
  }
}

// The domain constant and the partition data are kept separately; this test ties them together, so
// a change to one without the other is caught.
TEST(StsEndpointRules, TheMainDomainIsTheMainPartitionsSuffix) {
  RuleDiagnostics diag;
  auto p = ozm_sdk_common::partition_for_region(*default_partition_resolver(), "us-east-1", diag);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->dns_suffix, kMainDomain);
  // "ozm-global" counts as a global endpoint region although it names no place; the other two
  // checks match the table's unlisted rows.
  EXPECT_TRUE(is_global_endpoint_region("ozm-global"));
  EXPECT_FALSE(is_global_endpoint_region("ap-east-1"));
  EXPECT_FALSE(is_global_endpoint_region("US-EAST-1"));
}

// Looks up each name in the first partition, so a region dropped from the data fails. An added
// region does not, as the check runs in one direction.
TEST(StsEndpointRules, EveryRegionOfTheMainPartitionIsListed) {
  const auto& main = default_partition_resolver()->partitions.at(0);
  // The position is relied upon above, so the id is confirmed before its regions are examined.
  ASSERT_EQ(main.id, "ozm");
  for (std::string_view r :
       {"af-south-1",     "ap-east-1",      "ap-east-2",      "ap-northeast-1", "ap-northeast-2",
        "ap-northeast-3", "ap-south-1",     "ap-south-2",     "ap-southeast-1", "ap-southeast-2",
        "ap-southeast-3", "ap-southeast-4", "ap-southeast-5", "ap-southeast-6", "ap-southeast-7",
        "ozm-global",     "ca-central-1",   "ca-west-1",      "eu-central-1",   "eu-central-2",
        "eu-north-1",     "eu-south-1",     "eu-south-2",     "eu-west-1",      "eu-west-2",
        "eu-west-3",      "il-central-1",   "me-central-1",   "me-south-1",     "mx-central-1",
        "sa-east-1",      "us-east-1",      "us-east-2",      "us-west-1",      "us-west-2"})
    EXPECT_TRUE(main.regions.contains(std::string(r))) << r;
}

// An empty partition list is valid JSON and parses without error; the trouble appears only when an
// endpoint is resolved. The outer error then prints all parameters, and the real reason has to be
// read from its source.
TEST(StsEndpointRules, NoPartitionIsReportedAsTheSource) {
  auto empty = ozm_sdk_common::parse_partitions_json(R"({"partitions":[]})");
  ASSERT_TRUE(empty);
  DefaultResolver resolver(std::move(*empty));
  auto r = resolver.resolve_endpoint(params("us-east-1", false, false, std::nullopt, true));
  ASSERT_FALSE(r);
  // The exact text depends on the debug form of Params, so adding, renaming or reordering its
  // fields changes this message.
  EXPECT_EQ(r.error().to_string(),
            "No rules matched these parameters. This is a bug. Params { region: "
            "Some(\"us-east-1\"), use_dual_stack: false, use_fips: false, endpoint: None, "
            "use_global_endpoint: true }");
  ASSERT_TRUE(r.error().source());
  EXPECT_EQ(r.error().source()->to_string(), "no OZM partition!");

  // A resolver can also be built from a failed partition load. It keeps that failure and returns
  // its text on resolving, instead of failing at construction.
  DefaultResolver failed(std::unexpected(std::string("valid JSON: broken")));
  auto f = failed.resolve_endpoint(params("us-east-1"));
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().to_string(), "valid JSON: broken");
}

// Parameters arrive type-erased, so the resolver has to recover its own type at run time. The
// first half shows this working, the second shows another type being refused.
TEST(StsEndpointRules, TheResolverTakesOnlyItsOwnParams) {
  auto resolver = default_endpoint_resolver();
  ozm_tolvek_types::EndpointResolverParams ok{
      ozm_tolvek_types::TypeErasedBox::make_with_clone(params("eu-west-1")), {}};
  auto r = resolver.resolve_endpoint(ok);
  // Resolution does no waiting: the result is ready at once and can be taken without an
  // io_context.
  ASSERT_TRUE(r.is_ready());
  auto got = r.take();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->url, "https://sts.eu-west-1.ozm.example");

  // Uses the same region string as the accepted case, leaving the boxed type as the only
  // difference.
  ozm_tolvek_types::EndpointResolverParams wrong{
      ozm_tolvek_types::TypeErasedBox::make_with_clone(sts_endpoint_test::OtherParams{"eu-west-1"}),
      {}};
  auto w = resolver.resolve_endpoint(wrong);
  auto failed = w.take();
  ASSERT_FALSE(failed);
  // The mismatch comes back as an ordinary resolver error rather than an exception.
  EXPECT_EQ(failed.error().to_string(), "params of expected type was not present");
}

}  // namespace
