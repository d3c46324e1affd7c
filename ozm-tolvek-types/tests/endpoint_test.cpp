/*
 * Checks the texts of error metadata and endpoints as their builders leave them, down to quoting,
 * order and what is printed for unset parts. Objects are built in one chain of calls and compared
 * with a literal, and an endpoint without a URL must end the process.
 */
#include <gtest/gtest.h>

#include "ozm_tolvek_types/endpoint.h"
#include "ozm_tolvek_types/error_metadata.h"

using namespace ozm_tolvek_types;

TEST(TolvekErrorMetadata, Texts) {
  EXPECT_EQ(ErrorMetadataBuilder{}.build().to_string(), "Error");
  EXPECT_EQ(ErrorMetadataBuilder{}.code("Throttled").build().to_string(),
            "Error { code: \"Throttled\" }");
  // The second request_id replaces the first, and the code is printed before the message although
  // it is set after it.
  auto full = ErrorMetadataBuilder{}
                  .message("slow \"down\"")
                  .code("T")
                  .custom("request_id", "1")
                  .custom("request_id", "2")
                  .build();
  EXPECT_EQ(full.to_string(),
            "Error { code: \"T\", message: \"slow \\\"down\\\"\", request_id: \"2\" }");
  EXPECT_EQ(to_debug(full),
            "ErrorMetadata { code: Some(\"T\"), message: Some(\"slow \\\"down\\\"\"), extras: "
            "Some({\"request_id\": \"2\"}) }");
  EXPECT_EQ(error_kind_text(ErrorKind::ThrottlingError), "throttling error");
  EXPECT_EQ(to_debug(ErrorKind::ClientError), "ClientError");
}

TEST(TolvekEndpoint, BuildAndDebug) {
  // Unlike a custom field of error metadata, a repeated header keeps both values in call order.
  // The object's keys are given as name, n and printed as n, name.
  Endpoint e =
      EndpointBuilder{}
          .url("https://h")
          .header("x-a", "1")
          .header("x-a", "2")
          .property("authSchemes", DocumentValue::array({DocumentValue::object(
                                       {{"name", DocumentValue::string("sigv4")},
                                        {"n", DocumentValue::number(Number::pos_int(1))}})}))
          .build();
  EXPECT_EQ(to_debug(e),
            "Endpoint { url: \"https://h\", headers: {\"x-a\": [\"1\", \"2\"]}, properties: "
            "{\"authSchemes\": Array([Object({\"n\": Number(PosInt(1)), \"name\": "
            "String(\"sigv4\")})])} }");
  EXPECT_EQ(to_debug(EndpointResolverParams::empty()),
            "EndpointResolverParams { inner: TypeErasedBox[!Clone]:(), property: {} }");
}

TEST(TolvekEndpointDeathTest, EmptyUrlStops) {
  EXPECT_DEATH((void)EndpointBuilder{}.build(), "URL was unset");
}
