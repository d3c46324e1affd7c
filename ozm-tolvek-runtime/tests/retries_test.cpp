// Retry quota, classification, the standard strategy's decisions and the
// adaptive limiter's edge cases.
#include <atomic>
#include <limits>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "min_components.h"
#include "ozm_tolvek_async/test_util.h"
#include "ozm_tolvek_runtime/client/retries/classifiers.h"
#include "ozm_tolvek_runtime/client/retries/strategy/standard.h"
#include "ozm_tolvek_runtime/client/retries/token_bucket.h"
#include "ozm_tolvek_runtime_api/operation_items.h"
#include "ozm_tolvek_types/testing/recording_sink.h"
#include "ozm_types/values.h"

namespace retries_probe {

namespace api = ozm_tolvek_runtime_api;
using namespace ozm_tolvek_runtime::client::retries;
using namespace std::chrono_literals;
using ozm_tolvek_types::ConfigBag;
using ozm_tolvek_types::DebugWriter;
using ozm_tolvek_types::ErrorKind;

using min_kit::components;
using min_kit::Dummy;

// Answers one fixed action and counts its calls.
class FixedClassifier final : public api::RetryClassifier {
 public:
  // `calls` is shared with the test because the classifier itself ends up inside a shared handle,
  // and a pointer lets the const `classify_retry` count. Null means nobody is counting.
  FixedClassifier(api::RetryAction a, std::int8_t prio, std::shared_ptr<int> calls = nullptr)
      : a_(a), prio_(prio), calls_(std::move(calls)) {}
  void debug(DebugWriter& w) const override { w.raw("FixedClassifier"); }
  api::RetryAction classify_retry(const api::InterceptorContext&) const override {
    if (calls_) ++*calls_;
    return a_;
  }
  std::string_view name() const override { return "Fixed"; }
  api::RetryClassifierPriority priority() const override {
    return api::RetryClassifierPriority::custom(prio_);
  }

 private:
  api::RetryAction a_;
  std::int8_t prio_;
  std::shared_ptr<int> calls_;
};

api::Response response(std::uint16_t status) {
  api::Response r;
  // The conversion result is used unchecked, so `status` must be a code that
  // `status_code_try_from` accepts.
  r.status = *api::status_code_try_from(status);
  return r;
}

// The outcome of one attempt: a response with `status`, failed or not.
api::InterceptorContext attempt(std::uint16_t status, bool failed) {
  // `status` and `failed` are independent, so a failed attempt with status 200 can be built too.
  // The error is a plain "other" one, which leaves the status code as the only detail the status
  // classifier can go by.
  api::InterceptorContext ctx(ozm_tolvek_types::TypeErasedBox::make(Dummy{}));
  ctx.set_response(response(status));
  if (failed)
    ctx.fail(api::OrchestratorError::other(ozm_tolvek_types::BoxError::text("failed")));
  else
    ctx.set_output_or_error(ozm_tolvek_types::TypeErasedBox::make(Dummy{}));
  return ctx;
}

// Builds a new bag for each call, as if each attempt were seen afresh. The bucket is taken by
// value, but copies share one counter, so tests can watch the quota through their own
// `TokenBucket`.
ConfigBag bag_with(ozm_types::RetryConfig config, TokenBucket bucket, std::uint32_t attempts) {
  ConfigBag bag;
  ozm_tolvek_types::Layer layer("retry test");
  layer.store_put(config);
  layer.store_put(std::move(bucket));
  layer.store_put(RetryPartition::named("retries-test"));
  bag.push_layer(std::move(layer));
  // The attempt number goes into the interceptor state, apart from the configuration layer; the
  // strategy compares it with `max_attempts`.
  bag.interceptor_state().store_put(api::RequestAttempts{attempts});
  return bag;
}

api::AttemptDecision decide(const strategy::StandardRetryStrategy& s,
                            const api::InterceptorContext& ctx, const api::RuntimeComponents& rc,
                            const ConfigBag& bag) {
  auto r = s.should_attempt_retry(ctx, rc, bag);
  EXPECT_TRUE(r);
  return *r;
}

const auto kStatus = api::SharedRetryClassifier::make<HttpStatusCodeClassifier>();

}  // namespace retries_probe

using namespace retries_probe;

