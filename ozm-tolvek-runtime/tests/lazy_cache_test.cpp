// The lazy identity cache under the manual clock: shared loads, failures,
// timeouts, the freshness boundary and jitter.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <limits>

#include "min_components.h"
#include "ozm_tolvek_async/test_util.h"
#include "ozm_tolvek_runtime/client/identity/cache/lazy.h"
#include "ozm_tolvek_types/testing/recording_sink.h"

namespace lazy_probe {

namespace api = ozm_tolvek_runtime_api;
using namespace ozm_tolvek_runtime::client::identity::cache;
using namespace std::chrono_literals;
using ozm_tolvek_async::ManualSleep;
using ozm_tolvek_async::ManualTimeSource;
using ozm_tolvek_async::SystemTime;
using ozm_tolvek_types::BoxError;
using ozm_tolvek_types::ConfigBag;
using ozm_tolvek_types::DebugWriter;

// The tests drive the lazy identity cache with a fixture whose clock moves by hand, so loads,
// timeouts and expiry happen at exact instants. Fixture::start launches a resolve as a coroutine
// and runs it as far as it can go; its outcome lands in a shared optional that stays empty while
// the load waits. The resolver takes its answers from a shared Script and puts the number of the
// call into the identity, so a returned value tells which load produced it. After moving time with
// advance, tests compare values, call counts and log records.
const SystemTime kStart = SystemTime{} + 1'700'000'000s;

// Each call takes the next step of the script: an identity or an error,
// answered after `after` on the manual clock (never, for a hang).
struct Step {
  // Without a value the identity has no expiry, and the cache applies its own default lifetime.
  std::optional<SystemTime> expiry;
  bool fail = false;
  // An empty optional means a hang, which differs from 0s: a 0s step is answered before
  // Fixture::start returns.
  std::optional<ozm_tolvek_async::Duration> after = 0s;
};
struct Script {
  std::vector<Step> steps;
  // Doubles as the index of the next step, so it must start at zero and match the number of steps
  // already taken.
  int calls = 0;
};

// The resolver's methods are const, so progress through the script lives behind a shared pointer.
// Two resolvers given the same Script carry on one sequence, which the partition test relies on to
// tell their loads apart.
class ScriptedResolver final : public api::IdentityResolver {
 public:
  ScriptedResolver(std::shared_ptr<Script> s, std::shared_ptr<ManualTimeSource> clock)
      : s_(std::move(s)), clock_(std::move(clock)) {}
  void debug(DebugWriter& w) const override { w.raw("ScriptedResolver"); }
  ozm_tolvek_async::NowOrLater<api::Result<api::Identity>> resolve_identity(
      const api::RuntimeComponents&, const ConfigBag&) const override {
    // at() throws once the script runs out, so a load the test did not plan for cannot read past
    // the end.
    Step step = s_->steps.at(static_cast<std::size_t>(s_->calls));
    // The count moves when the call is made, not when it is answered, so a hung load counts and
    // the identity of the first load holds 1.
    int n = ++s_->calls;
    return ozm_tolvek_async::NowOrLater<api::Result<api::Identity>>::later(answer(step, n, clock_));
  }

 private:
  static ozm_tolvek_async::Future<api::Result<api::Identity>> answer(
      Step step, int n, std::shared_ptr<ManualTimeSource> clock) {
    // For a hang the deadline is the largest time there is, which the advances in these tests do
    // not reach. Otherwise it is fixed once, before the wait: with 1s at kStart the answer comes
    // at kStart + 1s.
    auto deadline = step.after ? clock->now() + *step.after : SystemTime::max();
    auto wait = ManualTimeSource::wait_until(clock, deadline);
    co_await std::move(wait);
    // A failing step ignores its expiry, and the call number in the text shows whose failure a
    // caller received.
    if (step.fail)
      co_return std::unexpected(BoxError::text("load " + std::to_string(n) + " failed"));
    co_return api::identity_new(n, step.expiry);
  }
  std::shared_ptr<Script> s_;
  std::shared_ptr<ManualTimeSource> clock_;
};

struct Fixture {
  // The options must pass the checks of lazy_cache_build, as its result is dereferenced here. One
  // clock feeds the time source, the sleep and the resolver, so a single advance moves the load
  // and its timeout together.
  explicit Fixture(LazyCacheOptions o = {}, std::vector<Step> steps = {})
      : clock(std::make_shared<ManualTimeSource>(kStart)),
        script(std::make_shared<Script>(Script{std::move(steps), 0})),
        rc(min_kit::components({}, api::SharedTimeSource(clock),
                               api::SharedAsyncSleep(std::make_shared<ManualSleep>(clock)))),
        cache(*lazy_cache_build(std::move(o))),
        resolver(api::SharedIdentityResolver::make<ScriptedResolver>(script, clock)) {}

