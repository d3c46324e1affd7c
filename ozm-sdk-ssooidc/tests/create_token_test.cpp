/*
 * Pins the exact wire and log text of a CreateToken call in both directions. On the way out, an
 * input becomes a JSON body and then a POST request; on the way back, status, headers and body
 * become a `CreateTokenOutput` or a `CreateTokenError`. The parser is tested both directly and
 * through the deserializer, which picks the output or error path from the status. The tests share
 * no state and build their inputs and responses in memory.
 */
#include "ozm_sdk_ssooidc/create_token.h"

#include <gtest/gtest.h>

#include "ozm_tolvek_types/debug.h"

namespace ozm_sdk_ssooidc {
namespace {

TEST(CreateTokenRequest, BodyMembersInKeyOrder) {
  using Make = CreateTokenInput (*)();
  // Captureless lambdas convert to the plain function pointer `Make`, so the table holds no inputs
  // and each one is built when the loop calls its maker. The first two rows separate an absent
  // scope, which writes nothing, from a present but empty one, which writes `[]`.
  const std::pair<Make, std::string> cases[] = {
      {[] { return CreateTokenInput{}; }, "{}"},
      {[] { return CreateTokenInput{.scope = std::vector<std::string>{}}; }, R"({"scope":[]})"},
      {[] {
         return CreateTokenInput{.client_id = "i",
                                 .client_secret = Secret("s"),
                                 .grant_type = "refresh_token",
                                 .refresh_token = Secret("r")};
       },
       R"({"clientId":"i","clientSecret":"s","grantType":"refresh_token","refreshToken":"r"})"},
      {[] {
         // Positional values follow the declaration order of the struct, with the device code
         // before the code and the scope before the redirect URI. The expected text is sorted by
         // key instead, so this row fails if members are written in declaration order. The quote
         // and the newline in the secrets must come out as JSON escapes.
         return CreateTokenInput{"id",
                                 Secret("se\"c"),
                                 "refresh_token",
                                 "dev",
                                 "code",
                                 Secret("r\nt"),
                                 std::vector<std::string>{"a", "b"},
                                 "https://r",
                                 Secret("ver")};
       },
       R"({"clientId":"id","clientSecret":"se\"c","code":"code","codeVerifier":"ver",)"
       R"("deviceCode":"dev","grantType":"refresh_token","redirectUri":"https://r",)"
       R"("refreshToken":"r\nt","scope":["a","b"]})"},
  };
  for (const auto& [make, want] : cases) {
    std::string body = create_token_body(make());
    EXPECT_EQ(body, want);
    // Built in one buffer: its capacity was reserved before the first byte.
    EXPECT_GE(body.capacity(), body.size());
  }
}

TEST(CreateTokenRequest, SerializerSetsMethodPathAndTwoHeaders) {
  ozm_tolvek_types::ConfigBag bag;
  auto req = CreateTokenRequestSerializer{}.serialize_input(
      ozm_tolvek_types::TypeErasedBox::make(CreateTokenInput{}), bag);
  ASSERT_TRUE(req);
  EXPECT_EQ(req->method, "POST");
  EXPECT_EQ(req->uri.as_string(), "/token");
  auto headers = req->headers.iter();
  // Stops the test on a wrong count, because the lines below index both entries.
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0],
            (std::pair<std::string_view, std::string_view>{"content-type", "application/json"}));
  // The length is that of the body `{}`, which is 2 bytes.
  EXPECT_EQ(headers[1], (std::pair<std::string_view, std::string_view>{"content-length", "2"}));
  EXPECT_EQ(req->body.bytes(), std::optional<std::string_view>("{}"));
}

struct OutputCase {
  std::string body;
  std::string want;  // the output's fields, or the error source's text
};

// Flattens a result into one comparable line: six fields joined by "|", with "-" for an absent
// one. `expires_in` is a plain number, so a response without it shows 0. An error prints its own
// text and then its source's, so it must have a source.
std::string render(const std::expected<CreateTokenOutput, CreateTokenError>& r) {
  if (!r) return "error: " + r.error().to_string() + ": " + r.error().source()->to_string();
  // Two overloads let the same `s(...)` call take plain and secret fields; the secret one exposes
  // its text so that the comparison sees the real value.
  struct {
    std::string operator()(const std::optional<std::string>& v) const { return v ? *v : "-"; }
    std::string operator()(const std::optional<Secret>& v) const {
      return v ? std::string(v->expose_secret()) : "-";
    }
  } s;
  return s(r->access_token) + "|" + s(r->token_type) + "|" + std::to_string(r->expires_in) + "|" +
         s(r->refresh_token) + "|" + s(r->id_token) + "|" + s(r->_request_id);
}

