#include "ozm_config/service_config.h"

namespace ozm_config {

void EnvServiceConfig::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.record("EnvServiceConfig")
      .field("env", env_)
      .field_raw("env_config_sections", env_config_sections_ ? "Some(EnvConfigSections)" : "None")
      .finish();
}

std::string service_env_var(std::string_view env_var, std::string_view service_id) {
  std::string out(env_var);
  out += '_';
  for (char c : service_id) {
    if (c == ' ')
      out += '_';
    else if (c >= 'a' && c <= 'z')
      out += static_cast<char>(c - 'a' + 'A');
    else
      out += c;
  }
  return out;
}

std::optional<std::string> EnvServiceConfig::load_config(
    const ozm_types::ServiceConfigKey& key) const {
  for (const auto& name :
       {service_env_var(key.env_var, key.service_id), std::string(key.env_var)}) {
    auto v = env_.get(name);
    if (auto* s = std::get_if<std::string>(&v)) return std::move(*s);
  }
  // The profile set's two sources come with the profile-file code.
  return std::nullopt;
}

ozm_types::SdkConfigBuilder sdk_config_builder_service_config(
    ozm_types::SdkConfigBuilder builder, std::optional<EnvServiceConfig> config) {
  if (config)
    builder.service_config(std::make_shared<const EnvServiceConfig>(std::move(*config)));
  else
    builder.service_config(nullptr);
  return builder;
}

}  // namespace ozm_config
