#include "platform/async_runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <future>
#include <latch>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include "support/eventually.h"
#include "support/run_capture.h"
#include "support/thread_count.h"

using namespace std::chrono_literals;
using platform::AsyncRuntime;
using platform::Channel;
using platform::ChannelError;
using platform::Task;
using testsupport::eventually;
using testsupport::thread_count;

namespace {

platform::Task<int> add_later(int a, int b) {
  co_await platform::sleep_for(5ms);
  co_return a + b;
}

platform::Task<int> fails() {
  co_await platform::sleep_for(1ms);
  throw std::runtime_error("boom");
}

platform::Task<void> forever() {
  co_await platform::sleep_for(24h);
}

}  // namespace

TEST(AsyncRuntime, SpawnedTaskHandsBackItsValueOrItsFailure) {
  platform::AsyncRuntime rt(2);
  auto ok = rt.spawn(add_later(2, 3)).wait();
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 5);

  auto bad = rt.spawn(fails()).wait();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "boom");
}

TEST(AsyncRuntime, CoroutineLambdaKeepsItsCapturesWhileRunning) {
  platform::AsyncRuntime rt(2);
  std::string text = "captured";
  auto r = rt.spawn([text]() -> platform::Task<std::string> {
               co_await platform::sleep_for(2ms);
               co_return text + "!";
             }).wait();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "captured!");
}

TEST(AsyncRuntime, WaitForGivesUpOnARunningTaskAndJoinWaitsFromATask) {
  platform::AsyncRuntime rt(2);
  auto slow = rt.spawn([]() -> platform::Task<int> {
    co_await platform::sleep_for(300ms);
    co_return 1;
  });
  EXPECT_FALSE(slow.wait_for(10ms).has_value());
  EXPECT_FALSE(slow.finished());
  auto joined = rt.spawn([&slow]() -> platform::Task<int> {
                    auto r = co_await slow.join();
                    co_return r ? *r + 1 : -1;
                  }).wait();
  ASSERT_TRUE(joined);
  EXPECT_EQ(*joined, 2);
}

TEST(AsyncRuntime, WaitingOnAWorkerThreadIsRefusedNotDeadlocked) {
  platform::AsyncRuntime rt(1);
  auto r = rt.spawn([&rt]() -> platform::Task<std::string> {
               auto inner = rt.spawn(add_later(1, 1));
               auto w = inner.wait();
               auto b = rt.block_on(add_later(1, 1));
               co_return (w ? std::string("waited") : w.error().message()) + "|" +
                   (b ? std::string("blocked") : b.error().message());
             }).wait();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r,
            "cannot wait for a task on a runtime worker thread|cannot block on a task from a "
            "runtime worker thread");
  EXPECT_EQ(*rt.block_on(add_later(4, 4)), 8);  // from a plain thread it works
}

// With both workers' worth of blocking jobs stuck, tasks still run: the
// blocking pool is separate, and parked tasks hold no thread.
TEST(AsyncRuntime, BlockingJobsAndWaitingTasksDoNotStarveTheWorkers) {
  platform::AsyncRuntime rt(2);
  std::latch release(1);
  std::vector<platform::JoinHandle<int>> blocked;
  for (int i = 0; i < 6; ++i)
    blocked.push_back(rt.spawn_blocking([&release, i] {
      release.wait();
      return i;
    }));
  auto ch = platform::Channel<int>::make();
  std::vector<platform::JoinHandle<int>> receivers;
  for (int i = 0; i < 4; ++i)
    receivers.push_back(rt.spawn([ch]() -> platform::Task<int> {
      auto v = co_await ch->receive();
      co_return v ? *v : -1;
    }));
  auto timer_task = rt.spawn(add_later(20, 1)).wait_for(5s);
  ASSERT_TRUE(timer_task.has_value()) << "a timer task could not run";
  EXPECT_EQ(**timer_task, 21);

  auto from_blocking = rt.spawn([]() -> platform::Task<int> {
                           auto r = co_await platform::run_blocking([] { return 40; });
                           co_return r ? *r + 2 : -1;
                         }).wait_for(5s);
  ASSERT_TRUE(from_blocking.has_value());
  EXPECT_EQ(**from_blocking, 42);

  release.count_down();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(*blocked[i].wait(), i);
  for (int i = 0; i < 4; ++i) ch->send(i);
  int sum = 0;
  for (auto& r : receivers) sum += *r.wait();
  EXPECT_EQ(sum, 0 + 1 + 2 + 3);
}

// Jobs posted together each get a thread, an idle one or a new one, though
// one was idle when they came (a threaded runtime's, from its start): none
// waits behind another that blocks.
TEST(AsyncRuntime, BlockingJobsPostedTogetherRunTogether) {
  platform::AsyncRuntime rt(1);
  constexpr int kJobs = 4;
  auto arrived = std::make_shared<std::atomic<int>>(0);
  std::vector<platform::JoinHandle<bool>> jobs;
  for (int i = 0; i < kJobs; ++i)
    jobs.push_back(rt.spawn_blocking([arrived] {
      arrived->fetch_add(1);
      // Each holds its thread until all have come.
      return eventually([&] { return arrived->load() == kJobs; }, 10s);
    }));
  for (auto& j : jobs) EXPECT_TRUE(*j.wait()) << arrived->load() << " of " << kJobs << " ran";
}

namespace {

platform::Task<int> ready_now(int v) {
  co_return v;
}

platform::Task<int> after_a_moment(int v) {
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, 1ms);
  co_await t.async_wait(boost::asio::use_awaitable);
  co_return v;
}

// A bounded step whose work ends at once, then the next operation on an
// executor of its own: the shape of a probe inside a bounded check.
platform::Task<int> bounded_steps() {
  auto ex = co_await boost::asio::this_coro::executor;
  auto inner = co_await platform::with_timeout(10s, ready_now(1));
  if (!inner) co_return -1;
  auto next = boost::asio::co_spawn(boost::asio::make_strand(ex), after_a_moment(*inner + 1),
                                    boost::asio::use_awaitable);
  co_return co_await std::move(next);
}

}  // namespace

// On two workers the inner bound's work ends on the other one at once, and
// the caller goes on to its next operation while the bound that ended may
// still be starting on the first: that must leave the caller's cancellation
// slot to the caller. One round at a time, so the other worker is idle.
TEST(AsyncRuntime, NestedTimeoutsEndingOnAnotherWorkerKeepTheCallersOperation) {
  platform::AsyncRuntime rt(2);
  constexpr int kRounds = 300;
  int right = 0;
  for (int i = 0; i < kRounds; ++i) {
    auto r = rt.spawn(platform::with_timeout(10s, bounded_steps())).wait_for(10s);
    if (!r) break;
    right += *r && **r && ***r == 2;
  }
  EXPECT_EQ(right, kRounds);
}

