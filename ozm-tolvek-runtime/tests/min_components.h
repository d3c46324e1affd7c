// The least set of runtime components that builds, for tests of one
// component: no auth scheme that signs, a fixed endpoint on loopback.
#pragma once

#include <cstdlib>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "ozm_tolvek_runtime/client/orchestrator/auth.h"
#include "ozm_tolvek_runtime/client/orchestrator/endpoints.h"
#include "ozm_tolvek_runtime/client/retries/strategy/standard.h"

namespace min_kit {

namespace api = ozm_tolvek_runtime_api;
using ozm_tolvek_types::ConfigBag;
using ozm_tolvek_types::DebugWriter;

// Builds a RuntimeComponents that passes the builder's checks with parts that do as little as
// possible, so a test can exercise one component by itself. The function components registers an
// identity resolver and an auth scheme under the same id, "none", turns identity caching off and
// points the endpoint at loopback. Tests supply the classifiers, clock and sleep that matter to
// them.
struct Dummy {
  void debug(DebugWriter& w) const { w.raw("Dummy"); }
};

class NoIdentity final : public api::IdentityResolver {
 public:
  void debug(DebugWriter& w) const override { w.raw("NoIdentity"); }
  ozm_tolvek_async::NowOrLater<api::Result<api::Identity>> resolve_identity(
      const api::RuntimeComponents&, const ConfigBag&) const override {
    // The answer is ready at once, so resolving needs no running io_context, and the identity has
    // no expiry.
    return ozm_tolvek_async::NowOrLater<api::Result<api::Identity>>::ready(
        api::identity_new(Dummy{}, std::nullopt));
  }
};

class NoScheme final : public api::AuthScheme {
 public:
  void debug(DebugWriter& w) const override { w.raw("NoScheme"); }
  api::AuthSchemeId scheme_id() const override { return api::AuthSchemeId::from_static("none"); }
  std::optional<api::SharedIdentityResolver> identity_resolver(
      const api::RuntimeComponents&) const override {
    return std::nullopt;
  }
  // There is no signer to return a reference to, so a test that gets as far as signing ends the
  // process here.
  const api::Signer& signer() const override { std::abort(); }
};

// A clock or sleep left out stays unset and the build still succeeds. The lazy cache's validation
// test depends on this to see each missing part reported.
inline api::RuntimeComponents components(
    std::vector<api::SharedRetryClassifier> classifiers,
    std::optional<api::SharedTimeSource> clock = std::nullopt,
    std::optional<api::SharedAsyncSleep> sleep = std::nullopt) {
  namespace orch = ozm_tolvek_runtime::client::orchestrator;
  api::RuntimeComponentsBuilder b("component test");
  // The list of options is empty although a scheme is registered below, so no scheme is offered
  // for selection.
  b.set_auth_scheme_option_resolver(
       api::SharedAuthSchemeOptionResolver::make<api::StaticAuthSchemeOptionResolver>(
           std::vector<api::AuthSchemeId>{}))
      .set_endpoint_resolver(
          api::SharedEndpointResolver::make<orch::endpoints::StaticUriEndpointResolver>(
              "http://127.0.0.1:9"))
      .set_identity_cache(orch::auth::no_identity_cache())
      .set_identity_resolver(api::AuthSchemeId::from_static("none"),
                             api::SharedIdentityResolver::make<NoIdentity>())
      .push_auth_scheme(api::SharedAuthScheme::make<NoScheme>())
      .set_retry_strategy(api::SharedRetryStrategy::make<
                          ozm_tolvek_runtime::client::retries::strategy::StandardRetryStrategy>())
      .set_time_source(std::move(clock))
      .set_sleep_impl(std::move(sleep));
  // Classifiers keep the order given and must be added before build, which consumes the builder.
  for (auto& c : classifiers) b.push_retry_classifier(std::move(c));
  auto built = std::move(b).build();
  EXPECT_TRUE(built);
  return std::move(*built);
}

}  // namespace min_kit
