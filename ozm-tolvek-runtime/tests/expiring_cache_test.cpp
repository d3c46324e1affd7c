// The expiring cache on its own: the staleness boundary, one loader for a
// burst of callers, failures handed on, and a fresh value kept by a clear.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <set>

#include "ozm_tolvek_async/test_util.h"
#include "ozm_tolvek_runtime/expiring_cache.h"
#include "ozm_tolvek_types/testing/recording_sink.h"

namespace expiring_probe {

using namespace std::chrono_literals;
using ozm_tolvek_async::Future;
using ozm_tolvek_async::ManualTimeSource;
using ozm_tolvek_async::SystemTime;
using ozm_tolvek_runtime::ExpiringCache;
using Cache = ExpiringCache<std::string>;
using Loaded = std::expected<Cache::Pair, std::string>;

// The expiries and clock readings in these tests are offsets from this fixed instant, so no result
// depends on the real time.
const SystemTime kT = SystemTime{} + 1'700'000'000s;

// Drives a future with a single poll. An empty result means that it threw or is still waiting.
// Pass only futures that can finish without time moving, since the completion handler writes to
// the local `out`.
template <typename T>
std::optional<T> run_now(boost::asio::io_context& io, Future<T> f) {
  std::optional<T> out;
  boost::asio::co_spawn(io, std::move(f), [&](std::exception_ptr e, T v) {
    if (!e) out.emplace(std::move(v));
  });
  // A poll that runs out of work leaves the io_context stopped, and a later poll would then return
  // at once. Tests that call this repeatedly on one `io` need the restart.
  io.restart();
  io.poll();
  return out;
}

// Awaits nothing, so a load built on it finishes within one `run_now`.
Future<Loaded> ready(std::string v, SystemTime expiry) {
  co_return Cache::Pair{std::move(v), expiry};
}

// With a 120s buffer and an expiry at 21600s, the value goes stale at 21480s exactly: 21479 + 120
// is still below 21600, while 21480 + 120 reaches it.
TEST(ExpiringCache, FreshUntilExpiryMinusTheBuffer) {
  struct Case {
    std::chrono::seconds now_after_start;
    bool fresh;
  } cases[] = {{0s, true}, {21479s, true}, {21480s, false}, {21481s, false}, {21600s, false}};
  for (const auto& c : cases) {
    // Each case needs its own cache, because a stale reading empties the one it was made on.
    boost::asio::io_context io;
    Cache cache(120s);
    auto loaded = run_now(
        io, cache.value_or_load([] { return ready("tok", kT + 21600s); }, std::string("x")));
    ASSERT_TRUE(loaded && *loaded);
    ozm_tolvek_types::test_support::RecordingSink sink;
    auto got = run_now(io, cache.fresh_value_or_clear(kT + c.now_after_start));
    // Two optionals are nested here: the outer one says the future finished, the inner one whether
    // a fresh value was found.
    ASSERT_TRUE(got);
    EXPECT_EQ(got->has_value(), c.fresh) << c.now_after_start.count();
    EXPECT_EQ(sink.find("An item existed but it expired.").has_value(), !c.fresh);
    // A stale value is gone afterwards, even for an earlier `now`.
    auto again = run_now(io, cache.fresh_value_or_clear(kT));
    EXPECT_EQ(again && again->has_value(), c.fresh);
  }
}

TEST(ExpiringCache, LoadReturnsItsOwnValueEvenWhenStale) {
  boost::asio::io_context io;
  Cache cache(120s);
  auto loaded =
      run_now(io, cache.value_or_load([] { return ready("short", kT + 60s); }, std::string("x")));
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, "short");
  // The value expires at 60s and the buffer is 120s, so it is already stale at `kT`. This call
  // removes it, which forces the next `value_or_load` to run its loader.
  auto next = run_now(io, cache.fresh_value_or_clear(kT));
  ASSERT_TRUE(next);
  EXPECT_FALSE(next->has_value());
  int calls = 0;
  auto reload = run_now(io, cache.value_or_load(
                                [&] {
                                  ++calls;
                                  return ready("new", kT + 600s);
                                },
                                std::string("x")));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(**reload, "new");
}

struct Burst {
  int loader_calls = 0;
  std::vector<std::expected<std::string, std::string>> results;
};

