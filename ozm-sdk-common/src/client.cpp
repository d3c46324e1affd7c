/*
 * Turns shared SDK settings into a working client. The builder collects settings into a config
 * layer and a set of runtime components, and building it freezes them together with the service's
 * names and signing data. The client step then stacks runtime plugins in a fixed order, checks the
 * merged result once and stores it all in a shared handle. The differences between services come
 * in through ClientConstants, so the code here serves several clients. The plugin classes also
 * supply the auth options, the interceptors and the override of a config.
 */
#include "ozm_sdk_common/client.h"

#include "ozm_runtime/auth/sigv4.h"
#include "ozm_runtime/invocation_id.h"
#include "ozm_runtime/recursion_detection.h"
#include "ozm_runtime/request_info.h"
#include "ozm_runtime/service_clock_skew.h"
#include "ozm_runtime/user_agent.h"
#include "ozm_tolvek_runtime/client/defaults.h"
#include "ozm_tolvek_runtime/client/http/connection_poisoning.h"
#include "ozm_tolvek_runtime/client/metrics.h"
#include "ozm_tolvek_runtime/client/orchestrator/auth.h"
#include "ozm_tolvek_runtime/client/retries/classifiers.h"
#include "ozm_tolvek_runtime_api/operation_items.h"
#include "ozm_tolvek_types/invariant.h"

