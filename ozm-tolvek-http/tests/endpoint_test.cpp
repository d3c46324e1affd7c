/*
 * Checks how an endpoint and a request URI merge, when the ignored-query warning appears, and
 * which error each bad endpoint gives. The first test runs a table of cases with a recording sink;
 * the second covers the prefix, the failures and the debug text of the types.
 */
#include <gtest/gtest.h>

#include "ozm_tolvek_http/endpoint.h"
#include "ozm_tolvek_http/query_writer.h"
#include "ozm_tolvek_types/testing/recording_sink.h"

using namespace ozm_tolvek_http;
using ozm_tolvek_types::to_debug;

TEST(TolvekHttpEndpoint, PathMerge) {
  // A row with warned_query set expects a warning whose field has that text in its quoted form, so
  // an empty query is written as two quotes.
  struct Case {
    const char* endpoint;
    const char* request;
    const char* want;
    const char* warned_query;  // nullptr: no warning
  } cases[] = {
      {"https://h", "/op?x=1", "https://h/op?x=1", nullptr},
      {"https://h/base/", "/op", "https://h/base/op", nullptr},
      {"https://h/base", "/op", "https://h/base/op", nullptr},
      {"https://h//base//", "//op", "https://h//base///op", nullptr},
      {"https://h", "/", "https://h/", nullptr},
      {"https://h/base?a=b", "/op", "https://h/base/op", "\"a=b\""},
      {"https://h/base?", "/op", "https://h/base/op", "\"\""},
      {"http://127.0.0.1:8080", "https://old/p?q", "http://127.0.0.1:8080/p?q", nullptr},
  };
  for (const auto& c : cases) {
    // Made anew for each row and before the call, so a warning found below belongs to this row.
    ozm_tolvek_types::test_support::RecordingSink sink;
    Uri uri = *Uri::parse(c.request);
    auto r = apply_endpoint_to_uri(uri, *Uri::parse(c.endpoint), std::nullopt);
    ASSERT_TRUE(r) << c.endpoint << ": " << r.error().to_string();
    EXPECT_EQ(uri.as_string(), c.want) << c.endpoint;
    auto warn = sink.find("query specified in endpoint will be ignored during endpoint resolution");
    // Compares presence both ways: a missing warning fails, and so does an unexpected one.
    ASSERT_EQ(warn.has_value(), c.warned_query != nullptr) << c.endpoint;
    if (warn) {
      EXPECT_EQ(warn->target, "ozm_tolvek_http::endpoint");
      EXPECT_EQ(warn->field("query"), c.warned_query);
    }
  }
}

TEST(TolvekHttpEndpoint, PrefixAndFailures) {
  Uri uri = *Uri::parse("/op");
  ASSERT_TRUE(apply_endpoint_to_uri(uri, *Uri::parse("https://h"), EndpointPrefix{"data."}));
  EXPECT_EQ(uri.as_string(), "https://data.h/op");

  // Shared by the three failing calls, so the check at the end shows that none of them wrote to
  // it.
  Uri kept = *Uri::parse("/keep?x");
  // "h:443" is read as an authority without a scheme, so it passes the authority checks and fails
  // at the scheme.
  auto no_scheme = apply_endpoint_to_uri(kept, *Uri::parse("h:443"), std::nullopt);
  ASSERT_FALSE(no_scheme);
  EXPECT_EQ(no_scheme.error().kind(), InvalidEndpointError::Kind::EndpointMustHaveScheme);
  // Has neither authority nor scheme; the authority is tested first and decides the kind.
  auto relative = apply_endpoint_to_uri(kept, *Uri::parse("/relative"), std::nullopt);
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().kind(), InvalidEndpointError::Kind::FailedToConstructAuthority);
  EXPECT_EQ(relative.error().authority(), "");
  auto bad_prefix = apply_endpoint_to_uri(kept, *Uri::parse("https://h"), EndpointPrefix{"a b."});
  ASSERT_FALSE(bad_prefix);
  // The error carries the joined text, prefix included, not the endpoint's own authority.
  EXPECT_EQ(bad_prefix.error().authority(), "a b.h");
  EXPECT_EQ(kept.as_string(), "/keep?x");  // unchanged after every failure

  EXPECT_EQ(to_debug(EndpointPrefix{"data."}), "EndpointPrefix(\"data.\")");
  auto e = ResolveEndpointError("no region").with_source(ozm_tolvek_types::BoxError::text("unset"));
  EXPECT_EQ(ozm_tolvek_types::error_with_sources(e), "no region: unset");
  EXPECT_EQ(to_debug(e),
            "ResolveEndpointError { message: \"no region\", source: Some(\"unset\") }");
}
