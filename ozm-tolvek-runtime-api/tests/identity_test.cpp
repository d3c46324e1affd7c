/*
 * Checks that an identity needs data to be built, and that its data and properties are looked up
 * by type, giving null for a type it does not hold.
 */
#include "ozm_tolvek_runtime_api/identity.h"

#include <gtest/gtest.h>

using namespace ozm_tolvek_runtime_api;

namespace {
struct Token {
  std::string value;
};
std::string debug_string(const Token&) {
  return "Token(hidden)";
}
struct Other {};
}  // namespace

TEST(Identity, BuilderNeedsData) {
  auto r = IdentityBuilder{}.expiration(Instant{}).build();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().field, "data");
}

TEST(Identity, TypedAccessAndProperties) {
  // Properties are keyed by type, so the second AccountId replaces the first and the count stays
  // 1.
  auto id =
      *IdentityBuilder{}.data(Token{"t"}).property(AccountId{"1"}).property(AccountId{"2"}).build();
  ASSERT_NE(id.data<Token>(), nullptr);
  EXPECT_EQ(id.data<Token>()->value, "t");
  EXPECT_EQ(id.data<Other>(), nullptr);
  EXPECT_EQ(id.property_count(), 1u);
  EXPECT_EQ(id.property<AccountId>()->inner, "2");
  EXPECT_EQ(id.property<Token>(), nullptr);
  auto copy = id;
  // Equal pointers: copies share one data object.
  EXPECT_EQ(copy.data<Token>(), id.data<Token>());
  EXPECT_EQ(debug_string(id),
            "Identity { data: Token(hidden), expiration: None, property_0: "
            "TypeErasedBox[!Clone]:AccountId "
            "{ inner: \"2\" } }");
}