TEST(TokenBucket, TakeReleaseForgetRegain) {
  ozm_tolvek_types::test_support::RecordingSink sink;
  TokenBucket b;
  EXPECT_EQ(b.available_permits(), 500u);
  // A full bucket takes nothing back, so the count can stay at 500 through any number of
  // successes.
  EXPECT_FALSE(b.regain_permit());  // full: nothing, and no event
  EXPECT_EQ(sink.count("adding 1 back into the bucket"), 0u);
  auto p = b.try_acquire(10);
  ASSERT_TRUE(p);
  EXPECT_EQ(b.available_permits(), 490u);
  std::move(*p).release();
  EXPECT_EQ(b.available_permits(), 500u);
  { auto dropped = b.try_acquire(5); }
  // Going out of scope gives the five permits back just as `release()` does; only `forget()` makes
  // the loss lasting.
  EXPECT_EQ(b.available_permits(), 500u);
  auto f = b.try_acquire(5);
  std::move(*f).forget();
  EXPECT_EQ(b.available_permits(), 495u);
  EXPECT_TRUE(b.regain_permit());
  EXPECT_EQ(b.available_permits(), 496u);
  EXPECT_EQ(sink.count("adding 1 back into the bucket"), 1u);

  TokenBucket small(9);
  // A request for more than is left is refused whole: nine permits do not turn into a partial
  // grant, and the count stays at 9.
  EXPECT_FALSE(small.try_acquire(10));
  EXPECT_EQ(small.available_permits(), 9u);

  // A release may push the count over the maximum; regains then wait.
  TokenBucket over(500);
  auto held = over.try_acquire(10);
  EXPECT_TRUE(over.regain_permit());
  EXPECT_TRUE(over.regain_permit());
  std::move(*held).release();
  // 500 - 10 + 1 + 1 + 10 = 502. The maximum is checked when regaining, not when releasing, so a
  // release always returns the full amount taken.
  EXPECT_EQ(over.available_permits(), 502u);
  EXPECT_FALSE(over.regain_permit());
  EXPECT_EQ(over.available_permits(), 502u);
}

TEST(TokenBucket, EightThreadsKeepTheCountsExact) {
  TokenBucket b;
  std::atomic<std::uint64_t> forgotten{0}, regained{0};
  std::atomic<bool> overdrawn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // The seed fixes each thread's own choices, but not how the threads interleave or which
      // acquisitions succeed.
      std::mt19937 rng(t);
      std::vector<OwnedPermit> held;
      for (int i = 0; i < 4000; ++i) {
        switch (rng() % 4) {
          case 0:
          case 1:
            // Takes 1 to 10 permits, and two of four cases come here, so the threads compete for a
            // quota that soon runs short.
            if (auto p = b.try_acquire(1 + rng() % 10)) held.push_back(std::move(*p));
            break;
          case 2:
            if (!held.empty()) {
              if (rng() % 2) {
                // The count is read before `forget()`, which uses up the permit.
                forgotten += held.back().count();
                std::move(held.back()).forget();
              }
              held.pop_back();  // released unless forgotten
            }
            break;
          default:
            if (b.regain_permit()) ++regained;
        }
        // The true count cannot pass 500 plus the regains. `regained` is raised after the bucket,
        // so a thread may see it lag; the slack of 320000 covers that, while an unsigned count
        // that wrapped below zero would still stand out.
        if (b.available_permits() > 500 + regained.load() + 8 * 10 * 4000) overdrawn = true;
      }
    });
  }
  // Each thread's `held` vector is destroyed when its function returns, which releases the
  // remaining permits. After the joins only forgotten and regained permits are left to account
  // for.
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overdrawn);
  EXPECT_EQ(b.available_permits(), 500 - forgotten.load() + regained.load());
}

