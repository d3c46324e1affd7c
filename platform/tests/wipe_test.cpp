#include "platform/wipe.h"

#include <string>

#include <gtest/gtest.h>

namespace {

bool all_zero(const char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

}  // namespace

TEST(Wipe, ZerosTheWholeBufferOfShortAndLongStrings) {
  // A short text sits inside the string object; a long one on the heap, with
  // bytes beyond the current size left over from a longer past.
  for (std::size_t size : {std::size_t{5}, std::size_t{100}}) {
    std::string s(size, 'q');
    s.resize(size / 2);
    const char* p = s.data();
    const std::size_t capacity = s.capacity();
    platform::wipe(s);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.data(), p);
    EXPECT_TRUE(all_zero(p, capacity)) << size;
  }
}

TEST(Wipe, RawBytesAndNothingAtAll) {
  char bytes[] = {'k', 'e', 'y', '!'};
  platform::wipe(bytes, 3);
  EXPECT_TRUE(all_zero(bytes, 3));
  EXPECT_EQ(bytes[3], '!');
  platform::wipe(nullptr, 0);
  std::string empty;
  platform::wipe(empty);
  EXPECT_TRUE(empty.empty());
}

TEST(Wipe, AppendingAndReservingKeepTheText) {
  // What the buffers left behind hold is the allocator scans' to see (the
  // profile and request wipe tests); here the text must read as appended,
  // from the short form through several growths.
  std::string text, want;
  for (int i = 0; i < 8; ++i) {
    const std::string piece(static_cast<std::size_t>(3 << i), static_cast<char>('a' + i));
    platform::append_wiping(text, piece);
    want += piece;
    ASSERT_EQ(text, want);
  }
  const char* kept = text.data();
  platform::reserve_wiping(text, text.size());
  EXPECT_EQ(text.data(), kept);  // room enough: nothing moves
  platform::reserve_wiping(text, text.capacity() + 1);
  EXPECT_EQ(text, want);
  EXPECT_GT(text.capacity(), want.size());
}
