/*
 * Reads, merges and writes settings.json and turns the configuration into JSON for callers.
 * read_settings_file checks the text field by field; write_settings_file rereads the file under a
 * lock, merges it with the caller's settings and stores the result. The merge needs a base per
 * path, the settings last read or written, kept in a mutex-guarded map that
 * remember_settings_on_disk fills. With no base there is nothing to compare with, and the caller's
 * settings replace the file's.
 */
#include "config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "app_info.h"
#include "platform/fs_atomic.h"
#include "platform/known_folders.h"
#include "telemetry.h"
#include "utils/strict_json.h"
#include "platform/text.h"

namespace vorn {
namespace fs = std::filesystem;
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

namespace {

std::string missing(std::string_view key) {
  return fmt::format("missing field `{}`", key);
}
std::string wrong(const json& v, std::string_view expected, std::string_view where) {
  return fmt::format("invalid type: {}, expected {} at `{}`", json_type_text(v), expected, where);
}

// All three texts are required, and the first one missing or of the wrong type refuses the entry.
// The error tells where: a profile "dev" without its URL gives "missing field `url` at
// `profiles.dev`".
std::expected<MonitorConfig, std::string> read_monitor(const json& v, const std::string& name) {
  std::string where = "profiles." + name;
  if (!v.is_object()) return std::unexpected(wrong(v, "struct MonitorConfig", where));
  MonitorConfig m;
  for (auto [key, field] :
       {std::pair{"id", &m.id}, std::pair{"url", &m.url}, std::pair{"name", &m.name}}) {
    auto it = v.find(key);
    if (it == v.end())
      return std::unexpected(fmt::format("missing field `{}` at `{}`", key, where));
    if (!it->is_string()) return std::unexpected(wrong(*it, "a string", where + "." + key));
    *field = it->get<std::string>();
  }
  return m;
}

// Optional fields: absent keeps the default; `nullable` lets null mean none.
std::expected<void, std::string> read_bool(const json& obj, const char* key, bool& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return {};
  // null is not a boolean and is refused here, unlike in read_optional_string, where it counts as
  // absent.
  if (!it->is_boolean()) return std::unexpected(wrong(*it, "a boolean", key));
  out = it->get<bool>();
  return {};
}

std::expected<void, std::string> read_optional_string(const json& obj, const char* key,
                                                      std::optional<std::string>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return std::unexpected(wrong(*it, "a string", key));
  out = it->get<std::string>();
  return {};
}

// A Linux path is plain bytes, but JSON text must be UTF-8, so a path that is not UTF-8 becomes an
// error instead of altered text.
std::expected<std::string, std::string> path_text(const fs::path& p) {
  if (!platform::is_utf8(p.native()))
    return std::unexpected("path contains invalid UTF-8 characters");
  return p.native();
}

ordered_json optional_text(const std::optional<std::string>& s) {
  return s ? ordered_json(*s) : ordered_json(nullptr);
}

}  // namespace

std::optional<fs::path> config_dir() {
  // An override that is not UTF-8 is passed over, and the usual folder is used.
  if (const char* v = std::getenv("CONFIG_DIR_OVERRIDE"); v != nullptr && platform::is_utf8(v))
    return fs::path(v);
  auto roaming = platform::roaming_app_data();
  if (!roaming) return std::nullopt;
  return *roaming / std::string(kAppIdentifier);
}

fs::path settings_file_path(const fs::path& dir) {
  return dir / "settings.json";
}

std::string new_app_instance_id() {
  return new_uuid_v4();
}

// Each call draws a new instance id; the other fields keep the defaults of VORNConfig.
VORNConfig default_settings() {
  VORNConfig c;
  c.appInstanceId = new_app_instance_id();
  return c;
}

std::expected<VORNConfig, std::string> read_settings_file(std::string_view text) {
  // The predicate picks the root object (empty path) and each profile entry, such as profiles/dev
  // with two parts. The profiles map itself, with one part, is not picked.
  auto parsed = parse_strict_json(text, [](const JsonKeyPath& path) {
    return path.empty() || (path.size() == 2 && path[0] == "profiles");
  });
  if (!parsed) return std::unexpected(parsed.error());
  const json& j = *parsed;
  if (!j.is_object())
    return std::unexpected(
        fmt::format("invalid type: {}, expected struct VORNConfig", json_type_text(j)));

  VORNConfig c;
  // `profiles` and `autoLoginToRecentProfile` are the two required fields. One bad profile refuses
  // the whole text, so a caller gets complete settings or an error.
  auto profiles = j.find("profiles");
  if (profiles == j.end()) return std::unexpected(missing("profiles"));
  if (!profiles->is_object()) return std::unexpected(wrong(*profiles, "a map", "profiles"));
  for (const auto& [name, value] : profiles->items()) {
    auto m = read_monitor(value, name);
    if (!m) return std::unexpected(m.error());
    c.profiles[name] = std::move(*m);
  }
  // Looked up separately because read_bool accepts an absent key, and here absence must be an
  // error.
  auto autologin = j.find("autoLoginToRecentProfile");
  if (autologin == j.end()) return std::unexpected(missing("autoLoginToRecentProfile"));
  if (auto r = read_bool(j, "autoLoginToRecentProfile", c.autoLoginToRecentProfile); !r)
    return std::unexpected(r.error());
  if (auto r = read_optional_string(j, "mostRecentProfile", c.mostRecentProfile); !r)
    return std::unexpected(r.error());
  if (auto r = read_optional_string(j, "preferredLocale", c.preferredLocale); !r)
    return std::unexpected(r.error());
  if (auto id = j.find("appInstanceId"); id != j.end()) {
    if (!id->is_string()) return std::unexpected(wrong(*id, "a string", "appInstanceId"));
    c.appInstanceId = id->get<std::string>();
  } else {
    // The new id exists only in the returned value: reading the same text twice gives two
    // different ids until one is saved.
    c.appInstanceId = new_app_instance_id();
  }
  for (auto [key, field] :
       {std::pair{"enableTelemetry", &c.enableTelemetry},
        std::pair{"enableUpdates", &c.enableUpdates},
        std::pair{"enableJobdownloadOverwriteFiles", &c.enableJobdownloadOverwriteFiles},
        std::pair{"playFirstStartAnimation", &c.playFirstStartAnimation}})
    if (auto r = read_bool(j, key, *field); !r) return std::unexpected(r.error());
  return c;
}

// Uses ordered_json so that the keys are written in the order set here and not sorted.
ordered_json to_json(const VORNConfig& c) {
  ordered_json profiles = ordered_json::object();
  for (const auto& [name, m] : c.profiles) {
    ordered_json e;
    e["id"] = m.id;
    e["url"] = m.url;
    e["name"] = m.name;
    profiles[name] = std::move(e);
  }
  ordered_json j;
  j["profiles"] = std::move(profiles);
  // None is written as null, which read_optional_string reads back as none.
  j["mostRecentProfile"] = optional_text(c.mostRecentProfile);
  j["autoLoginToRecentProfile"] = c.autoLoginToRecentProfile;
  j["appInstanceId"] = c.appInstanceId;
  j["enableTelemetry"] = c.enableTelemetry;
  j["enableUpdates"] = c.enableUpdates;
  j["enableJobdownloadOverwriteFiles"] = c.enableJobdownloadOverwriteFiles;
  j["playFirstStartAnimation"] = c.playFirstStartAnimation;
  j["preferredLocale"] = optional_text(c.preferredLocale);
  return j;
}

std::string settings_json(const VORNConfig& c) {
  // Indents by two spaces. The replace handler puts U+FFFD in place of bytes that are not UTF-8;
  // the default handler would throw.
  return to_json(c).dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

namespace {

// What this process last read from or wrote to each settings file: against
// it a write tells its own changes from those another process made since.
struct SettingsBases {
  std::mutex mutex;
  std::map<fs::path, VORNConfig> by_path;
};
SettingsBases& settings_bases() {
  // Created on first use and never destroyed, so a write that runs while the program is shutting
  // down still finds a live mutex and map.
  static auto& bases = *new SettingsBases;
  return bases;
}

// Returns a copy, so the mutex is not held during the file work that follows.
std::optional<VORNConfig> settings_base(const fs::path& path) {
  auto& bases = settings_bases();
  std::lock_guard lock(bases.mutex);
  auto it = bases.by_path.find(path);
  if (it == bases.by_path.end()) return std::nullopt;
  return it->second;
}

// Three-way choice for one value. With base "en", an unchanged "en" here yields to their "de",
// while our own "fr" wins over whatever they have. The result refers to one of the arguments, so
// it must be copied before those go away.
template <class T>
const T& pick(const T& base, const T& mine, const T& theirs) {
  return mine != base ? mine : theirs;
}

// Ours where we changed something since `base`, theirs everywhere else;
// profiles one by one.
VORNConfig merge_settings(const VORNConfig& base, const VORNConfig& mine,
                          const VORNConfig& theirs) {
  VORNConfig out;
  // Names from all three sides are needed: a profile missing from one of them was added or deleted
  // somewhere, and that has to be decided too.
  std::set<std::string> names;
  for (const auto* c : {&base, &mine, &theirs})
    for (const auto& [name, monitor] : c->profiles) names.insert(name);
  for (const auto& name : names) {
    auto entry = [&](const VORNConfig& c) {
      auto it = c.profiles.find(name);
      return it == c.profiles.end() ? std::optional<MonitorConfig>() : it->second;
    };
    // None stands for "no such profile". One we deleted (base has it, mine does not) stays deleted
    // even if theirs still has it; one only theirs has was added there and is kept. Two changes to
    // the same profile are not mixed: our whole entry wins.
    if (auto chosen = pick(entry(base), entry(mine), entry(theirs))) out.profiles[name] = *chosen;
  }
  out.mostRecentProfile =
      pick(base.mostRecentProfile, mine.mostRecentProfile, theirs.mostRecentProfile);
  out.autoLoginToRecentProfile = pick(base.autoLoginToRecentProfile, mine.autoLoginToRecentProfile,
                                      theirs.autoLoginToRecentProfile);
  // A new setting needs its own line in this list; without one the merged result would hold the
  // default instead of either side's value.
  out.appInstanceId = pick(base.appInstanceId, mine.appInstanceId, theirs.appInstanceId);
  out.enableTelemetry = pick(base.enableTelemetry, mine.enableTelemetry, theirs.enableTelemetry);
  out.enableUpdates = pick(base.enableUpdates, mine.enableUpdates, theirs.enableUpdates);
  out.enableJobdownloadOverwriteFiles =
      pick(base.enableJobdownloadOverwriteFiles, mine.enableJobdownloadOverwriteFiles,
           theirs.enableJobdownloadOverwriteFiles);
  out.playFirstStartAnimation = pick(base.playFirstStartAnimation, mine.playFirstStartAnimation,
                                     theirs.playFirstStartAnimation);
  out.preferredLocale = pick(base.preferredLocale, mine.preferredLocale, theirs.preferredLocale);
  return out;
}

}  // namespace

void remember_settings_on_disk(const fs::path& path, const VORNConfig& config) {
  auto& bases = settings_bases();
  std::lock_guard lock(bases.mutex);
  // The key is the path as spelled, so the same file reached by two spellings has two separate
  // bases.
  bases.by_path[path] = config;
}

// `config` goes in as our settings and comes out as what the file now holds, with changes of other
// processes merged in. On failure both `config` and the remembered base stay as they were, so a
// later write still sees our changes as changes.
std::expected<void, std::error_code> write_settings_file(VORNConfig& config, const fs::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(ec);
  }
  const VORNConfig mine = config;
  const std::optional<VORNConfig> base = settings_base(path);
  VORNConfig result;
  // The callback can only answer with text or nullopt, so the reason for a nullopt is carried out
  // through this variable.
  std::optional<std::error_code> failure;
  auto written = platform::update_file_locked(
      path, [&](const platform::FileContents& now) -> std::optional<std::string> {
        result = mine;
        if (!now) {
          // A missing file is normal, as on a first start: our settings are written whole. Any
          // other read error must stop the write, or a file that exists but could not be read
          // would be overwritten.
          if (now.error() == std::errc::no_such_file_or_directory) return settings_json(result);
          failure = now.error();
          return std::nullopt;
        }
        std::optional<VORNConfig> theirs;
        // Text that is not UTF-8 is treated like text the reader refuses: `theirs` stays empty and
        // the backup is made.
        if (platform::is_utf8(*now))
          if (auto parsed = read_settings_file(*now)) theirs = std::move(*parsed);
        if (!theirs) {
          // A file the reader refused still holds the user's profiles: keep a
          // copy before it is replaced.
          fs::path backup = path;
          // += appends to the name and gives settings.json.bak; /= would make a path below the
          // file. A newer backup replaces an older one.
          backup += ".bak";
          if (auto r = platform::write_file_atomic(backup, *now); !r) {
            // Without a backup the old content would be lost, so the write is given up.
            failure = r.error();
            return std::nullopt;
          }
        } else if (base) {
          // Both `theirs` and `base` are known here. If the file parsed but no base is remembered,
          // `result` stays ours.
          result = merge_settings(*base, mine, *theirs);
        }
        return settings_json(result);
      });
  // `written` holds the failures of the locked update and `failure` those found by the callback;
  // both must be clear before the result is adopted.
  if (!written) return std::unexpected(written.error());
  if (failure) return std::unexpected(*failure);
  // Memory and base take the same value, so the next write counts only changes made from now on as
  // ours.
  config = result;
  remember_settings_on_disk(path, result);
  return {};
}

// The state with a profile becomes an object, such as {"Connected": "dev"}; the others are plain
// strings. Disconnected leaves the switch for the last return, which also serves a kind the switch
// does not list.
ordered_json to_json(const ConnectionState& s) {
  switch (s.kind) {
    case ConnectionState::Kind::Connected: {
      ordered_json j;
      j["Connected"] = s.profile;
      return j;
    }
    case ConnectionState::Kind::Offline:
      return "Offline";
    case ConnectionState::Kind::Online:
      return "Online";
    case ConnectionState::Kind::Disconnected:
      break;
  }
  return "Disconnected";
}

// Can fail only on the two paths, which are converted first, before any of the object is built.
// Optional values that are not set appear as null, so their keys are present either way.
std::expected<ordered_json, std::string> to_json(const RuntimeConfig& r) {
  auto config_path = path_text(r.configFilePath);
  if (!config_path) return std::unexpected(config_path.error());
  auto log_path = path_text(r.logFilePath);
  if (!log_path) return std::unexpected(log_path.error());
  ordered_json j;
  j["hasWrittenProfileToOzmConfig"] = r.hasWrittenProfileToOzmConfig;
  j["configFilePath"] = *config_path;
  j["connectionState"] = to_json(r.connectionState);
  j["profileName"] = r.profileName;
  j["useAsDefaultMorvaneProfile"] = r.useAsDefaultMorvaneProfile
                                        ? ordered_json(*r.useAsDefaultMorvaneProfile)
                                        : ordered_json(nullptr);
  j["defaultMorvaneProfile"] = optional_text(r.defaultMorvaneProfile);
  j["logFilePath"] = *log_path;
  j["autologinProfileName"] = optional_text(r.autologinProfileName);
  j["shouldMinimizeAfterLogin"] = r.shouldMinimizeAfterLogin;
  j["isDev"] = r.isDev;
  j["startUrl"] = r.startUrl ? ordered_json(r.startUrl->str()) : ordered_json(nullptr);
  j["features"] = r.features;
  j["useSystemBrowserForLogin"] = r.useSystemBrowserForLogin;
  j["desktopBaseUrl"] =
      r.desktopBaseUrl ? ordered_json(r.desktopBaseUrl->str()) : ordered_json(nullptr);
  j["pkceCodeVerifier"] = optional_text(r.pkceCodeVerifier);
  j["telemetryUserType"] = r.telemetryUserType;
  j["caCertsExist"] = r.caCertsExist;
  ordered_json cli;
  cli["exist"] = r.morvaneCliConfig.exist;
  cli["version"] = optional_text(r.morvaneCliConfig.version);
  j["morvaneCliConfig"] = std::move(cli);
  j["playStartAnimation"] = r.playStartAnimation;
  j["isSnapDefaultBrowser"] = r.isSnapDefaultBrowser;
  j["profileIsLocal"] = r.profileIsLocal;
  j["defaultLocale"] = optional_text(r.defaultLocale);
  return j;
}

// An error from the runtime part fails the whole result; the disk part has no error to report.
std::expected<ordered_json, std::string> to_json(const AggregateConfig& c) {
  auto runtime = to_json(c.runtime);
  if (!runtime) return std::unexpected(runtime.error());
  ordered_json j;
  j["runtime"] = std::move(*runtime);
  j["disk"] = to_json(c.disk);
  return j;
}

}  // namespace vorn
