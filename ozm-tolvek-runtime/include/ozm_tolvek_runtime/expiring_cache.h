// One cached value with its expiry, shared by the handles that copy it: at
// most one load at a time, a success served to every waiter, a failure
// handing the turn to the next waiter.
//
//   ExpiringCache<Identity> cache(10s);                        // the buffer time
//   if (auto v = co_await cache.fresh_value_or_clear(now)) ... // a hit
//   auto r = co_await cache.value_or_load(loader);             // loader: Future<expected<pair, E>>
//
// Freshness: `now` < expiry - buffer. A pair found expired is cleared only
// after a second look under the write lock, with the caller's own `now`.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <utility>

#include "ozm_tolvek_async/sync.h"
#include "ozm_tolvek_runtime_api/identity.h"
#include "ozm_tolvek_types/debug.h"
#include "ozm_tolvek_types/event.h"

namespace ozm_tolvek_runtime {

using SystemTime = std::chrono::system_clock::time_point;

inline constexpr std::string_view kExpiringCacheTarget = "ozm_tolvek_runtime::expiring_cache";

// True when a pair stored with `expiry` is expired at `now`.
inline bool instant_at_or_after(SystemTime expiry, std::chrono::nanoseconds buffer,
                                SystemTime now) {
  return now >= expiry - std::chrono::duration_cast<SystemTime::duration>(buffer);
}

template <typename T>
class ExpiringCache {
 public:
  using Pair = std::pair<T, SystemTime>;

  explicit ExpiringCache(std::chrono::nanoseconds buffer_time)
      : buffer_time_(buffer_time), value_(std::make_shared<Slot>()) {}

  std::chrono::nanoseconds buffer_time() const { return buffer_time_; }

  ozm_tolvek_async::Future<std::optional<T>> fresh_value_or_clear(SystemTime now) const {
    // The fresh path takes the read lock at once when no writer holds or
    // awaits it, and then never suspends: it needs no share of the slot.
    // Before any wait the slot is shared, since this handle may go meanwhile.
    std::shared_ptr<Slot> kept;
    Slot* slot = value_.get();
    auto buffer = buffer_time_;
    {
      std::optional<ozm_tolvek_async::AsyncRwLock::ReadGuard> guard = slot->lock.try_read();
      if (!guard) {
        kept = value_;
        auto read = slot->lock.read();
        auto got = co_await std::move(read);
        if (!got) co_return std::nullopt;
        guard.emplace(std::move(*got));
      }
      const Pair* p = slot->cell->get();
      // An empty cell is being loaded or will be: nothing to clear.
      if (!p) co_return std::nullopt;
      {
        if (!instant_at_or_after(p->second, buffer, now)) co_return p->first;
        if (ozm_tolvek_types::event_enabled(ozm_tolvek_types::Level::Debug, kExpiringCacheTarget)) {
          auto expiry = ozm_tolvek_runtime_api::debug_instant(p->second);
          auto delta = delta_text(now, p->second);
          ozm_tolvek_types::event(
              ozm_tolvek_types::Level::Debug, kExpiringCacheTarget,
              "An item existed but it expired.",
              ozm_tolvek_types::field("expiry", ozm_tolvek_types::Verbatim{expiry}),
              ozm_tolvek_types::field("delta", ozm_tolvek_types::Verbatim{delta}));
        }
      }
    }
    if (!kept) kept = value_;
    auto write = slot->lock.write();
    auto guard = co_await std::move(write);
    if (!guard) co_return std::nullopt;
    if (const Pair* p = slot->cell->get(); p && instant_at_or_after(p->second, buffer, now))
      slot->cell = std::make_unique<ozm_tolvek_async::AsyncOnceCell<Pair>>();
    co_return std::nullopt;
  }

  // `load` yields Future<std::expected<Pair, E>>; `cancelled` is the error
  // of a caller whose wait is cancelled.
  template <typename F, typename E>
  ozm_tolvek_async::Future<std::expected<T, E>> value_or_load(F load, E cancelled) const {
    auto slot = value_;
    auto read = slot->lock.read();
    auto guard = co_await std::move(read);
    if (!guard) co_return std::unexpected(std::move(cancelled));
    if (const Pair* p = slot->cell->get()) co_return p->first;
    auto init = slot->cell->get_or_try_init(std::move(load), std::move(cancelled));
    auto got = co_await std::move(init);
    if (!got) co_return std::unexpected(std::move(got.error()));
    co_return (*got)->first;
  }

  // ExpiringCache { buffer_time: 10s, value: .., _phantom: PhantomData }
  void debug(ozm_tolvek_types::DebugWriter& w) const {
    w.record("ExpiringCache")
        .field("buffer_time", buffer_time_)
        .field_raw("value", "RwLock { .. }")
        .field_raw("_phantom", "PhantomData")
        .finish();
  }

 private:
  struct Slot {
    ozm_tolvek_async::AsyncRwLock lock;
    // Replaced by a new, empty cell under the write lock.
    std::unique_ptr<ozm_tolvek_async::AsyncOnceCell<Pair>> cell =
        std::make_unique<ozm_tolvek_async::AsyncOnceCell<Pair>>();
  };

  // "elapsed 1s" once the expiry has passed, else "remaining 2s".
  static std::string delta_text(SystemTime now, SystemTime expiry) {
    using std::chrono::duration_cast;
    using std::chrono::nanoseconds;
    if (now >= expiry)
      return "Ok(" + ozm_tolvek_types::duration_text(duration_cast<nanoseconds>(now - expiry)) +
             ")";
    return "Err(SystemTimeError(" +
           ozm_tolvek_types::duration_text(duration_cast<nanoseconds>(expiry - now)) + "))";
  }

  std::chrono::nanoseconds buffer_time_;
  std::shared_ptr<Slot> value_;
};

}  // namespace ozm_tolvek_runtime
