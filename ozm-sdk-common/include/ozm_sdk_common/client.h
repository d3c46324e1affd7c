// What every service client of the SDK is made of: its configuration,
// filled from an `SdkConfig`, and its list of client plugins (the defaults,
// the configuration itself, the service plugin, no-auth and metrics).
//
//   Client client = client_new(sdk_config, kSsoOidcConstants);
//   client.runtime_plugins();   // twelve plugins, the service plugin eighth
//   client.config().config->load<ozm_types::Region>();
//
// One `ClientConstants` per client package holds everything that differs. A
// client never changes after construction and may be used from any thread;
// construction stops the program only on a configuration that cannot work
// (no behaviour version, a plugin set that does not validate).
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ozm_runtime/auth/sigv4.h"
#include "ozm_runtime/user_agent.h"
#include "ozm_tolvek_runtime_api/runtime_plugin.h"
#include "ozm_types/endpoint_config.h"
#include "ozm_types/sdk_config.h"

namespace ozm_sdk_common {

namespace api = ozm_tolvek_runtime_api;
using ozm_tolvek_types::DebugWriter;

// The constants of one client package.
struct ClientConstants {
  std::string_view endpoint_service_id;     // "SSO OIDC": key of the endpoint-URL setting
  std::string_view api_service_id;          // "ssooidc", for the user agent
  std::string_view api_version;             // "1.84.0"
  std::string_view signing_name;            // "sso-oauth"
  std::string_view config_layer_name;       // "ozm_sdk_ssooidc::config::Config"
  std::string_view retry_partition_prefix;  // "ssooidc"
  std::string_view service_layer_name;      // "OZMSSOOIDCService"
  std::string_view metrics_scope;           // "ozm-sdk-ssooidc"
  std::string_view override_layer_name;  // "ozm_sdk_ssooidc::config::ConfigOverrideRuntimePlugin"
  // Operations that go out unsigned; every other one is signed ("sigv4").
  std::span<const std::string_view> no_auth_operations;
  // The client's resolver over its own copy of the package's partitions.
  api::SharedEndpointResolver (*endpoint_resolver)();
};

// A built configuration: immutable, shared by the client and its plugins.
struct Config {
  ozm_tolvek_types::FrozenLayer config;
  ozm_tolvek_types::CloneableLayer cloneable;
  api::RuntimeComponentsBuilder runtime_components;
  std::vector<api::SharedRuntimePlugin> runtime_plugins;
  std::optional<ozm_types::BehaviorVersion> behavior_version;
};

class ConfigBuilder {
 public:
  ConfigBuilder();

  // Every setting the client reads, an unset marker where the SDK
  // configuration has none; the endpoint URL by its origin and the
  // configuration's service settings.
  static ConfigBuilder from_sdk_config(const ozm_types::SdkConfig& sdk,
                                       const ClientConstants& constants);

  // Unset timeouts of `t` take the stored configuration's; nothing given,
  // nothing changes.
  ConfigBuilder& merge_timeout_config(std::optional<ozm_tolvek_types::TimeoutConfig> t);

  // For per-call overrides and tests.
  ozm_tolvek_types::CloneableLayer& layer() { return config_; }
  api::RuntimeComponentsBuilder& runtime_components() { return runtime_components_; }
  std::vector<api::SharedRuntimePlugin>& runtime_plugins() { return runtime_plugins_; }
  ConfigBuilder& behavior_version(std::optional<ozm_types::BehaviorVersion> v) {
    behavior_version_ = v;
    return *this;
  }

  Config build(const ClientConstants& constants) &&;

 private:
  friend class ConfigOverrideRuntimePlugin;
  ozm_tolvek_types::CloneableLayer config_;
  api::RuntimeComponentsBuilder runtime_components_;
  std::vector<api::SharedRuntimePlugin> runtime_plugins_;
  std::optional<ozm_types::BehaviorVersion> behavior_version_;
};

// The prefix, or the prefix, "-" and the region when one is set.
std::string retry_partition_name(const ozm_tolvek_types::FrozenLayer& config,
                                 const ClientConstants& constants);

// --- auth options ----------------------------------------------------------

// The auth parameters of one call.
struct AuthParams {
  std::string operation_name;
  void debug(DebugWriter& w) const {
    w.record("Params").field("operation_name", operation_name).finish();
  }
};

class DefaultAuthSchemeResolver {
 public:
  // ["sigv4"] for the service, ["noAuth"] for each listed operation.
  explicit DefaultAuthSchemeResolver(std::span<const std::string_view> no_auth_operations);
  // A fresh list: the operation's own entry (exact, case-sensitive), else the defaults.
  std::vector<api::AuthSchemeOption> options_for_operation(const AuthParams& p) const;
  void debug(DebugWriter& w) const;

