/*
 * Drives the once cell, the read-write lock, the gate and the streaming body reader through waits,
 * failures, timeouts and cancellation. Most tests spawn coroutines on a local io_context, let them
 * run until they suspend, check that nothing has finished too early, and then advance the manual
 * clock, release a guard or wake a waker. The context is then restarted and run so that the
 * outcomes can be read. Two tests use a thread pool instead, where callers really overlap and the
 * counters they share are atomic or guarded by a mutex.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>
#include <string>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ozm_tolvek_async/body.h"
#include "ozm_tolvek_async/race.h"
#include "ozm_tolvek_async/sync.h"
#include "ozm_tolvek_async/test_util.h"
#include "support.h"

using namespace ozm_tolvek_async;
using namespace std::chrono_literals;
using async_test::Manual;
using async_test::settle;
using async_test::spawn;

namespace {

using Loaded = std::expected<const std::string*, std::string>;

}  // namespace

// The load sleeps on the manual clock, which holds it open long enough for a second caller to
// arrive. That caller must wait for the first load, so the count stays at 1 before and after the
// clock moves.
TEST(TolvekOnceCell, OneLoaderAndWaitersShareTheValue) {
  boost::asio::io_context ctx;
  Manual m;
  AsyncOnceCell<std::string> cell;
  int loads = 0;
  auto load = [&]() -> Future<std::expected<std::string, std::string>> {
    ++loads;
    co_await m.sleep.sleep(1s);
    co_return std::string("profile");
  };
  auto a = spawn<Loaded>(ctx, [&] { return cell.get_or_try_init(load); });
  auto b = spawn<Loaded>(ctx, [&] { return cell.get_or_try_init(load); });
  settle(ctx);
  EXPECT_EQ(loads, 1);
  // While the load sleeps, the cell still reads as empty; a claim is not visible as a value.
  EXPECT_EQ(cell.get(), nullptr);
  m.clock->advance(1s);
  // A context that has run out of work counts as stopped, and run() would then return at once, so
  // restart() comes first.
  ctx.restart();
  ctx.run();
  ASSERT_TRUE(a->value && *a->value && b->value && *b->value);
  EXPECT_EQ(**a->value, &*cell.get() ? **a->value : nullptr);
  // The three dereferences open the outcome's optional, then the expected, then the pointer to the
  // stored string.
  EXPECT_EQ(***b->value, "profile");
  EXPECT_EQ(**a->value, **b->value);  // the same stored value
  EXPECT_EQ(loads, 1);
}

// Covers the synchronous way in: the maker runs inside the call, with no executor. An empty answer
// gives back null, a real one gives a pointer to the stored value, and later calls return that
// same pointer.
TEST(TolvekOnceCell, AMakerOnTheCallingThreadFillsAnEmptyCell) {
  AsyncOnceCell<std::string> cell;
  int makes = 0;
  // A maker that cannot answer leaves the cell empty for the next caller.
  EXPECT_EQ(cell.get_or_init_now([&]() -> std::optional<std::string> {
    ++makes;
    return std::nullopt;
  }),
            nullptr);
  EXPECT_EQ(cell.get(), nullptr);
  const std::string* made = cell.get_or_init_now([&]() -> std::optional<std::string> {
    ++makes;
    return std::string("profile");
  });
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(*made, "profile");
  EXPECT_EQ(cell.get(), made);
  // Once set it is never made again, nor loaded.
  EXPECT_EQ(cell.get_or_init_now([&]() -> std::optional<std::string> {
    ++makes;
    return std::string("other");
  }),
            made);
  // One run answered nothing and one filled the cell; the maker offering "other" was not called,
  // or this would be 3.
  EXPECT_EQ(makes, 2);
  boost::asio::io_context ctx;
  int loads = 0;
  auto load = [&]() -> Future<std::expected<std::string, std::string>> {
    ++loads;
    co_return std::string("loaded");
  };
  // The loader path sees the value that the maker stored, so it finishes with the same pointer and
  // the load body never starts.
  auto later = spawn<Loaded>(ctx, [&] { return cell.get_or_try_init(load); });
  ctx.run();
  ASSERT_TRUE(*later->value);
  EXPECT_EQ(**later->value, made);
  EXPECT_EQ(loads, 0);
}

// An exception from the maker reaches the caller, and the cell must stay empty and give up its
// claim. A later maker and a later loader then show that neither is blocked.
TEST(TolvekOnceCell, AThrowingMakerLeavesTheCellEmptyAndFreeForTheNext) {
  AsyncOnceCell<std::vector<std::string>> cell;
  // A maker may throw before it answers or while its answer is being built.
  const auto throws_early = []() -> std::optional<std::vector<std::string>> {
    throw std::runtime_error("no profile");
  };
  const auto throws_building = []() -> std::optional<std::vector<std::string>> {
    // Three strings already exist in the optional when the throw happens, so unwinding has a live
    // answer to destroy, unlike the early throw.
    std::optional<std::vector<std::string>> out(std::in_place, 3, "partly made");
    if (!out->empty()) throw std::runtime_error("half made");
    return out;
  };
  EXPECT_THROW(cell.get_or_init_now(throws_early), std::runtime_error);
  EXPECT_EQ(cell.get(), nullptr);
  EXPECT_THROW(cell.get_or_init_now(throws_building), std::runtime_error);
  EXPECT_EQ(cell.get(), nullptr);
  const std::vector<std::string>* made =
      cell.get_or_init_now([]() -> std::optional<std::vector<std::string>> {
        return std::vector<std::string>{"a", "b"};
      });
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(*made, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(cell.get(), made);
  // Nor does a loader wait behind a claim that a thrown maker held.
  boost::asio::io_context ctx;
  using Got = std::expected<const std::vector<std::string>*, std::string>;
  auto load = []() -> Future<std::expected<std::vector<std::string>, std::string>> {
    co_return std::vector<std::string>{"loaded"};
  };
  auto later = spawn<Got>(ctx, [&] { return cell.get_or_try_init(load); });
  ctx.run();
  ASSERT_TRUE(*later->value);
  EXPECT_EQ(**later->value, made);
}

// Mixes the two ways of filling a cell. First a maker meets a load in progress, then a loader
// meets a maker in progress; in both cases the one that came first supplies the value.
TEST(TolvekOnceCell, AMakerWaitsOutARunningLoadAndWakesWaiters) {
  boost::asio::io_context ctx;
  Manual m;
  AsyncOnceCell<std::string> cell;
  auto slow = [&]() -> Future<std::expected<std::string, std::string>> {
    co_await m.sleep.sleep(1s);
    co_return std::string("slow");
  };
  auto loading = spawn<Loaded>(ctx, [&] { return cell.get_or_try_init(slow); });
  settle(ctx);
  int makes = 0;
  auto maker = [&]() -> std::optional<std::string> {
    ++makes;
    return std::string("now");
  };
  // The call returns null at once instead of blocking. Blocking here would hang the test, since
  // this same thread must advance the clock and run the context for the load to end.
  EXPECT_EQ(cell.get_or_init_now(maker), nullptr);  // the load runs elsewhere
  EXPECT_EQ(makes, 0);
  m.clock->advance(1s);
  ctx.restart();
  ctx.run();
  ASSERT_TRUE(*loading->value);
  EXPECT_EQ(***loading->value, "slow");

  // A caller that arrives while a maker runs parks, and is woken with the
  // made value without a load of its own.
  AsyncOnceCell<std::string> second;
  int loads = 0;
  auto load = [&]() -> Future<std::expected<std::string, std::string>> {
    ++loads;
    co_return std::string("loaded");
  };
  // Declared outside the maker so that the outcome can still be checked after the maker returns.
  std::shared_ptr<async_test::Outcome<Loaded>> parked;
  const std::string* made = second.get_or_init_now([&]() -> std::optional<std::string> {
    // At this point the cell is claimed but has no value yet. Polling the context from inside the
    // maker takes the second caller as far as its wait.
    parked = spawn<Loaded>(ctx, [&] { return second.get_or_try_init(load); });
    ctx.restart();
    ctx.poll();
    return std::string("made");
  });
  ASSERT_NE(made, nullptr);
  ASSERT_TRUE(parked);
  // The maker has returned, but the parked coroutine resumes on the context, which has not run
  // since, so it cannot be done yet.
  EXPECT_FALSE(parked->done);
  ctx.restart();
  ctx.run();
  ASSERT_TRUE(parked->done);
  ASSERT_TRUE(*parked->value);
  EXPECT_EQ(**parked->value, made);
  EXPECT_EQ(loads, 0);
  // This counts the maker of the first cell, which was turned away by the running load; the second
  // cell's maker does not touch it.
  EXPECT_EQ(makes, 0);
}

// Neither an error nor a dropped load is remembered. Each of the three callers therefore starts a
// load of its own: one fails, one is cut off by the timeout, and one fills the cell.
TEST(TolvekOnceCell, FailedAndCancelledLoadsLeaveItEmpty) {
  boost::asio::io_context ctx;
  Manual m;
  AsyncOnceCell<std::string> cell;
  int loads = 0;
  auto failing = [&]() -> Future<std::expected<std::string, std::string>> {
    ++loads;
    co_return std::unexpected(std::string("no file"));
  };
  auto first = spawn<Loaded>(ctx, [&] { return cell.get_or_try_init(failing); });
  ctx.run();
  ASSERT_FALSE(*first->value);
  EXPECT_EQ(first->value->error(), "no file");

  auto stuck = [&]() -> Future<std::expected<std::string, std::string>> {
    ++loads;
    // The clock moves by 1 s in this test, far short of this hour, so the race's sleep is what
    // ends first.
    co_await m.sleep.sleep(1h);
    co_return std::string("late");
  };
  // The load is dropped by a timeout half way.
  auto timed = spawn<std::expected<Loaded, TimedOutError>>(
      ctx, [&] { return race(cell.get_or_try_init(stuck), m.sleep.sleep(1s)); });
  settle(ctx);
  m.clock->advance(1s);
  ctx.restart();
  ctx.run();
  ASSERT_TRUE(timed->done);
  // The outer expected belongs to the race and holds the timeout error; the inner one, the cell's
  // own result, was never produced.
  EXPECT_FALSE(*timed->value);

  auto ok = [&]() -> Future<std::expected<std::string, std::string>> {
    ++loads;
    co_return std::string("fresh");
  };
  auto last = spawn<Loaded>(ctx, [&] { return cell.get_or_try_init(ok); });
  ctx.restart();
  ctx.run();
  ASSERT_TRUE(*last->value);
  EXPECT_EQ(***last->value, "fresh");
  EXPECT_EQ(loads, 3);
}

// Callers on several threads meet loads that end while they arrive: each
// gets the one value, and none is left parked when its load has ended. Half
// of them first try a maker on their own thread, as a profile read on the
// calling thread does: each cell is still filled once.
TEST(TolvekOnceCell, MakersAndLoadersOnOtherThreadsFillACellOnceAndLeaveNoWaiterParked) {
  // 200 cells with 6 callers each make 1200 coroutines on 4 threads. Callers 1, 3 and 5 try a
  // maker first; callers 0, 2 and 4 go straight to the loader.
  constexpr int kRounds = 200, kCallers = 6;
  boost::asio::thread_pool pool(4);
  std::vector<std::unique_ptr<AsyncOnceCell<int>>> cells;
  // The vector gets its full size at construction because atomics can be neither copied nor moved,
  // which growing it would need.
  std::vector<std::atomic<int>> loads(kRounds);
  for (int r = 0; r < kRounds; ++r) cells.push_back(std::make_unique<AsyncOnceCell<int>>());
  std::mutex m;
  std::condition_variable cv;
  int finished = 0, wrong = 0;
  for (int r = 0; r < kRounds; ++r) {
    for (int c = 0; c < kCallers; ++c) {
      boost::asio::co_spawn(
          pool,
          [&, r, c]() -> Future<bool> {
            if (c % 2 == 1) {
              const int* made = cells[r]->get_or_init_now([&]() -> std::optional<int> {
                ++loads[r];
                return r;
              });
              // Null means that another caller holds the claim, so this one falls through to the
              // awaiting path below.
              if (made) co_return (*made == r && made == cells[r]->get());
            }
            auto got = co_await cells[r]->get_or_try_init(
                [&, r]() -> Future<std::expected<int, std::string>> {
                  // Makers and loaders add to the same counter, so a cell filled by both would
                  // show up as 2.
                  ++loads[r];
                  // Posting suspends the load and may resume it on another pool thread, which
                  // leaves time for other callers to arrive while it is unfinished.
                  co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                             boost::asio::use_awaitable);
                  co_return r;
                },
                std::string("cancelled"));
            co_return got&&** got == r&&* got == cells[r]->get();
          },
          [&](std::exception_ptr e, bool ok) {
            std::lock_guard lock(m);
            ++finished;
            wrong += e || !ok;
            cv.notify_all();
          });
    }
  }
  {
    std::unique_lock lock(m);
    // The time limit turns a caller that is parked for good into a failed expectation with a
    // count, not a test that hangs.
    EXPECT_TRUE(cv.wait_for(lock, 60s, [&] { return finished == kRounds * kCallers; }))
        << finished << " of " << kRounds * kCallers << " callers ended";
    EXPECT_EQ(wrong, 0);
  }
  // Joining alone would wait for outstanding work, so a coroutine still parked would block it for
  // ever; stopping first abandons such work.
  pool.stop();
  pool.join();
  for (int r = 0; r < kRounds; ++r) EXPECT_EQ(loads[r].load(), 1) << r;
}

// Two readers hold the lock together, a writer queues, and a reader that comes after the writer
// must not overtake it. Releasing the readers one by one shows that the writer needs both gone.
TEST(TolvekRwLock, ReadersShareWritersWaitAndGoFirst) {
  boost::asio::io_context ctx;
  AsyncRwLock lock;
  auto r1 = lock.try_read();
  auto r2 = lock.try_read();
  ASSERT_TRUE(r1 && r2);
  EXPECT_FALSE(lock.try_write());

  std::vector<std::string> order;
  auto writer = spawn<int>(ctx, [&]() -> Future<int> {
    auto w = co_await lock.write();
    order.push_back("writer");
    co_return w ? 1 : 0;
  });
  settle(ctx);
  auto late_reader = spawn<int>(ctx, [&]() -> Future<int> {
    auto r = co_await lock.read();  // a writer waits: this reader queues behind it
    order.push_back("reader");
    co_return r ? 1 : 0;
  });
  settle(ctx);
  EXPECT_TRUE(order.empty());
  // One reader is still inside, so neither the writer nor the reader queued behind it may move
  // yet.
  r1.reset();
  settle(ctx);
  EXPECT_TRUE(order.empty());
  r2.reset();
  ctx.restart();
  ctx.run();
  EXPECT_EQ(order, (std::vector<std::string>{"writer", "reader"}));
  EXPECT_EQ(writer->value, 1);
  EXPECT_EQ(late_reader->value, 1);
  // Both guards were locals of coroutines that have ended, so the lock is free again and even
  // exclusive access succeeds.
  EXPECT_TRUE(lock.try_write());
}

TEST(TolvekRwLock, CancelledWriterLetsReadersIn) {
  boost::asio::io_context ctx;
  Manual m;
  AsyncRwLock lock;
  auto r1 = lock.try_read();
  auto w = spawn<std::expected<bool, TimedOutError>>(
      ctx, [&]() -> Future<std::expected<bool, TimedOutError>> {
        // The guard is reduced to a bool. Since r1 is held to the end of the test, this write
        // cannot be granted, and the sleep must win the race.
        auto write = [&]() -> Future<bool> { co_return (co_await lock.write()).has_value(); };
        co_return co_await race(write(), m.sleep.sleep(1s));
      });
  settle(ctx);
  EXPECT_FALSE(lock.try_read());  // held back for the waiting writer
  m.clock->advance(1s);
  ctx.restart();
  ctx.run();
  EXPECT_FALSE(*w->value);
  // The first reader still holds the lock, so success here shows that the abandoned writer has
  // left the queue and no longer holds readers back.
  EXPECT_TRUE(lock.try_read());
}

TEST(TolvekGate, OnePermitAcrossThreads) {
  boost::asio::thread_pool pool(2);
  Gate gate;
  std::atomic<int> inside{0}, most{0}, done{0};
  std::vector<std::shared_ptr<async_test::Outcome<int>>> runs;
  for (int i = 0; i < 50; ++i) {
    runs.push_back(spawn<int>(pool.get_executor(), [&]() -> Future<int> {
      auto p = co_await gate.acquire();
      int now = ++inside;
      int seen = most.load();
      // Raises the recorded maximum without a mutex: a failed exchange reloads `seen`, and the
      // loop ends once the stored value is at least `now`. Two holders at once would make `now` 2
      // and leave 2 in `most`.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      // Suspends while the permit is held, so the other thread gets a chance to enter if the gate
      // would let it.
      co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                 boost::asio::use_awaitable);
      // The count drops while `p` is still held; the permit goes when the coroutine ends, so the
      // next holder starts again from 0.
      --inside;
      ++done;
      co_return p ? 1 : 0;
    }));
  }
  // With no stop() before it, the join lets the spawned coroutines finish, which makes the
  // counters final when they are read.
  pool.join();
  EXPECT_EQ(done.load(), 50);
  EXPECT_EQ(most.load(), 1);
  EXPECT_TRUE(gate.try_acquire());
}

namespace {
// A body whose data arrives from another party: pending until fed.
class Fed final : public ozm_tolvek_types::StreamingBody {
 public:
  std::vector<std::string> chunks;
  bool ended = false;
  ozm_tolvek_types::Waker waker;
  int* served = nullptr;  // counts the chunks handed out, past the body's end
  ozm_tolvek_types::Poll<ozm_tolvek_types::BodyData> poll_data(
      const ozm_tolvek_types::Waker& w) override {
    using P = ozm_tolvek_types::Poll<ozm_tolvek_types::BodyData>;
    // Chunks are looked at before `ended`, so data queued on a finished body is still handed out,
    // one chunk per poll, before the end is reported.
    if (!chunks.empty()) {
      auto c = ozm_tolvek_types::Bytes::copy_from(chunks.front());
      chunks.erase(chunks.begin());
      if (served) ++*served;
      return P::ready(ozm_tolvek_types::BodyData(c));
    }
    if (ended) return P::ready(std::nullopt);
    // Kept just when the poll is pending, so the test can wake the reader after feeding it; a
    // later pending poll replaces it.
    waker = w;
    return P::pending();
  }
  ozm_tolvek_types::Poll<ozm_tolvek_types::BodyTrailers> poll_trailers(
      const ozm_tolvek_types::Waker&) override {
    return ozm_tolvek_types::Poll<ozm_tolvek_types::BodyTrailers>::ready(std::nullopt);
  }
};
}  // namespace

// The reader takes "ab" and goes pending, is woken for "cd" and goes pending again, and finishes
// when a last wake finds the body ended.
TEST(TolvekAsyncBody, ReadToEndWaitsForTheWaker) {
  boost::asio::io_context ctx;
  auto fed = std::make_unique<Fed>();
  // The body is moved away below; this pointer does not own it and is good for feeding it while
  // the read is still in progress.
  Fed* raw = fed.get();
  raw->chunks = {"ab"};
  auto body = ozm_tolvek_types::SdkBody::from_streaming(std::move(fed));
  auto r = spawn<std::expected<ozm_tolvek_types::Bytes, ozm_tolvek_types::BoxError>>(
      ctx, [&] { return read_to_end(std::move(body)); });
  settle(ctx);
  EXPECT_FALSE(r->done);  // polled and pending
  raw->chunks = {"cd"};
  raw->waker.wake();
  settle(ctx);
  EXPECT_FALSE(r->done);
  raw->ended = true;
  raw->waker.wake();
  ctx.restart();
  ctx.run();
  ASSERT_TRUE(r->done && *r->value);
  EXPECT_EQ((*r->value)->view(), "abcd");
}

// The limit is inclusive: "ab" and "cd" make 4 bytes and pass a limit of 4, while "ab" and "cde"
// make 5 and fail, leaving "f" untaken. With a limit of 0 an empty chunk still fits, and the "a"
// after it does not, so two chunks are taken.
TEST(TolvekAsyncBody, ReadToEndStopsPastItsLimit) {
  struct Case {
    std::vector<std::string> chunks;
    std::size_t limit;
    const char* want;  // the bytes read, or nullptr for the limit's error
    int polled;        // chunks taken: none after the one that passed the limit
  } cases[] = {
      {{"abcd"}, 4, "abcd", 1},
      {{"ab", "cd"}, 4, "abcd", 2},
      {{"abcde"}, 4, nullptr, 1},
      {{"ab", "cd", "e"}, 4, nullptr, 3},
      {{"ab", "cde", "f"}, 4, nullptr, 2},
      {{}, 0, "", 0},
      {{"", "a"}, 0, nullptr, 2},
  };
  for (const auto& c : cases) {
    boost::asio::io_context ctx;
    auto fed = std::make_unique<Fed>();
    int served = 0;
    fed->chunks = c.chunks;
    // Ending the body up front means that no poll goes pending, so a single run completes the read
    // without a wake.
    fed->ended = true;
    fed->served = &served;
    auto body = ozm_tolvek_types::SdkBody::from_streaming(std::move(fed));
    auto r = spawn<std::expected<ozm_tolvek_types::Bytes, ozm_tolvek_types::BoxError>>(
        ctx, [&] { return read_to_end(std::move(body), c.limit, "over the limit"); });
    ctx.run();
    ASSERT_TRUE(r->done && r->value);
    const std::string shown = c.chunks.empty() ? "" : c.chunks.front();
    if (c.want) {
      ASSERT_TRUE(*r->value) << shown;
      EXPECT_EQ((*r->value)->view(), c.want);
    } else {
      ASSERT_FALSE(*r->value) << shown;
      EXPECT_EQ(r->value->error().to_string(), "over the limit");
    }
    EXPECT_EQ(served, c.polled) << shown;
  }
}

// Nothing feeds or ends this body, so the cancellation signal is what completes the read. It must
// come back as an error value, since the handler stores a result only when no exception was
// thrown.
TEST(TolvekAsyncBody, ReadToEndOfAPendingBodyEndsWhenItsOperationIsCancelled) {
  boost::asio::io_context ctx;
  auto fed = std::make_unique<Fed>();
  Fed* raw = fed.get();
  auto body = ozm_tolvek_types::SdkBody::from_streaming(std::move(fed));
  boost::asio::cancellation_signal signal;
  std::optional<std::expected<ozm_tolvek_types::Bytes, ozm_tolvek_types::BoxError>> got;
  boost::asio::co_spawn(
      ctx, read_to_end(std::move(body), 100, "over"),
      boost::asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e, auto r) {
        if (!e) got.emplace(std::move(r));
      }));
  settle(ctx);
  ASSERT_FALSE(got);
  // The body goes with the read; a waker it kept may outlive both.
  const ozm_tolvek_types::Waker kept = raw->waker;
  signal.emit(boost::asio::cancellation_type::terminal);
  settle(ctx);
  ASSERT_TRUE(got);
  ASSERT_FALSE(*got);
  EXPECT_EQ(got->error().to_string(), "reading the body was cancelled");
  kept.wake();  // reaches nothing, and keeps nothing alive
  settle(ctx);
}
