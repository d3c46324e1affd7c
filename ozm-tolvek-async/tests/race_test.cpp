#include <dlfcn.h>

#include <cxxabi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <typeinfo>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "ozm_tolvek_async/now_or_later.h"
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

Future<int> ready_now(int v) {
  co_return v;
}

// Work that ends only when the gate opens.
Future<int> behind(Gate& gate, int v) {
  auto p = co_await gate.acquire();
  co_return p ? v : -1;
}

}  // namespace

TEST(TolvekRace, ReadyWorkBeatsZeroTimeout) {
  boost::asio::io_context ctx;
  Manual m;
  auto manual = spawn<std::expected<int, TimedOutError>>(
      ctx, [&] { return race(ready_now(7), m.sleep.sleep(0s)); });
  auto real = spawn<std::expected<int, TimedOutError>>(
      ctx, [&] { return with_timeout(ready_now(8), default_async_sleep(), 0s); });
  ctx.run();  // returns: nothing of either race is left pending
  ASSERT_TRUE(manual->done && real->done);
  EXPECT_EQ(manual->value->value(), 7);
  EXPECT_EQ(real->value->value(), 8);
  EXPECT_FALSE(m.clock->has_sleepers());
}

TEST(TolvekRace, StuckWorkTimesOutAtExactlyItsDuration) {
  boost::asio::io_context ctx;
  Manual m;
  Gate gate;
  auto held = gate.try_acquire();  // the work can never start
  auto r = spawn<std::expected<int, TimedOutError>>(
      ctx, [&] { return race(behind(gate, 1), m.sleep.sleep(5s)); });
  settle(ctx);
  m.clock->advance(4999ms);
  settle(ctx);
  EXPECT_FALSE(r->done);
  m.clock->advance(1ms);
  ctx.restart();
  ctx.run();  // ends: the cancelled work left no handler behind
  ASSERT_TRUE(r->done);
  ASSERT_FALSE(*r->value);
  EXPECT_EQ(r->value->error().to_string(), "timed out");
  EXPECT_EQ(ozm_tolvek_types::to_debug(r->value->error()), "TimedOutError");
  EXPECT_FALSE(m.clock->has_sleepers());
  held.reset();
  EXPECT_TRUE(gate.try_acquire());  // the cancelled waiter holds no permit
}

TEST(TolvekRace, WorkWinsATie) {
  boost::asio::io_context ctx;
  Manual m;
  auto work = [&]() -> Future<int> {
    co_await m.sleep.sleep(5s);
    co_return 42;
  };
  auto r = spawn<std::expected<int, TimedOutError>>(
      ctx, [&] { return race(work(), m.sleep.sleep(5s)); });
  settle(ctx);
  m.clock->advance(5s);  // both are due in the same step
  ctx.restart();
  ctx.run();
  ASSERT_TRUE(r->done);
  ASSERT_TRUE(*r->value);
  EXPECT_EQ(**r->value, 42);
}

TEST(TolvekRace, VoidWorkAndSleepCancelledByTheWork) {
  boost::asio::io_context ctx;
  Manual m;
  auto r = spawn<std::expected<void, TimedOutError>>(
      ctx, [&]() -> Future<std::expected<void, TimedOutError>> {
        auto work = [&]() -> Future<void> { co_await m.sleep.sleep(1s); };
        co_return co_await race(work(), m.sleep.sleep(1h));
      });
  settle(ctx);
  m.clock->advance(1s);
  ctx.restart();
  ctx.run();
  ASSERT_TRUE(r->done);
  EXPECT_TRUE(*r->value);
  EXPECT_FALSE(m.clock->has_sleepers());  // the hour-long sleep is gone
}

