/*
 * Tests how runtime components are built and merged, how plugins are ordered, applied and
 * prepared, and how shared interceptors report whether they are enabled and which hooks they
 * declare. Small test types take the place of real parts; they print a fixed name or one given to
 * them, and the tests compare that text, or the origin recorded with a part, to see whose part
 * won. complete() supplies a builder that passes build(), and tests take parts away or lay others
 * over it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ozm_tolvek_runtime_api/runtime_components.h"
#include "ozm_tolvek_runtime_api/runtime_plugin.h"

using namespace ozm_tolvek_runtime_api;
using ozm_tolvek_types::BoxError;
using ozm_tolvek_types::DebugWriter;
using ozm_tolvek_types::to_debug;

namespace comp_test {

// The name identifies the classifier in the result and the priority drives the sort in build();
// the tests here do not ask it to classify anything.
struct Named final : RetryClassifier {
  Named(std::string n, std::int8_t p) : n_(std::move(n)), p_(p) {}
  void debug(DebugWriter& w) const override { w.raw(n_); }
  RetryAction classify_retry(const InterceptorContext&) const override {
    return RetryAction::no_action_indicated();
  }
  std::string_view name() const override { return n_; }
  RetryClassifierPriority priority() const override { return RetryClassifierPriority::custom(p_); }
  std::string n_;
  std::int8_t p_;
};

// Only its name matters: the debug text shows which strategy survived a merge.
struct Strategy final : RetryStrategy {
  explicit Strategy(std::string n) : n(std::move(n)) {}
  void debug(DebugWriter& w) const override { w.raw(n); }
  Result<AttemptDecision> should_attempt_initial_request(const RuntimeComponents&,
                                                         const ConfigBag&) const override {
    return AttemptDecision::proceed();
  }
  Result<AttemptDecision> should_attempt_retry(const InterceptorContext&, const RuntimeComponents&,
                                               const ConfigBag&) const override {
    return AttemptDecision::stop();
  }
  std::string n;
};

struct Options final : AuthSchemeOptionResolver {
  void debug(DebugWriter& w) const override { w.raw("Options"); }
  NowOrLater<Result<std::vector<AuthSchemeOption>>> resolve_auth_scheme_options_v2(
      const AuthSchemeOptionResolverParams&, const ConfigBag&,
      const RuntimeComponents&) const override {
    return NowOrLater<Result<std::vector<AuthSchemeOption>>>::ready(
        std::vector<AuthSchemeOption>{});
  }
};
struct Resolver final : EndpointResolver {
  void debug(DebugWriter& w) const override { w.raw("Resolver"); }
  NowOrLater<Result<Endpoint>> resolve_endpoint(const EndpointResolverParams&) const override {
    return NowOrLater<Result<Endpoint>>::ready(std::unexpected(BoxError::text("none")));
  }
};
// With `seen` set, each base validation leaves an entry there, so a test can tell whether the
// cache was reached; `fail` makes that validation refuse. A null `seen` records nothing. The
// vector must outlive the cache.
struct Cache final : IdentityCache {
  explicit Cache(std::vector<std::string>* seen = nullptr, bool fail = false)
      : seen(seen), fail(fail) {}
  void debug(DebugWriter& w) const override { w.raw("Cache"); }
  NowOrLater<Result<Identity>> resolve_cached_identity(SharedIdentityResolver r,
                                                       const RuntimeComponents& rc,
                                                       const ConfigBag& bag) const override {
    return r.resolve_identity(rc, bag);
  }
  VoidResult validate_base_client_config(const RuntimeComponentsBuilder&,
                                         const ConfigBag&) const override {
    if (seen) seen->push_back("cache");
    if (fail) return std::unexpected(BoxError::text("cache says no"));
    return {};
  }
  std::vector<std::string>* seen;
  bool fail;
};
struct Ids final : IdentityResolver {
  void debug(DebugWriter& w) const override { w.raw("Ids"); }
  NowOrLater<Result<Identity>> resolve_identity(const RuntimeComponents&,
                                                const ConfigBag&) const override {
    return NowOrLater<Result<Identity>>::ready(identity_new(std::string("id"), std::nullopt));
  }
};
// Reports the partition it was given, unlike Ids, which does not name one.
struct OwnPartition final : IdentityResolver {
  explicit OwnPartition(IdentityCachePartition p) : p(p) {}
  void debug(DebugWriter& w) const override { w.raw("OwnPartition"); }
  NowOrLater<Result<Identity>> resolve_identity(const RuntimeComponents&,
                                                const ConfigBag&) const override {
    return NowOrLater<Result<Identity>>::ready(identity_new(std::string("id"), std::nullopt));
  }
  std::optional<IdentityCachePartition> cache_partition() const override { return p; }
  IdentityCachePartition p;
};
// Looks up its identity resolver under its own id, so the lookup finds one only if a resolver was
// set with that same id.
struct Scheme final : AuthScheme {
  explicit Scheme(std::string id) : id(std::move(id)) {}
  struct S final : Signer {
    void debug(DebugWriter& w) const override { w.raw("S"); }
    VoidResult sign_http_request(Request&, const Identity&, EndpointAuthConfig,
                                 const RuntimeComponents&, const ConfigBag&) const override {
      return {};
    }
  } signer_;
  void debug(DebugWriter& w) const override { w.raw(id); }
  AuthSchemeId scheme_id() const override { return AuthSchemeId::owned(id); }
  std::optional<SharedIdentityResolver> identity_resolver(
      const RuntimeComponents& rc) const override {
    return rc.identity_resolver(scheme_id());
  }
  const Signer& signer() const override { return signer_; }
  std::string id;
};

// Sets the six parts build() requires and none of the optional ones, so a test can remove or
// replace a single part and know what changed. Scheme and identity resolver share the id "sigv4".
RuntimeComponentsBuilder complete(std::string_view name) {
  RuntimeComponentsBuilder b(name);
  b.set_auth_scheme_option_resolver(SharedAuthSchemeOptionResolver::make<Options>())
      .set_endpoint_resolver(SharedEndpointResolver::make<Resolver>())
      .push_auth_scheme(SharedAuthScheme::make<Scheme>("sigv4"))
      .set_identity_cache(SharedIdentityCache::make<Cache>())
      .set_identity_resolver("sigv4", SharedIdentityResolver::make<Ids>())
      .set_retry_strategy(SharedRetryStrategy::make<Strategy>("default"));
  return b;
}

// Adds its name to `applied` whenever its components are asked for, so the vector shows both the
// order and the number of applications. It contributes an empty builder, and `applied` must not be
// null.
struct Plugin final : RuntimePlugin {
  Plugin(std::string n, Order o, std::vector<std::string>* applied)
      : n(std::move(n)), o(o), applied(applied) {}
  void debug(DebugWriter& w) const override { w.raw(n); }
  Order order() const override { return o; }
  ComponentsRef runtime_components(const RuntimeComponentsBuilder&) const override {
    applied->push_back(n);
    return empty_runtime_components();
  }
  std::string n;
  Order o;
  std::vector<std::string>* applied;
};

// A config value for telling layers apart: with Replace, a load yields the one from the newest
// layer, as LaterLayerAndComponentsWin checks.
struct Region {
  static constexpr auto store_mode = ozm_tolvek_types::StoreMode::Replace;
  std::string name;
  void debug(DebugWriter& w) const { w.raw(name); }
};

}  // namespace comp_test

using namespace comp_test;

TEST(RuntimeComponentsBuilder, BuildNamesTheFirstMissingComponent) {
  EXPECT_EQ(RuntimeComponentsBuilder("empty").build().error().to_string(),
            "the `auth_scheme_option_resolver` runtime component is required");
  auto no_retry = complete("c");
  // Passing nullopt takes the part away again. The other five are present, so the last check in
  // build() is the one that fails.
  no_retry.set_retry_strategy(std::nullopt);
  EXPECT_EQ(std::move(no_retry).build().error().to_string(),
            "the `retry_strategy` runtime component is required");
  // The first two checks pass and the third fails; identity cache, identity resolvers and retry
  // strategy are missing as well but are not mentioned.
  auto no_schemes = RuntimeComponentsBuilder("c");
  no_schemes.set_auth_scheme_option_resolver(SharedAuthSchemeOptionResolver::make<Options>())
      .set_endpoint_resolver(SharedEndpointResolver::make<Resolver>());
  EXPECT_EQ(std::move(no_schemes).build().error().to_string(),
            "at least one `auth_schemes` runtime component is required");
  // No HTTP client, time source or sleep: still builds.
  auto built = complete("c").build();
  ASSERT_TRUE(built);
  EXPECT_FALSE(built->http_client());
  EXPECT_FALSE(built->sleep_impl());
  // An unknown id gives an empty result, not an error.
  EXPECT_FALSE(built->identity_resolver("noAuth"));
  EXPECT_TRUE(built->identity_resolver("sigv4"));
}

// Lays an operation builder over a client one and checks the three merge rules: a single part is
// replaced, a map entry is replaced by id, and a list is appended.
TEST(RuntimeComponentsBuilder, MergeKeepsOriginsLaterWinsListsAppend) {
  auto client = complete("client");
  client.push_auth_scheme(SharedAuthScheme::make<Scheme>("bearer"));
  client.push_retry_classifier(SharedRetryClassifier::make<Named>("a", 20))
      .push_retry_classifier(SharedRetryClassifier::make<Named>("b", 0))
      .push_retry_classifier(SharedRetryClassifier::make<Named>("c", 10));
  RuntimeComponentsBuilder op("operation");
  op.set_retry_strategy(SharedRetryStrategy::make<Strategy>("op strategy"))
      .push_auth_scheme(SharedAuthScheme::make<Scheme>("sigv4"))
      .push_retry_classifier(SharedRetryClassifier::make<Named>("d", 9))
      .push_retry_classifier(SharedRetryClassifier::make<Named>("e", 0));
  RuntimeComponentsBuilder merged("merged orchestrator components");
  merged.merge_from(client).merge_from(op);
  // Read before build(), which moves the parts out of the builder. The operation set a strategy
  // but no endpoint resolver, so the latter still comes from the client.
  EXPECT_EQ(merged.retry_strategy()->_origin, "operation");
  EXPECT_EQ(merged.endpoint_resolver()->_origin, "client");
  // The client has "sigv4" and "bearer"; the operation's "sigv4" replaces the entry with the same
  // id, so there are 2 and not 3.
  ASSERT_EQ(merged.auth_schemes()->size(), 2u);
  auto built = std::move(merged).build();
  ASSERT_TRUE(built);
  EXPECT_EQ(ozm_tolvek_types::to_debug(built->retry_strategy()),
            "SharedRetryStrategy(op strategy)");
  ASSERT_NE(built->auth_scheme("sigv4"), nullptr);
  std::string order;
  for (const auto& c : built->retry_classifiers()) order += std::string(c.value.name());
  EXPECT_EQ(order, "bedca");  // 0, 0, 9, 10, 20 with equal ones in list order
  // b and e both have priority 0; b came first in the merged list, so the client's classifier
  // leads.
  EXPECT_EQ(built->retry_classifiers()[0]._origin, "client");
}

TEST(RuntimeComponentsBuilder, ClearedSleepStaysClearedAcrossMerge) {
  auto sleep = ozm_tolvek_async::default_async_sleep();
  RuntimeComponentsBuilder a("a");
  // Setting nullopt empties the slot, and a merge copies only slots that are set, so `none` cannot
  // bring a sleep back.
  a.set_sleep_impl(sleep).set_sleep_impl(std::nullopt);
  RuntimeComponentsBuilder none("none");
  a.merge_from(none);
  EXPECT_FALSE(a.sleep_impl());
}

TEST(RuntimeComponentsBuilder, BaseValidationStopsAtTheFirstError) {
  std::vector<std::string> seen;
  auto b = complete("c");
  b.set_identity_cache(SharedIdentityCache::make<Cache>(&seen, false));
  b.push_config_validator(SharedConfigValidator::base_client_config_fn(
      [](const RuntimeComponentsBuilder&, const ConfigBag&) -> VoidResult {
        return std::unexpected(BoxError::text("validator says no"));
      }));
  ConfigBag bag;
  auto r = b.validate_base_client_config(bag);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "validator says no");
  // The validator failed first, so the cache was not asked and recorded nothing.
  EXPECT_TRUE(seen.empty());
  // Without a validator or an HTTP client the cache is the first to be asked, and its own error
  // comes back.
  auto ok = complete("c");
  ok.set_identity_cache(SharedIdentityCache::make<Cache>(&seen, true));
  EXPECT_EQ(ok.validate_base_client_config(bag).error().to_string(), "cache says no");
  EXPECT_EQ(seen, std::vector<std::string>{"cache"});
}

TEST(SharedIdentityResolver, PartitionIsTheResolversOwnOrANewOne) {
  auto own = IdentityCachePartition::make();
  auto a = SharedIdentityResolver::make<OwnPartition>(own);
  auto b = SharedIdentityResolver::make<OwnPartition>(own);
  EXPECT_EQ(a.partition(), own);
  EXPECT_EQ(b.partition(), own);
  // Ids names no partition, so each handle made from it gets its own, while a copy of a handle
  // keeps the same one.
  auto c = SharedIdentityResolver::make<Ids>();
  auto d = SharedIdentityResolver::make<Ids>();
  EXPECT_NE(c.partition(), d.partition());
  auto copy = c;
  EXPECT_EQ(copy.partition(), c.partition());
}

TEST(RuntimePlugins, SortedByOrderStableWithinOne) {
  std::vector<std::string> applied;
  // Defaults sort before Overrides, and those before NestedComponents. Adding A to E in turn gives
  // A, then B A, B A C, B A C D and at last B E A C D, as E goes right after its equal B.
  auto plugins =
      RuntimePlugins{}
          .with_client_plugin(SharedRuntimePlugin(Plugin("A", Order::Overrides, &applied)))
          .with_client_plugin(SharedRuntimePlugin(Plugin("B", Order::Defaults, &applied)))
          .with_client_plugin(SharedRuntimePlugin(Plugin("C", Order::Overrides, &applied)))
          .with_client_plugin(SharedRuntimePlugin(Plugin("D", Order::NestedComponents, &applied)))
          .with_client_plugin(SharedRuntimePlugin(Plugin("E", Order::Defaults, &applied)));
  ConfigBag bag;
  auto b = plugins.apply_client_configuration(bag);
  EXPECT_EQ(applied, (std::vector<std::string>{"B", "E", "A", "C", "D"}));
  EXPECT_EQ(b.builder_name(), "apply_client_configuration");
  // The operation list is empty, yet the builder it returns still has the name of its stage.
  EXPECT_EQ(plugins.apply_operation_configuration(bag).builder_name(),
            "apply_operation_configuration");
}

TEST(RuntimePlugins, LaterLayerAndComponentsWin) {
  ozm_tolvek_types::Layer first("first");
  first.store_put(Region{"eu"});
  ozm_tolvek_types::Layer second("second");
  second.store_put(Region{"us"});
  auto p1 = complete("plugin one");
  RuntimeComponentsBuilder p2("plugin two");
  p2.set_retry_strategy(SharedRetryStrategy::make<Strategy>("two"));
  auto plugins =
      RuntimePlugins{}
          .with_operation_plugin(
              SharedRuntimePlugin(StaticRuntimePlugin{}
                                      .with_config(ozm_tolvek_types::freeze(std::move(first)))
                                      .with_runtime_components(std::move(p1))))
          .with_operation_plugin(
              SharedRuntimePlugin(StaticRuntimePlugin{}
                                      .with_config(ozm_tolvek_types::freeze(std::move(second)))
                                      .with_runtime_components(std::move(p2))))
          .with_operation_plugin(SharedRuntimePlugin(StaticRuntimePlugin{}));
  ConfigBag bag;
  auto b = plugins.apply_operation_configuration(bag);
  EXPECT_EQ(bag.load<Region>()->name, "us");
  EXPECT_EQ(bag.frozen_layers().size(), 2u);  // the empty plugin pushes no layer
  EXPECT_EQ(b.retry_strategy()->_origin, "plugin two");
  EXPECT_EQ(b.endpoint_resolver()->_origin, "plugin one");
  // A plugin with nothing set still has defaults: it sorts as an override, has no layer and
  // contributes the empty builder.
  StaticRuntimePlugin bare;
  EXPECT_EQ(bare.order(), Order::Overrides);
  EXPECT_FALSE(bare.config());
  EXPECT_EQ(bare.runtime_components(b).get().builder_name(), "empty");
}

namespace comp_test {
// Overrides no hook, and being final it cannot have a derived type that adds one; the test on
// declared hooks relies on this.
struct Counting final : Interceptor {
  void debug(DebugWriter& w) const override { w.raw("Counting"); }
  std::string_view name() const override { return "Counting"; }
};
}  // namespace comp_test

TEST(SharedInterceptor, DisableMarkerInTheNewestLayerDecides) {
  SharedInterceptor i(Counting{});
  ConfigBag bag;
  EXPECT_TRUE(i.enabled(bag));
  ozm_tolvek_types::Layer off("off");
  off.store_put(DisableInterceptorMarker<Counting>{});
  bag.push_layer(std::move(off));
  EXPECT_FALSE(i.enabled(bag));
  EXPECT_EQ(interceptor_if_enabled(i, bag), nullptr);
  // An unset in the bag's current state overrides the marker in the layer pushed before, so the
  // interceptor is on again.
  bag.interceptor_state().unset<DisableInterceptorMarker<Counting>>();
  EXPECT_TRUE(i.enabled(bag));
}

namespace comp_test {
struct TwoHooks final : Interceptor {
  void debug(DebugWriter& w) const override { w.raw("TwoHooks"); }
  std::string_view name() const override { return "TwoHooks"; }
  HookResult modify_before_transmit(BeforeTransmitMut, const RC&, ConfigBag&) const override {
    return {};
  }
  HookResult read_after_attempt(FinalizerRef, const RC&, ConfigBag&) const override { return {}; }
};
// Open to types derived from it, which may declare any hook.
struct Open : Interceptor {
  void debug(DebugWriter& w) const override { w.raw("Open"); }
  std::string_view name() const override { return "Open"; }
};
}  // namespace comp_test

TEST(SharedInterceptor, DeclaredHooksAreThoseOfAFinalTypeAndAllOfAnOpenOne) {
  const SharedInterceptor none(Counting{});
  const SharedInterceptor two(TwoHooks{});
  // Open is not final, so its type cannot rule out hooks in a derived type, and all of them must
  // count as declared.
  const SharedInterceptor open(std::make_shared<const Open>());
  using K = InterceptorError::Kind;
  // Walks the kinds by number up to and including ReadAfterExecution; a kind placed after that one
  // would not be visited.
  for (unsigned h = 0; h <= static_cast<unsigned>(K::ReadAfterExecution); ++h) {
    const auto hook = static_cast<K>(h);
    SCOPED_TRACE(h);
    EXPECT_FALSE(none.declares(hook));
    EXPECT_EQ(two.declares(hook), hook == K::ModifyBeforeTransmit || hook == K::ReadAfterAttempt);
    EXPECT_TRUE(open.declares(hook));
  }
}

// Compares a prepared set with an unprepared one holding the same plugins: both ways of applying
// must give the same builders, layers and config.
TEST(RuntimePlugins, PreparedPluginsAreAppliedOnceAndLent) {
  ozm_tolvek_types::Layer layer("client layer");
  layer.store_put(Region{"eu"});
  RuntimeComponentsBuilder op("operation");
  op.set_retry_strategy(SharedRetryStrategy::make<Strategy>("op"))
      .push_interceptor(SharedInterceptor(Counting{}));
  auto unprepared =
      RuntimePlugins{}
          .with_client_plugin(
              SharedRuntimePlugin(StaticRuntimePlugin{}
                                      .with_config(ozm_tolvek_types::freeze(std::move(layer)))
                                      .with_runtime_components(complete("client"))))
          .with_operation_plugin(
              SharedRuntimePlugin(StaticRuntimePlugin{}.with_runtime_components(std::move(op))));
  EXPECT_FALSE(unprepared.is_prepared());
  EXPECT_FALSE(unprepared.prepared_components());
  // prepared() works on an rvalue, so a copy is made first and `unprepared` stays as the
  // reference.
  auto plugins = RuntimePlugins(unprepared).prepared();
  ASSERT_TRUE(plugins.is_prepared());
  auto components = plugins.prepared_components();
  ASSERT_TRUE(components);
  // Two rounds with fresh bags, since replaying must not use up or alter what was kept.
  for (int operation = 0; operation < 2; ++operation) {
    ConfigBag bag, plain;
    auto client = plugins.apply_client_configuration_ref(bag);
    auto own = plugins.apply_operation_configuration_ref(bag);
    auto plain_client = unprepared.apply_client_configuration(plain);
    auto plain_own = unprepared.apply_operation_configuration(plain);
    // What the kept builders and layers give is what applying gives.
    EXPECT_EQ(to_debug(client.get()), to_debug(plain_client));
    EXPECT_EQ(to_debug(own.get()), to_debug(plain_own));
    EXPECT_EQ(bag.frozen_layers().size(), 1u);
    EXPECT_EQ(bag.load<Region>()->name, "eu");
    EXPECT_EQ(own.get().interceptors().size(), 1u);
    // The merged components are the same ones every time.
    EXPECT_EQ(plugins.prepared_components().get(), components.get());
  }
  // Repeats by hand what prepared() does, client first and then operation, and compares the full
  // debug text.
  RuntimeComponentsBuilder merged("merged orchestrator components");
  ConfigBag bag;
  merged.merge_from(unprepared.apply_client_configuration(bag))
      .merge_from(unprepared.apply_operation_configuration(bag));
  EXPECT_EQ(to_debug(*components), to_debug(*std::move(merged).build()));
  EXPECT_EQ(to_debug(components->retry_strategy()), "SharedRetryStrategy(op)");

  // The kept results do not cover an added plugin, so the new object must be unprepared again.
  auto more =
      RuntimePlugins(plugins).with_client_plugin(SharedRuntimePlugin(StaticRuntimePlugin{}));
  EXPECT_FALSE(more.is_prepared());
}

TEST(RuntimePlugins, PluginsThatChangeOrDoNotBuildAreNotPrepared) {
  std::vector<std::string> applied;
  // The client plugin is fixed but Plugin is not, and one such plugin in either list is enough to
  // rule out preparing.
  auto changing =
      RuntimePlugins{}
          .with_client_plugin(
              SharedRuntimePlugin(StaticRuntimePlugin{}.with_runtime_components(complete("c"))))
          .with_operation_plugin(SharedRuntimePlugin(Plugin("A", Order::Overrides, &applied)))
          .prepared();
  EXPECT_FALSE(changing.is_prepared());
  // prepared() checks both lists before applying either, so no components were asked for.
  EXPECT_TRUE(applied.empty());
  ConfigBag bag;
  (void)changing.apply_operation_configuration_ref(bag);
  (void)changing.apply_operation_configuration_ref(bag);
  EXPECT_EQ(applied, (std::vector<std::string>{"A", "A"}));  // every operation asks again

  // Both lists are fixed here, the operation one by being empty, but the builder has a name and no
  // parts, so build() fails and the set stays unprepared without an error.
  auto incomplete =
      RuntimePlugins{}
          .with_client_plugin(SharedRuntimePlugin(StaticRuntimePlugin{}.with_runtime_components(
              RuntimeComponentsBuilder("no endpoint resolver"))))
          .prepared();
  EXPECT_FALSE(incomplete.is_prepared());
  EXPECT_FALSE(incomplete.prepared_components());
}
