/*
 * Lists the profiles found in the OZM config text, stores a new profile in several places, and
 * builds the login address of a monitor. Creation validates first, then changes the caller's
 * settings in memory, then writes the OZM config, the Morvane config and the settings file in that
 * order. A failed write does not stop the later ones; what differs is whether and when its error
 * reaches the caller.
 */
#include "commands/profiles.h"

#include <fmt/format.h>

#include "config.h"
#include "logging.h"
#include "morvane/config.h"
#include "utils/url_utilities.h"
#include "utils/validation.h"
#include "platform/text.h"

namespace vorn::commands {

nlohmann::ordered_json to_json(const GetOZMProfilesOutput& output) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& p : output.profiles) list.push_back(vorn::to_json(p));
  nlohmann::ordered_json j;
  j["profiles"] = std::move(list);
  return j;
}

std::expected<GetOZMProfilesOutput, std::string> get_ozm_profiles() {
  OzmConfigText file = read_ozm_config_file();
  auto profiles = report_error(parse_ozm_profiles(file.text), "Error parsing OZM Profiles");
  if (!profiles) return std::unexpected(profiles.error());
  return GetOZMProfilesOutput{std::move(*profiles)};
}

std::expected<void, std::string> create_profile(const OZMProfile& profile,
                                                const MonitorConfig& monitor, VORNConfig& settings,
                                                std::optional<bool> auto_login, bool set_as_default,
                                                const std::filesystem::path& settings_path) {
  if (!is_valid_profile_name(profile.name))
    return std::unexpected(fmt::format(
        "Invalid profile name \"{}\": use 1 to 100 letters, digits, '-' or '_'", profile.name));
  // The write below dereferences the region without another check, so this test has to stay ahead
  // of it.
  if (!profile.region)
    return std::unexpected(
        "Region must be specified when creating a Morvane Cloud monitor Profile");

  // A profile already stored under this name is replaced.
  settings.profiles[profile.name] = monitor;
  settings.mostRecentProfile = profile.name;
  // With nullopt the stored auto-login choice stays as it was.
  if (auto_login) settings.autoLoginToRecentProfile = *auto_login;

  // Keeps the OZM config error until the end, so that the Morvane config and the settings file are
  // still written after it.
  std::optional<std::string> ozm_error;
  auto ozm_folder = ozm_config_folder();
  auto written =
      ozm_folder
          ? write_profile_to_ozm_config(*ozm_folder, profile.name, *profile.region, monitor.id,
                                        profile.userId.value_or(""),
                                        profile.identityStoreId.value_or(""))
          : std::expected<void, std::string>(std::unexpected("no home folder could be determined"));
  if (!written) {
    log::error("vorn::commands", "Error writing profile to OZM config: {}", written.error());
    ozm_error = written.error();
  }

  // Failures in this step are reported but dropped from the outcome, so create_profile can succeed
  // without an updated Morvane config. The profile name is passed only when it is to become the
  // default.
  if (auto folder = morvane::morvane_config_folder()) {
    (void)report_error(
        morvane::update_morvane_config(*folder, current_exe_path_string(),
                                       set_as_default ? std::optional(profile.name) : std::nullopt,
                                       set_as_default),
        "Error updating Morvane config");
  } else {
    std::expected<void, std::string> none = std::unexpected("no home folder could be determined");
    (void)report_error(std::move(none), "Error updating Morvane config");
  }

  if (auto r = write_settings_file(settings, settings_path); !r)
    return std::unexpected(
        fmt::format("Could not create profile: {}", platform::io_error_text(r.error())));
  if (ozm_error) return std::unexpected(*ozm_error);
  return {};
}

// Appends the path and query as text and parses the result again, so an error comes either from
// deriving the session URL or from this second parse.
std::expected<Url, std::string> login_info_url(const Url& monitor_url) {
  auto session = monitor_session_url(monitor_url);
  if (!session) return std::unexpected(session.error());
  return Url::parse(session->str() +
                    "/login-info?code_challenge=YVBAppLogin&code_challenge_method=S256");
}

}  // namespace vorn::commands
