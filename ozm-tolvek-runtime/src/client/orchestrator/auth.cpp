/*
 * Chooses an auth scheme for a request, obtains an identity for it and later signs the request.
 * resolve_identity asks for the candidate options, then tries them in order until one has a
 * registered scheme, an identity resolver and, in the legacy order, an endpoint that accepts it.
 * Options that don't fit are recorded in an ExploredList, which becomes the
 * NoMatchingAuthSchemeError when none is left. sign_request comes after that, once an endpoint is
 * in the config bag, and looks up the scheme's endpoint config for the signer. The no-auth
 * resolver and plugin at the end supply a fixed identity through the same path.
 */
#include "ozm_tolvek_runtime/client/orchestrator/auth.h"

#include <boost/asio/this_coro.hpp>
#include <memory>

#include "ozm_tolvek_runtime/client/orchestrator/small_frames.h"
#include "ozm_tolvek_types/event.h"
#include "ozm_tolvek_types/invariant.h"

namespace ozm_tolvek_runtime::client::orchestrator::auth {

namespace {
constexpr std::string_view kEndpointConfigHelp =
    "https://docs.morvane.cloud/sdk/auth-schemes-in-endpoint-config";
}

void debug_fmt(DebugWriter& w, ExploreOutcome o) {
  switch (o) {
    case ExploreOutcome::NotExplored:
      w.raw("NotExplored");
      return;
    case ExploreOutcome::NoAuthScheme:
      w.raw("NoAuthScheme");
      return;
    case ExploreOutcome::NoIdentityResolver:
      w.raw("NoIdentityResolver");
      return;
    case ExploreOutcome::MissingEndpointConfig:
      w.raw("MissingEndpointConfig");
      return;
  }
}

// Keeps the first kCapacity options in the order they were tried; later ones only set truncated_.
// Slots are filled from the front, so those below count_ hold a value, and debug dereferences them
// without a check.
void ExploredList::push(AuthSchemeId id, ExploreOutcome outcome) {
  if (count_ >= kCapacity) {
    truncated_ = true;
    return;
  }
  items_[count_++].emplace(ExploredAuthOption{std::move(id), outcome});
}

void ExploredList::debug(DebugWriter& w) const {
  w.raw("ExploredList { items: ");
  auto l = w.list();
  for (std::size_t i = 0; i < count_; ++i) l.entry(*items_[i]);
  l.finish();
  w.raw(", truncated: ").raw(truncated_ ? "true" : "false").raw(" }");
}

// Builds one of three messages: there were no options, none of the listed options had a registered
// scheme, or a sentence of explanation for each option followed by a hint.
void NoMatchingAuthSchemeError::display(std::string& out) const {
  const std::size_t n = list_.size();
  // Has to come before the all_unregistered test, which starts out true and would stay true for an
  // empty list.
  if (n == 0) {
    out +=
        "no auth options are available. This can happen if there's a problem with the service "
        "model, or if there is a codegen bug.";
    return;
  }
  bool all_unregistered = true;
  for (std::size_t i = 0; i < n; ++i)
    all_unregistered = all_unregistered && list_[i].result == ExploreOutcome::NoAuthScheme;
  if (all_unregistered) {
    out +=
        "no auth schemes are registered. This can happen if there's a problem with the service "
        "model, or if there is a codegen bug.";
    return;
  }
  out += "failed to select an auth scheme to sign the request with.";
  bool likely_bug = false;
  bool missing_identity = false;
  for (std::size_t i = 0; i < n; ++i) {
    out += " \"";
    out += list_[i].scheme_id.as_str();
    out += "\" wasn't a valid option because ";
    switch (list_[i].result) {
      case ExploreOutcome::NotExplored:
        out += "<unknown>";
        break;
      case ExploreOutcome::NoAuthScheme:
        out += "no auth scheme was registered for it.";
        likely_bug = true;
        break;
      case ExploreOutcome::NoIdentityResolver:
        out += "there was no identity resolver for it.";
        missing_identity = true;
        break;
      case ExploreOutcome::MissingEndpointConfig:
        out +=
            "there is auth config in the endpoint config, but this scheme wasn't listed in it "
            "(see ";
        out += kEndpointConfigHelp;
        out += " for more details).";
        likely_bug = true;
        break;
    }
  }
  // At most one hint is added, and a missing identity takes precedence. If option A has
  // NoAuthScheme and option B has NoIdentityResolver, both flags are set, and the text ends with
  // the advice to set an identity and doesn't mention a bug.
  if (missing_identity)
    out +=
        " Be sure to set an identity, such as credentials, auth token, or other identity type that "
        "is required for this service.";
  else if (likely_bug)
    out += " This is likely a bug.";
  if (list_.truncated())
    out += " Note: there were other auth schemes that were evaluated that weren't listed here.";
}

void AuthSelectionError::display(std::string& out) const {
  switch (kind_) {
    case Kind::MissingEndpointConfig:
      out += "missing endpoint config";
      return;
    case Kind::BadAuthSchemeEndpointConfig:
      out += text_;
      return;
    // An error of this kind must carry resolve_error_, which is dereferenced here, and in debug,
    // without a check.
    case Kind::FailedToResolveEndpoint:
      out += "failed to resolve endpoint: ";
      resolve_error_->display(out);
      return;
  }
}

void AuthSelectionError::debug(DebugWriter& w) const {
  switch (kind_) {
    case Kind::MissingEndpointConfig:
      w.raw("MissingEndpointConfig");
      return;
    case Kind::BadAuthSchemeEndpointConfig:
      w.tuple("BadAuthSchemeEndpointConfig").field(text_).finish();
      return;
    case Kind::FailedToResolveEndpoint:
      w.tuple("FailedToResolveEndpoint").field(*resolve_error_).finish();
      return;
  }
}

namespace ev = ozm_tolvek_types;
using ozm_tolvek_runtime_api::AuthSchemeOptionResolverParams;
using ozm_tolvek_runtime_api::AuthSchemePreference;
using ozm_tolvek_runtime_api::IdentityCacheLocation;
using ozm_tolvek_runtime_api::Result;
using ozm_tolvek_runtime_api::SharedIdentityCache;
using ozm_tolvek_runtime_api::VoidResult;
using ozm_tolvek_types::BoxError;
using ozm_tolvek_types::DocumentValue;

// Finds the entry for scheme_id in the endpoint's `authSchemes` list. An empty config means the
// endpoint places no demands on the scheme. The two errors differ in weight: take_endpoint treats
// a missing entry as a reason to try the next option, but a malformed list as a failure of the
// whole search.
std::expected<EndpointAuthConfig, AuthSelectionError> endpoint_auth_scheme_config(
    const Endpoint& endpoint, const AuthSchemeId& scheme_id) {
  if (scheme_id == kNoAuthSchemeId) return EndpointAuthConfig();
  auto it = endpoint.properties.find("authSchemes");
  // An endpoint without the property accepts every scheme, whereas one with an empty array gets
  // past this line, matches nothing and ends in missing_endpoint_config.
  if (it == endpoint.properties.end()) return EndpointAuthConfig();
  const DocumentValue::Array* list = it->second.as_array();
  if (!list)
    return std::unexpected(
        AuthSelectionError::bad_config("expected an array for `authSchemes` in endpoint config"));
  for (const auto& element : *list) {
    const DocumentValue::Object* obj = element.as_object();
    // Entries that are not objects, are empty or have no string `name` are skipped rather than
    // reported, so one odd entry doesn't hide a good one after it.
    if (!obj || obj->empty()) continue;
    auto name = obj->find("name");
    if (name == obj->end()) continue;
    const std::string* text = name->second.as_string();
    // The first match wins, and the whole entry becomes the config, not just its name. For a list
    // naming "a" then "b", scheme "b" gets the second entry and scheme "c" falls out of the loop.
    if (text && *text == scheme_id.as_str()) return EndpointAuthConfig(element);
  }
  return std::unexpected(AuthSelectionError::missing_endpoint_config());
}

namespace {

// Any cancellation type other than none counts. resolve_identity asks this after each of its three
// resolutions, before it looks at whether the result is a value or an error, so a cancelled call
// reports "cancelled" rather than whatever the resolution returned.
bool is_cancelled_state(const boost::asio::cancellation_state& state) {
  return state.cancelled() != boost::asio::cancellation_type::none;
}

// The legacy order: the endpoint is resolved for the option before its
// identity. The resolution is awaited in the caller's frame.
ozm_tolvek_async::NowOrLater<Result<Endpoint>> legacy_endpoint_resolution(
    const RuntimeComponents& rc, const ConfigBag& bag, const AuthSchemeId& scheme_id) {
  // The params must already be in the bag when the legacy order is used; without them there is
  // nothing to resolve from, and that is treated as a broken invariant, not as an error result.
  const auto* params = bag.load<ozm_tolvek_types::EndpointResolverParams>();
  if (!params) ev::invariant("endpoint resolver params must be set");
  ev::event(ev::Level::Debug, kTarget,
            "using legacy auth and endpoint orchestration, resolving endpoint for auth scheme "
            "selection",
            ev::field("scheme_id", scheme_id), ev::field("endpoint_params", *params));
  return rc.endpoint_resolver().resolve_endpoint(*params);
}

}  // namespace

namespace {

// What the search keeps across its waits, outside its coroutine frame.
struct IdentitySearch : SpareBlock<IdentitySearch> {
  // Provided, so that making one does not zero the whole block first.
  IdentitySearch() {}
  // In this and the other optional results, the outer optional says whether the resolution has
  // delivered yet, and the inner Result whether it succeeded.
  std::optional<Result<std::vector<ozm_tolvek_runtime_api::AuthSchemeOption>>> options;
  ExploredList explored;
  std::optional<Endpoint> endpoint;
  std::optional<Result<Endpoint>> resolved_endpoint;
  std::optional<Result<Identity>> identity;
};

// The legacy order's endpoint, resolved for the option, taken for it:
// false when the option does not fit it.
Result<bool> take_endpoint(IdentitySearch& search, const AuthSchemeId& scheme_id) {
  // Moves the result out and leaves the slot empty; a plain move would leave the optional engaged
  // with a moved-from value.
  auto endpoint = std::exchange(search.resolved_endpoint, std::nullopt);
  if (!*endpoint) return std::unexpected(std::move(*endpoint).error());
  // Used only as a test of fit. The config itself is dropped, and sign_request looks it up again
  // from the endpoint in the bag.
  auto config = endpoint_auth_scheme_config(**endpoint, scheme_id);
  if (config) {
    search.endpoint = std::move(**endpoint);
    return true;
  }
  // Only a missing entry lets the search go on to the next option. A malformed `authSchemes` value
  // ends it with an error.
  if (config.error().kind() != AuthSelectionError::Kind::MissingEndpointConfig)
    return std::unexpected(BoxError(std::move(config).error()));
  search.explored.push(scheme_id, ExploreOutcome::MissingEndpointConfig);
  return false;
}

// The option's identity resolution, started: its cache, and the option's
// properties on the bag first.
ozm_tolvek_async::NowOrLater<Result<Identity>> start_identity(
    const RuntimeComponents& rc, ConfigBag& bag,
    const ozm_tolvek_runtime_api::AuthSchemeOption& option,
    ozm_tolvek_runtime_api::SharedIdentityResolver resolver) {
  // A resolver that says it does its own caching gets the pass-through cache, so its identities
  // are not cached a second time by the shared one.
  SharedIdentityCache cache = resolver.cache_location() == IdentityCacheLocation::IdentityResolver
                                  ? no_identity_cache()
                                  : rc.identity_cache();
  // Must precede the call below, which receives the bag, so that the resolver can see the option's
  // properties. The layer is not removed afterwards and stays visible to later readers of the bag.
  if (option.properties) bag.push_shared_layer(*option.properties);
  return cache.resolve_cached_identity(std::move(resolver), rc, bag);
}

// Moves the list into the error, so explored must not be used afterwards.
BoxError no_match(ExploredList& explored) {
  return BoxError(NoMatchingAuthSchemeError(std::move(explored)));
}

}  // namespace

// Returns the first usable option's scheme id and identity, plus its endpoint in the legacy order.
// An unusable option is recorded and passed over, but a failed endpoint or identity resolution
// ends the whole search with that error; later options are not tried as a fallback.
boost::asio::awaitable<Result<ResolvedIdentity>> resolve_identity(const RuntimeComponents& rc,
                                                                  ConfigBag& bag) {
  const auto* params = bag.load<AuthSchemeOptionResolverParams>();
  if (!params) ev::invariant("auth scheme option resolver params must be set");
  auto search = std::make_unique<IdentitySearch>();
  {
    auto pending =
        rc.auth_scheme_option_resolver().resolve_auth_scheme_options_v2(*params, bag, rc);
    // A result that is already there is taken directly, without suspending the coroutine. The
    // endpoint and identity steps below follow the same pattern.
    if (pending.is_ready())
      search->options.emplace(pending.take());
    else
      co_await await_into(search->options, std::move(pending).future());
  }
  auto& options = *search->options;
  if (is_cancelled_state(co_await boost::asio::this_coro::cancellation_state))
    co_return std::unexpected(BoxError::text("cancelled"));
  if (!options) co_return std::unexpected(std::move(options).error());
  // Without a preference in the bag, the resolver's own order stands. The order matters, since the
  // loop stops at the first option that works.
  if (const auto* pref = bag.load<AuthSchemePreference>())
    *options =
        ozm_tolvek_runtime_api::reorder_by_preference(std::move(*options), pref->preference_list);
  ev::event(ev::Level::Trace, kTarget, "orchestrating auth",
            ev::field("auth_scheme_option_resolver_params", *params),
            ev::field("auth_scheme_options", *options));

  // The mere presence of IdentityBeforeEndpoint selects the order; its content is not read. With
  // it, no endpoint is resolved here and the result's endpoint is empty.
  const bool identity_first = bag.load<IdentityBeforeEndpoint>() != nullptr;
  for (auto& option : *options) {
    const auto* scheme = rc.auth_scheme(option.scheme_id);
    if (!scheme) {
      search->explored.push(option.scheme_id, ExploreOutcome::NoAuthScheme);
      continue;
    }
    auto resolver = scheme->identity_resolver(rc);
    if (!resolver) {
      search->explored.push(option.scheme_id, ExploreOutcome::NoIdentityResolver);
      continue;
    }
    search->endpoint.reset();
    if (!identity_first) {
      {
        auto pending = legacy_endpoint_resolution(rc, bag, option.scheme_id);
        if (pending.is_ready())
          search->resolved_endpoint.emplace(pending.take());
        else
          co_await await_into(search->resolved_endpoint, std::move(pending).future());
      }
      if (is_cancelled_state(co_await boost::asio::this_coro::cancellation_state))
        co_return std::unexpected(BoxError::text("cancelled"));
      // Three outcomes: an error ends the search, false means the option was already recorded by
      // take_endpoint, and true means search->endpoint now holds the endpoint.
      auto fits = take_endpoint(*search, option.scheme_id);
      if (!fits) co_return std::unexpected(std::move(fits).error());
      if (!*fits) continue;
    }
    ev::event(ev::Level::Trace, kTarget, "resolving identity",
              ev::field("scheme_id", option.scheme_id));
    {
      auto resolving = start_identity(rc, bag, option, std::move(*resolver));
      if (resolving.is_ready())
        search->identity.emplace(resolving.take());
      else
        co_await await_into(search->identity, std::move(resolving).future());
    }
    auto& identity = *search->identity;
    if (is_cancelled_state(co_await boost::asio::this_coro::cancellation_state))
      co_return std::unexpected(BoxError::text("cancelled"));
    // From here on the loop doesn't continue: an option that got as far as identity resolution
    // decides the result, so at most one option's properties are pushed onto the bag.
    if (!identity) co_return std::unexpected(std::move(identity).error());
    ev::event(ev::Level::Trace, kTarget, "resolved identity", ev::field("identity", *identity));
    // An identity can carry its own config layer. It is pushed after the option's properties and
    // before returning, so signing, which reads the same bag, can see it.
    if (const auto* layer = identity->property<ozm_tolvek_types::FrozenLayer>())
      bag.push_shared_layer(*layer);
    // The option and the identity are moved from, which is fine because the search block is
    // destroyed when the coroutine ends.
    co_return ResolvedIdentity{std::move(option.scheme_id), std::move(*identity),
                               std::move(search->endpoint)};
  }
  // Reached with an empty option list or after each option was recorded as unusable, so the error
  // can account for all of them up to the list's capacity.
  co_return std::unexpected(no_match(search->explored));
}

// Needs a serialized request in ctx and an Endpoint in the bag; either one missing is a broken
// invariant. An unregistered scheme or an unusable endpoint config is returned as an ordinary
// error before the signer is called.
VoidResult sign_request(const AuthSchemeId& scheme_id, const Identity& identity,
                        ozm_tolvek_runtime_api::InterceptorContext& ctx,
                        const RuntimeComponents& rc, const ConfigBag& bag) {
  ev::event(ev::Level::Trace, kTarget, "signing request");
  auto* request = ctx.request_mut();
  if (!request) ev::invariant("set during serialization");
  const auto* endpoint = bag.load<Endpoint>();
  if (!endpoint) ev::invariant("endpoint added to config bag by endpoint orchestrator");
  const auto* scheme = rc.auth_scheme(scheme_id);
  if (!scheme) return std::unexpected(BoxError::text("should be configured"));
  const auto& signer = scheme->signer();
  // Checked against the bag's endpoint, which matters most when identity came first, as
  // resolve_identity then made no such check. Here a missing entry is an error, since the scheme
  // is already settled.
  auto config = endpoint_auth_scheme_config(*endpoint, scheme_id);
  if (!config) return std::unexpected(BoxError(std::move(config).error()));
  ev::event(ev::Level::Trace, kTarget, "signing implementation", ev::field("signer", signer));
  return signer.sign_http_request(*request, identity, *config, rc, bag);
}

SharedIdentityCache no_identity_cache() {
  // Stateless: one for the process.
  static const SharedIdentityCache cache = SharedIdentityCache::make<NoCache>();
  return cache;
}

std::string debug_string(const NoAuthIdentity&) {
  return "NoAuthIdentity";
}

// Ignores both arguments and returns an already finished result, so resolve_identity doesn't
// suspend for it.
ozm_tolvek_async::NowOrLater<Result<Identity>> NoAuthIdentityResolver::resolve_identity(
    const RuntimeComponents&, const ConfigBag&) const {
  // Identities are immutable and share their parts: one serves every call.
  static const Identity identity =
      ozm_tolvek_runtime_api::identity_new(NoAuthIdentity{}, std::nullopt);
  return ozm_tolvek_async::NowOrLater<Result<Identity>>::ready(identity);
}

// Registers the identity resolver and the scheme together, because resolve_identity passes over an
// option that lacks either one.
NoAuthRuntimePlugin::NoAuthRuntimePlugin() : builder_("NoAuthRuntimePlugin") {
  builder_.set_identity_resolver(
      kNoAuthSchemeId,
      ozm_tolvek_runtime_api::SharedIdentityResolver::make<NoAuthIdentityResolver>());
  builder_.push_auth_scheme(ozm_tolvek_runtime_api::SharedAuthScheme::make<NoAuthScheme>());
}

}  // namespace ozm_tolvek_runtime::client::orchestrator::auth