  // Starts one resolve now; its outcome fills in when it ends.
  std::shared_ptr<std::optional<api::Result<api::Identity>>> start() {
    // The outer optional is empty while the resolve runs; once filled, it holds either an identity
    // or an error. Tests therefore check both levels.
    auto out = std::make_shared<std::optional<api::Result<api::Identity>>>();
    auto pending = cache.resolve_cached_identity(resolver, rc, bag);
    // The lambda captures nothing and takes its state as parameters, because those are copied into
    // the coroutine frame. Captures would die with the closure when start returns, while the
    // coroutine may still be waiting.
    auto run = [](auto p, auto out) -> ozm_tolvek_async::Future<void> {
      auto f = std::move(p).future();
      out->emplace(co_await std::move(f));
    };
    boost::asio::co_spawn(io, run(std::move(pending), out), boost::asio::detached);
    // Running the coroutine here lets a cache hit or a 0s load finish before start returns, and
    // puts concurrent callers in line in the order of their calls.
    settle();
    return out;
  }
  void settle() {
    // An io_context that ran out of work is stopped, and poll would return at once without the
    // restart. Rounds go on until one runs no handler, since a resumed coroutine can post more
    // work; the bound of 50 ends a chain that keeps posting.
    for (int i = 0; i < 50; ++i) {
      io.restart();
      if (io.poll() == 0) break;
    }
  }
  void advance(ozm_tolvek_async::Duration d) {
    // The clock moves first so that the waits now due are released, and settle then runs what they
    // resumed.
    clock->advance(d);
    settle();
  }
  int value_of(const std::shared_ptr<std::optional<api::Result<api::Identity>>>& r) {
    EXPECT_TRUE(*r && **r);
    // Calls are numbered from 1, so -1 cannot be taken for an identity when the resolve failed or
    // is still running.
    return (*r && **r) ? *(**r)->data<int>() : -1;
  }

  boost::asio::io_context io;
  // The clock and the script are declared before the members built from them, as members are
  // initialised in declaration order.
  std::shared_ptr<ManualTimeSource> clock;
  std::shared_ptr<Script> script;
  api::RuntimeComponents rc;
  api::SharedIdentityCache cache;
  api::SharedIdentityResolver resolver;
  ConfigBag bag;
};

LazyCacheOptions no_jitter() {
  LazyCacheOptions o;
  // A fraction of zero keeps the full buffer time, which makes the moment an entry expires exact.
  o.buffer_time_jitter_fraction = [] { return 0.0; };
  return o;
}

}  // namespace lazy_probe

using namespace lazy_probe;

TEST(LazyCache, ConcurrentCallersShareOneLoad) {
  ozm_tolvek_types::test_support::RecordingSink sink;
  Fixture f(no_jitter(), {{kStart + 3600s, false, 1s}});
  std::vector<std::shared_ptr<std::optional<api::Result<api::Identity>>>> outs;
  // The first caller begins the load at kStart and the other five wait for it; none can finish
  // before the step's 1s has passed.
  for (int i = 0; i < 6; ++i) outs.push_back(f.start());
  for (auto& o : outs) EXPECT_FALSE(*o);
  f.advance(1s);
  for (auto& o : outs) EXPECT_EQ(f.value_of(o), 1);
  EXPECT_EQ(f.script->calls, 1);
  EXPECT_EQ(sink.count("identity cache miss occurred; added new identity (took 1s)"), 1u);
  EXPECT_EQ(sink.count("loaded identity"), 6u);
  // Later callers are served from the cache, without a load.
  auto hit = f.start();
  EXPECT_EQ(f.value_of(hit), 1);
  EXPECT_EQ(sink.count("loaded identity from cache"), 1u);
  // Still six after the hit, which is logged under its own longer message, so the sink does not
  // count by a shared beginning.
  EXPECT_EQ(sink.count("loaded identity"), 6u);
  auto miss = sink.find("identity cache miss occurred; added new identity (took 1s)");
  // The load ended at kStart + 1s and the identity expires at kStart + 3600s, which leaves 3599s.
  EXPECT_EQ(miss->field("valid_for"), "3599s");
  EXPECT_EQ(miss->field("new_expiration"), "2023-11-14T23:13:20Z");
  EXPECT_EQ(miss->field("partition"),
            "IdentityCachePartition(" + std::to_string(f.resolver.partition().value()) + ")");
}

