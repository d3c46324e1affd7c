/*
 * Exercises how JSON error responses become error metadata, and how whole numbers are read from
 * JSON tokens. The error code may come from a header or from the body; it is trimmed to its bare
 * name before it lands in the metadata. Results are rendered to text, so that values, nulls and
 * failures can share one table.
 */
#include "ozm_sdk_common/json_errors.h"

#include <gtest/gtest.h>

#include "ozm_sdk_common/json_read.h"

namespace ozm_sdk_common {
namespace {

using ozm_tolvek_runtime_api::Headers;

TEST(TrimErrorCode, Cases) {
  // The text is cut at the first colon before the part up to the first "#" is dropped. For "a:b#c"
  // that leaves "a"; the other order would leave "c". In "a#b#c" just the first "#" counts.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ns#ExpiredTokenException:http://x", "ExpiredTokenException"},
      {"a:b#c", "a"},
      {"a#b#c", "b#c"},
      {"", ""},
      {"Plain", "Plain"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(trim_error_code(in), want) << in;
}

struct MetaCase {
  std::string body;
  std::optional<std::string> header;
  std::string want;  // rendered metadata or the error text
};

TEST(JsonErrorMetadata, Cases) {
  // A header code wins over the body, and "code" wins over "__type" in either order. An escaped
  // key is not recognised, though escapes in a value are decoded.
  const std::vector<MetaCase> cases = {
      {"", "InvalidGrantException", "Error { code: \"InvalidGrantException\" }"},
      {R"({"__type":"ns#ExpiredTokenException","message":"m"})",
       {},
       "Error { code: \"ExpiredTokenException\", message: \"m\" }"},
      {R"({"code":"Body"})", "Head:extra", "Error { code: \"Head\" }"},
      {R"({"__type":"T","code":"C"})", {}, "Error { code: \"C\" }"},
      {R"({"code":"C","__type":"T"})", {}, "Error { code: \"C\" }"},
      {R"({"code":400,"errorMessage":"e"})", {}, "Error { message: \"e\" }"},
      {R"({"code":null,"Message":"a","message":"b"})", {}, "Error { message: \"b\" }"},
      {R"({"\u0063ode":"C"})", {}, "Error"},
      {R"({"code":"C\u0041","x":{"y":[1,{"z":[]}]}})", {}, "Error { code: \"CA\" }"},
      {R"("just text")", "Other", "Error { code: \"Other\" }"},
      {R"([1,2,)", {}, "Error"},
      {"", "", "Error { code: \"\" }"},
      {"<html><body>bad gateway</body></html>", "InvalidGrantException",
       "error: Error at offset 0: unexpected token '<'. Expected one of '{', '[', '\"', 'null', "
       "'true', 'false', <number>"},
      {R"({"code":"C"}{})",
       {},
       "error: failed to parse JSON: found more JSON tokens after completing parsing"},
      {R"({"code":"C")", {}, "error: failed to parse JSON: expected object key or end object"},
  };
  for (const auto& c : cases) {
    Headers h;
    // An absent header and an empty one differ: the empty one still yields a code, the empty
    // string.
    if (c.header) h.insert("x-ztrn-errortype", *c.header);
    auto b = json_error_metadata(c.body, h);
    std::string got = b ? b->build().to_string() : "error: " + b.error().to_string();
    EXPECT_EQ(got, c.want) << c.body;
  }
}

TEST(Unhandled, DisplayWithAndWithoutCode) {
  std::string a, b;
  Unhandled::from_error(BoxError::text("x")).display(a);
  EXPECT_EQ(a, "unhandled error");
  auto u = Unhandled::from_metadata(ozm_tolvek_types::ErrorMetadataBuilder{}.code("Nope").build());
  u.display(b);
  EXPECT_EQ(b, "unhandled error (Nope)");
  EXPECT_EQ(u.source.to_string(), "Error { code: \"Nope\" }");
}

TEST(WholeNumbers, Widths) {
  struct C {
    std::string json;
    std::string want32, want64;
  };
  const std::vector<C> cases = {
      {"3600", "3600", "3600"},
      {"3600.0", "3600", "3600"},
      {"null", "none", "none"},
      {"-1", "-1", "-1"},
      {"1.5", "invalid", "invalid"},
      {"2147483647", "2147483647", "2147483647"},
      {"2147483648", "invalid", "2147483648"},
      {"-2147483649", "invalid", "-2147483649"},
      {"9223372036854775807", "invalid", "9223372036854775807"},
      {"9223372036854775808", "invalid", "invalid"},
      {"\"NaN\"", "invalid", "invalid"},
      {"\"x\"", "invalid", "invalid"},
  };
  // Three outcomes: a failed read, a null, and a number, told apart by the outer and the inner
  // optional layer.
  auto text = [](const auto& r) -> std::string {
    if (!r) return "invalid";
    return *r ? std::to_string(**r) : "none";
  };
  for (const auto& c : cases) {
    // Taking a token consumes it, so each width reads from its own stream.
    ozm_tolvek_json::PeekableJsonTokens a(c.json), b(c.json);
    EXPECT_EQ(text(expect_i32_or_null(a.next())), c.want32) << c.json;
    EXPECT_EQ(text(expect_i64_or_null(b.next())), c.want64) << c.json;
  }
}

}  // namespace
}  // namespace ozm_sdk_common
