/*
 * Pins down how URL text is parsed, printed and refused, and how a monitor's URL turns into the
 * endpoint and session URLs derived from it. Text goes through Url::parse, and the result is
 * compared by its printed form, its parts or its exact error text, so rewording an error breaks
 * these tests. The endpoint tests go a step further: the parsed monitor URL supplies the labels of
 * its host or, for localhost, gives way to two environment variables. Those are shared by the
 * whole process, so the endpoint tests set both before their first call.
 */
#include "utils/url_utilities.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

using testsupport::ScopedEnv;
using vorn::Url;

namespace {
// Pass only text that is expected to parse: EXPECT_TRUE records a failure but does not stop, and
// the return reads the value either way. Tests of refused text call Url::parse directly.
Url url(const std::string& s) {
  auto u = Url::parse(s);
  EXPECT_TRUE(u) << s << ": " << (u ? "" : u.error());
  return *u;
}
}  // namespace

TEST(Url, NormalisesAsBrowsersDo) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"HTTPS://Studio.Example.COM:443", "https://studio.example.com/"},
      {"http://example.com:80/a?b#c", "http://example.com/a?b#c"},
      {"https://example.com:8443", "https://example.com:8443/"},
      {"  https://example.com/x  ", "https://example.com/x"},
      {"https://bücher.example/", "https://xn--bcher-kva.example/"},
      {"morvane-app://localhost", "morvane-app://localhost"},
      {"mailto:someone", "mailto:someone"},
  };
  for (const auto& c : cases) EXPECT_EQ(url(c.in).str(), c.out) << c.in;
}

// Covers a missing scheme, an empty host, a space inside the host and a port above 65535.
TEST(Url, RefusesWhatIsNotAnAbsoluteUrl) {
  for (const char* bad : {"", "example.com", "/relative", "https://", "https://:443/",
                          "https://a b.com/", "https://example.com:99999/"}) {
    EXPECT_FALSE(Url::parse(bad)) << bad;
  }
}

// Each of these once parsed with a host other than the one its text names,
// or with a host cut short at a NUL.
TEST(Url, RefusesTextThatDisagreesWithItsParts) {
  using namespace std::string_literals;
  // The input is a std::string because some cases hold a NUL; a const char* would end there and
  // leave the rest untested. The s suffix keeps the full length.
  struct Case {
    std::string in;
    const char* error;
  } cases[] = {
      {"https://studio.us-west-2.morvanecloud.ozm.com:.evil.example/", "invalid port number"},
      {"https://studio.example.com:443.evil.example/", "invalid port number"},
      {"https://studio.example.com:8x/", "invalid port number"},
      {"https://studio.example.com:-1/", "invalid port number"},
      {"https://[::1]:.evil.example/", "invalid port number"},
      {"https://studio.example.com\0\xc3\xa9.evil.example/"s, "invalid control character"},
      {"https://\0\xff/"s, "invalid control character"},
      {"https://studio.example.com/\0"s, "invalid control character"},
      {"https://studio.example.com/a\nb", "invalid control character"},
      {"https://stu\tdio.example.com/", "invalid control character"},
      {"\rhttps://studio.example.com/", "invalid control character"},
      {"https://studio.example.com/?q=\x7f", "invalid control character"},
      {"morvane-app://localhost/\x01", "invalid control character"},
      {"httr://[D::]./@:x", "invalid IPv6 address"},
      {"morvane-app://[::1]@evil.example/", "invalid IPv6 address"},
      {"https://[::1]evil.example/", "invalid IPv6 address"},
  };
  for (const auto& c : cases) {
    auto u = Url::parse(c.in);
    // gtest builds this message only when the assertion fails, which is when u holds a value, so
    // u->str() is reached only then. PrintToString makes the control bytes visible.
    ASSERT_FALSE(u) << testing::PrintToString(c.in) << " parsed as " << u->str();
    EXPECT_EQ(u.error(), c.error) << testing::PrintToString(c.in);
  }
}

