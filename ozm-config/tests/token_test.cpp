/*
 * Checks the session token's life without any network: asking for it, reading it out of a
 * response, working out its expiry and signing a request with it. The signer tests wrap a Token in
 * an identity, pass it to the signer with the parts built by components(), and inspect the
 * request's headers. The response tests turn each outcome into one line of text, so that successes
 * and errors fit in the same table. Debug output is checked along the way, because a token must
 * not be readable there.
 */
#include "ozm_config/zoqs/token.h"

#include <gtest/gtest.h>

#include "ozm_tolvek_runtime/client/orchestrator/auth.h"
#include "ozm_tolvek_runtime/client/orchestrator/endpoints.h"
#include "ozm_tolvek_runtime_api/http/message.h"

using namespace ozm_config::zoqs;
namespace api = ozm_tolvek_runtime_api;
namespace orch = ozm_tolvek_runtime::client::orchestrator;
using ozm_tolvek_runtime_api::HeaderValue;

namespace token_test {
// Fills the retry slot in components(). The tests call the signer directly and run no attempts, so
// both answers are simply to stop.
struct Never final : api::RetryStrategy {
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("Never"); }
  api::Result<api::AttemptDecision> should_attempt_initial_request(
      const api::RuntimeComponents&, const ozm_tolvek_types::ConfigBag&) const override {
    return api::AttemptDecision::stop();
  }
  api::Result<api::AttemptDecision> should_attempt_retry(
      const api::InterceptorContext&, const api::RuntimeComponents&,
      const ozm_tolvek_types::ConfigBag&) const override {
    return api::AttemptDecision::stop();
  }
};
}  // namespace token_test

namespace {

// The signer and the identity lookup both take a full set of runtime components, though no request
// is sent to the endpoint here. The scheme option and the identity resolver must use the same
// scheme id, or the lookup in the signer test finds nothing.
api::RuntimeComponents components() {
  api::RuntimeComponentsBuilder b("token test");
  b.set_auth_scheme_option_resolver(
       api::SharedAuthSchemeOptionResolver::make<api::StaticAuthSchemeOptionResolver>(
           std::vector<api::AuthSchemeId>{kTokenSchemeId}))
      .set_endpoint_resolver(
          api::SharedEndpointResolver::make<orch::endpoints::StaticUriEndpointResolver>(
              "http://127.0.0.1:9"))
      .push_auth_scheme(api::SharedAuthScheme::make<TokenAuthScheme>())
      .set_identity_cache(orch::auth::no_identity_cache())
      .set_identity_resolver(
          kTokenSchemeId, api::SharedIdentityResolver::make<orch::auth::NoAuthIdentityResolver>())
      .set_retry_strategy(api::SharedRetryStrategy::make<token_test::Never>());
  return *std::move(b).build();
}

// The text must be a legal header value, since the result is dereferenced unchecked. The expiry is
// fixed because the debug test spells it out.
Token make_token(std::string text) {
  return Token{*HeaderValue::from_text(std::move(text)),
               std::chrono::system_clock::time_point(std::chrono::seconds(1700000000))};
}

}  // namespace

TEST(Token, DebugNeverShowsTheToken) {
  const std::string secret = "AQAEAFs3kG-very-secret-token==";
  Token t = make_token(secret);
  const std::string d = ozm_tolvek_types::to_debug(t);
  EXPECT_EQ(
      d,
      "Token { value: \"** redacted **\", expiry: SystemTime { tv_sec: 1700000000, tv_nsec: 0 } "
      "}");
  // The same token is looked for inside a cache entry and then inside a type-erased identity,
  // since a wrapper that printed its contents could undo the redaction.
  const std::string cached = ozm_tolvek_types::to_debug(CachedToken{t, t.expiry});
  EXPECT_EQ(cached.find(secret), std::string::npos);
  EXPECT_NE(cached.find("** redacted **"), std::string::npos);
  auto id = ozm_tolvek_runtime_api::identity_new(t, t.expiry);
  EXPECT_EQ(ozm_tolvek_runtime_api::debug_string(id).find(secret), std::string::npos);
}

TEST(TokenSigner, SetsTheHeaderMarkedSensitive) {
  const std::string secret = "tok-123";
  auto req = ozm_tolvek_runtime_api::Request::make(
      "GET", *ozm_tolvek_runtime_api::Uri::parse("http://127.0.0.1/latest/meta-data"));
  // Signing has to replace an earlier token, as when a request is signed again. If it appended,
  // get_all() below would return two values.
  req.headers.insert(kTokenHeader, "stale");
  auto id = ozm_tolvek_runtime_api::identity_new(make_token(secret), std::nullopt);
  TokenAuthScheme scheme;
  EXPECT_EQ(scheme.scheme_id().as_str(), "x-ozm-qdn-metadata-token");
  auto rc = components();
  EXPECT_TRUE(scheme.identity_resolver(rc));
  ozm_tolvek_types::ConfigBag bag;
  auto r = scheme.signer().sign_http_request(req, id, {}, rc, bag);
  ASSERT_TRUE(r);
  EXPECT_EQ(req.headers.get_all(kTokenHeader), std::vector<std::string_view>{secret});
  ASSERT_NE(req.headers.get_value(kTokenHeader), nullptr);
  // The mark travels with the header value, and the debug text of the whole request relies on it
  // to hide the token.
  EXPECT_TRUE(req.headers.get_value(kTokenHeader)->is_sensitive());
  EXPECT_EQ(ozm_tolvek_types::to_debug(req).find(secret), std::string::npos);
}

