// Counts every allocation of the process to show which paths make none.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "ozm_tolvek_types/config_bag.h"
#include "support/counting_new.h"

namespace alloc_test {
struct Region {
  static constexpr ozm_tolvek_types::StoreMode store_mode = ozm_tolvek_types::StoreMode::Replace;
  std::string name;
  void debug(ozm_tolvek_types::DebugWriter& w) const { w.quoted(name); }
};
}  // namespace alloc_test

using namespace ozm_tolvek_types;

using testsupport::allocations;

TEST(TolvekAlloc, BagLoadAllocatesNothing) {
  ConfigBag bag;
  Layer l("client");
  l.store_put(alloc_test::Region{"a long region name that is not inline"});
  bag.push_layer(std::move(l));
  for (int i = 0; i < 4; ++i) bag.push_layer(Layer("filler"));
  bag.interceptor_state().store_put(TimeoutConfig::all_disabled());

  long before = allocations();
  const auto* r = bag.load<alloc_test::Region>();
  const auto* t = bag.load<TimeoutConfig>();
  auto merged = bag.load_merged_timeouts();
  long after = allocations();
  ASSERT_NE(r, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(r->name, "a long region name that is not inline");
  EXPECT_EQ(merged, TimeoutConfig::all_disabled());
  EXPECT_EQ(after - before, 0);
}

#include "ozm_tolvek_types/body.h"

TEST(TolvekAlloc, InMemoryBodiesShareTheirBytes) {
  Waker w;
  SdkBody body = SdkBody::from_string(std::string(4096, 'x'));
  long before = allocations();
  auto clone = body.try_clone();
  auto rebuilt = clone->try_clone();
  long after = allocations();
  EXPECT_EQ(after - before, 0);
  auto a = body.poll_data(w).take();
  auto b = rebuilt->poll_data(w).take();
  ASSERT_TRUE(a && *a && b && *b);
  EXPECT_TRUE((*a)->shares_storage_with(**b));
  EXPECT_EQ((*a)->data(), (*b)->data());
}

TEST(TolvekAlloc, OneChunkAggregatesWithoutCopy) {
  Bytes chunk = Bytes::from_string(std::string(1000, 'y'));
  long before = allocations();
  AggregatedBytes agg;
  agg.push(chunk);
  Bytes out = std::move(agg).into_bytes();
  long after = allocations();
  EXPECT_EQ(after - before, 0);
  EXPECT_EQ(out.data(), chunk.data());
  EXPECT_EQ(out.size(), 1000u);
}

// A body in many chunks held to its end takes its length and a block or
// two, not a chunk's bookkeeping for every chunk nor the buffer each chunk
// came in.
TEST(TolvekAlloc, ManySmallChunksAggregateInAboutTheirLength) {
  struct Case {
    const char* name;
    std::size_t chunks;
    std::size_t block;  // of the text each one-byte chunk is a share of
  };
  for (const Case& c : {
           Case{"right-sized", 100000, 1},
           Case{"each in a block of its own", 2000, 64 * 1024},
       }) {
    SCOPED_TRACE(c.name);
    std::string expected(c.chunks, '\0');
    for (std::size_t i = 0; i < c.chunks; ++i) expected[i] = static_cast<char>('a' + i % 26);
    testsupport::HeldBytes held;
    AggregatedBytes agg;
    for (const char byte : expected)
      agg.push(Bytes::from_secret_string(std::string(c.block, byte)).slice(0, 1));
    const long reading = held.peak();
    EXPECT_EQ(agg.remaining(), c.chunks);
    EXPECT_EQ(std::move(agg).into_bytes().view(), expected);
    EXPECT_LT(reading, static_cast<long>(c.chunks + 2 * AggregatedBytes::kBlock));
  }
}

// Secret bytes are zero when their block is freed, whatever their size, and
// their block is not freed while a share is held. Bytes shared from their
// owner's text are its own: the last share going frees and wipes nothing.
TEST(TolvekAlloc, SecretBytesAreWipedWhenTheirLastShareGoes) {
  using testsupport::Freed;
  constexpr std::size_t kKiB = 1024;
  struct Case {
    const char* name;
    std::size_t size;
    bool share_kept;  // a slice outlives the bytes
  };
  for (const Case& c : {
           Case{"small", 100, false},
           Case{"large", 256 * kKiB, false},
           Case{"large, a slice kept", 256 * kKiB, true},
       }) {
    SCOPED_TRACE(c.name);
    std::string text(c.size, 'k');
    const char* block = text.data();
    Bytes b = Bytes::from_secret_string(std::move(text));
    ASSERT_EQ(b.data(), block);
    Bytes kept = c.share_kept ? b.slice(1, 10) : Bytes();
    testsupport::watch_free(block, c.size);
    b = Bytes();
    if (c.share_kept) {
      EXPECT_EQ(testsupport::watched_free(), Freed::Not);
      EXPECT_EQ(kept.view(), std::string(10, 'k'));
      kept = Bytes();
    }
    EXPECT_EQ(testsupport::watched_free(), Freed::Zeroed);
  }
  auto owned = std::make_shared<std::string>(64 * kKiB, 'p');
  const char* block = owned->data();
  Bytes shared = Bytes::from_shared(owned);
  EXPECT_EQ(shared.data(), block);
  EXPECT_EQ(shared.size(), 64 * kKiB);
  testsupport::watch_free(block, 64 * kKiB);
  Bytes slice = shared.slice(5, 5);
  shared = Bytes();
  slice = Bytes();
  EXPECT_EQ(owned.use_count(), 1) << "no share is left to read the text";
  EXPECT_EQ(testsupport::watched_free(), Freed::Not);
  owned.reset();
  EXPECT_EQ(testsupport::watched_free(), Freed::NotZeroed);
}

// Bytes gathered from many chunks grow one buffer by doubling: each buffer
// they outgrow held the bytes so far, and is zero when it goes back.
TEST(TolvekAlloc, AGatheredBufferIsWipedWhenItIsOutgrown) {
  using testsupport::Freed;
  auto secret = [](std::size_t size, char c) {
    return Bytes::from_secret_string(std::string(size, c));
  };
  AggregatedBytes agg;
  agg.push(secret(100, 'a'));  // held as it came
  agg.push(secret(1, 'b'));    // gathered, with the first, into a buffer made for them
  // Taken before anything else allocates: the buffer that push made.
  const void* buffer = testsupport::last_allocation();
  std::string expected = std::string(100, 'a') + 'b';
  char c = 'c';
  for (std::size_t more : {200, 400, 1000, 3000, 10000}) {
    testsupport::watch_free(buffer, expected.size());
    agg.push(secret(more, c));
    buffer = testsupport::last_allocation();
    SCOPED_TRACE(testing::Message() << expected.size() << " bytes, then " << more);
    EXPECT_EQ(testsupport::watched_free(), Freed::Zeroed);
    expected.append(more, c++);
  }
  EXPECT_EQ(std::move(agg).into_bytes().view(), expected);
}

namespace alloc_test {
struct Counted final : WakeTarget {
  int woken = 0;
  void wake() override { ++woken; }
};
}  // namespace alloc_test

TEST(TolvekAlloc, WakersOfATargetAllocateNothingAndHoldItWeakly) {
  auto target = std::make_shared<alloc_test::Counted>();
  long before = allocations();
  Waker w{std::weak_ptr<WakeTarget>(target)};
  Waker copy = w;
  w.wake();
  copy.wake();
  long after = allocations();
  EXPECT_EQ(after - before, 0);
  EXPECT_EQ(target->woken, 2);
  EXPECT_EQ(target.use_count(), 1);
  target.reset();
  copy.wake();  // the target is gone: nothing to wake
}

#include <optional>

#include "ozm_tolvek_types/type_erased.h"

namespace alloc_test {
struct Small {
  int n = 0;
  void debug(DebugWriter& w) const { w.value(n); }
};
struct Mid {
  std::array<long, 12> a{};
  void debug(DebugWriter& w) const { w.value(a[0]); }
};
// A value larger than most.
struct Wide {
  std::array<long, 40> a{};
  void debug(DebugWriter& w) const { w.value(a[0]); }
};
}  // namespace alloc_test

TEST(TolvekAlloc, LargeBoxesCloneWithTheirValues) {
  for (int i = 0; i < 3; ++i) {
    alloc_test::Wide w;
    w.a[39] = i;
    auto box = TypeErasedBox::make_with_clone(w);
    auto copy = box.try_clone();
    ASSERT_TRUE(copy);
    const auto* got = copy->downcast_ref<alloc_test::Wide>();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->a[39], i);
  }
}
