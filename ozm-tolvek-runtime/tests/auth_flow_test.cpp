// Choosing an option against real components: the order of the checks in
// the legacy mode, the endpoint's auth configuration, and the no-auth pieces.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kit.h"
#include "ozm_tolvek_types/testing/recording_sink.h"

using namespace orch_kit;
namespace auth = orch::auth;
using ozm_tolvek_types::DocumentValue;
using ozm_tolvek_types::Endpoint;
using ozm_tolvek_types::error_with_sources;

namespace {

// Posting to the current executor makes the coroutine suspend before it returns. The value is
// taken by value so that it lives in the coroutine's frame across that wait; a reference to the
// caller's argument could dangle by then.
template <typename T>
ozm_tolvek_async::Future<T> after_a_turn(T value) {
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  co_return value;
}

// `value` now, or after a turn of the executor, so the caller suspends.
template <typename T>
ozm_tolvek_async::NowOrLater<T> answer(T value, bool later) {
  // The ready branch starts no coroutine and needs no executor. The other branch finishes only
  // while an io_context is running, which is what `select` provides.
  if (!later) return ozm_tolvek_async::NowOrLater<T>::ready(std::move(value));
  return ozm_tolvek_async::NowOrLater<T>::later(after_a_turn(std::move(value)));
}

// Gives the same fixed answer on each call and leaves one "endpoint" entry per call in a log it
// shares with the test. Tests compare whole logs, so they check both the number of resolutions and
// their place among the identity calls.
class LoggingEndpoints final : public api::EndpointResolver {
 public:
  // Without an answer, resolution fails.
  LoggingEndpoints(std::shared_ptr<Log> log, std::optional<Endpoint> answer, bool later = false)
      : log_(std::move(log)), answer_(std::move(answer)), later_(later) {}
  void debug(DebugWriter& w) const override { w.raw("LoggingEndpoints"); }
  ozm_tolvek_async::NowOrLater<api::Result<Endpoint>> resolve_endpoint(
      const ozm_tolvek_types::EndpointResolverParams&) const override {
    // The entry is written when the method is called, not when the answer arrives, so the log
    // shows call order even if the answer comes later.
    log_->push_back("endpoint");
    // The stored answer is copied because one selection can resolve the endpoint more than once:
    // an option that the endpoint does not list is followed by another resolution for the next
    // option.
    api::Result<Endpoint> copy =
        answer_ ? api::Result<Endpoint>(*answer_) : std::unexpected(BoxError::text("no region"));
    return answer(std::move(copy), later_);
  }

 private:
  std::shared_ptr<Log> log_;
  std::optional<Endpoint> answer_;
  bool later_;
};

// Logs "identity" plus its name, and uses that name as the identity's data. A test can therefore
// tell from the result alone which resolver was used, by reading `data<std::string>()`.
class LoggingIdentity final : public api::IdentityResolver {
 public:
  LoggingIdentity(std::shared_ptr<Log> log, std::string name, bool later = false)
      : log_(std::move(log)), name_(std::move(name)), later_(later) {}
  void debug(DebugWriter& w) const override { w.raw("LoggingIdentity"); }
  ozm_tolvek_async::NowOrLater<api::Result<api::Identity>> resolve_identity(
      const RuntimeComponents&, const ConfigBag&) const override {
    log_->push_back("identity " + name_);
    return answer(api::Result<api::Identity>(api::identity_new(name_, std::nullopt)), later_);
  }

 private:
  std::shared_ptr<Log> log_;
  std::string name_;
  bool later_;
};

// A scheme under any id, asking the components for its resolver.
class NamedScheme final : public api::AuthScheme {
 public:
  explicit NamedScheme(std::string id) : id_(api::AuthSchemeId::owned(std::move(id))) {}
  void debug(DebugWriter& w) const override { w.raw("NamedScheme"); }
  api::AuthSchemeId scheme_id() const override { return id_; }
  std::optional<api::SharedIdentityResolver> identity_resolver(
      const RuntimeComponents& rc) const override {
    // The lookup goes by the scheme's own id, so a scheme that is registered without a resolver
    // returns nullopt here. That is how the option "bare" gets rejected before any endpoint is
    // resolved.
    return rc.identity_resolver(id_);
  }
  const api::Signer& signer() const override { return signer_; }

