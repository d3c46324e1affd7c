// A coroutine's state block is allocated once per thread: freed, it waits
// for the next one that thread makes.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "ozm_tolvek_runtime/client/orchestrator/small_frames.h"
#include "support/counting_new.h"

namespace {

using ozm_tolvek_runtime::client::orchestrator::SpareBlock;

struct State : SpareBlock<State> {
  char bytes[600] = {};
};

// Allocations while `f` runs on this thread.
template <typename F>
long allocations_of(F f) {
  const long before = testsupport::allocations();
  f();
  return testsupport::allocations() - before;
}

TEST(SpareBlock, EachThreadReusesTheBlockItFreedLast) {
  // Warm: whatever this thread freed before, one block is now its spare.
  std::make_unique<State>().reset();

  const void* first = nullptr;
  EXPECT_EQ(allocations_of([&] {
              auto s = std::make_unique<State>();
              first = s.get();
            }),
            0);
  EXPECT_EQ(allocations_of([&] { EXPECT_EQ(std::make_unique<State>().get(), first); }), 0);

  // Two alive at once: the second is new, and once both are freed one block
  // stays for the next and the other goes back.
  const long freed_two = testsupport::frees();
  EXPECT_EQ(allocations_of([] {
              auto a = std::make_unique<State>();
              auto b = std::make_unique<State>();
              EXPECT_NE(a.get(), b.get());
            }),
            1);
  EXPECT_EQ(testsupport::frees() - freed_two, 1);
  const long freed_before = testsupport::frees();
  const void* kept = nullptr;
  EXPECT_EQ(allocations_of([&] { kept = std::make_unique<State>().get(); }), 0);
  EXPECT_EQ(testsupport::frees() - freed_before, 0);

  // Another thread has no spare of this one's: its first allocates, and
  // this thread's spare is still here after.
  long other = -1;
  const void* others = nullptr;
  std::thread t([&] {
    other = allocations_of([&] {
      auto s = std::make_unique<State>();
      others = s.get();
    });
  });
  t.join();
  EXPECT_EQ(other, 1);
  EXPECT_NE(others, kept);
  EXPECT_EQ(allocations_of([&] { EXPECT_EQ(std::make_unique<State>().get(), kept); }), 0);
}

}  // namespace