TEST(RetryPartition, MapsShareBucketsByKindAndName) {
  // The name alone picks the shared bucket, so the names in this test must not be used by another
  // test that spends quota.
  auto a = token_bucket_for_partition(RetryPartition::named("svc-shared"));
  auto b = token_bucket_for_partition(RetryPartition::named("svc-shared"));
  EXPECT_TRUE(a.shares_counter_with(b));
  auto p = a.try_acquire(5);
  std::move(*p).forget();
  EXPECT_EQ(b.available_permits(), 495u);  // another client's quota fell
  auto fresh = token_bucket_for_partition(RetryPartition::named("svc-other"));
  EXPECT_FALSE(fresh.shares_counter_with(a));
  EXPECT_EQ(fresh.available_permits(), 500u);

  TokenBucket own(7);
  auto custom = RetryPartition::custom("svc-shared", own, ClientRateLimiter(0));
  // A custom partition never stands for the named one, even under the same name; otherwise its own
  // bucket could be mixed up with the shared one.
  EXPECT_NE(custom, RetryPartition::named("svc-shared"));
  EXPECT_EQ(RetryPartition::named("svc-shared"), RetryPartition::named("svc-shared"));
  // Bucket and limiter differ but the hashes agree, so neither goes into the hash.
  EXPECT_EQ(RetryPartitionHash{}(RetryPartition::custom("n", own, ClientRateLimiter(0))),
            RetryPartitionHash{}(RetryPartition::custom("n", TokenBucket{}, ClientRateLimiter(1))));
  EXPECT_EQ(ozm_tolvek_types::to_debug(RetryPartition::named("svc")),
            "RetryPartition { inner: Default(\"svc\") }");
}

TEST(TokenBucketProvider, ChoosesTheBucketOfTheOperationsPartition) {
  TokenBucketProvider provider(RetryPartition::named("provider-default"));
  TokenBucket own(3);
  struct Case {
    RetryPartition partition;
    TokenBucket expected;
  };
  // The cases are the provider's own partition, another name, and a custom partition that reuses
  // the provider's name. The last must yield its own bucket of 3, so comparing names alone would
  // not do.
  Case cases[] = {
      {RetryPartition::named("provider-default"),
       token_bucket_for_partition(RetryPartition::named("provider-default"))},
      {RetryPartition::named("provider-override"),
       token_bucket_for_partition(RetryPartition::named("provider-override"))},
      {RetryPartition::custom("provider-default", own, ClientRateLimiter(0)), own},
  };
  auto rc = components({});
  for (auto& c : cases) {
    ConfigBag bag;
    ozm_tolvek_types::Layer l("client");
    l.store_put(c.partition);
    bag.push_layer(std::move(l));
    api::InterceptorContext ctx(ozm_tolvek_types::TypeErasedBox::make(Dummy{}));
    ctx.set_request(api::Request::make("GET", *api::Uri::parse("http://127.0.0.1:9/")));
    // The hook is called directly. It has to leave the bucket in the bag, as that is where the
    // strategy's tests put it as well.
    ASSERT_TRUE(provider.modify_before_retry_loop(api::BeforeTransmitMut(ctx), rc, bag));
    ASSERT_NE(bag.load<TokenBucket>(), nullptr);
    EXPECT_TRUE(bag.load<TokenBucket>()->shares_counter_with(c.expected));
    // The bucket arrives in a layer of its own on top, so it takes precedence over the layers
    // below.
    EXPECT_EQ(bag.frozen_layers().back()->name(), "token_bucket_partition");
  }
}

TEST(RetryClassifiers, OrderOverridesAndForbidden) {
  auto rc_empty = components({});
  // A failed 503, for which the status classifier gives the transient action. With no classifiers
  // at all, even this gets no action.
  auto ok = attempt(503, true);
  EXPECT_EQ(run_retry_classifiers(rc_empty.retry_classifiers(), ok),
            api::RetryAction::no_action_indicated());

  auto throttle = api::RetryAction::retryable_error(ErrorKind::ThrottlingError, 3s);
  // Added after the status classifier but runs later only by priority.
  auto rc = components({api::SharedRetryClassifier::make<FixedClassifier>(throttle, 9), kStatus});
  // The list is sorted by priority, not by insertion: the fixed classifier was given first but has
  // priority 9 and comes second. Its later answer then replaces the transient one.
  EXPECT_EQ(rc.retry_classifiers()[0].value.name(), "HTTP Status Code");
  EXPECT_EQ(run_retry_classifiers(rc.retry_classifiers(), ok), throttle);

  auto later_calls = std::make_shared<int>(0);
  auto forbid = components(
      {kStatus,
       api::SharedRetryClassifier::make<FixedClassifier>(api::RetryAction::retry_forbidden(), 5),
       api::SharedRetryClassifier::make<FixedClassifier>(
           api::RetryAction::retryable_error(ErrorKind::ServerError), 20, later_calls)});
  EXPECT_EQ(run_retry_classifiers(forbid.retry_classifiers(), ok),
            api::RetryAction::retry_forbidden());
  // `retry_forbidden` ends the run at once, so the classifier with priority 20 is not consulted
  // and cannot overrule it.
  EXPECT_EQ(*later_calls, 0);

  auto silent = components({kStatus, api::SharedRetryClassifier::make<FixedClassifier>(
                                         api::RetryAction::no_action_indicated(), 20)});
  // "No action" from a later classifier is not an answer and leaves the earlier one in place.
  EXPECT_EQ(run_retry_classifiers(silent.retry_classifiers(), ok), transient_error_action());

  HttpStatusCodeClassifier status;
  for (std::uint16_t code : {500, 502, 503, 504})
    EXPECT_EQ(status.classify_retry(attempt(code, true)), transient_error_action()) << code;
  // 429 is in this list: the status classifier does not treat it as retryable, so a throttling
  // answer needs another classifier.
  for (std::uint16_t code : {200, 429, 501, 505})
    EXPECT_EQ(status.classify_retry(attempt(code, true)), api::RetryAction::no_action_indicated())
        << code;
  api::InterceptorContext no_response(ozm_tolvek_types::TypeErasedBox::make(Dummy{}));
  EXPECT_EQ(status.classify_retry(no_response), api::RetryAction::no_action_indicated());
}

