// The quick scan for plain request URIs beside the general URI parser: what
// the scan takes, the parser must take with the same parts.
#include <iterator>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "uri_internal.h"

namespace {

using ozm_sigv4::ParsedUri;
using ozm_sigv4::detail::parse_plain_uri;
using ozm_sigv4::detail::parse_uri;

void expect_same_parts(const ParsedUri& quick, const ParsedUri& full, std::string_view uri) {
  EXPECT_EQ(quick.text, full.text) << uri;
  EXPECT_EQ(quick.scheme, full.scheme) << uri;
  EXPECT_EQ(quick.authority, full.authority) << uri;
  EXPECT_EQ(quick.host, full.host) << uri;
  EXPECT_EQ(quick.port, full.port) << uri;
  EXPECT_EQ(quick.path, full.path) << uri;
  EXPECT_EQ(quick.query, full.query) << uri;
}

TEST(PlainUri, TakesTheUsualRequestUris) {
  const char* const cases[] = {
      "https://management.morvane.example/base/applications/morvane-cloud-monitor/version/linux/"
      "x86_64/1.1.7",
      "https://h",
      "https://h/",
      "https://h:443/",
      "http://h:/",
      "HTTPS://H:8443/a?b=c#d",
      "https://h?x=1",
      "https://h#f",
      "https://sts.eu-west-1.example/?Action=AssumeRole&Version=2011-06-15",
      "https://h/a%20b/%2F?k=%7E&x",
      "s3+x.y-z://h/",
      "https://h//a/./../b",
      "https://h/p:@!$&'()*+,;=-._~?q/?:@#f/?",
  };
  for (const char* uri : cases) {
    ParsedUri quick;
    ASSERT_TRUE(parse_plain_uri(uri, quick)) << uri;
    auto full = parse_uri(uri);
    ASSERT_TRUE(full) << uri;
    expect_same_parts(quick, *full, uri);
  }
}

TEST(PlainUri, LeavesEveryOtherTextToTheParser) {
  const char* const cases[] = {
      // Valid, but not of the plain shape.
      "https://u@h/", "https://[::1]:443/", "https://h%41/", "/a/b", "h/a", "https:///p", "https:h",
      // Not URIs at all.
      "1ab://h/", "https://h/a b", "https://h/%zz", "https://h/%2", "https://h:8x/",
      "https://h/a#b#c", "https://h/\x7f", "https://h/\xc3\xa9", "", "-://h/"};
  for (const char* uri : cases) {
    ParsedUri quick;
    EXPECT_FALSE(parse_plain_uri(uri, quick)) << uri;
  }
}

TEST(PlainUri, AgreesWithTheParserOnRandomTexts) {
  // Texts made of the parts of a URI and the characters at the edges of its
  // character classes.
  const std::string_view parts[] = {"https://", "http://", "h",       "host.example",
                                    ":",        "443",     "/",       "//",
                                    "?",        "#",       "%",       "%2F",
                                    "%zz",      "@",       "[",       "]",
                                    "a",        "Z",       "0",       "-",
                                    ".",        "_",       "~",       "!",
                                    "$",        "&",       "'",       "(",
                                    ")",        "*",       "+",       ",",
                                    ";",        "=",       " ",       "\"",
                                    "<",        ">",       "\\",      "^",
                                    "`",        "{",       "|",       "}",
                                    "\x7f",     "\x01",    "\xc3\xa9"};
  std::mt19937 rng(20260102);
  int taken = 0;
  for (int n = 0; n < 20000; ++n) {
    std::string uri = n % 2 ? "https://" : "";
    const unsigned len = rng() % 12;
    for (unsigned k = 0; k < len; ++k) uri += parts[rng() % std::size(parts)];
    ParsedUri quick;
    if (!parse_plain_uri(uri, quick)) continue;
    ++taken;
    auto full = parse_uri(uri);
    ASSERT_TRUE(full) << uri;
    expect_same_parts(quick, *full, uri);
  }
  // Enough of the texts were plain for the comparison to mean something.
  EXPECT_GT(taken, 1000);
}

}  // namespace
