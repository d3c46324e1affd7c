#include "platform/async_runtime.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/consign.hpp>
#include <boost/asio/dispatch.hpp>

namespace platform {
namespace detail {
namespace {
thread_local AsyncRuntime* current_runtime = nullptr;
}

bool on_any_worker_thread() {
  return current_runtime != nullptr;
}

AsyncRuntime& this_runtime() {
  return current_runtime ? *current_runtime : runtime();
}

std::string exception_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

void WaitList::wake_all(std::unique_lock<std::mutex>& lock) {
  auto woken = std::move(parked_);
  parked_.clear();
  lock.unlock();
  for (auto& p : woken) complete(p.ex, std::move(p.h), true);
}

void WaitList::cancel(std::uint64_t id) {
  std::unique_lock lock(mutex_);
  auto it = std::find_if(parked_.begin(), parked_.end(), [&](auto& p) { return p.id == id; });
  if (it == parked_.end()) return;
  auto ex = std::move(it->ex);
  Handler h = std::move(it->h);
  parked_.erase(it);
  lock.unlock();
  complete(ex, std::move(h), false);
}

void WaitList::complete(const boost::asio::any_io_executor& ex, Handler h, bool woken) {
  // Never inline: a waker (a sender under some lock) must not run the waiter.
  boost::asio::post(ex, [h = std::move(h), woken]() mutable { std::move(h)(woken); });
}

void run_while_waiting(AsyncRuntime& rt, std::chrono::steady_clock::time_point until,
                       const std::function<bool()>& done) {
  // A threaded runtime's loop belongs to its worker: a task stays on the
  // thread it started on.
  if (rt.kind() != RuntimeKind::CallingThread) {
    std::fputs("a waiting thread was lent the loop of a threaded runtime\n", stderr);
    std::abort();
  }
  using Clock = std::chrono::steady_clock;
  std::unique_lock lock(rt.loop_mutex_);
  for (;;) {
    if (done()) return;
    if (!rt.loop_taken_) break;
    // Another waiter runs the loop, this one's work with it: it tells us
    // when the work ends or the loop is free.
    if (until == Clock::time_point::max())
      rt.loop_cv_.wait(lock);
    else if (rt.loop_cv_.wait_until(lock, until) == std::cv_status::timeout)
      return;
  }
  rt.loop_taken_ = true;
  lock.unlock();
  AsyncRuntime::Worker& w = *rt.workers_[0];
  current_runtime = &rt;
  AsyncRuntime::current_worker = &w;
  while (!done() && !w.io.stopped()) {
    if (until == Clock::time_point::max())
      w.io.run_one();
    else if (Clock::now() >= until || w.io.run_one_until(until) == 0)
      break;
  }
  AsyncRuntime::current_worker = nullptr;
  current_runtime = nullptr;
  lock.lock();
  rt.loop_taken_ = false;
  rt.loop_cv_.notify_all();
}

void wake_waiters(AsyncRuntime& rt) {
  std::lock_guard lock(rt.loop_mutex_);
  // A waiter in the loop looks again once a handler has run; on the loop's
  // own thread the one running now is that handler.
  if (rt.loop_taken_ && AsyncRuntime::current_worker != rt.workers_[0].get())
    boost::asio::post(rt.workers_[0]->io, [] {});
  rt.loop_cv_.notify_all();
}

}  // namespace detail

namespace {
std::mutex process_runtime_mutex;
std::atomic<AsyncRuntime*> process_runtime{nullptr};
bool calling_thread_start = false;  // under the mutex
// The calling-thread runtime the threaded one replaced, never destroyed: a
// blocking job still running there ends on its own thread, and what it
// handed out stays valid memory. Each placing of work on a calling-thread
// runtime reads this to refuse it; being read, it stays, and keeps the
// runtime reachable to the end.
std::atomic<AsyncRuntime*> retired_runtime{nullptr};
}  // namespace

AsyncRuntime& runtime() {
  if (AsyncRuntime* rt = process_runtime.load(std::memory_order_acquire)) return *rt;
  std::lock_guard lock(process_runtime_mutex);
  if (AsyncRuntime* rt = process_runtime.load(std::memory_order_relaxed)) return *rt;
  // Never destroyed: tasks may still run while the process exits.
  auto* rt = new AsyncRuntime(
      0, 64, calling_thread_start ? RuntimeKind::CallingThread : RuntimeKind::Threaded);
  process_runtime.store(rt, std::memory_order_release);
  return *rt;
}

bool use_calling_thread_runtime() {
  std::lock_guard lock(process_runtime_mutex);
  if (process_runtime.load(std::memory_order_relaxed) != nullptr) return false;
  calling_thread_start = true;
  return true;
}

void use_threaded_runtime() {
  std::unique_lock lock(process_runtime_mutex);
  AsyncRuntime* old = process_runtime.load(std::memory_order_relaxed);
  if (old != nullptr && old->kind() == RuntimeKind::Threaded) return;
  calling_thread_start = false;
  // Retired before its tasks are counted, as `place` counts a task before
  // it looks: a spawn at the same moment sees one or the other.
  retired_runtime.store(old);
  if (old != nullptr && old->tasks_under_way()) {
    std::fputs("the command-line runtime still has a task under way as the threaded one starts\n",
               stderr);
    std::abort();
  }
  process_runtime.store(new AsyncRuntime(0, 64, RuntimeKind::Threaded), std::memory_order_release);
}

thread_local AsyncRuntime::Worker* AsyncRuntime::current_worker = nullptr;

// The blocking pool. Its threads are detached and own a share of this: one
// that has said it ended touches nothing of the runtime, which may be gone.
struct AsyncRuntime::BlockingPool {
  BlockingPool(unsigned max_threads, bool keep)
      : max(std::max(1u, max_threads)), keep_threads(keep) {}