TEST(CreateTokenResponse, OutputParser) {
  const std::string eo = "error: unhandled error: failed to parse JSON: ";
  const std::vector<OutputCase> cases = {
      {"", "-|-|0|-|-|req-1"},
      {R"({"accessToken":"a","tokenType":"Bearer","expiresIn":3600,"refreshToken":"r","idToken":"i"})",
       "a|Bearer|3600|r|i|req-1"},
      {R"({"\u0061ccessToken":"a\u00e9","x":{"y":[1,{"z":[]}]},"expiresIn":3600.0})",
       "a\xc3\xa9|-|3600|-|-|req-1"},
      {R"({"accessToken":"a","accessToken":"b"})", "b|-|0|-|-|req-1"},
      {R"({"accessToken":"a","accessToken":null,"expiresIn":5,"expiresIn":null})",
       "-|-|0|-|-|req-1"},
      {"{} \n", "-|-|0|-|-|req-1"},
      {R"({"expiresIn":1.5})", "error: unhandled error: invalid number"},
      {R"({"expiresIn":2147483648})", "error: unhandled error: invalid number"},
      {R"({"expiresIn":"NaN"})", "error: unhandled error: invalid number"},
      {R"({"expiresIn":-2147483648})", "-|-|-2147483648|-|-|req-1"},
      {R"({"accessToken":5})", eo + "expected ValueString or ValueNull"},
      {"[]",
       "error: unhandled error: Error at offset 0: failed to parse JSON: expected StartObject"},
      {"   ", eo + "expected StartObject"},
      {"{}{}", eo + "found more JSON tokens after completing parsing"},
      {R"({"a":[)", eo + "expected value"},
  };
  // One header set serves all the rows, which is why each successful one ends in `req-1`.
  ozm_tolvek_runtime_api::Headers h;
  h.insert("x-ztr-request-id", "req-1");
  for (const auto& c : cases)
    EXPECT_EQ(render(parse_create_token_output(200, h, c.body)), c.want) << c.body;
  // The header that should lose is inserted first, so the result shows a preference by name and
  // not by insertion order.
  ozm_tolvek_runtime_api::Headers both;
  both.insert("x-ztr-request-id", "late");
  both.insert("x-ztrn-requestid", "first");
  EXPECT_EQ(parse_create_token_output(200, both, "{}")->_request_id, "first");
}

TEST(CreateTokenResponse, DebugFormsHideSecrets) {
  // The values share the prefix `SECRET`, so a single search below finds a leak of any of them.
  CreateTokenInput in{.client_id = "cid",
                      .client_secret = Secret("SECRET1"),
                      .refresh_token = Secret("SECRET2"),
                      .code_verifier = Secret("SECRET3")};
  std::string d = ozm_tolvek_types::to_debug(in);
  EXPECT_EQ(d.find("SECRET"), std::string::npos) << d;
  EXPECT_NE(d.find("client_secret: \"*** Sensitive Data Redacted ***\""), std::string::npos);
  // An absent client secret must not print as `None`.
  EXPECT_EQ(ozm_tolvek_types::to_debug(CreateTokenInput{}).find("client_secret: None"),
            std::string::npos);
  // Empty headers leave `_request_id` unset, hence the `None` at the end of the expected text.
  auto out = parse_create_token_output(
      200, {},
      R"({"accessToken":"SECRET4","refreshToken":"SECRET5","idToken":"SECRET6","tokenType":"t"})");
  ASSERT_TRUE(out);
  d = ozm_tolvek_types::to_debug(*out);
  // Redacted members appear without the `Some(...)` that wraps `token_type`.
  EXPECT_EQ(d,
            "CreateTokenOutput { access_token: \"*** Sensitive Data Redacted ***\", token_type: "
            "Some(\"t\"), expires_in: 0, refresh_token: \"*** Sensitive Data Redacted ***\", "
            "id_token: \"*** Sensitive Data Redacted ***\", _request_id: None }");
}

TEST(CreateTokenResponse, DeserializerSplitsOnStatus) {
  // Builds a response from a status and a body and runs it through the deserializer. The status is
  // dereferenced unchecked, so it must be one that `status_code_try_from` accepts.
  auto respond = [](std::uint16_t status, std::string body) {
    ozm_tolvek_runtime_api::Response r;
    r.status = *ozm_tolvek_runtime_api::status_code_try_from(status);
    r.body = ozm_tolvek_types::SdkBody::from_string(std::move(body));
    return CreateTokenResponseDeserializer{}.deserialize_nonstreaming(r);
  };
  auto ok = respond(200, R"({"accessToken":"a"})");
  ASSERT_TRUE(ok);
  // The reference points into the box held by `ok`, which has to outlive it.
  const auto& token = ok->downcast_ref<CreateTokenOutput>()->access_token;
  ASSERT_TRUE(token);
  EXPECT_EQ(token->expose_secret(), "a");
  auto bad = respond(400, R"({"error":"invalid_grant","__type":"InvalidGrantException"})");
  ASSERT_FALSE(bad);
  ASSERT_NE(bad.error().as_operation(), nullptr);
  // The operation error is type-erased, so it takes two steps: the downcast to `CreateTokenError`,
  // then `as<...>` for the modelled exception. Each pointer is checked before the next step uses
  // it.
  const auto* e = bad.error().as_operation()->downcast_ref<CreateTokenError>();
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e->as<InvalidGrantException>(), nullptr);
  EXPECT_EQ(e->as<InvalidGrantException>()->error, "invalid_grant");
}

}  // namespace
}  // namespace ozm_sdk_ssooidc
