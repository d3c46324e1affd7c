/*
 * Checks how a sign-on endpoint URL is derived from region, FIPS, dual stack and a custom
 * endpoint, and which custom URLs are accepted at all. Table rows go through resolve(), which
 * hands the parameters and a set of partitions to resolve_sso_endpoint and flattens URL or error
 * into one string for comparison. The built-in partitions are parsed once and shared, while the
 * test for a failing lookup brings a partition document of its own.
 */
#include "ozm_sdk_common/endpoint_rules.h"

#include <gtest/gtest.h>

namespace ozm_sdk_common {
namespace {

// The first prefix is the ordinary one, the second the FIPS one; region and DNS suffix are
// appended to it.
const HostPrefixes kOidc{"https://oidc.", "https://oidc-fips."};

const std::expected<PartitionResolver, std::string>& builtin() {
  // A function-local static, so the document is parsed on first use and the callers share one
  // result.
  static const std::expected<PartitionResolver, std::string> r = [] {
    auto p = parse_partitions_json(kBuiltinPartitionsJson);
    // Rewrapped with a string as error type, the form resolve_sso_endpoint takes: there a failed
    // load is kept as its message.
    return std::expected<PartitionResolver, std::string>(std::move(*p));
  }();
  return r;
}

struct Case {
  // Field order in the rows is region, dual stack, FIPS, endpoint. The two flags are easy to swap:
  // {R("us-east-1"), false, true, {}} means FIPS without dual stack.
  EndpointFields params;
  std::string want;  // the URL, or "error: " and the message
};

std::string resolve(const EndpointFields& p,
                    const std::expected<PartitionResolver, std::string>& parts) {
  auto r = resolve_sso_endpoint(p, kOidc, parts);
  if (r) return r->url;
  return "error: " + ozm_tolvek_types::error_with_sources(r.error());
}

TEST(SsoEndpointRules, Table) {
  auto R = [](std::string r) { return std::optional<std::string>(std::move(r)); };
  const std::vector<Case> cases = {
      {{R("us-east-1"), false, false, {}}, "https://oidc.us-east-1.ozm.example"},
      {{R("us-east-1"), false, true, {}}, "https://oidc-fips.us-east-1.ozm.example"},
      {{R("us-east-1"), true, false, {}}, "https://oidc.us-east-1.dual.ozm.example"},
      {{R("us-east-1"), true, true, {}}, "https://oidc-fips.us-east-1.dual.ozm.example"},
      {{R("cn-north-1"), false, false, {}}, "https://oidc.cn-north-1.ozm-cn.example"},
      {{R("us-gov-west-1"), false, true, {}},
       "https://oidc.us-gov-west-1." + std::string(kGovFipsDomain)},
      {{R("us-gov-west-1"), true, true, {}}, "https://oidc-fips.us-gov-west-1.dual.ozm.example"},
      {{R("us-iso-east-1"), false, true, {}}, "https://oidc-fips.us-iso-east-1.iso.ozm.example"},
      {{R("us-iso-east-1"), true, false, {}},
       "error: DualStack is enabled but this partition does not support DualStack"},
      {{R("us-iso-east-1"), true, true, {}},
       "error: FIPS and DualStack are enabled, but this partition does not support one or both"},
      {{R("Mars.Base-1"), false, false, {}}, "https://oidc.Mars.Base-1.ozm.example"},
      {{{}, true, true, {}}, "error: Invalid Configuration: Missing Region"},
      {{R("us-east-1"), false, false, R("http://127.0.0.1:4321/base/")},
       "http://127.0.0.1:4321/base/"},
      {{{}, false, false, R("https://sso.internal.test")}, "https://sso.internal.test"},
      {{R("us-east-1"), true, true, R("https://h")},
       "error: Invalid Configuration: FIPS and custom endpoint are not supported"},
      {{R("us-east-1"), true, false, R("https://h")},
       "error: Invalid Configuration: Dualstack and custom endpoint are not supported"},
      // A plain-http endpoint to another host would carry the tokens in clear.
      {{{}, false, false, R("http://sso.internal.test")},
       "error: Invalid Configuration: custom endpoint must use https"},
      {{{}, false, false, R("http://127.0.0.1@sso.internal.test/")},
       "error: Invalid Configuration: custom endpoint must use https"},
      {{{}, false, false, R("")}, "error: Invalid Configuration: empty custom endpoint"},
      // A region that is no host label would move the token to another host.
      {{R("x@other.example#"), false, false, {}},
       "error: Invalid Configuration: region is not a valid host label"},
      {{R("eu west"), false, false, {}},
       "error: Invalid Configuration: region is not a valid host label"},
  };
  for (const auto& c : cases) {
    std::string p;
    ozm_tolvek_types::DebugWriter w(p);
    c.params.debug(w);
    EXPECT_EQ(resolve(c.params, builtin()), c.want) << p;
  }
}

TEST(SsoEndpointRules, NoDefaultPartitionIsReportedWithItsDiagnostic) {
  // The one partition is called "other", so a region it does not match has no default to fall back
  // on.
  auto parts = parse_partitions_json(
      R"({"partitions":[{"id":"other","regionRegex":"^o$","outputs":{"name":"o","dnsSuffix":"s",)"
      R"("dualStackDnsSuffix":"d","supportsFIPS":true,"supportsDualStack":true,)"
      R"("implicitGlobalRegion":"o"}}]})");
  ASSERT_TRUE(parts);
  std::expected<PartitionResolver, std::string> loaded(std::move(*parts));
  EXPECT_EQ(resolve({"us-east-1", false, true, {}}, loaded),
            "error: No rules matched these parameters. This is a bug. Params { region: "
            "Some(\"us-east-1\"), use_dual_stack: false, use_fips: true, endpoint: None }: no OZM "
            "partition!");
  EXPECT_EQ(resolve({"o", false, false, {}}, loaded), "https://oidc.o.s");
  // A load that failed earlier reaches the caller as its stored message, whatever the region.
  std::expected<PartitionResolver, std::string> failed(std::unexpected("valid JSON: broken"));
  EXPECT_EQ(resolve({"us-east-1", false, false, {}}, failed), "error: valid JSON: broken");
}

TEST(SsoEndpointRules, CustomEndpointSchemes) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://x", true},
      {"HTTPS://x", true},
      {"https://", false},
      {"http://localhost", true},
      {"http://LOCALHOST:80/p", true},
      {"http://127.255.0.1:9", true},
      {"http://[::1]:8080/", true},
      {"http://[::2]/", false},
      {"http://128.0.0.1", false},
      {"http://127.0.0.1.example", false},
      {"http://127.0.0", false},
      {"ftp://127.0.0.1", false},
      {"127.0.0.1:80", false},
      {"http://localhost.example", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(custom_endpoint_allowed(url), ok) << url;
}

}  // namespace
}  // namespace ozm_sdk_common