TEST(LazyCache, AFailedLoadHandsTheTurnToTheNextWaiter) {
  ozm_tolvek_types::test_support::RecordingSink sink;
  Fixture f(no_jitter(), {{std::nullopt, true, 1s}, {kStart + 3600s, false, 1s}});
  auto first = f.start();
  auto second = f.start();
  f.advance(1s);
  ASSERT_TRUE(*first);
  ASSERT_FALSE(**first);
  EXPECT_EQ((*first)->error().to_string(), "load 1 failed");
  EXPECT_FALSE(*second);  // now loading with its own resolver call
  EXPECT_EQ(f.script->calls, 2);
  // The second load began at kStart + 1s, when the first failed, so it ends at kStart + 2s.
  f.advance(1s);
  EXPECT_EQ(f.value_of(second), 2);
  // Its time counts from its own call, the wait for the failed load included.
  EXPECT_EQ(sink.count("identity cache miss occurred; added new identity (took 2s)"), 1u);
  EXPECT_EQ(sink.count("identity cache miss occurred; added new identity (took 1s)"), 0u);
}

TEST(LazyCache, AHungResolverTimesOutAndLeavesThePartitionEmpty) {
  Fixture f({}, {{std::nullopt, false, std::nullopt}, {kStart + 3600s, false, 0s}});
  auto hung = f.start();
  // One millisecond short of the default 5s timeout. The next step lands exactly on 5s, which
  // already counts as timed out.
  f.advance(4999ms);
  EXPECT_FALSE(*hung);
  f.advance(1ms);
  ASSERT_TRUE(*hung && !**hung);
  // The timeout keeps its own type inside the boxed error, so callers can tell it from a failure
  // of the resolver without reading the text.
  const auto* t = (*hung)->error().downcast_ref<TimedOutError>();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ((*hung)->error().to_string(), "identity resolver timed out after 5s");
  // The timed-out load must give up its turn and leave no result behind; otherwise this caller
  // would wait on it instead of taking the second step.
  auto next = f.start();
  EXPECT_EQ(f.value_of(next), 2);
  EXPECT_EQ(f.script->calls, 2);
}

// Pinned as written: the timeout runs from each caller's own call, so the
// time spent waiting for another caller's load counts against it.
TEST(LazyCache, WaitingForAnotherLoadCountsAgainstTheCallersTimeout) {
  // The second load would end at 14s, but its caller began at 0s and has a limit of 5s.
  Fixture f({}, {{std::nullopt, true, 4s}, {kStart + 3600s, false, 10s}});
  auto first = f.start();
  auto second = f.start();
  f.advance(4s);  // the first load fails; the second caller's turn, 1s left
  ASSERT_TRUE(*first && !**first);
  EXPECT_FALSE(*second);
  f.advance(1s);
  ASSERT_TRUE(*second && !**second);
  EXPECT_EQ((*second)->error().to_string(), "identity resolver timed out after 5s");
}

TEST(LazyCache, FreshnessBoundaryAndJitter) {
  struct Case {
    double fraction;
    ozm_tolvek_async::Duration fresh_until;  // before the identity's expiry
  };
  // The buffer is 10s less the fraction of it: 0.25 takes off 2.5s and leaves 7.5s, and 0.49
  // leaves 5.1s.
  const Case cases[] = {{0.0, 10s}, {0.25, 7500ms}, {0.49, 5100ms}};
  for (const auto& c : cases) {
    LazyCacheOptions o;
    o.buffer_time_jitter_fraction = [fraction = c.fraction] { return fraction; };
    const SystemTime expiry = kStart + 600s;
    Fixture f(std::move(o), {{expiry, false, 0s}, {expiry + 600s, false, 0s}});
    auto loaded = f.start();
    EXPECT_EQ(f.value_of(loaded), 1);
    // The identity keeps its own expiration; the jitter lives only in the cache.
    EXPECT_EQ((**loaded)->expiration(), expiry);
    // For the fraction 0.25 this is 600s - 7.5s - 1ns after kStart, the last nanosecond at which
    // the entry is served.
    f.advance(expiry - c.fresh_until - kStart - 1ns);
    EXPECT_EQ(f.value_of(f.start()), 1) << c.fraction;
    f.advance(1ns);  // exactly stored expiry - buffer: expired
    EXPECT_EQ(f.value_of(f.start()), 2) << c.fraction;
    EXPECT_EQ(f.script->calls, 2);
  }
}

TEST(LazyCache, IdentitiesWithoutExpiryLastTheDefault) {
  Fixture f(no_jitter(), {{std::nullopt, false, 0s}, {std::nullopt, false, 0s}});
  auto first = f.start();
  EXPECT_EQ(f.value_of(first), 1);
  // The default lifetime belongs to the cache entry and is not written into the identity handed
  // out.
  EXPECT_FALSE((**first)->expiration());
  // The default of 900s less the 10s buffer gives 890s.
  f.advance(890s - 1ns);
  EXPECT_EQ(f.value_of(f.start()), 1);
  f.advance(1ns);
  EXPECT_EQ(f.value_of(f.start()), 2);
}

