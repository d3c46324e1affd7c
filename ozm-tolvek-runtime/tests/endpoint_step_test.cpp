/*
 * Checks how a resolved endpoint is written into a request: its URL, an optional host prefix and
 * its headers. apply_to() builds a context around a GET of /op?x=1, stores the prefix in the bag
 * when there is one, runs the step and returns the error text together with the request's URI and
 * headers. Since these are copied out after a failure too, the tests can also see what a failed
 * step left behind. The last test covers the resolver that gives out a fixed URL, then passes its
 * endpoint through the same step.
 */
#include "ozm_tolvek_runtime/client/orchestrator/endpoints.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ozm_tolvek_runtime_api/interceptor_context.h"
#include "ozm_tolvek_types/testing/recording_sink.h"

namespace api = ozm_tolvek_runtime_api;
namespace endpoints = ozm_tolvek_runtime::client::orchestrator::endpoints;
using ozm_tolvek_types::ConfigBag;
using ozm_tolvek_types::Endpoint;
using ozm_tolvek_types::error_with_sources;
using namespace std::string_literals;

namespace {

struct Applied {
  std::optional<std::string> error;  // with its sources
  std::string uri;
  api::Headers headers;
};

Applied apply_to(const Endpoint& e, std::optional<std::string> prefix,
                 const std::vector<std::pair<std::string, std::string>>& request_headers = {}) {
  api::InterceptorContext ctx(ozm_tolvek_types::TypeErasedBox::make(std::string("input")));
  auto request = api::Request::make("GET", *api::Uri::parse("/op?x=1"));
  for (const auto& [n, v] : request_headers) request.headers.append(n, v);
  ctx.set_request(std::move(request));
  ConfigBag bag;
  // Stored only when given, so that a missing prefix and an empty one remain different cases.
  if (prefix) bag.interceptor_state().store_put(endpoints::EndpointPrefix{*prefix});
  auto r = endpoints::apply_resolved_endpoint(e, ctx, bag);
  Applied out;
  if (!r) out.error = error_with_sources(r.error());
  // Read whether or not the step succeeded; the tests for bad URLs use this to see that the URI
  // was left as it was.
  out.uri = ctx.request()->uri.as_string();
  out.headers = ctx.request()->headers;
  return out;
}

// An endpoint with a URL only, leaving its headers and properties empty.
Endpoint at(std::string url) {
  Endpoint e;
  e.url = std::move(url);
  return e;
}

}  // namespace

// The endpoint's path comes before the request's, so /base and /op?x=1 give /base/op?x=1. The
// prefix is put in front of the host as it stands, with no separator added: "data-" gives
// data-svc.example and "p." gives p.svc.example. An IP address gets the same treatment.
TEST(ApplyResolvedEndpoint, UrlAndPrefix) {
  struct Case {
    std::string url;
    std::optional<std::string> prefix;
    std::string want;  // the request's URI after, or the error with its sources
  };
  const std::vector<Case> cases = {
      {"https://svc.example/base", std::nullopt, "https://svc.example/base/op?x=1"},
      {"https://svc.example/base", "data-", "https://data-svc.example/base/op?x=1"},
      // Authority only: the prefixed text ends in a single slash.
      {"https://svc.example", "p.", "https://p.svc.example/op?x=1"},
      {"http://127.0.0.1:9", "a.", "http://a.127.0.0.1:9/op?x=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = apply_to(at(c.url), c.prefix);
    ASSERT_FALSE(r.error) << *r.error;
    EXPECT_EQ(r.uri, c.want);
  }
}

TEST(ApplyResolvedEndpoint, BadUrls) {
  // A prefixed URL is parsed first; the parse error is the step's error.
  auto prefixed = apply_to(at("https://[::1"), "p.");
  // The bracket of the IPv6 host is never closed, so parsing fails before anything is installed
  // and the request keeps its relative URI.
  ASSERT_TRUE(prefixed.error);
  EXPECT_TRUE(prefixed.error->starts_with("endpoint is not a valid URI")) << *prefixed.error;
  EXPECT_EQ(prefixed.uri, "/op?x=1");

  // Unprefixed, the text goes on as it is and fails where it is installed.
  auto plain = apply_to(at("https://svc.example/a b"), std::nullopt);
  ASSERT_TRUE(plain.error);
  // apply_to() does not return its request, so an equal one is built here for its debug text. It
  // has to match the request made there, or the expected message no longer fits.
  auto request = api::Request::make("GET", *api::Uri::parse("/op?x=1"));
  const std::string head = "failed to apply endpoint `https://svc.example/a b` to request `" +
                           ozm_tolvek_types::to_debug(request) + "`: endpoint is not a valid URI";
  EXPECT_TRUE(plain.error->starts_with(head)) << *plain.error;
  EXPECT_EQ(plain.uri, "/op?x=1");
}

// Adding the prefix rebuilds the URL and must not lose its path or query on the way, even though
// the installer then ignores the query.
TEST(ApplyResolvedEndpoint, PrefixKeepsThePathAndQueryOfTheUrl) {
  ozm_tolvek_types::test_support::RecordingSink sink;
  auto r = apply_to(at("https://svc.example/base?a=b"), "p-");
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.uri, "https://p-svc.example/base/op?x=1");
  // The query reached the installer, which says it drops it.
  auto warn = sink.find("query specified in endpoint will be ignored during endpoint resolution");
  ASSERT_TRUE(warn);
  EXPECT_EQ(warn->field("query"), "\"a=b\"");
  // Holds a copy of the matching event, found by its opening words because the rest of the message
  // carries the endpoint. If there were several, the last would win.
  std::optional<ozm_tolvek_types::test_support::Recorded> will;
  for (const auto& e : sink.events())
    if (e.message.starts_with("will apply endpoint ")) will = e;
  ASSERT_TRUE(will);
  // The message shows the endpoint as it was resolved, without the prefix, which is reported in a
  // field of its own.
  EXPECT_EQ(will->message,
            "will apply endpoint Endpoint { url: \"https://svc.example/base?a=b\", headers: {}, "
            "properties: {} }");
  EXPECT_EQ(will->level, ozm_tolvek_types::Level::Debug);
  EXPECT_EQ(will->target, endpoints::kTarget);
  EXPECT_EQ(will->field("endpoint_prefix"), "Some(EndpointPrefix(\"p-\"))");
}

