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
  EXPECT_TRUE(req.headers.get_value(kTokenHeader)->is_sensitive());
  EXPECT_EQ(ozm_tolvek_types::to_debug(req).find(secret), std::string::npos);
}

TEST(TokenSignerDeathTest, OtherIdentityDataStops) {
  auto req = ozm_tolvek_runtime_api::Request::make("GET", *ozm_tolvek_runtime_api::Uri::parse("/"));
  auto id = ozm_tolvek_runtime_api::identity_new(std::string("not a token"), std::nullopt);
  ozm_tolvek_types::ConfigBag bag;
  auto rc = components();
  EXPECT_DEATH((void)TokenSigner{}.sign_http_request(req, id, {}, rc, bag), "correct type");
}
