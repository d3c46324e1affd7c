// Per-service settings read from the environment and the profile files.
//
//   EnvServiceConfig source(Env::real(), sections);
//   source.load_config({"SSO OIDC", "endpoint_url", "OZM_ENDPOINT_URL"});
//   // OZM_ENDPOINT_URL_SSO_OIDC, then OZM_ENDPOINT_URL, then the profile set
//
// Any environment value wins over any profile value.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ozm_runtime/env_config/section.h"
#include "ozm_types/env.h"
#include "ozm_types/sdk_config.h"
#include "ozm_types/service_config.h"

namespace ozm_config {

using ozm_runtime::env_config::EnvConfigSections;

class EnvServiceConfig final : public ozm_types::ServiceConfigSource {
 public:
  EnvServiceConfig(ozm_types::Env env, std::shared_ptr<const EnvConfigSections> sections)
      : env_(std::move(env)), env_config_sections_(std::move(sections)) {}
  // EnvServiceConfig { env: Env(..), env_config_sections: .. }
  void debug(ozm_tolvek_types::DebugWriter& w) const override;
  std::optional<std::string> load_config(const ozm_types::ServiceConfigKey& key) const override;

 private:
  ozm_types::Env env_;
  std::shared_ptr<const EnvConfigSections> env_config_sections_;
};

// The service-specific variable: the name, "_", and the service id in upper
// case with blanks as "_" (OZM_ENDPOINT_URL_SSO_OIDC).
std::string service_env_var(std::string_view env_var, std::string_view service_id);

// Stores `config` as the builder's service settings; none clears them.
ozm_types::SdkConfigBuilder sdk_config_builder_service_config(
    ozm_types::SdkConfigBuilder builder, std::optional<EnvServiceConfig> config);

}  // namespace ozm_config
