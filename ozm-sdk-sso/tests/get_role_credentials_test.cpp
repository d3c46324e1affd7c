/*
 * Checks both directions of GetRoleCredentials without a network. On the request side, the URI and
 * the bearer header are tested through their own functions first, then together through the
 * serializer. On the response side, bodies go through the output parser and are flattened by
 * render into short strings for comparison. The last test makes sure that the debug forms of input
 * and output keep the credentials and the token hidden.
 */
#include "ozm_sdk_sso/get_role_credentials.h"

#include <gtest/gtest.h>

#include "ozm_tolvek_types/debug.h"

namespace ozm_sdk_sso {
namespace {

using ozm_credential_types::Secret;

TEST(GetRoleCredentialsRequest, UriAndRequiredFields) {
  struct C {
    GetRoleCredentialsInput in;
    std::string want;
  };
  // Bytes other than letters, digits and "~_-." are percent-encoded one by one, so the two UTF-8
  // bytes of an accented letter become "%C3%A9". An empty field counts as missing, and role_name
  // is checked before account_id: with both empty, only role_name is reported.
  const C cases[] = {
      {{"Admin", "123"}, "/federation/credentials?role_name=Admin&account_id=123"},
      {{"a b/c", "1"}, "/federation/credentials?role_name=a%20b%2Fc&account_id=1"},
      {{"~_-.", "1+2=3&%"}, "/federation/credentials?role_name=~_-.&account_id=1%2B2%3D3%26%25"},
      {{"\xc3\xa9\x7f", "1"}, "/federation/credentials?role_name=%C3%A9%7F&account_id=1"},
      {{"", ""}, "error: role_name was missing: cannot be empty or unset"},
      {{std::nullopt, "1"}, "error: role_name was missing: cannot be empty or unset"},
      {{"r", std::nullopt}, "error: account_id was missing: cannot be empty or unset"},
      {{"r", ""}, "error: account_id was missing: cannot be empty or unset"},
  };
  for (const auto& c : cases) {
    auto u = get_role_credentials_uri(c.in);
    EXPECT_EQ(u ? *u : "error: " + u.error().to_string(), c.want);
  }
}

TEST(GetRoleCredentialsRequest, BearerHeader) {
  // The message names the field but never quotes the rejected token.
  const std::string bad =
      "error: invalid field in input: access_token (details: `*** Sensitive Data Redacted ***` "
      "cannot be used as a header value: failed to parse header value)";
  // Tab and valid UTF-8 beyond ASCII may stand in the header; newline, DEL and NUL may not. The
  // NUL case gives its length explicitly, since a string made from the bare literal would end at
  // "a".
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "none"},
      {"tok", "tok"},
      {"", ""},
      {"a\tb", "a\tb"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\nb", bad},
      {"a\x7f", bad},
      {std::string("a\0b", 3), bad},
      // Not UTF-8: the request could not carry it.
      {"a\xff", bad},
  };
  for (const auto& [token, want] : cases) {
    ozm_tolvek_runtime_api::Headers h;
    GetRoleCredentialsInput in{"r", "1"};
    // Without a token the header is left out and reads as "none" below; an empty token still sends
    // the header, with an empty value.
    if (token) in.access_token.emplace(*token);
    auto r = get_role_credentials_token_header(in, h);
    std::string got = !r ? "error: " + r.error().to_string()
                         : std::string(h.get("x-ztr-sso_bearer_token").value_or("none"));
    EXPECT_EQ(got, want);
    // A refused token must leave no partly written header behind.
    if (!r) {
      EXPECT_TRUE(h.empty());
    }
  }
}

TEST(GetRoleCredentialsRequest, SerializerMakesAnEmptyGet) {
  ozm_tolvek_types::ConfigBag bag;
  auto req = GetRoleCredentialsRequestSerializer{}.serialize_input(
      ozm_tolvek_types::TypeErasedBox::make(GetRoleCredentialsInput{"r", "1", Secret("tok")}), bag);
  ASSERT_TRUE(req);
  EXPECT_EQ(req->method, "GET");
  EXPECT_EQ(req->uri.as_string(), "/federation/credentials?role_name=r&account_id=1");
  // One header in all, even though the body has a known length of 0.
  EXPECT_EQ(req->headers.size(), 1u);
  EXPECT_EQ(req->body.content_length(), std::optional<std::uint64_t>(0));
  // Role name, account and token are all bad here; the error shows that the role name is checked
  // before the token.
  auto fail = GetRoleCredentialsRequestSerializer{}.serialize_input(
      ozm_tolvek_types::TypeErasedBox::make(GetRoleCredentialsInput{"", "", Secret("a\nb")}), bag);
  ASSERT_FALSE(fail);
  EXPECT_EQ(fail.error().to_string(), "role_name was missing: cannot be empty or unset");
}

// Flattens a parse result into one string. An error prints its source, which holds the reader's
// own message, so the error must have one. The request id is shown only when there are no
// credentials. Unset strings print as "-", but expiration is a plain number, so a missing one
// prints as 0.
std::string render(const std::expected<GetRoleCredentialsOutput, GetRoleCredentialsError>& r) {
  if (!r) return "error: " + r.error().source()->to_string();
  if (!r->role_credentials) return "none|" + r->_request_id.value_or("-");
  auto s = [](const std::optional<std::string>& v) { return v ? *v : "-"; };
  const auto& c = *r->role_credentials;
  return s(c.access_key_id) + "|" + s(c.secret_access_key) + "|" + s(c.session_token) + "|" +
         std::to_string(c.expiration);
}

TEST(GetRoleCredentialsResponse, OutputParser) {
  const std::string eo = "error: failed to parse JSON: ";
  // An empty body, an empty object and a null member all mean no credentials, not an error.
  // Unknown keys are skipped together with their nested values. A repeated "roleCredentials"
  // replaces the earlier object as a whole, so "old" does not survive beside "new". Expiration is
  // a 64-bit integer: 1893456000000000 and -5 are kept, 1.5 is refused. Anything after the closing
  // brace is an error.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "none|rid"},
      {"{}", "none|rid"},
      {R"({"roleCredentials":null})", "none|rid"},
      {R"({"roleCredentials":{"accessKeyId":"AK","secretAccessKey":"SK","sessionToken":"ST",)"
       R"("expiration":1893456000000000}})",
       "AK|SK|ST|1893456000000000"},
      {R"({"roleCredentials":{"accessKeyId":"AK","x":[{}],"expiration":null}})", "AK|-|-|0"},
      {R"({"roleCredentials":{"accessKeyId":"old"},"roleCredentials":{"sessionToken":"new"}})",
       "-|-|new|0"},
      {R"({"roleCredentials":{"expiration":1.5}})", "error: invalid number"},
      {R"({"roleCredentials":{"expiration":-5}})", "-|-|-|-5"},
      {R"({"roleCredentials":"x"})", eo + "expected start object or null"},
      {R"({"roleCredentials":{"accessKeyId":1}})", eo + "expected ValueString or ValueNull"},
      {R"({"roleCredentials":{}}[])", eo + "found more JSON tokens after completing parsing"},
  };
  ozm_tolvek_runtime_api::Headers h;
  h.insert("x-ztrn-requestid", "rid");
  for (const auto& [body, want] : cases)
    EXPECT_EQ(render(parse_get_role_credentials_output(200, h, body)), want) << body;
}

TEST(GetRoleCredentialsResponse, DebugFormsHideSecrets) {
  auto out = parse_get_role_credentials_output(
      200, {}, R"({"roleCredentials":{"accessKeyId":"AKSECRET","secretAccessKey":"SKSECRET"}})");
  ASSERT_TRUE(out);
  // The credentials are hidden as one unit, so the access key id does not show either.
  EXPECT_EQ(ozm_tolvek_types::to_debug(*out),
            "GetRoleCredentialsOutput { role_credentials: \"*** Sensitive Data Redacted ***\", "
            "_request_id: None }");
  EXPECT_EQ(ozm_tolvek_types::to_debug(GetRoleCredentialsInput{"r", "1", Secret("TOKSECRET")}),
            "GetRoleCredentialsInput { role_name: Some(\"r\"), account_id: Some(\"1\"), "
            "access_token: \"*** Sensitive Data Redacted ***\" }");
}

}  // namespace
}  // namespace ozm_sdk_sso
