// Tables of a library's functions: a required function the library lacks
// refuses the library, an optional one stays null.
#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Table {
  decltype(&::strlen) strlen_fn = nullptr;
  decltype(&::strlen) absent = nullptr;
};

TEST(SharedLibrary, AnOptionalFunctionTheLibraryLacksStaysNullAndARequiredOneRefusesIt) {
  const struct {
    bool absent_required;
    const char* error;  // null: the library loads
  } cases[] = {
      {false, nullptr},
      {true, "cannot use libc.so.6: it has no morvane_no_such_function"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.absent_required ? "required" : "optional");
    auto lib =
        platform::load_library<Table>("libc.so.6", [&](platform::SymbolBinder& bind, Table& t) {
          bind(t.strlen_fn, "strlen");
          if (k.absent_required)
            bind(t.absent, "morvane_no_such_function");
          else
            bind.optional(t.absent, "morvane_no_such_function");
        });
    if (k.error) {
      ASSERT_FALSE(lib);
      EXPECT_EQ(lib.error(), k.error);
      continue;
    }
    ASSERT_TRUE(lib) << lib.error();
    ASSERT_NE(lib->strlen_fn, nullptr);
    EXPECT_EQ(lib->strlen_fn("four"), 4u);
    EXPECT_EQ(lib->absent, nullptr);
  }
}

}  // namespace
