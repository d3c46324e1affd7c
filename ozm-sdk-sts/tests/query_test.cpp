// The form bodies of both operations, byte for byte.
#include <gtest/gtest.h>

#include "ozm_sdk_sts/assume_role_with_web_identity.h"
#include "ozm_tolvek_types/debug.h"

namespace {

using namespace ozm_sdk_sts;

// One input that touches several encoding rules: "role/a" gives role%2Fa, the space in "s 1" gives
// %20 and not "+", the descriptor without a ZRN adds nothing, and the empty key list still writes
// "TransitiveTagKeys=" at the end.
TEST(AssumeRoleBody, WorkedExample) {
  auto in = AssumeRoleInputBuilder{}
                .role_zrn("role/a")
                .role_session_name("s 1")
                .policy_zrns(std::vector<PolicyDescriptorType>{{"p1"}, {std::nullopt}})
                .duration_seconds(900)
                .tags(std::vector<Tag>{{"k", "v"}})
                .transitive_tag_keys(std::vector<std::string>{})
                .build();
  ASSERT_TRUE(in);
  EXPECT_EQ(assume_role_query_text(*in),
            "Action=AssumeRole&Version=2011-06-15&RoleZrn=role%2Fa&RoleSessionName=s%201&"
            "PolicyZrns.member.1.zrn=p1&DurationSeconds=900&Tags.member.1.Key=k&Tags.member.1."
            "Value=v&TransitiveTagKeys=");
  // The body must hold the same bytes as the text form, which lets the other tests compare the
  // text alone.
  auto body = assume_role_query_body(*in);
  ASSERT_TRUE(body);
  ASSERT_TRUE(body->bytes());
  EXPECT_EQ(*body->bytes(), assume_role_query_text(*in));
}

// Compares whole bodies, so a missing, extra or reordered member fails the row just as a wrong
// value does.
TEST(AssumeRoleBody, MembersInOrderEncodedAndNumbered) {
  struct Case {
    AssumeRoleInput in;
    std::string body;
  };
  // Builds an input from a fresh builder that f changes in place. The result of build() is
  // dereferenced unchecked, so a row must set nothing that makes build() fail.
  auto with = [](auto f) {
    AssumeRoleInputBuilder b;
    f(b);
    return *b.build();
  };
  std::vector<Case> cases;
  cases.push_back({AssumeRoleInput{}, "Action=AssumeRole&Version=2011-06-15"});
  // Set but empty differs from unset: this writes "Policy=", while the default input above writes
  // nothing for it.
  cases.push_back(
      {with([](auto& b) { b.policy(""); }), "Action=AssumeRole&Version=2011-06-15&Policy="});
  // The sign is written as it stands; neither build() nor the text form refuses a negative
  // duration.
  cases.push_back({with([](auto& b) { b.duration_seconds(-1); }),
                   "Action=AssumeRole&Version=2011-06-15&DurationSeconds=-1"});
  cases.push_back({with([](auto& b) { b.duration_seconds(3600); }),
                   "Action=AssumeRole&Version=2011-06-15&DurationSeconds=3600"});
  // Entries without a ZRN write nothing, not even the empty form.
  cases.push_back({with([](auto& b) {
                     b.policy_zrns(std::vector<PolicyDescriptorType>{{}, {}});
                   }),
                   "Action=AssumeRole&Version=2011-06-15"});
  cases.push_back({with([](auto& b) {
                     // The number is the entry's place in the list, counted from 1 with skipped
                     // entries included: "p2" stays member 2 although no member 1 is written.
                     b.policy_zrns(std::vector<PolicyDescriptorType>{{}, {"p2"}});
                   }),
                   "Action=AssumeRole&Version=2011-06-15&PolicyZrns.member.2.zrn=p2"});
  // An empty list writes its bare name, unlike the list of empty entries above.
  cases.push_back({with([](auto& b) { b.policy_zrns(std::vector<PolicyDescriptorType>{}); }),
                   "Action=AssumeRole&Version=2011-06-15&PolicyZrns="});
  cases.push_back({with([](auto& b) { b.tags(std::vector<Tag>{}); }),
                   "Action=AssumeRole&Version=2011-06-15&Tags="});
  cases.push_back({with([](auto& b) {
                     // Plain strings end at the member number, while structures add a field name
                     // after it.
                     b.transitive_tag_keys(std::vector<std::string>{"a", "b c"});
                   }),
                   "Action=AssumeRole&Version=2011-06-15&TransitiveTagKeys.member.1=a&"
                   "TransitiveTagKeys.member.2=b%20c"});
  cases.push_back({with([](auto& b) {
                     // Each entry leaves out just its unset field, and both keep their own number.
                     b.provided_contexts(
                         std::vector<ProvidedContext>{{"pz", std::nullopt}, {std::nullopt, "ca"}});
                   }),
                   "Action=AssumeRole&Version=2011-06-15&ProvidedContexts.member.1.ProviderZrn=pz&"
                   "ProvidedContexts.member.2.ContextAssertion=ca"});
  cases.push_back({with([](auto& b) { b.provided_contexts(std::vector<ProvidedContext>{}); }),
                   "Action=AssumeRole&Version=2011-06-15&ProvidedContexts="});
  // Every member, in declaration order.
  cases.push_back({with([](auto& b) {
                     // The setters run in the reverse of the expected order, which shows that the
                     // body follows a fixed member order and not that of the calls.
                     b.source_identity("si")
                         .token_code("123456")
                         .serial_number("sn")
                         .external_id("ex")
                         .policy("{}")
                         .role_session_name("n")
                         .role_zrn("r");
                   }),
                   "Action=AssumeRole&Version=2011-06-15&RoleZrn=r&RoleSessionName=n&Policy=%7B%7D&"
                   "ExternalId=ex&SerialNumber=sn&TokenCode=123456&SourceIdentity=si"});
  // Encoding works on bytes, so the two UTF-8 bytes C3 A9 become %C3%A9, while "~_.-" passes
  // unchanged. A plus must become %2B, since form decoders read a bare "+" as a space. The lambda
  // can capture by reference because with() runs it before returning.
  for (const auto& [value, encoded] :
       std::vector<std::pair<std::string, std::string>>{{"a b", "a%20b"},
                                                        {"a+b=c&d", "a%2Bb%3Dc%26d"},
                                                        {"x/y", "x%2Fy"},
                                                        {"~_.-", "~_.-"},
                                                        {"\xC3\xA9", "%C3%A9"},
                                                        {"", ""}})
    cases.push_back({with([&](auto& b) { b.external_id(value); }),
                     "Action=AssumeRole&Version=2011-06-15&ExternalId=" + encoded});
  for (const auto& c : cases) EXPECT_EQ(assume_role_query_text(c.in), c.body);
}

// The setters again run out of order, and the token and ProviderId land between the session name
// and the policies. The token's real value goes into the body, with its newline as %0A; hiding it
// is a matter for debug text.
TEST(WebIdentityBody, MembersInOrder) {
  EXPECT_EQ(assume_role_with_web_identity_query_text({}),
            "Action=AssumeRoleWithWebIdentity&Version=2011-06-15");
  auto in = AssumeRoleWithWebIdentityInputBuilder{}
                .duration_seconds(900)
                .policy("p")
                .policy_zrns(std::vector<PolicyDescriptorType>{{"z"}})
                .provider_id("idp")
                .web_identity_token(std::string("tok en\n"))
                .role_session_name("n")
                .role_zrn("r")
                .build();
  ASSERT_TRUE(in);
  EXPECT_EQ(assume_role_with_web_identity_query_text(*in),
            "Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleZrn=r&RoleSessionName=n&"
            "WebIdentityToken=tok%20en%0A&ProviderId=idp&PolicyZrns.member.1.zrn=z&Policy=p&"
            "DurationSeconds=900");
}

TEST(InputDebug, SecretsNeverShow) {
  auto ar = *AssumeRoleInputBuilder{}
                 .role_zrn("r")
                 .external_id("ext")
                 .serial_number("serial")
                 .token_code("654321")
                 .build();
  std::string d = ozm_tolvek_types::to_debug(ar);
  // The token code keeps its Some around the marker, so the text still tells whether a code was
  // set. The external id and serial number print in clear.
  EXPECT_EQ(d,
            "AssumeRoleInput { role_zrn: Some(\"r\"), role_session_name: None, policy_zrns: None, "
            "policy: None, duration_seconds: None, tags: None, transitive_tag_keys: None, "
            "external_id: Some(\"ext\"), serial_number: Some(\"serial\"), token_code: Some(\"*** "
            "Sensitive Data Redacted ***\"), source_identity: None, provided_contexts: None }");
  auto none = *AssumeRoleInputBuilder{}.build();
  EXPECT_NE(ozm_tolvek_types::to_debug(none).find("token_code: None"), std::string::npos);

  auto with_token =
      *AssumeRoleWithWebIdentityInputBuilder{}.web_identity_token(std::string("eyJsecret")).build();
  auto without = *AssumeRoleWithWebIdentityInputBuilder{}.build();
  // One text serves the inputs with and without a token: the marker is printed either way, so
  // debug output does not reveal whether a token was set.
  std::string expected =
      "AssumeRoleWithWebIdentityInput { role_zrn: None, role_session_name: None, "
      "web_identity_token: \"*** Sensitive Data Redacted ***\", provider_id: None, policy_zrns: "
      "None, policy: None, duration_seconds: None }";
  EXPECT_EQ(ozm_tolvek_types::to_debug(with_token), expected);
  EXPECT_EQ(ozm_tolvek_types::to_debug(without), expected);
}

}  // namespace
