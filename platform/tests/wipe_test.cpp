#include "platform/wipe.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

bool all_zero(const char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Every block the allocator below has handed out and not taken back, and a
// copy of each block it took back, made while the block was still its own:
// what a string leaves in the heap is read without touching freed memory.
struct Blocks {
  std::vector<std::pair<const unsigned char*, std::size_t>> live;
  std::vector<std::string> freed;
};
Blocks& blocks() {
  static Blocks b;
  return b;
}

[[gnu::noinline]] void record_freed(const void* p, std::size_t size) {
  auto& live = blocks().live;
  std::erase_if(live, [p](const auto& b) { return b.first == p; });
  std::string bytes(size, '\0');
  std::memcpy(bytes.data(), p, size);
  blocks().freed.push_back(std::move(bytes));
}

template <class T>
struct Recording {
  using value_type = T;
  Recording() = default;
  template <class U>
  Recording(const Recording<U>&) noexcept {}
  T* allocate(std::size_t n) {
    T* p = std::allocator<T>().allocate(n);
    blocks().live.emplace_back(reinterpret_cast<const unsigned char*>(p), n * sizeof(T));
    return p;
  }
  void deallocate(T* p, std::size_t n) {
    record_freed(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  friend bool operator==(const Recording&, const Recording&) { return true; }
};

using Watched = platform::BasicWipingString<Recording<char>>;
using Plain = Watched::String;

// Copies of a text are found by its last bytes: a short text's first ones
// may be written over inside the object as it moves to the heap.
int count(std::string_view bytes, std::string_view text) {
  const std::string_view tail = text.substr(text.size() - 7);
  int n = 0;
  for (auto at = bytes.find(tail); at != std::string_view::npos; at = bytes.find(tail, at + 1)) ++n;
  return n;
}

// Copies of `needle` in the blocks still handed out, the strings' own
// objects among them.
int live_copies(std::string_view needle) {
  int n = 0;
  for (const auto& [p, size] : blocks().live)
    n += count({reinterpret_cast<const char*>(p), size}, needle);
  return n;
}

int freed_copies(std::string_view needle) {
  int n = 0;
  for (const std::string& b : blocks().freed) n += count(b, needle);
  return n;
}

// A string object in a block of the allocator's, so that its in-object
// buffer is watched as its heap buffers are.
template <class S, class... Args>
S* make(Args&&... args) {
  S* s = Recording<S>().allocate(1);
  std::construct_at(s, std::forward<Args>(args)...);
  return s;
}
template <class S>
void end(S* s) {
  std::destroy_at(s);
  Recording<S>().deallocate(s, 1);
}

// Short texts fit in the object; long ones do not.
constexpr std::string_view kShortSecret = "pin-5e1a9c7b3d2";
constexpr std::string_view kLongSecret = "secret-key-19e7c3a05fd2b84-0d6f4b8a2e1c";
constexpr std::string_view kShortOther = "oth-83b6d0f2a4c";
constexpr std::string_view kLongOther = "other-text-64f1a0c3e9b7d25-71e4b08a6c3f";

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

TEST(WipingString, TheWatchSeesWhatAPlainStringLeaves) {
  // The same watch over a plain string finds the text it leaves, in the
  // object and on the heap, and in the buffer it outgrows.
  for (bool grown : {false, true}) {
    for (std::string_view secret : {kShortSecret, kLongSecret}) {
      blocks() = {};
      Plain* s = make<Plain>(secret);
      if (grown) s->reserve(s->capacity() + 1);
      end(s);
      EXPECT_EQ(freed_copies(secret), grown ? 2 : 1) << secret << (grown ? " grown" : "");
    }
  }
}

TEST(WipingString, LeavesNoCopyWhenEndedReplacedOrGrown) {
  const struct {
    const char* name;
    std::function<void(Watched&, std::string_view other)> change;
    bool other_given;  // `other` is made and passed in
    int secrets_kept;  // copies of the first text the string still holds
    int others_kept;   // and of the other text, the source's included
  } cases[] = {
      {"ended", [](Watched&, std::string_view) {}, false, 1, 0},
      {"copy-assigned over",
       [](Watched& s, std::string_view other) {
         Watched* from = make<Watched>(other);
         s = *from;
         EXPECT_EQ(s, other);
         end(from);
       },
       true, 0, 1},
      {"move-assigned over",
       [](Watched& s, std::string_view other) {
         Watched* from = make<Watched>(other);
         s = std::move(*from);
         EXPECT_EQ(s, other);
         EXPECT_TRUE(from->empty());
         // The source left nothing of the text behind.
         EXPECT_EQ(live_copies(other), 1);
         end(from);
       },
       true, 0, 1},
      {"assigned a text", [](Watched& s, std::string_view other) { s.assign(other); }, true, 0, 1},
      {"moved from",
       [](Watched& s, std::string_view) {
         Watched* to = make<Watched>(std::move(s));
         EXPECT_TRUE(s.empty());
         EXPECT_EQ(live_copies(to->view()), 1);  // the new owner's only
         end(to);
       },
       false, 0, 0},
      {"grown by appending past its capacity",
       [](Watched& s, std::string_view) { s.append(std::string(s.capacity() + 1, '+')); }, false, 1,
       0},
      {"grown by reserving past its capacity",
       [](Watched& s, std::string_view) { s.reserve(s.capacity() + 1); }, false, 1, 0},
      {"released",
       [](Watched& s, std::string_view) {
         s.release();
         EXPECT_TRUE(s.empty());
         EXPECT_EQ(blocks().live.size(), 1u);  // only the object's own
       },
       false, 0, 0},
  };
  for (const auto& k : cases) {
    for (std::string_view secret : {kShortSecret, kLongSecret}) {
      for (std::string_view other : {kShortOther, kLongOther}) {
        if (!k.other_given && other != kShortOther) continue;
        SCOPED_TRACE(std::string(k.name) + " holding " + std::string(secret) +
                     (k.other_given ? " with " + std::string(other) : ""));
        blocks() = {};
        Watched* s = make<Watched>(secret);
        k.change(*s, other);
        EXPECT_EQ(live_copies(secret), k.secrets_kept);
        if (k.other_given) {
          EXPECT_EQ(live_copies(other), k.others_kept);
        }
        end(s);
        EXPECT_TRUE(blocks().live.empty());
        EXPECT_EQ(freed_copies(secret), 0);
        EXPECT_EQ(freed_copies(other), 0);
      }
    }
  }
}

TEST(WipingString, TakingAPlainStringLeavesNothingInIt) {
  for (std::string_view secret : {kShortSecret, kLongSecret}) {
    blocks() = {};
    Plain* from = make<Plain>(secret);
    Watched* s = make<Watched>(std::move(*from));
    EXPECT_EQ(*s, secret);
    EXPECT_TRUE(from->empty());
    EXPECT_EQ(live_copies(secret), 1) << secret;
    end(from);
    end(s);
    EXPECT_EQ(freed_copies(secret), 0) << secret;
  }
}

TEST(WipingString, AppendingAndReservingKeepTheText) {
  // The text must read as appended, from the short form through several
  // growths, in a wiping string and in a plain one grown the same way.
  platform::WipingString text;
  std::string plain, want;
  for (int i = 0; i < 8; ++i) {
    const std::string piece(static_cast<std::size_t>(3 << i), static_cast<char>('a' + i));
    text.append(piece);
    platform::WipingString::append_to(plain, piece);
    want += piece;
    ASSERT_EQ(text, want);
    ASSERT_EQ(plain, want);
  }
  const char* kept = text.data();
  text.reserve(text.size());
  EXPECT_EQ(text.data(), kept);  // room enough: nothing moves
  text.reserve(text.capacity() + 1);
  EXPECT_EQ(text, want);
  EXPECT_GT(text.capacity(), want.size());
  text.push_back('!');
  EXPECT_EQ(text, want + "!");
}
