/*
 * Checks that Secret cannot be copied, wipes the string it takes over, and leaves a moved-from
 * object empty.
 */
#include "ozm_credential_types/secret.h"

#include <type_traits>

#include <gtest/gtest.h>

using ozm_credential_types::Secret;

static_assert(!std::is_copy_constructible_v<Secret> && !std::is_copy_assignable_v<Secret>);
static_assert(std::is_nothrow_move_constructible_v<Secret>);

namespace {
bool all_zero(const char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}
}  // namespace

TEST(Secret, TakingAStringWipesItsWholeBuffer) {
  // The 200-character text forces a heap buffer, while the short one may sit inside the string
  // object.
  for (std::string text : {std::string("short"), std::string(200, 'x')}) {
    const char* buffer = text.data();
    // Read before the move, so the wipe is checked over the whole capacity, including bytes past
    // the text's length.
    const std::size_t capacity = text.capacity();
    Secret s(std::move(text));
    EXPECT_TRUE(text.empty());
    // The string object still owns the same buffer (or its in-object one).
    ASSERT_EQ(text.data(), buffer);
    EXPECT_TRUE(all_zero(buffer, capacity));
    EXPECT_FALSE(s.empty());
  }
}

TEST(Secret, MoveLeavesTheSourceEmpty) {
  Secret a(std::string_view("value"));
  Secret b(std::move(a));
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a.expose_secret(), "");
  EXPECT_EQ(b.expose_secret(), "value");
  Secret c(std::string_view("other"));
  c = std::move(b);
  EXPECT_EQ(c.expose_secret(), "value");
  EXPECT_TRUE(b.empty());
}
