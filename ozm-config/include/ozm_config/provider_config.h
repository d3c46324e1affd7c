// The settings every credentials and region provider is built with: where
// to read the environment and the files from, the clock, the optional HTTP
// client, retry settings and sleep for service calls, the region, and the
// profile files with the profile set loaded from them.
//
//   ProviderConfig config = new_default_provider_config();
//   config = provider_config_with_region(std::move(config), Region("eu-west-1"));
//   auto sections = co_await provider_config_profile(config);  // loaded once
//   SdkConfig client = sdk_config_from_provider_config(config);
//
// A configuration is a value. Its copies share one profile cell, so the
// files are read at most once for them all; the first load's result, a
// failure too, stays for good. `provider_config_with_profile_config`
// starts a new cell.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "ozm_runtime/env_config/section.h"
#include "ozm_runtime/env_config/source.h"
#include "ozm_tolvek_async/sync.h"
#include "ozm_tolvek_async/time.h"
#include "ozm_tolvek_runtime_api/runtime_components.h"
#include "ozm_tolvek_types/type_erased.h"
#include "ozm_types/env.h"
#include "ozm_types/fs.h"
#include "ozm_types/sdk_config.h"
#include "ozm_types/values.h"

namespace ozm_config {

inline constexpr std::string_view kProviderConfigTarget = "ozm_config::provider_config";

using SharedSections = std::shared_ptr<const ozm_runtime::env_config::EnvConfigSections>;
using ProfileLoad = std::expected<SharedSections, ozm_runtime::env_config::ConfigFileLoadError>;

struct ProviderConfig {
  ozm_types::Env env = ozm_types::Env::real();
  ozm_types::Fs fs = ozm_types::Fs::real();
  ozm_tolvek_async::SharedTimeSource time_source = ozm_tolvek_async::default_time_source();
  std::optional<ozm_tolvek_runtime_api::SharedHttpClient> http_client;
  std::optional<ozm_types::RetryConfig> retry_config;
  std::optional<ozm_tolvek_async::SharedAsyncSleep> sleep_impl;
  std::optional<ozm_types::Region> region;
  std::optional<bool> use_fips;
  std::optional<bool> use_dual_stack;
  std::optional<std::string> profile_name_override;

  using Cell = ozm_tolvek_async::AsyncOnceCell<ProfileLoad>;
  // Default-initialised: make_shared would clear the cell's bytes first.
  static std::shared_ptr<Cell> new_cell() { return std::make_shared_for_overwrite<Cell>(); }
  std::shared_ptr<Cell> parsed_profile = new_cell();
  // Shared, never changed in place: copies of a configuration copy no files.
  ozm_runtime::env_config::SharedConfigFileSources profile_files =
      ozm_runtime::env_config::shared_default_env_config_sources();

  // ProviderConfig { env: .., fs: .., time_source: .., http_client: .., retry_config: ..,
  //   sleep_impl: .., region: .., use_fips: .., use_dual_stack: .., profile_name_override: .. }
  void debug(ozm_tolvek_types::DebugWriter& w) const;
};

// System clock, the runtime's timer sleep, the default files; nothing else set.
ProviderConfig new_default_provider_config();

// Replaces the region only.
ProviderConfig provider_config_with_region(ProviderConfig config,
                                           std::optional<ozm_types::Region> region);

// With neither argument the configuration itself, cell included; otherwise
// a copy with what was given replaced and a new, empty cell.
ProviderConfig provider_config_with_profile_config(
    ProviderConfig config, std::optional<ozm_runtime::env_config::ConfigFileSources> files,
    std::optional<std::string> profile_name);
// The same change made in place.
void provider_config_select_profile(ProviderConfig& config,
                                    std::optional<ozm_runtime::env_config::ConfigFileSources> files,
                                    std::optional<std::string> profile_name);

// The cell's result, loaded here first when the cell is empty, no load
// runs elsewhere and the file system reads on the calling thread
// (Fs::reads_now); otherwise nullptr, and provider_config_try_profile waits.
const ProfileLoad* provider_config_profile_now(const ProviderConfig& config);
// The profile set or the error of the one load of this cell.
ozm_tolvek_async::Future<ProfileLoad> provider_config_try_profile(const ProviderConfig& config);
// The same with a failure as none.
ozm_tolvek_async::Future<SharedSections> provider_config_profile(const ProviderConfig& config);

// The client configuration for providers that call a service. Reads the
// cell but never loads: before a load (or after a failed one) it carries an
// empty profile set.
ozm_types::SdkConfig sdk_config_from_provider_config(const ProviderConfig& config);

void debug_provider_config(const ProviderConfig& config, ozm_tolvek_types::DebugWriter& w);

}  // namespace ozm_config
