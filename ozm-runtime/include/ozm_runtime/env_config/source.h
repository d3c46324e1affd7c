// Where the shared config and credentials files are and how they are read.
//
//   auto files = co_await load_profile_files(env, fs, default_env_config_sources());
//   // config file, then credentials file; files->profile is OZM_PROFILE or "default"
//
// The two default files are read tolerantly: missing, unreadable or not
// UTF-8 reads as empty and is only logged. A `FilePath` source that cannot
// be read fails the load. `OZM_CONFIG_FILE` and `OZM_SHARED_CREDENTIALS_FILE`
// replace the default paths as given; a leading "~" component is the home
// folder (fs_util.h).
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "ozm_runtime/env_config/parse.h"
#include "ozm_tolvek_async/time.h"
#include "ozm_tolvek_types/error.h"
#include "ozm_types/env.h"
#include "ozm_types/fs.h"
#include "platform/wipe.h"

namespace ozm_runtime::env_config {

inline constexpr std::string_view kSourceTarget = "ozm_runtime::env_config::source";

enum class ConfigFileKind { Config, Credentials };
// Here, so that every load's many uses of them are no calls.
inline std::string_view config_file_kind_name(ConfigFileKind k) {
  return k == ConfigFileKind::Config ? "Config" : "Credentials";
}
constexpr std::string_view default_path(ConfigFileKind k) {
  return k == ConfigFileKind::Config ? "~/.ozm/config" : "~/.ozm/credentials";
}
inline std::string_view override_variable(ConfigFileKind k) {
  return k == ConfigFileKind::Config ? "OZM_CONFIG_FILE" : "OZM_SHARED_CREDENTIALS_FILE";
}

struct ConfigFileSource {
  struct Default {
    ConfigFileKind kind;
  };
  struct FilePath {
    ConfigFileKind kind;
    std::string path;
  };
  struct FileContents {
    ConfigFileKind kind;
    std::string contents;
  };
  std::variant<Default, FilePath, FileContents> v;

  ConfigFileKind kind() const;
  // Default { kind: Config } / FilePath { kind: .., path: ".." } /
  // FileContents { kind: .., contents: "** redacted **" }
  void debug(ozm_tolvek_types::DebugWriter& w) const;
};
using ConfigFileSources = std::vector<ConfigFileSource>;

using SharedConfigFileSources = std::shared_ptr<const ConfigFileSources>;

// Config, then credentials: a later file wins for one profile and key.
ConfigFileSources default_env_config_sources();
// The same list, one for the whole process: what holds it copies no files.
const SharedConfigFileSources& shared_default_env_config_sources();

// The contents may hold secrets (a credentials file holds every profile's
// keys): they wipe themselves when the file goes or an assignment replaces
// them.
struct LoadedConfigFile {
  LoadedConfigFile() = default;
  LoadedConfigFile(ConfigFileKind kind, std::optional<std::string> path, std::string contents)
      : kind(kind), path(std::move(path)), contents(std::move(contents)) {}

  ConfigFileKind kind = ConfigFileKind::Config;
  std::optional<std::string> path;  // absent for text given in memory
  platform::WipingString contents;
};

// Room in place for the default sources' two files: a load allocates no list.
using LoadedConfigFiles = boost::container::small_vector<LoadedConfigFile, 2>;

struct LoadedProfileFiles {
  LoadedConfigFiles files;
  std::string profile;
};

class CouldNotReadConfigFile final : public ozm_tolvek_types::Error {
 public:
  CouldNotReadConfigFile(std::string path, std::shared_ptr<const ozm_types::FsError> cause)
      : path_(std::move(path)), cause_(std::move(cause)) {}
  const std::string& path() const { return path_; }
  // "could not read file `{path}`"
  void display(std::string& out) const override;
  void debug(ozm_tolvek_types::DebugWriter& w) const override;
  const ozm_tolvek_types::Error* source() const override { return cause_.get(); }

 private:
  std::string path_;
  std::shared_ptr<const ozm_types::FsError> cause_;
};

// Copies are cheap: the read error is shared.
class ConfigFileLoadError final : public ozm_tolvek_types::Error {
 public:
  explicit ConfigFileLoadError(CouldNotReadConfigFile e) : v_(std::move(e)) {}
  explicit ConfigFileLoadError(EnvConfigParseError e) : v_(std::move(e)) {}
  const CouldNotReadConfigFile* could_not_read() const {
    return std::get_if<CouldNotReadConfigFile>(&v_);
  }
  const EnvConfigParseError* parse_error() const { return std::get_if<EnvConfigParseError>(&v_); }
  // "could not read file `..`" / "could not parse profile file"
  void display(std::string& out) const override;
  void debug(ozm_tolvek_types::DebugWriter& w) const override;
  const ozm_tolvek_types::Error* source() const override;

 private:
  std::variant<CouldNotReadConfigFile, EnvConfigParseError> v_;
};

// A leading "~" component becomes `home`; repeated separators and "."
// components go, ".." stays. Without a home the "~" stays, with a warning
// when the path came from an override variable.
std::string expand_home_dir(std::string_view path, bool path_is_default,
                            const std::optional<std::string>& home);

// The bytes as text, or empty text with a warning when they are not UTF-8.
std::string config_text_from_bytes(std::string_view path, std::string bytes);

ozm_tolvek_async::Future<std::expected<LoadedConfigFile, ConfigFileLoadError>> load_env_config_file(
    const ConfigFileSource& source, const std::optional<std::string>& home, const ozm_types::Fs& fs,
    const ozm_types::Env& env);

// Every source in order; the first error ends the load.
ozm_tolvek_async::Future<std::expected<LoadedProfileFiles, ConfigFileLoadError>> load_profile_files(
    ozm_types::Env env, ozm_types::Fs fs, ConfigFileSources sources);
// The same over a shared list, which the load holds.
ozm_tolvek_async::Future<std::expected<LoadedProfileFiles, ConfigFileLoadError>> load_profile_files(
    ozm_types::Env env, ozm_types::Fs fs, SharedConfigFileSources sources);
// The same load on the calling thread, for a file system that reads there
// (Fs::reads_now); nullopt, with nothing done, for one that does not. A
// given `profile` is the loaded profile, and OZM_PROFILE is not read.
std::optional<std::expected<LoadedProfileFiles, ConfigFileLoadError>> load_profile_files_now(
    const ozm_types::Env& env, const ozm_types::Fs& fs, const ConfigFileSources& sources,
    std::optional<std::string_view> profile = std::nullopt);
// The same load into `out`, whose files and paths keep the room an earlier
// load gave them, so a caller that loads into one set again and again
// allocates no paths; each file's contents are replaced.
// False, with nothing done, for a file system that does not read on the
// calling thread; otherwise true, with `error` set when the load failed.
bool load_profile_files_now_into(const ozm_types::Env& env, const ozm_types::Fs& fs,
                                 const ConfigFileSources& sources,
                                 std::optional<std::string_view> profile, LoadedProfileFiles& out,
                                 std::optional<ConfigFileLoadError>& error);

}  // namespace ozm_runtime::env_config