TEST(StandardRetryStrategy, QuotaOfTwoTransientFailuresThenSuccess) {
  strategy::StandardRetryStrategy s;
  auto rc = components({kStatus});
  TokenBucket bucket;
  auto cfg = ozm_types::RetryConfig::standard();
  auto d1 = decide(s, attempt(503, true), rc, bag_with(cfg, bucket, 1));
  EXPECT_EQ(d1.kind, api::AttemptDecision::Kind::ProceedAfterDelay);
  // A retry after a transient failure costs 10 permits, 500 - 10 = 490, and the strategy holds
  // them until it hears of the next outcome.
  EXPECT_EQ(bucket.available_permits(), 490u);
  decide(s, attempt(503, true), rc, bag_with(cfg, bucket, 2));
  EXPECT_EQ(bucket.available_permits(), 480u);  // the first permit forgotten
  EXPECT_EQ(decide(s, attempt(200, false), rc, bag_with(cfg, bucket, 3)),
            api::AttemptDecision::stop());
  // The success releases the held second permit, 480 + 10 = 490. The first was forgotten when the
  // second was taken, so two failures cost 10 for good.
  EXPECT_EQ(bucket.available_permits(), 490u);
  EXPECT_FALSE(s.held_permit());

  // Out of attempts: the permit stays held and the bucket down.
  strategy::StandardRetryStrategy t;
  TokenBucket b2;
  decide(t, attempt(503, true), rc, bag_with(cfg, b2, 1));
  decide(t, attempt(503, true), rc, bag_with(cfg, b2, 2));
  // The standard configuration allows three attempts, so the third failure stops before any quota
  // is taken.
  EXPECT_EQ(decide(t, attempt(503, true), rc, bag_with(cfg, b2, 3)), api::AttemptDecision::stop());
  EXPECT_EQ(b2.available_permits(), 480u);
  EXPECT_EQ(t.held_permit(), 10u);
}

TEST(StandardRetryStrategy, CostsByKindAgainstAShortBucket) {
  strategy::StandardRetryStrategy s;
  auto cfg = ozm_types::RetryConfig::standard();
  TokenBucket nine(9);
  ozm_tolvek_types::test_support::RecordingSink sink;
  // The transient cost of 10 is more than the 9 left, so the retry is refused and the bucket keeps
  // its 9.
  EXPECT_EQ(decide(s, attempt(503, true), components({kStatus}), bag_with(cfg, nine, 1)),
            api::AttemptDecision::stop());
  EXPECT_TRUE(sink.find(
      "attempt #1 failed with TransientError; However, not enough retry quota is available for "
      "another attempt so no retry will be attempted."));
  auto throttling = components({api::SharedRetryClassifier::make<FixedClassifier>(
      api::RetryAction::retryable_error(ErrorKind::ThrottlingError), 9)});
  EXPECT_EQ(decide(s, attempt(400, true), throttling, bag_with(cfg, nine, 1)).kind,
            api::AttemptDecision::Kind::ProceedAfterDelay);
  // A throttling error costs 5, so the same bucket still pays for it: 9 - 5 = 4.
  EXPECT_EQ(nine.available_permits(), 4u);
}