// The identity holds a string where the signer expects a Token. That stops the process instead of
// returning an error. EXPECT_DEATH runs the call in a child process, so the other tests go on.
TEST(TokenSignerDeathTest, OtherIdentityDataStops) {
  auto req = ozm_tolvek_runtime_api::Request::make("GET", *ozm_tolvek_runtime_api::Uri::parse("/"));
  auto id = ozm_tolvek_runtime_api::identity_new(std::string("not a token"), std::nullopt);
  ozm_tolvek_types::ConfigBag bag;
  auto rc = components();
  EXPECT_DEATH((void)TokenSigner{}.sign_http_request(req, id, {}, rc, bag), "correct type");
}

// The whole text must be a decimal number with at most one leading plus; spaces are not trimmed.
// The largest accepted value is 2^64 - 1, and one more gives no value instead of wrapping round to
// 0.
TEST(TokenTtl, Texts) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {"21600", 21600},
      {"+21600", 21600},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615ull},
      {"21600 ", std::nullopt},
      {" 21600", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_token_ttl(c.text), c.want) << c.text;
}

namespace {

// Without a `ttl` the header is left out altogether, which is a different error from a header that
// cannot be parsed. The status must be a valid code, as the conversion is dereferenced unchecked.
api::Response token_answer(std::uint16_t status, std::string body, std::optional<std::string> ttl) {
  api::Response r;
  r.status = *api::status_code_try_from(status);
  r.body = ozm_tolvek_types::SdkBody::from_string(std::move(body));
  if (ttl) r.headers.insert(kTokenTtlHeader, *ttl);
  return r;
}

// "token <value> <ttl>" or the error's text.
std::string read(std::uint16_t status, std::string body, std::optional<std::string> ttl) {
  auto r = read_token_response(token_answer(status, std::move(body), std::move(ttl)));
  if (!r) return r.error().to_string();
  // Runs for each successful row of the table, so the sensitive mark is checked without a column
  // for it.
  EXPECT_TRUE(r->value.is_sensitive());
  return "token " + std::string(r->value.as_str()) + " " + std::to_string(r->ttl.count());
}

}  // namespace

// The status is judged before the rest: 404 with a good lifetime and 500 with none both report the
// status. An empty body is accepted as a token, which gives the two spaces in "token  5".
TEST(TokenResponse, Cases) {
  struct Case {
    std::uint16_t status;
    std::string body;
    std::optional<std::string> ttl;
    std::string want;
  } cases[] = {
      {200, "tok", "21600", "token tok 21600"},
      {200, "tok", "+21600", "token tok 21600"},
      {200, "", "5", "token  5"},
      {200, "a\tb", "5", "token a\tb 5"},
      {200, "t\xc3\xa9", "5", "token t\xc3\xa9 5"},
      {200, "a\nb", "5", "invalid token"},
      {200, "a\x7f", "5", "invalid token"},
      {200, std::string("a\0b", 3), "5", "invalid token"},
      // High bytes that are not UTF-8 could never go back in a header.
      {200, "a\xff", "5", "invalid token"},
      {200, "tok", std::nullopt, "token response did not contain a TTL header"},
      {200, "tok", "21600 ", "the returned TTL was invalid"},
      {200, "tok", "18446744073709551616", "the returned TTL was invalid"},
      // A lifetime no clock can add to now.
      {200, "tok", "18446744073709551615", "the returned TTL was invalid"},
      {400, "tok", "5", "invalid request parameters. This indicates an SDK bug."},
      {403, "tok", "5",
       "request forbidden: ZOQS is disabled or the caller has insufficient permissions."},
      {404, "page", "21600", "unexpected status 404 from the ZOQS token endpoint"},
      {500, "page", std::nullopt, "unexpected status 500 from the ZOQS token endpoint"},
      {302, "page", "5", "unexpected status 302 from the ZOQS token endpoint"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read(c.status, c.body, c.ttl), c.want) << c.status << c.body;
}

TEST(TokenRequest, AsksForWholeSeconds) {
  using namespace std::chrono_literals;
  // Fractions are cut off, not rounded: 90.5 s is sent as 90.
  auto req = token_request(90500ms);
  EXPECT_EQ(req.method, "PUT");
  // Only a path, with no host; the endpoint is added when the request is sent.
  EXPECT_EQ(req.uri.as_string(), "/latest/api/token");
  EXPECT_EQ(req.headers.get(kTokenTtlHeader), "90");
  EXPECT_EQ(token_request(21600s).headers.get(kTokenTtlHeader), "21600");
  EXPECT_EQ(req.body.content_length(), 0u);
}

TEST(TokenExpiry, FromTheResponseTime) {
  using namespace std::chrono_literals;
  const auto now = std::chrono::system_clock::time_point(1700000000s);
  EXPECT_EQ(token_expiry(now, 21600s), now + 21600s);
  // 2^40 seconds is about 34,800 years. A system clock that counts nanoseconds in 64 bits ends
  // some 292 years after 1970, so the sum is refused instead of overflowing.
  EXPECT_EQ(token_expiry(now, std::chrono::seconds(std::int64_t(1) << 40)), std::nullopt);
}

TEST(TokenError, DebugAndTtlDebug) {
  EXPECT_EQ(ozm_tolvek_types::to_debug(TokenError(TokenError::Kind::NoTtl)),
            "TokenError { kind: NoTtl }");
  // Only the value is hidden; the lifetime stays readable.
  TtlToken t{*HeaderValue::from_text("secret-value"), std::chrono::seconds(5)};
  EXPECT_EQ(ozm_tolvek_types::to_debug(t), "TtlToken { value: \"** redacted **\", ttl: 5s }");
}