TEST(TolvekRace, DefaultSleepCountsFromTheCall) {
  boost::asio::io_context ctx;
  auto sleep = default_async_sleep();
  auto started = std::chrono::steady_clock::now();
  Future<void> s = sleep.sleep(400ms);
  std::this_thread::sleep_for(400ms);  // the deadline passes before anyone awaits
  auto awaited = std::chrono::steady_clock::now();
  auto r = spawn<int>(ctx, [&]() -> Future<int> {
    co_await std::move(s);
    co_return 1;
  });
  ctx.run();
  auto end = std::chrono::steady_clock::now();
  ASSERT_TRUE(r->done);
  EXPECT_GE(end - started, 400ms);
  EXPECT_LT(end - awaited, 400ms);  // not a fresh 400ms from the await
}

TEST(TolvekNowOrLater, ReadyAndLater) {
  auto n = NowOrLater<int>::ready(3);
  ASSERT_TRUE(n.is_ready());
  EXPECT_EQ(n.take(), 3);

  boost::asio::io_context ctx;
  Manual m;
  auto later = [&]() -> Future<int> {
    co_await m.sleep.sleep(2s);
    co_return 9;
  };
  auto l = NowOrLater<int>::later(later());
  EXPECT_FALSE(l.is_ready());
  auto r = spawn<int>(ctx, [&] { return std::move(l).future(); });
  settle(ctx);
  EXPECT_FALSE(r->done);  // pending while its future is
  m.clock->advance(2s);
  ctx.restart();
  ctx.run();
  EXPECT_EQ(r->value, 9);

  auto wrapped = spawn<int>(ctx, [] { return NowOrLater<int>::ready(5).future(); });
  ctx.restart();
  ctx.run();
  EXPECT_EQ(wrapped->value, 5);
}

TEST(TolvekNowOrLaterDeathTest, SecondTakeStops) {
  auto n = NowOrLater<int>::ready(3);
  (void)n.take();
  EXPECT_DEATH((void)n.take(), "cannot be called twice");
}

TEST(TolvekTime, SystemTimeSourceReadsTheWallClock) {
  auto t = default_time_source();
  auto before = std::chrono::system_clock::now();
  auto now = t.now();
  auto after = std::chrono::system_clock::now();
  EXPECT_LE(before - 1ms, now);
  EXPECT_LE(now, after + 1ms);
  EXPECT_EQ(ozm_tolvek_types::to_debug(t), "SystemTimeSource");
}

namespace {

Future<int> after_a_moment(int v) {
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, 1ms);
  co_await t.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return v;
}

// A connect bounded by its own timeout inside a request bounded by another,
// then the exchange on an executor of its own: the shape of the HTTP
// client's call path.
Future<int> bounded_steps(SharedAsyncSleep sleep) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto inner = co_await race(ready_now(1), sleep.sleep(10s));
  if (!inner) co_return -1;
  auto exchange = boost::asio::co_spawn(boost::asio::make_strand(ex), after_a_moment(*inner + 1),
                                        boost::asio::use_awaitable);
  co_return co_await std::move(exchange);
}

}  // namespace

// On two workers the inner race's work ends on the other one at once, and
// the caller goes on to its next operation while the race that ended may
// still be starting on the first: that must leave the caller's cancellation
// slot to the caller. One round at a time, so the other worker is idle and
// wakes the moment the race hands it something.
TEST(TolvekRace, NestedRacesEndingOnAnotherWorkerKeepTheCallersOperation) {
  boost::asio::io_context ctx;
  auto guard = boost::asio::make_work_guard(ctx);
  std::vector<std::thread> workers;
  for (int i = 0; i < 2; ++i) workers.emplace_back([&] { ctx.run(); });
  auto sleep = default_async_sleep();
  constexpr int kRounds = 300;
  int right = 0;
  for (int i = 0; i < kRounds; ++i) {
    std::promise<bool> p;
    auto f = p.get_future();
    boost::asio::co_spawn(ctx, race(bounded_steps(sleep), sleep.sleep(10s)),
                          [&p](std::exception_ptr e, std::expected<int, TimedOutError> r) {
                            p.set_value(!e && r && *r == 2);
                          });
    if (f.wait_for(10s) != std::future_status::ready) break;
    right += f.get();
  }
  guard.reset();
  ctx.stop();
  for (auto& w : workers) w.join();
  EXPECT_EQ(right, kRounds);
}

