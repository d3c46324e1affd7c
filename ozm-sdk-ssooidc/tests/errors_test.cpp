/*
 * Checks how a failed CreateToken response becomes a `CreateTokenError`: which error code is
 * chosen from the header and the JSON body, which exception record it selects, and what text,
 * metadata and source result. The mapping table covers the choice of code, and the later tests
 * look inside the record and at its debug form.
 */
#include "ozm_sdk_ssooidc/errors.h"

#include <gtest/gtest.h>

#include "ozm_tolvek_types/debug.h"

namespace ozm_sdk_ssooidc {
namespace {

// In `header`, an empty optional means no error-type header is sent, while an empty string sends a
// blank one, which yields the code "" and the text `unhandled error ()`.
struct Case {
  std::string body;
  std::optional<std::string> header;
  std::string display;
  std::optional<std::string> code;
};

TEST(CreateTokenErrors, Mapping) {
  // The header's code beats the body's, as in the `InvalidClientException` row. Text up to "#" and
  // from ":" on is cut off, and names match case-sensitively. A body that cannot be read as
  // expected, such as HTML, `[1]` or a numeric `error`, drops even a known code, yet the bare
  // string `"text"` keeps the header's. A null `Message` does not hide a later `message`.
  const std::vector<Case> cases = {
      {"", "InvalidGrantException", "InvalidGrantException", "InvalidGrantException"},
      {R"({"__type":"ns#ExpiredTokenException","message":"m"})",
       {},
       "ExpiredTokenException: m",
       "ExpiredTokenException"},
      {"", "SlowDownException:http://x", "SlowDownException", "SlowDownException"},
      {R"({"code":"AccessDeniedException","Message":"no"})", "InvalidClientException",
       "InvalidClientException: no", "InvalidClientException"},
      {"<html>oops</html>", "InvalidGrantException", "unhandled error", {}},
      {R"("text")", "Nope", "unhandled error (Nope)", "Nope"},
      {R"([1])", "InvalidGrantException", "unhandled error", {}},
      {R"({"code":"X"} {})", {}, "unhandled error", {}},
      {R"({"code":400})", {}, "unhandled error", {}},
      {R"({"code":"invalidgrantexception"})",
       {},
       "unhandled error (invalidgrantexception)",
       "invalidgrantexception"},
      {R"({"code":"InvalidGrantException","error":5})", {}, "unhandled error", {}},
      {"", "", "unhandled error ()", ""},
      {R"({"code":"InvalidRequestException","Message":null,"message":"m"})",
       {},
       "InvalidRequestException: m",
       "InvalidRequestException"},
  };
  for (const auto& c : cases) {
    ozm_tolvek_runtime_api::Headers h;
    if (c.header) h.insert("x-ztrn-errortype", *c.header);
    auto e = parse_create_token_error(400, h, c.body);
    EXPECT_EQ(e.to_string(), c.display) << c.body;
    EXPECT_EQ(e.code(), c.code) << c.body;
  }
}

TEST(CreateTokenErrors, RecordFieldsRequestIdAndSources) {
  ozm_tolvek_runtime_api::Headers h;
  h.insert("x-ztrn-requestid", "rid");
  // The last key unescapes to `Message`, the capitalised spelling, and still fills `message`.
  auto e = parse_create_token_error(
      400, h,
      R"({"__type":"InvalidClientException","error":"invalid_client","error_description":"d","\u004dessage":"M"})");
  const auto* r = e.as<InvalidClientException>();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, "invalid_client");
  EXPECT_EQ(r->error_description, "d");
  EXPECT_EQ(r->message, "M");
  EXPECT_EQ(r->meta.extras->at("ozm_request_id"), "rid");
  // Compares addresses: the source is the record inside `e` and not a copy, so both pointers
  // depend on `e` staying alive.
  EXPECT_EQ(e.source(), r);
  // No code: the metadata, request id included, lives only in the source.
  auto none = parse_create_token_error(400, h, R"({"message":"m"})");
  EXPECT_FALSE(none.code());
  EXPECT_EQ(none.source()->to_string(), "Error { message: \"m\", ozm_request_id: \"rid\" }");
  // An unrecognised code still counts as a code, so here the request id can be read from the
  // error's own metadata.
  auto unknown = parse_create_token_error(400, h, R"({"code":"Other"})");
  EXPECT_EQ(unknown.meta().extras->at("ozm_request_id"), "rid");
}

TEST(CreateTokenErrors, DebugForm) {
  ozm_tolvek_runtime_api::Headers h;
  h.insert("x-ztrn-errortype", "AccessDeniedException");
  // The body is empty, so the code comes from the header alone and the record's own fields stay
  // `None`; without a request id header, `extras` is `None` too.
  EXPECT_EQ(ozm_tolvek_types::to_debug(parse_create_token_error(403, h, "")),
            "AccessDeniedException(AccessDeniedException { error: None, error_description: None, "
            "message: None, meta: ErrorMetadata { code: Some(\"AccessDeniedException\"), message: "
            "None, extras: None } })");
}

}  // namespace
}  // namespace ozm_sdk_ssooidc
