/*
 * Checks how auth scheme options are ordered by preference, how an option is built, how scheme ids
 * compare and how cache partitions are numbered. The helpers turn plain strings into options and
 * back, so a table can state an expected order as text.
 */
#include "ozm_tolvek_runtime_api/auth.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ozm_tolvek_runtime_api;

namespace {

std::vector<AuthSchemeOption> options(const std::vector<std::string>& ids) {
  std::vector<AuthSchemeOption> out;
  for (const auto& id : ids)
    out.push_back(auth_scheme_option_builder_build(AuthSchemeId::owned(id)));
  return out;
}

// Each id is followed by a comma, the last one too, hence the trailing comma in the expected
// strings.
std::string ids_of(const std::vector<AuthSchemeOption>& opts) {
  std::string out;
  for (const auto& o : opts) out += std::string(o.scheme_id.as_str()) + ",";
  return out;
}

}  // namespace

// Preferred schemes come first, in the order of the preference list; the others follow in their
// original order, and a preferred id with no option has no effect.
TEST(ReorderByPreference, Table) {
  struct Case {
    std::vector<std::string> options;
    std::vector<AuthSchemeId> preference;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"a", "b", "c"}, {"c", "a"}, "c,a,b,"},
      {{"a", "b", "c"}, {"x"}, "a,b,c,"},
      {{"a", "b", "c"}, {}, "a,b,c,"},
      {{"a", "b"}, {"b", "a", "b"}, "a,b,"},  // b ranks by its last position
      {{"a", "c", "b"}, {"b", "a"}, "b,a,c,"},
      // Options of one scheme keep their relative order.
      {{"a", "b", "a", "c"}, {"a"}, "a,a,b,c,"},
  };
  for (const auto& c : cases) {
    auto got = reorder_by_preference(options(c.options), c.preference);
    EXPECT_EQ(ids_of(got), c.expected);
  }
}

TEST(ReorderByPreference, KeepsOptionProperties) {
  ozm_tolvek_types::Layer l("props");
  auto opts = options({"a", "b"});
  // Only "a" gets properties, so after the swap they must be found at index 1, which shows that
  // they travel with their option.
  opts[0].properties = ozm_tolvek_types::freeze(std::move(l));
  auto got = reorder_by_preference(std::move(opts), std::vector<AuthSchemeId>{"b"});
  ASSERT_EQ(ids_of(got), "b,a,");
  EXPECT_FALSE(got[0].properties.has_value());
  EXPECT_TRUE(got[1].properties.has_value());
}

TEST(AuthSchemeOptionBuilder, NeedsAnId) {
  auto r = AuthSchemeOptionBuilder{}
               .properties(ozm_tolvek_types::freeze(ozm_tolvek_types::Layer("p")))
               .try_build();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().field(), "auth_scheme_id");
  EXPECT_EQ(r.error().to_string(), "missing required field: `auth_scheme_id`");
  auto ok = AuthSchemeOptionBuilder{}.scheme_id("sigv4").try_build();
  ASSERT_TRUE(ok);
  EXPECT_EQ(
      ozm_tolvek_types::to_debug(*ok),
      "AuthSchemeOption { scheme_id: AuthSchemeId { scheme_id: \"sigv4\" }, properties: None }");
}

TEST(AuthSchemeId, StaticAndOwnedCompareByText) {
  AuthSchemeId a("noAuth");
  // Joined at run time, so the equality cannot come from both ids using the same literal.
  auto b = AuthSchemeId::owned(std::string("no") + "Auth");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, AuthSchemeId("sigv4"));
}

TEST(IdentityCachePartition, CountsUpPerProcess) {
  auto a = IdentityCachePartition::make();
  auto b = IdentityCachePartition::make();
  // Compares with the previous value because other tests in the process may already have taken
  // numbers.
  EXPECT_EQ(b.value(), a.value() + 1);
  EXPECT_EQ(ozm_tolvek_types::to_debug(b),
            "IdentityCachePartition(" + std::to_string(b.value()) + ")");
}
