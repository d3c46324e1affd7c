// Connection poisoning after transient failures, with a recording stand-in
// for the connector's pooled connection.
#include <atomic>

#include <gtest/gtest.h>

#include "min_components.h"
#include "ozm_tolvek_runtime/client/http/connection_poisoning.h"
#include "ozm_tolvek_runtime/client/retries/classifiers.h"
#include "ozm_tolvek_runtime_api/client/connection.h"
#include "ozm_tolvek_types/testing/recording_sink.h"
#include "ozm_types/values.h"

namespace poisoning_probe {

namespace api = ozm_tolvek_runtime_api;
using namespace std::chrono_literals;
using ozm_tolvek_runtime::client::http::ConnectionPoisoningInterceptor;
using ozm_tolvek_types::ConfigBag;
using ozm_tolvek_types::DebugWriter;
using ozm_tolvek_types::ErrorKind;
using ozm_tolvek_types::test_support::RecordingSink;

// The tests look these texts up in the recording sink, so a change of wording in the interceptor
// has to be repeated here. A stale text makes a check for one event fail, but a check for zero
// events would go on passing without proving anything.
constexpr std::string_view kMarking =
    "received a transient error, marking the connection for closure...";
constexpr std::string_view kMarked = "the connection was marked for closure";
constexpr std::string_view kNoConnection =
    "unable to mark the connection for closure because no connection was found! The underlying "
    "HTTP connector never set a connection.";
constexpr std::string_view kInfo =
    "Connection encountered an issue and should not be re-used. Marking it for closure";

// The pool's record of one connection; counts the times it was poisoned.
class RecordingCapture final : public api::PooledConnectionCapture {
 public:
  // With `has_connection` false, poison() reports false and counts nothing, which plays a pool
  // that holds no connection for the request.
  explicit RecordingCapture(bool has_connection) : has_(has_connection) {}
  bool poison() const override {
    if (!has_) return false;
    ++poisoned;
    return true;
  }
  // Mutable because poison() is const and the loader holds the capture through a pointer to const.
  // The tests read the count through Attempt::capture once the hooks have run.
  mutable std::atomic<int> poisoned{0};

 private:
  bool has_;
};

// Gives one fixed verdict whatever the context holds, so a case can reach an action that the
// status alone would not produce.
class FixedClassifier final : public api::RetryClassifier {
 public:
  FixedClassifier(api::RetryAction a, std::int8_t prio) : a_(a), prio_(prio) {}
  void debug(DebugWriter& w) const override { w.raw("FixedClassifier"); }
  api::RetryAction classify_retry(const api::InterceptorContext&) const override { return a_; }
  std::string_view name() const override { return "Fixed"; }
  // The cases use 50, which lets this verdict win over the status classifier when both are
  // installed: a 503 poisons with the status classifier alone, but no longer does once a
  // throttling verdict is added at 50.
  api::RetryClassifierPriority priority() const override {
    return api::RetryClassifierPriority::custom(prio_);
  }

 private:
  api::RetryAction a_;
  std::int8_t prio_;
};

// One request attempt, held between the two hooks. The constructor leaves the request, response
// and outcome in `ctx` and the capture slot in `bag`; after_deserialization() then works on that
// same pair. A test may change `bag` in between, as the reuse test does.
struct Attempt {
  api::InterceptorContext ctx{ozm_tolvek_types::TypeErasedBox::make(min_kit::Dummy{})};
  ConfigBag bag;
  std::shared_ptr<RecordingCapture> capture;

