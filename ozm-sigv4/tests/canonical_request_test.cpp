/*
 * Pins down the text that gets signed: how method, path, query, headers and payload hash are
 * normalised, encoded and ordered, and which inputs are refused with which error. Tests of whole
 * requests set up a Signer, build a canonical request from it, and compare its fields or its
 * written text, which two small line helpers take apart. Error cases call the builder directly,
 * because the fixture's shortcut turns a failure into an exception and would hide the error kind.
 * Path normalisation, percent-encoding, header names and header values are also tested alone,
 * without a request.
 */
#include "ozm_sigv4/canonical_request.h"

#include <gtest/gtest.h>

#include "fixture.h"

using namespace ozm_sigv4;
using sigv4_test::Signer;
using namespace std::string_literals;

namespace {

// Splits at each newline and keeps empty pieces, so indexes match line positions: "a\n\nb" gives
// three entries, and a text ending in a newline gives a last empty one.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto nl = text.find('\n', start);
    out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string header_line(const std::string& canonical, std::string_view name) {
  for (const auto& l : lines(canonical))
    if (l.starts_with(std::string(name) + ":")) return l;
  return "<none>";
}

}  // namespace

// The eight lines are method, path, query (empty here), two headers, a blank line that ends the
// headers, the signed names and the payload hash. The hash has no newline after it.
TEST(CanonicalRequest, PlainGetHasTheEightLineLayout) {
  Signer s;
  EXPECT_EQ(s.canonical_text("https://h/"),
            "GET\n/\n\nhost:h\nx-ztr-date:20240102T030405Z\n\nhost;x-ztr-date\n" +
                sigv4_test::kEmptySha256);
}

TEST(CanonicalRequest, MethodIsKeptAsWritten) {
  Signer s;
  auto p = s.params();
  auto cr = build_canonical_request(s.request("https://h/", {}, "pAtCh"), p);
  ASSERT_TRUE(cr);
  EXPECT_EQ(cr->method, "pAtCh");
}

struct PathCase {
  const char* in;
  const char* out;
};

