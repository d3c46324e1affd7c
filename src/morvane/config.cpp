/*
 * Reads and edits the `config` file of the `.morvane` folder as an ini document held in memory.
 * The small edit functions take a document by value and hand the changed one back without touching
 * the disk. update_morvane_config chains them inside the callback of the locked file update, so
 * parsing, editing and rendering work on the contents that update passes in. Failures travel as
 * MorvaneConfigError, whose error code tells a missing file from an unreadable one.
 */
#include "morvane/config.h"

#include <cstdlib>

#include <fmt/format.h>

#include "../config.h"
#include "logging.h"
#include "ozm_config.h"
#include "platform/fs_atomic.h"
#include "platform/known_folders.h"
#include "utils/validation.h"
#include "platform/text.h"

namespace vorn {

// Here rather than beside the other .ozm files: a get-credentials start reads
// this folder's config and needs nothing else of theirs.
std::optional<std::filesystem::path> config_home_dir() {
  // An override that is not UTF-8 is passed over, and the home folder is used as if the variable
  // were unset.
  if (const char* v = std::getenv("HOME_DIR_OVERRIDE"); v != nullptr && platform::is_utf8(v))
    return std::filesystem::path(v);
  return platform::home_dir();
}

namespace morvane {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "vorn::morvane::config";
constexpr std::string_view kDefaults = "defaults";
constexpr std::string_view kProfileKey = "ozm_profile_name";
constexpr std::string_view kMonitorSection = "morvane-cloud-monitor";
constexpr std::string_view kPathKey = "path";
}  // namespace

// An undetermined home folder counts as missing too, since load_morvane_config reports it with
// this same code.
bool MorvaneConfigError::is_missing() const {
  auto* ec = std::get_if<std::error_code>(&error);
  return ec != nullptr && *ec == std::errc::no_such_file_or_directory;
}

std::string MorvaneConfigError::message() const {
  if (auto* ec = std::get_if<std::error_code>(&error))
    return "Error access OZM Morvane Cloud config file: " + platform::io_error_text(*ec);
  if (auto* p = std::get_if<ini::ParseError>(&error))
    return "Error parsing OZM Morvane Cloud config file: " + p->message();
  return std::get<std::string>(error);
}

std::optional<fs::path> morvane_config_folder() {
  auto home = config_home_dir();
  if (!home) return std::nullopt;
  return *home / ".morvane";
}

namespace {

std::expected<ini::Document, MorvaneConfigError> parse_morvane_config(
    const platform::FileContents& bytes) {
  // Copied so that text which is not UTF-8 can be turned into an error. Its code differs from the
  // one for a missing file, so update_morvane_config stops on it instead of starting from an empty
  // document.
  std::expected<std::string, std::error_code> text = bytes;
  if (text && !platform::is_utf8(*text))
    text = std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
  if (!text) return std::unexpected(MorvaneConfigError{text.error()});
  auto doc = ini::Document::parse(*text);
  if (!doc) return std::unexpected(MorvaneConfigError{doc.error()});
  return std::move(*doc);
}

}  // namespace

std::expected<ini::Document, MorvaneConfigError> load_morvane_config_from(const fs::path& file) {
  auto text = platform::read_text_file(file);
  if (!text) return std::unexpected(MorvaneConfigError{text.error()});
  auto doc = ini::Document::parse(*text);
  if (!doc) return std::unexpected(MorvaneConfigError{doc.error()});
  return std::move(*doc);
}

std::expected<ini::Document, MorvaneConfigError> load_morvane_config() {
  auto folder = morvane_config_folder();
  if (!folder)
    return std::unexpected(
        MorvaneConfigError{std::make_error_code(std::errc::no_such_file_or_directory)});
  return load_morvane_config_from(*folder / "config");
}

std::optional<std::string> get_default_ozm_profile_name(const ini::Document& doc) {
  auto raw = doc.value(kDefaults, kProfileKey);
  if (!raw) return std::nullopt;
  // The counterpart of the escaping in set_default_ozm_profile_name; the two must stay a pair, or
  // a name holding a backslash would no longer equal its stored form.
  return ini::decode_escapes(*raw);
}

ini::Document set_default_ozm_profile_name(ini::Document doc, std::string_view name) {
  doc.set_value(kDefaults, kProfileKey, ini::escape_backslashes(name));
  return doc;
}

ini::Document remove_default_ozm_profile_name(ini::Document doc, std::string_view name) {
  // An absent default equals no name, so a document without the key comes back unchanged.
  if (get_default_ozm_profile_name(doc) == name) doc.remove_key(kDefaults, kProfileKey);
  return doc;
}

ini::Document set_monitor_path(ini::Document doc, std::string_view program_path) {
  doc.set_value(kMonitorSection, kPathKey,
                ini::escape_backslashes(platform::to_utf8_lossy(program_path)));
  return doc;
}

std::string render_morvane_config(const ini::Document& doc) {
  return doc.render();
}

std::expected<void, MorvaneConfigError> update_morvane_config(
    const fs::path& folder, std::string_view program_path,
    const std::optional<std::string>& profile, bool set_as_default) {
  // Both checks come before the folder is created, so a refused name or path leaves the disk as it
  // was.
  if (profile && !is_valid_profile_name(*profile))
    return std::unexpected(
        MorvaneConfigError{fmt::format("Invalid profile name \"{}\"", *profile)});
  if (ini::has_control_characters(program_path))
    return std::unexpected(
        MorvaneConfigError{std::string("The program path holds a control character")});

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(MorvaneConfigError{ec});
  fs::path file = folder / "config";

  // Carries a read or parse failure out of the callback, which can only return the new text or
  // nothing.
  std::optional<MorvaneConfigError> failure;
  bool logged = false;
  auto written = platform::update_file_locked(
      file, [&](const platform::FileContents& now) -> std::optional<std::string> {
        // The callback may run more than once: each run starts with no failure, while `logged`
        // stays set so that the messages are not repeated.
        failure.reset();
        ini::Document doc;
        auto loaded = parse_morvane_config(now);
        if (loaded) {
          doc = std::move(*loaded);
        } else if (loaded.error().is_missing()) {
          if (!logged)
            log::warn(kTarget, "IOError opening OZM Morvane Cloud config, Creating a new one: {}",
                      loaded.error().message());
        } else {
          // Unreadable is not empty: the tools' settings in it must survive.
          failure = loaded.error();
          return std::nullopt;
        }

        doc = set_monitor_path(std::move(doc), program_path);
        // Without a profile the default is left alone, whatever set_as_default says. With "alpha"
        // and true the default becomes alpha; with "alpha" and false a default of alpha is
        // removed, but one of "beta" stays.
        if (!profile) {
          if (!logged) log::info(kTarget, "Writing Morvane Cloud monitor path to .ozm/config");
        } else if (set_as_default) {
          if (!logged)
            log::info(kTarget,
                      "Writing {} default profile and Morvane Cloud monitor path to .ozm/config",
                      *profile);
          doc = set_default_ozm_profile_name(std::move(doc), *profile);
        } else {
          if (!logged) log::info(kTarget, "Removing {} from default morvane profile", *profile);
          doc = remove_default_ozm_profile_name(std::move(doc), *profile);
        }
        logged = true;
        return render_morvane_config(doc);
      });
  // The update's own error comes first; a failure noted by the callback is handed back when the
  // update itself reported none.
  if (!written) return std::unexpected(MorvaneConfigError{written.error()});
  if (failure) return std::unexpected(*failure);
  return {};
}

}  // namespace morvane
}  // namespace vorn
