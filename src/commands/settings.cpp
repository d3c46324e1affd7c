/*
 * Applies changes of settings and profiles to the shared ConfigState and then stores them. Under
 * the exclusive lock a command edits `disk`, the part settings.json holds, and where needed
 * `runtime`, which that file leaves out; write_settings then saves `disk`. Commands that take a
 * profile name check it before they lock. Updating or deleting a profile also touches a
 * configuration file shared with other tools, so the order of the steps decides what remains after
 * a failure.
 */
#include "commands/settings.h"

#include <filesystem>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <vector>

#include "commands/open_folder.h"
#include "commands/log_target.h"
#include "credentials.h"
#include "localization.h"
#include "logging.h"
#include "morvane/config.h"
#include "ozm_config.h"
#include "platform/known_folders.h"
#include "telemetry.h"
#include "utils/validation.h"
#include "platform/text.h"

namespace vorn::commands {
namespace {

// Saves `disk` and turns a system error into text for the caller. write_settings_file takes `disk`
// by reference and, on success, replaces it with the merged result, so the caller must hold the
// exclusive lock and may find values another process wrote.
std::expected<void, std::string> write_settings(AggregateConfig& cfg, std::string_view context) {
  std::expected<void, std::string> r;
  if (auto w = write_settings_file(cfg.disk, cfg.runtime.configFilePath); !w)
    r = std::unexpected(platform::io_error_text(w.error()));
  return report_error(std::move(r), context);
}

// Runs before anything changes: a refused name must leave no trace in
// memory, where the next settings write would store it.
std::expected<void, std::string> check_name(std::string_view name) {
  if (is_valid_profile_name(name)) return {};
  // The message leaves the refused name out, so text that broke the rule does not reach the log.
  log::warn(kLogTarget,
            "Refused a profile command: the profile name does not pass the profile-name rule");
  return std::unexpected(std::string(kInvalidProfileNameText));
}

std::vector<std::string> profile_names(const VORNConfig& disk) {
  std::vector<std::string> names;
  for (const auto& [name, monitor] : disk.profiles) names.push_back(name);
  return names;
}

}  // namespace

std::expected<void, std::string> set_autologin(ConfigState& config, bool auto_login) {
  std::unique_lock lock(config.lock);
  AggregateConfig& cfg = config.value;
  // A value equal to the one in memory succeeds at once, without a file write.
  if (cfg.disk.autoLoginToRecentProfile == auto_login) return {};
  cfg.disk.autoLoginToRecentProfile = auto_login;
  return write_settings(cfg, "Error while writing config during setting autoLogin configuration");
}

// A shared lock is enough for reading. The returned copy is made before the lock is released, so
// the caller can use it without locking.
AggregateConfig get_qvlt_config(ConfigState& config, const GetQVLTConfig&) {
  std::shared_lock lock(config.lock);
  return config.value;
}

std::expected<void, std::string> set_start_animation(ConfigState& config,
                                                     const StartAnimation& input) {
  std::unique_lock lock(config.lock);
  AggregateConfig& cfg = config.value;
  cfg.runtime.playStartAnimation = input.playStartAnimation;
  // The disk flag only ever goes from true to false here. The first call clears and saves it;
  // later calls find it false and change nothing but the runtime flag above.
  if (!cfg.disk.playFirstStartAnimation) return {};
  cfg.disk.playFirstStartAnimation = false;
  return write_settings(cfg, "Error while writing config during set start animation configuration");
}

std::expected<void, std::string> update_qvlt_profile_settings(const ProfileSettings& input,
                                                              ConfigState& config) {
  if (auto ok = check_name(input.profileName); !ok) return ok;
  std::unique_lock lock(config.lock);
  AggregateConfig& cfg = config.value;
  const std::string& name = input.profileName;
  // Three fields move together: the switch, the recent profile and the runtime's auto-login name.
  // Turning the option off acts only when this profile holds it: with "a" as the auto-login
  // profile, saving "b" with isAutoLogin false leaves "a" in place.
  if (input.isAutoLogin) {
    cfg.disk.autoLoginToRecentProfile = true;
    cfg.disk.mostRecentProfile = name;
    cfg.runtime.autologinProfileName = name;
  } else if (cfg.runtime.autologinProfileName == name) {
    cfg.runtime.autologinProfileName.reset();
    cfg.disk.autoLoginToRecentProfile = false;
  }

  // Both ways to fail, no configuration folder and a failed update, end in one result, so a single
  // report_error call covers them. The update also runs when isDefaultMorvaneProfile is false,
  // because the shared file must learn that too.
  std::expected<void, std::string> updated;
  if (auto folder = morvane::morvane_config_folder()) {
    if (auto r = morvane::update_morvane_config(*folder, current_exe_path_string(), name,
                                                input.isDefaultMorvaneProfile);
        !r)
      updated = std::unexpected(r.error().message());
  } else {
    updated = std::unexpected("no home folder could be determined");
  }
  if (auto r = report_error(std::move(updated), "Error updating Morvane Cloud config"); !r)
    return r;

  // Reached only after the shared file was updated, so memory does not name a default that the
  // file never received. As with auto-login, the default is cleared only if this very profile held
  // it.
  if (input.isDefaultMorvaneProfile) {
    cfg.runtime.defaultMorvaneProfile = name;
    cfg.runtime.useAsDefaultMorvaneProfile = true;
  } else if (cfg.runtime.defaultMorvaneProfile == name) {
    cfg.runtime.defaultMorvaneProfile.reset();
    cfg.runtime.useAsDefaultMorvaneProfile.reset();
  }
  return write_settings(cfg, "Error writing updated config after settings update for profile");
}

std::expected<void, std::string> update_qvlt_application_settings(CommandHost& host,
                                                                  const ApplicationSettings& input,
                                                                  ConfigState& config) {
  std::unique_lock lock(config.lock);
  AggregateConfig& cfg = config.value;
  cfg.disk.enableTelemetry = input.enableTelemetry;
  {
    // The inner scope gives telemetry back early, because the locale branch below may have to take
    // it again.
    auto t = lock_telemetry();
    set_telemetry_enabled(*t, input.enableTelemetry);
  }
  cfg.disk.enableUpdates = input.enableUpdates;
  cfg.disk.enableJobdownloadOverwriteFiles = input.enableJobdownloadOverwriteFiles;

  if (cfg.disk.preferredLocale != input.preferredLocale) {
    // `chosen` is what gets stored and `effective` is what the interface is told. With no
    // defaultLocale the fallback is "en", so a choice of "default" is stored as "default" but
    // announced as "en".
    std::string fallback = cfg.runtime.defaultLocale.value_or("en");
    std::string chosen = supported_locale_or_default(input.preferredLocale, fallback);
    cfg.disk.preferredLocale = chosen;
    std::string effective = chosen == "default" ? fallback : chosen;
    // The new locale is already in cfg at this point, and the refresh works from cfg, so the
    // assignment has to come first.
    host.refresh_ui_after_locale_change(cfg);
    if (auto e = host.emit_to_all(kLocaleChangedEvent, to_json(LocaleChangedPayload{effective}));
        !e) {
      // A lost event is logged and reported but does not end the command: the new settings must
      // still be saved below.
      log::error(kLogTarget, "Failed to emit the changed locale event: {}", e.error());
      auto t = lock_telemetry();
      send_error_event(*t, ErrorEvent{e.error(), std::nullopt});
    }
  }
  return write_settings(cfg, "Error writing config after updating application settings");
}

std::expected<void, std::string> delete_qvlt_profile(const std::string& profile_name,
                                                     ConfigState& config) {
  if (auto ok = check_name(profile_name); !ok) return ok;
  std::unique_lock lock(config.lock);
  AggregateConfig& cfg = config.value;
  // Erasing an unknown name does nothing and is no error; the command still goes on to both files.
  cfg.disk.profiles.erase(profile_name);
  // Auto-login follows the most recent profile, so deleting that one must also switch auto-login
  // off, or the next start would look for a profile that is gone.
  if (cfg.disk.mostRecentProfile == profile_name) {
    cfg.disk.mostRecentProfile.reset();
    cfg.runtime.autologinProfileName.reset();
    cfg.disk.autoLoginToRecentProfile = false;
  }
  // settings.json comes first. If it cannot be written, the shared file is left alone and still
  // has the profile's section.
  if (auto r = write_settings(cfg, "Error writing config file after deleting profile."); !r)
    return r;
  // Rewritten only after the file was read and parsed: a file we cannot
  // read is reported, never replaced by a shortened one.
  return report_error(remove_profiles_from_ozm_config_file({profile_name}),
                      "Error writing ozm config file while deleting profile.");
}

void clear_data_and_exit(CommandHost& host, const LogoutAndClearDataInput&, ConfigState& config) {
  auto local = local_data_dir();
  std::unique_lock lock(config.lock);
  AggregateConfig& cfg = config.value;
  std::error_code ec;
  // The error_code overload does not throw for a file that is missing or cannot be removed, so the
  // later steps still run. The profile names they need come from memory, not from the removed
  // file.
  std::filesystem::remove(cfg.runtime.configFilePath, ec);
  if (local) {
    std::vector<std::string> names = profile_names(cfg.disk);
    remove_credentials_files(*local, std::set<std::string>(names.begin(), names.end()));
  }
  if (auto r = remove_profiles_from_ozm_config_file(profile_names(cfg.disk)); !r)
    log::warn(kLogTarget, "Could not remove the profiles from ~/.ozm/config: {}", r.error());
  // Called with the configuration lock still held, so no command on another thread can write
  // settings.json back before the exit is requested.
  host.exit_app(0);
}

void open_download_folder() {
  // Without a known download folder the call does nothing.
  if (auto dir = platform::download_dir()) open_folder(OpenFolder{dir->string()});
}

}  // namespace vorn::commands
