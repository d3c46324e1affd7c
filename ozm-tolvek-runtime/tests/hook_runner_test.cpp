/*
 * Tests the functions that run one hook over a list of interceptors, and `finally_op`, which runs
 * the closing hooks. `components_with` wraps a list in runtime components, and each test passes
 * these with a context and a config bag straight to a runner, with no operation around it. The
 * interceptors write to a log shared by pointer, so a test can still read it after they have been
 * wrapped. Results are judged by the returned error, the log and the trace messages. A recording
 * sink has to exist before the call whose messages it should catch.
 */
#include "ozm_tolvek_runtime/client/interceptors.h"

#include <gtest/gtest.h>

#include "kit.h"
#include "ozm_tolvek_types/testing/recording_sink.h"

using namespace orch_kit;
namespace hooks = ozm_tolvek_runtime::client::interceptors;

namespace orch_kit {

// The components a runner is handed; the runners use only the interceptors.
inline RuntimeComponents components_with(std::vector<api::SharedInterceptor> list) {
  api::RuntimeComponentsBuilder b("runner test");
  b.set_auth_scheme_option_resolver(
       api::SharedAuthSchemeOptionResolver::make<api::StaticAuthSchemeOptionResolver>(
           std::vector<api::AuthSchemeId>{}))
      .set_endpoint_resolver(
          api::SharedEndpointResolver::make<orch::endpoints::StaticUriEndpointResolver>(
              "http://127.0.0.1:9"))
      .set_identity_cache(orch::auth::no_identity_cache())
      .set_identity_resolver(kTestScheme, api::SharedIdentityResolver::make<TestIdentity>())
      .push_auth_scheme(api::SharedAuthScheme::make<TestScheme>())
      .set_retry_strategy(
          api::SharedRetryStrategy::make<ScriptedRetry>(std::make_shared<RetryScript>()));
  // List order is kept, and the tests depend on it, both for the log and for which failure counts
  // as the last.
  for (auto& i : list) b.push_interceptor(std::move(i));
  // The build result is dereferenced without a check, so the parts set above must stay sufficient
  // for the build to succeed.
  return *std::move(b).build();
}

// Logs each run of `read_after_attempt` and each request for its name, so a test can see when the
// runner asks for names as well as which hooks ran.
class Fails final : public api::Interceptor {
 public:
  Fails(std::string_view name, bool fail, std::shared_ptr<Log> log)
      : name_(name), fail_(fail), log_(std::move(log)) {}
  void debug(DebugWriter& w) const override { w.raw("Fails"); }
  std::string_view name() const override {
    // A const method can write here because only the pointer is const, not the log it points to.
    log_->push_back(std::string(name_) + " named");
    return name_;
  }
  HookResult read_after_attempt(api::FinalizerRef, const RuntimeComponents&,
                                ConfigBag&) const override {
    // Logged before the failure is returned, so a failing hook shows up as run too.
    log_->push_back(std::string(name_) + " ran");
    if (fail_) return std::unexpected(BoxError::text(std::string(name_) + " failed"));
    return {};
  }
  HookResult modify_before_completion(api::FinalizerMut, const RuntimeComponents&,
                                      ConfigBag&) const override {
    // The prefixes "mbc" and "rae" tell the failures of the two closing hooks apart when only one
    // of them is kept.
    if (fail_) return std::unexpected(BoxError::text("mbc " + std::string(name_)));
    return {};
  }
  HookResult read_after_execution(api::FinalizerRef, const RuntimeComponents&,
                                  ConfigBag&) const override {
    if (fail_) return std::unexpected(BoxError::text("rae " + std::string(name_)));
    return {};
  }

