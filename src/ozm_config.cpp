/*
 * Reads the profiles of the `.ozm/config` file and adds or removes them there. Reading is lenient:
 * a file that cannot be read becomes a warning and empty text, which parse_ozm_profiles then takes
 * apart. Both rewriting functions are strict: they work inside the callback of a locked update,
 * let shared_config make the new text, and return nothing from the callback when the file is to
 * stay as it is. The reason for a refusal leaves the callback through a captured `failure`, which
 * is looked at after the update's own result.
 */
#include "ozm_config.h"

#include <sys/stat.h>

#include <cstdlib>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "config.h"
#include "logging.h"
#include "platform/fs_atomic.h"
#include "platform/known_folders.h"
#include "utils/shared_config.h"
#include "utils/validation.h"
#include "platform/text.h"

namespace vorn {
namespace fs = std::filesystem;

namespace {

// The blank belongs to the prefix: "profile alpha" yields the name "alpha", while a section called
// "default" is no match and is skipped.
constexpr std::string_view kProfilePrefix = "profile ";

std::optional<std::string> unquoted(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  return ini::unquote(*raw);
}

// Loads the file for a rewrite: missing is none, anything else that keeps
// us from knowing its contents is an error.
std::expected<std::optional<std::string>, std::string> load_for_rewrite(
    const fs::path& path, const platform::FileContents& bytes) {
  // Three outcomes leave here: the text, an empty optional for a missing file, and an error for
  // the rest. Callers rely on the difference, because treating an unreadable file as missing would
  // replace its contents with a nearly empty one.
  std::expected<std::string, std::error_code> text = bytes;
  if (text && !platform::is_utf8(*text))
    text = std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return std::optional<std::string>();
    return std::unexpected(fmt::format("Could not read {}: {}; the file was left unchanged",
                                       path.string(), platform::io_error_text(text.error())));
  }
  return std::optional<std::string>(std::move(*text));
}

std::string refused(const fs::path& path, const shared_config::Refusal& r) {
  // An unreadable file is told apart from a readable one whose edit was turned down, so the user
  // knows whether the file itself needs attention.
  if (r.unreadable)
    return fmt::format(
        "{} is not a file the cloud's tools can read ({}); the file was left unchanged",
        path.string(), r.why);
  return fmt::format("{} was left unchanged: {}", path.string(), r.why);
}

}  // namespace

nlohmann::ordered_json to_json(const OZMProfile& p) {
  // An absent value becomes an explicit null, so the object has the same five keys for every
  // profile.
  auto opt = [](const std::optional<std::string>& s) {
    return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json j;
  j["name"] = p.name;
  j["monitorId"] = opt(p.monitorId);
  j["region"] = opt(p.region);
  j["userId"] = opt(p.userId);
  j["identityStoreId"] = opt(p.identityStoreId);
  return j;
}

std::optional<fs::path> ozm_config_folder() {
  auto home = config_home_dir();
  if (!home) return std::nullopt;
  return *home / ".ozm";
}

OzmConfigText read_ozm_config_file() {
  OzmConfigText out;
  auto folder = ozm_config_folder();
  // Starts out as the error for an undetermined home folder and is replaced once there is a folder
  // to read from. Either way the failure ends as a warning with empty text, and `path` stays empty
  // only when no folder was found.
  std::expected<std::string, std::string> text =
      std::unexpected(std::string("no home folder could be determined"));
  if (folder) {
    out.path = *folder / "config";
    auto t = platform::read_text_file(out.path);
    if (t)
      text = std::move(*t);
    else
      text = std::unexpected(platform::io_error_text(t.error()));
  }
  out.text = report_warning_or_default(std::move(text), "Error reading .ozm/config");
  return out;
}

std::expected<std::vector<OZMProfile>, ini::ParseError> parse_ozm_profiles(std::string_view text) {
  auto doc = ini::Document::parse(text);
  if (!doc) return std::unexpected(doc.error());
  std::vector<OZMProfile> out;
  std::set<std::string> seen;
  auto names = doc->section_names();
  // Values are fetched by the section's index, not its name, because a name may occur twice in the
  // file.
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& section = names[i];
    if (section.size() < kProfilePrefix.size() || !section.starts_with(kProfilePrefix)) continue;
    // The first section of a name wins; a later one is skipped whole and its keys are not merged
    // in.
    if (!seen.insert(section).second) continue;
    OZMProfile p;
    p.name = section.substr(kProfilePrefix.size());
    p.monitorId = unquoted(doc->value_at(i, "monitor_id"));
    // The key studio_id is only a fallback: when both are present, monitor_id decides.
    if (!p.monitorId) p.monitorId = unquoted(doc->value_at(i, "studio_id"));
    p.region = unquoted(doc->value_at(i, "region"));
    p.userId = unquoted(doc->value_at(i, "user_id"));
    p.identityStoreId = unquoted(doc->value_at(i, "identity_store_id"));
    out.push_back(std::move(p));
  }
  return out;
}