  // Runs the transmit hook on a request, as the orchestrator does, and lets
  // the "connector" install a loader unless `install` is false.
  Attempt(std::uint16_t status, bool install, bool has_connection = true) {
    // This interceptor ends with the constructor, and after_deserialization() makes another.
    // Whatever the second hook needs must therefore travel in the context or the bag, not in the
    // interceptor.
    ConnectionPoisoningInterceptor hooks;
    // The request has to be in place before the hook runs, because the hook adds the capture slot
    // to the request's extensions.
    ctx.set_request(api::Request::make("GET", *api::Uri::parse("/x")));
    auto rc = min_kit::components({});
    EXPECT_TRUE(hooks.modify_before_transmit(api::BeforeTransmitMut(ctx), rc, bag));
    capture = std::make_shared<RecordingCapture>(has_connection);
    if (install) {
      // Takes the slot from the request, the place where a connector would find it. A null here
      // means the transmit hook did not add one.
      auto* on_request = ctx.request_mut()->extensions.get_mut<api::CaptureTolvekConnection>();
      EXPECT_NE(on_request, nullptr);
      // The loader's copy shares ownership with `capture`, so a poisoning through the slot shows
      // up in the count the test reads.
      std::shared_ptr<const api::PooledConnectionCapture> slot = capture;
      on_request->set_loader([slot] {
        return api::ConnectionMetadataBuilder{}
            .proxied(false)
            .poison_fn(api::connection_poisoning_poison_fn(slot))
            .build();
      });
    }
    api::Response r;
    // The converted status is dereferenced without a check, so callers must pass a code that the
    // conversion accepts; the tests use 200, 500 and 503.
    r.status = *api::status_code_try_from(status);
    ctx.set_response(std::move(r));
    // A status of 400 or more is recorded as a failed attempt and a lower one as an output. 503
    // thus reaches the classifiers with an error, while 200 reaches them with a deserialized
    // value.
    if (status >= 400)
      ctx.fail(api::OrchestratorError::other(ozm_tolvek_types::BoxError::text("failed")));
    else
      ctx.set_output_or_error(ozm_tolvek_types::TypeErasedBox::make(min_kit::Dummy{}));
  }

  // Runs the second hook with just the given classifiers installed. Call it after the constructor
  // has set the response and the outcome.
  void after_deserialization(std::vector<api::SharedRetryClassifier> classifiers) {
    auto rc = min_kit::components(std::move(classifiers));
    ConnectionPoisoningInterceptor hooks;
    EXPECT_TRUE(hooks.read_after_deserialization(api::AfterDeserializationRef(ctx), rc, bag));
  }
};

// The real status classifier, which judges a 503 to be a transient error; the first test depends
// on that.
auto status_classifier() {
  return api::SharedRetryClassifier::make<
      ozm_tolvek_runtime::client::retries::HttpStatusCodeClassifier>();
}

}  // namespace poisoning_probe

using namespace poisoning_probe;

// Follows the whole path: 503 is classified as transient, the hook finds the slot, the loader
// supplies the metadata, and its poison function reaches the capture, whose count goes from 0 to
// 1.
TEST(ConnectionPoisoning, TransientStatusPoisonsTheCapturedConnection) {
  // Declared before the attempt so that it is already listening when the hooks run.
  RecordingSink sink;
  Attempt a(503, true);
  a.after_deserialization({status_classifier()});
  EXPECT_EQ(a.capture->poisoned, 1);
  auto marking = sink.find(kMarking);
  ASSERT_TRUE(marking);
  EXPECT_EQ(marking->level, ozm_tolvek_types::Level::Debug);
  EXPECT_EQ(marking->target, "ozm_tolvek_runtime::client::http::connection_poisoning");
  EXPECT_EQ(sink.count(kInfo), 1u);
  EXPECT_EQ(sink.count(kMarked), 1u);
  EXPECT_EQ(sink.count(kNoConnection), 0u);
}

// A retryable verdict is not enough to close a connection. Each case differs from a plain
// transient error in its kind, its delay or its being retryable at all, and none may touch the
// capture.
TEST(ConnectionPoisoning, OnlyThePlainTransientActionPoisons) {
  struct Case {
    const char* name;
    std::uint16_t status;
    std::vector<api::SharedRetryClassifier> classifiers;
  };
  std::vector<Case> cases;
  cases.push_back({"throttling overrides the status",
                   503,
                   {status_classifier(),
                    api::SharedRetryClassifier::make<FixedClassifier>(
                        api::RetryAction::retryable_error(ErrorKind::ThrottlingError), 50)}});
  // The error kind is the one that poisons, but the explicit delay of 2 s makes it a different
  // action. The status classifier is left out so that its plain verdict plays no part.
  cases.push_back({"server-given delay",
                   503,
                   {api::SharedRetryClassifier::make<FixedClassifier>(
                       api::RetryAction::retryable_error(ErrorKind::TransientError, 2s), 50)}});
  // The status only makes the attempt a failed one here; the verdict comes from the fixed
  // classifier alone.
  cases.push_back({"server error",
                   500,
                   {api::SharedRetryClassifier::make<FixedClassifier>(
                       api::RetryAction::retryable_error(ErrorKind::ServerError), 50)}});
  cases.push_back({"retry forbidden",
                   503,
                   {status_classifier(), api::SharedRetryClassifier::make<FixedClassifier>(
                                             api::RetryAction::retry_forbidden(), 50)}});
  cases.push_back({"success", 200, {status_classifier()}});
  // Taken by non-const reference because the classifiers are moved out of the case, so a case can
  // be run once.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    Attempt a(c.status, true);
    a.after_deserialization(std::move(c.classifiers));
    EXPECT_EQ(a.capture->poisoned, 0);
    // With neither message logged, the hook must have stopped at the verdict, rather than gone on
    // and failed to find a connection.
    EXPECT_EQ(sink.count(kMarking), 0u);
    EXPECT_EQ(sink.count(kNoConnection), 0u);
  }
}