TEST(LazyCache, PartitionsKeepIdentitiesApart) {
  Fixture f(no_jitter(), {{std::nullopt, false, 0s}, {std::nullopt, false, 0s}});
  // Copying the handle keeps its partition, while a new handle from make gets its own, even with
  // the same script and clock behind it.
  auto clone = f.resolver;
  auto other = api::SharedIdentityResolver::make<ScriptedResolver>(f.script, f.clock);
  EXPECT_EQ(f.value_of(f.start()), 1);
  std::swap(f.resolver, clone);
  EXPECT_EQ(f.value_of(f.start()), 1);  // a clone shares the partition
  f.resolver = other;
  EXPECT_EQ(f.value_of(f.start()), 2);  // an equal resolver with its own partition does not
}

TEST(LazyCache, BuildAndValidation) {
  // The second value is 1ns short of 900s, so a check that rounded up to whole seconds would let
  // it through. Exactly 900s is accepted below.
  for (std::chrono::nanoseconds d : {std::chrono::nanoseconds(899s), 899s + 999'999'999ns}) {
    LazyCacheOptions o;
    o.default_expiration = d;
    auto built = lazy_cache_build(std::move(o));
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().to_string(), "default_expiration must be at least 15 minutes");
  }
  LazyCacheOptions ok;
  ok.default_expiration = 900s;
  auto cache = lazy_cache_build(std::move(ok));
  ASSERT_TRUE(cache);
  ConfigBag bag;
  // Both parts are absent here and the error names the time source, so that is checked before the
  // sleep.
  auto neither = min_kit::components({});
  auto err = cache->validate_final_config(neither, bag);
  ASSERT_FALSE(err);
  EXPECT_TRUE(err.error().to_string().starts_with(
      "Lazy identity caching requires a time source to be configured."));
  auto clock = std::make_shared<ManualTimeSource>(kStart);
  auto no_sleep = min_kit::components({}, api::SharedTimeSource(clock));
  auto err2 = cache->validate_final_config(no_sleep, bag);
  ASSERT_FALSE(err2);
  EXPECT_TRUE(err2.error().to_string().starts_with(
      "Lazy identity caching requires an async sleep implementation to be configured."));
  auto both = min_kit::components({}, api::SharedTimeSource(clock),
                                  api::SharedAsyncSleep(std::make_shared<ManualSleep>(clock)));
  EXPECT_TRUE(cache->validate_final_config(both, bag));
  auto text = ozm_tolvek_types::to_debug(*cache);
  EXPECT_NE(text.find("load_timeout: 5s, buffer_time: 10s"), std::string::npos) << text;
  EXPECT_NE(text.find("default_expiration: 900s"), std::string::npos) << text;
}

TEST(LazyCache, DefaultJitterStaysInItsRange) {
  // The bounds start at the wrong ends, so the first draw replaces both. With draws spread evenly
  // over the range, each end band gets about 200 of the 10000, and missing one by chance is next
  // to impossible.
  double lo = 1, hi = 0;
  for (int i = 0; i < 10000; ++i) {
    double f = default_jitter_fraction();
    ASSERT_GE(f, 0.0);
    ASSERT_LT(f, 0.5);
    lo = std::min(lo, f);
    hi = std::max(hi, f);
  }
  EXPECT_LT(lo, 0.01);
  EXPECT_GT(hi, 0.49);
}

TEST(LazyCache, ABadJitterFailsThatLoadAndTheCacheStaysUsable) {
  struct Case {
    double fraction;
    std::string text;
  };
  // The last case is finite and positive, but times a 10s buffer it is far beyond what a duration
  // can hold.
  const Case cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-0.1, "-0.1"},
      {1e300, "1e+300"},
  };
  for (const auto& c : cases) {
    // The options are moved into the cache, so the test keeps a pointer to the fraction in order
    // to change it between loads.
    auto fraction = std::make_shared<double>(c.fraction);
    LazyCacheOptions o;
    o.buffer_time_jitter_fraction = [fraction] { return *fraction; };
    Fixture f(std::move(o), {{kStart + 3600s, false, 0s}, {kStart + 3600s, false, 0s}});
    auto bad = f.start();
    ASSERT_TRUE(*bad) << c.text;
    ASSERT_FALSE(**bad) << c.text;
    EXPECT_EQ((*bad)->error().to_string(),
              "identity cache jitter fraction " + c.text +
                  " gives no jitter: it must be finite, zero or more, and small enough to give a "
                  "duration");
    // Nothing was cached, and the next load with a good fraction serves.
    *fraction = 0.0;
    // The value 2 shows that the first identity was dropped although its resolver call succeeded.
    // The repeat below gets 2 again without a third call, so this one was cached.
    EXPECT_EQ(f.value_of(f.start()), 2) << c.text;
    EXPECT_EQ(f.value_of(f.start()), 2) << c.text;
    EXPECT_EQ(f.script->calls, 2) << c.text;
  }
}
