/*
 * Builds the list of plugins that give a client its default components and settings.
 * default_plugins fills one components builder per concern, adds a config layer where there is a
 * setting to store, and passes both to a helper that freezes the layer and marks the plugin as a
 * default. The validators are registered inside these plugins rather than called here; each loads
 * one setting from the bag and checks that the components it depends on are present. The behavior
 * version decides whether an HTTP client is included and whether uploads are protected against
 * stalls.
 */
#include "ozm_tolvek_runtime/client/defaults.h"

#include "ozm_tolvek_runtime/client/http.h"
#include "ozm_tolvek_runtime/client/http/body/content_length_enforcement.h"
#include "ozm_tolvek_runtime/client/identity/cache/lazy.h"
#include "ozm_tolvek_runtime/client/retries/strategy/standard.h"
#include "ozm_tolvek_runtime/client/retries/token_bucket.h"
#include "ozm_tolvek_types/invariant.h"

namespace ozm_tolvek_runtime::client::defaults {

namespace api = ozm_tolvek_runtime_api;
using ozm_tolvek_types::BoxError;
using ozm_tolvek_types::ConfigBag;
using V = ozm_types::BehaviorVersion::Version;

namespace {

// Without a layer the plugin contributes components only. The with_ calls consume the plugin and
// return it, which is why the result is assigned back to p before the chain goes on.
api::SharedRuntimePlugin plugin(std::optional<ozm_tolvek_types::Layer> layer,
                                api::RuntimeComponentsBuilder b) {
  api::StaticRuntimePlugin p;
  if (layer) p = std::move(p).with_config(ozm_tolvek_types::freeze(std::move(*layer)));
  return api::SharedRuntimePlugin(
      std::move(p).with_runtime_components(std::move(b)).with_order(api::Order::Defaults));
}

}  // namespace

api::VoidResult retry_config_validator(const api::RuntimeComponentsBuilder& b,
                                       const ConfigBag& bag) {
  const auto* c = bag.load<ozm_types::RetryConfig>();
  if (!c)
    return std::unexpected(BoxError::text(
        "The default retry config was removed, and no other config was put in its place."));
  // Only a wait between attempts needs the sleep: max_attempts of 1 passes without one, 2 does
  // not.
  if (c->max_attempts > 1 && !b.sleep_impl())
    return std::unexpected(BoxError::text(
        "An async sleep implementation is required for retries to work. Please provide a "
        "`sleep_impl` on the config, or disable retries."));
  return {};
}

api::VoidResult timeout_config_validator(const api::RuntimeComponentsBuilder& b,
                                         const ConfigBag& bag) {
  const auto* c = bag.load<ozm_tolvek_types::TimeoutConfig>();
  if (!c)
    return std::unexpected(BoxError::text(
        "The default timeout config was removed, and no other config was put in its place."));
  // A single configured timeout is enough to require the sleep; with none set, a client without a
  // sleep stays valid.
  if (c->has_any_set() && !b.sleep_impl())
    return std::unexpected(BoxError::text(
        "An async sleep implementation is required for timeouts to work. Please provide a "
        "`sleep_impl` on the config, or disable timeouts."));
  return {};
}

api::VoidResult stalled_stream_config_validator(const api::RuntimeComponentsBuilder& b,
                                                const ConfigBag& bag) {
  const auto* c = bag.load<ozm_types::StalledStreamProtectionConfig>();
  if (!c)
    return std::unexpected(
        BoxError::text("The default stalled stream protection config was removed, and no other "
                       "config was put in its place."));
  // With both directions off, neither component is needed, so this return must precede the checks
  // below. One enabled direction requires both components, and when both are missing the error
  // names the sleep.
  if (!c->upload_enabled && !c->download_enabled) return {};
  if (!b.sleep_impl())
    return std::unexpected(BoxError::text(
        "An async sleep implementation is required for stalled stream protection to work. "
        "Please provide a `sleep_impl` on the config, or disable stalled stream protection."));
  if (!b.time_source())
    return std::unexpected(BoxError::text(
        "A time source is required for stalled stream protection to work. Please provide a "
        "`time_source` on the config, or disable stalled stream protection."));
  return {};
}

std::vector<api::SharedRuntimePlugin> default_plugins(const DefaultPluginOptions& options) {
  // The condition given is the failing one. It is tested first because the name is dereferenced
  // further down without another check.
  ozm_tolvek_types::invariant_if(!options.retry_partition_name, "retry_partition_name is required");
  // Callers that state no version get the newest defaults, so their behavior can change when
  // latest() moves.
  const auto version = options.behavior_version.value_or(ozm_types::BehaviorVersion::latest());
  std::vector<api::SharedRuntimePlugin> out;

  // Older versions get no HTTP client from this list; one has to come from elsewhere.
  if (version.is_at_least(V::V2025_01_17)) {
    api::RuntimeComponentsBuilder b("default_http_client_plugin");
    b.set_http_client(http::default_http_client(version));
    out.push_back(plugin(std::nullopt, std::move(b)));
  }
  {
    api::RuntimeComponentsBuilder b("default_identity_cache_plugin");
    auto cache = identity::cache::lazy_cache_build({});
    ozm_tolvek_types::invariant_if(!cache, "the default identity cache builds");
    b.set_identity_cache(std::move(*cache));
    out.push_back(plugin(std::nullopt, std::move(b)));
  }
  {
    // The same partition goes to the interceptor and into the config layer. Partitions compare by
    // kind and name, so the one stored in the bag equals the provider's own default unless another
    // is put in its place.
    const auto partition = retries::RetryPartition::named(*options.retry_partition_name);
    api::RuntimeComponentsBuilder b("default_retry_config_plugin");
    b.set_retry_strategy(api::SharedRetryStrategy::make<retries::strategy::StandardRetryStrategy>())
        .push_config_validator(
            api::SharedConfigValidator::base_client_config_fn(&retry_config_validator))
        .push_interceptor(api::SharedInterceptor(retries::TokenBucketProvider(partition)));
    ozm_tolvek_types::Layer layer("default_retry_config");
    // The strategy is installed but retries start disabled; turning them on takes only another
    // RetryConfig, not another component.
    layer.store_put(ozm_types::RetryConfig::disabled());
    layer.store_put(partition);
    out.push_back(plugin(std::move(layer), std::move(b)));
  }
  {
    // All three validators look for the sleep supplied here; the time source from the next plugin
    // is checked only for stalled streams.
    api::RuntimeComponentsBuilder b("default_sleep_impl_plugin");
    b.set_sleep_impl(ozm_tolvek_async::default_async_sleep());
    out.push_back(plugin(std::nullopt, std::move(b)));
  }
  {
    api::RuntimeComponentsBuilder b("default_time_source_plugin");
    b.set_time_source(ozm_tolvek_async::default_time_source());
    out.push_back(plugin(std::nullopt, std::move(b)));
  }
  {
    api::RuntimeComponentsBuilder b("default_timeout_config_plugin");
    b.push_config_validator(
        api::SharedConfigValidator::base_client_config_fn(&timeout_config_validator));
    ozm_tolvek_types::Layer layer("default_timeout_config");
    // Stored although nothing is enabled, because the validator treats an absent TimeoutConfig as
    // an error.
    layer.store_put(ozm_tolvek_types::TimeoutConfig::all_disabled());
    out.push_back(plugin(std::move(layer), std::move(b)));
  }
  // Made from its own type instead of through plugin(), so Order::Defaults is not set on it here.
  out.push_back(api::SharedRuntimePlugin::make<http::body::EnforceContentLengthRuntimePlugin>());
  {
    api::RuntimeComponentsBuilder b("default_stalled_stream_protection_config_plugin");
    b.push_config_validator(
        api::SharedConfigValidator::base_client_config_fn(&stalled_stream_config_validator));
    ozm_types::StalledStreamProtectionConfig c;
    // Versions before V2024_03_28 protect downloads only, which still makes the validator demand a
    // sleep and a time source.
    c.upload_enabled = version.is_at_least(V::V2024_03_28);
    c.download_enabled = true;
    // Counts on top of the throughput window: an upload whose connection takes longer than about
    // 0.9 s + 5 s = 5.9 s to set up fails.
    c.grace_period = std::chrono::seconds(5);
    ozm_tolvek_types::Layer layer("default_stalled_stream_protection_config");
    layer.store_put(c);
    out.push_back(plugin(std::move(layer), std::move(b)));
  }
  return out;
}

}  // namespace ozm_tolvek_runtime::client::defaults