// Endpoint headers replace the request's values instead of adding to them: "old" gives way to v1
// and v2 although the names differ in case. An empty list of values removes the header, and
// headers the endpoint does not name stay.
TEST(ApplyResolvedEndpoint, HeadersReplaceTheRequestsOwn) {
  Endpoint e = at("https://svc.example");
  e.headers["X-Route"] = {"v1", "v2"};
  e.headers["x-gone"] = {};
  // A tab and UTF-8 text are both valid in a value and must arrive unchanged.
  e.headers["x-tab"] = {"a\tb", "caf\xc3\xa9"};
  auto r = apply_to(e, std::nullopt, {{"x-route", "old"}, {"x-gone", "1"}, {"x-kept", "k"}});
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.headers.get_all("x-route"), (std::vector<std::string_view>{"v1", "v2"}));
  EXPECT_FALSE(r.headers.contains("x-gone"));
  EXPECT_EQ(r.headers.get_all("x-tab"), (std::vector<std::string_view>{"a\tb", "caf\xc3\xa9"}));
  EXPECT_EQ(r.headers.get("x-kept"), std::optional<std::string_view>("k"));
  EXPECT_FALSE(r.headers.get_value("x-route")->is_sensitive());
}

TEST(ApplyResolvedEndpoint, BadHeaderNamesAndValues) {
  struct Case {
    std::string name;
    std::string value;
    std::string error;
  };
  // The `s` suffix keeps the NUL byte inside the string; a plain literal would be cut off before
  // it. For the high bytes only the start of the error is given, since it comes from the text
  // check and has a different ending.
  const std::vector<Case> cases = {
      {"x-a", "line\nfeed", "invalid header value: invalid header value"},
      {"x-a", "nul\0"s, "invalid header value: invalid header value"},
      {"x-a", "del\x7f", "invalid header value: invalid header value"},
      // High bytes pass the byte rule but headers hold text only.
      {"x-a", "\x80\xff", "invalid header value: "},
      {"x a", "v", "invalid header name: invalid header name"},
      {"", "v", "invalid header name: invalid header name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + "=" + c.value);
    Endpoint e = at("https://svc.example");
    e.headers[c.name] = {c.value};
    auto r = apply_to(e, std::nullopt);
    ASSERT_TRUE(r.error);
    EXPECT_TRUE(r.error->starts_with(c.error)) << *r.error;
    // The refused header must not reach the request, not even in part.
    EXPECT_FALSE(r.headers.contains(c.name));
  }
}

TEST(StaticUriEndpointResolver, SameUrlEveryTimeNoHeadersOrProperties) {
  endpoints::StaticUriEndpointResolver resolver("http://127.0.0.1:8080/creds");
  // Asked twice to show that handing out the endpoint does not use up the resolver's copy.
  for (int i = 0; i < 2; ++i) {
    auto pending = resolver.resolve_endpoint(ozm_tolvek_types::EndpointResolverParams::empty());
    // The answer is there at once, so the test can take it without running anything.
    ASSERT_TRUE(pending.is_ready());
    auto e = pending.take();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->url, "http://127.0.0.1:8080/creds");
    EXPECT_TRUE(e->headers.empty());
    EXPECT_TRUE(e->properties.empty());
  }
  EXPECT_EQ(ozm_tolvek_types::to_debug(resolver),
            "StaticUriEndpointResolver { endpoint: \"http://127.0.0.1:8080/creds\" }");
  // With a prefix, only the authority changes.
  auto r = apply_to(
      *resolver.resolve_endpoint(ozm_tolvek_types::EndpointResolverParams::empty()).take(), "x.");
  ASSERT_FALSE(r.error) << *r.error;
  // The path /creds stays as the base, "x." goes before the host, and the port is kept.
  EXPECT_EQ(r.uri, "http://x.127.0.0.1:8080/creds/op?x=1");
  EXPECT_TRUE(r.headers.empty());
}