 private:
  std::vector<api::AuthSchemeOption> service_defaults_;
  std::unordered_map<std::string, std::vector<api::AuthSchemeOption>> operation_overrides_;
};

// The resolver the client registers; parameters of another type are refused.
class AuthDowncastParams final : public api::AuthSchemeOptionResolver {
 public:
  explicit AuthDowncastParams(DefaultAuthSchemeResolver inner) : inner_(std::move(inner)) {}
  void debug(DebugWriter& w) const override;  // DowncastParams(DefaultAuthSchemeResolver { .. })
  api::NowOrLater<api::Result<std::vector<api::AuthSchemeOption>>> resolve_auth_scheme_options_v2(
      const api::AuthSchemeOptionResolverParams& params, const api::ConfigBag& bag,
      const api::RuntimeComponents& components) const override;

 private:
  DefaultAuthSchemeResolver inner_;
};

// --- plugins ---------------------------------------------------------------

// Records the configured retry mode as an SDK feature for the user agent.
class RetryModeFeatureTrackerInterceptor final : public api::Interceptor {
 public:
  void debug(DebugWriter& w) const override { w.raw("RetryModeFeatureTrackerInterceptor"); }
  std::string_view name() const override { return "RetryModeFeatureTrackerInterceptor"; }
  api::HookResult read_before_serialization(api::BeforeSerializationRef, const RC&,
                                            api::ConfigBag& bag) const override;
};

// The client's fixed components: resolvers, seven interceptors, the status
// classifier and the signing scheme.
class ServiceRuntimePlugin final : public api::RuntimePlugin {
 public:
  explicit ServiceRuntimePlugin(const ClientConstants& constants);
  void debug(DebugWriter& w) const override;
  api::Order order() const override { return api::Order::Defaults; }
  std::optional<ozm_tolvek_types::FrozenLayer> config() const override { return config_; }
  api::ComponentsRef runtime_components(const api::RuntimeComponentsBuilder&) const override {
    return runtime_components_;
  }

 private:
  ozm_tolvek_types::FrozenLayer config_;
  api::RuntimeComponentsBuilder runtime_components_;
};

// One call's overrides of the client configuration.
class ConfigOverrideRuntimePlugin final : public api::RuntimePlugin {
 public:
  // The override's region also becomes its signing region; nothing is
  // taken from the client's layer or components.
  ConfigOverrideRuntimePlugin(ConfigBuilder override, const ClientConstants& constants,
                              const ozm_tolvek_types::FrozenLayer& client_layer,
                              const api::RuntimeComponentsBuilder& client_components);
  void debug(DebugWriter& w) const override;
  api::Order order() const override { return api::Order::Overrides; }
  std::optional<ozm_tolvek_types::FrozenLayer> config() const override { return config_; }
  api::ComponentsRef runtime_components(const api::RuntimeComponentsBuilder&) const override {
    return components_;
  }

 private:
  ozm_tolvek_types::FrozenLayer config_;
  api::RuntimeComponentsBuilder components_;
};

// --- the client ------------------------------------------------------------

struct Handle {
  Config conf;
  api::RuntimePlugins runtime_plugins;
  const ClientConstants* constants;
};

class Client {
 public:
  explicit Client(std::shared_ptr<const Handle> h) : handle_(std::move(h)) {}
  const Config& config() const { return handle_->conf; }
  const api::RuntimePlugins& runtime_plugins() const { return handle_->runtime_plugins; }
  const ClientConstants& constants() const { return *handle_->constants; }

 private:
  std::shared_ptr<const Handle> handle_;
};

// Takes the configured plugins out of `conf`; stops without a behaviour version.
api::RuntimePlugins build_client_runtime_plugins(Config& conf, const ClientConstants& constants);
// Stops with "Invalid client configuration: " and the reason.
void validate_client_config(const Handle& handle);
Client client_from_config(Config conf, const ClientConstants& constants);
Client client_new(const ozm_types::SdkConfig& sdk, const ClientConstants& constants);

}  // namespace ozm_sdk_common