 private:
  api::AuthSchemeId id_;
  TestSigner signer_;
};

// Only `name` is set, as that is the field compared with the scheme id; the table below shows that
// a matching `signingName` does not count.
DocumentValue scheme_entry(std::string name) {
  return DocumentValue::object({{"name", DocumentValue::string(std::move(name))}});
}

// With nullopt the property is left out altogether, which is not the same as an empty array: a
// missing property lets any scheme through, while an empty array lists none and so rejects
// "sigv4".
Endpoint endpoint_with(std::optional<DocumentValue> auth_schemes) {
  Endpoint e;
  e.url = "https://svc.example";
  if (auth_schemes) e.properties["authSchemes"] = std::move(*auth_schemes);
  return e;
}

// Input of one selection. The options are tried in the order given, and an id can be left out of
// `schemes` or `resolvers` to make its option fail at that stage. By default the endpoint resolves
// but has no `authSchemes` property.
struct Selection {
  std::vector<std::string> options;
  std::vector<std::string> schemes;                                // registered
  std::vector<std::string> resolvers;                              // registered
  std::optional<Endpoint> endpoint = endpoint_with(std::nullopt);  // none: resolution fails
  bool legacy = true;
  bool later = false;  // the endpoint and identity answer after a wait
};

// Outcome of one selection. The outer optional is empty until the coroutine has finished, and the
// inner result holds the identity or the error.
struct Selected {
  std::shared_ptr<Log> log = std::make_shared<Log>();
  std::optional<api::Result<auth::ResolvedIdentity>> result;
  // Empty text means either success or no result at all, so a test has to check that `result` is
  // set before it reads anything into an empty text.
  std::string text() const { return result && !*result ? error_with_sources(result->error()) : ""; }
};

// Builds real runtime components and a config bag from the description, runs
// `auth::resolve_identity` to its end on a private io_context, and returns the log with the
// result. Each call starts with a fresh log, so cases do not affect each other.
Selected select(const Selection& s) {
  Selected out;
  std::vector<api::AuthSchemeId> ids;
  for (const auto& o : s.options) ids.push_back(api::AuthSchemeId::owned(o));
  api::RuntimeComponentsBuilder b("selection test");
  b.set_auth_scheme_option_resolver(
       api::SharedAuthSchemeOptionResolver::make<api::StaticAuthSchemeOptionResolver>(ids))
      .set_endpoint_resolver(
          api::SharedEndpointResolver::make<LoggingEndpoints>(out.log, s.endpoint, s.later))
      .set_identity_cache(auth::no_identity_cache())
      .set_retry_strategy(
          api::SharedRetryStrategy::make<ScriptedRetry>(std::make_shared<RetryScript>()));
  for (const auto& id : s.schemes) b.push_auth_scheme(api::SharedAuthScheme::make<NamedScheme>(id));
  // The id doubles as the resolver's name, so the log entry "identity a" belongs to the resolver
  // registered for "a".
  for (const auto& id : s.resolvers)
    b.set_identity_resolver(
        api::AuthSchemeId::owned(id),
        api::SharedIdentityResolver::make<LoggingIdentity>(out.log, id, s.later));
  auto rc = *std::move(b).build();
  ConfigBag bag;
  ozm_tolvek_types::Layer layer("selection");
  layer.store_put(api::AuthSchemeOptionResolverParams::make(TestInput{"params"}));
  // Legacy mode is the absence of this marker, not a setting of its own, so nothing is stored for
  // it.
  if (!s.legacy) layer.store_put(auth::IdentityBeforeEndpoint{});
  bag.push_layer(std::move(layer));
  // The legacy order resolves the endpoint during the selection, so its parameters must be in the
  // bag before `resolve_identity` is called.
  bag.interceptor_state().store_put(ozm_tolvek_types::EndpointResolverParams::empty());

  // The lambda captures locals by reference. This holds because `run()` returns only when the
  // coroutine has finished, and `rc`, `bag` and `out` outlive that call.
  boost::asio::io_context io;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto r = auth::resolve_identity(rc, bag);
        out.result.emplace(co_await std::move(r));
      },
      [](std::exception_ptr e) {
        // An exception from the coroutine is thrown again here, leaves through `io.run()` and
        // fails the test, instead of being lost with the coroutine.
        if (e) std::rethrow_exception(e);
      });
  io.run();
  return out;
}

