/*
 * Checks what signing does to a real request: which headers are replaced or added, how the URI
 * grows when presigning, and that a refused header leaves the request as it was. The helper takes
 * a plain request through the whole path, from signable view to signature to applied instructions,
 * and the tests look only at the finished request. One test writes its instructions by hand, to
 * pass in a value that the signer would not produce.
 */
#include "ozm_sigv4/http_request.h"

#include <gtest/gtest.h>

#include "fixture.h"

using namespace ozm_sigv4;
using sigv4_test::Signer;

namespace {

// Throws at whichever step fails, so a test that gets a request back knows that it was signed and
// changed.
PlainRequest signed_request(const Signer& s, std::string uri,
                            std::vector<std::pair<std::string, std::string>> headers = {}) {
  PlainRequest req("GET", std::move(uri));
  for (auto& [n, v] : headers) req.append_header(n, v);
  auto signable = signable_request_from(req, SignableBody::bytes(""));
  if (!signable) throw std::runtime_error(signable.error().full_message());
  auto p = s.params();
  auto out = sign(std::move(*signable), p);
  if (!out) throw std::runtime_error(out.error().full_message());
  auto applied = apply_signing_instructions(std::move(out->output), req);
  if (!applied) throw std::runtime_error(applied.error().message());
  return req;
}

// The expiry is required for query signing; without it the build would stop the process.
Signer presigner(std::optional<std::string> token = std::nullopt) {
  Signer s(std::move(token));
  s.settings.signature_location = SignatureLocation::QueryParams;
  s.settings.expires_in = Duration{300, 0};
  return s;
}

}  // namespace

TEST(ApplySigningInstructions, HeaderSigningLeavesTheUriAlone) {
  // The last URI ends in an empty query, whose '?' must survive too.
  for (const char* uri : {"https://h/a%2Fb/~x?q=%7e+1", "https://h/p", "https://h/p?"}) {
    auto req = signed_request(Signer("tok"), uri);
    EXPECT_EQ(req.uri(), uri);
  }
}

TEST(ApplySigningInstructions, ReplacesEarlierValues) {
  auto req = signed_request(
      Signer(), "https://h/",
      {{"Authorization", "Basic old"}, {"X-Ztr-Date", "old"}, {"authorization", "older"}});
  // Both spellings of Authorization have to go, leaving one entry under the lower-case name.
  int auth = 0, date = 0;
  for (const auto& h : req.header_list()) {
    if (h.name == "authorization") ++auth;
    if (h.name == "x-ztr-date") ++date;
    EXPECT_NE(h.value, "old");
    EXPECT_NE(h.value, "older");
  }
  EXPECT_EQ(auth, 1);
  EXPECT_EQ(date, 1);
  EXPECT_TRUE(req.header("authorization")->starts_with("OZM4-HMAC-SHA256 Credential="));
}

TEST(ApplySigningInstructions, OnlyTheTokenIsSensitive) {
  auto req = signed_request(Signer("tok"), "https://h/");
  // The three are the date, the authorization and the token.
  ASSERT_EQ(req.header_list().size(), 3u);
  for (const auto& h : req.header_list())
    EXPECT_EQ(h.sensitive, h.name == "x-ztr-security-token") << h.name;
}

TEST(ApplySigningInstructions, QueryParametersAreAppendedInInstructionOrder) {
  // The caller's query stays in front and the new parameters follow unsorted, unlike in the
  // canonical query. Here that puts the signature last.
  auto req = signed_request(presigner(), "https://h/p?a=1");
  EXPECT_TRUE(req.uri().starts_with(
      "https://h/p?a=1&X-Ztr-Algorithm=OZM4-HMAC-SHA256"
      "&X-Ztr-Credential=AKIDEXAMPLE%2F20240102%2Feu-west-1%2Fmorvane%2Fozm4_request"
      "&X-Ztr-Date=20240102T030405Z&X-Ztr-Expires=300&X-Ztr-SignedHeaders=host&X-Ztr-Signature="))
      << req.uri();
  EXPECT_TRUE(req.header_list().empty());

  req = signed_request(presigner(), "https://h/p");
  EXPECT_TRUE(req.uri().starts_with("https://h/p?X-Ztr-Algorithm=")) << req.uri();
  // A '?' with nothing after it is used as it is, with no second '?' and no leading '&'.
  req = signed_request(presigner(), "https://h/p?");
  EXPECT_TRUE(req.uri().starts_with("https://h/p?X-Ztr-Algorithm=")) << req.uri();
  // The token is appended even after the signature, and the fragment moves behind all parameters.
  req = signed_request(presigner("a/b+c"), "https://h/p#frag");
  EXPECT_TRUE(req.uri().ends_with("&X-Ztr-Security-Token=a%2Fb%2Bc#frag")) << req.uri();
}

TEST(ApplySigningInstructions, TheSignedUriIsSentAsWritten) {
  // Escapes of either case, '+' and unreserved escapes are neither decoded nor re-encoded.
  const std::string uri = "https://h:8443/a%2fb/%7E/c%20d?x=%2B+y&z=%7e";
  auto req = signed_request(presigner("t"), uri);
  EXPECT_TRUE(req.uri().starts_with(uri + "&X-Ztr-Algorithm=")) << req.uri();
}

TEST(ApplySigningInstructions, RefusesAControlByteBeforeChangingAnything) {
  PlainRequest req("GET", "https://h/");
  req.append_header("x-keep", "1");
  SigningInstructions ins;
  // A good header comes before the bad one, so applying them one by one would already have changed
  // the request when the error appears.
  ins.headers.push_back({"x-ztr-date", "20240102T030405Z", false});
  ins.headers.push_back({"authorization", "OZM4 Credential=A\r\nInjected: 1", false});
  ins.params.emplace_back("X-Ztr-Date", "x");
  auto r = apply_signing_instructions(std::move(ins), req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().header, "authorization");
  // Only x-keep is left, and the URI shows that the parameter was not appended either.
  EXPECT_EQ(req.header_list().size(), 1u);
  EXPECT_EQ(req.uri(), "https://h/");
}

TEST(CredentialsFromKeys, WithoutATokenNoTokenHeader) {
  auto creds = credentials_from_keys("AKID", "SECRET", std::nullopt);
  EXPECT_EQ(creds.provider_name(), "Static");
  EXPECT_FALSE(creds.expiry());
  EXPECT_FALSE(creds.session_token());
  auto req = signed_request(Signer(std::nullopt), "https://h/");
  EXPECT_FALSE(req.header("x-ztr-security-token"));
  // The date shows that the request was signed, so the missing token header is no accident.
  EXPECT_TRUE(req.header("x-ztr-date"));
}
