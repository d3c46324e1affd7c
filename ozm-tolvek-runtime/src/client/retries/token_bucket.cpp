/*
 * Keeps the retry quota and finds the bucket or rate limiter that belongs to a retry partition.
 * Permits are an atomic counter changed by compare-and-swap loops, without a lock. Partitions that
 * are not custom are looked up in process-wide maps, so operations naming the same partition draw
 * on the same quota. Before the retry loop the provider pushes a layer with the right bucket into
 * the config bag, where the retry strategy loads it.
 */
#include "ozm_tolvek_runtime/client/retries/token_bucket.h"

#include <functional>

#include "ozm_tolvek_runtime/static_partition_map.h"
#include "ozm_tolvek_types/event.h"
#include "ozm_tolvek_types/invariant.h"

namespace ozm_tolvek_runtime::client::retries {

namespace ev = ozm_tolvek_types;

std::optional<OwnedPermit> TokenBucket::try_acquire(std::uint32_t n) const {
  auto cur = permits_->load();
  do {
    // All or nothing: with 3 permits left, a request for 5 gets none. A failed exchange reloads
    // cur, so this check runs again on the fresh count and the subtraction cannot wrap.
    if (cur < n) return std::nullopt;
  } while (!permits_->compare_exchange_weak(cur, cur - n));
  return OwnedPermit(permits_, n);
}

bool TokenBucket::regain_permit() const {
  auto cur = permits_->load();
  do {
    // A full bucket is left as it is, so a run of successes cannot lift the count above
    // max_permits_.
    if (cur >= max_permits_) return false;
  } while (!permits_->compare_exchange_weak(cur, cur + 1));
  ev::event(ev::Level::Trace, kTokenBucketTarget, "adding 1 back into the bucket");
  return true;
}

void TokenBucket::debug(DebugWriter& w) const {
  w.raw("TokenBucket { semaphore: Semaphore { permits: ")
      .value(available_permits())
      .raw(" }, max_permits: ")
      .value(max_permits_)
      .raw(", timeout_retry_cost: ")
      .value(timeout_retry_cost_)
      .raw(", retry_cost: ")
      .value(retry_cost_)
      .raw(" }");
}

std::string_view RetryPartition::name() const {
  return std::visit([](const auto& v) -> std::string_view { return v.name; }, inner_);
}

// Null means the partition is not custom. The pointer leads into the partition itself and must not
// outlive it.
const TokenBucket* RetryPartition::custom_token_bucket() const {
  auto* c = std::get_if<Custom>(&inner_);
  return c ? &c->token_bucket : nullptr;
}

const ClientRateLimiter* RetryPartition::custom_rate_limiter() const {
  auto* c = std::get_if<Custom>(&inner_);
  return c ? &c->client_rate_limiter : nullptr;
}

void RetryPartition::debug(DebugWriter& w) const {
  w.raw("RetryPartition { inner: ");
  if (auto* c = std::get_if<Custom>(&inner_))
    w.record("Custom")
        .field("name", c->name)
        .field("token_bucket", c->token_bucket)
        .field("client_rate_limiter", c->client_rate_limiter)
        .finish();
  else
    w.tuple("Default").field(name()).finish();
  w.raw(" }");
}

std::size_t RetryPartitionHash::operator()(const RetryPartition& p) const {
  // Mixing in a constant gives a custom and a default partition of the same name different hashes.
  return std::hash<std::string_view>{}(p.name()) ^ (p.is_custom() ? 0x9e3779b97f4a7c15ULL : 0);
}

namespace {
StaticPartitionMap<RetryPartition, TokenBucket, RetryPartitionHash>& bucket_map() {
  // A local static is built on first use, and the language makes that first use thread-safe.
  static StaticPartitionMap<RetryPartition, TokenBucket, RetryPartitionHash> map;
  return map;
}
StaticPartitionMap<RetryPartition, ClientRateLimiter, RetryPartitionHash>& limiter_map() {
  static StaticPartitionMap<RetryPartition, ClientRateLimiter, RetryPartitionHash> map;
  return map;
}
}  // namespace

TokenBucket token_bucket_for_partition(const RetryPartition& partition) {
  return bucket_map().get_or_init(partition, [] { return TokenBucket{}; });
}

ClientRateLimiter rate_limiter_for_partition(const RetryPartition& partition, double now) {
  // An existing limiter keeps its own clock and state; now matters only if this call creates one.
  return limiter_map().get_or_init(partition, [now] { return ClientRateLimiter(now); });
}

namespace {
ozm_tolvek_types::FrozenLayer bucket_layer(TokenBucket bucket) {
  ozm_tolvek_types::Layer layer("token_bucket_partition");
  layer.store_put(std::move(bucket));
  return ozm_tolvek_types::freeze(std::move(layer));
}
}  // namespace

// The members depend on being initialised in this order: the bucket lookup reads default_partition
// before it is moved from, and the layer copies the finished token_bucket_. Members follow their
// declaration order in the class, so the declarations must keep it.
TokenBucketProvider::TokenBucketProvider(RetryPartition default_partition)
    : token_bucket_(token_bucket_for_partition(default_partition)),
      default_partition_(std::move(default_partition)),
      default_layer_(bucket_layer(token_bucket_)) {}

void TokenBucketProvider::debug(DebugWriter& w) const {
  w.record("TokenBucketProvider")
      .field("default_partition", default_partition_)
      .field("token_bucket", token_bucket_)
      .finish();
}

ozm_tolvek_runtime_api::HookResult TokenBucketProvider::modify_before_retry_loop(
    ozm_tolvek_runtime_api::BeforeTransmitMut, const RC&, ozm_tolvek_types::ConfigBag& bag) const {
  const auto* partition = bag.load<RetryPartition>();
  if (!partition) ev::invariant("set in default config");
  const auto* own = partition->custom_token_bucket();
  // A custom partition that happens to share the default's name is not taken for the default,
  // because its own bucket has to win.
  const bool default_bucket = !own && partition->name() == default_partition_.name();
  ev::event(ev::Level::Trace, "ozm_tolvek_runtime::client::retries::strategy::standard", [&] {
    return "token bucket for " + ev::to_debug(*partition) + " added to config bag";
  });
  // The default bucket's layer was frozen once in the constructor and is shared by every operation
  // that uses it; other partitions get a new layer on each call.
  if (default_bucket)
    bag.push_shared_layer(default_layer_);
  else
    bag.push_shared_layer(bucket_layer(own ? *own : token_bucket_for_partition(*partition)));
  return {};
}

}  // namespace ozm_tolvek_runtime::client::retries