// first_of hands back whichever ended first and cancels the other, on any
// number of workers, the caller's own cancellation reaching both.
TEST(AsyncRuntime, FirstOfEndsWithTheFirstAndCancelsTheOther) {
  platform::AsyncRuntime rt(4);
  auto quick = rt.block_on(platform::first_of(add_later(1, 2), forever()));
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->index(), 0u);
  EXPECT_EQ(std::get<0>(*quick), 3);
  auto other = rt.block_on(platform::first_of(forever(), add_later(2, 2)));
  ASSERT_TRUE(other);
  ASSERT_EQ(other->index(), 1u);
  EXPECT_EQ(std::get<1>(*other), 4);
  // Both sides wait forever: a bound around the pair cancels both of them.
  auto both = rt.block_on(platform::with_timeout(20ms, platform::first_of(forever(), forever())));
  ASSERT_TRUE(both);
  EXPECT_FALSE(*both);
}

TEST(AsyncRuntime, BlockingJobFailureIsAValue) {
  platform::AsyncRuntime rt(2);
  auto r = rt.spawn_blocking([]() -> int { throw std::runtime_error("disk gone"); }).wait();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "disk gone");
}

TEST(AsyncRuntime, WithTimeoutCancelsTheSlowSideOnly) {
  platform::AsyncRuntime rt(2);
  auto quick = rt.block_on(platform::with_timeout(2s, add_later(1, 2)));
  ASSERT_TRUE(quick);
  ASSERT_TRUE(*quick);
  EXPECT_EQ(**quick, 3);

  auto slow = rt.block_on(platform::with_timeout(20ms, forever()));
  ASSERT_TRUE(slow);
  EXPECT_FALSE(*slow);

  // A parked receive is cancelled by the timeout, and the channel still works.
  auto ch = platform::Channel<int>::make();
  auto r = rt.block_on(platform::with_timeout(20ms, ch->receive()));
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  ch->send(9);
  auto later = rt.block_on(ch->receive());
  ASSERT_TRUE(later && *later);
  EXPECT_EQ(**later, 9);
}

TEST(Channel, KeepsOrderPerSenderAndNeverBlocksSenders) {
  platform::AsyncRuntime rt(2);
  auto ch = platform::Channel<std::pair<int, int>>::make();
  constexpr int kSenders = 4, kEach = 500;
  auto consumer = rt.spawn([ch]() -> platform::Task<std::vector<std::pair<int, int>>> {
    std::vector<std::pair<int, int>> got;
    while (got.size() < kSenders * kEach) {
      auto v = co_await ch->receive();
      if (!v) break;
      got.push_back(*v);
    }
    co_return got;
  });
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([ch, s] {
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(ch->send({s, i}));
    });
  for (auto& t : senders) t.join();
  auto got = consumer.wait();
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), size_t(kSenders * kEach));
  std::vector<int> next(kSenders, 0);
  for (auto [s, i] : *got) EXPECT_EQ(i, next[s]++);
}

TEST(Channel, ClosedChannelRefusesSendsAndEndsReceiversAfterTheQueue) {
  platform::AsyncRuntime rt(2);
  auto ch = platform::Channel<int>::make();
  auto waiting = rt.spawn([ch]() -> platform::Task<std::string> {
    auto v = co_await ch->receive();
    co_return v ? std::to_string(*v) : platform::to_string(v.error());
  });
  ch->send(1);
  EXPECT_EQ(*waiting.wait(), "1");
  ch->send(2);
  ch->close();
  EXPECT_FALSE(ch->send(3));
  auto a = rt.block_on(ch->receive());
  auto b = rt.block_on(ch->receive());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(**a, 2);
  ASSERT_FALSE(*b);
  EXPECT_EQ(b->error(), platform::ChannelError::Closed);
  EXPECT_EQ(platform::to_string(platform::ChannelError::Closed), "receiving on a closed channel");
}

