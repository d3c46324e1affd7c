// Counts every allocation of the process, to show the hook runners make none
// when every interceptor succeeds.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "kit.h"
#include "ozm_tolvek_runtime/client/interceptors.h"
#include "ozm_tolvek_types/testing/recording_sink.h"
#include "support/counting_new.h"

using namespace orch_kit;
namespace hooks = ozm_tolvek_runtime::client::interceptors;

namespace {

// Succeeds at every hook, touching the view its phase offers.
class Quiet final : public api::Interceptor {
 public:
  void debug(DebugWriter& w) const override { w.raw("Quiet"); }
  std::string_view name() const override { return "Quiet"; }
  // Reads the request through the view of its phase. The test sets "GET", so the error branch is
  // not taken and no BoxError is built during the counted run.
  HookResult modify_before_signing(api::BeforeTransmitMut c, const RuntimeComponents&,
                                   ConfigBag&) const override {
    if (c.request().method.empty()) return std::unexpected(BoxError::text("no method"));
    return {};
  }
  // Any status other than 200 is an error. The test uses both outcomes: 200 for the run that must
  // count zero, then 503 for the run that must allocate.
  HookResult read_after_transmit(api::BeforeDeserializationRef c, const RuntimeComponents&,
                                 ConfigBag&) const override {
    if (c.response().status.as_u16() != 200) return std::unexpected(BoxError::text("status"));
    return {};
  }
};
// Another type, turned off by a marker in the bag.
class Off final : public api::Interceptor {
 public:
  void debug(DebugWriter& w) const override { w.raw("Off"); }
  std::string_view name() const override { return "Off"; }
  // Fails whenever it is called, so a read_after_transmit run that succeeds shows the runner
  // skipped this interceptor.
  HookResult read_after_transmit(api::BeforeDeserializationRef, const RuntimeComponents&,
                                 ConfigBag&) const override {
    return std::unexpected(BoxError::text("must not run"));
  }
};

// Builds the components whose interceptor list the test runs. Everything allocated here comes
// before the first counter reading, so it is not part of any count.
RuntimeComponents twenty() {
  api::RuntimeComponentsBuilder b("alloc test");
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
  // Nineteen of these and the one Off below give the 20 that the test asserts before it counts.
  for (int i = 0; i < 19; ++i) b.push_interceptor(api::SharedInterceptor(Quiet{}));
  b.push_interceptor(api::SharedInterceptor(Off{}));
  return *std::move(b).build();
}

}  // namespace

TEST(HookRunnerAllocations, TwentySucceedingInterceptorsAllocateNothing) {
  auto rc = twenty();
  ConfigBag bag;
  ozm_tolvek_types::Layer off("off");
  // The marker is keyed by the type Off, so the nineteen Quiet interceptors stay on.
  off.store_put(api::DisableInterceptorMarker<Off>{});
  bag.push_layer(std::move(off));
  api::InterceptorContext ctx(ozm_tolvek_types::TypeErasedBox::make(TestInput{}));
  // The request must be in place before the before-transmit phase, because the view of that phase
  // hands it to the signing hook.
  ctx.enter_serialization_phase();
  ctx.set_request(api::Request::make("GET", *api::Uri::parse("/")));
  ctx.enter_before_transmit_phase();
  ASSERT_EQ(rc.interceptors().size(), 20u);

  // No sink, then a sink that takes WARN and up only.
  for (int round = 0; round < 2; ++round) {
    // Declared inside the loop, so round 0 has no sink from here, and filled before the first
    // counter reading, so setting up the sink is not counted.
    std::optional<ozm_tolvek_types::test_support::RecordingSink> warn;
    if (round == 1) warn.emplace(ozm_tolvek_types::Level::Warn);
    long before = testsupport::allocations();
    auto a = hooks::run_modify_before_signing(rc.interceptors(), ctx, rc, bag);
    // Neither class overrides this hook, so this run covers interceptors that have only the
    // inherited one.
    auto b = hooks::run_read_before_transmit(rc.interceptors(), ctx, rc, bag);
    long after = testsupport::allocations();
    // The results are checked after the second reading, so anything the assertions allocate stays
    // outside the count.
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(after - before, 0) << "round " << round;
  }

  ctx.enter_transmit_phase();
  api::Response ok;
  ok.status = *api::status_code_try_from(200);
  // The response goes in before the deserialization phase is entered, since read_after_transmit
  // takes its status from the view of that phase.
  ctx.set_response(std::move(ok));
  ctx.enter_before_deserialization_phase();
  long before = testsupport::allocations();
  auto r = hooks::run_read_after_transmit(rc.interceptors(), ctx, rc, bag);
  long after = testsupport::allocations();
  ASSERT_TRUE(r);  // the turned-off one did not run
  EXPECT_EQ(after - before, 0);

  // The counter sees a failure's allocations, so the zero above is real.
  api::Response bad;
  // Context and phase stay as they were and only the response is replaced. With 503 each Quiet
  // that runs returns a BoxError.
  bad.status = *api::status_code_try_from(503);
  ctx.set_response(std::move(bad));
  before = testsupport::allocations();
  auto failed = hooks::run_read_after_transmit(rc.interceptors(), ctx, rc, bag);
  after = testsupport::allocations();
  ASSERT_FALSE(failed);
  EXPECT_GT(after - before, 0);
}

// The checkpoint a retry starts from shares the request's headers until
// either side changes them.
TEST(RequestCloneAllocations, TheCopyAllocatesNothingUntilChanged) {
  auto r = api::Request::make("POST", *api::Uri::parse("/token"),
                              ozm_tolvek_types::SdkBody::from_str("{\"clientId\":\"abc\"}"));
  r.headers.append("content-type", "application/json");
  // Name and value are both too long for the usual small-string storage, so copying this field
  // would need heap memory and show in the count. A short field alone could be copied unnoticed.
  r.headers.append("x-a-header-with-a-long-name", "a value longer than a short string holds");
  long before = testsupport::allocations();
  auto copy = api::request_try_clone(r);
  long after = testsupport::allocations();
  ASSERT_TRUE(copy);
  EXPECT_EQ(after - before, 0);

  before = testsupport::allocations();
  copy->headers.insert("content-type", "text/plain");
  after = testsupport::allocations();
  EXPECT_GT(after - before, 0);  // the fields were copied before the change
  // The original keeps its value, so the write went to fields that belong to the copy alone.
  EXPECT_EQ(r.headers.get("content-type"), "application/json");
  EXPECT_EQ(copy->headers.get("content-type"), "text/plain");
  // The field that was not written must survive the split as well.
  EXPECT_EQ(copy->headers.get("x-a-header-with-a-long-name"),
            r.headers.get("x-a-header-with-a-long-name"));
  EXPECT_EQ(copy->body.bytes(), r.body.bytes());
}