// The setup is the one that poisons in the first test, a 503 with a loader and a connection, so
// the reconnect mode alone accounts for the different result.
TEST(ConnectionPoisoning, ReuseAllConnectionsLeavesTheConnectionAndLogsNothing) {
  RecordingSink sink;
  Attempt a(503, true);
  auto config = ozm_types::RetryConfig::standard();
  config.reconnect_mode = ozm_types::ReconnectMode::ReuseAllConnections;
  ozm_tolvek_types::Layer layer("client");
  layer.store_put(config);
  // The layer goes in after the transmit hook has run, so the mode has to take effect in the hook
  // that follows.
  a.bag.push_layer(std::move(layer));
  a.after_deserialization({status_classifier()});
  EXPECT_EQ(a.capture->poisoned, 0);
  // Checks the target instead of known texts, so any new message from the interceptor would fail
  // this too.
  for (const auto& e : sink.events())
    EXPECT_NE(e.target, "ozm_tolvek_runtime::client::http::connection_poisoning") << e.message;
}

TEST(ConnectionPoisoning, MissingConnectionIsLoggedAndTheHookSucceeds) {
  {
    RecordingSink sink;
    Attempt a(503, false);  // the connector never installed a loader
    a.after_deserialization({status_classifier()});
    auto e = sink.find(kNoConnection);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->level, ozm_tolvek_types::Level::Error);
    // Besides the interceptor's own error, the empty slot reports once why it had no metadata to
    // give.
    EXPECT_EQ(sink.count("no loader was set on the CaptureTolvekConnection"), 1u);
    EXPECT_EQ(sink.count(kMarked), 0u);
  }
  {
    // A loader, but the pool never recorded a connection: the poison function
    // only traces, under the connector's target.
    RecordingSink sink;
    Attempt a(503, true, false);
    a.after_deserialization({status_classifier()});
    auto e = sink.find("no connection existed to poison");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->level, ozm_tolvek_types::Level::Trace);
    EXPECT_EQ(e->target, "ozm_tolvek_http_client::client");
  }
}

// Runs two attempts over one context, bag and interceptor, as a retry would, to show that nothing
// of the first attempt's connection leaks into the second.
TEST(ConnectionPoisoning, EachAttemptGetsAFreshSlotSharedWithTheBag) {
  ConnectionPoisoningInterceptor hooks;
  auto rc = min_kit::components({});
  ConfigBag bag;
  api::InterceptorContext ctx(ozm_tolvek_types::TypeErasedBox::make(min_kit::Dummy{}));
  auto count = std::make_shared<int>(0);
  for (int attempt = 0; attempt < 2; ++attempt) {
    ctx.set_request(api::Request::make("PUT", *api::Uri::parse("/x")));
    ASSERT_TRUE(hooks.modify_before_transmit(api::BeforeTransmitMut(ctx), rc, bag));
    // Loaded again in each round, because the hook stores a new slot for every attempt and an
    // earlier pointer would not stand for it.
    const auto* stored = bag.load<api::CaptureTolvekConnection>();
    ASSERT_NE(stored, nullptr);
    // Before the connector installs a loader the new slot is empty, whatever
    // the previous attempt's held.
    EXPECT_FALSE(stored->get());
    // The loader is installed through the request's copy, yet `stored`, fetched from the bag
    // beforehand, sees it below. The two must share their state for the second hook to find what
    // the connector set.
    ctx.request_mut()->extensions.get_mut<api::CaptureTolvekConnection>()->set_loader([count] {
      return api::ConnectionMetadataBuilder{}
          .proxied(true)
          .poison_fn([count] { ++*count; })
          .build();
    });
    auto m = stored->get();
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->is_proxied());
    m->poison();
  }
  // One poisoning per attempt over two attempts gives 2.
  EXPECT_EQ(*count, 2);
  EXPECT_EQ(ozm_tolvek_types::to_debug(ConnectionPoisoningInterceptor{}),
            "ConnectionPoisoningInterceptor");
}
