// The application's configuration: the persisted settings (`VORNConfig`,
// stored as settings.json) and this run's state (`RuntimeConfig`), together
// the `AggregateConfig` that start-up builds and the commands share.
//
//   auto dir = vorn::config_dir();                         // CONFIG_DIR_OVERRIDE or ~/.config/<id>
//   auto path = vorn::settings_file_path(*dir);            // <dir>/settings.json
//   auto text = platform::read_text_file(path);            // platform/text.h
//   auto settings = text ? vorn::read_settings_file(*text) : ...;
//   if (auto r = vorn::write_settings_file(cfg.disk, cfg.runtime.configFilePath); !r) ...
//   nlohmann::ordered_json j = *vorn::to_json(cfg);        // what the webview gets
//
// A settings file that is refused on reading is never lost: the first write
// after it copies it to settings.json.bak.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/url.h"

namespace vorn {

struct MonitorConfig {
  std::string id;
  std::string url;
  std::string name;
  bool operator==(const MonitorConfig&) const = default;
};

struct VORNConfig {
  std::map<std::string, MonitorConfig> profiles;
  std::optional<std::string> mostRecentProfile;
  bool autoLoginToRecentProfile = false;
  std::string appInstanceId;
  bool enableTelemetry = true;
  bool enableUpdates = true;
  bool enableJobdownloadOverwriteFiles = true;
  bool playFirstStartAnimation = true;
  std::optional<std::string> preferredLocale;
  bool operator==(const VORNConfig&) const = default;
};

struct ConnectionState {
  enum class Kind { Disconnected, Connected, Offline, Online };
  Kind kind = Kind::Disconnected;
  std::string profile;  // the signed-in profile's name, for Connected only

  static ConnectionState connected(std::string name) { return {Kind::Connected, std::move(name)}; }
  bool operator==(const ConnectionState&) const = default;
};

struct MorvaneCliConfig {
  bool exist = false;
  std::optional<std::string> version;
};

// The features this build offers, in the order the webview gets them.
inline const std::vector<std::string>& default_features() {
  static const std::vector<std::string> f = {"jobdownload", "jobdownload-overwrite",
                                             "settingsv1",  "download",
                                             "openfolder",  "localization"};
  return f;
}

struct RuntimeConfig {
  bool hasWrittenProfileToOzmConfig = false;
  std::filesystem::path configFilePath;
  ConnectionState connectionState;
  std::string profileName;
  std::optional<bool> useAsDefaultMorvaneProfile;
  std::optional<std::string> defaultMorvaneProfile;
  std::filesystem::path logFilePath;
  std::optional<std::string> autologinProfileName;
  bool shouldMinimizeAfterLogin = false;
  bool isDev = false;
  std::optional<Url> startUrl;
  std::vector<std::string> features = default_features();
  bool useSystemBrowserForLogin = true;
  std::optional<Url> desktopBaseUrl;
  std::optional<std::string> pkceCodeVerifier;
  std::string telemetryUserType = "customers";
  bool caCertsExist = false;
  MorvaneCliConfig morvaneCliConfig;
  bool playStartAnimation = true;
  bool isSnapDefaultBrowser = false;
  bool profileIsLocal = false;
  std::optional<std::string> defaultLocale;
};

struct AggregateConfig {
  RuntimeConfig runtime;
  VORNConfig disk;
};

// CONFIG_DIR_OVERRIDE when set and valid UTF-8 (an empty value included),
// else the roaming application-data folder joined with the application
// identifier; none when neither can be named. Does not create it.
std::optional<std::filesystem::path> config_dir();
std::filesystem::path settings_file_path(const std::filesystem::path& config_dir);

// Strict reading of settings.json: exactly one object, known keys typed and
// not repeated, `profiles` and `autoLoginToRecentProfile` required. Error
// texts: "missing field `profiles`", "duplicate field `enableUpdates`",
// "invalid type: null, expected a boolean at `enableUpdates`", "trailing characters ...".
std::expected<VORNConfig, std::string> read_settings_file(std::string_view text);
VORNConfig default_settings();
std::string new_app_instance_id();

// The exact bytes of settings.json: two-blank indentation, keys in
// declaration order, no line end after the closing brace.
std::string settings_json(const VORNConfig& config);
// Creates the parent folder, keeps a refused file as settings.json.bak, and
// replaces the file atomically under the file's lock. What another process
// wrote since this one last read or wrote the file is kept where this one
// changed nothing, and `config` becomes what was written.
std::expected<void, std::error_code> write_settings_file(VORNConfig& config,
                                                         const std::filesystem::path& path);
// The settings as read from `path` at start-up: the base of the merge above.
void remember_settings_on_disk(const std::filesystem::path& path, const VORNConfig& config);

// The webview's view of the configuration; fails with "path contains invalid
// UTF-8 characters" when a path cannot be shown as text.
std::expected<nlohmann::ordered_json, std::string> to_json(const AggregateConfig& config);
std::expected<nlohmann::ordered_json, std::string> to_json(const RuntimeConfig& config);
nlohmann::ordered_json to_json(const VORNConfig& config);
nlohmann::ordered_json to_json(const ConnectionState& state);

}  // namespace vorn