// Pinned as written: one strategy holds one permit for all of a client's
// operations, so a retry of one forgets the permit another holds.
TEST(StandardRetryStrategy, ConcurrentOperationsShareOneHeldPermit) {
  strategy::StandardRetryStrategy client;
  auto rc = components({kStatus});
  auto cfg = ozm_types::RetryConfig::standard();
  TokenBucket bucket;
  // This call leaves 490. The next overwrites the single held slot, so the order of these four
  // calls decides each total below.
  decide(client, attempt(503, true), rc, bag_with(cfg, bucket, 1));   // operation A
  decide(client, attempt(503, true), rc, bag_with(cfg, bucket, 1));   // operation B
  EXPECT_EQ(bucket.available_permits(), 480u);                        // A's permit gone for good
  decide(client, attempt(200, false), rc, bag_with(cfg, bucket, 2));  // A succeeds
  EXPECT_EQ(bucket.available_permits(), 490u);                        // releases B's permit
  decide(client, attempt(200, false), rc, bag_with(cfg, bucket, 2));  // B succeeds
  EXPECT_EQ(bucket.available_permits(), 491u);                        // nothing held: a regain
}

TEST(StandardRetryStrategy, DelaysAndTheirEvents) {
  ozm_tolvek_types::test_support::RecordingSink sink;
  auto cfg = ozm_types::RetryConfig::standard();
  {
    strategy::StandardRetryStrategy s;
    TokenBucket bucket;
    auto server = components({api::SharedRetryClassifier::make<FixedClassifier>(
        api::RetryAction::retryable_error(ErrorKind::TransientError, 30s), 9)});
    auto d = decide(s, attempt(500, true), server, bag_with(cfg, bucket, 1));
    // The server's 30s is cut to the maximum backoff of 20s. An explicit delay still costs the
    // usual 10 permits.
    EXPECT_EQ(d, api::AttemptDecision::proceed_after_delay(20s));
    EXPECT_EQ(bucket.available_permits(), 490u);
    EXPECT_TRUE(sink.find("explicit request from server to delay 20s before retrying"));
  }
  {
    auto fixed = cfg;
    // Replaces the random factor, which makes the delays exact: 2^(n-1) seconds for attempt n.
    // Attempt 5 gives 16s, and attempt 6 would give 32s but is capped at 20s.
    fixed.use_static_exponential_base = true;
    // Raised so that all seven calls stay below the attempt limit; the 70 permits they take fit in
    // the bucket.
    fixed.max_attempts = 10;
    strategy::StandardRetryStrategy s;
    TokenBucket bucket;
    auto rc = components({kStatus});
    const std::chrono::nanoseconds want[] = {1s, 2s, 4s, 8s, 16s, 20s, 20s};
    for (std::uint32_t n = 1; n <= 7; ++n)
      EXPECT_EQ(decide(s, attempt(503, true), rc, bag_with(fixed, bucket, n)),
                api::AttemptDecision::proceed_after_delay(want[n - 1]))
          << n;
    EXPECT_TRUE(
        sink.find("attempt #3 failed with RetryIndicated(RetryableError { kind: TransientError, "
                  "retry_after: None }); retrying after 4s"));
  }
  // Clears the events of the blocks above, so that the count below covers only the two direct
  // calls.
  sink.clear();
  EXPECT_EQ(strategy::calculate_exponential_backoff(1.0, 1s, 33, 20s), 20s);
  // 0.5 × 1s × 2^2 = 2s. The exponent is one less than the attempt number, so k = 2 belongs to the
  // third attempt.
  EXPECT_EQ(strategy::calculate_exponential_backoff(0.5, 1s, 2, 20s), 2s);
  EXPECT_EQ(sink.events().size(), 0u);  // no warning for a large k
  // 2^31 * a huge initial backoff has no duration: a warning and the maximum.
  EXPECT_EQ(strategy::calculate_exponential_backoff(
                1.0, std::chrono::nanoseconds(9'000'000'000'000'000'000), 31, 20s),
            20s);
  // 9e9 seconds × 2^31 is about 1.93e19, just over 2^64, where the conversion gives no duration.
  // With k = 30 it would be about 9.7e18, below that bound.
  auto warn = sink.find(
      "falling back to 20s as `Duration` could not be created for exponential backoff: cannot "
      "convert float seconds to Duration: value is either too big or NaN");
  ASSERT_TRUE(warn);
  EXPECT_EQ(warn->level, ozm_tolvek_types::Level::Warn);
}