std::expected<std::string, std::string> remove_profiles_from_ozm_config(
    std::string_view text, const std::vector<std::string>& names) {
  // Unlike the file version below, this hands on the names without a validity check and gives the
  // bare reason, without a path.
  auto rest = shared_config::without_profiles(text, names);
  if (!rest) return std::unexpected(std::move(rest.error().why));
  return std::move(*rest);
}

std::expected<void, std::string> remove_profiles_from_ozm_config_file(
    const std::vector<std::string>& names) {
  auto folder = ozm_config_folder();
  if (!folder) return std::unexpected("no home folder could be determined");
  fs::path path = *folder / "config";
  std::error_code ec;
  // Removing from a file that does not exist is a success, and ending here means the locked update
  // is not started for it.
  if (!fs::exists(path, ec)) return {};
  std::optional<std::string> failure;
  auto r = platform::update_file_locked(
      path,
      [&](const platform::FileContents& now) -> std::optional<std::string> {
        failure.reset();
        auto text = load_for_rewrite(path, now);
        if (!text) {
          failure = text.error();
          return std::nullopt;
        }
        // The file can disappear between the check above and this read; that too ends as a
        // success.
        if (!*text) return std::nullopt;
        // Names that fail the check are left out quietly, and the remaining ones are still
        // removed.
        std::vector<std::string> ours;
        for (const auto& name : names)
          if (is_valid_profile_name(name)) ours.push_back(name);
        std::size_t removed = 0;
        auto rest = shared_config::without_profiles(**text, ours, &removed);
        if (!rest) {
          failure = refused(path, rest.error());
          return std::nullopt;
        }
        // With no section removed there is nothing to rewrite. `failure` is unset at this point,
        // so the caller sees success.
        if (removed == 0) return std::nullopt;
        return std::move(*rest);
      },
      fs::perms(0600));
  if (!r) return std::unexpected(platform::io_error_text(r.error()));
  if (failure) return std::unexpected(*failure);
  return {};
}

namespace {

// Readers of the shared file end a value at a '#' or ';' that follows white
// space, so such a path would run a shorter command than the one written.
bool has_comment_start_after_space(std::string_view s) {
  static constexpr std::string_view kWideSpaces[] = {"\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
                                                     "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
                                                     "\xE2\x81\x9F", "\xE3\x80\x80"};
  // Starts at 1 because a mark in first place has nothing before it, which also keeps `before`
  // from being empty when back() is called. In "/opt/a #b" the '#' is at 7 and follows a blank, so
  // the path is refused; in "/opt/a#b" it follows an 'a' and passes.
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] != '#' && s[i] != ';') continue;
    std::string_view before = s.substr(0, i);
    if (before.back() == ' ' || before.back() == '\t') return true;
    // These spaces take two or three bytes in UTF-8, so the end of the text is compared and not
    // one character. The run U+2000 to U+200A shares its first two bytes and is told by its last,
    // 0x80 to 0x8A.
    for (auto w : kWideSpaces)
      if (before.ends_with(w)) return true;
    // U+2000..U+200A
    if (before.size() >= 3 && before.substr(before.size() - 3, 2) == "\xE2\x80" &&
        static_cast<unsigned char>(before.back()) >= 0x80 &&
        static_cast<unsigned char>(before.back()) <= 0x8A)
      return true;
  }
  return false;
}

}  // namespace

