/*
 * Exercises the threading primitives under real contention: one-time initialisation, per-thread
 * slots with destructors, saturating reference counts and read/write locks. Threads report through
 * atomics, locals captured by reference, or a mutex-guarded log that the slot destructors append
 * to. Each case joins its threads before it checks the results, which for slots also waits for the
 * destructors that run at thread exit.
 */
#include <errno.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ozm_lc/thread.h"

namespace ozm_lc::thread_test {
namespace {

std::atomic<int> g_init_runs{0};
std::atomic<bool> g_init_done{false};
CryptoOnce g_once = CRYPTO_ONCE_INIT;

void slow_init(void) {
  g_init_runs++;
  // Holds the initialiser open so that other threads arrive while it is still running; the done
  // flag is set only afterwards.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  g_init_done = true;
}

TEST(ThreadTest, RunOnceUnderContention) {
  std::vector<std::thread> threads;
  std::atomic<int> saw_unfinished{0};
  for (int i = 0; i < 16; i++) {
    threads.emplace_back([&] {
      thread_run_once(&g_once, slow_init);
      // Read straight after the call returns: a thread that lost the race must have waited for the
      // initialiser, not merely skipped it.
      if (!g_init_done) saw_unfinished++;
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(g_init_runs, 1);
  EXPECT_EQ(saw_unfinished, 0);
  thread_run_once(&g_once, slow_init);
  EXPECT_EQ(g_init_runs, 1);
}

struct Released {
  std::atomic<int> calls{0};
  std::vector<std::pair<int, void *>> order;
  std::mutex m;
};
Released g_released;

// A destructor receives only the stored value, so each slot has its own function to log its
// number.
void record_slot2(void *v) {
  std::lock_guard<std::mutex> l(g_released.m);
  g_released.order.emplace_back(2, v);
}
void record_slot3(void *v) {
  std::lock_guard<std::mutex> l(g_released.m);
  g_released.order.emplace_back(3, v);
}

TEST(ThreadTest, SlotsArePerThreadAndReleasedInSlotOrder) {
  int a = 1, b = 2;
  std::thread t([&] {
    EXPECT_EQ(thread_local_get(THREAD_LOCAL_SLOT_3), nullptr);
    // Stored in reverse order; released in slot order.
    EXPECT_EQ(thread_local_set(THREAD_LOCAL_SLOT_3, &b, record_slot3), 1);
    EXPECT_EQ(thread_local_set(THREAD_LOCAL_SLOT_2, &a, record_slot2), 1);
    EXPECT_EQ(thread_local_get(THREAD_LOCAL_SLOT_2), &a);
    EXPECT_EQ(thread_local_get(THREAD_LOCAL_SLOT_3), &b);
  });
  t.join();
  {
    std::lock_guard<std::mutex> l(g_released.m);
    // Fatal on mismatch, because the lines below index both entries.
    ASSERT_EQ(g_released.order.size(), 2u);
    EXPECT_EQ(g_released.order[0], std::make_pair(2, static_cast<void *>(&a)));
    EXPECT_EQ(g_released.order[1], std::make_pair(3, static_cast<void *>(&b)));
    g_released.order.clear();
  }
  // A known destructor runs with null for a thread that left its slot empty.
  std::thread u([&] { EXPECT_EQ(thread_local_set(THREAD_LOCAL_SLOT_2, &a, record_slot2), 1); });
  u.join();
  std::lock_guard<std::mutex> l(g_released.m);
  // This thread set slot 2 only, yet two entries are due: the first thread's registration of the
  // slot 3 destructor outlives that thread, so this part depends on the one above.
  ASSERT_EQ(g_released.order.size(), 2u);
  EXPECT_EQ(g_released.order[0].second, &a);
  EXPECT_EQ(g_released.order[1], std::make_pair(3, static_cast<void *>(nullptr)));
  g_released.order.clear();
  EXPECT_EQ(thread_local_get(THREAD_LOCAL_SLOT_2), nullptr);  // main thread untouched
}

TEST(ThreadTest, SlotReadLeavesErrnoAlone) {
  errno = EILSEQ;
  thread_local_get(THREAD_LOCAL_SLOT_4);
  EXPECT_EQ(errno, EILSEQ);
}

TEST(ThreadTest, ReferenceCountsSaturate) {
  struct Case {
    uint32_t start;
    int dropped_last;
    uint32_t after;
  } cases[] = {{1, 1, 0}, {2, 0, 1}, {CRYPTO_REFCOUNT_MAX, 0, CRYPTO_REFCOUNT_MAX}};
  for (const auto &c : cases) {
    CryptoRefcount r = c.start;
    EXPECT_EQ(refcount_decrement_is_zero(&r), c.dropped_last) << c.start;
    EXPECT_EQ(r, c.after);
  }
  CryptoRefcount r = CRYPTO_REFCOUNT_MAX;
  // At the maximum the count sticks in both directions, so an object whose count saturated is
  // never reported as released.
  refcount_increment(&r);
  EXPECT_EQ(r, CRYPTO_REFCOUNT_MAX);
  r = CRYPTO_REFCOUNT_MAX - 1;
  refcount_increment(&r);
  EXPECT_EQ(r, CRYPTO_REFCOUNT_MAX);
  CryptoRefcount zero = 0;
  // The death check runs the call in a child process, so the abort does not end the test run.
  EXPECT_DEATH(refcount_decrement_is_zero(&zero), "");
}

TEST(ThreadTest, ReferenceCountsAreAtomic) {
  CryptoRefcount r = 1;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; i++) {
    threads.emplace_back([&] {
      for (int j = 0; j < 10000; j++) refcount_increment(&r);
    });
  }
  for (auto &t : threads) t.join();
  // 1 + 4 * 10000; a lost update would leave less.
  EXPECT_EQ(r, 40001u);
  std::atomic<int> zeros{0};
  threads.clear();
  for (int i = 0; i < 4; i++) {
    threads.emplace_back([&] {
      for (int j = 0; j < 10000; j++) zeros += refcount_decrement_is_zero(&r);
    });
  }
  for (auto &t : threads) t.join();
  // The 40000 decrements go from 40001 down to 1, so none may report zero; the next one does.
  EXPECT_EQ(zeros, 0);
  EXPECT_EQ(refcount_decrement_is_zero(&r), 1);
}

TEST(ThreadTest, WriteLockedQuery) {
  static CRYPTO_STATIC_MUTEX lock = CRYPTO_STATIC_MUTEX_INIT;
  EXPECT_EQ(CRYPTO_STATIC_MUTEX_is_write_locked(&lock), 0);
  static_mutex_lock_write(&lock);
  // Neither possible answer, so a query that never ran would show.
  int seen = -1;
  std::thread t([&] { seen = CRYPTO_STATIC_MUTEX_is_write_locked(&lock); });
  t.join();
  EXPECT_EQ(seen, 1);
  static_mutex_unlock_write(&lock);
  static_mutex_lock_read(&lock);
  EXPECT_EQ(CRYPTO_STATIC_MUTEX_is_write_locked(&lock), 0);  // shared holders allowed
  static_mutex_unlock_read(&lock);

  CryptoMutex m;
  thread_lock_init(&m);
  int counter = 0;
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; i++) {
    ts.emplace_back([&] {
      for (int j = 0; j < 1000; j++) {
        thread_lock_write(&m);
        // A plain int: only the write lock keeps the 4 * 1000 increments from being lost.
        counter++;
        thread_unlock_write(&m);
        thread_lock_read(&m);
        thread_unlock_read(&m);
      }
    });
  }
  for (auto &x : ts) x.join();
  thread_lock_cleanup(&m);
  EXPECT_EQ(counter, 4000);
}

}  // namespace
}  // namespace ozm_lc::thread_test