// Ten callers on an empty cache; each loader waits for the clock to move.
void burst(bool fail, Burst& b) {
  boost::asio::io_context io;
  auto clock = std::make_shared<ManualTimeSource>(kT);
  Cache cache(120s);
  for (int i = 0; i < 10; ++i) {
    // A coroutine lambda reads its captures from the closure, so the closure must stay alive until
    // the load ends.
    auto load = [&b, clock, fail]() -> Future<Loaded> {
      int n = ++b.loader_calls;
      // The deadline counts from the moment this loader starts, so loads that run in turn take a
      // second each.
      auto wait = ManualTimeSource::wait_until(clock, clock->now() + 1s);
      co_await std::move(wait);
      if (fail) co_return std::unexpected("load " + std::to_string(n) + " failed");
      co_return Cache::Pair{"value " + std::to_string(n), kT + 3600s};
    };
    boost::asio::co_spawn(io, cache.value_or_load(load, std::string("cancelled")),
                          [&b](std::exception_ptr e, std::expected<std::string, std::string> r) {
                            if (!e) b.results.push_back(std::move(r));
                          });
  }
  // Ten failing loads in a row need at least ten clock steps. The cap of 20 ends the loop if some
  // caller never finishes.
  for (int round = 0; round < 20 && b.results.size() < 10; ++round) {
    io.restart();
    io.poll();
    clock->advance(1s);
  }
  io.restart();
  io.poll();
}

TEST(ExpiringCache, ABurstOfCallersRunsOneLoader) {
  Burst b;
  burst(false, b);
  EXPECT_EQ(b.loader_calls, 1);
  ASSERT_EQ(b.results.size(), 10u);
  for (const auto& r : b.results) EXPECT_EQ(r, "value 1");
}

// A failed load leaves nothing to share, so the next waiter runs its own loader, giving "load 1
// failed" up to "load 10 failed".
TEST(ExpiringCache, FailuresAreNotSharedEachWaiterTriesInTurn) {
  Burst b;
  burst(true, b);
  EXPECT_EQ(b.loader_calls, 10);
  ASSERT_EQ(b.results.size(), 10u);
  std::set<std::string> errors;
  for (const auto& r : b.results) {
    ASSERT_FALSE(r);
    errors.insert(r.error());
  }
  EXPECT_EQ(errors.size(), 10u);  // each caller got the error of its own loader
}

TEST(ExpiringCache, AFreshValueStoredDuringAClearSurvives) {
  boost::asio::io_context io;
  auto clock = std::make_shared<ManualTimeSource>(kT);
  Cache cache(120s);
  std::optional<std::expected<std::string, std::string>> loaded;
  auto load = [clock]() -> Future<Loaded> {
    auto wait = ManualTimeSource::wait_until(clock, kT + 1s);
    co_await std::move(wait);
    co_return Cache::Pair{"fresh", kT + 3600s};
  };
  boost::asio::co_spawn(io, cache.value_or_load(load, std::string("x")),
                        [&](std::exception_ptr, std::expected<std::string, std::string> r) {
                          loaded = std::move(r);
                        });
  // Runs the loader as far as its wait, so the clear below starts in the middle of the load.
  io.poll();
  // A clear that starts while the load runs must not drop what it stores.
  std::optional<std::optional<std::string>> cleared;
  boost::asio::co_spawn(io, cache.fresh_value_or_clear(kT + 1s),
                        [&](std::exception_ptr, std::optional<std::string> r) { cleared = r; });
  io.restart();
  io.poll();
  clock->advance(1s);
  io.restart();
  io.poll();
  ASSERT_TRUE(loaded && *loaded);
  ASSERT_TRUE(cleared);
  // Nothing was stored when the clear began, so it finds no value; the read below shows that it
  // left the new one alone.
  EXPECT_FALSE(cleared->has_value());
  auto after = run_now(io, cache.fresh_value_or_clear(kT + 1s));
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, "fresh");
}

TEST(ExpiringCache, CopiesShareTheValue) {
  boost::asio::io_context io;
  Cache cache(10s);
  // Copied before the load, so finding the value through `copy` proves shared storage and not a
  // snapshot.
  Cache copy = cache;
  (void)run_now(io, cache.value_or_load([] { return ready("shared", kT + 60s); }, std::string()));
  auto got = run_now(io, copy.fresh_value_or_clear(kT));
  EXPECT_EQ(*got, "shared");
  // The debug text hides the stored value, even though one is present.
  EXPECT_EQ(ozm_tolvek_types::to_debug(cache),
            "ExpiringCache { buffer_time: 10s, value: RwLock { .. }, _phantom: PhantomData }");
}

}  // namespace expiring_probe
