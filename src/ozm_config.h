// The profile sections this program keeps in the cloud's shared
// configuration file (~/.ozm/config), whose `credential_process` line makes
// the cloud's tools run `<program> get-credentials --profile <name>`.
//
//   auto r = vorn::write_profile_to_ozm_config(*vorn::ozm_config_folder(), "alpha", "us-west-2",
//                                              monitor_id, user_id, identity_store_id);
//   auto file = vorn::read_ozm_config_file();             // listing: warns, never fails
//   auto profiles = vorn::parse_ozm_profiles(file.text);
//
// Rewrites touch only the named profile sections; every other byte of the
// user's file stays. A file that exists but cannot be read, or that neither
// the cloud's tools nor the plain INI reading can parse, is never rewritten.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/ini.h"

namespace vorn {

struct OZMProfile {
  std::string name;
  std::optional<std::string> monitorId;
  std::optional<std::string> region;
  std::optional<std::string> userId;
  std::optional<std::string> identityStoreId;
  bool operator==(const OZMProfile&) const = default;
};
nlohmann::ordered_json to_json(const OZMProfile& profile);

// HOME_DIR_OVERRIDE when set and valid UTF-8 (an empty value included), else
// the user's home folder; none when neither is known.
std::optional<std::filesystem::path> config_home_dir();
// <home>/.ozm
std::optional<std::filesystem::path> ozm_config_folder();

struct OzmConfigText {
  std::string text;
  std::filesystem::path path;
};
// For listing: a file that cannot be read is the warning "Error reading
// .ozm/config" and empty text.
OzmConfigText read_ozm_config_file();

// Every "profile <name>" section (case-sensitive prefix) in file order, each
// name once; quoted parts of values lose their quotes.
std::expected<std::vector<OZMProfile>, ini::ParseError> parse_ozm_profiles(std::string_view text);

// The text without the sections the cloud's tools read as the named
// profiles (utils/shared_config.h); in a file those tools refuse, the
// sections of the plain INI reading. Fails on a file neither reading takes.
std::expected<std::string, std::string> remove_profiles_from_ozm_config(
    std::string_view text, const std::vector<std::string>& names);
// Reads ~/.ozm/config, removes the sections and replaces the file
// atomically; a missing file is left missing. Names that fail the
// profile-name rule are passed over (this program never wrote them).
std::expected<void, std::string> remove_profiles_from_ozm_config_file(
    const std::vector<std::string>& names);

// Replaces the profile's sections, as the cloud's tools read them, with one
// at the end: region, credential_process, user_id, identity_store_id and
// monitor_id, in this order; in a file those tools refuse (a "key: value"
// line, say), the sections are found by the plain INI reading. Refuses an
// invalid profile name, a value with control characters or one those tools
// would not read back as written, a program path that double quotes do not
// protect in a POSIX shell, and a file that neither reading can parse.
std::expected<void, std::string> write_profile_to_ozm_config(
    const std::filesystem::path& folder, std::string_view profile, std::string_view region,
    std::string_view monitor_id, std::string_view user_id, std::string_view identity_store_id);

// "\"<program>\" get-credentials --profile <name>", or why it cannot be made:
// also refused is a path with '#' or ';' after white space, which readers
// of the file would cut off as a comment.
std::expected<std::string, std::string> credential_process_value(std::string_view program,
                                                                 std::string_view profile);

// The running program's full path (/proc/self/exe), bytes that are not UTF-8
// replaced by U+FFFD.
std::string current_exe_path_string();

}  // namespace vorn
