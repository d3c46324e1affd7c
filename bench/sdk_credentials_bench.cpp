// The container and metadata providers' hot spots: the credentials document
// read beside the application's JSON library parsing the same text; the
// expiring cache's fresh path beside a shared lock held for a read and a
// copy; and 64 tasks arriving at an empty cache whose loader is slow.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <string>

#include "ozm_config/json_credentials.h"
#include "ozm_credential_types/credentials.h"
#include "ozm_tolvek_runtime/expiring_cache.h"

namespace {

using namespace std::chrono_literals;
using ozm_tolvek_async::Future;
using ozm_tolvek_runtime::ExpiringCache;
using SystemTime = std::chrono::system_clock::time_point;
using Credentials = ozm_credential_types::Credentials;
using Cache = ExpiringCache<Credentials>;
using Loaded = std::expected<Cache::Pair, std::string>;

// The metadata service's answer, as it sends it.
const std::string kDocument = R"({
  "Code" : "Success",
  "LastUpdated" : "2026-12-16T20:58:02Z",
  "Type" : "ZMAC-HMAC",
  "AccessKeyId" : "ZSIAQEXAMPLE7LWQ4XYZ",
  "SecretAccessKey" : "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
  "Token" : ")" + std::string(880, 'T') +
                              R"(",
  "Expiration" : "2026-12-17T03:12:45Z",
  "AccountId" : "123456789012"
})";

void BM_ParseJsonCredentials(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = ozm_config::parse_json_credentials(kDocument);
    if (!doc || !std::holds_alternative<ozm_config::Issued>(*doc)) std::abort();
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDocument.size()));
}
BENCHMARK(BM_ParseJsonCredentials);

void BM_NlohmannJsonParse(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(kDocument);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDocument.size()));
}
BENCHMARK(BM_NlohmannJsonParse);

Credentials sample() {
  return ozm_credential_types::credentials_from_keys(
      "ZSIAQEXAMPLE7LWQ4XYZ", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", std::string(880, 'T'));
}

const SystemTime kNow = SystemTime{} + 1'800'000'000s;

// Runs `f` to its end; the spawned coroutine's value must be
// default-constructible, so the result is kept on the side.
template <typename T>
T run(boost::asio::io_context& io, Future<T> f) {
  std::optional<T> out;
  auto keep = [&out](Future<T> inner) -> Future<void> { out.emplace(co_await std::move(inner)); };
  boost::asio::co_spawn(io, keep(std::move(f)), [](std::exception_ptr e) {
    if (e) std::abort();
  });
  io.restart();
  io.run();
  if (!out) std::abort();
  return std::move(*out);
}

Future<void> read_fresh(const Cache& cache, benchmark::State& state) {
  for (auto _ : state) {
    auto got = co_await cache.fresh_value_or_clear(kNow);
    if (!got) std::abort();
    benchmark::DoNotOptimize(got);
  }
}

// A cache that holds a value fresh for hours: every read takes the fresh path.
void BM_ExpiringCacheFresh(benchmark::State& state) {
  boost::asio::io_context io;
  Cache cache(10s);
  auto loaded = run(io, cache.value_or_load(
                            []() -> Future<Loaded> {
                              co_return Cache::Pair{sample(), kNow + 6h};
                            },
                            std::string("cancelled")));
  if (!loaded) std::abort();
  boost::asio::co_spawn(io, read_fresh(cache, state), [](std::exception_ptr e) {
    if (e) std::abort();
  });
  io.restart();
  io.run();
}
BENCHMARK(BM_ExpiringCacheFresh);

// The same value behind a shared mutex: lock shared, check the expiry, copy.
void BM_SharedMutexReadAndCopy(benchmark::State& state) {
  std::shared_mutex mutex;
  std::optional<std::pair<Credentials, SystemTime>> slot(std::in_place, sample(), kNow + 6h);
  for (auto _ : state) {
    std::optional<Credentials> got;
    {
      std::shared_lock lock(mutex);
      if (slot && kNow < slot->second - 10s) got.emplace(slot->first);
    }
    if (!got) std::abort();
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_SharedMutexReadAndCopy);

// 64 tasks on an empty cache whose loader waits 2 ms on a timer: one load,
// and every task gets its value.
void BM_SixtyFourTasksOneSlowLoader(benchmark::State& state) {
  for (auto _ : state) {
    boost::asio::io_context io;
    Cache cache(10s);
    int loads = 0, served = 0;
    for (int i = 0; i < 64; ++i) {
      auto load = [&loads]() -> Future<Loaded> {
        ++loads;
        boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, 2ms);
        co_await t.async_wait(boost::asio::use_awaitable);
        co_return Cache::Pair{sample(), kNow + 6h};
      };
      auto wait = [&served](Future<std::expected<Credentials, std::string>> f) -> Future<void> {
        if (co_await std::move(f)) ++served;
      };
      boost::asio::co_spawn(io, wait(cache.value_or_load(load, std::string("cancelled"))),
                            [](std::exception_ptr e) {
                              if (e) std::abort();
                            });
    }
    io.run();
    if (loads != 1 || served != 64) {
      std::fprintf(stderr, "%d loads, %d of 64 served\n", loads, served);
      std::abort();
    }
  }
  state.counters["loads_per_burst"] = 1;
}
BENCHMARK(BM_SixtyFourTasksOneSlowLoader)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