TEST(NormalizeUriPath, Table) {
  // In the first row the double slash collapses, "." drops out and ".." removes "c", leaving
  // /a/b/d. A final "." or ".." leaves a trailing slash, and ".." at the root stays at the root.
  // Only whole segments count, so ".b", "..c" and "..." are ordinary names, and "%2E%2E" is not
  // decoded into dots.
  const PathCase cases[] = {
      {"/a//b/./c/../d", "/a/b/d"},
      {"/../a", "/a"},
      {"/a/b/.", "/a/b/"},
      {"/a/..", "/"},
      {"a/b", "/a/b"},
      {"//", "/"},
      {"", "/"},
      {"/a/%2E%2E/b", "/a/%2E%2E/b"},
      {"/a/b/..", "/a/"},
      {"/a/.b/c", "/a/.b/c"},
      {"/a/b/", "/a/b/"},
      {"/a/./", "/a/"},
      {"/..", "/"},
      {"/a..b/", "/a..b/"},
      {"/v/1.1.7", "/v/1.1.7"},
      {"/a/.../b", "/a/.../b"},
      {"/a/b/..c", "/a/b/..c"},
      {"/.", "/"},
      {"/a/.", "/a/"},
      {"/1.1/../2.0", "/2.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_uri_path(c.in), c.out) << c.in;
}

struct EncodingCase {
  const char* uri;
  PercentEncodingMode mode;
  UriPathNormalizationMode normalization;
  const char* path;
};

TEST(CanonicalRequest, PathEncodingAndNormalisation) {
  using M = PercentEncodingMode;
  using N = UriPathNormalizationMode;
  // Double mode encodes the path as it stands in the URI, escapes included, so the '%' of "%20"
  // becomes "%25" and the result is "%2520". Single mode takes the path over unchanged, which is
  // why ':' stays. An empty path becomes "/" even with normalisation disabled.
  const EncodingCase cases[] = {
      {"https://h/a%20b", M::Double, N::Enabled, "/a%2520b"},
      {"https://h/a:b", M::Double, N::Enabled, "/a%3Ab"},
      {"https://h/a%2Fb", M::Double, N::Enabled, "/a%252Fb"},
      {"https://h/a%20b", M::Single, N::Enabled, "/a%20b"},
      {"https://h/a:b", M::Single, N::Enabled, "/a:b"},
      {"https://h/a/./b", M::Single, N::Disabled, "/a/./b"},
      {"https://h/a/./b", M::Single, N::Enabled, "/a/b"},
      // Normalisation comes first: the dots are resolved before '%' is encoded.
      {"https://h/x/../%7E!$", M::Double, N::Enabled, "/%257E%21%24"},
      {"https://h", M::Double, N::Enabled, "/"},
      {"https://h?a=1", M::Double, N::Disabled, "/"},
  };
  for (const auto& c : cases) {
    Signer s;
    s.settings.percent_encoding_mode = c.mode;
    s.settings.uri_path_normalization_mode = c.normalization;
    EXPECT_EQ(s.canonical(c.uri).path, c.path) << c.uri;
  }
}

TEST(PercentEncode, SetsDifferOnlyInTheSlash) {
  // Covers the reserved marks, the unreserved ones, control bytes and a two-byte UTF-8 character,
  // which is encoded byte by byte as %C3%A9. The slash stays as it is in a path but turns into %2F
  // in a query.
  const std::string all = " \"`\\|@!#$%&'()*+,:;<=>?[]^{}/-._~Az09\x01\x7f\xc3\xa9";
  EXPECT_EQ(percent_encode(all, EncodeSet::CanonicalPath),
            "%20%22%60%5C%7C%40%21%23%24%25%26%27%28%29%2A%2B%2C%3A%3B%3C%3D%3E%3F%5B%5D%5E%7B%7D/"
            "-._~Az09%01%7F%C3%A9");
  EXPECT_EQ(percent_encode("/", EncodeSet::CanonicalQuery), "%2F");
}

struct QueryCase {
  const char* query;
  std::optional<std::string> canonical;
};

TEST(CanonicalRequest, QueryCanonicalisation) {
  // Each pair is decoded, encoded again and then sorted by name and value, so a=0 comes before
  // a=1. '+' is read as a space and comes out as %20, a name without '=' gains one, and only the
  // first '=' splits a pair. Empty pairs are dropped; if nothing is left there is no query at all,
  // which differs from an empty text. In the UTF-8 rows, 80 cannot follow E0, so each byte is
  // replaced by itself, while F0 90 80 is the start of one cut sequence and gives one replacement.
  const QueryCase cases[] = {
      {"b=2&a=1&a=0", "a=0&a=1&b=2"},
      {"a+b=c%20d", "a%20b=c%20d"},
      {"x", "x="},
      {"k=v/w", "k=v%2Fw"},
      {"&&a=1&", "a=1"},
      {"", std::nullopt},
      {"&&", std::nullopt},
      {"a=b=c", "a=b%3Dc"},
      {"=v", "=v"},
      // Sorting follows the encoded text: '%' sorts before letters.
      {"b=1&%21=2", "%21=2&b=1"},
      // Invalid UTF-8 becomes U+FFFD, one per broken sequence.
      {"a=%ff", "a=%EF%BF%BD"},
      {"a=%e0%80x", "a=%EF%BF%BD%EF%BF%BDx"},
      {"a=%F0%90%80", "a=%EF%BF%BD"},
      {"a=%c3%a9", "a=%C3%A9"},
      {"a=%41", "a=A"},
  };
  for (const auto& c : cases) {
    Signer s;
    std::string uri = std::string("https://h/p?") + c.query;
    EXPECT_EQ(s.canonical(uri).query, c.canonical) << c.query;
  }
  Signer s;
  // The query line is written even when there is no query; without it the later lines would move
  // up by one.
  EXPECT_EQ(lines(s.canonical_text("https://h/p"))[2], "");
  // A URI whose escapes do not form bytes is no URI.
  auto bad = signable_request_new("GET", "https://h/p?a=%zz&b=%", {}, SignableBody::bytes(""));
  // The URI is already refused when the signable request is made, so the kind has to be read from
  // the source of that outer error.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().source()->kind(), CanonicalRequestError::Kind::InvalidUri);
}

TEST(CanonicalRequest, HeaderValuesAreTrimmedAndCollapsed) {
  Signer s;
  // Spaces are trimmed at both ends and runs of them shrink to one, but tabs are left alone and
  // break up a run. Values whose names differ only in case are joined by a comma in the order
  // given. A Host header from the caller takes the place of the URI's host, so the latter appears
  // nowhere in the text.
  auto text = s.canonical_text("https://uri.example/", {{"Host", "  a   b  "},
                                                        {"X-Foo", "1"},
                                                        {"x-foo", "2"},
                                                        {"x-tab", "\ta \t  b\t"},
                                                        {"x-empty", "   "}});
  EXPECT_EQ(header_line(text, "host"), "host:a b");
  EXPECT_EQ(header_line(text, "x-foo"), "x-foo:1,2");
  EXPECT_EQ(header_line(text, "x-tab"), "x-tab:\ta \t b\t");
  EXPECT_EQ(header_line(text, "x-empty"), "x-empty:");
  EXPECT_EQ(text.find("uri.example"), std::string::npos);
}

struct HostCase {
  const char* uri;
  const char* host;
};

TEST(CanonicalRequest, HostValueFromTheUri) {
  // The port is dropped only when it is the default for the scheme: 443 goes for https but stays
  // for http. The port's text decides, so "0443" is kept although its number is 443. The scheme is
  // matched without regard to case, while the host keeps the case it was written in.
  const HostCase cases[] = {
      {"https://h:443/", "host:h"},    {"https://h:8443/", "host:h:8443"},
      {"http://h:443/", "host:h:443"}, {"http://h:80/", "host:h"},
      {"https://h/", "host:h"},        {"https://h:0443/", "host:h:0443"},
      {"HTTPS://H:443/", "host:H"},    {"https://[::1]:443/", "host:[::1]"},
      {"https://u@h:443/", "host:h"},  {"https://u@h:444/", "host:u@h:444"},
      {"https://h:/", "host:h:"},
  };
  for (const auto& c : cases) {
    Signer s;
    EXPECT_EQ(header_line(s.canonical_text(c.uri), "host"), c.host) << c.uri;
  }
}

TEST(CanonicalRequest, RequestDateHeaderIsReplacedInHeaderSigningOnly) {
  Signer s;
  // Header signing writes its own date, so the caller's older value must vanish instead of being
  // joined to the new one with a comma.
  auto cr = s.canonical("https://h/", {{"X-Ztr-Date", "19990101T000000Z"}});
  ASSERT_NE(cr.headers.find("x-ztr-date"), nullptr);
  EXPECT_EQ(cr.headers.values("x-ztr-date"), std::vector<std::string_view>{"20240102T030405Z"});

  s.settings.signature_location = SignatureLocation::QueryParams;
  s.settings.expires_in = Duration{300, 0};
  // With query signing the date travels as a parameter, so a header of the same name is just
  // another caller's header: it keeps its value and is signed.
  auto text = s.canonical_text("https://h/", {{"X-Ztr-Date", "19990101T000000Z"}});
  EXPECT_EQ(header_line(text, "x-ztr-date"), "x-ztr-date:19990101T000000Z");
  // The last line is the payload hash, so the signed names are the one before it.
  EXPECT_EQ(lines(text)[lines(text).size() - 2], "host;x-ztr-date");
}

TEST(CanonicalRequest, SessionTokenModes) {
  Signer s("TOKEN+/=");
  auto cr = s.canonical("https://h/");
  auto& hv = std::get<HeaderValues>(cr.values);
  EXPECT_EQ(hv.signed_headers.formatted, "host;x-ztr-date;x-ztr-security-token");
  EXPECT_EQ(hv.security_token, "TOKEN+/=");
  ASSERT_NE(cr.headers.find("x-ztr-security-token"), nullptr);
  EXPECT_TRUE(cr.headers.find("x-ztr-security-token")->sensitive);

  // Exclude leaves the token out of the signed names and the header values but still keeps its
  // header in the request, so it is sent unsigned.
  s.settings.session_token_mode = SessionTokenMode::Exclude;
  cr = s.canonical("https://h/");
  auto& ex = std::get<HeaderValues>(cr.values);
  EXPECT_EQ(ex.signed_headers.formatted, "host;x-ztr-date");
  EXPECT_EQ(ex.security_token, std::nullopt);
  EXPECT_NE(cr.headers.find("x-ztr-security-token"), nullptr);
}

TEST(CanonicalRequest, QuerySigningValues) {
  Signer s("TOK/EN");
  s.settings.signature_location = SignatureLocation::QueryParams;
  // The second part of the duration is dropped, not rounded up: the parameter below is 900, not
  // 901.
  s.settings.expires_in = Duration{900, 999'999'999};
  auto cr =
      s.canonical("https://h/p?z=1", {{"X-Ztr-User-Agent", "ua"}, {"X-Ztr-Checksum-Mode", "on"}});
  // The user agent header stays in the header map, yet "host" is the only signed name.
  const auto& q = std::get<QueryParamValues>(cr.values);
  EXPECT_EQ(q.algorithm, "OZM4-HMAC-SHA256");
  EXPECT_EQ(q.credential, "AKIDEXAMPLE/20240102/eu-west-1/morvane/ozm4_request");
  EXPECT_EQ(q.expires, "900");
  EXPECT_EQ(q.signed_headers.formatted, "host");
  EXPECT_NE(cr.headers.find("x-ztr-user-agent"), nullptr);
  // The signing parameters are merged with the caller's query before sorting, so z=1 ends up last
  // because upper-case letters sort before lower-case ones. The signature itself is not among
  // them, since it is computed from this text.
  EXPECT_EQ(cr.query,
            "X-Ztr-Algorithm=OZM4-HMAC-SHA256"
            "&X-Ztr-Credential=AKIDEXAMPLE%2F20240102%2Feu-west-1%2Fmorvane%2Fozm4_request"
            "&X-Ztr-Date=20240102T030405Z&X-Ztr-Expires=900&X-Ztr-Security-Token=TOK%2FEN"
            "&X-Ztr-SignedHeaders=host&z=1");
  // Query signing adds no header.
  EXPECT_EQ(cr.headers.find("x-ztr-date"), nullptr);
  EXPECT_EQ(cr.headers.find("x-ztr-security-token"), nullptr);

  s.settings.session_token_mode = SessionTokenMode::Exclude;
  cr = s.canonical("https://h/p");
  EXPECT_EQ(cr.query->find("Security-Token"), std::string::npos);

  s.settings.session_token_mode = SessionTokenMode::Include;
  // The override changes the parameter's name only; the token's value is encoded as before.
  s.settings.session_token_name_override = "x-custom-token";
  cr = s.canonical("https://h/p");
  EXPECT_NE(cr.query->find("&x-custom-token=TOK%2FEN"), std::string::npos);
}

TEST(CanonicalRequest, PayloadHashByBodyKind) {
  Signer s;
  auto p = s.params();
  struct Case {
    SignableBody body;
    std::string hash;
  };
  // Only the bytes body is hashed. The other kinds put a fixed marker or the caller's own text in
  // the hash's place, and that text is not checked for looking like a hash.
  const Case cases[] = {
      {SignableBody::bytes("hello"),
       "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"},
      {SignableBody::unsigned_payload(), "UNSIGNED-PAYLOAD"},
      {SignableBody::precomputed("anything at all"), "anything at all"},
      {SignableBody::streaming_unsigned_payload_trailer(), "STREAMING-UNSIGNED-PAYLOAD-TRAILER"},
  };
  for (const auto& c : cases) {
    // The request and the parameters need names here, because the canonical request borrows from
    // both until its text is written.
    auto r = signable_request_new("PUT", "https://h/", {}, c.body);
    auto cr = build_canonical_request(*r, p);
    ASSERT_TRUE(cr);
    auto text = write_canonical_request(*cr);
    EXPECT_TRUE(text.ends_with("\n" + c.hash)) << text;
  }
}

TEST(CanonicalRequest, ContentShaHeaderIsSignedWhenAsked) {
  Signer s;
  s.settings.payload_checksum_kind = PayloadChecksumKind::XZtrSha256;
  auto text = s.canonical_text("https://h/");
  EXPECT_EQ(header_line(text, "x-ztr-content-sha256"),
            "x-ztr-content-sha256:" + sigv4_test::kEmptySha256);

  // A precomputed hash only has to be a header value when it becomes one.
  auto p = s.params();
  auto r = signable_request_new("PUT", "https://h/", {}, SignableBody::precomputed("a\nb"));
  auto cr = build_canonical_request(*r, p);
  ASSERT_FALSE(cr);
  EXPECT_EQ(cr.error().kind(), CanonicalRequestError::Kind::InvalidHeaderValue);
  // Without the header the same text, newline included, is accepted. The parameters are built
  // again because the earlier ones were made with the former setting.
  s.settings.payload_checksum_kind = PayloadChecksumKind::NoHeader;
  p = s.params();
  r = signable_request_new("PUT", "https://h/", {}, SignableBody::precomputed("a\nb"));
  EXPECT_TRUE(build_canonical_request(*r, p));
}

TEST(CanonicalRequest, ExcludedHeadersMatchLowerCasedNames) {
  Signer s;
  // By default both headers are left out of the signed names but stay in the header map.
  auto cr =
      s.canonical("https://h/", {{"Authorization", "x"}, {"User-Agent", "y"}, {"X-Other", "z"}});
  EXPECT_EQ(std::get<HeaderValues>(cr.values).signed_headers.formatted, "host;x-other;x-ztr-date");
  EXPECT_NE(cr.headers.find("authorization"), nullptr);

  // The list entries are compared as written with names already in lower case, so this capitalised
  // entry matches nothing and the header gets signed.
  s.settings.excluded_headers = std::vector<std::string>{"Authorization"};
  cr = s.canonical("https://h/", {{"Authorization", "x"}});
  EXPECT_EQ(std::get<HeaderValues>(cr.values).signed_headers.formatted,
            "authorization;host;x-ztr-date");

  // No list at all excludes nothing, which brings the user agent into the signed names.
  s.settings.excluded_headers = std::nullopt;
  cr = s.canonical("https://h/", {{"User-Agent", "y"}});
  EXPECT_EQ(std::get<HeaderValues>(cr.values).signed_headers.formatted,
            "host;user-agent;x-ztr-date");
}

TEST(CanonicalRequest, SignedHeadersSortByBytes) {
  Signer s;
  // A name sorts before a longer one that begins with it, so x-a precedes x-a-b, and "A" is
  // lower-cased before it takes its place.
  auto cr = s.canonical("https://h/", {{"x-b", "1"}, {"x-a-b", "1"}, {"x-a", "1"}, {"A", "1"}});
  EXPECT_EQ(std::get<HeaderValues>(cr.values).signed_headers.formatted,
            "a;host;x-a;x-a-b;x-b;x-ztr-date");
}

struct BadHeaderCase {
  std::string name;
  std::string value;
  CanonicalRequestError::Kind kind;
};

TEST(CanonicalRequest, RefusedHeaders) {
  using K = CanonicalRequestError::Kind;
  // Names must be ASCII tokens, while values may not hold line breaks, other control bytes or
  // broken UTF-8. The s suffix on the NUL row keeps the whole literal; as a plain C string it
  // would end at the NUL and be the valid value "nul".
  const BadHeaderCase cases[] = {
      {"", "v", K::InvalidHeaderName},
      {"a b", "v", K::InvalidHeaderName},
      {"caf\xc3\xa9", "v", K::InvalidHeaderName},
      {"x:y", "v", K::InvalidHeaderName},
      {"x-a", "line\nfeed", K::InvalidHeaderValue},
      {"x-a", "cr\r", K::InvalidHeaderValue},
      {"x-a", "del\x7f", K::InvalidHeaderValue},
      {"x-a", "nul\0x"s, K::InvalidHeaderValue},
      {"x-a", "bad utf8 \xff", K::InvalidHeaderValue},
  };
  for (const auto& c : cases) {
    Signer s;
    auto p = s.params();
    auto cr = build_canonical_request(s.request("https://h/", {{c.name, c.value}}), p);
    ASSERT_FALSE(cr) << c.name;
    EXPECT_EQ(cr.error().kind(), c.kind) << c.name;
  }
}

TEST(CanonicalRequest, HeaderNamesUseFullUnicodeLowerCasing) {
  // KELVIN SIGN lower-cases to 'k'; the result is an ordinary token.
  EXPECT_EQ(canonical_header_name("X-\xE2\x84\xAA"), "x-k");
  EXPECT_FALSE(canonical_header_name("\xC4\xB0"));  // capital I with dot: stays non-ASCII
  // Every character here is allowed in a name, and only the capital A changes.
  EXPECT_EQ(canonical_header_name("A\"`|!#$%&'*+-.^_~9"), "a\"`|!#$%&'*+-.^_~9");
  // The longest name accepted is 65535 bytes; one more is refused.
  EXPECT_TRUE(canonical_header_name(std::string(65535, 'a')));
  EXPECT_FALSE(canonical_header_name(std::string(65536, 'a')));
}

TEST(CanonicalRequest, UriWithoutAuthorityIsRefused) {
  Signer s;
  auto p = s.params();
  // A bare path passes as a URI reference, so making the request succeeds and the refusal comes
  // only here, where a host is needed.
  auto cr = build_canonical_request(s.request("/only/a/path"), p);
  ASSERT_FALSE(cr);
  EXPECT_EQ(cr.error().kind(), CanonicalRequestError::Kind::InvalidUri);
  EXPECT_EQ(cr.error().full_message(),
            "the uri was invalid: request uri authority must be set for signing");
}

// A missing expiry is treated as a caller's mistake that ends the process, not as an error value,
// so only a death test, which runs the call in a child process, can observe it.
TEST(CanonicalRequestDeathTest, PresigningWithoutExpiryStops) {
  Signer s;
  s.settings.signature_location = SignatureLocation::QueryParams;
  auto p = s.params();
  EXPECT_DEATH((void)build_canonical_request(s.request("https://h/"), p),
               "presigning requires expires_in");
}

TEST(CanonicalRequest, RedactedTextHidesTheToken) {
  Signer s("SeCrEtToKeN");
  auto cr = s.canonical("https://h/");
  // The plain text must hold the token, or the redaction check after it would prove nothing.
  EXPECT_NE(write_canonical_request(cr).find("SeCrEtToKeN"), std::string::npos);
  EXPECT_EQ(write_canonical_request_redacted(cr).find("SeCrEtToKeN"), std::string::npos);
  s.settings.signature_location = SignatureLocation::QueryParams;
  s.settings.expires_in = Duration{1, 0};
  cr = s.canonical("https://h/");
  EXPECT_EQ(write_canonical_request_redacted(cr).find("SeCrEtToKeN"), std::string::npos);
}

TEST(HeaderValueRule, EveryPositionOfALongValueIsChecked) {
  // The lengths lie on and around multiples of 8 and 16, so a bad byte lands in each place of a
  // whole block as well as in a shorter tail.
  for (std::size_t len : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 32u, 33u, 41u, 600u}) {
    for (std::size_t pos = 0; pos < len; ++pos) {
      for (char bad : {'\n', '\r', '\0', '\x1f', '\x7f', '\x01'}) {
        std::string v(len, 'a');
        v[pos] = bad;
        EXPECT_FALSE(is_valid_header_value(v)) << len << " " << pos << " " << int(bad);
      }
      std::string tab(len, 'a');
      // Tab is the one control byte tested here that a value may hold.
      tab[pos] = '\t';
      EXPECT_TRUE(is_valid_header_value(tab)) << len << " " << pos;
    }
  }
  EXPECT_TRUE(is_valid_header_value(""));
  EXPECT_TRUE(
      is_valid_header_value(std::string(40, ' ') + "\xC3\xA9\xE2\x82\xAC" + std::string(9, '~')));
  EXPECT_FALSE(is_valid_header_value(std::string(40, 'x') + "\xC3"));          // cut UTF-8 sequence
  EXPECT_FALSE(is_valid_header_value(std::string(40, 'x') + "\xED\xA0\x80"));  // surrogate
  // The same inside a run of whole 16-byte blocks.
  const std::string pad(20, 'x');
  // The two-byte character starts at offset 20, inside the second block of 16, and the value ends
  // with the lowest and highest printable ASCII characters.
  EXPECT_TRUE(is_valid_header_value(pad + "\xC3\xA9" + pad + "\x20\x7e"));
  // A lead byte followed by 'x', a byte that UTF-8 never uses, and a continuation byte with no
  // lead are each refused.
  EXPECT_FALSE(is_valid_header_value(pad + "\xC3" + pad));
  EXPECT_FALSE(is_valid_header_value(pad + "\xFF" + pad));
  EXPECT_FALSE(is_valid_header_value(pad + "\x80" + pad));
}