// Follows the quoted scheme id in the error text, hence the leading space. It appears once for
// each option that the endpoint does not list.
const std::string kMissingPiece =
    " wasn't a valid option because there is auth config in the endpoint config, but this scheme "
    "wasn't listed in it (see https://docs.morvane.cloud/sdk/auth-schemes-in-endpoint-config for "
    "more details).";

}  // namespace

// Checks the lookup of a scheme's entry without running a selection. The three outcomes are an
// empty config, a reference to the matching element, and an error.
TEST(EndpointAuthSchemeConfig, Table) {
  using DV = DocumentValue;
  const auto sigv4 = api::AuthSchemeId::from_static("sigv4");
  struct Case {
    std::string name;
    std::optional<DV> auth_schemes;
    api::AuthSchemeId id;
    std::string want;  // "empty", "element N", or the error text
  };
  // In the last row the elements count from 0: a string, an empty object, one with no `name`, one
  // with a boolean `name`, "SIGV4", then "sigv4" twice. The match is element 5, so unusable
  // entries are skipped without an error, case matters, and the first of two duplicates wins.
  const std::vector<Case> cases = {
      {"no property", std::nullopt, sigv4, "empty"},
      {"string", DV::string("sigv4"), sigv4,
       "expected an array for `authSchemes` in endpoint config"},
      {"noAuth ignores a bad property", DV::string("sigv4"), auth::kNoAuthSchemeId, "empty"},
      {"other name only", DV::array({scheme_entry("sigv4a")}), sigv4, "missing endpoint config"},
      {"empty array", DV::array({}), sigv4, "missing endpoint config"},
      {"skips non-objects, empty objects, missing and non-string names",
       DV::array({DV::string("sigv4"), DV::object({}),
                  DV::object({{"signingName", DV::string("sigv4")}}),
                  DV::object({{"name", DV::boolean(true)}}), scheme_entry("SIGV4"),
                  scheme_entry("sigv4"), scheme_entry("sigv4")}),
       sigv4, "element 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Endpoint e = endpoint_with(c.auth_schemes);
    auto r = auth::endpoint_auth_scheme_config(e, c.id);
    std::string got;
    if (!r) {
      got = r.error().to_string();
    } else if (r->empty()) {
      got = "empty";
    } else {
      // The match is found by address, not by value. This tells the two equal "sigv4" entries
      // apart and also proves that the result refers into the endpoint: a copy would leave `got`
      // empty and fail the row. The endpoint must therefore outlive the result.
      const auto& list = *e.properties.at("authSchemes").as_array();
      for (std::size_t i = 0; i < list.size(); ++i)
        if (&list[i] == r->get()) got = "element " + std::to_string(i);
    }
    EXPECT_EQ(got, c.want);
  }
  Endpoint other = endpoint_with(DocumentValue::array({scheme_entry("sigv4a")}));
  EXPECT_EQ(auth::endpoint_auth_scheme_config(other, sigv4).error().kind(),
            auth::AuthSelectionError::Kind::MissingEndpointConfig);
}

// Scheme, then resolver, then (legacy only) the endpoint, then the identity.
TEST(AuthSelection, LegacyOrderChecksTheEndpointBeforeTheIdentity) {
  for (bool later : {false, true}) {
    SCOPED_TRACE(later ? "answers after a wait" : "answers at once");
    ozm_tolvek_types::test_support::RecordingSink sink;
    Selection s;
    s.later = later;
    // Each option gets one stage further than the one before: no scheme, a scheme without a
    // resolver, a resolver but no entry in the endpoint, and finally everything in place.
    s.options = {"unregistered", "bare", "unlisted", "listed"};
    s.schemes = {"bare", "unlisted", "listed"};
    s.resolvers = {"unlisted", "listed"};
    s.endpoint = endpoint_with(DocumentValue::array({scheme_entry("listed")}));
    auto r = select(s);
    ASSERT_TRUE(r.result && *r.result) << r.text();
    // Two resolutions for four options: the first two are rejected before the endpoint is needed,
    // and the endpoint is resolved again for "listed" rather than kept from "unlisted". There is
    // no "identity unlisted", because the endpoint check comes before the identity call.
    EXPECT_EQ(*r.log, (Log{"endpoint", "endpoint", "identity listed"}));
    EXPECT_EQ((*r.result)->scheme_id.as_str(), "listed");
    EXPECT_EQ(*(*r.result)->identity.data<std::string>(), "listed");
    // The legacy order hands the endpoint on together with the identity, so that later steps can
    // use it.
    ASSERT_TRUE((*r.result)->endpoint);
    EXPECT_EQ((*r.result)->endpoint->url, "https://svc.example");
    std::vector<std::string> checked;
    // The debug records show which option each resolution was made for, which the two equal
    // "endpoint" entries in the log cannot tell.
    for (const auto& e : sink.events())
      if (e.message ==
          "using legacy auth and endpoint orchestration, resolving endpoint for auth scheme "
          "selection") {
        EXPECT_EQ(e.level, ozm_tolvek_types::Level::Debug);
        EXPECT_TRUE(e.field("endpoint_params"));
        checked.push_back(*e.field("scheme_id"));
      }
    EXPECT_EQ(checked, (std::vector<std::string>{"AuthSchemeId { scheme_id: \"unlisted\" }",
                                                 "AuthSchemeId { scheme_id: \"listed\" }"}));
  }
}

TEST(AuthSelection, LegacyOutcomes) {
  struct Case {
    std::string name;
    Selection s;
    Log log;
    std::string text;  // the selection's error, empty on success
  };
  // The common starting point: both options could sign, but the endpoint lists only "c". The other
  // selections are copies with a single change, so a different outcome comes from that change.
  Selection unlisted;
  unlisted.options = {"a", "b"};
  unlisted.schemes = unlisted.resolvers = {"a", "b"};
  unlisted.endpoint = endpoint_with(DocumentValue::array({scheme_entry("c")}));
  Selection bad = unlisted;
  bad.endpoint = endpoint_with(DocumentValue::string("a"));
  Selection failing = unlisted;
  failing.endpoint = std::nullopt;
  Selection no_property = unlisted;
  no_property.endpoint = endpoint_with(std::nullopt);
  Selection v2 = unlisted;
  v2.legacy = false;
  // A scheme missing from the list only passes to the next option, so "endpoint" is logged twice.
  // A malformed property or a failed resolution stops at "a" and "b" is not tried. The resolver's
  // own error comes out unchanged as "no region", without a prefix.
  const std::vector<Case> cases = {
      {"every option unlisted",
       unlisted,
       {"endpoint", "endpoint"},
       "failed to select an auth scheme to sign the request with. \"a\"" + kMissingPiece +
           " \"b\"" + kMissingPiece + " This is likely a bug."},
      {"not an array ends the selection",
       bad,
       {"endpoint"},
       "expected an array for `authSchemes` in endpoint config"},
      {"a failed resolution ends the selection", failing, {"endpoint"}, "no region"},
      {"no authSchemes property fits any scheme", no_property, {"endpoint", "identity a"}, ""},
      {"with the marker the endpoint is not looked at", v2, {"identity a"}, ""},
  };
  for (const bool later : {false, true})
    for (auto c : cases) {
      SCOPED_TRACE(c.name + (later ? ", answers after a wait" : ""));
      c.s.later = later;
      auto r = select(c.s);
      ASSERT_TRUE(r.result);
      EXPECT_EQ(*r.log, c.log);
      EXPECT_EQ(r.text(), c.text);
      // A successful result carries an endpoint in the legacy order only; with the marker, the
      // endpoint is left for a later step to resolve.
      if (*r.result) {
        EXPECT_EQ((*r.result)->endpoint.has_value(), c.s.legacy);
      }
    }
}

// With the marker, an endpoint that lists only other schemes fails the
// signing step instead of passing the option over.
TEST(AuthSelection, MarkerMovesTheMissingConfigToSigning) {
  auto log = std::make_shared<Log>();
  auto listing_other = endpoint_with(DocumentValue::array({scheme_entry("sigv4")}));
  listing_other.url = "http://127.0.0.1:9";
  {
    // Default options run with the marker, so "test-auth" is chosen without a look at the
    // endpoint, and the mismatch shows up only when its config is needed for signing.
    Options o;
    o.endpoint_resolver = api::SharedEndpointResolver::make<LoggingEndpoints>(log, listing_other);
    Harness h(o);
    h.start();
    ASSERT_TRUE(h.done());
    ASSERT_FALSE(*h.result);
    EXPECT_EQ(variant_name(h.result->error()), "DispatchFailure");
    EXPECT_EQ(error_with_sources(h.result->error()),
              "dispatch failure: other: missing endpoint config");
    // The failure comes before transmission, so no request reaches the scripted connection.
    EXPECT_TRUE(h.script->requests.empty());
  }
  {
    Options o;
    // The endpoint is the same as above and only the order changes. The failure now comes from the
    // selection, and its text names the rejected scheme.
    o.legacy_auth_order = true;
    o.endpoint_resolver = api::SharedEndpointResolver::make<LoggingEndpoints>(log, listing_other);
    Harness h(o);
    h.start();
    ASSERT_TRUE(h.done());
    ASSERT_FALSE(*h.result);
    EXPECT_EQ(error_with_sources(h.result->error()),
              "dispatch failure: other: failed to select an auth scheme to sign the request with. "
              "\"test-auth\"" +
                  kMissingPiece + " This is likely a bug.");
  }
}

// In the legacy order the endpoint found during the choice is the one the
// request goes to; it is not resolved a second time.
TEST(AuthSelection, LegacyEndpointIsAppliedOnce) {
  ozm_tolvek_types::test_support::RecordingSink sink(ozm_tolvek_types::Level::Debug);
  auto log = std::make_shared<Log>();
  // The endpoint has to list "test-auth", the scheme that the harness uses; otherwise the legacy
  // selection would reject it, as in the test above.
  Endpoint e = endpoint_with(DocumentValue::array({scheme_entry("test-auth")}));
  e.url = "http://127.0.0.1:9/base";
  e.headers["x-route"] = {"r1"};
  Options o;
  o.legacy_auth_order = true;
  o.endpoint_resolver = api::SharedEndpointResolver::make<LoggingEndpoints>(log, e);
  Harness h(o);
  // Stopping before transmission leaves the finished request in the result, where its address and
  // headers can be read.
  h.start(orch::StopPoint::BeforeTransmit);
  ASSERT_TRUE(h.done());
  ASSERT_TRUE(*h.result) << error_with_sources(h.result->error());
  EXPECT_EQ(*log, Log{"endpoint"});
  EXPECT_EQ(sink.count("resolving endpoint"), 0u);
  const auto* request = (**h.result).request();
  ASSERT_NE(request, nullptr);
  // The endpoint's path comes first and the operation's follows: "/base" and "/op" give
  // "/base/op". The endpoint's headers are carried over too, and the signature is present as well.
  EXPECT_EQ(request->uri.as_string(), "http://127.0.0.1:9/base/op");
  EXPECT_EQ(request->headers.get("x-route"), std::optional<std::string_view>("r1"));
  EXPECT_EQ(request->headers.get("x-signed-by"), std::optional<std::string_view>("tester"));
}

namespace {

// The parts every build needs, then the given plugin's builder over them.
RuntimeComponents components_over(const api::RuntimeComponentsBuilder& top) {
  api::RuntimeComponentsBuilder base("base");
  base.set_auth_scheme_option_resolver(
          api::SharedAuthSchemeOptionResolver::make<api::StaticAuthSchemeOptionResolver>(
              std::vector<api::AuthSchemeId>{auth::kNoAuthSchemeId}))
      .set_endpoint_resolver(
          api::SharedEndpointResolver::make<orch::endpoints::StaticUriEndpointResolver>(
              "http://127.0.0.1:9"))
      .set_identity_cache(auth::no_identity_cache())
      .set_retry_strategy(
          api::SharedRetryStrategy::make<ScriptedRetry>(std::make_shared<RetryScript>()));
  api::RuntimeComponentsBuilder merged("merged");
  // The order matters: `top` is merged last, so what it sets replaces the same setting from
  // `base`.
  merged.merge_from(base).merge_from(top);
  auto built = std::move(merged).build();
  // A failed build becomes an exception with the builder's text, so the test stops there instead
  // of reading a result that holds no components.
  if (!built) throw std::runtime_error(built.error().to_string());
  return *std::move(built);
}

}  // namespace

TEST(NoAuth, PluginRegistersTheSchemeAndItsResolver) {
  auth::NoAuthRuntimePlugin plugin = auth::no_auth_runtime_plugin_new();
  EXPECT_EQ(plugin.order(), api::Order::Overrides);
  EXPECT_FALSE(plugin.config());
  api::RuntimeComponentsBuilder so_far("so far");
  // Both calls must give the same address, so the builder belongs to the plugin and `lent` is
  // valid only as long as `plugin` is.
  const auto& lent = plugin.runtime_components(so_far).get();
  EXPECT_EQ(&lent, &plugin.runtime_components(so_far).get());  // lent, not copied
  EXPECT_EQ(lent.builder_name(), "NoAuthRuntimePlugin");
  EXPECT_TRUE(ozm_tolvek_types::to_debug(plugin).starts_with("NoAuthRuntimePlugin("));

  auto rc = components_over(lent);
  const auto* scheme = rc.auth_scheme(auth::kNoAuthSchemeId);
  ASSERT_NE(scheme, nullptr);
  EXPECT_EQ(scheme->scheme_id().as_str(), "noAuth");
  auto resolver = scheme->identity_resolver(rc);
  ASSERT_TRUE(resolver);
  auto pending = resolver->resolve_identity(rc, ConfigBag{});
  // The answer has to be ready at once, because this test runs no executor that could finish a
  // pending one.
  ASSERT_TRUE(pending.is_ready());
  auto identity = pending.take();
  ASSERT_TRUE(identity);
  EXPECT_NE(identity->data<auth::NoAuthIdentity>(), nullptr);
  EXPECT_FALSE(identity->expiration());
  EXPECT_EQ(identity->property_count(), 0u);
  EXPECT_EQ(resolver->cache_location(), api::IdentityCacheLocation::RuntimeComponents);

  auth::NoAuthIdentityResolver bare;
  EXPECT_FALSE(bare.cache_partition());
  EXPECT_FALSE(bare.fallback_on_interrupt());
  EXPECT_EQ(ozm_tolvek_types::to_debug(auth::NoAuthScheme{}),
            "NoAuthScheme { signer: NoAuthSigner }");

  // Without a resolver registered for it, the scheme has none.
  api::RuntimeComponentsBuilder only_scheme("only scheme");
  // A resolver is registered here, but under a different id. The lookup goes by id, so the noAuth
  // scheme must not pick it up.
  only_scheme.push_auth_scheme(api::SharedAuthScheme::make<auth::NoAuthScheme>())
      .set_identity_resolver(kTestScheme, api::SharedIdentityResolver::make<TestIdentity>());
  auto without = components_over(only_scheme);
  EXPECT_FALSE(without.auth_scheme(auth::kNoAuthSchemeId)->identity_resolver(without));
}

TEST(NoAuth, LaterRegistrationForNoAuthReplacesTheResolver) {
  auto log = std::make_shared<Log>();
  auth::NoAuthRuntimePlugin plugin;
  api::RuntimeComponentsBuilder later("later");
  later.set_identity_resolver(auth::kNoAuthSchemeId,
                              api::SharedIdentityResolver::make<LoggingIdentity>(log, "later"));
  api::RuntimeComponentsBuilder both("both");
  // The plugin goes in first and `later` second. For one and the same id the resolver merged last
  // wins; the other way round, the plugin's own would remain.
  both.merge_from(plugin.runtime_components(both).get()).merge_from(later);
  auto rc = components_over(both);
  auto identity = rc.identity_resolver(auth::kNoAuthSchemeId)->resolve_identity(rc, ConfigBag{});
  EXPECT_EQ(*identity.take()->data<std::string>(), "later");
  EXPECT_EQ(*log, Log{"identity later"});
}

TEST(NoAuth, SignerLeavesTheRequestUnchanged) {
  // The request has a query, a repeated header and a body, so a change to any of these parts has
  // something to show up in.
  auto request = api::Request::make("PUT", *api::Uri::parse("https://svc.example/a?b=c"),
                                    ozm_tolvek_types::SdkBody::from_string("payload"));
  request.headers.append("x-a", "1");
  request.headers.append("x-a", "2");
  const std::string before = ozm_tolvek_types::to_debug(request);
  // The temporary plugin lives until the end of this statement, which is long enough:
  // `components_over` has merged its builder by then.
  auto rc = components_over(
      auth::NoAuthRuntimePlugin().runtime_components(api::RuntimeComponentsBuilder("x")).get());
  auth::NoAuthSigner signer;
  auto identity = api::identity_new(auth::NoAuthIdentity{}, std::nullopt);
  EXPECT_TRUE(signer.sign_http_request(request, identity, {}, rc, ConfigBag{}));
  EXPECT_EQ(ozm_tolvek_types::to_debug(request), before);
  // The body is compared by its bytes as well, so the check does not depend on how the debug text
  // presents it.
  EXPECT_EQ(request.body.bytes(), std::optional<std::string_view>("payload"));
}

// An operation that names only "noAuth" runs through the plugin unsigned.
TEST(NoAuth, OperationRunsUnsigned) {
  Options o;
  o.extra_plugins.push_back(api::SharedRuntimePlugin(auth::no_auth_runtime_plugin_new()));
  api::RuntimeComponentsBuilder options("no-auth options");
  // This replaces the harness's own auth options, leaving noAuth as the only candidate.
  // Registering the scheme alone would not be enough, since a selection tries only the ids that
  // the option resolver returns.
  options.set_auth_scheme_option_resolver(
      api::SharedAuthSchemeOptionResolver::make<api::StaticAuthSchemeOptionResolver>(
          std::vector<api::AuthSchemeId>{auth::kNoAuthSchemeId}));
  o.extra_plugins.push_back(api::SharedRuntimePlugin(
      api::StaticRuntimePlugin{}.with_runtime_components(std::move(options))));
  Harness h(o);
  h.script->answers = {Step::answer(200, "open")};
  h.start();
  ASSERT_TRUE(h.done());
  ASSERT_TRUE(*h.result) << error_with_sources(h.result->error());
  EXPECT_EQ(h.script->requests.size(), 1u);
  EXPECT_EQ(signed_by(*h.script), std::vector<std::string>{""});
}
