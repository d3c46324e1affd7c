#include "ozm_tolvek_http_client/client/proxy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ozm_tolvek_types/testing/recording_sink.h"

using namespace ozm_tolvek_http_client::client::proxy;
using ozm_tolvek_types::to_debug;

namespace {

Uri uri(std::string_view s) {
  auto u = Uri::parse(s);
  if (!u) throw std::runtime_error("bad test URI " + std::string(s));
  return *u;
}

// "direct", or the proxy's URI with " auth=<Basic value>" when it has one.
std::string route(const ProxyMatcher& m, std::string_view destination) {
  auto via = m.intercept(uri(destination));
  if (!via) return "direct";
  return via->uri() + (via->basic_auth() ? " auth=" + *via->basic_auth() : "");
}

}  // namespace

TEST(ProxyUrl, Parse) {
  struct Case {
    std::string text;
    std::string want;  // "uri host port basic", or "none"
  };
  const std::vector<Case> cases = {
      {"http://proxy.corp:3128", "http://proxy.corp:3128 proxy.corp 3128 -"},
      {"https://proxy.corp", "https://proxy.corp:443 proxy.corp 443 -"},
      {"HTTP://proxy.corp/", "http://proxy.corp:80 proxy.corp 80 -"},
      {"proxy.corp:8080", "http://proxy.corp:8080 proxy.corp 8080 -"},
      {"  http://10.0.0.5:3128  ", "http://10.0.0.5:3128 10.0.0.5 3128 -"},
      {"http://[::1]:3128", "http://[::1]:3128 ::1 3128 -"},
      // RFC 7617's example, and decoding before the Basic value.
      {"http://Aladdin:open%20sesame@p:1", "http://p:1 p 1 Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {"http://u%3Ax:p%40w@p:1", "http://p:1 p 1 Basic dTp4OnBAdw=="},
      {"http://u@p:1", "http://p:1 p 1 Basic dTo="},
      {"socks5://p:1080", "none"},
      {"ftp://p", "none"},
      {"", "none"},
      {"http://", "none"},
      {"http://p:0", "none"},
      {"http://p:65536", "none"},
      {"http://p:12ab", "none"},
      {"http://p/some/path", "none"},
      {"http://::1:3128", "none"},
      {"http://[::1", "none"},
      {"http://p q:1", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto u = ProxyUrl::parse(c.text);
    std::string got = "none";
    if (u)
      got = u->uri() + " " + u->host() + " " + std::to_string(u->port()) + " " +
            u->basic_auth().value_or("-");
    EXPECT_EQ(got, c.want);
  }
}

TEST(ProxyUrlWithCredentials, Table) {
  struct Case {
    std::string uri;
    std::optional<ProxyAuth> auth;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"http://proxy:3128", std::nullopt, "http://proxy:3128"},
      {"http://proxy:3128", ProxyAuth{"user", "pass"}, "http://user:pass@proxy:3128"},
      {"http://old:secret@proxy:3128", ProxyAuth{"user", "pass"}, "http://old:secret@proxy:3128"},
      {"proxy:3128", ProxyAuth{"user", "pass"}, "proxy:3128"},
      // Kept inside the authority: the password cannot name another host.
      {"http://proxy:3128", ProxyAuth{"us er", "p@evil.example:1/x"},
       "http://us%20er:p%40evil.example%3A1%2Fx@proxy:3128"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(proxy_url_with_credentials(uri(c.uri), c.auth), c.want);
  }
  auto m = proxy_config_into_matcher(
      ProxyConfig::http(uri("http://proxy:3128"), ProxyAuth{"u", "p@evil.example:1"}));
  auto via = m.intercept(uri("http://api.example.com/"));
  ASSERT_TRUE(via);
  EXPECT_EQ(via->host(), "proxy");
  EXPECT_EQ(via->port(), 3128);
  EXPECT_EQ(via->basic_auth(), "Basic dTpwQGV2aWwuZXhhbXBsZTox");  // u:p@evil.example:1
}

TEST(ProxyMatcher, Routes) {
  struct Case {
    std::string name;
    MatcherSettings settings;
    std::vector<std::pair<std::string, std::string>> routes;
  };
  auto with = [](std::string all, std::string http, std::string https, std::string no) {
    MatcherSettings s;
    s.all = std::move(all);
    s.http = std::move(http);
    s.https = std::move(https);
    s.no = std::move(no);
    return s;
  };
  MatcherSettings cgi = with("http://p:1", "http://p:1", "http://p:1", "");
  cgi.is_cgi = true;
  const std::string basic = "http://p:1 auth=Basic dTpwdw==";
  const std::vector<Case> cases = {
      {"https proxy with credentials and a no-proxy list",
       with("", "", "http://u:pw@p:1", "localhost, .internal"),
       {{"https://api.example.com/x", basic},
        {"https://svc.internal/", "direct"},
        {"https://internal/", "direct"},
        {"https://localhost:8443/", "direct"},
        {"http://api.example.com/", "direct"}}},
      {"all proxy covers both schemes",
       with("http://p:1", "", "", ""),
       {{"http://a.example/", "http://p:1"},
        {"https://a.example/", "http://p:1"},
        {"ftp://a.example/", "direct"}}},
      {"scheme proxies win over the all proxy",
       with("http://all:1", "http://h:2", "", ""),
       {{"http://a.example/", "http://h:2"}, {"https://a.example/", "http://all:1"}}},
      {"a CGI process uses none", cgi, {{"http://a.example/", "direct"}}},
      {"star", with("http://p:1", "", "", "*"), {{"https://a.example/", "direct"}}},
      {"address ranges and single addresses",
       with("http://p:1", "", "", "10.0.0.0/8, 192.168.1.7, fd00::/8, 2001:db8::1"),
       {{"http://10.1.2.3/", "direct"},
        {"http://11.0.0.1/", "http://p:1"},
        {"http://192.168.1.7/", "direct"},
        {"http://192.168.1.8/", "http://p:1"},
        {"http://[fd00::5]/", "direct"},
        {"http://[2001:db8::1]:80/", "direct"},
        {"http://[2001:db8::2]/", "http://p:1"},
        {"http://host.example/", "http://p:1"}}},
      {"domains, without regard to case",
       with("http://p:1", "", "", "example.com,.Other.ORG"),
       {{"http://example.com/", "direct"},
        {"http://API.Example.COM/", "direct"},
        {"http://badexample.com/", "http://p:1"},
        {"http://other.org/", "direct"},
        {"http://x.other.org/", "direct"},
        {"http://xother.org/", "http://p:1"}}},
      {"loopback, localhost and link-local never go through a proxy",
       with("http://p:1", "", "", ""),
       {{"http://127.0.0.1:8080/creds", "direct"},
        {"http://127.9.9.9/", "direct"},
        {"http://[::1]/", "direct"},
        {"http://[::ffff:127.0.0.1]/", "direct"},
        {"http://localhost/", "direct"},
        {"http://LocalHost./", "direct"},
        {"http://app.localhost/", "direct"},
        {"http://169.254.169.254/latest/api/token", "direct"},
        {"http://169.254.170.2/v2/credentials", "direct"},
        {"http://[fe80::1]/", "direct"},
        {"http://169.255.0.1/", "http://p:1"},
        {"http://128.0.0.1/", "http://p:1"},
        {"http://localhost.example/", "http://p:1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = ProxyMatcher::build(c.settings);
    for (const auto& [destination, want] : c.routes)
      EXPECT_EQ(route(m, destination), want) << destination;
  }
}

TEST(ProxyMatcher, OtherSchemesCountAsUnsetWithOneWarning) {
  ozm_tolvek_types::test_support::RecordingSink sink;
  MatcherSettings s;
  s.http = "socks5://user:hunter2@p:1080";
  s.http_from = "http_proxy";
  s.all = "http://fallback:1";
  auto m = ProxyMatcher::build(s);
  EXPECT_EQ(route(m, "http://a.example/"), "http://fallback:1");
  auto events = sink.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, ozm_tolvek_types::Level::Warn);
  EXPECT_EQ(events[0].message,
            "http_proxy holds a proxy URL that is not an http or https URL; it is not used");
}

TEST(ProxyConfig, IntoMatcher) {
  const auto p = uri("http://proxy:3128");
  const ProxyAuth auth{"u", "pw"};
  struct Case {
    std::string name;
    ProxyConfig config;
    std::string http, https;  // routes of http://a.example and https://a.example
  };
  const std::vector<Case> cases = {
      {"disabled", ProxyConfig::disabled(), "direct", "direct"},
      {"http only", ProxyConfig::http(p, auth), "http://proxy:3128 auth=Basic dTpwdw==", "direct"},
      {"https only", ProxyConfig::https(p), "direct", "http://proxy:3128"},
      {"all", ProxyConfig::all(p), "http://proxy:3128", "http://proxy:3128"},
      {"all with no-proxy", ProxyConfig::all(p, std::nullopt, "a.example"), "direct", "direct"},
      {"credentials in the URI win", ProxyConfig::http(uri("http://x:y@proxy:3128"), auth),
       "http://proxy:3128 auth=Basic eDp5", "direct"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = proxy_config_into_matcher(c.config);
    EXPECT_EQ(route(m, "http://a.example/"), c.http);
    EXPECT_EQ(route(m, "https://a.example/"), c.https);
  }
}

TEST(ProxyConfig, NoDebugFormShowsAPassword) {
  auto config = ProxyConfig::all(uri("http://inurl:s3cr3t-in-url@proxy:3128"),
                                 ProxyAuth{"user", "s3cr3t-given"}, "localhost");
  const std::string shown = to_debug(config);
  EXPECT_EQ(shown.find("s3cr3t"), std::string::npos) << shown;
  EXPECT_NE(shown.find("proxy:3128"), std::string::npos) << shown;
  auto m = proxy_config_into_matcher(config);
  auto via = m.intercept(uri("https://a.example/"));
  ASSERT_TRUE(via);
  for (const std::string& text : {to_debug(*via), to_debug(m)}) {
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
    EXPECT_EQ(text.find("Basic"), std::string::npos) << text;
  }
  EXPECT_EQ(to_debug(*via), "Intercept { uri: \"http://proxy:3128\", auth: Some(Sensitive) }");
}

TEST(NoProxy, ParseEntries) {
  auto entries = parse_no_proxy(" a.example ,, 10.0.0.0/8,::1, 10.0.0.1/33, 1.2.3.4/x ,");
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].kind, NoProxyEntry::Kind::Domain);
  EXPECT_EQ(entries[0].domain, "a.example");
  EXPECT_EQ(entries[1].kind, NoProxyEntry::Kind::Range);
  EXPECT_EQ(entries[1].prefix, 8u);
  EXPECT_EQ(entries[2].kind, NoProxyEntry::Kind::Address);
  EXPECT_TRUE(entries[2].v6);
  // A prefix out of range or not a number leaves a domain entry that
  // matches only hosts spelled that way.
  EXPECT_EQ(entries[3].kind, NoProxyEntry::Kind::Domain);
  EXPECT_EQ(entries[3].domain, "10.0.0.1/33");
  EXPECT_EQ(entries[4].domain, "1.2.3.4/x");
  EXPECT_TRUE(parse_no_proxy("").empty());
  EXPECT_TRUE(parse_no_proxy(" , ,").empty());
}

TEST(UriHost, DropsUserPortAndBrackets) {
  EXPECT_EQ(uri_host(uri("https://u:p@h.example:8443/x")), "h.example");
  EXPECT_EQ(uri_host(uri("http://[::1]:80/")), "::1");
  EXPECT_EQ(uri_host(uri("/only/path")), std::nullopt);
}
