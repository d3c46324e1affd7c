// The error documents of both operations: code to variant, messages, the
// request id, and the catch-all.
#include <gtest/gtest.h>

#include "ozm_sdk_sts/errors.h"
#include "ozm_tolvek_types/debug.h"

namespace {

using namespace ozm_sdk_sts;
using ozm_tolvek_runtime_api::Headers;

// Wraps the children in an Error element under the given root, beside a body-level RequestId of
// "r". Another root, such as "Other", keeps the document well formed and changes just the root
// name, which separates the reader that checks the root from the one that does not.
std::string doc(std::string_view error_children, std::string_view root = "ErrorResponse") {
  return "<" + std::string(root) + " xmlns=\"https://sts.example/doc/2011-06-15/\"><Error>" +
         std::string(error_children) + "</Error><RequestId>r</RequestId></" + std::string(root) +
         ">";
}

// The id sits in a header and differs from the "r" that doc() puts in the body, so "req-7" in the
// metadata shows that the header was its source.
Headers request_id() {
  Headers h;
  h.insert("x-ztrn-requestid", "req-7");
  return h;
}

// Runs one body per row through both parsers. The two IDP codes and InvalidIdentityToken select
// variants of the web identity operation and fall to the catch-all in the other. The code is
// compared whole: the "Exception" form of MalformedPolicyDocument and a leading space both miss.
// An empty code still counts as a code, hence the empty parentheses.
TEST(StsErrors, CodesSelectTheirVariants) {
  struct Case {
    std::string code;
    std::string assume_role, web_identity;  // the displays
  } cases[] = {
      {"ExpiredTokenException", "ExpiredTokenException: m", "ExpiredTokenException: m"},
      {"IDPCommunicationError", "unhandled error (IDPCommunicationError)",
       "IdpCommunicationErrorException [IDPCommunicationErrorException]: m"},
      {"IDPRejectedClaim", "unhandled error (IDPRejectedClaim)",
       "IdpRejectedClaimException [IDPRejectedClaimException]: m"},
      {"InvalidIdentityToken", "unhandled error (InvalidIdentityToken)",
       "InvalidIdentityTokenException: m"},
      {"MalformedPolicyDocument", "MalformedPolicyDocumentException: m",
       "MalformedPolicyDocumentException: m"},
      {"PackedPolicyTooLarge", "PackedPolicyTooLargeException: m",
       "PackedPolicyTooLargeException: m"},
      {"RegionDisabledException", "RegionDisabledException: m", "RegionDisabledException: m"},
      {"MalformedPolicyDocumentException", "unhandled error (MalformedPolicyDocumentException)",
       "unhandled error (MalformedPolicyDocumentException)"},
      {"AccessDenied", "unhandled error (AccessDenied)", "unhandled error (AccessDenied)"},
      {" ExpiredTokenException", "unhandled error ( ExpiredTokenException)",
       "unhandled error ( ExpiredTokenException)"},
      {"", "unhandled error ()", "unhandled error ()"},
  };
  for (const auto& c : cases) {
    std::string body = doc("<Code>" + c.code + "</Code><Message>m</Message>");
    auto a = parse_assume_role_error(400, request_id(), body);
    auto w = parse_assume_role_with_web_identity_error(400, request_id(), body);
    EXPECT_EQ(a.to_string(), c.assume_role) << c.code;
    EXPECT_EQ(w.to_string(), c.web_identity) << c.code;
    // Metadata keeps the code as it was sent, not the variant's name: "PackedPolicyTooLarge" stays
    // that way although the display says "PackedPolicyTooLargeException".
    for (const ErrorMetadata* m : {&a.meta(), &w.meta()}) {
      EXPECT_EQ(m->code, c.code);
      EXPECT_EQ(m->message, "m");
      ASSERT_TRUE(m->extras);
      EXPECT_EQ(m->extras->at("ozm_request_id"), "req-7");
    }
  }
}

// With just a capitalised Message in the body, that text also serves as the exception's message; a
// lower-case one takes its place in the second half.
TEST(StsErrors, ExceptionMessageAndMetadata) {
  auto e = parse_assume_role_error(
      400, {},
      doc("<Type>Sender</Type><Code>ExpiredTokenException</Code><Message>Token expired</Message>"));
  const auto* x = e.as<ExpiredTokenException>();
  ASSERT_TRUE(x);
  EXPECT_EQ(x->message, "Token expired");
  EXPECT_EQ(x->meta.code, "ExpiredTokenException");
  EXPECT_EQ(e.to_string(), "ExpiredTokenException: Token expired");
  // Compares addresses: source() points at the exception that as() found in e, not at a copy.
  EXPECT_EQ(e.source(), x);
  EXPECT_EQ(ozm_tolvek_types::to_debug(e),
            "ExpiredTokenException(ExpiredTokenException { message: Some(\"Token expired\"), meta: "
            "ErrorMetadata { code: Some(\"ExpiredTokenException\"), message: Some(\"Token "
            "expired\"), extras: None } })");

  // The lower-case "message" is the exception's own; "Message" stays in the metadata.
  auto own = parse_assume_role_error(
      400, {},
      doc("<Code>ExpiredTokenException</Code><Message>meta text</Message><message>own</message>"));
  ASSERT_TRUE(own.as<ExpiredTokenException>());
  EXPECT_EQ(own.as<ExpiredTokenException>()->message, "own");
  EXPECT_EQ(own.meta().message, "meta text");
}

// Two kinds of source meet here. A body that cannot be read leaves its XML error as the source; a
// missing or unlisted code leaves the generic error built from the metadata. The root name matters
// for a listed code, as the exception reader checks it: "Nope" under "Other" is still read,
// ExpiredTokenException under "Other" is refused.
TEST(StsErrors, WhatBecomesTheCatchAll) {
  struct Case {
    std::string body;
    std::string display, source;
    // Tells of e.meta() alone. The source text may print "req-7" while the error's own metadata
    // has no extras, as in the row without a code.
    bool request_id_kept;
  } cases[] = {
      {"", "unhandled error", "error parsing XML: no root element", false},
      {"<html>oops", "unhandled error", "Error { ozm_request_id: \"req-7\" }", false},
      {"\xFF", "unhandled error", "error parsing XML", false},
      {doc("<Message>no code</Message>"), "unhandled error",
       "Error { message: \"no code\", ozm_request_id: \"req-7\" }", false},
      {doc("<Code>Nope</Code>"), "unhandled error (Nope)",
       "Error { code: \"Nope\", ozm_request_id: \"req-7\" }", true},
      // A listed code whose body the exception reader refuses.
      {doc("<Code>ExpiredTokenException</Code>", "Other"), "unhandled error",
       "error parsing XML: expected ErrorResponse as root", false},
      {doc("<Code>Nope</Code>", "Other"), "unhandled error (Nope)",
       "Error { code: \"Nope\", ozm_request_id: \"req-7\" }", true},
      {doc("<Code>ExpiredTokenException</Code><message><b/></message>"), "unhandled error",
       "error parsing XML: looking for a data element, found: ", false},
      {doc("<Code><y/></Code>"), "unhandled error",
       "error parsing XML: looking for a data element, found: ", false},
      {"<ErrorResponse><Wrapper><Error><Code>ExpiredTokenException</Code></Error></Wrapper></"
       "ErrorResponse>",
       "unhandled error", "Error { ozm_request_id: \"req-7\" }", false},
  };
  for (const auto& c : cases) {
    auto e = parse_assume_role_error(503, request_id(), c.body);
    ASSERT_TRUE(e.as<Unhandled>()) << c.body;
    EXPECT_EQ(e.to_string(), c.display) << c.body;
    // Matched by its beginning, since some rows stop before the printed token or the parser's own
    // detail.
    EXPECT_TRUE(e.source()->to_string().starts_with(c.source))
        << c.body << " gave " << e.source()->to_string();
    EXPECT_EQ(e.meta().extras.has_value(), c.request_id_kept) << c.body;
  }
}

TEST(StsErrors, OnlyIdpCommunicationIsModeledAsRetryable) {
  auto idp =
      parse_assume_role_with_web_identity_error(400, {}, doc("<Code>IDPCommunicationError</Code>"));
  // Both calls share the status and the lack of headers, so the code, through the variant it
  // selects, decides the flag.
  EXPECT_TRUE(idp.modeled_as_retryable());
  auto other =
      parse_assume_role_with_web_identity_error(400, {}, doc("<Code>IDPRejectedClaim</Code>"));
  EXPECT_FALSE(other.modeled_as_retryable());
}

}  // namespace
