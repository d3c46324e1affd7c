/*
 * Tests the parser for the JSON document that a credentials endpoint returns. Bodies go through
 * parse_json_credentials, which gives issued credentials, an error reply from the service, or a
 * parse error. Most cases are flattened to one line of text by outcome and compared in a table.
 * The remaining tests look at what such a line hides: whether texts borrow from the body, the
 * debug form and kind of errors, and an expiry beyond the clock's range.
 */
#include <gtest/gtest.h>

#include <string>

#include "ozm_config/json_credentials.h"
#include "ozm_tolvek_types/date_time.h"

using namespace ozm_config;

namespace {

// The outcome in one line: "issued <akid> <secret> <token> <account> <expiry>",
// "reply <code> <message>", or "error <Display>".
std::string outcome(std::string_view body) {
  auto doc = parse_json_credentials(body);
  if (!doc) return "error " + doc.error().to_string();
  // An error reply is a successful parse. Only a document that cannot be understood takes the
  // error branch above.
  if (auto* r = std::get_if<ErrorReply>(&*doc))
    return "reply " + std::string(r->code.view()) + " " + std::string(r->message.view());
  const auto& i = std::get<Issued>(*doc);
  // The expiry is turned back into text, which also shows that fractions such as .25 survive the
  // trip through the system clock.
  auto when =
      ozm_tolvek_types::format_rfc3339(ozm_tolvek_types::date_time_from_system_time(i.expiration));
  // The account is the one optional field of issued credentials, shown as "-" when absent.
  return "issued " + std::string(i.access_key_id.view()) + " " +
         std::string(i.secret_access_key.view()) + " " + std::string(i.session_token.view()) + " " +
         (i.account_id ? std::string(i.account_id->view()) : "-") + " " + *when;
}

constexpr std::string_view kFull =
    R"({"Code":"Success","AccessKeyId":"AKID","SecretAccessKey":"SECRET","Token":"TOK",)"
    R"("Expiration":"2030-01-02T03:04:05Z","AccountId":"123"})";

}  // namespace

TEST(CredentialsDocument, Cases) {
  // Keys match in any letter case, but the value of Code does not: "success" makes the document an
  // error reply, with "no message" filling in for the absent Message. A Code that is not a string
  // is ignored, a null Token counts as missing, keys inside nested values are skipped, and of a
  // repeated key the last value wins.
  struct Case {
    std::string body;
    std::string want;
  } cases[] = {
      {std::string(kFull), "issued AKID SECRET TOK 123 2030-01-02T03:04:05Z"},
      {R"({"AccessKeyId":"a","SecretAccessKey":"s","Token":"t","Expiration":"2030-01-02T03:04:05.25Z"})",
       "issued a s t - 2030-01-02T03:04:05.25Z"},
      {R"({"accesskeyid":"a","SECRETACCESSKEY":"s","tOKEN":"t","expiration":"2030-01-02T03:04:05Z"})",
       "issued a s t - 2030-01-02T03:04:05Z"},
      {"{}", "error Expected field `AccessKeyId` in response but it was missing"},
      {R"({"Code":"Success"})",
       "error Expected field `AccessKeyId` in response but it was missing"},
      {R"({"code":"success"})", "reply success no message"},
      {R"({"Code":"AssumeRoleUnauthorizedAccess","Message":"denied"})",
       "reply AssumeRoleUnauthorizedAccess denied"},
      // Spelled with an escape, the word is not "Success".
      {R"({"Code":"\u0053uccess","Message":"m"})", "reply Success m"},
      {R"({"AccessKeyId":"a","SecretAccessKey":"s","Token":null,"Expiration":"2030-01-02T03:04:05Z"})",
       "error Expected field `Token` in response but it was missing"},
      {R"({"Code":200,"AccessKeyId":"a","SecretAccessKey":"s","Token":"t","Expiration":"2030-01-02T03:04:05Z"})",
       "issued a s t - 2030-01-02T03:04:05Z"},
      {R"({"x":{"AccessKeyId":"no","y":[{"Token":"no"}]},"AccessKeyId":"a","SecretAccessKey":"s","Token":"t","Expiration":"2030-01-02T03:04:05Z","z":[1,[2]]})",
       "issued a s t - 2030-01-02T03:04:05Z"},
      {R"({"AccessKeyId":"first","AccessKeyId":"second","SecretAccessKey":"s","Token":"t","Expiration":"2030-01-02T03:04:05Z"})",
       "issued second s t - 2030-01-02T03:04:05Z"},
      {R"({"AccessKeyId":"a\nb","SecretAccessKey":"s","Token":"t","Expiration":"2030-01-02T03:04:05Z"})",
       "issued a\nb s t - 2030-01-02T03:04:05Z"},
      {R"({"AccessKeyId":"a","SecretAccessKey":"s","Token":"t","Expiration":"2030-01-02T03:04:05+01:00"})",
       "error Invalid field in response: `Expiration`. invalid date-time: Tolvek does not support "
       "timezone offsets in "
       "RFC-3339 date times"},
      {R"({"AccessKeyId":"a","SecretAccessKey":"s","Token":"t","Expiration":"2030-01-02T03:04:05z"})",
       "error Invalid field in response: `Expiration`. invalid date-time: Tolvek does not support "
       "timezone offsets in "
       "RFC-3339 date times"},
      {std::string(kFull) + " \n\t", "issued AKID SECRET TOK 123 2030-01-02T03:04:05Z"},
      {std::string(kFull) + "{}", "error found more JSON tokens after completing parsing"},
      {std::string(kFull) + "1", "error found more JSON tokens after completing parsing"},
      {"", "error invalid JSON in response: expected a JSON document starting with `{`"},
      {"[]", "error invalid JSON in response: expected a JSON document starting with `{`"},
      {R"("text")", "error invalid JSON in response: expected a JSON document starting with `{`"},
      {"{", "error expected object key, found: None"},
      {R"({"Token":"\q"})", "error invalid JSON in response: invalid JSON escape: \\q"},
      // Values of other keys are never unescaped.
      {R"({"Other":"\q"})", "error Expected field `AccessKeyId` in response but it was missing"},
      {R"({"a":)", "error invalid JSON in response: Error at offset 5: unexpected end of stream"},
  };
  // White space may follow the document, but any further token is an error even when the
  // credentials are complete. Offsets count from zero: the five characters of {"a": put the end of
  // the stream at offset 5.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.body), c.want) << c.body;
}

