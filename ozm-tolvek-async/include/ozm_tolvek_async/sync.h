// The SDK's async primitives: a once-cell with one loader at a time, a
// reader-writer lock and a one-permit gate. Waiters park as handlers
// (waiters.h); no thread is held while they wait.
//
//   AsyncOnceCell<Profile> cell;
//   std::expected<const Profile*, LoadError> p =
//       co_await cell.get_or_try_init([&]() -> Future<std::expected<Profile, LoadError>> {...});
//   // a failed or cancelled load leaves the cell empty; the next caller loads
//   const Profile* now = cell.get_or_init_now([&] { return read_profile_now(); });
//   // nullptr while another caller loads, or when the maker gives nullopt
//
//   AsyncRwLock lock;
//   { auto r = co_await lock.read(); ... }    // many readers, or
//   { auto w = co_await lock.write(); ... }   // one writer; waiting writers go first
//
//   Gate gate;                                // one permit
//   auto permit = co_await gate.acquire();    // released with `permit`
//
// `read`, `write` and `acquire` give nullopt when the awaiting operation is
// cancelled while it waits.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include "ozm_tolvek_async/time.h"
#include "ozm_tolvek_async/waiters.h"

namespace ozm_tolvek_async {

template <typename T>
class AsyncOnceCell {
 public:
  AsyncOnceCell() = default;
  AsyncOnceCell(const AsyncOnceCell&) = delete;
  AsyncOnceCell& operator=(const AsyncOnceCell&) = delete;

  const T* get() const { return ready_.load(std::memory_order_acquire); }

  // The value, made here by `make` (a std::optional<T>) when the cell is
  // empty and no load runs: a loader that can answer on the calling thread
  // needs no coroutine. nullptr when a load runs elsewhere or `make` gives
  // nullopt; the caller then waits with get_or_try_init.
  template <typename F>
  const T* get_or_init_now(F make) {
    if (const T* set = get()) return set;
    // Claimed, published and given back without the lock: only waiters need
    // it, and a cell that none has waited on has none.
    if (!claim()) return nullptr;
    LoadGuard guard{this};
    // A load that ended before the claim published first.
    if (const T* set = get()) return set;
    // The maker's answer is made in the slot itself, so the value is never
    // moved; the empty slot it replaces holds nothing to end, and one that a
    // throwing maker leaves behind is made empty again.
    std::destroy_at(&value_);
    try {
      ::new (static_cast<void*>(&value_)) std::optional<T>(make());
    } catch (...) {
      ::new (static_cast<void*>(&value_)) std::optional<T>();
      throw;
    }
    guard.cell = nullptr;
    // Published before the claim is given back, so no later claim loads again.
    // Set once and never cleared: the address holds for good.
    const T* out = value_ ? publish_set() : nullptr;
    give_back();
    return out;
  }

  // `load` is called by one caller at a time and only while the cell is
  // empty; E is its error. nullopt in the error slot never occurs: a waiter
  // whose wait is cancelled gets `cancelled`.
  template <typename F, typename E = typename std::invoke_result_t<F>::value_type::error_type>
  Future<std::expected<const T*, E>> get_or_try_init(F load, E cancelled = E{}) {
    for (;;) {
      std::unique_lock lock(mutex_);
      if (const T* set = get()) co_return set;
      if (claim()) {
        lock.unlock();
        LoadGuard guard{this};
        // A maker publishes without the lock: one that ended since the look
        // above published first.
        if (const T* set = get()) co_return set;
        auto r = co_await load();
        std::unique_lock relock(mutex_);
        guard.cell = nullptr;
        if (r) publish(std::move(*r));
        loading_ = false;
        wake_all(relock);
        if (!r) co_return std::unexpected(std::move(r.error()));
        std::lock_guard again(mutex_);
        co_return &*value_;
      }
      // Most cells are only ever loaded by one caller: the queue is made by
      // the first that has to wait. Its lock is taken before the cell's is
      // given up, so a load that ends now still finds this waiter parked.
      if (!waiters_) waiters_ = Waiters::make();
      std::shared_ptr<Waiters> queue = waiters_;
      std::unique_lock parked(queue->mutex());
      lock.unlock();
      // Marked before the last look at the claim, which a maker gives back
      // without the cell's lock before it looks for waiters: of the two, one
      // sees the other, so no waiter parks after the wake that was its own.
      waited_.store(true);
      if (!loading_.load()) {
        parked.unlock();
        continue;
      }
      if (!co_await queue->wait(parked)) co_return std::unexpected(std::move(cancelled));
    }
  }