// What a caller gets back parses to the same parts again.
TEST(Url, PrintedTextParsesToTheSameParts) {
  for (const char* in :
       {"https://user:pw@Studio.Example.com:8443/a/../b?x=1&y=%20#frag", "https://bücher.example/",
        "http://[::1]:80/x", "https://example.com?q", "morvane-app://localhost/settings?a#b",
        "file:///tmp/x", "https://a.example.com:/p"}) {
    auto first = Url::parse(in);
    ASSERT_TRUE(first) << in << ": " << first.error();
    auto second = Url::parse(first->str());
    ASSERT_TRUE(second) << first->str() << ": " << second.error();
    // Equal text alone would not show that the parts agree, so host, port, path, query and
    // fragment are compared as well.
    EXPECT_EQ(second->str(), first->str()) << in;
    EXPECT_EQ(second->host(), first->host()) << in;
    EXPECT_EQ(second->port(), first->port()) << in;
    EXPECT_EQ(second->path(), first->path()) << in;
    EXPECT_EQ(second->query(), first->query()) << in;
    EXPECT_EQ(second->fragment(), first->fragment()) << in;
  }
}

// The name is replaced in place and lowercased, with scheme and path left alone. A slash is
// refused, since in printed text it would end the host and push the rest into the path.
TEST(Url, SetHostChecksTheName) {
  auto u = url("https://a.example.com/x");
  ASSERT_TRUE(u.set_host("B.Example.com"));
  EXPECT_EQ(u.str(), "https://b.example.com/x");
  auto bad = u.set_host("a/b");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid domain character");
  EXPECT_EQ(u.set_host("").error(), "empty host");
  // The explicit length of 8 is needed: without it the string would stop at the NUL and be just
  // "a". Here a NUL counts as a bad domain character, where Url::parse reports a control
  // character.
  EXPECT_EQ(u.set_host(std::string("a\0\xc3\xa9.com", 8)).error(), "invalid domain character");
}

// The whole host has to be localhost, in upper or lower case. A loopback address does not count,
// and in mailto:localhost the word is the path, not a host.
TEST(IsLocalhostUrl, OnlyTheNameLocalhost) {
  EXPECT_TRUE(vorn::is_localhost_url(url("http://LOCALHOST:3000/x")));
  EXPECT_FALSE(vorn::is_localhost_url(url("http://127.0.0.1/")));
  EXPECT_FALSE(vorn::is_localhost_url(url("mailto:localhost")));
  EXPECT_FALSE(vorn::is_localhost_url(url("https://localhost.example.com/")));
}

