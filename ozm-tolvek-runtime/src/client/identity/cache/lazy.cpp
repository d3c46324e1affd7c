/*
 * Caches identities per resolver partition and loads them when they are first needed. A call picks
 * the partition's cache, asks it for a fresh value and, on a miss, lets the cache run a loader
 * that races the resolver against a timeout. The loaded identity is stored with an expiry moved by
 * a random jitter. The partition map is shared between calls under a read-write lock, while the
 * remaining state of a call travels by value in its Load. Validation must have confirmed a time
 * source and a sleep implementation beforehand.
 */
#include "ozm_tolvek_runtime/client/identity/cache/lazy.h"

#include <cstdio>
#include <mutex>

#include "ozm_tolvek_async/race.h"
#include "ozm_tolvek_runtime/client/retries/client_rate_limiter.h"
#include "ozm_tolvek_runtime/fast_rand.h"
#include "ozm_tolvek_types/date_time.h"
#include "ozm_tolvek_types/invariant.h"

namespace ozm_tolvek_runtime::client::identity::cache {

namespace api = ozm_tolvek_runtime_api;
namespace ev = ozm_tolvek_types;
using ozm_tolvek_async::Future;
using ozm_tolvek_types::BoxError;
using Identity = api::Identity;
using Pair = std::pair<Identity, SystemTime>;
using LoadResult = std::expected<Pair, BoxError>;

namespace {

constexpr std::string_view kTimeSourceMissing =
    "Lazy identity caching requires a time source to be configured. Set a time source using the "
    "`time_source` method on config. If this isn't possible, then disable identity caching by "
    "calling the `identity_cache` method on config with `IdentityCache::no_cache()`";
constexpr std::string_view kSleepMissing =
    "Lazy identity caching requires an async sleep implementation to be configured. Set a sleep "
    "impl using the `sleep_impl` method on config. If this isn't possible, then disable identity "
    "caching by calling the `identity_cache` method on config with `IdentityCache::no_cache()`";

SystemTime::duration to_sys(Duration d) {
  return std::chrono::duration_cast<SystemTime::duration>(d);
}

// The clock may step back between two readings; such a negative span is shown as zero.
Duration non_negative(SystemTime::duration d) {
  return d.count() < 0 ? Duration(0) : std::chrono::duration_cast<Duration>(d);
}

BoxError bad_jitter(double fraction) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", fraction);
  return BoxError::text(
      std::string("identity cache jitter fraction ") + text +
      " gives no jitter: it must be finite, zero or more, and small enough to give a "
      "duration");
}

// What one load needs, carried through the coroutines by value. The components and the bag are
// plain pointers, so the caller must keep both alive until the returned future is done.
struct Load {
  api::SharedIdentityResolver resolver;
  const api::RuntimeComponents* components;
  const ev::ConfigBag* bag;
  LazyCache::Settings settings;
  SystemTime now;
  ozm_tolvek_async::SharedTimeSource time;
  SystemTime start;
};

// Resolves the identity and returns it with the expiry under which the cache should hold it. A
// timeout, a resolver error and a bad jitter value all come back as errors, and nothing is paired
// for the cache.
Future<LoadResult> identity_cache_load(Load l, Future<void> timeout) {
  auto pending = l.resolver.resolve_identity(*l.components, *l.bag);
  std::optional<api::Result<Identity>> resolved;
  if (pending.is_ready()) {
    resolved.emplace(pending.take());  // a ready answer wins over any timeout
  } else {
    auto work = std::move(pending).future();
    auto raced = ozm_tolvek_async::race(std::move(work), std::move(timeout));
    auto out = co_await std::move(raced);
    // An empty race result means that the timer finished first.
    if (!out) co_return std::unexpected(BoxError(TimedOutError(l.settings.load_timeout)));
    resolved.emplace(std::move(*out));
  }
  if (!*resolved) co_return std::unexpected(std::move(resolved->error()));
  Identity id = std::move(**resolved);
  // An identity without an expiration gets one counted from the start of the call, not from the
  // end of the load: with now at 12:00:00 and a default of 900 s it is 12:15:00.
  SystemTime expiration = id.expiration().value_or(l.now + to_sys(l.settings.default_expiration));
  double fraction = l.settings.jitter();
  // The jitter is a share of the buffer time: 10 s with a fraction of 0.25 gives 2.5 s. It is
  // added only to the expiry paired with the identity below; the identity's own expiration stays
  // as it was.
  auto jitter = retries::duration_from_secs_f64(retries::duration_secs_f64(l.settings.buffer_time) *
                                                fraction);
  // The jitter function is the caller's: a bad value fails this load only.
  if (!jitter || !(fraction >= 0)) co_return std::unexpected(bad_jitter(fraction));
  // The guard saves a clock reading and the text formatting when debug events are off.
  if (ev::event_enabled(ev::Level::Debug, kLazyTarget)) {
    auto current = l.time.now();
    auto took = ev::duration_text(non_negative(current - l.start));
    auto new_expiration = ev::display_date_time(ev::date_time_from_system_time(expiration));
    auto valid_for = non_negative(expiration - current);
    auto partition = l.resolver.partition();
    ev::event(ev::Level::Debug, kLazyTarget,
              "identity cache miss occurred; added new identity (took " + took + ")",
              ev::field("new_expiration", ev::Verbatim{new_expiration}),
              ev::field("valid_for", valid_for), ev::field("partition", partition));
  }
  co_return Pair{std::move(id), expiration + to_sys(*jitter)};
}

Future<LoadResult> load_in_span(Load l, Future<void> timeout) {
  // The span and its entry guard live in the coroutine frame, so they last until the awaited load
  // ends. The guard is declared second and is therefore released first.
  ev::Span span(ev::Level::Debug, kLazyTarget, "lazy_load_identity");
  auto in = span.entered();
  auto inner = identity_cache_load(std::move(l), std::move(timeout));
  co_return co_await std::move(inner);
}

Future<api::Result<Identity>> identity_step(ExpiringCache<Identity> cache, Load load,
                                            Future<void> timeout) {
  auto fresh = cache.fresh_value_or_clear(load.now);
  auto hit = co_await std::move(fresh);
  if (hit) {
    if (ev::event_enabled(ev::Level::Debug, kLazyTarget)) {
      std::optional<std::string> cached;
      if (auto e = hit->expiration()) cached = api::debug_instant(*e);
      auto now = api::debug_instant(load.now);
      ev::event(ev::Level::Debug, kLazyTarget, "loaded identity from cache",
                ev::field("buffer_time", load.settings.buffer_time),
                ev::field("cached_expiration",
                          ev::Verbatim{cached ? "Some(" + *cached + ")" : std::string("None")}),
                ev::field("now", ev::Verbatim{now}));
    }
    co_return std::move(*hit);
  }
  // Set after the cache lookup and before load is moved into the closure. The time in the miss
  // message thus covers waiting for the turn and the load, but not the lookup.
  load.start = load.time.now();
  // Only the caller whose turn it is runs the loader, inside the span.
  auto loader = [load = std::move(load), timeout = std::move(timeout)]() mutable {
    return load_in_span(std::move(load), std::move(timeout));
  };
  auto loading = cache.value_or_load(std::move(loader), BoxError::text("identity load cancelled"));
  auto out = co_await std::move(loading);
  ev::event(ev::Level::Debug, kLazyTarget, "loaded identity");
  co_return out;
}

}  // namespace