 private:
  // A load dropped half way (its coroutine destroyed) frees the cell for
  // the next caller.
  struct LoadGuard {
    AsyncOnceCell* cell;
    ~LoadGuard() {
      if (!cell) return;
      std::unique_lock lock(cell->mutex_);
      cell->loading_ = false;
      cell->wake_all(lock);
    }
  };

  // True for the one caller that may load now.
  bool claim() {
    bool idle = false;
    return loading_.compare_exchange_strong(idle, true, std::memory_order_acquire);
  }

  // Called once, by the claim's holder.
  const T* publish(T&& v) {
    value_.emplace(std::move(v));
    return publish_set();
  }
  // The same for a value already in its slot.
  const T* publish_set() {
    const T* out = &*value_;
    ready_.store(out, std::memory_order_release);
    return out;
  }

  // A maker's claim given back without the cell's lock; waiters, if any
  // ever came, are woken with it.
  void give_back() {
    loading_.store(false);
    if (!waited_.load()) return;
    std::unique_lock lock(mutex_);
    wake_all(lock);
  }

  // Called with the cell's lock held; releases it.
  void wake_all(std::unique_lock<std::mutex>& lock) {
    std::shared_ptr<Waiters> queue = waiters_;
    if (!queue) return lock.unlock();
    std::unique_lock parked(queue->mutex());
    lock.unlock();
    queue->wake_all(parked);
  }

  mutable std::mutex mutex_;  // the value and the queue pointer
  std::shared_ptr<Waiters> waiters_;
  std::optional<T> value_;
  // The value's address once it is set, read without the lock.
  std::atomic<const T*> ready_{nullptr};
  // Claimed by a loader; given back after any publish.
  std::atomic<bool> loading_{false};
  // Set for good by the first waiter, before its last look at loading_.
  std::atomic<bool> waited_{false};
};

class AsyncRwLock {
 public:
  AsyncRwLock()
      : mutex_(std::make_shared<std::mutex>()),
        readers_q_(Waiters::make(mutex_)),
        writers_q_(Waiters::make(mutex_)) {}
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  class ReadGuard {
   public:
    explicit ReadGuard(AsyncRwLock* l) : lock_(l) {}
    ReadGuard(ReadGuard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
    ReadGuard& operator=(ReadGuard&&) = delete;
    ~ReadGuard() {
      if (lock_) lock_->release_read();
    }

   private:
    AsyncRwLock* lock_;
  };
  class WriteGuard {
   public:
    explicit WriteGuard(AsyncRwLock* l) : lock_(l) {}
    WriteGuard(WriteGuard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
    WriteGuard& operator=(WriteGuard&&) = delete;
    ~WriteGuard() {
      if (lock_) lock_->release_write();
    }

   private:
    AsyncRwLock* lock_;
  };

  Future<std::optional<ReadGuard>> read();
  Future<std::optional<WriteGuard>> write();
  std::optional<ReadGuard> try_read();
  std::optional<WriteGuard> try_write();

 private:
  void release_read();
  void release_write();
  std::shared_ptr<std::mutex> mutex_;  // the lock's state and both queues
  std::shared_ptr<Waiters> readers_q_;
  std::shared_ptr<Waiters> writers_q_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  std::size_t writers_waiting_ = 0;
};

class Gate {
 public:
  Gate() : waiters_(Waiters::make()) {}
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  class Permit {
   public:
    explicit Permit(Gate* g) : gate_(g) {}
    Permit(Permit&& o) noexcept : gate_(std::exchange(o.gate_, nullptr)) {}
    Permit& operator=(Permit&&) = delete;
    ~Permit() {
      if (gate_) gate_->release();
    }

   private:
    Gate* gate_;
  };

  Future<std::optional<Permit>> acquire();
  std::optional<Permit> try_acquire();

 private:
  void release();
  std::shared_ptr<Waiters> waiters_;
  bool taken_ = false;
};

}  // namespace ozm_tolvek_async
