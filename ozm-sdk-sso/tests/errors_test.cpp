/*
 * Checks how a failed GetRoleCredentials response becomes a typed error, and how such errors
 * print. The mapping test feeds a header and a body to the parser and compares the display text.
 * The debug test builds errors directly, without a response.
 */
#include "ozm_sdk_sso/errors.h"

#include <gtest/gtest.h>

#include "ozm_tolvek_types/debug.h"

namespace ozm_sdk_sso {
namespace {

TEST(GetRoleCredentialsErrors, Mapping) {
  struct C {
    std::string body;
    std::optional<std::string> header;
    std::string display;
  };
  // The error code may come from the header, from "__type" or from "code", and a prefix up to "#"
  // is dropped: "com.example#TooManyRequestsException" gives "TooManyRequestsException". A message
  // that is not a string makes the whole error unhandled.
  const std::vector<C> cases = {
      {R"({"message":"Session token not found or invalid"})", "UnauthorizedException",
       "UnauthorizedException: Session token not found or invalid"},
      {R"({"__type":"com.example#TooManyRequestsException","Message":"slow"})",
       {},
       "TooManyRequestsException: slow"},
      {R"({"code":"ResourceNotFoundException"})", {}, "ResourceNotFoundException"},
      {R"({"code":"InvalidRequestException","message":7})", {}, "unhandled error"},
      {"", "ExpiredTokenException", "unhandled error (ExpiredTokenException)"},
  };
  for (const auto& c : cases) {
    ozm_tolvek_runtime_api::Headers h;
    if (c.header) h.insert("x-ztrn-errortype", *c.header);
    // The status is 401 in every case, so the differing results come from header and body alone.
    EXPECT_EQ(parse_get_role_credentials_error(401, h, c.body).to_string(), c.display) << c.body;
  }
}

TEST(GetRoleCredentialsErrors, DebugForm) {
  GetRoleCredentialsError e{UnauthorizedException{}};
  EXPECT_EQ(ozm_tolvek_types::to_debug(e),
            "UnauthorizedException(UnauthorizedException { message: None, meta: ErrorMetadata { "
            "code: None, message: None, extras: None } })");
  auto u = GetRoleCredentialsError::unhandled_from_error(ozm_tolvek_types::BoxError::text("x"));
  EXPECT_EQ(ozm_tolvek_types::to_debug(u),
            "Unhandled(Unhandled { source: \"x\", meta: ErrorMetadata { code: None, message: None, "
            "extras: None } })");
}

}  // namespace
}  // namespace ozm_sdk_sso