TEST(StandardRetryStrategy, StopsWithTheirTexts) {
  ozm_tolvek_types::test_support::RecordingSink sink;
  strategy::StandardRetryStrategy s;
  auto rc = components({kStatus});
  // The argument is the starting count, not the maximum: a success with nothing held regains one
  // permit and brings 499 to 500.
  TokenBucket bucket(499);
  EXPECT_EQ(
      decide(s, attempt(200, false), rc, bag_with(ozm_types::RetryConfig::standard(), bucket, 1)),
      api::AttemptDecision::stop());
  EXPECT_EQ(bucket.available_permits(), 500u);
  EXPECT_TRUE(sink.find("attempt #1 classified as NoActionIndicated, not retrying"));
  EXPECT_EQ(
      decide(s, attempt(503, true), rc, bag_with(ozm_types::RetryConfig::disabled(), bucket, 1)),
      api::AttemptDecision::stop());
  auto out = sink.find("not retrying because we are out of attempts");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->field("attempts"), "1");
  EXPECT_EQ(out->field("max_attempts"), "1");
  // The attempt limit is checked before the quota, so being out of attempts costs nothing.
  EXPECT_EQ(bucket.available_permits(), 500u);
}

TEST(StandardRetryStrategy, AdaptiveModeUsesThePartitionsLimiter) {
  ozm_tolvek_types::test_support::RecordingSink sink;
  auto cfg = ozm_types::RetryConfig::adaptive();
  // Set below the 2s that the limiter asks for, so the checks can tell a capped delay from an
  // uncapped one.
  cfg.max_backoff = 1s;
  strategy::StandardRetryStrategy s;
  // Without a time source adaptive mode is standard mode.
  auto no_clock = components({kStatus});
  EXPECT_EQ(*s.should_attempt_initial_request(no_clock, bag_with(cfg, TokenBucket{}, 0)),
            api::AttemptDecision::proceed());
  EXPECT_TRUE(sink.find(
      "no client rate limiter configured, so no token is required for the initial request."));

  auto clock =
      std::make_shared<ozm_tolvek_async::ManualTimeSource>(ozm_tolvek_async::SystemTime{} + 1000s);
  auto rc = components({kStatus}, api::SharedTimeSource(clock));
  ClientRateLimiter limiter(1000.0);
  limiter.record_response(1000.0, true);  // enabled, capacity 0, fill rate 0.5
  ConfigBag bag = bag_with(cfg, TokenBucket{}, 1);
  ozm_tolvek_types::Layer custom("custom partition");
  custom.store_put(RetryPartition::custom("adaptive", TokenBucket{}, limiter));
  // Pushed after the layer from `bag_with`, so this partition hides "retries-test" and the
  // strategy uses the limiter made here.
  bag.push_layer(std::move(custom));
  // The first attempt waits for one token at 0.5 per second, uncapped.
  EXPECT_EQ(*s.should_attempt_initial_request(rc, bag),
            api::AttemptDecision::proceed_after_delay(2s));
  // A retry's limiter delay is capped by the maximum backoff.
  EXPECT_EQ(decide(s, attempt(503, true), rc, bag), api::AttemptDecision::proceed_after_delay(1s));
  EXPECT_TRUE(sink.find("rate limiter has requested a 1s delay before retrying"));
  // One response was recorded by hand and one by `decide`. The count shows up on the local
  // `limiter` because its copy in the partition shares the same state.
  EXPECT_EQ(limiter.state().request_count, 2u);  // the attempt was recorded
}