namespace ozm_sdk_common {

namespace ec = ozm_types::endpoint_config;
namespace sigv4 = ozm_runtime::auth::sigv4;
using ozm_tolvek_types::CloneableLayer;
using ozm_tolvek_types::FrozenLayer;
using ozm_tolvek_types::Layer;

// The layer starts without a name because the name depends on its use: `build` gives the client's
// name and `override_layer` gives the override's.
ConfigBuilder::ConfigBuilder() : config_(std::string()), runtime_components_("service config") {}

namespace {

// A setting made in code wins; otherwise the service settings (environment,
// then profile), then the configuration's own value.
std::optional<std::string> endpoint_url_for(const ozm_types::SdkConfig& sdk,
                                            const ClientConstants& constants) {
  const auto origin = sdk.get_origin("endpoint_url");
  if (origin.source == ozm_types::Origin::Source::Programmatic) return sdk.endpoint_url();
  // The key carries the service's id, so a value found here goes ahead of the general URL. With no
  // loader, or no value for this service, control falls through to that general URL.
  if (const auto& loader = sdk.service_config()) {
    if (auto v = loader->load_config(ozm_types::ServiceConfigKey{
            constants.endpoint_service_id, "endpoint_url", "OZM_ENDPOINT_URL"}))
      return v;
  }
  return sdk.endpoint_url();
}

// T is named by the caller because it cannot be deduced, and `make` must return a T so that both
// branches act on the same entry. An empty setting is written as an explicit unset instead of
// being skipped, so the layer records that the value was looked at and is absent.
template <typename T, typename V, typename Make>
void store_or_unset(CloneableLayer& layer, const std::optional<V>& v, Make make) {
  if (v)
    layer.store_put(make(*v));
  else
    layer.unset<T>();
}

}  // namespace

// Copies each setting to the place where the later steps look for it: values go to the config
// layer, and services such as the HTTP client go to the components. Credentials are registered
// under the SigV4 scheme id, the same id that `DefaultAuthSchemeResolver` offers by default.
// Retry, stalled stream and identity cache settings are left untouched when absent, while those
// passed through `store_or_unset` are unset. The sleep, HTTP and time settings are passed on even
// when empty, and `build` fills in a missing time source.
ConfigBuilder ConfigBuilder::from_sdk_config(const ozm_types::SdkConfig& sdk,
                                             const ClientConstants& constants) {
  ConfigBuilder b;
  if (const auto& creds = sdk.credentials_provider())
    b.runtime_components_.set_identity_resolver(sigv4::kSchemeId, creds->identity_resolver());
  store_or_unset<ozm_types::Region>(b.config_, sdk.region(),
                                    [](const ozm_types::Region& r) { return r; });
  store_or_unset<ec::UseFips>(b.config_, sdk.use_fips(), [](bool v) { return ec::UseFips{v}; });
  store_or_unset<ec::UseDualStack>(b.config_, sdk.use_dual_stack(),
                                   [](bool v) { return ec::UseDualStack{v}; });
  store_or_unset<ec::EndpointUrl>(b.config_, endpoint_url_for(sdk, constants),
                                  [](const std::string& u) { return ec::EndpointUrl{u}; });
  if (sdk.retry_config()) b.config_.store_put(*sdk.retry_config());
  b.merge_timeout_config(sdk.timeout_config());
  b.runtime_components_.set_sleep_impl(sdk.sleep_impl());
  b.runtime_components_.set_http_client(sdk.http_client());
  b.runtime_components_.set_time_source(sdk.time_source());
  b.behavior_version_ = sdk.behavior_version();
  store_or_unset<api::AuthSchemePreference>(b.config_, sdk.auth_scheme_preference(),
                                            [](const auto& p) { return p; });
  if (sdk.stalled_stream_protection_config())
    b.config_.store_put(*sdk.stalled_stream_protection_config());
  if (sdk.identity_cache()) b.runtime_components_.set_identity_cache(sdk.identity_cache());
  store_or_unset<ozm_types::AppName>(b.config_, sdk.app_name(), [](const auto& a) { return a; });
  return b;
}

// Merges field by field, with the new settings winning and the stored ones filling the gaps. With
// a stored connect timeout of 3 s and read timeout of 5 s, merging a connect timeout of 1 s gives
// 1 s and 5 s. An empty argument leaves the layer as it is.
ConfigBuilder& ConfigBuilder::merge_timeout_config(
    std::optional<ozm_tolvek_types::TimeoutConfig> t) {
  if (!t) return *this;
  // `stored` points into `config_`, so the four fields must be taken from it before the
  // `store_put` below replaces the entry.
  if (const auto* stored = config_.load<ozm_tolvek_types::TimeoutConfig>()) {
    auto take = [](ozm_tolvek_types::TimeoutSetting& mine,
                   const ozm_tolvek_types::TimeoutSetting& s) {
      if (mine.is_unset()) mine = s;
    };
    take(t->connect_timeout, stored->connect_timeout);
    take(t->read_timeout, stored->read_timeout);
    take(t->operation_timeout, stored->operation_timeout);
    take(t->operation_attempt_timeout, stored->operation_attempt_timeout);
  }
  config_.store_put(*t);
  return *this;
}

// Consumes the builder, hence the call on an rvalue. Everything derived from the constants or the
// region has to be stored before the layer is copied, because the frozen copy no longer sees
// changes made to `config_` afterwards.
Config ConfigBuilder::build(const ClientConstants& constants) && {
  if (!runtime_components_.time_source())
    runtime_components_.set_time_source(ozm_tolvek_async::default_time_source());
  config_.store_put(ozm_runtime::user_agent::ApiMetadata{std::string(constants.api_service_id),
                                                         std::string(constants.api_version)});
  config_.store_put(sigv4::SigningName{std::string(constants.signing_name)});
  // Signing reads its own region type, so it is derived here from the configured region. Without a
  // region no signing region is stored. A region changed later for one operation needs the same
  // step, which `override_layer` does.
  if (const auto* r = config_.load<ozm_types::Region>())
    config_.store_put(sigv4::SigningRegion{std::string(r->as_str())});
  // The frozen copy carries the client's name; the cloneable one stays unnamed.
  CloneableLayer named = config_;
  FrozenLayer frozen = std::move(named.set_name(std::string(constants.config_layer_name))).freeze();
  return Config{std::move(frozen), std::move(config_), std::move(runtime_components_),
                std::move(runtime_plugins_), behavior_version_};
}

// Gives the prefix and region joined by a dash, so a prefix "abc" with region "eu-west-1" yields
// "abc-eu-west-1", and the prefix alone when there is no region. Clients of one service in
// different regions thus get different partition names. The name is handed to the default plugins.
std::string retry_partition_name(const FrozenLayer& config, const ClientConstants& constants) {
  if (const auto* r = config->load<ozm_types::Region>())
    return std::string(constants.retry_partition_prefix) + "-" + std::string(r->as_str());
  return std::string(constants.retry_partition_prefix);
}

// --- auth options ----------------------------------------------------------

namespace {
constexpr api::AuthSchemeId kNoAuth = api::AuthSchemeId::from_static("noAuth");
}

// SigV4 is the default for operations that are not listed. A listed operation gets a list holding
// `noAuth` alone, which replaces the default instead of extending it. A name listed twice is
// harmless, since the second assignment writes the same value.
DefaultAuthSchemeResolver::DefaultAuthSchemeResolver(
    std::span<const std::string_view> no_auth_operations)
    : service_defaults_{api::auth_scheme_option_builder_build(sigv4::kSchemeId)} {
  for (std::string_view op : no_auth_operations)
    operation_overrides_.insert_or_assign(
        std::string(op),
        std::vector<api::AuthSchemeOption>{api::auth_scheme_option_builder_build(kNoAuth)});
}

// The lookup is by exact name, so an operation missing from the no-auth list, or spelled
// differently there, gets the SigV4 default. The caller receives its own copy of the list.
std::vector<api::AuthSchemeOption> DefaultAuthSchemeResolver::options_for_operation(
    const AuthParams& p) const {
  auto it = operation_overrides_.find(p.operation_name);
  return it != operation_overrides_.end() ? it->second : service_defaults_;
}

void DefaultAuthSchemeResolver::debug(DebugWriter& w) const {
  w.record("DefaultAuthSchemeResolver")
      .field("service_defaults", service_defaults_)
      .field("operation_overrides", operation_overrides_)
      .finish();
}

void AuthDowncastParams::debug(DebugWriter& w) const {
  w.raw("DowncastParams(");
  inner_.debug(w);
  w.raw(")");
}

api::NowOrLater<api::Result<std::vector<api::AuthSchemeOption>>>
AuthDowncastParams::resolve_auth_scheme_options_v2(
    const api::AuthSchemeOptionResolverParams& params, const api::ConfigBag&,
    const api::RuntimeComponents&) const {
  using R = api::NowOrLater<api::Result<std::vector<api::AuthSchemeOption>>>;
  // The parameters arrive type-erased, and only `AuthParams` carries the operation name that the
  // inner resolver needs. Any other type yields an error instead of falling back to the default
  // options. Both outcomes are ready at once, with nothing deferred.
  const AuthParams* p = params.get<AuthParams>();
  if (!p)
    return R::ready(std::unexpected(
        ozm_tolvek_types::BoxError::text("params of expected type was not present")));
  return R::ready(inner_.options_for_operation(*p));
}

// --- plugins ---------------------------------------------------------------

api::HookResult RetryModeFeatureTrackerInterceptor::read_before_serialization(
    api::BeforeSerializationRef, const RC&, api::ConfigBag& bag) const {
  // Without a retry configuration in the bag no feature is recorded. Every mode other than
  // Adaptive is recorded as Standard, so a new mode would need its own case here.
  if (const auto* retry = bag.load<ozm_types::RetryConfig>())
    bag.interceptor_state().store_append(retry->mode == ozm_types::RetryMode::Adaptive
                                             ? api::RuntimeFeature::RetryModeAdaptive
                                             : api::RuntimeFeature::RetryModeStandard);
  return {};
}

namespace {

FrozenLayer service_layer(const ClientConstants& constants) {
  Layer layer(std::string(constants.service_layer_name));
  layer.store_put(
      ozm_tolvek_runtime::client::orchestrator::auth::AuthSchemeAndEndpointOrchestrationV2{});
  return ozm_tolvek_types::freeze(std::move(layer));
}

}  // namespace

// Bundles what each client of the service needs regardless of user settings. The constants choose
// the operations without auth and the endpoint resolver, and the rest is the same for every
// service. `endpoint_resolver()` is called once per plugin, and so once per client built by
// `build_client_runtime_plugins`.
ServiceRuntimePlugin::ServiceRuntimePlugin(const ClientConstants& constants)
    : config_(service_layer(constants)), runtime_components_("ServiceRuntimePlugin") {
  namespace rt = ozm_tolvek_runtime::client;
  runtime_components_
      .set_auth_scheme_option_resolver(
          api::SharedAuthSchemeOptionResolver::make<AuthDowncastParams>(
              DefaultAuthSchemeResolver(constants.no_auth_operations)))
      .set_endpoint_resolver(constants.endpoint_resolver())
      .push_interceptor(api::SharedInterceptor(rt::http::ConnectionPoisoningInterceptor()))
      .push_interceptor(api::SharedInterceptor(RetryModeFeatureTrackerInterceptor()))
      .push_interceptor(
          api::SharedInterceptor(ozm_runtime::service_clock_skew::ServiceClockSkewInterceptor()))
      .push_interceptor(api::SharedInterceptor(ozm_runtime::request_info::RequestInfoInterceptor()))
      .push_interceptor(api::SharedInterceptor(ozm_runtime::user_agent::UserAgentInterceptor()))
      .push_interceptor(api::SharedInterceptor(ozm_runtime::invocation_id::InvocationIdInterceptor(
          ozm_runtime::invocation_id::invocation_id_generator_new())))
      .push_interceptor(api::SharedInterceptor(
          ozm_runtime::recursion_detection::RecursionDetectionInterceptor(ozm_types::Env::real())))
      .push_retry_classifier(
          api::SharedRetryClassifier::make<rt::retries::HttpStatusCodeClassifier>())
      .push_auth_scheme(api::SharedAuthScheme::make<sigv4::SigV4AuthScheme>());
}

void ServiceRuntimePlugin::debug(DebugWriter& w) const {
  w.record("ServiceRuntimePlugin")
      .field("config", config_)
      .field("runtime_components", runtime_components_)
      .finish();
}

namespace {

// An override that changes the region must also change the signing region. Otherwise the signing
// region stored by `build` would still name the client's region while the endpoint moved to the
// new one. An override without a region adds no signing region.
FrozenLayer override_layer(CloneableLayer layer, const ClientConstants& constants) {
  if (const auto* r = layer.load<ozm_types::Region>())
    layer.store_put(sigv4::SigningRegion{std::string(r->as_str())});
  return std::move(layer.set_name(std::string(constants.override_layer_name))).freeze();
}

}  // namespace

// The two moves take different members of `override`, so the second does not read anything the
// first has emptied. The client's own config and components are accepted but not used.
ConfigOverrideRuntimePlugin::ConfigOverrideRuntimePlugin(ConfigBuilder override,
                                                         const ClientConstants& constants,
                                                         const FrozenLayer&,
                                                         const api::RuntimeComponentsBuilder&)
    : config_(override_layer(std::move(override.config_), constants)),
      components_(std::move(override.runtime_components_)) {}

void ConfigOverrideRuntimePlugin::debug(DebugWriter& w) const {
  w.record("ConfigOverrideRuntimePlugin")
      .field("config", config_)
      .field("components", components_)
      .finish();
}

// --- the client ------------------------------------------------------------

api::RuntimePlugins build_client_runtime_plugins(Config& conf, const ClientConstants& constants) {
  namespace rt = ozm_tolvek_runtime::client;
  // Takes the user's plugins out of `conf` so that they can be added last, after those of the
  // service. This empties the caller's list, which is why `client_from_config` copies the
  // configuration first.
  std::vector<api::SharedRuntimePlugin> configured = std::exchange(conf.runtime_plugins, {});
  std::string partition = retry_partition_name(conf.config, constants);
  if (!conf.behavior_version)
    ozm_tolvek_types::invariant(
        "Invalid client configuration: A behavior major version must be set when sending a "
        "request or constructing a client. You must set it during client construction or by "
        "enabling the `behavior-version-latest` build option.");
  api::RuntimePlugins plugins;
  // `with_client_plugin` consumes the set and returns the extended one, so the result has to be
  // stored back before the next call. Dropping it would lose the plugins added so far.
  auto add = [&](api::SharedRuntimePlugin p) {
    api::RuntimePlugins next = std::move(plugins).with_client_plugin(std::move(p));
    plugins = std::move(next);
  };
  // The order of these calls is the order of the plugins in the set: defaults, client
  // configuration, service, no-auth, metrics, then the user's own.
  for (auto& p : rt::defaults::default_plugins({partition, conf.behavior_version})) add(p);
  add(api::SharedRuntimePlugin(api::StaticRuntimePlugin{}
                                   .with_config(conf.config)
                                   .with_runtime_components(conf.runtime_components)));
  add(api::SharedRuntimePlugin(ServiceRuntimePlugin(constants)));
  add(api::SharedRuntimePlugin(rt::orchestrator::auth::no_auth_runtime_plugin_new()));
  // A Config made by `build` already has a time source. The default covers one put together in
  // another way.
  auto time_source = conf.runtime_components.time_source()
                         ? conf.runtime_components.time_source()->value
                         : ozm_tolvek_async::default_time_source();
  auto metrics = rt::metrics::MetricsRuntimePluginBuilder{}
                     .with_scope(constants.metrics_scope)
                     .with_time_source(time_source)
                     .build();
  if (!metrics) ozm_tolvek_types::invariant("All required fields have been set");
  add(api::SharedRuntimePlugin(std::move(*metrics)));
  for (auto& p : configured) add(std::move(p));
  return plugins;
}

// Applies the client plugins to a temporary bag and validates the merged components, so that a bad
// configuration shows up when the client is constructed and not at its first request. The bag is
// discarded afterwards.
void validate_client_config(const Handle& handle) {
  api::ConfigBag bag;
  api::RuntimeComponentsBuilder merged = handle.runtime_plugins.apply_client_configuration(bag);
  if (auto r = merged.validate_base_client_config(bag); !r)
    ozm_tolvek_types::invariant("Invalid client configuration: " + r.error().to_string());
}

Client client_from_config(Config conf, const ClientConstants& constants) {
  // Must come before the next call, which empties `conf.runtime_plugins`. The handle therefore
  // keeps the configuration with its full plugin list.
  Config copy = conf;
  api::RuntimePlugins plugins = build_client_runtime_plugins(conf, constants);
  // The handle stores the address of `constants`, not a copy, so the constants must outlive every
  // client that shares this handle.
  auto handle =
      std::make_shared<const Handle>(Handle{std::move(copy), std::move(plugins), &constants});
  validate_client_config(*handle);
  return Client(std::move(handle));
}

Client client_new(const ozm_types::SdkConfig& sdk, const ClientConstants& constants) {
  return client_from_config(ConfigBuilder::from_sdk_config(sdk, constants).build(constants),
                            constants);
}

}  // namespace ozm_sdk_common