namespace {

// Every `throw` of this test program passes here, so a test can see how many
// an operation made; the throw itself goes on as the runtime does it.
std::atomic<int> g_throws{0};

}  // namespace

namespace __cxxabiv1 {
extern "C" void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  using Throw = void (*)(void*, std::type_info*, void (*)(void*));
  static const auto next = reinterpret_cast<Throw>(::dlsym(RTLD_NEXT, "__cxa_throw"));
  g_throws.fetch_add(1);
  next(object, type, destroy);
  std::abort();  // the runtime's throw never returns
}
}  // namespace __cxxabiv1

namespace {

// `sleep_unless_cancelled` with a cancellation signal of the test's: its
// answer, or the exception it ended with.
struct Watched {
  std::optional<bool> slept;
  std::exception_ptr error;
};

std::shared_ptr<Watched> watch(boost::asio::io_context& ctx, const SharedAsyncSleep& sleep,
                               Duration d, boost::asio::cancellation_signal& signal) {
  auto out = std::make_shared<Watched>();
  boost::asio::co_spawn(
      ctx, sleep.sleep_unless_cancelled(d),
      boost::asio::bind_cancellation_slot(signal.slot(), [out](std::exception_ptr e, bool slept) {
        out->error = e;
        if (!e) out->slept = slept;
      }));
  return out;
}

}  // namespace

// The timer's own and the default that wraps any other sleep: true when the
// time came, false when cancelled (before or while it waits), no exception.
TEST(TolvekRace, SleepUnlessCancelledSaysWhetherItsTimeCame) {
  Manual m;
  struct Case {
    const char* name;
    SharedAsyncSleep sleep;
    bool manual;
  } cases[] = {{"timer", default_async_sleep(), false}, {"wrapped", m.sleep, true}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context ctx;
    boost::asio::cancellation_signal came, waiting, early;
    auto elapsed = watch(ctx, c.sleep, 20ms, came);
    auto cancelled = watch(ctx, c.sleep, 1h, waiting);
    auto before = watch(ctx, c.sleep, 1h, early);
    early.emit(boost::asio::cancellation_type::terminal);  // before it began
    settle(ctx);
    waiting.emit(boost::asio::cancellation_type::terminal);
    if (c.manual) m.clock->advance(20ms);
    ctx.restart();
    ctx.run();
    for (auto* w : {elapsed.get(), cancelled.get(), before.get()}) EXPECT_FALSE(w->error);
    EXPECT_EQ(elapsed->slept, std::optional<bool>(true));
    EXPECT_EQ(cancelled->slept, std::optional<bool>(false));
    EXPECT_EQ(before->slept, std::optional<bool>(false));
  }
}

// The common end of a bounded request: the work wins, and the timer's
// sleep is cancelled without a throw, where a plain sleep ends with one.
TEST(TolvekRace, AWonRaceThrowsNothing) {
  boost::asio::io_context ctx;
  auto sleep = default_async_sleep();
  const int before = g_throws.load();
  auto quiet = spawn<std::expected<int, TimedOutError>>(
      ctx, [&] { return with_timeout(ready_now(5), sleep, 1h); });
  ctx.run();
  ASSERT_TRUE(quiet->done && *quiet->value);
  EXPECT_EQ(**quiet->value, 5);
  EXPECT_EQ(g_throws.load(), before);

  ctx.restart();
  auto plain = spawn<std::expected<int, TimedOutError>>(
      ctx, [&] { return race(ready_now(6), sleep.sleep(1h)); });
  ctx.run();
  ASSERT_TRUE(plain->done && *plain->value);
  EXPECT_EQ(**plain->value, 6);
  EXPECT_GT(g_throws.load(), before);  // the counter sees the plain sleep's abort
}
