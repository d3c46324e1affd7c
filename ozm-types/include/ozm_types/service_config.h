// Per-service settings, read by key: a service's own value wins over the
// shared one, as the loader behind the source decides.
//
//   ServiceConfigKey key{"SSO OIDC", "endpoint_url", "OZM_ENDPOINT_URL"};
//   std::optional<std::string> url = config.service_config()->load_config(key);
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ozm_tolvek_types/debug.h"

namespace ozm_types {

// Borrowed texts of the caller.
struct ServiceConfigKey {
  std::string_view service_id;
  std::string_view profile_key;
  std::string_view env_var;
};

class ServiceConfigSource {
 public:
  virtual ~ServiceConfigSource() = default;
  virtual void debug(ozm_tolvek_types::DebugWriter& w) const = 0;
  virtual std::optional<std::string> load_config(const ServiceConfigKey& key) const = 0;
};

}  // namespace ozm_types