  std::mutex mutex;
  std::condition_variable jobs_cv;   // a job came, or the runtime stops
  std::condition_variable ended_cv;  // a thread ended
  struct Job {
    std::function<void()> work;
    std::function<void()> answer;
  };
  std::deque<Job> jobs;
  unsigned live = 0;
  unsigned idle = 0;  // waiting for a job, or started to wait for one
  unsigned busy = 0;  // running a job
  const unsigned max;
  // Threaded kind: a thread waits for the next job rather than ending.
  const bool keep_threads;
  bool stopping = false;

  // `mutex` held; `idle_from_start`: it waits for jobs to come.
  static void start_thread(const std::shared_ptr<BlockingPool>& pool, bool idle_from_start) {
    ++pool->live;
    // Counted idle at once, a thread started to wait takes the next job even
    // before it runs: that job starts no other.
    if (idle_from_start) ++pool->idle;
    std::thread([pool, idle_from_start] { pool->run(idle_from_start); }).detach();
  }

  void run(bool counted_idle) {
    std::unique_lock lock(mutex);
    for (;;) {
      if (!counted_idle) {
        if (!keep_threads && jobs.empty()) break;
        ++idle;
      }
      jobs_cv.wait(lock, [&] { return stopping || !jobs.empty(); });
      --idle;
      if (jobs.empty()) break;  // stopping
      Job job = std::move(jobs.front());
      jobs.pop_front();
      ++busy;
      lock.unlock();
      job.work();
      job.work = nullptr;
      lock.lock();
      --busy;
      counted_idle = keep_threads;
      if (counted_idle) ++idle;
      lock.unlock();
      if (job.answer) job.answer();
      job.answer = nullptr;
      lock.lock();
    }
    --live;
    ended_cv.notify_all();
  }
};

AsyncRuntime::AsyncRuntime(unsigned workers, unsigned max_blocking_threads, RuntimeKind kind)
    : kind_(kind),
      second_with_second_task_(workers == 0),
      pool_(std::make_shared<BlockingPool>(max_blocking_threads, kind == RuntimeKind::Threaded)) {
  const unsigned all = kind == RuntimeKind::CallingThread ? 1
                       : workers == 0                     ? kDefaultWorkers
                                                          : workers;
  workers_.reserve(all);
  for (unsigned i = 0; i < all; ++i) workers_.push_back(std::make_unique<Worker>());
  if (kind == RuntimeKind::CallingThread) return;
  {
    std::lock_guard lock(workers_mutex_);
    start_workers(second_with_second_task_ ? 1 : all);
  }
  // One blocking thread waits from the start, as the first worker does: the
  // first name lookup or file job wakes it rather than starting a thread
  // on the way.
  std::lock_guard lock(pool_->mutex);
  BlockingPool::start_thread(pool_, true);
}

void AsyncRuntime::start_thread(Worker& w) {
  w.thread = std::thread([this, w = &w] {
    detail::current_runtime = this;
    current_worker = w;
    w->io.run();
    current_worker = nullptr;
    detail::current_runtime = nullptr;
  });
}

void AsyncRuntime::start_workers(unsigned count) {
  for (unsigned i = started_.load(); i < count && !workers_stopped_; ++i) {
    start_thread(*workers_[i]);
    // Published once the thread is there: placing reads it without the lock.
    started_.store(i + 1, std::memory_order_release);
  }
}

AsyncRuntime::Worker& AsyncRuntime::least_busy() {
  const unsigned n = started_.load(std::memory_order_acquire);
  // A tie keeps the task on the worker that spawns it, else the first.
  Worker* best = current_worker;
  if (!best || detail::current_runtime != this) best = workers_[0].get();
  for (unsigned i = 0; i < n; ++i) {
    Worker* w = workers_[i].get();
    if (w->running.load(std::memory_order_relaxed) < best->running.load(std::memory_order_relaxed))
      best = w;
  }
  return *best;
}

void AsyncRuntime::refuse_if_retired(const char* what) const {
  // Only a calling-thread runtime is ever retired.
  if (kind_ != RuntimeKind::CallingThread || retired_runtime.load() != this) return;
  std::fprintf(stderr, "%s the command-line runtime, retired since the threaded one started\n",
               what);
  std::abort();
}

AsyncRuntime::Worker& AsyncRuntime::place(const char* what) {
  // Only the second task counts: the rest find every worker there.
  if (spawned_.fetch_add(1) == 1 && kind_ == RuntimeKind::Threaded) {
    std::lock_guard lock(workers_mutex_);
    start_workers(static_cast<unsigned>(workers_.size()));
  }
  Worker& w = least_busy();
  if (kind_ == RuntimeKind::Threaded) {
    w.running.fetch_add(1, std::memory_order_relaxed);
    return w;
  }
  // Counted before it looks, as the switch retires before it counts: a
  // task placed as the switch runs is refused here or stops the switch.
  w.running.fetch_add(1);
  refuse_if_retired(what);
  return w;
}

boost::asio::any_io_executor AsyncRuntime::executor() {
  refuse_if_retired("an executor was asked of");
  if (current_worker && detail::current_runtime == this) return current_worker->io.get_executor();
  return least_busy().io.get_executor();
}

unsigned AsyncRuntime::worker_count() const {
  return started_.load(std::memory_order_acquire);
}

bool AsyncRuntime::tasks_under_way() const {
  return std::any_of(workers_.begin(), workers_.end(),
                     [](const auto& w) { return w->running.load() != 0; });
}

AsyncRuntime::~AsyncRuntime() {
  {
    std::lock_guard lock(workers_mutex_);
    workers_stopped_ = true;
  }
  for (auto& w : workers_) {
    w->work.reset();
    w->io.stop();
  }
  for (auto& w : workers_)
    if (w->thread.joinable()) w->thread.join();
  // A job under way may still finish its task here: it ends first.
  std::unique_lock lock(pool_->mutex);
  pool_->stopping = true;
  pool_->jobs_cv.notify_all();
  pool_->ended_cv.wait(lock, [&] { return pool_->live == 0; });
}

void AsyncRuntime::post_blocking(std::function<void()> work, std::function<void()> answer) {
  refuse_if_retired("a blocking job was given to");
  std::lock_guard lock(pool_->mutex);
  pool_->jobs.push_back({std::move(work), std::move(answer)});
  // An idle thread counts as idle until it has woken and taken its job:
  // each job waiting needs one of its own, or it would wait behind another
  // job that blocks.
  if (pool_->jobs.size() > pool_->idle && pool_->live < pool_->max)
    BlockingPool::start_thread(pool_, false);
  else
    pool_->jobs_cv.notify_one();
}

std::chrono::nanoseconds next_aligned_wait(std::chrono::system_clock::time_point now,
                                           std::chrono::nanoseconds period) {
  auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  auto rem = since % period;
  if (rem < std::chrono::nanoseconds::zero()) rem += period;
  return period - rem;
}

Task<void> sleep_for(std::chrono::nanoseconds d) {
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, d);
  co_await t.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

namespace {

class WallClock final : public ScheduleClock {
 public:
  time_point now() override { return std::chrono::system_clock::now(); }
  void wait_until(time_point at, const boost::asio::any_io_executor& ex, WaitHandler h) override {
    // The handler holds its timer; the timer's cancellation hook in the
    // slot stays valid until the schedule clears the slot after the wait.
    auto timer = std::make_shared<boost::asio::system_timer>(ex, at);
    timer->async_wait(boost::asio::consign(std::move(h), timer));
  }
};

}  // namespace

std::shared_ptr<ScheduleClock> wall_clock() {
  static const std::shared_ptr<ScheduleClock> clock = std::make_shared<WallClock>();
  return clock;
}

struct PeriodicHandle::State {
  explicit State(boost::asio::any_io_executor ex) : strand(boost::asio::make_strand(ex)) {}
  boost::asio::strand<boost::asio::any_io_executor> strand;
  // Bound to the wait alone, so that `stop` never cancels a run; emitted and
  // cleared on the strand only.
  boost::asio::cancellation_signal stop_wait;
  std::atomic<bool> stopped{false};
};

PeriodicHandle::PeriodicHandle(std::shared_ptr<State> state, JoinHandle<void> loop)
    : state_(std::move(state)), loop_(std::move(loop)) {}

void PeriodicHandle::stop() {
  state_->stopped = true;
  boost::asio::dispatch(state_->strand,
                        [s = state_] { s->stop_wait.emit(boost::asio::cancellation_type::all); });
}

PeriodicHandle AsyncRuntime::every(std::chrono::nanoseconds period, std::function<Task<void>()> job,
                                   std::shared_ptr<ScheduleClock> clock) {
  refuse_if_retired("a schedule was asked of");
  if (kind_ == RuntimeKind::CallingThread) {
    // Its firings would wait for a thread that waits on the runtime.
    std::fputs("a schedule was asked of a calling-thread runtime\n", stderr);
    std::abort();
  }
  Worker& home = place("a schedule was asked of");
  auto state = std::make_shared<PeriodicHandle::State>(home.io.get_executor());
  auto loop = [state, period, job = std::move(job), clock = std::move(clock)]() -> Task<void> {
    // Raw pointers in the co_await temporaries (the rule in the header); the
    // lambda keeps both alive.
    ScheduleClock* c = clock.get();
    PeriodicHandle::State* st = state.get();
    while (!st->stopped) {
      auto now = c->now();
      ScheduleClock::time_point at =
          now + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    next_aligned_wait(now, period));
      auto token = boost::asio::bind_cancellation_slot(
          st->stop_wait.slot(), boost::asio::as_tuple(boost::asio::use_awaitable));
      auto waiting = boost::asio::async_initiate<decltype(token), void(boost::system::error_code)>(
          [c, st, at](ScheduleClock::WaitHandler h) {
            c->wait_until(at, st->strand, std::move(h));
          },
          token);
      co_await std::move(waiting);
      st->stop_wait.slot().clear();
      if (st->stopped) break;
      co_await job();
    }
  };
  auto done = std::make_shared<detail::TaskState<void>>(waited_loop());
  boost::asio::co_spawn(state->strand, std::move(loop), completion<void>(done, &home));
  return PeriodicHandle(state, JoinHandle<void>(done));
}

}  // namespace platform