TEST(ClientRateLimiter, EdgeCases) {
  ClientRateLimiter fresh(1000.0);
  // Until the first throttling response the limiter is off: no kind of request waits, no tokens
  // are taken and the timestamp stays unset.
  for (auto kind : {RequestKind::InitialRequest, RequestKind::Retry, RequestKind::ThrottledRetry})
    EXPECT_FALSE(fresh.acquire_permission_to_send_a_request(1000.1, kind));
  EXPECT_EQ(fresh.state().current_capacity, 0.0);
  EXPECT_FALSE(fresh.state().last_timestamp);

  ClientRateLimiter l(1000.0);
  l.record_response(1000.2, true);
  auto s = l.state();
  EXPECT_EQ(s.measured_tx_rate, 0.5);
  EXPECT_EQ(s.last_max_rate, 0.5);
  EXPECT_EQ(s.fill_rate, 0.5);
  EXPECT_EQ(s.max_capacity, 1.0);
  EXPECT_EQ(s.current_capacity, 0.0);
  EXPECT_EQ(s.last_timestamp, 1000.2);
  EXPECT_EQ(s.request_count, 1u);
  auto d = l.acquire_permission_to_send_a_request(1000.2, RequestKind::ThrottledRetry);
  // A throttled retry costs 10 tokens. With capacity 0 and 0.5 tokens a second the wait is 10 /
  // 0.5 = 20s.
  EXPECT_EQ(d, std::chrono::nanoseconds(20s));
  // The cost is taken at once and the capacity goes into debt, so a later caller waits behind this
  // one.
  EXPECT_EQ(l.state().current_capacity, -10.0);

  // A cost equal to the capacity goes at once; refills stop at the capacity.
  ClientRateLimiter eq(0.0);
  eq.record_response(0.0, true);
  // Two seconds at 0.5 a second refill exactly the one token an initial request costs, so it goes
  // without delay and leaves 0.
  EXPECT_FALSE(eq.acquire_permission_to_send_a_request(2.0, RequestKind::InitialRequest));
  EXPECT_EQ(eq.state().current_capacity, 0.0);
  EXPECT_FALSE(eq.acquire_permission_to_send_a_request(100.0, RequestKind::InitialRequest));
  EXPECT_EQ(eq.state().current_capacity, 0.0);  // min(1, 49) - 1

  // Same half-second bucket: only the count moves.
  ClientRateLimiter m(2000.0);
  m.record_response(2000.1, false);
  m.record_response(2000.4, false);
  EXPECT_EQ(m.state().request_count, 2u);
  EXPECT_EQ(m.state().measured_tx_rate, 0.5);
  m.record_response(2001.2, false);  // bucket 2001.0: 3 responses over 1 s
  EXPECT_EQ(m.state().request_count, 0u);
  // The new bucket gives 3 responses / 1s = 3.0, smoothed with the old 0.5 to about 2.5. The long
  // literal is 1 - 0.8 in binary, needed because the comparison is exact.
  EXPECT_EQ(m.state().measured_tx_rate, 3.0 * 0.8 + 0.5 * 0.19999999999999996);

  EXPECT_EQ(cubic_window(0.5), 0.7211247851537043);
  EXPECT_NEAR(cubic_rate(0.5, 1000.2, 1005.2), 31.836382179966723, 1e-9);
  // One window after the throttle the curve is back at the last maximum, 0.5; from there it
  // climbs, to about 31.8 after five seconds. The tolerances allow for rounding when the
  // timestamps are subtracted.
  EXPECT_NEAR(cubic_rate(0.5, 1000.2, 1000.2 + 0.7211247851537043), 0.5, 1e-12);
}

TEST(DurationFromSecs, RoundsToTheNearestEvenNanosecond) {
  struct Case {
    double secs;
    std::optional<std::int64_t> ns;
  };
  // Ties go to the even nanosecond, 976562.5 down and 2929687.5 up. Multiplying by 1e9 first could
  // turn 2.5e-9 into an exact tie and lose the 3. A value too long for 64-bit nanoseconds gives
  // the largest duration, while negative, NaN or 2^64 seconds gives none.
  const Case cases[] = {
      {0.0, 0},
      {1.5, 1'500'000'000},
      {20.0, 20'000'000'000},
      {2.5e-9, 3},           // a little above 2.5 ns in binary
      {1.5e-9, 1},           // a little below 1.5 ns
      {0x1p-10, 976'562},    // 976562.5 ns exactly: to the even one
      {0x3p-10, 2'929'688},  // 2929687.5 ns
      {0x1p-31, 0},          // 0.466 ns
      {0x1p-1074, 0},        // a subnormal
      {9.0e9, 9'000'000'000'000'000'000},
      {0x1p52, std::numeric_limits<std::int64_t>::max()},  // past the range: the largest
      {-1.0, std::nullopt},
      {0x1p64, std::nullopt},
      {std::nan(""), std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = duration_from_secs_f64(c.secs);
    // Both branches need one type, so the count is wrapped in an optional; this keeps "no
    // duration" distinct from a duration of zero.
    EXPECT_EQ(got ? std::optional<std::int64_t>(got->count()) : std::nullopt, c.ns) << c.secs;
  }
  EXPECT_EQ(duration_secs_f64(std::chrono::nanoseconds(1'500'000'001)), 1.500000001);
}
