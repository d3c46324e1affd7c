/*
 * Gathers the parts a client needs to run an operation and turns them into a checked set. Builders
 * collect parts under their own name, and merge_from lays one builder over another while a part
 * keeps the name of the builder it came from. build() then checks that the required parts are
 * there, sorts the retry classifiers and moves everything into RuntimeComponents, which offers
 * lookups by auth scheme id. Validation has two entry points: one on the builder and one on the
 * finished components.
 */
#include "ozm_tolvek_runtime_api/runtime_components.h"

#include <algorithm>

#include "ozm_tolvek_runtime_api/interceptor_context.h"

namespace ozm_tolvek_runtime_api {

namespace {

// Linear search over a list of pairs, which keeps ids unique and insertion order intact. A known
// id has its value replaced in place: putting a, b, a leaves a first, with the later value.
template <typename T>
void put(TrackedMap<T>& map, AuthSchemeId id, Tracked<T> value) {
  for (auto& [k, v] : map)
    if (k == id) {
      v = std::move(value);
      return;
    }
  map.emplace_back(std::move(id), std::move(value));
}

template <typename T>
void debug_map(DebugWriter& w, const TrackedMap<T>& map) {
  auto m = w.map();
  for (const auto& [k, v] : map) m.entry(k, v);
  m.finish();
}

// Hides the element type behind a function pointer, so that an optional map of either kind can be
// printed as one field. It keeps only a raw pointer to the optional, which must outlive it;
// debug() uses it within a single expression.
struct MapField {
  const void* map;
  void (*print)(DebugWriter&, const void*);
};
template <typename T>
MapField map_field(const std::optional<TrackedMap<T>>& m) {
  // The lambda is made per T, so the cast back from void* matches the type that was stored.
  return MapField{&m, [](DebugWriter& w, const void* p) {
                    const auto& o = *static_cast<const std::optional<TrackedMap<T>>*>(p);
                    if (o) {
                      w.raw("Some(");
                      debug_map(w, *o);
                      w.raw(")");
                    } else {
                      w.raw("None");
                    }
                  }};
}
void debug_fmt(DebugWriter& w, const MapField& f) {
  f.print(w, f.map);
}

// Used for the finished components, whose maps are not optional, so the output has no Some(...)
// around them. It holds a reference and must not outlive the map.
template <typename T>
struct PlainMap {
  const TrackedMap<T>& map;
};
template <typename T>
void debug_fmt(DebugWriter& w, const PlainMap<T>& m) {
  debug_map(w, m.map);
}

}  // namespace

void SharedHttpConnector::debug(DebugWriter& w) const {
  w.raw("SharedHttpConnector(");
  inner_->debug(w);
  w.raw(")");
}
void SharedHttpClient::debug(DebugWriter& w) const {
  w.raw("SharedHttpClient { selector: ");
  inner_->debug(w);
  w.raw(" }");
}
void SharedEndpointResolver::debug(DebugWriter& w) const {
  w.raw("SharedEndpointResolver(");
  inner_->debug(w);
  w.raw(")");
}
void SharedAuthSchemeOptionResolver::debug(DebugWriter& w) const {
  w.raw("SharedAuthSchemeOptionResolver(");
  inner_->debug(w);
  w.raw(")");
}
void StaticAuthSchemeOptionResolver::debug(DebugWriter& w) const {
  w.record("StaticAuthSchemeOptionResolver").field("auth_scheme_options", ids_).finish();
}
// The answer depends on the configured ids alone: one option per id, in their order, ready at
// once.
NowOrLater<Result<std::vector<AuthSchemeOption>>>
StaticAuthSchemeOptionResolver::resolve_auth_scheme_options_v2(
    const AuthSchemeOptionResolverParams&, const ConfigBag&, const RuntimeComponents&) const {
  std::vector<AuthSchemeOption> out;
  out.reserve(ids_.size());
  for (const auto& id : ids_) out.push_back(auth_scheme_option_builder_build(id));
  return NowOrLater<Result<std::vector<AuthSchemeOption>>>::ready(std::move(out));
}
void SharedIdentityResolver::debug(DebugWriter& w) const {
  w.raw("SharedIdentityResolver { inner: ");
  inner_->debug(w);
  w.raw(", cache_partition: ").value(partition_).raw(" }");
}
void SharedAuthScheme::debug(DebugWriter& w) const {
  w.raw("SharedAuthScheme(");
  inner_->debug(w);
  w.raw(")");
}
void SharedIdentityCache::debug(DebugWriter& w) const {
  w.raw("SharedIdentityCache(");
  inner_->debug(w);
  w.raw(")");
}
void SharedRetryStrategy::debug(DebugWriter& w) const {
  w.raw("SharedRetryStrategy(");
  inner_->debug(w);
  w.raw(")");
}
void SharedRetryClassifier::debug(DebugWriter& w) const {
  w.raw("SharedRetryClassifier(");
  inner_->debug(w);
  w.raw(")");
}
void SharedRequestSerializer::debug(DebugWriter& w) const {
  w.raw("SharedRequestSerializer(");
  inner_->debug(w);
  w.raw(")");
}
void SharedResponseDeserializer::debug(DebugWriter& w) const {
  w.raw("SharedResponseDeserializer(");
  inner_->debug(w);
  w.raw(")");
}

// The map is created together with its first scheme, so build() can take its presence to mean
// there is at least one. Pushing a scheme whose id is already there replaces the earlier one.
RuntimeComponentsBuilder& RuntimeComponentsBuilder::push_auth_scheme(SharedAuthScheme scheme) {
  if (!auth_schemes_) auth_schemes_.emplace();
  // Read before the move below: inside one call, the argument that moves `scheme` could be
  // evaluated first.
  AuthSchemeId id = scheme.scheme_id();
  put(*auth_schemes_, std::move(id), Tracked<SharedAuthScheme>{builder_name_, std::move(scheme)});
  return *this;
}

RuntimeComponentsBuilder& RuntimeComponentsBuilder::set_identity_resolver(
    AuthSchemeId id, SharedIdentityResolver r) {
  if (!identity_resolvers_) identity_resolvers_.emplace();
  put(*identity_resolvers_, std::move(id),
      Tracked<SharedIdentityResolver>{builder_name_, std::move(r)});
  return *this;
}

// Lays `o` over this builder: a single part in `o` replaces ours, map entries replace those with
// the same id, and lists are appended. The order of merges therefore decides who wins, and an
// empty slot in `o` never clears one that is set here.
RuntimeComponentsBuilder& RuntimeComponentsBuilder::merge_from(const RuntimeComponentsBuilder& o) {
  // Copies the tracked value whole, so the origin stays that of the builder which set it.
  auto single = [](auto& mine, const auto& theirs) {
    if (theirs) mine = theirs;
  };
  auto maps = [](auto& mine, const auto& theirs) {
    if (!theirs) return;
    if (!mine) mine.emplace();
    for (const auto& [k, v] : *theirs) put(*mine, k, v);
  };
  auto lists = [](auto& mine, const auto& theirs) {
    mine.insert(mine.end(), theirs.begin(), theirs.end());
  };
  single(auth_scheme_option_resolver_, o.auth_scheme_option_resolver_);
  single(http_client_, o.http_client_);
  single(endpoint_resolver_, o.endpoint_resolver_);
  maps(auth_schemes_, o.auth_schemes_);
  single(identity_cache_, o.identity_cache_);
  maps(identity_resolvers_, o.identity_resolvers_);
  lists(interceptors_, o.interceptors_);
  lists(retry_classifiers_, o.retry_classifiers_);
  single(retry_strategy_, o.retry_strategy_);
  single(time_source_, o.time_source_);
  single(sleep_impl_, o.sleep_impl_);
  lists(config_validators_, o.config_validators_);
  return *this;
}

// Checks in a fixed order and names just the first missing part. HTTP client, time source and
// sleep may be absent. A failed check returns before anything is moved, while success leaves the
// builder moved from.
std::expected<RuntimeComponents, runtime_components::BuildError>
RuntimeComponentsBuilder::build() && {
  using runtime_components::BuildError;
  if (!auth_scheme_option_resolver_)
    return std::unexpected(
        BuildError("the `auth_scheme_option_resolver` runtime component is required"));
  if (!endpoint_resolver_)
    return std::unexpected(BuildError("the `endpoint_resolver` runtime component is required"));
  if (!auth_schemes_)
    return std::unexpected(BuildError("at least one `auth_schemes` runtime component is required"));
  if (!identity_cache_)
    return std::unexpected(BuildError("the `identity_cache` runtime component is required"));
  if (!identity_resolvers_)
    return std::unexpected(
        BuildError("at least one `identity_resolvers` runtime component is required"));
  if (!retry_strategy_)
    return std::unexpected(BuildError("the `retry_strategy` runtime component is required"));
  // Lower priorities come first, and the stable sort keeps equal ones in list order: a=20, b=0,
  // e=0 gives b, e, a.
  std::stable_sort(retry_classifiers_.begin(), retry_classifiers_.end(),
                   [](const auto& a, const auto& b) {
                     return a.value.priority().value < b.value.priority().value;
                   });
  return RuntimeComponents(std::move(*this));
}

// Config validators run first, then the HTTP client, then the identity cache; the first error ends
// the run. The builder may still lack parts here, hence the test on the cache.
VoidResult RuntimeComponentsBuilder::validate_base_client_config(const ConfigBag& bag) const {
  for (const auto& v : config_validators_)
    if (auto r = v.value.validate_base_client_config(*this, bag); !r) return r;
  if (http_client_)
    if (auto r = http_client_->value.validate_base_client_config(*this, bag); !r) return r;
  if (identity_cache_)
    if (auto r = identity_cache_->value.validate_base_client_config(*this, bag); !r) return r;
  return {};
}

void RuntimeComponentsBuilder::debug(DebugWriter& w) const {
  w.record("RuntimeComponentsBuilder")
      .field("builder_name", builder_name_)
      .field("auth_scheme_option_resolver", auth_scheme_option_resolver_)
      .field("http_client", http_client_)
      .field("endpoint_resolver", endpoint_resolver_)
      .field("auth_schemes", map_field(auth_schemes_))
      .field("identity_cache", identity_cache_)
      .field("identity_resolvers", map_field(identity_resolvers_))
      .field("interceptors", interceptors_)
      .field("retry_classifiers", retry_classifiers_)
      .field("retry_strategy", retry_strategy_)
      .field("time_source", time_source_)
      .field("sleep_impl", sleep_impl_)
      .field("config_validators", config_validators_)
      .finish();
}

// Dereferences the required optionals without a test, so it may run only after the checks in
// build().
RuntimeComponents::RuntimeComponents(RuntimeComponentsBuilder&& b)
    : auth_scheme_option_resolver_(std::move(*b.auth_scheme_option_resolver_)),
      http_client_(std::move(b.http_client_)),
      endpoint_resolver_(std::move(*b.endpoint_resolver_)),
      auth_schemes_(std::move(*b.auth_schemes_)),
      identity_cache_(std::move(*b.identity_cache_)),
      identity_resolvers_(std::move(*b.identity_resolvers_)),
      interceptors_(std::move(b.interceptors_)),
      retry_classifiers_(std::move(b.retry_classifiers_)),
      retry_strategy_(std::move(*b.retry_strategy_)),
      time_source_(std::move(b.time_source_)),
      sleep_impl_(std::move(b.sleep_impl_)),
      config_validators_(std::move(b.config_validators_)) {}

// Points into this object's own list, so the pointer is valid no longer than this object; null
// means no scheme has the id.
const SharedAuthScheme* RuntimeComponents::auth_scheme(const AuthSchemeId& id) const {
  for (const auto& [k, v] : auth_schemes_)
    if (k == id) return &v.value;
  return nullptr;
}

// Returns the handle by value, unlike auth_scheme, so the result does not point into this object.
std::optional<SharedIdentityResolver> RuntimeComponents::identity_resolver(
    const AuthSchemeId& id) const {
  for (const auto& [k, v] : identity_resolvers_)
    if (k == id) return v.value;
  return std::nullopt;
}

// Same order as the base check, but the identity cache is a required part and so present by now;
// its answer is returned directly.
VoidResult RuntimeComponents::validate_final_config(const ConfigBag& bag) const {
  for (const auto& v : config_validators_)
    if (auto r = v.value.validate_final_config(*this, bag); !r) return r;
  if (http_client_)
    if (auto r = http_client_->value.validate_final_config(*this, bag); !r) return r;
  return identity_cache_.value.validate_final_config(*this, bag);
}

void RuntimeComponents::debug(DebugWriter& w) const {
  w.record("RuntimeComponents")
      .field("auth_scheme_option_resolver", auth_scheme_option_resolver_)
      .field("http_client", http_client_)
      .field("endpoint_resolver", endpoint_resolver_)
      .field("auth_schemes", PlainMap<SharedAuthScheme>{auth_schemes_})
      .field("identity_cache", identity_cache_)
      .field("identity_resolvers", PlainMap<SharedIdentityResolver>{identity_resolvers_})
      .field("interceptors", interceptors_)
      .field("retry_classifiers", retry_classifiers_)
      .field("retry_strategy", retry_strategy_)
      .field("time_source", time_source_)
      .field("sleep_impl", sleep_impl_)
      .field("config_validators", config_validators_)
      .finish();
}

}  // namespace ozm_tolvek_runtime_api