std::expected<std::string, std::string> credential_process_value(std::string_view program,
                                                                 std::string_view profile) {
  if (!is_valid_profile_name(profile))
    return std::unexpected(fmt::format("Invalid profile name \"{}\"", profile));
  if (has_comment_start_after_space(program))
    return std::unexpected(
        fmt::format("The program path {} holds a '#' or ';' after a blank, which readers of "
                    "credential_process take as the start of a comment",
                    program));
  if (ini::has_control_characters(program) ||
      program.find_first_of("\"\\$`") != std::string_view::npos)
    return std::unexpected(
        fmt::format("The program path {} holds a character that cannot be quoted in "
                    "credential_process (\", \\, $, ` or a "
                    "control character)",
                    program));
  // For /opt/my app/v and alpha this gives "/opt/my app/v" get-credentials --profile alpha. The
  // quotes hold a path with blanks together, which is why a quote inside it was refused above; the
  // profile stands bare and depends on the name check.
  return fmt::format("\"{}\" get-credentials --profile {}", program, profile);
}

std::expected<void, std::string> write_profile_to_ozm_config(
    const fs::path& folder, std::string_view profile, std::string_view region,
    std::string_view monitor_id, std::string_view user_id, std::string_view identity_store_id) {
  auto process = credential_process_value(current_exe_path_string(), profile);
  if (!process) return std::unexpected(process.error());
  // All values are checked before the folder or file is touched, so one bad value cannot leave a
  // half-written profile. The key is carried along to name the culprit in the message.
  for (auto [key, value] :
       {std::pair{"region", region}, std::pair{"monitor_id", monitor_id},
        std::pair{"user_id", user_id}, std::pair{"identity_store_id", identity_store_id}}) {
    if (ini::has_control_characters(value))
      return std::unexpected(
          fmt::format("The value of {} holds a line break or another control character", key));
    if (!shared_config::reads_back(value))
      return std::unexpected(
          fmt::format("The value of {} has blanks at an end or a '#' or ';' after white space, "
                      "which readers of the file would cut off",
                      key));
  }

  std::error_code ec;
  // Only a folder made by this call gets mode 0700; one that was already there keeps its
  // permissions.
  if (!fs::exists(folder, ec)) {
    // A failure shows in the write below.
    if (fs::create_directories(folder, ec)) ::chmod(folder.c_str(), 0700);
  }
  fs::path path = folder / "config";
  std::optional<std::string> failure;
  // Lives outside the callback so that a repeated run does not report the missing file again,
  // whereas `failure` is cleared on each run.
  bool reported_missing = false;
  auto r = platform::update_file_locked(
      path,
      [&](const platform::FileContents& now) -> std::optional<std::string> {
        failure.reset();
        auto loaded = load_for_rewrite(path, now);
        if (!loaded) {
          failure = loaded.error();
          return std::nullopt;
        }
        if (!*loaded && !std::exchange(reported_missing, true)) {
          // A failed result is built by hand just to pass through report_warning_or_default, which
          // logs it and sends the telemetry event; the returned default is dropped.
          std::expected<int, std::string> missing = std::unexpected(
              platform::io_error_text(std::make_error_code(std::errc::no_such_file_or_directory)));
          report_warning_or_default(std::move(missing),
                                    "Error parsing OZM Profiles in ~/.ozm/config");
        }
        // A missing file is edited as empty text, so the first profile written also creates the
        // file.
        auto written =
            shared_config::with_profile(loaded->value_or(""), profile,
                                        {{"region", std::string(region)},
                                         {"credential_process", *process},
                                         {"user_id", std::string(user_id)},
                                         {"identity_store_id", std::string(identity_store_id)},
                                         {"monitor_id", std::string(monitor_id)}});
        if (!written) {
          failure = refused(path, written.error());
          return std::nullopt;
        }
        return std::move(*written);
      },
      fs::perms(0600));
  if (!r) return std::unexpected(platform::io_error_text(r.error()));
  if (failure) return std::unexpected(*failure);
  return {};
}

std::string current_exe_path_string() {
  // With the error_code overload a failed read does not throw but ends as an empty string.
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return platform::to_utf8_lossy(p.native());
}

}  // namespace vorn