void TimedOutError::display(std::string& out) const {
  out += "identity resolver timed out after ";
  out += ev::duration_text(timeout_);
}

double default_jitter_fraction() {
  // Halving keeps the jitter within half of the buffer time as long as the random value stays
  // between 0 and 1: a draw of 0.6 gives 0.3, which is 3 s of a 10 s buffer.
  return fast_rand_f64() * 0.5;
}

void LazyCache::debug(ev::DebugWriter& w) const {
  char addr[32];
  // An address can be shown only if the jitter function is a plain function pointer, as the
  // default is. For a lambda or another callable, target returns null and a null pointer is
  // printed.
  std::snprintf(addr, sizeof addr, "%p",
                reinterpret_cast<const void*>(s_.jitter.target<double (*)()>()
                                                  ? *s_.jitter.target<double (*)()>()
                                                  : nullptr));
  std::shared_lock lock(partitions_mutex_);
  w.raw("LazyCache { partitions: CachePartitions { partitions: RwLock { data: {");
  bool first = true;
  for (const auto& [key, c] : partitions_) {
    w.raw(first ? "" : ", ").raw("IdentityCachePartition(").value(key).raw("): ").value(c);
    first = false;
  }
  w.raw("} }, buffer_time: ")
      .value(s_.buffer_time)
      .raw(" }, load_timeout: ")
      .value(s_.load_timeout)
      .raw(", buffer_time: ")
      .value(s_.buffer_time)
      .raw(", buffer_time_jitter_fraction: ")
      .raw(addr)
      .raw(", default_expiration: ")
      .value(s_.default_expiration)
      .raw(" }");
}

