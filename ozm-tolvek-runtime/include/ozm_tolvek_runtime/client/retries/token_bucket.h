// Retry quota shared by every client of one retry partition (a service and
// region), and the interceptor that puts the right bucket into each
// operation's bag.
//
//   TokenBucket bucket = token_bucket_for_partition(RetryPartition::named("sts-eu-west-1"));
//   if (auto permit = bucket.try_acquire(bucket.retry_cost())) {
//     ...                      // a retry; dropping or `release` gives the permits back,
//     std::move(*permit).forget();   // `forget` takes them out for good
//   }
//   bucket.regain_permit();    // +1 after a success, up to the maximum
//
// Copies of a bucket share one counter; taking is one compare-and-swap loop
// that never waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "ozm_tolvek_runtime/client/retries/client_rate_limiter.h"
#include "ozm_tolvek_runtime_api/interceptors.h"
#include "ozm_tolvek_types/config_bag.h"

namespace ozm_tolvek_runtime::client::retries {

using ozm_tolvek_types::DebugWriter;

inline constexpr std::string_view kTokenBucketTarget =
    "ozm_tolvek_runtime::client::retries::token_bucket";

class TokenBucket;

// Permits taken from one bucket; they go back when released or dropped.
class OwnedPermit {
 public:
  OwnedPermit(OwnedPermit&& o) noexcept
      : permits_(std::move(o.permits_)), count_(std::exchange(o.count_, 0)) {}
  OwnedPermit& operator=(OwnedPermit&& o) noexcept {
    if (this != &o) {
      release_now();
      permits_ = std::move(o.permits_);
      count_ = std::exchange(o.count_, 0);
    }
    return *this;
  }
  ~OwnedPermit() { release_now(); }

  std::uint32_t count() const { return count_; }
  void release() && { release_now(); }
  // The permits leave the bucket for good.
  void forget() && { count_ = 0; }
  // OwnedPermit { count: 10 }
  void debug(DebugWriter& w) const { w.record("OwnedPermit").field("count", count_).finish(); }

 private:
  friend class TokenBucket;
  OwnedPermit(std::shared_ptr<std::atomic<std::uint64_t>> p, std::uint32_t n)
      : permits_(std::move(p)), count_(n) {}
  void release_now() {
    if (count_ && permits_) permits_->fetch_add(count_);
    count_ = 0;
  }
  std::shared_ptr<std::atomic<std::uint64_t>> permits_;
  std::uint32_t count_;
};

class TokenBucket {
 public:
  static constexpr auto store_mode = ozm_tolvek_types::StoreMode::Replace;
  static constexpr std::uint64_t kDefaultCapacity = 500;

  TokenBucket(std::uint64_t initial = kDefaultCapacity,
              std::uint64_t max_permits = kDefaultCapacity, std::uint32_t timeout_retry_cost = 10,
              std::uint32_t retry_cost = 5)
      : permits_(std::make_shared<std::atomic<std::uint64_t>>(initial)),
        max_permits_(max_permits),
        timeout_retry_cost_(timeout_retry_cost),
        retry_cost_(retry_cost) {}

  // Nothing when fewer than `n` are available; never waits.
  std::optional<OwnedPermit> try_acquire(std::uint32_t n) const;
  // Adds one permit while fewer than the maximum are available; true when it did.
  bool regain_permit() const;
  std::uint64_t available_permits() const { return permits_->load(); }
  std::uint64_t max_permits() const { return max_permits_; }
  std::uint32_t timeout_retry_cost() const { return timeout_retry_cost_; }
  std::uint32_t retry_cost() const { return retry_cost_; }
  bool shares_counter_with(const TokenBucket& o) const { return permits_ == o.permits_; }

  // TokenBucket { semaphore: Semaphore { permits: 500 }, max_permits: 500, ... }
  void debug(DebugWriter& w) const;

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> permits_;
  std::uint64_t max_permits_;
  std::uint32_t timeout_retry_cost_;
  std::uint32_t retry_cost_;
};

// A named scope of retry quota. Equal, and hashed, by kind and name only.
class RetryPartition {
 public:
  static constexpr auto store_mode = ozm_tolvek_types::StoreMode::Replace;
  // Its bucket and limiter live in the process-wide maps.
  static RetryPartition named(std::string name) { return RetryPartition(Default{std::move(name)}); }
  // Carries its own bucket and limiter, which never enter the maps.
  static RetryPartition custom(std::string name, TokenBucket bucket, ClientRateLimiter limiter) {
    return RetryPartition(Custom{std::move(name), std::move(bucket), std::move(limiter)});
  }

  bool is_custom() const { return inner_.index() == 1; }
  std::string_view name() const;
  const TokenBucket* custom_token_bucket() const;
  const ClientRateLimiter* custom_rate_limiter() const;

  friend bool operator==(const RetryPartition& a, const RetryPartition& b) {
    return a.is_custom() == b.is_custom() && a.name() == b.name();
  }
  // RetryPartition { inner: Default("name") } or { inner: Custom { name: .., .. } }
  void debug(DebugWriter& w) const;

 private:
  struct Default {
    std::string name;
  };
  struct Custom {
    std::string name;
    TokenBucket token_bucket;
    ClientRateLimiter client_rate_limiter;
  };
  explicit RetryPartition(std::variant<Default, Custom> v) : inner_(std::move(v)) {}
  std::variant<Default, Custom> inner_;
};

struct RetryPartitionHash {
  std::size_t operator()(const RetryPartition& p) const;
};

// The process-wide entry of the partition, made (500 permits) on first use.
TokenBucket token_bucket_for_partition(const RetryPartition& partition);
// The process-wide limiter of the partition, made at `now` on first use.
ClientRateLimiter rate_limiter_for_partition(const RetryPartition& partition, double now);

// Before the retry loop: the bucket of the operation's partition goes into a
// layer "token_bucket_partition" of its bag.
class TokenBucketProvider final : public ozm_tolvek_runtime_api::Interceptor {
 public:
  explicit TokenBucketProvider(RetryPartition default_partition);
  std::string_view name() const override { return "TokenBucketProvider"; }
  void debug(DebugWriter& w) const override;
  ozm_tolvek_runtime_api::HookResult modify_before_retry_loop(
      ozm_tolvek_runtime_api::BeforeTransmitMut, const RC&,
      ozm_tolvek_types::ConfigBag& bag) const override;

 private:
  TokenBucket token_bucket_;
  RetryPartition default_partition_;
  // The layer every operation of the default partition gets: one bucket
  // handle, so it is made once.
  ozm_tolvek_types::FrozenLayer default_layer_;
};

}  // namespace ozm_tolvek_runtime::client::retries