// Empty labels between dots are kept, as a..b shows. With one or two labels region and stage stay
// unknown, even if the second looks like a region. The third label is the stage, except that
// morvanecloud in that place gives prod. A bare localhost fills all three parts.
TEST(ParseMonitorHost, Table) {
  struct Case {
    const char* host;
    vorn::MonitorHostParts parts;
  } cases[] = {
      {"localhost", {"localhost", "localhost", "localhost"}},
      {"studio", {"studio", "unknown", "unknown"}},
      {"studio.us-west-2", {"studio", "unknown", "unknown"}},
      {"studio.us-west-2.morvanecloud.ozm.com", {"studio", "us-west-2", "prod"}},
      {"studio.eu-central-1.gamma.morvanecloud.ozm.com", {"studio", "eu-central-1", "gamma"}},
      {"a..b", {"a", "", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(vorn::parse_monitor_host(c.host), c.parts) << c.host;
}

TEST(ManagementEndpoints, Table) {
  ScopedEnv e("MORVANE_ENDPOINT", std::nullopt), m("MORVANE_MONITOR_ID", std::nullopt);
  struct Case {
    const char* monitor;
    const char* endpoint;
    const char* session;
  } cases[] = {
      {"https://studio.us-west-2.morvanecloud.ozm.com/", "https://morvane.us-west-2.ozmapis.com/",
       "https://management.morvane.us-west-2.ozmapis.com/2023-10-12/monitor-sessions/studio"},
      {"https://studio.us-west-2.gamma.morvanecloud.ozm.com/x?y",
       "https://gamma.morvane.us-west-2.ozmapis.com/",
       "https://management.gamma.morvane.us-west-2.ozmapis.com/2023-10-12/monitor-sessions/studio"},
      // No region: region and stage are "unknown", used as they are.
      {"https://studio/", "https://unknown.morvane.unknown.ozmapis.com/",
       "https://management.unknown.morvane.unknown.ozmapis.com/2023-10-12/monitor-sessions/studio"},
  };
  for (const auto& c : cases) {
    auto ep = vorn::management_endpoint(url(c.monitor));
    ASSERT_TRUE(ep) << c.monitor;
    // A prod stage adds no label to the endpoint, while gamma and unknown go in front of morvane.
    // The session URL puts management before that host and ends in the monitor's first label; the
    // monitor's own path and query, such as /x?y, are dropped.
    EXPECT_EQ(ep->str(), c.endpoint);
    auto s = vorn::monitor_session_url(url(c.monitor));
    ASSERT_TRUE(s) << c.monitor;
    EXPECT_EQ(s->str(), c.session);
  }
  // The overrides serve only a localhost monitor.
  ScopedEnv e2("MORVANE_ENDPOINT", "dev.example:8080"), m2("MORVANE_MONITOR_ID", "mon-1");
  EXPECT_EQ(vorn::management_endpoint(url(cases[0].monitor))->str(), cases[0].endpoint);
}

// The endpoint needs only MORVANE_ENDPOINT, while the session URL needs both variables and gives
// the same error whichever is absent.
TEST(ManagementEndpoints, LocalhostUsesTheEnvironment) {
  const std::string missing = "Unable to determine morvane endpoint from information available";
  auto local = url("http://localhost:3000/");
  {
    ScopedEnv e("MORVANE_ENDPOINT", std::nullopt), m("MORVANE_MONITOR_ID", "mon-1");
    EXPECT_EQ(vorn::management_endpoint(local).error(), missing);
    EXPECT_EQ(vorn::monitor_session_url(local).error(), missing);
  }
  {
    ScopedEnv e("MORVANE_ENDPOINT", "127.0.0.1:8443"), m("MORVANE_MONITOR_ID", std::nullopt);
    EXPECT_EQ(vorn::management_endpoint(local)->str(), "https://127.0.0.1:8443/");
    EXPECT_EQ(vorn::monitor_session_url(local).error(), missing);
  }
  ScopedEnv e("MORVANE_ENDPOINT", "127.0.0.1:8443"), m("MORVANE_MONITOR_ID", "mon-1");
  auto s = vorn::monitor_session_url(local);
  ASSERT_TRUE(s);
  // Both slashes are expected: the endpoint prints with a trailing one and the session path brings
  // its own. No management label is added for localhost.
  EXPECT_EQ(s->str(), "https://127.0.0.1:8443//2023-10-12/monitor-sessions/mon-1");
  EXPECT_EQ(s->path(), "//2023-10-12/monitor-sessions/mon-1");
  // A value that is not UTF-8 text counts as not set.
  for (const char* name : {"MORVANE_ENDPOINT", "MORVANE_MONITOR_ID"}) {
    // One variable at a time is spoilt while the other keeps its good value, so each is shown to
    // matter. The byte 0xff never occurs in UTF-8.
    ScopedEnv not_text(name, "127.0.0.1:\xff");
    EXPECT_EQ(vorn::monitor_session_url(local).error(), missing) << name;
  }
  {
    // 0xc3 opens a two-byte sequence that never finishes, so even a value cut off at its last
    // character is refused.
    ScopedEnv not_text("MORVANE_ENDPOINT", "127.0.0.1:8443\xc3");
    EXPECT_EQ(vorn::management_endpoint(local).error(), missing);
  }
  // A value that makes no URL fails without ending the program.
  ScopedEnv bad("MORVANE_ENDPOINT", "a b");
  EXPECT_FALSE(vorn::management_endpoint(local));
}

// Names are decoded, with %20 and + both becoming a space. Empty pieces between ampersands are
// skipped, and a bare flag still gets =xxxx, so the output does not tell whether it had a value.
// An absent query and an empty one both give an empty list.
TEST(RedactQueryValues, NamesStayValuesGo) {
  using V = std::vector<std::string>;
  EXPECT_EQ(vorn::redact_query_values("page=2&sort=name+asc&&flag"),
            (V{"page=xxxx", "sort=xxxx", "flag=xxxx"}));
  EXPECT_EQ(vorn::redact_query_values("a%20b=secret&c+d=1"), (V{"a b=xxxx", "c d=xxxx"}));
  EXPECT_EQ(vorn::redact_query_values(std::nullopt), V{});
  EXPECT_EQ(vorn::redact_query_values(""), V{});
}
