/*
 * Checks the query writers by comparing whole bodies, so the order of pairs, the separators and
 * the numbering are tested along with the values. Escaping is tested first by itself, including
 * whether the result borrows its input; the bodies then combine plain values, lists and nested
 * names, and the last test sends numbers through the writer. Each body case starts from a fresh
 * string, because the writers only append.
 */
#include <gtest/gtest.h>

#include <limits>

#include "ozm_tolvek_query/query.h"

using namespace ozm_tolvek_query;
using ozm_tolvek_types::Number;

TEST(TolvekQuery, PercentEncode) {
  // The last input passes its length explicitly, since building a view from the bare literal would
  // stop at the leading NUL byte.
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b+c&d=e", "a%20b%2Bc%26d%3De"},
      {"/:%", "%2F%3A%25"},
      {"\xc3\xa9", "%C3%A9"},
      {std::string_view("\0\xff", 2), "%00%FF"},
  };
  for (const auto& c : cases) {
    auto r = query_percent_encode(c.in);
    EXPECT_EQ(r.view(), c.want) << c.in;
    // Input and expected text are equal exactly when no byte needed escaping, which is the case in
    // which the result must be a borrowed view.
    EXPECT_EQ(r.is_borrowed(), c.in == c.want) << c.in;
  }
  const std::string_view plain = "AssumeRole";
  // Equal pointers show that the text was not copied; equal contents alone would not.
  EXPECT_EQ(query_percent_encode(plain).view().data(), plain.data());
}

TEST(TolvekQuery, Bodies) {
  {
    std::string body;
    query_body_writer_new(body, "Get Token", "2011/06");
    EXPECT_EQ(body, "Action=Get%20Token&Version=2011%2F06");
  }
  {
    std::string body;
    auto w = query_body_writer_new(body, "AssumeRole", "2011-06-15");
    query_value_write_string(w.prefix("RoleArn"), "a b+c&d=e");
    query_value_write_string(w.prefix("Empty"), "");
    query_value_write_string(w.prefix("Name"), "\xc3\xa9-._~");
    EXPECT_EQ(
        body,
        "Action=AssumeRole&Version=2011-06-15&RoleArn=a%20b%2Bc%26d%3De&Empty=&Name=%C3%A9-._~");
  }
  {
    std::string body;
    auto w = query_body_writer_new(body, "A", "1");
    auto tags = w.prefix("Tags").start_list(false, std::nullopt);
    for (auto [k, v] : {std::pair{"k1", "v1"}, std::pair{"k2", "v2"}}) {
      auto member = query_list_writer_entry(tags);
      // Each entry call takes a new number, so both members of one structure must share a single
      // entry. The copied prefix, such as "Tags.member.1", feeds a second writer for Key, and the
      // original is then used up by Value.
      const std::string prefix = member.prefix();
      query_value_write_string(query_value_writer_prefix(QueryValueWriter(body, prefix), "Key"), k);
      query_value_write_string(query_value_writer_prefix(std::move(member), "Value"), v);
    }
    query_list_writer_finish(std::move(tags));
    auto empty = w.prefix("Arns").start_list(false, std::nullopt);
    query_list_writer_finish(std::move(empty));
    auto flat = w.prefix("Flat").start_list(true, std::nullopt);
    query_value_write_string(query_list_writer_entry(flat), "x");
    query_list_writer_finish(std::move(flat));
    auto named = w.prefix("Named").start_list(false, "item");
    query_value_write_string(query_list_writer_entry(named), "y");
    query_value_write_string(query_list_writer_entry(named), "z");
    query_list_writer_finish(std::move(named));
    auto nested = query_value_writer_prefix(w.prefix("Policy"), "Arn");
    query_value_write_string(std::move(nested), "p");
    EXPECT_EQ(body,
              "Action=A&Version=1"
              "&Tags.member.1.Key=k1&Tags.member.1.Value=v1"
              "&Tags.member.2.Key=k2&Tags.member.2.Value=v2"
              "&Arns="
              "&Flat.1=x"
              "&Named.item.1=y&Named.item.2=z"
              "&Policy.Arn=p");
  }
}

TEST(TolvekQuery, Numbers) {
  // The limits cover both ends of the integer range: the largest unsigned value would not fit a
  // signed 64-bit integer. The 3600 case shows that the signed form also accepts a positive value.
  struct Case {
    Number n;
    std::string_view want;
  } cases[] = {
      {Number::pos_int(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Number::neg_int(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Number::neg_int(3600), "3600"},
      {Number::float_(0.5), "0.5"},
      {Number::float_(1e21), "1e21"},
      {Number::float_(2.0), "2.0"},
      {Number::float_(-std::numeric_limits<double>::infinity()), "-Infinity"},
      {Number::float_(std::numeric_limits<double>::quiet_NaN()), "NaN"},
  };
  for (const auto& c : cases) {
    std::string body;
    auto w = query_body_writer_new(body, "A", "1");
    query_value_writer_number(w.prefix("N"), c.n);
    EXPECT_EQ(body, "Action=A&Version=1&N=" + std::string(c.want));
  }
}
