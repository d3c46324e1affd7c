// The default runtime plugins every SDK client starts its plugin list with:
// HTTP client (from V2025_01_17 on), identity cache, retry strategy with its
// token bucket, sleep, time source, timeouts, content-length enforcement,
// stalled-stream protection, each with order `Defaults`.
//
//   auto plugins = default_plugins({.retry_partition_name = "sso-eu-west-1",
//                                   .behavior_version = std::nullopt});   // the latest
//   api::RuntimePlugins all;
//   for (auto& p : plugins) { auto next = std::move(all).with_client_plugin(p); all = std::move(next); }
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ozm_tolvek_runtime_api/runtime_plugin.h"
#include "ozm_types/values.h"

namespace ozm_tolvek_runtime::client::defaults {

struct DefaultPluginOptions {
  std::optional<std::string> retry_partition_name;  // required
  std::optional<ozm_types::BehaviorVersion> behavior_version;
};

std::vector<ozm_tolvek_runtime_api::SharedRuntimePlugin> default_plugins(
    const DefaultPluginOptions& options);

// The three validators, apart for tests.
ozm_tolvek_runtime_api::VoidResult retry_config_validator(
    const ozm_tolvek_runtime_api::RuntimeComponentsBuilder& b,
    const ozm_tolvek_types::ConfigBag& bag);
ozm_tolvek_runtime_api::VoidResult timeout_config_validator(
    const ozm_tolvek_runtime_api::RuntimeComponentsBuilder& b,
    const ozm_tolvek_types::ConfigBag& bag);
ozm_tolvek_runtime_api::VoidResult stalled_stream_config_validator(
    const ozm_tolvek_runtime_api::RuntimeComponentsBuilder& b,
    const ozm_tolvek_types::ConfigBag& bag);

}  // namespace ozm_tolvek_runtime::client::defaults
