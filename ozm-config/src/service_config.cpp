/*
 * Looks up one service setting through the standard property search, over the environment and the
 * optional config sections, and attaches that lookup to an SDK config builder.
 */
#include "ozm_config/service_config.h"

#include "ozm_runtime/env_config/value.h"

namespace ozm_config {

void EnvServiceConfig::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.record("EnvServiceConfig")
      .field("env", env_)
      .field_raw("env_config_sections", env_config_sections_ ? "Some(EnvConfigSections)" : "None")
      .finish();
}

std::string service_env_var(std::string_view env_var, std::string_view service_id) {
  return std::string(env_var) + "_" + ozm_runtime::env_config::service_env_form(service_id);
}

// Returns only the first half of the pair found; nullopt means that no source had the setting. The
// sections pointer may be null.
std::optional<std::string> EnvServiceConfig::load_config(
    const ozm_types::ServiceConfigKey& key) const {
  ozm_runtime::env_config::ConfigValueQuery q;
  q.env_key(std::string(key.env_var))
      .profile_key(std::string(key.profile_key))
      .service_id(std::string(key.service_id));
  auto found = ozm_runtime::env_config::load_standard_property(q, env_, env_config_sections_.get());
  if (!found) return std::nullopt;
  return std::move(found->first);
}

ozm_types::SdkConfigBuilder sdk_config_builder_service_config(
    ozm_types::SdkConfigBuilder builder, std::optional<EnvServiceConfig> config) {
  // Without a config the builder is still given an explicit null instead of being left as it came.
  if (config)
    builder.service_config(std::make_shared<const EnvServiceConfig>(std::move(*config)));
  else
    builder.service_config(nullptr);
  return builder;
}

}  // namespace ozm_config
