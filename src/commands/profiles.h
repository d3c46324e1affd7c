// The profiles the user can pick (the profile sections of ~/.ozm/config),
// and making a new one: settings.json, the cloud's shared config and the job
// service's file.
//
//   auto out = vorn::commands::get_ozm_profiles();         // or the parse error's text
//   auto r = vorn::commands::create_profile(desc, monitor, cfg.disk, std::nullopt, false,
//                                           cfg.runtime.configFilePath);
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config.h"
#include "ozm_config.h"
#include "utils/url.h"

namespace vorn::commands {

struct GetOZMProfilesOutput {
  std::vector<OZMProfile> profiles;
};
nlohmann::ordered_json to_json(const GetOZMProfilesOutput& output);

std::expected<GetOZMProfilesOutput, std::string> get_ozm_profiles();

// Changes `settings` in memory first (kept on failure), then writes the
// profile section, the job service's file and settings.json. The outcome:
// a settings.json failure ("Could not create profile: ..."), else the shared
// config's failure, else success. A name that fails the profile-name rule or
// a missing region changes nothing.
std::expected<void, std::string> create_profile(const OZMProfile& profile,
                                                const MonitorConfig& monitor, VORNConfig& settings,
                                                std::optional<bool> auto_login, bool set_as_default,
                                                const std::filesystem::path& settings_path);

// The monitor's session URL + "/login-info?code_challenge=YVBAppLogin&code_challenge_method=S256".
std::expected<Url, std::string> login_info_url(const Url& monitor_url);

}  // namespace vorn::commands
