// Parked coroutines of the SDK's async primitives: a waiter is a completion
// handler, not a thread. Waking completes it with true on its own executor;
// cancelling its operation completes it at once with false.
//
//   std::unique_lock lock(waiters.mutex());
//   if (!ready()) { bool woken = co_await waiters.wait(lock); ... }   // unlocks
//   ...
//   std::unique_lock lock(waiters.mutex());
//   waiters.wake_all(lock);                                          // unlocks
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ozm_tolvek_async/handler.h"
#include "ozm_tolvek_async/time.h"

namespace ozm_tolvek_async {

// Lets go of a parked waiter's lock. The lock lives in the waiter's
// coroutine frame, and once the mutex is free a waker on another thread may
// resume that coroutine and end it: the lock is emptied first, so nothing
// writes to the frame after the mutex is released.
inline void release_parked(std::unique_lock<std::mutex>& lock) {
  lock.release()->unlock();
}

class Waiters : public std::enable_shared_from_this<Waiters> {
 public:
  using Handler = ozm_tolvek_async::Handler<bool>;

  // Queues that guard one state together share its mutex.
  static std::shared_ptr<Waiters> make(std::shared_ptr<std::mutex> m = nullptr) {
    // The queue and its count in one block.
    struct Made final : Waiters {
      explicit Made(std::shared_ptr<std::mutex> m) : Waiters(std::move(m)) {}
    };
    return std::make_shared<Made>(m ? std::move(m) : std::make_shared<std::mutex>());
  }
  std::mutex& mutex() { return *mutex_; }
  bool empty() const { return parked_.empty(); }

  // Parks the awaiting coroutine and releases `lock`; true when woken,
  // false when its operation was cancelled.
  Future<bool> wait(std::unique_lock<std::mutex>& lock) {
    // Pointers, not owners: the caller holds the queue and the lock while
    // it waits.
    Waiters* self = this;
    std::unique_lock<std::mutex>* held = &lock;
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(bool)>(
        [self, held](auto h) { self->park(Handler(std::move(h)), *held); },
        boost::asio::use_awaitable);
  }

  void wake_one(std::unique_lock<std::mutex>& lock) { wake(lock, false); }
  void wake_all(std::unique_lock<std::mutex>& lock) { wake(lock, true); }

 private:
  explicit Waiters(std::shared_ptr<std::mutex> m) : mutex_(std::move(m)) {}

  void park(Handler h, std::unique_lock<std::mutex>& lock) {
    std::uint64_t id = next_id_++;
    auto slot = h.get_cancellation_slot();
    if (slot.is_connected()) {
      std::weak_ptr<Waiters> weak = shared_from_this();
      slot.assign([weak, id](boost::asio::cancellation_type) {
        if (auto self = weak.lock()) self->cancel(id);
      });
    }
    // A list: a parked handler is never moved while others come and go.
    parked_.emplace_back(id, std::move(h));
    release_parked(lock);
  }

  void cancel(std::uint64_t id) {
    std::unique_lock lock(*mutex_);
    for (auto it = parked_.begin(); it != parked_.end(); ++it) {
      if (it->first != id) continue;
      std::list<std::pair<std::uint64_t, Handler>> one;
      one.splice(one.end(), parked_, it);
      lock.unlock();
      complete(std::move(one.front().second), false);
      return;
    }
  }

  void wake(std::unique_lock<std::mutex>& lock, bool all) {
    std::list<std::pair<std::uint64_t, Handler>> woken;
    if (all)
      woken.splice(woken.end(), parked_);
    else if (!parked_.empty())
      woken.splice(woken.end(), parked_, parked_.begin());
    lock.unlock();
    for (auto& [id, h] : woken) complete(std::move(h), true);
  }

  // The slot is left to the waiter, which clears it as it resumes on its own
  // executor: the waker runs elsewhere, and a cancellation may be emitting
  // through the slot there at this very moment. A late one finds no id.
  static void complete(Handler h, bool woken) {
    // Never inline: the waker may hold a lock the waiter needs.
    auto ex = boost::asio::prefer(h.get_executor(), boost::asio::execution::blocking.never);
    ex.execute([h = std::move(h), woken]() mutable { std::move(h)(woken); });
  }

  std::shared_ptr<std::mutex> mutex_;
  std::list<std::pair<std::uint64_t, Handler>> parked_;
  std::uint64_t next_id_ = 0;
};

}  // namespace ozm_tolvek_async