TEST(CredentialsDocument, TextsBorrowUnlessEscaped) {
  // Kept in a named string because the parsed texts may point into it, so it has to outlive doc.
  std::string body =
      R"({"AccessKeyId":"plain","SecretAccessKey":"s\/x","Token":"t","Expiration":"2030-01-02T03:04:05Z"})";
  auto doc = parse_json_credentials(body);
  ASSERT_TRUE(doc);
  const auto& i = std::get<Issued>(*doc);
  EXPECT_TRUE(i.access_key_id.is_borrowed());
  // Compares addresses, not contents: the view must start inside body itself.
  EXPECT_EQ(i.access_key_id.view().data(), body.data() + body.find("plain"));
  // Unescaping \/ changes the text, so it can no longer be a slice of the body and needs storage
  // of its own.
  EXPECT_FALSE(i.secret_access_key.is_borrowed());
  EXPECT_EQ(i.secret_access_key.view(), "s/x");
}

TEST(CredentialsDocument, ErrorForms) {
  auto missing = parse_json_credentials("{}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CredentialsDocumentError::Kind::MissingField);
  EXPECT_EQ(ozm_tolvek_types::to_debug(missing.error()), R"(MissingField("AccessKeyId"))");
  EXPECT_EQ(missing.error().source(), nullptr);

  // The document itself is complete here, so this is neither a missing field nor a JSON error but
  // the catch-all form.
  auto other = parse_json_credentials("{} 1");
  EXPECT_EQ(ozm_tolvek_types::to_debug(other.error()),
            R"(Other("found more JSON tokens after completing parsing"))");

  auto invalid = parse_json_credentials(
      R"({"AccessKeyId":"a","SecretAccessKey":"s","Token":"t","Expiration":"soon"})");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().kind(), CredentialsDocumentError::Kind::InvalidField);
  // Only the beginning is compared, which leaves the debug form of the inner date error open.
  EXPECT_TRUE(ozm_tolvek_types::to_debug(invalid.error())
                  .starts_with(R"(InvalidField { field: "Expiration", err: )"));
  // The inner error can be reached through wrapped but is not given as a source. Its message is
  // already part of the Display text, so printing the chain of sources does not repeat it.
  ASSERT_NE(invalid.error().wrapped(), nullptr);
  EXPECT_EQ(invalid.error().source(), nullptr);

  // A number where a key belongs is refused both as the first key and, in the next case, after a
  // comma.
  auto key = parse_json_credentials(R"({1:2})");
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().kind(), CredentialsDocumentError::Kind::JsonError);

  auto number = parse_json_credentials(R"({"a":1,2})");
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().kind(), CredentialsDocumentError::Kind::JsonError);
}

TEST(CredentialsDocument, ExpiryPastTheClock) {
  // The date is well formed, so parsing it succeeds. The failure comes when it is converted to the
  // system clock, and it has its own message instead of the one for an invalid field.
  auto doc = parse_json_credentials(
      R"({"AccessKeyId":"a","SecretAccessKey":"s","Token":"t","Expiration":"9999-12-31T23:59:59Z"})");
  // The system clock holds nanoseconds in 64 bits: year 2262 at most.
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().to_string(),
            "credential expiration time cannot be represented by a SystemTime");
}