TEST(PeriodicSchedule, WaitRunsToTheNextWallClockMultiple) {
  using std::chrono::system_clock;
  auto at = [](std::chrono::milliseconds ms) { return system_clock::time_point(ms); };
  struct Case {
    std::chrono::milliseconds now;
    std::chrono::milliseconds want;
  } cases[] = {
      {1'700'000'023'400ms, 6'600ms},   // :23.4 -> :30
      {1'700'000'020'000ms, 10'000ms},  // exactly :20 -> the full step
      {1'700'000'029'999ms, 1ms},
      {1'700'000'020'001ms, 9'999ms},
  };
  for (auto c : cases)
    EXPECT_EQ(platform::next_aligned_wait(at(c.now), 10s), c.want) << c.now.count();
}

namespace {

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

// A base second that is a multiple of ten.
TimePoint at(std::chrono::milliseconds since_base) {
  return TimePoint(1'700'000'000'000ms + since_base);
}

// Milliseconds since the base second, readable in a failure.
std::optional<long long> ms(std::optional<TimePoint> t) {
  if (!t) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(*t - at(0ms)).count();
}

// A schedule clock that moves only when the test sets it.
class SteppedClock final : public platform::ScheduleClock,
                           public std::enable_shared_from_this<SteppedClock> {
 public:
  explicit SteppedClock(time_point start) : now_(start) {}

  time_point now() override {
    std::lock_guard lock(m_);
    return now_;
  }

  void wait_until(time_point when, const boost::asio::any_io_executor& ex, WaitHandler h) override {
    std::unique_lock lock(m_);
    if (when <= now_) {
      lock.unlock();
      complete(std::move(h), ex, {});
      return;
    }
    std::uint64_t id = next_id_++;
    auto slot = boost::asio::get_associated_cancellation_slot(h);
    if (slot.is_connected()) {
      std::weak_ptr<SteppedClock> weak = weak_from_this();
      slot.assign([weak, id](boost::asio::cancellation_type) {
        if (auto self = weak.lock()) self->cancel(id);
      });
    }
    waits_.push_back(Wait{id, when, ex, std::move(h)});
    cv_.notify_all();
  }

  // Moves the clock to `t` and ends the waits that are then due.
  void set(time_point t) {
    std::list<Wait> due;
    {
      std::lock_guard lock(m_);
      now_ = t;
      for (auto it = waits_.begin(); it != waits_.end();) {
        auto next = std::next(it);
        if (it->when <= t) due.splice(due.end(), waits_, it);
        it = next;
      }
    }
    for (auto& w : due) complete(std::move(w.handler), w.ex, {});
  }

  // The deadline of the wait in progress, once there is one (nullopt if none
  // comes within a bound far above any scheduling delay).
  std::optional<time_point> next_wait() {
    std::unique_lock lock(m_);
    if (!cv_.wait_for(lock, 20s, [&] { return !waits_.empty(); })) return std::nullopt;
    return waits_.front().when;
  }

  std::size_t pending() {
    std::lock_guard lock(m_);
    return waits_.size();
  }

 private:
  struct Wait {
    std::uint64_t id;
    time_point when;
    boost::asio::any_io_executor ex;
    WaitHandler handler;
  };

  static void complete(WaitHandler h, const boost::asio::any_io_executor& ex,
                       boost::system::error_code ec) {
    // Never inline: the test's thread must not run the schedule.
    boost::asio::post(ex, [h = std::move(h), ec, ex]() mutable {
      auto target = boost::asio::get_associated_executor(h, ex);
      boost::asio::dispatch(target, [h = std::move(h), ec]() mutable { std::move(h)(ec); });
    });
  }

  void cancel(std::uint64_t id) {
    std::unique_lock lock(m_);
    auto it = std::find_if(waits_.begin(), waits_.end(), [&](const Wait& w) { return w.id == id; });
    if (it == waits_.end()) return;
    WaitHandler h = std::move(it->handler);
    auto ex = it->ex;
    waits_.erase(it);
    lock.unlock();
    complete(std::move(h), ex, boost::asio::error::operation_aborted);
  }

  std::mutex m_;
  std::condition_variable cv_;
  time_point now_;
  // A list: a completion handler must never be move-assigned.
  std::list<Wait> waits_;
  std::uint64_t next_id_ = 0;
};

// Receives from a plain thread, within a bound far above any scheduling delay.
template <typename T>
std::optional<T> receive_within(platform::AsyncRuntime& rt, const std::shared_ptr<Channel<T>>& ch) {
  auto got = rt.spawn(ch->receive()).wait_for(20s);
  if (!got || !*got || !**got) return std::nullopt;
  return ***got;
}

}  // namespace

// The schedule asks for each multiple of the period in turn; a run that
// outlasts a firing time skips it (no overlap, no catch-up run), and a late
// wake-up waits for the next multiple after it.
TEST(PeriodicSchedule, FiresOnMultiplesOfThePeriodAndNeverOverlaps) {
  platform::AsyncRuntime rt(2);
  auto clock = std::make_shared<SteppedClock>(at(23'400ms));
  auto starts = Channel<TimePoint>::make();
  auto release = Channel<int>::make();
  std::atomic<int> runs{0}, running{0}, overlap{0};
  auto handle = rt.every(
      10s,
      [&]() -> platform::Task<void> {
        if (running++ > 0) ++overlap;
        starts->send(clock->now());
        if (++runs == 1) {
          auto waiting = release->receive();
          co_await std::move(waiting);
        }
        --running;
      },
      clock);

  EXPECT_EQ(ms(clock->next_wait()), 30'000);  // from :23.4
  clock->set(at(29'999ms));
  EXPECT_EQ(clock->pending(), 1u) << "fired before its time";
  clock->set(at(30s));
  EXPECT_EQ(ms(receive_within(rt, starts)), 30'000);

  // The first run is still going when :40 passes.
  clock->set(at(45s));
  EXPECT_EQ(clock->pending(), 0u) << "waited while a run was going";
  release->send(1);
  EXPECT_EQ(ms(clock->next_wait()), 50'000) << ":40 was not skipped";
  EXPECT_EQ(runs, 1);

  // A run that ends at its own firing time waits a whole period.
  clock->set(at(50s));
  EXPECT_EQ(ms(receive_within(rt, starts)), 50'000);
  EXPECT_EQ(ms(clock->next_wait()), 60'000);

  // A wake-up 25 s late runs once and then waits for the next multiple.
  clock->set(at(85s));
  EXPECT_EQ(ms(receive_within(rt, starts)), 85'000);
  EXPECT_EQ(ms(clock->next_wait()), 90'000);
  EXPECT_EQ(runs, 3);

  handle.stop();
  auto ended = handle.loop().wait_for(20s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->has_value());
  EXPECT_EQ(clock->pending(), 0u) << "stop left the wait behind";
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(overlap, 0);
}

TEST(PeriodicSchedule, StopDuringARunLetsItFinishAndWaitsNoMore) {
  platform::AsyncRuntime rt(2);
  auto clock = std::make_shared<SteppedClock>(at(5s));
  auto starts = Channel<TimePoint>::make();
  auto release = Channel<int>::make();
  std::atomic<bool> run_finished{false};
  auto handle = rt.every(
      10s,
      [&]() -> platform::Task<void> {
        starts->send(clock->now());
        auto waiting = release->receive();
        auto got = co_await std::move(waiting);
        run_finished = got.has_value();
      },
      clock);

  EXPECT_EQ(ms(clock->next_wait()), 10'000);
  clock->set(at(10s));
  ASSERT_EQ(ms(receive_within(rt, starts)), 10'000);
  handle.stop();
  EXPECT_FALSE(handle.loop().finished()) << "the schedule ended before its run";
  release->send(1);
  auto ended = handle.loop().wait_for(20s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->has_value());
  EXPECT_TRUE(run_finished) << "stop cancelled the run";
  EXPECT_EQ(clock->pending(), 0u) << "a wait after stop";
}

// On the wall clock, a timer never fires early and each wait runs to a later
// multiple, so every run falls in a later period than the one before,
// however slowly the machine runs.
TEST(PeriodicSchedule, OnTheWallClockEachRunFallsInALaterPeriod) {
  platform::AsyncRuntime rt(2);
  constexpr auto period = 20ms;
  auto starts = Channel<TimePoint>::make();
  auto handle = rt.every(period, [&]() -> platform::Task<void> {
    starts->send(Clock::now());
    co_return;
  });
  std::vector<TimePoint> seen;
  for (int i = 0; i < 3; ++i) {
    auto t = receive_within(rt, starts);
    ASSERT_TRUE(t.has_value()) << "run " << i << " never came";
    seen.push_back(*t);
  }
  handle.stop();
  ASSERT_TRUE(handle.loop().wait_for(20s).has_value());
  auto bucket = [&](TimePoint t) { return t.time_since_epoch() / period; };
  for (std::size_t i = 1; i < seen.size(); ++i)
    EXPECT_GT(bucket(seen[i]), bucket(seen[i - 1])) << "two runs in one period";
}

// Two, however many cores the machine has (this one's count changes
// nothing): more would only pass each transfer's pieces between threads.
// The second starts with the second task, so a run with one has one thread;
// a runtime given its count starts them all.
TEST(AsyncRuntime, DefaultRuntimeHasTwoWorkersOnAnyMachine) {
  platform::AsyncRuntime rt;
  EXPECT_EQ(rt.worker_count(), 1u);
  EXPECT_EQ(*rt.block_on(add_later(1, 2)), 3);
  EXPECT_EQ(rt.worker_count(), 1u);
  // Two tasks at once, each waiting for the other: both workers run them.
  std::promise<void> first_in, second_in;
  auto a = rt.spawn([&]() -> platform::Task<int> {
    first_in.set_value();
    second_in.get_future().wait();
    co_return 1;
  });
  auto b = rt.spawn([&]() -> platform::Task<int> {
    second_in.set_value();
    first_in.get_future().wait();
    co_return 2;
  });
  ASSERT_TRUE(a.wait_for(20s).has_value());
  ASSERT_TRUE(b.wait_for(20s).has_value());
  EXPECT_EQ(rt.worker_count(), 2u) << std::thread::hardware_concurrency() << " cores";
  for (int i = 0; i < 8; ++i) EXPECT_EQ(*rt.block_on(add_later(i, 1)), i + 1);
  EXPECT_EQ(rt.worker_count(), 2u);
  platform::AsyncRuntime given(3);
  EXPECT_EQ(given.worker_count(), 3u);
}

namespace {

// Steps of a task that leave its thread: a post to its executor, a timer, a
// strand made from its executor (as a connection's is), a wake from a plain
// thread. Each gives the thread it resumed on.
platform::Task<std::vector<std::thread::id>> hopping_steps(std::shared_ptr<Channel<int>> in) {
  namespace asio = boost::asio;
  auto ex = co_await asio::this_coro::executor;
  std::vector<std::thread::id> seen{std::this_thread::get_id()};
  for (int i = 0; i < 200; ++i) {
    co_await asio::post(ex, asio::use_awaitable);
    seen.push_back(std::this_thread::get_id());
    asio::steady_timer t(ex, 0ms);
    co_await t.async_wait(asio::use_awaitable);
    seen.push_back(std::this_thread::get_id());
    auto on_strand = asio::co_spawn(
        asio::make_strand(ex),
        []() -> Task<std::thread::id> { co_return std::this_thread::get_id(); },
        asio::use_awaitable);
    seen.push_back(co_await std::move(on_strand));
    seen.push_back(std::this_thread::get_id());
    if (i % 20 == 0) {
      auto got = co_await in->receive();
      if (!got) co_return seen;
      seen.push_back(std::this_thread::get_id());
    }
  }
  co_return seen;
}

}  // namespace

// A task, and the strands and timers it starts, run on one worker however
// many there are and wherever its wakes come from: a transfer's pieces then
// go from the socket to their reader with no hand-over between threads.
// Tasks spawned while others run go to the workers with fewer.
TEST(AsyncRuntime, ATaskStaysOnItsWorkerAndNewTasksGoToTheLeastBusy) {
  platform::AsyncRuntime rt(2);
  auto parked = Channel<int>::make();
  auto resting = rt.spawn([parked]() -> Task<void> { (void)co_await parked->receive(); });
  auto in = Channel<int>::make();
  auto a = rt.spawn(hopping_steps(in));
  auto b = rt.spawn(hopping_steps(in));
  std::thread feeder([in] {
    for (int i = 0; i < 40; ++i) {
      in->send(i);
      std::this_thread::sleep_for(1ms);
    }
  });
  auto seen_a = a.wait_for(60s);
  auto seen_b = b.wait_for(60s);
  feeder.join();
  parked->close();
  ASSERT_TRUE(resting.wait_for(10s).has_value());
  ASSERT_TRUE(seen_a && *seen_a && seen_b && *seen_b);
  for (const auto* seen : {&**seen_a, &**seen_b}) {
    const auto others = std::count_if(seen->begin(), seen->end(),
                                      [&](std::thread::id t) { return t != seen->front(); });
    EXPECT_EQ(others, 0) << "of " << seen->size() << " steps";
  }
  // The parked task holds one worker: the first busy one went to the other,
  // the second to the one with the parked task, not both to one worker.
  EXPECT_NE((*seen_a)->front(), (*seen_b)->front());
}

// A plain thread that waits on a schedule of a threaded runtime only waits:
// the schedule's runs, and the steps of a task beside it, all stay on the
// worker, as everything a task starts must.
TEST(PeriodicSchedule, APlainThreadWaitingOnAScheduleRunsNothingOfTheWorkers) {
  platform::AsyncRuntime rt(1);
  const auto worker =
      rt.block_on([]() -> Task<std::thread::id> { co_return std::this_thread::get_id(); }());
  ASSERT_TRUE(worker);
  constexpr std::size_t kRuns = 50, kSteps = 50;
  struct Seen {
    std::mutex mutex;
    std::vector<std::thread::id> runs, steps;
    std::size_t add(std::vector<std::thread::id>& to) {
      std::lock_guard lock(mutex);
      to.push_back(std::this_thread::get_id());
      return to.size();
    }
  };
  auto seen = std::make_shared<Seen>();
  auto enough = Channel<int>::make();
  auto schedule = rt.every(1ms, [seen, enough]() -> Task<void> {
    if (seen->add(seen->runs) == kRuns) enough->send(1);
    co_return;
  });
  auto stepper = rt.spawn([schedule, seen, enough]() mutable -> Task<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    for (std::size_t i = 0; i < kSteps; ++i) {
      if (i % 2 == 0)
        co_await platform::sleep_for(1ms);
      else
        co_await boost::asio::post(ex, boost::asio::use_awaitable);
      seen->add(seen->steps);
    }
    (void)co_await enough->receive();
    schedule.stop();
  });
  auto ended = schedule.loop().wait_for(60s);
  ASSERT_TRUE(ended.has_value()) << "the schedule never ended";
  ASSERT_TRUE(stepper.wait_for(60s).has_value());
  std::lock_guard lock(seen->mutex);
  ASSERT_GE(seen->runs.size(), kRuns);
  ASSERT_EQ(seen->steps.size(), kSteps);
  const auto on = [](const std::vector<std::thread::id>& ids, std::thread::id t) {
    return std::count(ids.begin(), ids.end(), t);
  };
  const auto here = std::this_thread::get_id();
  EXPECT_EQ(on(seen->runs, *worker), std::ssize(seen->runs))
      << on(seen->runs, here) << " of " << seen->runs.size() << " runs on the waiting thread";
  EXPECT_EQ(on(seen->steps, *worker), std::ssize(seen->steps))
      << on(seen->steps, here) << " of " << seen->steps.size() << " steps on the waiting thread";
}

namespace {

// The thread a task ran on, after a timer, a blocking job and a wake from
// another thread: the steps a request takes.
platform::Task<std::thread::id> thread_after_each_kind_of_wait(std::shared_ptr<Channel<int>> in) {
  co_await platform::sleep_for(1ms);
  auto job = [] { return std::this_thread::get_id(); };
  auto blocking = co_await platform::run_blocking(std::move(job));
  if (!blocking || *blocking == std::this_thread::get_id()) co_return std::thread::id();
  if (!co_await in->receive()) co_return std::thread::id();
  co_return std::this_thread::get_id();
}

}  // namespace

namespace {

// A bounded wait for `flag`, which another thread sets.
bool becomes_true(const std::atomic<bool>& flag) {
  return eventually([&] { return flag.load(); });
}

// Runs `body` in a child process, where the only threads are this one and
// those `body` starts, so /proc lists the runtime's own. `body` gives what
// went wrong (on the child's stderr), empty when nothing did; the child is
// ended at `deadline`.
std::string in_child(const std::function<std::string()>& body,
                     std::chrono::seconds deadline = 60s) {
  auto child = testsupport::Child::fork([&] {
    const std::string wrong = body();
    if (!wrong.empty()) std::fprintf(stderr, "%s\n", wrong.c_str());
    std::fflush(stderr);
    return wrong.empty() ? 0 : 1;
  });
  if (!child.started()) return "no child: " + child.error();
  const auto status = child.wait(deadline);
  if (!status) return "still waiting after " + std::to_string(deadline.count()) + " s";
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
    return "the child ended with " + testsupport::describe_status(*status);
  return "";
}

// The threads of the child beside its main one.
std::size_t threads_beside_main() {
  return thread_count() - 1;
}

std::string unless(bool ok, const std::string& what) {
  return ok ? std::string() : what + "; ";
}

const char* kind_name(platform::RuntimeKind kind) {
  return kind == platform::RuntimeKind::CallingThread ? "calling-thread" : "threaded";
}

}  // namespace

// Every way to wait from a plain thread returns once the work is done, on
// both kinds: the end of a blocking job wakes a waiter that runs the loop.
// Each wait has its own thread and a deadline of a second on it.
TEST(AsyncRuntime, EveryWaitFromAPlainThreadReturnsOnceTheWorkIsDone) {
  struct Way {
    const char* name;
    std::optional<int> (*wait)(AsyncRuntime&);
  };
  const Way ways[] = {
      {"wait for a blocking job",
       [](AsyncRuntime& rt) -> std::optional<int> {
         auto r = rt.spawn_blocking([] { return 42; }).wait();
         return r ? std::optional<int>(*r) : std::nullopt;
       }},
      {"wait_for a blocking job",
       [](AsyncRuntime& rt) -> std::optional<int> {
         auto r = rt.spawn_blocking([] { return 42; }).wait_for(30s);
         return r && *r ? std::optional<int>(**r) : std::nullopt;
       }},
      {"block_on a task that awaits a blocking job",
       [](AsyncRuntime& rt) -> std::optional<int> {
         auto r = rt.block_on([]() -> Task<int> {
           auto job = [] { return 42; };
           co_return (co_await platform::run_blocking(std::move(job))).value_or(-1);
         }());
         return r ? std::optional<int>(*r) : std::nullopt;
       }},
      {"wait for a task woken from another thread",
       [](AsyncRuntime& rt) -> std::optional<int> {
         auto in = Channel<int>::make();
         auto task =
             rt.spawn([in]() -> Task<int> { co_return (co_await in->receive()).value_or(-1); });
         std::thread sender([in] { in->send(42); });
         auto r = task.wait();
         sender.join();
         return r ? std::optional<int>(*r) : std::nullopt;
       }},
  };
  for (const auto kind : {platform::RuntimeKind::Threaded, platform::RuntimeKind::CallingThread}) {
    for (const Way& way : ways) {
      SCOPED_TRACE(std::string(kind_name(kind)) + ": " + way.name);
      EXPECT_EQ(in_child(
                    [&] {
                      // Left to the child's end if the wait never returns.
                      auto* rt = new AsyncRuntime(0, 64, kind);
                      auto got = std::make_shared<std::promise<std::optional<int>>>();
                      std::thread waiter([rt, &way, got] { got->set_value(way.wait(*rt)); });
                      auto answer = got->get_future();
                      if (answer.wait_for(1s) != std::future_status::ready) {
                        waiter.detach();
                        return std::string("no answer within a second");
                      }
                      waiter.join();
                      delete rt;
                      auto v = answer.get();
                      return unless(v == 42, "answered " + (v ? std::to_string(*v) : "nothing"));
                    },
                    10s),
                "");
    }
  }
}

// A calling-thread runtime starts no thread of its own: a task runs on the
// plain thread that waits for it, for as long as it waits, and only then.
TEST(AsyncRuntime, ACallingThreadRuntimeRunsATaskOnTheThreadThatWaitsForIt) {
  AsyncRuntime rt(0, 64, platform::RuntimeKind::CallingThread);
  auto in = Channel<int>::make();
  auto task = rt.spawn(thread_after_each_kind_of_wait(in));
  std::thread feeder([in] { in->send(1); });
  auto ran_on = task.wait_for(60s);
  feeder.join();
  ASSERT_TRUE(ran_on && *ran_on);
  EXPECT_EQ(**ran_on, std::this_thread::get_id());
  EXPECT_EQ(rt.worker_count(), 0u);

  // A wait that runs out leaves the task where it was; the next wait goes on.
  auto slow = rt.spawn(add_later(2, 3));
  auto parked = rt.spawn([in]() -> Task<int> { co_return (co_await in->receive()).value_or(-1); });
  EXPECT_FALSE(parked.wait_for(2ms).has_value());
  EXPECT_EQ(*rt.block_on(add_later(1, 1)), 2);
  EXPECT_EQ(*slow.wait(), 5);
  in->send(7);
  EXPECT_EQ(*parked.wait(), 7);
  EXPECT_EQ(rt.worker_count(), 0u);
}

// What a calling-thread runtime runs runs only while a thread waits on it;
// a threaded one runs it with nobody waiting. The blocking job ends on its
// own thread either way, and its end is what the check waits for.
TEST(AsyncRuntime, OnlyAThreadedRuntimeRunsTasksWithNobodyWaiting) {
  for (const auto kind : {platform::RuntimeKind::Threaded, platform::RuntimeKind::CallingThread}) {
    SCOPED_TRACE(kind_name(kind));
    AsyncRuntime rt(0, 64, kind);
    auto ran = std::make_shared<std::atomic<bool>>(false);
    auto task = rt.spawn([ran]() -> Task<void> {
      ran->store(true);
      co_return;
    });
    auto job = rt.spawn_blocking([] { return 1; });
    ASSERT_TRUE(eventually([&] { return job.finished(); }));
    if (kind == platform::RuntimeKind::Threaded) {
      EXPECT_TRUE(becomes_true(*ran));
    } else {
      EXPECT_FALSE(ran->load()) << "a task ran with no thread waiting";
      EXPECT_FALSE(task.finished());
    }
    EXPECT_EQ(job.wait().value_or(-1), 1);
    EXPECT_TRUE(task.wait());
    EXPECT_TRUE(ran->load());
  }
}

// A calling-thread runtime keeps no thread: a blocking job gets a thread
// that ends with the queue, so a command-line run exits with no thread
// asleep on another core; the next job gets a thread of its own.
TEST(AsyncRuntime, ACallingThreadRuntimeKeepsNoThread) {
  EXPECT_EQ(in_child([] {
              std::string wrong;
              AsyncRuntime rt(0, 64, platform::RuntimeKind::CallingThread);
              wrong += unless(threads_beside_main() == 0, "threads at the start");
              for (int round = 0; round < 3; ++round) {
                auto again = rt.block_on([]() -> Task<int> {
                  auto job = [] { return 6; };
                  co_return (co_await platform::run_blocking(std::move(job))).value_or(-1);
                }());
                wrong += unless(again.value_or(-1) == 6, "a job's answer lost");
                wrong += unless(eventually([] { return threads_beside_main() == 0; }),
                                std::to_string(threads_beside_main()) + " threads after a job");
              }
              return wrong;
            }),
            "");
}

// A threaded runtime has a blocking thread waiting before its first job:
// the job starts no thread, and the next one runs on the same thread.
TEST(AsyncRuntime, AThreadedRuntimesFirstBlockingJobFindsAThreadWaiting) {
  EXPECT_EQ(
      in_child([] {
        std::string wrong;
        AsyncRuntime rt(1, 64);
        // Its worker and one blocking thread.
        wrong += unless(eventually([] { return threads_beside_main() == 2; }),
                        std::to_string(threads_beside_main()) + " threads at the start");
        auto ran_on = [&rt] {
          return rt.block_on([]() -> Task<std::thread::id> {
            auto job = [] { return std::this_thread::get_id(); };
            co_return (co_await platform::run_blocking(std::move(job))).value_or(std::thread::id());
          }());
        };
        auto first = ran_on();
        wrong += unless(threads_beside_main() == 2, "a thread started for the first job");
        auto second = ran_on();
        if (!first || !second) return wrong + "a job failed";
        wrong += unless(*first != std::thread::id() && *first != std::this_thread::get_id(),
                        "the job ran on no thread of the pool");
        wrong += unless(*first == *second, "the second job ran on another thread");
        wrong += unless(threads_beside_main() == 2, "a thread started for the second job");
        return wrong;
      }),
      "");
}

namespace {

// What a blocking job hands back: a copy of it that ends on the job's thread
// once the answer is out holds that thread until the waiter has posted its
// next job. A thread that counted itself free only after answering would be
// busy still, and the next job would start a thread of its own.
struct HeldAnswer {
  struct Gate {
    std::weak_ptr<platform::JoinHandle<HeldAnswer>> handle;
    std::thread::id job_thread;
    std::promise<void> next_posted;
    std::shared_future<void> posted = next_posted.get_future().share();
  };
  std::shared_ptr<Gate> gate;

  // A moved-from copy keeps the gate: the copies the pool moves from end on
  // its thread too.
  explicit HeldAnswer(std::shared_ptr<Gate> g) : gate(std::move(g)) {}
  HeldAnswer(const HeldAnswer&) = default;
  ~HeldAnswer() {
    if (!gate || std::this_thread::get_id() != gate->job_thread) return;
    auto handle = gate->handle.lock();
    if (handle && handle->finished()) (void)gate->posted.wait_for(20s);
  }
};

}  // namespace

// The job's thread counts itself free before its answer goes out: the
// waiter's next job, posted while that thread is still on its way back from
// answering, finds it waiting and starts no thread.
TEST(AsyncRuntime, ABlockingThreadIsFreeForTheNextJobBeforeItAnswers) {
  EXPECT_EQ(
      in_child([] {
        std::string wrong;
        AsyncRuntime rt(1, 64);
        wrong += unless(eventually([] { return threads_beside_main() == 2; }),
                        std::to_string(threads_beside_main()) + " threads at the start");
        auto gate = std::make_shared<HeldAnswer::Gate>();
        std::promise<void> go;
        auto let_go = go.get_future().share();
        auto first =
            std::make_shared<platform::JoinHandle<HeldAnswer>>(rt.spawn_blocking([gate, let_go] {
              let_go.wait();
              gate->job_thread = std::this_thread::get_id();
              return HeldAnswer(gate);
            }));
        gate->handle = first;
        go.set_value();
        auto answer = first->wait();
        if (!answer) return wrong + "the first job failed";
        auto next = rt.spawn_blocking([] { return std::this_thread::get_id(); });
        gate->next_posted.set_value();
        auto ran_on = next.wait();
        wrong +=
            unless(ran_on && *ran_on == gate->job_thread, "the next job ran on another thread");
        wrong += unless(threads_beside_main() == 2,
                        std::to_string(threads_beside_main()) + " threads after the next job");
        return wrong;
      }),
      "");
}

// Two plain threads waiting on a calling-thread runtime: one runs the loop,
// and the other's task runs there, its waiter told when it ends; when the
// first's wait ends, the other takes the loop for what it still waits for.
TEST(AsyncRuntime, PlainThreadsWaitingOnACallingThreadRuntimeShareItsLoop) {
  AsyncRuntime rt(0, 64, platform::RuntimeKind::CallingThread);
  auto gate = Channel<int>::make();
  auto in_loop = std::make_shared<std::atomic<bool>>(false);
  auto held = rt.spawn([gate, in_loop]() -> Task<std::thread::id> {
    in_loop->store(true);  // only a waiting thread can run this
    (void)co_await gate->receive();
    co_return std::this_thread::get_id();
  });
  std::thread::id first_waiter;
  std::optional<std::expected<std::thread::id, platform::TaskError>> held_result;
  std::thread waiter([&] {
    first_waiter = std::this_thread::get_id();
    held_result = held.wait_for(60s);
  });
  ASSERT_TRUE(becomes_true(*in_loop));
  auto quick = rt.spawn([]() -> Task<std::thread::id> { co_return std::this_thread::get_id(); });
  auto got = quick.wait_for(60s);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, first_waiter);

  auto gate2 = Channel<int>::make();
  auto later = rt.spawn([gate2]() -> Task<std::thread::id> {
    (void)co_await gate2->receive();
    co_return std::this_thread::get_id();
  });
  // The second gate opens once the first waiter has left the loop.
  std::thread feeder([gate, gate2, &waiter] {
    gate->send(1);
    waiter.join();
    gate2->send(1);
  });
  auto on = later.wait_for(60s);
  feeder.join();
  ASSERT_TRUE(held_result && *held_result);
  EXPECT_EQ(**held_result, first_waiter);
  ASSERT_TRUE(on && *on);
  EXPECT_EQ(**on, std::this_thread::get_id()) << "the loop was not handed on";
  EXPECT_EQ(rt.worker_count(), 0u);
}

// The process's runtime: a command-line start's runs on the calling thread
// until the start asks for a threaded one, which takes over only a runtime
// with no task left on it; a schedule needs a threaded one. Each in a fresh
// run of this program (the death tests' own), where nothing made it before.
class ProcessRuntimeDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

[[noreturn]] void exit_with(const std::string& wrong) {
  std::fputs(wrong.c_str(), stderr);
  std::exit(wrong.empty() ? 0 : 1);
}

TEST_F(ProcessRuntimeDeathTest, OfTheCallingThreadUntilTheThreadedOneIsAsked) {
  EXPECT_EXIT(
      {
        std::string wrong;
        wrong += unless(platform::use_calling_thread_runtime(), "not made calling-thread");
        wrong += unless(platform::runtime().kind() == platform::RuntimeKind::CallingThread,
                        "made threaded");
        auto here = platform::runtime().block_on(
            []() -> Task<std::thread::id> { co_return std::this_thread::get_id(); }());
        wrong += unless(here && *here == std::this_thread::get_id(), "ran elsewhere");
        wrong += unless(threads_beside_main() == 0, "threads before the window");
        auto ended = platform::runtime().spawn([]() -> Task<int> { co_return 5; });
        wrong += unless(ended.wait().value_or(-1) == 5, "a task's value lost");
        platform::use_threaded_runtime();
        // Its runtime is retired; an ended task's handle still answers.
        wrong += unless(ended.wait().has_value() == false, "a value handed over twice");
        wrong += unless(ended.finished(), "an ended task not finished");
        wrong += unless(platform::runtime().kind() == platform::RuntimeKind::Threaded,
                        "still calling-thread");
        auto there = platform::runtime().block_on(
            []() -> Task<std::thread::id> { co_return std::this_thread::get_id(); }());
        wrong += unless(there && *there != std::this_thread::get_id(), "ran here");
        wrong += unless(!platform::use_calling_thread_runtime(), "made anew");
        platform::use_threaded_runtime();  // once is enough
        wrong +=
            unless(platform::runtime().kind() == platform::RuntimeKind::Threaded, "changed again");
        exit_with(wrong);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ProcessRuntimeDeathTest, TheThreadedOneRefusesToTakeOverATaskStillUnderWay) {
  EXPECT_DEATH(
      {
        platform::use_calling_thread_runtime();
        (void)platform::runtime().spawn(forever());
        platform::use_threaded_runtime();
      },
      "the command-line runtime still has a task under way");
}

TEST_F(ProcessRuntimeDeathTest, ACallingThreadRuntimeRefusesASchedule) {
  EXPECT_DEATH(
      {
        AsyncRuntime rt(0, 64, platform::RuntimeKind::CallingThread);
        (void)rt.every(10s, []() -> Task<void> { co_return; });
      },
      "a schedule was asked of a calling-thread runtime");
}

// Only a calling-thread runtime has a loop for a waiting thread to run; a
// threaded one's belongs to its worker.
TEST_F(ProcessRuntimeDeathTest, OnlyACallingThreadRuntimesLoopIsLentToAWaitingThread) {
  EXPECT_DEATH(
      {
        AsyncRuntime rt(1);
        platform::detail::run_while_waiting(rt, std::chrono::steady_clock::now() + 1s,
                                            [] { return false; });
      },
      "a waiting thread was lent the loop of a threaded runtime");
}

namespace {

// A child that stops making progress ends by the alarm, a failure.
void bound_the_child() {
  alarm(60);
}

Task<std::string> receive_after_a_bound_and_a_wake(std::shared_ptr<Channel<int>> ch) {
  auto bounded = co_await platform::with_timeout(20ms, ch->receive());
  if (bounded) co_return "received from an empty channel";
  // Posted behind this task's own step: the send finds the receive parked.
  auto ex = co_await boost::asio::this_coro::executor;
  boost::asio::post(ex, [ch] { ch->send(2); });
  auto woken = co_await ch->receive();
  if (!woken) co_return platform::to_string(woken.error());
  co_return std::to_string(*woken);
}

}  // namespace

// The command-line runtime is retired once the window's starts; a task that
// ended there answers a join from the new one all the same.
TEST_F(ProcessRuntimeDeathTest, ATaskEndedBeforeTheSwitchAnswersAJoinAfterIt) {
  EXPECT_EXIT(
      {
        bound_the_child();
        std::string wrong;
        platform::use_calling_thread_runtime();
        auto ended = platform::runtime().spawn([]() -> Task<int> { co_return 5; });
        for (int i = 0; i < 100 && !ended.finished(); ++i)
          (void)platform::runtime().block_on([]() -> Task<void> { co_return; }());
        wrong += unless(ended.finished(), "the task never ended");
        platform::use_threaded_runtime();
        auto joined = platform::runtime()
                          .spawn([ended]() mutable -> Task<int> {
                            co_return (co_await ended.join()).value_or(-1);
                          })
                          .wait_for(20s);
        wrong += unless(joined.has_value(), "the join never answered");
        wrong += unless(joined && *joined && **joined == 5, "the join lost the value");
        exit_with(wrong);
      },
      ::testing::ExitedWithCode(0), "");
}

// A channel made on the command-line runtime goes on working after the
// switch: a receive parked there is woken, or ended by its bound, on the
// runtime of the task that receives.
TEST_F(ProcessRuntimeDeathTest, AChannelMadeBeforeTheSwitchWorksAfterIt) {
  EXPECT_EXIT(
      {
        bound_the_child();
        std::string wrong;
        platform::use_calling_thread_runtime();
        auto ch = Channel<int>::make();
        ch->send(1);
        auto before = platform::runtime().block_on(ch->receive());
        wrong += unless(before && *before && **before == 1, "nothing received before the switch");
        platform::use_threaded_runtime();
        auto after = platform::runtime()
                         .spawn([ch]() -> Task<std::string> {
                           co_return co_await receive_after_a_bound_and_a_wake(ch);
                         })
                         .wait_for(20s);
        wrong += unless(after.has_value(), "the receiver never woke");
        wrong += unless(after && *after && **after == "2",
                        "received " + (after && *after ? **after : std::string("nothing")));
        exit_with(wrong);
      },
      ::testing::ExitedWithCode(0), "");
}

// A blocking job of the command-line runtime that outlives its waiter's
// bound (a name lookup on a slow resolver) is still running at the switch:
// the switch goes on at once, and the job ends where it is, its answer
// still there for a waiter.
TEST_F(ProcessRuntimeDeathTest, ABlockingJobLeftRunningAtTheSwitchEndsWhereItIs) {
  EXPECT_EXIT(
      {
        bound_the_child();
        std::string wrong;
        platform::use_calling_thread_runtime();
        auto release = std::make_shared<std::latch>(1);
        auto lookup = platform::runtime().spawn_blocking([release] {
          release->wait();
          return 7;
        });
        auto gave_up = platform::runtime()
                           .spawn([lookup]() mutable -> Task<bool> {
                             auto r = co_await platform::with_timeout(20ms, lookup.join());
                             co_return !r.has_value();
                           })
                           .wait();
        wrong += unless(gave_up.value_or(false), "the waiter did not give up");
        platform::use_threaded_runtime();
        wrong += unless(platform::runtime().kind() == platform::RuntimeKind::Threaded,
                        "still calling-thread");
        wrong += unless(platform::runtime().block_on(ready_now(3)).value_or(-1) == 3,
                        "the threaded runtime runs nothing");
        wrong += unless(!lookup.finished(), "the job ended before its release");
        release->count_down();
        auto answer = lookup.wait_for(20s);
        wrong += unless(answer && *answer && **answer == 7, "the job's answer lost");
        // Its thread ends with it: the threaded runtime's worker and blocking
        // thread are left.
        wrong += unless(eventually([] { return threads_beside_main() == 2; }),
                        std::to_string(threads_beside_main()) + " threads after the job");
        exit_with(wrong);
      },
      ::testing::ExitedWithCode(0), "");
}

// A reference to the command-line runtime taken before the switch still
// reaches it after; work placed there stops the process, as a task under way
// at the switch does: nothing runs its loop any more, and a task there
// would wait for ever.
TEST_F(ProcessRuntimeDeathTest, WorkPlacedOnTheRetiredRuntimeStopsTheProcess) {
  struct Row {
    const char* name;
    // What came of the work when the process went on.
    std::function<std::string(AsyncRuntime& retired)> place;
    const char* stop;
  };
  const Row rows[] = {
      {"a task",
       [](AsyncRuntime& retired) -> std::string {
         auto task = retired.spawn(ready_now(4));
         // Joined from the threaded runtime, as a task of the window would.
         auto joined = platform::runtime()
                           .spawn([task]() mutable -> Task<bool> {
                             auto r = co_await platform::with_timeout(2s, task.join());
                             co_return r.has_value();
                           })
                           .wait();
         return joined.value_or(false) ? "the task ran" : "the task's join timed out after 2 s";
       },
       "a task was spawned on the command-line runtime, retired since the threaded one started"},
      {"block_on",
       [](AsyncRuntime& retired) -> std::string {
         return "block_on answered " + std::to_string(retired.block_on(ready_now(4)).value_or(-1));
       },
       "a task was spawned on the command-line runtime, retired"},
      {"a schedule",
       [](AsyncRuntime& retired) -> std::string {
         retired.every(10ms, []() -> Task<void> { co_return; }).stop();
         return "the schedule was taken";
       },
       "a schedule was asked of the command-line runtime, retired"},
      {"a blocking job",
       [](AsyncRuntime& retired) -> std::string {
         auto r = retired.spawn_blocking([] { return 4; }).wait_for(20s);
         return r ? "the blocking job was taken and ran" : "the blocking job never ran";
       },
       "a blocking job was given to the command-line runtime, retired"},
      {"an executor",
       [](AsyncRuntime& retired) -> std::string {
         (void)retired.executor();
         return "an executor was handed out";
       },
       "an executor was asked of the command-line runtime, retired"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_DEATH(
        {
          bound_the_child();
          platform::use_calling_thread_runtime();
          AsyncRuntime& start = platform::runtime();
          platform::use_threaded_runtime();
          exit_with(row.place(start));
        },
        row.stop);
  }
}

TEST(AsyncRuntime, ProcessRuntimeIsOneAndRuns) {
  EXPECT_EQ(&platform::runtime(), &platform::runtime());
  EXPECT_EQ(*platform::runtime().block_on(add_later(20, 22)), 42);
  EXPECT_GE(platform::runtime().worker_count(), 1u);
}

namespace {

// Counts the objects alive: an extra destruction takes the count below zero.
struct Counted {
  static inline std::atomic<int> alive{0};

  explicit Counted(int v) : value(v) { ++alive; }
  Counted(const Counted& other) : value(other.value) { ++alive; }
  Counted(Counted&& other) noexcept : value(other.value) { ++alive; }
  ~Counted() { --alive; }

  int value;
};

// An aggregate whose member needs destroying, and one whose members do not.
struct Holder {
  Counted counted;
};
struct Pointing {
  const Counted* counted;
};

Task<int> take_counted(Counted c) {
  co_return c.value;
}
Task<int> take_holder(Holder h) {
  co_return h.counted.value;
}
Task<int> look_at_holder(const Holder& h) {
  co_return h.counted.value;
}
Task<int> take_pointing(Pointing p) {
  co_return p.counted->value;
}
Task<int> take_text(std::string text) {
  co_return static_cast<int>(text.size());
}
Holder make_holder(int v) {
  return Holder{Counted(v)};
}

// Each form the coroutine rule of the runtime header allows; the forms it
// forbids destroy a member twice under GCC 12.
Task<int> class_temporary_in_place() {
  co_return co_await take_counted(Counted(1));
}
Task<int> string_built_in_place() {
  co_return co_await take_text(std::string(40, 'x'));
}
Task<int> aggregate_named_then_moved() {
  Holder h{Counted(3)};
  co_return co_await take_holder(std::move(h));
}
Task<int> aggregate_made_by_a_function() {
  co_return co_await take_holder(make_holder(4));
}
Task<int> aggregate_bound_in_a_statement_of_its_own() {
  const Holder& h = Holder{Counted(5)};
  co_return co_await look_at_holder(h);
}
Task<int> aggregate_built_from_an_awaited_value() {
  int v = co_await take_counted(Counted(6));
  Holder h{Counted(v)};
  co_return h.counted.value;
}
Task<int> owning_job_named_first() {
  auto job = [c = Counted(7)] { return c.value; };
  auto r = co_await platform::run_blocking(std::move(job));
  co_return r ? *r : -1;
}
Task<int> job_capturing_by_reference() {
  Counted c(8);
  auto r = co_await platform::run_blocking([&c] { return c.value; });
  co_return r ? *r : -1;
}
Task<int> trivially_destructible_aggregate_in_place() {
  Counted c(9);
  co_return co_await take_pointing(Pointing{&c});
}

struct Tally {
  int value;
  int alive;
};

// The form's task is over, its frame gone, when the counts are read.
Task<Tally> count(Task<int> (*form)()) {
  Counted::alive = 0;
  int value = co_await form();
  co_return Tally{value, Counted::alive.load()};
}

}  // namespace

TEST(AsyncRuntime, AwaitingInTheCoroutineRulesFormsDestroysEachObjectOnce) {
  struct Case {
    const char* form;
    Task<int> (*run)();
    int want;
  };
  const Case cases[] = {
      {"class temporary in place", class_temporary_in_place, 1},
      {"string built in place", string_built_in_place, 40},
      {"aggregate named, then moved", aggregate_named_then_moved, 3},
      {"aggregate made by a function", aggregate_made_by_a_function, 4},
      {"aggregate bound in a statement of its own", aggregate_bound_in_a_statement_of_its_own, 5},
      {"aggregate built from an awaited value", aggregate_built_from_an_awaited_value, 6},
      {"owning job named first", owning_job_named_first, 7},
      {"job capturing by reference", job_capturing_by_reference, 8},
      {"trivially destructible aggregate in place", trivially_destructible_aggregate_in_place, 9},
  };
  platform::AsyncRuntime rt(2);
  for (const Case& c : cases) {
    auto r = rt.block_on(count(c.run));
    ASSERT_TRUE(r) << c.form << ": " << r.error().message();
    EXPECT_EQ(r->value, c.want) << c.form;
    EXPECT_EQ(r->alive, 0) << c.form;
  }
}