 private:
  // Only a view, so the text must outlive the interceptor; the tests pass string literals.
  std::string_view name_;
  bool fail_;
  std::shared_ptr<Log> log_;
};
// A second type, so it can be turned off alone.
class Disabled final : public api::Interceptor {
 public:
  void debug(DebugWriter& w) const override { w.raw("Disabled"); }
  std::string_view name() const override { return "Disabled"; }
  HookResult read_after_attempt(api::FinalizerRef, const RuntimeComponents&,
                                ConfigBag&) const override {
    // If this ran as the last in the list, its error would replace the others and the result would
    // name "Disabled".
    return std::unexpected(BoxError::text("must not run"));
  }
};

// Stored as its base, which declares no hook of its own.
class Base : public api::Interceptor {
 public:
  void debug(DebugWriter& w) const override { w.raw("Base"); }
  std::string_view name() const override { return "Base"; }
};
// Overrides a hook that `Base` does not mention but keeps the inherited name. A runner that looked
// for hooks on the stored type would miss it.
class Derived final : public Base {
 public:
  explicit Derived(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  HookResult read_after_attempt(api::FinalizerRef, const RuntimeComponents&,
                                ConfigBag&) const override {
    log_->push_back("derived ran");
    return std::unexpected(BoxError::text("derived failed"));
  }

 private:
  std::shared_ptr<Log> log_;
};

}  // namespace orch_kit

TEST(HookRunner, AHookRunsOnInterceptorsStoredAsABaseThatLacksIt) {
  auto log = std::make_shared<Log>();
  auto rc = components_with(
      {api::SharedInterceptor(Fails("A", false, log)),
       api::SharedInterceptor(std::shared_ptr<const Base>(std::make_shared<const Derived>(log)))});
  ConfigBag bag;
  api::InterceptorContext ctx(ozm_tolvek_types::TypeErasedBox::make(TestInput{}));
  auto r = hooks::run_read_after_attempt(rc.interceptors(), ctx, rc, bag);
  ASSERT_FALSE(r);
  // The error carries the name from `Base`, since `Derived` does not override `name()`.
  EXPECT_EQ(r.error().interceptor_name(), std::optional<std::string>("Base"));
  EXPECT_EQ(*log, (Log{"A ran", "derived ran"}));
}

TEST(HookRunner, LastFailureWinsEveryInterceptorRuns) {
  ozm_tolvek_types::test_support::RecordingSink sink;
  auto log = std::make_shared<Log>();
  auto rc = components_with({api::SharedInterceptor(Fails("A", true, log)),
                             api::SharedInterceptor(Fails("B", false, log)),
                             api::SharedInterceptor(Fails("C", true, log)),
                             api::SharedInterceptor(Disabled{})});
  ConfigBag bag;
  ozm_tolvek_types::Layer off("off");
  // The marker is tied to a type, so it switches off `Disabled` and leaves the `Fails` entries
  // running. It has to be in the bag before the runner is called.
  off.store_put(api::DisableInterceptorMarker<Disabled>{});
  bag.push_layer(std::move(off));
  api::InterceptorContext ctx(ozm_tolvek_types::TypeErasedBox::make(TestInput{}));
  auto r = hooks::run_read_after_attempt(rc.interceptors(), ctx, rc, bag);
  ASSERT_FALSE(r);
  // A and C both fail, and C comes later, so its error is the one returned.
  EXPECT_EQ(r.error().interceptor_name(), std::optional<std::string>("C"));
  EXPECT_EQ(ozm_tolvek_types::error_with_sources(r.error()),
            "C read_after_attempt interceptor encountered an error: C failed");
  // Names are asked only after a failure.
  EXPECT_EQ(*log, (Log{"A ran", "A named", "B ran", "C ran", "C named"}));
  EXPECT_EQ(sink.count("running `read_after_attempt` interceptors"), 1u);
  // A's error is not lost when C's replaces it: it is traced at debug level, first as plain text
  // and then in its quoted debug form.
  auto replaced = sink.find("A::read_after_attempt: A failed (\"A failed\")");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->level, ozm_tolvek_types::Level::Debug);
  EXPECT_FALSE(ctx.is_failed());  // runners record nothing
}

TEST(HookRunner, EmptyListSucceedsAndStillTraces) {
  ozm_tolvek_types::test_support::RecordingSink sink;
  auto rc = components_with({});
  ConfigBag bag;
  api::InterceptorContext ctx(ozm_tolvek_types::TypeErasedBox::make(TestInput{}));
  EXPECT_TRUE(hooks::run_modify_before_signing(rc.interceptors(), ctx, rc, bag));
  EXPECT_EQ(sink.count("running `modify_before_signing` interceptors"), 1u);
  // The flag chooses between the operation and the client wording, so one call with each value
  // yields each message once.
  EXPECT_TRUE(hooks::run_read_before_execution(rc.interceptors(), true, ctx, bag));
  EXPECT_TRUE(hooks::run_read_before_execution(rc.interceptors(), false, ctx, bag));
  EXPECT_EQ(sink.count("running operation `read_before_execution` interceptors"), 1u);
  EXPECT_EQ(sink.count("running client `read_before_execution` interceptors"), 1u);
}

TEST(FinallyOp, BothHooksRunAndTheLastFailureIsKept) {
  ozm_tolvek_types::test_support::RecordingSink sink;
  auto log = std::make_shared<Log>();
  auto rc = components_with({api::SharedInterceptor(Fails("A", true, log))});
  ConfigBag bag;
  api::InterceptorContext ctx(ozm_tolvek_types::TypeErasedBox::make(TestInput{}));
  // A fails in `modify_before_completion` with "mbc A" and then in `read_after_execution` with
  // "rae A". Both are traced, hence the count of 2, and the later one stays in the context.
  hooks::finally_op(ctx, bag, rc);
  EXPECT_EQ(sink.count("encountered orchestrator error; continuing"), 2u);
  // The stored failure must survive these two steps: `finalize` still returns it, now worded as a
  // response error.
  ctx.set_response(api::Response{});
  ctx.enter_after_deserialization_phase();
  auto r = std::move(ctx).finalize();
  ASSERT_FALSE(r);
  EXPECT_EQ(ozm_tolvek_types::error_with_sources(r.error()),
            "response error: A read_after_execution interceptor encountered an error: rae A");
}
