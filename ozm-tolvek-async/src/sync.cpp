/*
 * A read-write lock and a single-permit gate for coroutines, built from counters and flags under a
 * mutex that is not held while a coroutine waits. A caller that finds the state taken parks in a
 * queue; a release changes the state and then wakes. Waking grants nothing: the woken coroutine
 * loops and checks again, as another caller may have come first.
 */
#include "ozm_tolvek_async/sync.h"

namespace ozm_tolvek_async {

std::optional<AsyncRwLock::ReadGuard> AsyncRwLock::try_read() {
  std::lock_guard lock(*mutex_);
  if (writer_ || writers_waiting_ > 0) return std::nullopt;
  ++readers_;
  return ReadGuard(this);
}

std::optional<AsyncRwLock::WriteGuard> AsyncRwLock::try_write() {
  std::lock_guard lock(*mutex_);
  if (writer_ || readers_ > 0) return std::nullopt;
  writer_ = true;
  return WriteGuard(this);
}

Future<std::optional<AsyncRwLock::ReadGuard>> AsyncRwLock::read() {
  for (;;) {
    std::unique_lock lock(*mutex_);
    // Waiting writers go first, so a stream of readers cannot starve them.
    if (!writer_ && writers_waiting_ == 0) {
      ++readers_;
      co_return ReadGuard(this);
    }
    if (!co_await readers_q_->wait(lock)) co_return std::nullopt;
  }
}

Future<std::optional<AsyncRwLock::WriteGuard>> AsyncRwLock::write() {
  for (;;) {
    std::unique_lock lock(*mutex_);
    if (!writer_ && readers_ == 0) {
      writer_ = true;
      co_return WriteGuard(this);
    }
    // Counted until this writer runs again, not just while queued, so new readers stay out between
    // its wake and its next check.
    ++writers_waiting_;
    // The wait leaves `lock` empty, so the mutex has to be taken afresh before the count is
    // touched.
    bool woken = co_await writers_q_->wait(lock);
    std::unique_lock relock(*mutex_);
    --writers_waiting_;
    if (!woken) {
      // Readers held back for this writer may go now.
      if (writers_waiting_ == 0 && !writer_) readers_q_->wake_all(relock);
      co_return std::nullopt;
    }
  }
}

void AsyncRwLock::release_read() {
  std::unique_lock lock(*mutex_);
  // A writer counts itself under this mutex before it queues.
  if (--readers_ == 0 && writers_waiting_ > 0) writers_q_->wake_one(lock);
}

void AsyncRwLock::release_write() {
  std::unique_lock lock(*mutex_);
  writer_ = false;
  if (writers_waiting_ > 0) {
    writers_q_->wake_one(lock);
  } else {
    readers_q_->wake_all(lock);
  }
}

std::optional<Gate::Permit> Gate::try_acquire() {
  std::lock_guard lock(waiters_->mutex());
  if (taken_) return std::nullopt;
  taken_ = true;
  return Permit(this);
}

Future<std::optional<Gate::Permit>> Gate::acquire() {
  for (;;) {
    std::unique_lock lock(waiters_->mutex());
    if (!taken_) {
      taken_ = true;
      co_return Permit(this);
    }
    if (!co_await waiters_->wait(lock)) co_return std::nullopt;
  }
}

void Gate::release() {
  std::unique_lock lock(waiters_->mutex());
  // Freed before the wake, so a newcomer may take the permit first; the woken waiter then parks
  // again.
  taken_ = false;
  waiters_->wake_one(lock);
}

}  // namespace ozm_tolvek_async