// Looks under the shared lock first, so calls for a known partition do not block each other. A
// std::shared_lock cannot be upgraded, so it is released before the exclusive one is taken.
// Another thread may insert the key in between, and try_emplace then keeps that entry. The cache
// is returned by value, so its copies must share their contents for a load to be seen by later
// calls.
ExpiringCache<Identity> LazyCache::cache_for_partition(std::uint64_t partition) const {
  {
    std::shared_lock read(partitions_mutex_);
    if (auto it = partitions_.find(partition); it != partitions_.end()) return it->second;
  }
  {
    std::unique_lock write(partitions_mutex_);
    partitions_.try_emplace(partition, s_.buffer_time);
  }
  std::shared_lock read(partitions_mutex_);
  // at finds the key because entries are added here and not erased.
  return partitions_.at(partition);
}

ozm_tolvek_async::NowOrLater<api::Result<Identity>> LazyCache::resolve_cached_identity(
    api::SharedIdentityResolver resolver, const api::RuntimeComponents& components,
    const ev::ConfigBag& bag) const {
  auto time = components.time_source();
  auto sleep = components.sleep_impl();
  // The two validate methods below report a missing component as a readable error; by this point
  // its absence is a broken invariant.
  ev::invariant_if(!time || !sleep, "validated: a time source and a sleep implementation");
  SystemTime now = time->now();
  // The deadline is fixed here; the timer is armed only if a load awaits it.
  auto timeout = sleep->sleep(s_.load_timeout);
  // The partition must be read before the next statement moves the resolver into the Load.
  auto cache = cache_for_partition(resolver.partition().value());
  Load load{std::move(resolver), &components, &bag, s_, now, *time, SystemTime{}};
  return ozm_tolvek_async::NowOrLater<api::Result<Identity>>::later(
      identity_step(std::move(cache), std::move(load), std::move(timeout)));
}

namespace {
// A template because the builder and the finished components are different types that offer the
// same two accessors. The time source is checked first, so its message is the one given when both
// are missing.
template <typename B>
api::VoidResult validate(const B& has) {
  if (!has.time_source()) return std::unexpected(BoxError::text(std::string(kTimeSourceMissing)));
  if (!has.sleep_impl()) return std::unexpected(BoxError::text(std::string(kSleepMissing)));
  return {};
}
}  // namespace

api::VoidResult LazyCache::validate_base_client_config(const api::RuntimeComponentsBuilder& b,
                                                       const ev::ConfigBag&) const {
  return validate(b);
}

api::VoidResult LazyCache::validate_final_config(const api::RuntimeComponents& c,
                                                 const ev::ConfigBag&) const {
  return validate(c);
}

// Fills in the defaults for options left unset: 5 s for the load timeout, 10 s of buffer, and 900
// s for the default expiration.
std::expected<api::SharedIdentityCache, BoxError> lazy_cache_build(LazyCacheOptions options) {
  auto default_expiration = options.default_expiration.value_or(std::chrono::seconds(900));
  // Exactly 900 s is accepted and 899 s is refused.
  if (default_expiration < std::chrono::seconds(900))
    return std::unexpected(BoxError::text("default_expiration must be at least 15 minutes"));
  LazyCache::Settings s{options.load_timeout.value_or(std::chrono::seconds(5)),
                        options.buffer_time.value_or(std::chrono::seconds(10)),
                        options.buffer_time_jitter_fraction
                            ? std::move(options.buffer_time_jitter_fraction)
                            : std::function<double()>(&default_jitter_fraction),
                        default_expiration};
  return api::SharedIdentityCache::make<LazyCache>(std::move(s));
}

}  // namespace ozm_tolvek_runtime::client::identity::cache
