// The XML answers of both operations: what is read, what is skipped and
// the failure texts.
#include <gtest/gtest.h>

#include "ozm_sdk_sts/assume_role_with_web_identity.h"
#include "ozm_tolvek_types/debug.h"

namespace {

using namespace ozm_sdk_sts;
using ozm_tolvek_runtime_api::Headers;

// Puts result_body inside AssumeRoleResult and `after` behind it as a sibling within the response,
// where it must not affect the output.
std::string wrap(std::string_view result_body, std::string_view after = "") {
  return "<AssumeRoleResponse xmlns=\"https://sts.example/doc/2011-06-15/\"><AssumeRoleResult>" +
         std::string(result_body) + "</AssumeRoleResult>" + std::string(after) +
         "</AssumeRoleResponse>";
}

// The values are upper case while the debug field names are lower case, so a case-sensitive search
// for "SECRET" or "TOKEN" hits a leaked value and not a name.
constexpr std::string_view kCreds =
    "<Credentials><AccessKeyId>AKID</AccessKeyId><SecretAccessKey>SECRET</SecretAccessKey>"
    "<SessionToken>TOKEN</SessionToken><Expiration>2024-05-01T10:00:00Z</Expiration>"
    "</Credentials>";

// The source text of the Unhandled error, or "" for an output.
std::string failure(const std::expected<AssumeRoleOutput, AssumeRoleError>& r) {
  // This return has to come first, because r.error() has no defined result while r holds an
  // output.
  if (r) return "";
  // These checks add non-fatal failures to the calling test, so a row that asks for its source
  // text is also held to the Unhandled variant and the display without a code.
  EXPECT_TRUE(r.error().as<Unhandled>());
  EXPECT_EQ(r.error().to_string(), "unhandled error");
  return r.error().source()->to_string();
}

// Compares times as UTC text, so an offset in the input shows up as a shifted hour.
std::string expiry(const Credentials& c) {
  return ozm_tolvek_types::display_date_time(c.expiration);
}

// The document mixes in what the reader must tolerate: a sibling after the result, an unknown
// element with a child of its own, and SourceIdentity twice, where the later value wins.
// ResponseMetadata carries the id "r", yet _request_id comes from the headers.
TEST(AssumeRoleOutputReader, ReadsEveryField) {
  Headers h;
  // With both headers present x-ztrn-requestid is the one used, although it is inserted second;
  // the web identity test below covers x-ztr-request-id alone.
  h.insert("x-ztr-request-id", "req-2");
  h.insert("x-ztrn-requestid", "req-1");
  auto r = parse_assume_role_output(
      200, h,
      wrap(std::string(kCreds) +
               "<AssumedRoleUser><Zrn>zrn:ozm:sts::1:assumed-role/r/s</Zrn>"
               "<AssumedRoleId>AROA:s</AssumedRoleId></AssumedRoleUser>"
               "<PackedPolicySize>-5</PackedPolicySize><SourceIdentity>a&amp;b</SourceIdentity>"
               "<SourceIdentity>second</SourceIdentity><Unknown><Deep>x</Deep></Unknown>",
           "<ResponseMetadata><RequestId>r</RequestId></ResponseMetadata>"));
  ASSERT_TRUE(r) << failure(r);
  ASSERT_TRUE(r->credentials);
  EXPECT_EQ(r->credentials->access_key_id, "AKID");
  EXPECT_EQ(r->credentials->secret_access_key.expose_secret(), "SECRET");
  EXPECT_EQ(r->credentials->session_token.expose_secret(), "TOKEN");
  EXPECT_EQ(expiry(*r->credentials), "2024-05-01T10:00:00Z");
  ASSERT_TRUE(r->assumed_role_user);
  EXPECT_EQ(r->assumed_role_user->zrn, "zrn:ozm:sts::1:assumed-role/r/s");
  EXPECT_EQ(r->assumed_role_user->assumed_role_id, "AROA:s");
  // A negative size is read as it stands; no lower bound of zero is applied, despite the type name
  // in the failure text.
  EXPECT_EQ(r->packed_policy_size, -5);
  EXPECT_EQ(r->source_identity, "second");
  EXPECT_EQ(r->_request_id, "req-1");

  // The whole credentials field becomes one marker here, so not even the access key id shows.
  std::string d = ozm_tolvek_types::to_debug(*r);
  EXPECT_EQ(d,
            "AssumeRoleOutput { credentials: \"*** Sensitive Data Redacted ***\", "
            "assumed_role_user: Some(AssumedRoleUser { assumed_role_id: \"AROA:s\", zrn: "
            "\"zrn:ozm:sts::1:assumed-role/r/s\" }), packed_policy_size: Some(-5), "
            "source_identity: Some(\"second\"), _request_id: Some(\"req-1\") }");
  std::string cd = ozm_tolvek_types::to_debug(*r->credentials);
  EXPECT_EQ(cd.find("SECRET"), std::string::npos);
  EXPECT_EQ(cd.find("TOKEN"), std::string::npos);
}

// Answers that parse in spite of missing, odd or broken parts. SourceIdentity shows the difference
// between absent and empty: no element leaves it unset, while a self-closed one sets it to "".
TEST(AssumeRoleOutputReader, EdgeCases) {
  struct Case {
    std::string body;
    // An ASSERT inside a check returns from that lambda alone, so the loop goes on to the next
    // row.
    std::function<void(const AssumeRoleOutput&)> check;
  } cases[] = {
      {wrap(""),
       [](const AssumeRoleOutput& o) {
         // An empty result is a success with nothing set, so callers must test each field before
         // use.
         EXPECT_FALSE(o.credentials);
         EXPECT_FALSE(o.assumed_role_user);
         EXPECT_FALSE(o.packed_policy_size);
         EXPECT_FALSE(o.source_identity);
         EXPECT_FALSE(o._request_id);
       }},
      {wrap("<Credentials><AccessKeyId>only</AccessKeyId></Credentials>"),
       [](const AssumeRoleOutput& o) {
         // One child is enough to create the credentials. The absent secrets are empty and the
         // absent expiration is second zero of the Unix epoch, so a present object need not be a
         // complete one.
         ASSERT_TRUE(o.credentials);
         EXPECT_EQ(o.credentials->access_key_id, "only");
         EXPECT_TRUE(o.credentials->secret_access_key.empty());
         EXPECT_TRUE(o.credentials->session_token.empty());
         EXPECT_EQ(expiry(*o.credentials), "1970-01-01T00:00:00Z");
       }},
      {wrap("<Credentials><Expiration>2024-05-01T10:00:00+02:00</Expiration></Credentials>"),
       [](const AssumeRoleOutput& o) {
         // 10:00 at +02:00 is 08:00 in UTC.
         EXPECT_EQ(expiry(*o.credentials), "2024-05-01T08:00:00Z");
       }},
      {wrap("<PackedPolicySize>+7</PackedPolicySize>"),
       [](const AssumeRoleOutput& o) { EXPECT_EQ(o.packed_policy_size, 7); }},
      // A prefix is ignored; another case is another name.
      {wrap("<a:Credentials xmlns:a=\"x\"><a:AccessKeyId>P</a:AccessKeyId></a:Credentials>"
            "<credentials><AccessKeyId>lower</AccessKeyId></credentials>"),
       [](const AssumeRoleOutput& o) { EXPECT_EQ(o.credentials->access_key_id, "P"); }},
      {wrap("<SourceIdentity><![CDATA[c]]></SourceIdentity>"),
       [](const AssumeRoleOutput& o) { EXPECT_EQ(o.source_identity, ""); }},
      {wrap("<SourceIdentity/>"),
       [](const AssumeRoleOutput& o) { EXPECT_EQ(o.source_identity, ""); }},
      // The first run of text is the value; a comment ends it.
      {wrap("<SourceIdentity>a<!--c-->b</SourceIdentity>"),
       [](const AssumeRoleOutput& o) { EXPECT_EQ(o.source_identity, "a"); }},
      {"\xEF\xBB\xBF" + wrap("<SourceIdentity>bom</SourceIdentity>"),
       [](const AssumeRoleOutput& o) { EXPECT_EQ(o.source_identity, "bom"); }},
      // Cut off after the credentials: the open elements end there.
      {"<AssumeRoleResponse><AssumeRoleResult>" + std::string(kCreds),
       [](const AssumeRoleOutput& o) {
         // The text ends right after the credentials, with the result and the response still open;
         // what was read up to there is kept and no error is raised.
         ASSERT_TRUE(o.credentials);
         EXPECT_EQ(o.credentials->session_token.expose_secret(), "TOKEN");
       }},
      // Nothing after the result changes it, malformed text included.
      {"<AssumeRoleResponse><AssumeRoleResult><SourceIdentity>s</SourceIdentity>"
       "</AssumeRoleResult><x>&bogus;<</y></AssumeRoleResponse>",
       [](const AssumeRoleOutput& o) { EXPECT_EQ(o.source_identity, "s"); }},
  };
  for (const auto& c : cases) {
    auto r = parse_assume_role_output(200, {}, c.body);
    ASSERT_TRUE(r) << c.body << ": " << failure(r);
    c.check(*r);
  }
}

// The rows go from no root to a wrong root, a missing or wrong result element, and then bad
// values. Numbers allow no slack: 2147483648 is one above the 32-bit maximum of 2147483647, "5 "
// has a trailing space and an empty element has no digits. A timestamp with a space in place of
// the "T" is refused too.
TEST(AssumeRoleOutputReader, FailuresAreUnhandled) {
  struct Case {
    std::string body, source;
    // False asks for the exact text. The row with a nested element sets it because its message
    // goes on with the rest of the printed token.
    bool prefix = false;
  } cases[] = {
      {"", "error parsing XML: no root element"},
      {"just text", "error parsing XML: no root element"},
      {"\xFF<a/>", "error parsing XML"},
      {"<AssumeRoleResponse/>", "error parsing XML: expected AssumeRoleResult tag"},
      {"<AssumeRoleResponse><!-- c --></AssumeRoleResponse>",
       "error parsing XML: expected AssumeRoleResult tag"},
      {"<ErrorResponse><Error/></ErrorResponse>",
       "error parsing XML: invalid root, expected AssumeRoleResponse got StartEl { name: Name { "
       "prefix: \"\", local: \"ErrorResponse\" }, attributes: [], closed: false, depth: 0 }"},
      {"<AssumeRoleResponse><Other a=\"1\"/></AssumeRoleResponse>",
       "error parsing XML: invalid result, expected AssumeRoleResult got StartEl { name: Name { "
       "prefix: \"\", local: \"Other\" }, attributes: [Attr { name: Name { prefix: \"\", local: "
       "\"a\" }, value: \"1\" }], closed: true, depth: 1 }"},
      // An attribute with an unknown reference hides its element.
      {"<AssumeRoleResponse><AssumeRoleResult "
       "a=\"&nbsp;\"></AssumeRoleResult></AssumeRoleResponse>",
       "error parsing XML: expected AssumeRoleResult tag"},
      {wrap("<PackedPolicySize>2147483648</PackedPolicySize>"),
       "error parsing XML: expected (integer: `com.zentariozm.sts#nonNegativeIntegerType`)"},
      {wrap("<PackedPolicySize>5 </PackedPolicySize>"),
       "error parsing XML: expected (integer: `com.zentariozm.sts#nonNegativeIntegerType`)"},
      {wrap("<PackedPolicySize></PackedPolicySize>"),
       "error parsing XML: expected (integer: `com.zentariozm.sts#nonNegativeIntegerType`)"},
      {wrap("<Credentials><Expiration>2024-05-01 10:00:00Z</Expiration></Credentials>"),
       "error parsing XML: expected (timestamp: `com.zentariozm.sts#dateType`)"},
      {wrap("<SourceIdentity><b/></SourceIdentity>"),
       "error parsing XML: looking for a data element, found: XmlToken { kind: \"ElementStart\", ",
       true},
      {wrap("<SourceIdentity>&bogus;</SourceIdentity>"), "invalid XML escape: bogus"},
  };
  for (const auto& c : cases) {
    auto r = parse_assume_role_output(200, {}, c.body);
    ASSERT_FALSE(r) << c.body;
    // A success status with an unreadable body yields no error code, so handling by code has
    // nothing to match.
    EXPECT_TRUE(r.error().meta().code == std::nullopt);
    if (c.prefix)
      EXPECT_TRUE(failure(r).starts_with(c.source)) << failure(r);
    else
      EXPECT_EQ(failure(r), c.source) << c.body;
  }
}

// AssumedRoleId comes before Zrn here and after it in the first test, and both are read, so the
// order of these children does not matter.
TEST(WebIdentityOutputReader, ReadsItsOwnFieldsAndNames) {
  Headers h;
  h.insert("x-ztr-request-id", "req-9");
  auto r = parse_assume_role_with_web_identity_output(
      200, h,
      "<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult>" + std::string(kCreds) +
          "<SubjectFromWebIdentityToken>sub</SubjectFromWebIdentityToken><Provider>idp</Provider>"
          "<Audience>aud</Audience><PackedPolicySize>3</PackedPolicySize>"
          "<AssumedRoleUser><AssumedRoleId>id</AssumedRoleId><Zrn>z</Zrn></AssumedRoleUser>"
          "</AssumeRoleWithWebIdentityResult></AssumeRoleWithWebIdentityResponse>");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->credentials->access_key_id, "AKID");
  EXPECT_EQ(r->subject_from_web_identity_token, "sub");
  EXPECT_EQ(r->provider, "idp");
  EXPECT_EQ(r->audience, "aud");
  EXPECT_EQ(r->packed_policy_size, 3);
  EXPECT_EQ(r->assumed_role_user->zrn, "z");
  EXPECT_EQ(r->_request_id, "req-9");
  // Fields print in a fixed order of their own, not that of the document: the assumed role user
  // comes last in the XML and third here. SourceIdentity was not sent and prints as None.
  EXPECT_EQ(ozm_tolvek_types::to_debug(*r),
            "AssumeRoleWithWebIdentityOutput { credentials: \"*** Sensitive Data Redacted ***\", "
            "subject_from_web_identity_token: Some(\"sub\"), assumed_role_user: "
            "Some(AssumedRoleUser { assumed_role_id: \"id\", zrn: \"z\" }), packed_policy_size: "
            "Some(3), provider: Some(\"idp\"), audience: Some(\"aud\"), source_identity: None, "
            "_request_id: Some(\"req-9\") }");

  // Each operation accepts its own element names. The other operation's root is refused, and so is
  // its result element inside the right root.
  for (auto [body, source] : std::vector<std::pair<std::string, std::string>>{
           {"<AssumeRoleResponse/>",
            "error parsing XML: invalid root, expected AssumeRoleWithWebIdentityResponse got "},
           {"<AssumeRoleWithWebIdentityResponse/>",
            "error parsing XML: expected AssumeRoleWithWebIdentityResult tag"},
           {"<AssumeRoleWithWebIdentityResponse><AssumeRoleResult/></"
            "AssumeRoleWithWebIdentityResponse>",
            "error parsing XML: invalid result, expected AssumeRoleWithWebIdentityResult got "}}) {
    auto e = parse_assume_role_with_web_identity_output(200, {}, body);
    ASSERT_FALSE(e);
    EXPECT_TRUE(e.error().source()->to_string().starts_with(source)) << body;
  }
}

}  // namespace
