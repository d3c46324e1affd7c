// One setting that the environment or the selected profile may give, for
// every service or for one, with where it was found.
//
//   auto found = load_standard_property(
//       ConfigValueQuery{}.env_key("OZM_ENDPOINT_URL").profile_key("endpoint_url")
//           .service_id("SSO OIDC"), env, sections.get());
//   // OZM_ENDPOINT_URL_SSO_OIDC, OZM_ENDPOINT_URL, the profile's services
//   // section (sso-oidc), then the profile's own endpoint_url
//
// The environment wins over the profile; inside each, the service form wins.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ozm_runtime/env_config/section.h"
#include "ozm_types/env.h"

namespace ozm_runtime::env_config {

inline constexpr std::string_view kValueTarget = "ozm_runtime::env_config";

class ConfigValueQuery {
 public:
  ConfigValueQuery& env_key(std::string v) {
    env_key_ = std::move(v);
    return *this;
  }
  ConfigValueQuery& profile_key(std::string v) {
    profile_key_ = std::move(v);
    return *this;
  }
  ConfigValueQuery& service_id(std::string v) {
    service_id_ = std::move(v);
    return *this;
  }
  const std::optional<std::string>& env_key() const { return env_key_; }
  const std::optional<std::string>& profile_key() const { return profile_key_; }
  const std::optional<std::string>& service_id() const { return service_id_; }

 private:
  std::optional<std::string> env_key_, profile_key_, service_id_;
};

inline ConfigValueQuery& standard_property_env_key(ConfigValueQuery& q, std::string v) {
  return q.env_key(std::move(v));
}
inline ConfigValueQuery& standard_property_profile_key(ConfigValueQuery& q, std::string v) {
  return q.profile_key(std::move(v));
}
inline ConfigValueQuery& standard_property_service_id(ConfigValueQuery& q, std::string v) {
  return q.service_id(std::move(v));
}

struct ValueOrigin {
  std::optional<std::string> profile;  // none: the environment
  friend bool operator==(const ValueOrigin&, const ValueOrigin&) = default;
  // Environment / Profile { name: ".." }
  void debug(ozm_tolvek_types::DebugWriter& w) const;
};

struct ValueScope {
  std::optional<std::string> service_id;  // none: every service
  friend bool operator==(const ValueScope&, const ValueScope&) = default;
  // Global / Service { service_id: ".." }
  void debug(ozm_tolvek_types::DebugWriter& w) const;
};

struct EnvConfigSource {
  std::string key;
  ValueOrigin location;
  ValueScope scope;
  friend bool operator==(const EnvConfigSource&, const EnvConfigSource&) = default;
  void debug(ozm_tolvek_types::DebugWriter& w) const;
};

using FoundValue = std::pair<std::string, EnvConfigSource>;

// Never fails: nothing set anywhere is nothing.
std::optional<FoundValue> load_standard_property(const ConfigValueQuery& query,
                                                 const ozm_types::Env& env,
                                                 const EnvConfigSections* sections);

// "SSO OIDC" as SSO_OIDC and as sso-oidc.
std::string service_env_form(std::string_view service_id);
std::string service_profile_form(std::string_view service_id);

}  // namespace ozm_runtime::env_config
