// The settings and profile commands the local interface calls; each runs on
// the calling thread and holds the configuration lock from start to end.
//
//   if (auto r = vorn::commands::set_autologin(*config, true); !r) return r.error();
//   auto copy = vorn::commands::get_qvlt_config(*config, {});
//
// Error answers are the failures' own texts; the contexts go to the log and
// the telemetry error event. A failed settings write keeps the change in
// memory, and the next successful write persists it.
#pragma once

#include <expected>
#include <string>

#include "commands/host.h"
#include "commands/records.h"
#include "config.h"
#include "managed_state.h"

namespace vorn::commands {

inline constexpr const char* kLocaleChangedEvent = "locale-changed";

std::expected<void, std::string> set_autologin(ConfigState& config, bool auto_login);
AggregateConfig get_qvlt_config(ConfigState& config, const GetQVLTConfig& input);
std::expected<void, std::string> set_start_animation(ConfigState& config,
                                                     const StartAnimation& input);
std::expected<void, std::string> update_qvlt_profile_settings(const ProfileSettings& input,
                                                              ConfigState& config);
std::expected<void, std::string> update_qvlt_application_settings(CommandHost& host,
                                                                  const ApplicationSettings& input,
                                                                  ConfigState& config);
// The profile's section leaves ~/.ozm/config only when that file was read
// and parsed; its credentials file and the job service's default stay.
std::expected<void, std::string> delete_qvlt_profile(const std::string& profile_name,
                                                     ConfigState& config);
// Removes settings.json, the profiles' credentials files and their sections
// of ~/.ozm/config (failures ignored), then ends the program.
void clear_data_and_exit(CommandHost& host, const LogoutAndClearDataInput& input,
                         ConfigState& config);
void open_download_folder();

}  // namespace vorn::commands
